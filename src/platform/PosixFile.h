#pragma once

#include "platform/FileTime.h"
#include "platform/RootFolder.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// The file calls under the fsi primitives: POSIX calls on descriptors. Each
// reports failure by its result and leaves the Win32 code of the failure as
// the thread's last error (GetLastError, GetLastErrorText); none logs or
// throws. Nothing is ever written, chmod-ed or deleted through a symbolic
// link: the last component of every path is opened with O_NOFOLLOW.
//
// Every function taking a path takes a root last: with one, the path must lie
// in it and is resolved beneath its descriptor with no link followed at any
// depth (see BeneathParent); without one, links above the last name are
// followed, as the program's own files need. A call that opens a path does
// so in one step beneath the root; the calls on a file's names that follow
// one another at once may share one look-up of their folder (BeneathParent,
// Sibling) through the overloads taking resolved names.

// A file handle is a descriptor; the invalid handle has all bits set (-1).
using FileHandle = int;
constexpr FileHandle InvalidFileHandle = -1;

// Win32 attribute bits, as the model keeps them. On Linux: read-only is a
// file whose owner write bit is clear (folders are never read-only), hidden a
// name beginning with ".", system is never set, directory comes from the mode.
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

// Move methods of a seek.
constexpr uint32_t FILE_BEGIN = 0;
constexpr uint32_t FILE_CURRENT = 1;
constexpr uint32_t FILE_END = 2;

// What fstat tells of an open file.
struct FileStatus {
    int64_t Size = 0;
    FILETIME LastWrite = 0;
    uint32_t Mode = 0; // permission bits, mode & 07777
    uint64_t Allocated = 0; // bytes of disk it takes: below Size, it may have holes
};

// Creates a regular file or truncates an existing one, for writing (mode
// 0666 less the umask for a new file). Refused: a link (1921), anything but
// a regular file, and a read-only file (5, as Windows refuses to replace it;
// the check comes before the truncation).
FileHandle PosixCreateFile(const QString& path, const RootFolder* root = nullptr);
// Opens an existing regular file for reading, sequential access advised
// for a file larger than the read-ahead alone covers. With status, the
// file's size, time and mode as found on opening.
FileHandle PosixOpenFile(const QString& path, const RootFolder* root = nullptr, FileStatus* status = nullptr);
// Reads until count bytes or the end of the file; done = bytes read.
bool PosixReadFile(FileHandle h, void* buffer, uint32_t count, uint32_t& done);
// Writes all count bytes (short writes are continued) or fails.
bool PosixWriteFile(FileHandle h, const void* buffer, uint32_t count);
// One piece of memory of a read or write that takes several at once.
struct FileSpan {
    char* data = nullptr;
    uint32_t count = 0;
};
// Fills the spans in order until all are full or the file ends (one call
// for them all where it can); done = bytes read.
bool PosixReadSpans(FileHandle h, const FileSpan* spans, int n, uint64_t& done);
// Writes the spans in order, all of them, or fails.
bool PosixWriteSpans(FileHandle h, const FileSpan* spans, int n);
// What the copy of one file keeps between the calls for its ranges.
struct CopyRangeState {
    // in may have holes: only its data regions are copied, and out's
    // position is moved past each hole, which stays a hole there.
    bool holes = false;
    // The kernel could not copy between the two files (other file systems):
    // the rest of the file goes through a buffer without asking it again.
    bool buffered = false;
};
// Copies count bytes of in, from offset on, to out at its position: in the
// kernel where the two file systems allow it, else through a buffer. in's
// own position is left alone, unless state.holes. done = bytes copied or
// passed as holes, fewer only at the end of in. A failure of either side
// fails the call; readFailed tells a failed read of in from a failed write
// of out.
bool PosixCopyRange(FileHandle in, uint64_t offset, FileHandle out, uint64_t count, uint64_t& done,
                    bool& readFailed, CopyRangeState& state);
// The first data region of h at or after from and before end: [start, stop).
// start = stop = end when only a hole is left. A file system that reports no
// holes gives the whole rest as data. h's position is left at start.
void PosixDataRegion(FileHandle h, uint64_t from, uint64_t end, uint64_t& start, uint64_t& stop);
// Starts writing the range of the file back to disk, without waiting, so
// that a later flush finds little left to write. A failure changes nothing:
// the flush reports what it must.
bool PosixStartWriteback(FileHandle h, uint64_t offset, uint64_t count);
bool PosixSeek(FileHandle h, int64_t distance, uint32_t method, uint64_t& position);
// fsync: a failure means the data may not be on disk.
bool PosixFlush(FileHandle h);
// close: an error is a failed write (a full disk or a network error often
// shows only here). The descriptor is released either way.
bool PosixClose(FileHandle h);
bool PosixFileStatus(FileHandle h, FileStatus& status);
// Attributes (0 leaves them; otherwise read-only set clears every write bit,
// read-only clear restores the owner's) and the last-write time (null leaves
// it; 100-ns precision; the access time is set to now with it).
bool PosixSetFileInfo(FileHandle h, uint32_t attr, const FILETIME* lastWrite);
// Permission bits of a copy: mode & 0777.
bool PosixSetFileMode(FileHandle h, uint32_t mode);

// The deletions: nothing beneath a mount inside the root is ever deleted
// (BeneathParent::ResolveToDelete), nor a mount's root itself. Either fails
// with 32, and mount (when given) receives the place the mount has its root
// at; it is left empty by any other failure.
// unlink of a file, or of a link itself; a read-only file is refused with 5.
bool DeleteFile(const QString& path, const RootFolder* root = nullptr, QString* mount = nullptr);
// mkdir of one level (0777 less the umask).
bool CreateDir(const QString& path, const RootFolder* root = nullptr);
// rmdir of an empty folder.
bool RemoveDir(const QString& path, const RootFolder* root = nullptr, QString* mount = nullptr);
// Sets the attributes of a file (read-only as above; hidden and system
// cannot be set and are ignored) and never through a link (1921). Folders
// accept any value and keep their mode. Returns 0 or the Win32 code; when
// previousMode is given it receives the mode found, for RestoreMode.
uint32_t FileSetAttr(const QString& path, uint32_t attr, uint32_t* previousMode = nullptr,
                     const RootFolder* root = nullptr);
