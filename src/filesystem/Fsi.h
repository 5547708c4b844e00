#pragma once

#include "platform/FileTime.h"
#include "platform/PosixFile.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

// The file primitives. Each traces its call in the log at a detail level
// (5; reads, writes and flushes 6), makes its system call and turns a failure
// into an Exception "Error vcl:%s.%u: %s" (operation, Win32 code, system
// text) after logging the same text at level 2. They keep no state and may
// run on any thread at once.
//
// Every primitive taking a path takes a root last: with one, the path must lie
// in it and nothing is reached through a link at any depth (a link met gives
// 1921, whose text says the entry is not a file or folder); without one, the
// path is used as given (the program's own files).

// What an entry that is a link or a special file is called where an item
// was expected.
QString NotAnItemText();
// The system's text for a Win32 code ("" when it has none); 1921, a link met
// where a file or folder was expected, is NotAnItemText.
QString fsiErrorText(uint32_t code);
// "Error vcl:%s.%u: %s": the error text of the primitives (operation, Win32
// code, system text), for every failure reported as one of theirs.
QString fsiErrorMessage(QStringView name, uint32_t code, const QString& systemText);
// The same with fsiErrorText of the code.
QString fsiErrorMessage(QStringView name, uint32_t code);
// Why a source's root folder could not be opened, as an error of "OpenRoot":
// a link on the stored path (1921) says so; else systemText, or
// fsiErrorText of the code when it is empty.
QString fsiRootErrorMessage(uint32_t code, const QString& systemText = QString());
// Logs fsiErrorMessage at level 2 and throws it as an Exception.
[[noreturn]] void fsiThrowError(QStringView name, uint32_t code);
// The same with the caller's text in the system's text's place.
[[noreturn]] void fsiThrowError(QStringView name, uint32_t code, const QString& systemText);
// fsiThrowError with the thread's last error and the errno's own text.
[[noreturn]] void fsiThrowLastError(QStringView name);
// A deletion refused at a mount: 32, as the system refuses to remove a
// mount's root, naming the place the mount has its root at. What a mount
// shows (a volume, or a folder bound there from anywhere) is another place's,
// and nothing of it is deleted.
[[noreturn]] void fsiThrowMountRefusal(QStringView name, const QString& mount);
// fsiThrowLastError for a call on a name, nameExists after it. A name refused
// as taken (80, 183) where nothing of that name exists also says the room
// left on folder's volume: ntfs-3g answers so when it has no room left for
// the entry, and the cause is never a file that took the name.
[[noreturn]] void fsiThrowNameFailure(QStringView name, bool nameExists, const QString& folder);

// Creates or truncates a file for writing. On failure it repairs once:
// missing parent folders are created, or the attributes of an existing file
// are cleared (put back when the second attempt fails too); a folder of that
// name fails at once. Never writes through a link.
FileHandle fsiFileCreate(const QString& path, const RootFolder* root = nullptr);
// Creates a file that must not exist yet (80 for any entry of that name, a
// link included), mode less the umask ("CreateFile").
FileHandle fsiFileCreateNew(const QString& path, const RootFolder* root = nullptr, uint32_t mode = 0666);
// Opens an existing file for reading.
FileHandle fsiFileOpen(const QString& path, const RootFolder* root = nullptr);
// The same, with the file's size, time and mode as found on opening.
FileHandle fsiFileOpen(const QString& path, FileStatus& status, const RootFolder* root = nullptr);
// Bytes read: count, or fewer at the end of the file.
uint32_t fsiFileRead(FileHandle h, void* buffer, uint32_t count);
// Fills the spans in order up to the end of the file; bytes read.
uint64_t fsiFileReadSpans(FileHandle h, const FileSpan* spans, int n);
// Writes the whole buffer or throws; returns count.
uint32_t fsiFileWrite(FileHandle h, const void* buffer, uint32_t count);
// Writes the text as UTF-16 little-endian code units, no byte-order mark
// (the lists and reports the program saves), or throws as fsiFileWrite.
void fsiFileWriteText(FileHandle h, const QString& text);
// Moves by an unsigned 32-bit distance (FILE_BEGIN, FILE_CURRENT, FILE_END);
// the new position.
uint64_t fsiFileSeek(FileHandle h, uint32_t distance, uint32_t method);
// fsync; a failure throws (the data may not be on disk).
void fsiFileFlush(FileHandle h);
// Closes a valid handle and sets the variable to InvalidFileHandle; safe on
// an invalid one. A failed close throws ("CloseHandle"): for a written file
// it means the data may be lost.
void fsiFileClose(FileHandle& h);
// Attributes (0 leaves them) and the last-write time (null leaves it).
bool fsiFileSetInfo(FileHandle h, uint32_t attr, const FILETIME* lastWrite);
// Size, last-write time and permission bits of an open file ("GetFileInformation").
FileStatus fsiFileGetInfo(FileHandle h);
// Permission bits of a copied file, mode & 0777 ("SetFileMode").
void fsiFileSetMode(FileHandle h, uint32_t mode);
// Deletes a file (a read-only one fails with 5) or a link itself.
bool fsiFileDelete(const QString& path, const RootFolder* root = nullptr);
bool fsiFolderCreate(const QString& path, const RootFolder* root = nullptr);
bool fsiFolderDelete(const QString& path, const RootFolder* root = nullptr);
// Returns 0; throws "FileSetAttr" with the code of the failure.
uint32_t fsiAttrSet(const QString& path, uint32_t attr, const RootFolder* root = nullptr);
// 0, or the error code with time 0; never throws.
uint32_t fsiDateGet(const QString& path, FILETIME& time, const RootFolder* root = nullptr);
// Returns 0; throws "SetFileDate".
uint32_t fsiDateSet(const QString& path, FILETIME time, const RootFolder* root = nullptr);
// Moves to a new name; never replaces an existing one ("RenameFile").
bool fsiRename(const QString& oldPath, const QString& newPath, const RootFolder* root = nullptr);
// Replaces target by the temporary file temp in one rename and makes the
// change durable (fsync of the folder); a read-only target fails with 5
// ("ReplaceFile").
bool fsiFileReplace(const QString& temp, const QString& target, const RootFolder* root = nullptr);

// Owns a handle variable for one scope: closes it on the way out when the
// code did not (an exception path), dropping any error of that close since
// the operation has already failed.
class FsiHandleGuard {
public:
    explicit FsiHandleGuard(FileHandle& handle) : handle_(handle) {}
    ~FsiHandleGuard();
    FsiHandleGuard(const FsiHandleGuard&) = delete;
    FsiHandleGuard& operator=(const FsiHandleGuard&) = delete;

private:
    FileHandle& handle_;
};

// Permission bits (mode & 07777) of a file or folder, not through a link:
// 0, or the error code with mode 0; never throws.
uint32_t fsiModeGet(const QString& path, uint32_t& mode, const RootFolder* root = nullptr);
// Creates one folder level with the permission bits mode & 0777 ("CreateDir").
bool fsiFolderCreate(const QString& path, uint32_t mode, const RootFolder* root = nullptr);
// Makes folder and the missing folders above it, at most modes.size() of
// them, modes[0] the mode of folder itself, modes[1] its parent's and so on;
// a failure is left to the next creation inside to report. The folders made
// are added to made, when given.
void fsiFolderPathCreate(const QString& folder, const std::vector<uint32_t>& modes, const RootFolder* root = nullptr,
                         std::vector<QString>* made = nullptr);
