/*
 * Wraps the platform's file calls in fsi functions that log each call and, on failure, throw an
 * Exception whose message fsiErrorMessage builds as "Error vcl:<call>.<code>: <text>", using the
 * system's text where it has one and fsiErrorText's otherwise. Most functions take an optional
 * RootFolder under which the path is resolved. fsiDateGet and fsiModeGet return the error code
 * instead of throwing. fsiFileCreate retries once after clearing the entry's attributes, and
 * fsiFolderPathCreate makes a path's missing folders from the top down.
 */
#include "filesystem/Fsi.h"

#include "foundation/Log.h"
#include "foundation/Miscutils.h"
#include "foundation/Printxbytes.h"
#include "platform/DirSearch.h"
#include "platform/DriveInfo.h"
#include "platform/Exception.h"
#include "platform/OsError.h"
#include "platform/PathEntry.h"

#include <QtEndian>

namespace {

// Every failure thrown in this file passes through here, so each thrown message is also written to
// the log at level 2.
[[noreturn]] void ThrowText(QStringView name, uint32_t code, const QString& systemText)
{
    const QString text = fsiErrorMessage(name, code, systemText);
    LogWrite(2, text);
    throw Exception(text);
}

void TracePath(const char16_t* format, const QString& path)
{
    LogFormat(5, format, path);
}

} // namespace

QString NotAnItemText()
{
    return QStringLiteral("Not a file or folder (link or special file).");
}

QString fsiErrorMessage(QStringView name, uint32_t code, const QString& systemText)
{
    return Format(u"Error vcl:%s.%u: %s", name.toString(), code, systemText);
}

QString fsiErrorMessage(QStringView name, uint32_t code)
{
    return fsiErrorMessage(name, code, fsiErrorText(code));
}

QString fsiRootErrorMessage(uint32_t code, const QString& systemText)
{
    // At a root this code means a link somewhere along the chosen folder's path, so it gets a
    // fixed explanation instead of the system's text.
    if (code == Win32::ERROR_CANT_RESOLVE_FILENAME)
        return fsiErrorMessage(u"OpenRoot", code,
                               QStringLiteral("The folder's path passes through a link, which is never followed: "
                                              "nothing is read or written there until the folder is chosen again."));
    return fsiErrorMessage(u"OpenRoot", code, systemText.isEmpty() ? fsiErrorText(code) : systemText);
}

QString fsiErrorText(uint32_t code)
{
    // Elsewhere the same code means the entry itself is a link or special file, so it is named as
    // such before the system is asked for a text.
    if (code == Win32::ERROR_CANT_RESOLVE_FILENAME)
        return NotAnItemText();
    QString text = Win32ErrorText(code);
    if (!text.isEmpty())
        return text;
    // These fallbacks are used only when the system has no text; any other code returns that empty
    // text.
    switch (code) {
    case Win32::ERROR_NO_MORE_FILES:
        return QStringLiteral("There are no more files");
    case Win32::ERROR_INVALID_NAME:
        return QStringLiteral("The name is not valid UTF-8 or holds a backslash, a line break or U+FFFF");
    default:
        return text;
    }
}

void fsiThrowError(QStringView name, uint32_t code)
{
    ThrowText(name, code, fsiErrorText(code));
}

void fsiThrowError(QStringView name, uint32_t code, const QString& systemText)
{
    ThrowText(name, code, systemText);
}

void fsiThrowLastError(QStringView name)
{
    const uint32_t code = GetLastError();
    // The system text is dropped for the link code so that fsiErrorText supplies NotAnItemText.
    const QString text = code == Win32::ERROR_CANT_RESOLVE_FILENAME ? QString() : GetLastErrorText();
    ThrowText(name, code, text.isEmpty() ? fsiErrorText(code) : text);
}

void fsiThrowMountRefusal(QStringView name, const QString& mount)
{
    const uint32_t code = Win32::ERROR_SHARING_VIOLATION;
    ThrowText(name, code,
              Format(u"%s: a mount has its root at \"%s\", and nothing it shows is ever deleted", fsiErrorText(code),
                     mount));
}