// Puts back a mode that FileSetAttr reported; never through a link.
uint32_t RestoreMode(const QString& path, uint32_t mode, const RootFolder* root = nullptr);
// Moves a file or folder to a new name; never replaces (MoveFileW):
// renameat2(RENAME_NOREPLACE), an existing target gives 183.
bool RenameFile(const QString& oldPath, const QString& newPath, const RootFolder* root = nullptr);
bool RenameFile(const BeneathParent& from, const BeneathParent& to);
// Replaces target by temp in one rename, then fsyncs the folder so the new
// name is on disk. A read-only target is refused with 5, a link target is
// replaced as a name (never written through).
// syncFolder false: the caller syncs the folder itself (SyncFolder), once
// for many names.
bool ReplaceFile(const QString& temp, const QString& target, const RootFolder* root = nullptr,
                 bool syncFolder = true);
bool ReplaceFile(const BeneathParent& temp, const BeneathParent& target, bool syncFolder);
// Makes the names in a folder durable (fsync of the folder, not through a link).
bool SyncFolder(const QString& folder, const RootFolder* root = nullptr);
// Last-write time of a file or folder (not through a link).
bool FileDateGet(const QString& path, FILETIME& lastWrite, const RootFolder* root = nullptr);
// Sets the last-write time (and the access time to now) of a file opened
// for writing, as a Windows GENERIC_WRITE open does: a read-only file or a
// link is refused.
bool FileDateSet(const QString& path, FILETIME lastWrite, const RootFolder* root = nullptr);

// ---- Files and folders a copy creates

// Which file a descriptor or a name refers to.
struct FileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Creates a new regular file for writing, by default with mode 0600 (a
// copy's content is nobody else's until it is committed; another mode is
// reduced by the umask). Never opens an existing name: any entry of that
// name, a link included, fails with 80.
FileHandle PosixCreateNewFile(const QString& path, const RootFolder* root = nullptr, uint32_t mode = 0600);
bool PosixFileIdentity(FileHandle h, FileIdentity& id);
// A second descriptor of the same open file (close-on-exec).
FileHandle PosixDuplicate(FileHandle h);
// The identity of the entry at names itself (a link is not followed); with
// size, also the entry's length; with readOnly, whether it is a file its
// owner may not write (which a replacement refuses).
bool PathIdentity(const BeneathParent& at, FileIdentity& id, uint64_t* size = nullptr, bool* readOnly = nullptr);
// What a later change of a file alters: which file the name holds, its
// length and its times. Of the entry at path itself (a link is not
// followed); false when there is none or it cannot be looked at.
struct FileStamp {
    FileIdentity Id;
    uint64_t Size = 0;
    int64_t Modified = 0; // nanoseconds
    int64_t Changed = 0;  // nanoseconds, the status change
    bool operator==(const FileStamp&) const = default;
};
bool PathStamp(const QByteArray& path, FileStamp& stamp);
// Unlinks path only while it still names the file id: an entry put there
// in its place is left alone (2 when the name is gone, 80 when it names
// another).
bool DeleteFileIfSame(const QString& path, const FileIdentity& id, const RootFolder* root = nullptr);
bool DeleteFileIfSame(const BeneathParent& at, const FileIdentity& id);
// Marks a file just made as in flight: an exclusive lock on it, held until
// its last descriptor closes, that DeleteLeftoverFile respects. False only
// when another open of it holds one already (one sweeping it away). A file
// system without such locks holds nothing, and no sweep removes anything
// there.
bool PosixHoldInFlight(FileHandle h);
// Whether a live writer holds the file at path (PosixHoldInFlight), or
// whether that cannot be told (its lock cannot be taken for another reason):
// false only for a file held by nobody, or none.
bool HeldInFlight(const QString& path, const RootFolder* root);
// Creates path as PosixCreateNewFile does (mode 0600) and holds it in
// flight, with its identity in id. Until the lock is taken, another run's
// sweep may take the new file for a leftover and unlink it: the file is
// kept only while its name, in the folder it was made in, still holds it
// once held. Otherwise it fails with taken true, and the caller makes
// another under a new name.
FileHandle PosixCreateHeldFile(const QString& path, const RootFolder* root, FileIdentity& id, bool& taken);
// Unlinks path only when it is a regular file owned by the account the
// calling thread acts as (its file-system user) that no live writer holds
// (PosixHoldInFlight): a leftover of our own. With toDelete, the name is
// resolved as for a deletion, never beneath a mount. False with the last
// error set; passed is then true when the file was left alone on purpose
// (not a file of ours, one in flight or where no lock tells, beneath a
// mount, or gone).
bool DeleteLeftoverFile(const QString& path, const RootFolder* root, bool toDelete, bool& passed);
// Permission bits (mode & 07777) of a file or folder, never through a link.
bool PathMode(const QString& path, uint32_t& mode, const RootFolder* root = nullptr);
// mkdir of one level whose permission bits are exactly mode & 0777, not
// reduced by the umask: made 0700, then set through its own descriptor.
bool CreateDirWithMode(const QString& path, uint32_t mode, const RootFolder* root = nullptr);
// Sets an open file's length: a longer file gets a hole at its end.
bool PosixSetLength(FileHandle h, uint64_t length);