void fsiThrowNameFailure(QStringView name, bool nameExists, const QString& folder)
{
    const uint32_t code = GetLastError();
    // Only an "exists" error for a name the query found absent gets the longer message; every
    // other case is thrown by fsiThrowLastError, which does not return.
    if ((code != Win32::ERROR_FILE_EXISTS && code != Win32::ERROR_ALREADY_EXISTS) || nameExists)
        fsiThrowLastError(name);
    // Read before FreeBytes runs, so that call cannot replace the answer reported.
    const QString answer = GetLastErrorText();
    uint64_t free = 0;
    // The free space is shown only when FreeBytes succeeds; otherwise the message says "unknown".
    const QString room = FreeBytes(folder, free) ? PrintXBytes(free) : QStringLiteral("unknown");
    ThrowText(name, code,
              Format(u"%s, yet nothing of that name exists (free on its volume: %s)",
                     answer.isEmpty() ? fsiErrorText(code) : answer, room));
}

namespace {

// A failed deletion: refused for the mount it met, or the system's error.
[[noreturn]] void ThrowDeletionFailure(QStringView name, const QString& mount)
{
    // A mount filled in by the deletion call is reported as a refusal under
    // ERROR_SHARING_VIOLATION, in place of the last error.
    if (!mount.isEmpty())
        fsiThrowMountRefusal(name, mount);
    fsiThrowLastError(name);
}

} // namespace

FileHandle fsiFileCreateNew(const QString& path, const RootFolder* root, uint32_t mode)
{
    LogFormat(5, u"%s (\"%s\")", u"CreateFile", path);
    const FileHandle h = PosixCreateNewFile(path, root, mode);
    if (h == InvalidFileHandle)
        fsiThrowLastError(u"CreateFile");
    return h;
}

FileHandle fsiFileCreate(const QString& path, const RootFolder* root)
{
    LogFormat(5, u"%s (\"%s\")", u"CreateFile", path);
    FileHandle h = PosixCreateFile(path, root);
    if (h != InvalidFileHandle)
        return h;
    // The first failure's code and text are kept because they are the ones reported when the
    // path's state rules out a retry.
    const uint32_t first = GetLastError();
    // A link on the way is no cause to repair: it is reported as it is.
    if (first == Win32::ERROR_CANT_RESOLVE_FILENAME || first == Win32::ERROR_INVALID_PARAMETER)
        fsiThrowLastError(u"CreateFile");
    const QString firstText = GetLastErrorText();
    uint32_t savedMode = 0;
    bool cleared = false;
    // At 0 the path is verified and the open retried; at 1 the entry's attributes are set to 0 and
    // its old mode saved for restoring; any other result rethrows the first failure.
    switch (PathExists(path, false, root)) {
    case 0:
        VerifyPath(path, root);
        break;
    case 1:
        // Never through a link: FileSetAttr refuses one, and the retry below
        // opens with O_NOFOLLOW.
        cleared = FileSetAttr(path, 0, &savedMode, root) == 0;
        break;
    default:
        ThrowText(u"CreateFile", first, firstText);
    }
    h = PosixCreateFile(path, root);
    if (h != InvalidFileHandle)
        return h;
    const uint32_t code = GetLastError();
    // The link code again gets NotAnItemText; the text is taken before RestoreMode runs.
    const QString text = code == Win32::ERROR_CANT_RESOLVE_FILENAME ? fsiErrorText(code) : GetLastErrorText();
    // The file stays as it was: its read-only state must not be lost.
    if (cleared)
        RestoreMode(path, savedMode, root);
    ThrowText(u"CreateFile", code, text);
}

FileHandle fsiFileOpen(const QString& path, const RootFolder* root)
{
    TracePath(u"CreateFile (open) (\"%s\")", path);
    const FileHandle h = PosixOpenFile(path, root);
    if (h == InvalidFileHandle)
        fsiThrowLastError(u"CreateFile (open)");
    return h;
}

FileHandle fsiFileOpen(const QString& path, FileStatus& status, const RootFolder* root)
{
    TracePath(u"CreateFile (open) (\"%s\")", path);
    const FileHandle h = PosixOpenFile(path, root, &status);
    if (h == InvalidFileHandle)
        fsiThrowLastError(u"CreateFile (open)");
    return h;
}

uint32_t fsiFileRead(FileHandle h, void* buffer, uint32_t count)
{
    LogFormat(6, u"fsiFileRead (%i)", h);
    uint32_t done = 0;
    if (!PosixReadFile(h, buffer, count, done))
        fsiThrowLastError(u"fsiFileRead");
    return done;
}

uint64_t fsiFileReadSpans(FileHandle h, const FileSpan* spans, int n)
{
    LogFormat(6, u"fsiFileRead (%i)", h);
    uint64_t done = 0;
    if (!PosixReadSpans(h, spans, n, done))
        fsiThrowLastError(u"fsiFileRead");
    return done;
}

uint32_t fsiFileWrite(FileHandle h, const void* buffer, uint32_t count)
{
    LogFormat(6, u"WriteFile (%i)", h);
    if (!PosixWriteFile(h, buffer, count))
        fsiThrowLastError(u"WriteFile");
    return count;
}

void fsiFileWriteText(FileHandle h, const QString& text)
{
    if (text.isEmpty())
        return;
    // Written as UTF-16 little-endian whatever the host's byte order, two bytes per unit and no
    // byte-order mark: "ab" becomes the four bytes 61 00 62 00.
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    qToLittleEndian<char16_t>(text.utf16(), text.size(), bytes.data());
    fsiFileWrite(h, bytes.constData(), uint32_t(bytes.size()));
}

uint64_t fsiFileSeek(FileHandle h, uint32_t distance, uint32_t method)
{
    LogFormat(5, u"SetFilePointer (%i)", h);
    uint64_t position = 0;
    // The distance is unsigned and widened to int64_t, so it ranges from 0 to 2^32-1 from the
    // method's origin.
    if (!PosixSeek(h, int64_t(distance), method, position))
        fsiThrowLastError(u"SetFilePointer");
    return position;
}

void fsiFileFlush(FileHandle h)
{
    LogFormat(6, u"fsiFileFlush (%i)", h);
    if (!PosixFlush(h))
        fsiThrowLastError(u"fsiFileFlush");
}

void fsiFileClose(FileHandle& h)
{
    LogFormat(5, u"CloseHandle (%i)", h);
    if (h == InvalidFileHandle)
        return;
    // The caller's variable is cleared before the close, so even when the close fails and throws,
    // a second close through the same variable returns at once instead of closing the descriptor
    // again.
    const FileHandle closing = h;
    h = InvalidFileHandle;
    if (!PosixClose(closing))
        fsiThrowLastError(u"CloseHandle");
}

bool fsiFileSetInfo(FileHandle h, uint32_t attr, const FILETIME* lastWrite)
{
    if (!PosixSetFileInfo(h, attr, lastWrite))
        fsiThrowLastError(u"SetFileInformationByHandle");
    return true;
}

FileStatus fsiFileGetInfo(FileHandle h)
{
    LogFormat(5, u"GetFileInformationByHandle (%i)", h);
    FileStatus status;
    if (!PosixFileStatus(h, status))
        fsiThrowLastError(u"GetFileInformationByHandle");
    return status;
}

void fsiFileSetMode(FileHandle h, uint32_t mode)
{
    if (!PosixSetFileMode(h, mode))
        fsiThrowLastError(u"SetFileMode");
}

bool fsiFileDelete(const QString& path, const RootFolder* root)
{
    TracePath(u"DeleteFile (\"%s\")", path);
    QString mount;
    if (!DeleteFile(path, root, &mount))
        ThrowDeletionFailure(u"DeleteFile", mount);
    // The result is true on every return; a failed deletion throws instead.
    return true;
}

namespace {

// A folder that could not be made, the last error kept.
[[noreturn]] void ThrowFolderCreateFailure(const QString& path, const RootFolder* root)
{
    QStringView name = path;
    // Trailing slashes are stripped, keeping a lone "/", so the folder handed on for the
    // free-space query is the one holding the last name: "a/b/" gives "a/".
    while (name.size() > 1 && name.endsWith(u'/'))
        name.chop(1);
    SEARCHENTRY found;
    // QueryPathEntry's result tells fsiThrowNameFailure whether the name exists, which picks the
    // plain error or the "nothing of that name exists" message.
    fsiThrowNameFailure(u"CreateDir", QueryPathEntry(path, found, root),
                        name.left(name.lastIndexOf(u'/') + 1).toString());
}

} // namespace

bool fsiFolderCreate(const QString& path, const RootFolder* root)
{
    TracePath(u"fsiFolderCreate (\"%s\")", path);
    if (!CreateDir(path, root))
        ThrowFolderCreateFailure(path, root);
    return true;
}

bool fsiFolderDelete(const QString& path, const RootFolder* root)
{
    TracePath(u"fsiFolderDelete (\"%s\")", path);
    QString mount;
    if (!RemoveDir(path, root, &mount))
        ThrowDeletionFailure(u"RemoveDir", mount);
    return true;
}

uint32_t fsiAttrSet(const QString& path, uint32_t attr, const RootFolder* root)
{
    LogFormat(5, u"fsiAttrSet (\"%s\", 0x%X)", path, attr);
    if (FileSetAttr(path, attr, nullptr, root) != 0)
        fsiThrowLastError(u"FileSetAttr");
    return 0;
}

uint32_t fsiDateGet(const QString& path, FILETIME& time, const RootFolder* root)
{
    TracePath(u"fsiDateGet (\"%s\")", path);
    if (FileDateGet(path, time, root))
        return 0;
    // Unlike the setters, a failure here is returned as the last error code, with the time zeroed,
    // and nothing is thrown.
    time = 0;
    return GetLastError();
}

uint32_t fsiDateSet(const QString& path, FILETIME time, const RootFolder* root)
{
    TracePath(u"fsiDateSet (\"%s\")", path);
    if (!FileDateSet(path, time, root))
        fsiThrowLastError(u"SetFileDate");
    return 0;
}

bool fsiRename(const QString& oldPath, const QString& newPath, const RootFolder* root)
{
    LogFormat(5, u"fsiRename (\n%s\n%s", oldPath, newPath);
    if (!RenameFile(oldPath, newPath, root))
        fsiThrowLastError(u"RenameFile");
    return true;
}

bool fsiFileReplace(const QString& temp, const QString& target, const RootFolder* root)
{
    LogFormat(5, u"fsiFileReplace (\n%s\n%s", temp, target);
    if (!ReplaceFile(temp, target, root))
        fsiThrowLastError(u"ReplaceFile");
    return true;
}

FsiHandleGuard::~FsiHandleGuard()
{
    // The close result is ignored, since a destructor that threw during unwinding would end the
    // program.
    if (handle_ != InvalidFileHandle) {
        PosixClose(handle_);
        handle_ = InvalidFileHandle;
    }
}

uint32_t fsiModeGet(const QString& path, uint32_t& mode, const RootFolder* root)
{
    TracePath(u"fsiModeGet (\"%s\")", path);
    if (PathMode(path, mode, root))
        return 0;
    // As with fsiDateGet, a failure is returned with mode zeroed rather than thrown.
    mode = 0;
    return GetLastError();
}

bool fsiFolderCreate(const QString& path, uint32_t mode, const RootFolder* root)
{
    // Only the permission bits are logged.
    LogFormat(5, u"fsiFolderCreate (\"%s\", 0%o)", path, mode & 0777);
    if (!CreateDirWithMode(path, mode, root))
        ThrowFolderCreateFailure(path, root);
    return true;
}

void fsiFolderPathCreate(const QString& folder, const std::vector<uint32_t>& modes, const RootFolder* root,
                         std::vector<QString>* made)
{
    // Walks up from folder at most modes.size() levels, stopping at the first level PathMode finds
    // or at the top, so missing[i] pairs with modes[i]: modes[0] is for folder itself, modes[1]
    // for its parent. With "/e/a/b", three modes and "/e" present, missing is {"/e/a/b", "/e/a"}.
    std::vector<QString> missing;
    QString f = folder;
    for (size_t i = 0; i < modes.size() && !f.isEmpty(); ++i) {
        uint32_t mode = 0;
        if (PathMode(f, mode, root))
            break;
        missing.push_back(f);
        const qsizetype slash = f.lastIndexOf(u'/');
        // A slash at index 0, or none, ends the walk: "/x" leads to the empty path.
        f = slash <= 0 ? QString() : f.left(slash);
    }
    // Created in reverse, top first, so each parent exists before its child, and made receives the
    // folders in that order. A failure ends the loop without rethrowing: folders already made stay
    // and are listed in made.
    try {
        for (size_t i = missing.size(); i-- > 0;) {
            fsiFolderCreate(missing[i], modes[i], root);
            if (made)
                made->push_back(missing[i]);
        }
    } catch (const Exception&) {
    }
}
