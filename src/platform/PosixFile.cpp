#include "platform/PosixFile.h"

#include "platform/OsError.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every failure leaves its code as the last error; errno is read at once.
bool Fail(const QByteArray& path)
{
    CaptureLastError(path.constData());
    return false;
}

bool FailWith(int err, const QByteArray& path)
{
    errno = err;
    return Fail(path);
}

// Closes a descriptor that is being given up because of an earlier error,
// keeping that error.
FileHandle Abandon(int fd, int err, const QByteArray& path)
{
    ::close(fd);
    FailWith(err, path);
    return InvalidFileHandle;
}

bool IsReadOnlyFile(const struct stat& st)
{
    return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

// An open descriptor behind O_NONBLOCK (which keeps a FIFO from blocking the
// open) goes back to blocking I/O.
bool ClearNonBlock(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Descriptor of the path's own inode, without following a link; refuses a link.
class PathRef {
public:
    explicit PathRef(const QByteArray& path) : fd_(::open(path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC)) {}
    ~PathRef()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    PathRef(const PathRef&) = delete;
    PathRef& operator=(const PathRef&) = delete;

    bool Stat(struct stat& st, const QByteArray& path) const
    {
        if (fd_ < 0 || ::fstat(fd_, &st) != 0)
            return Fail(path);
        if (S_ISLNK(st.st_mode))
            return FailWith(ELOOP, path);
        return true;
    }

    // chmod of exactly this inode: an O_PATH descriptor has no fchmod, but its
    // /proc link names the inode itself, never a link's target.
    bool Chmod(mode_t mode, const QByteArray& path) const
    {
        char name[40];
        std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd_);
        return ::chmod(name, mode) == 0 || Fail(path);
    }

private:
    int fd_;
};

mode_t AttrMode(mode_t mode, uint32_t attr)
{
    return (attr & FILE_ATTRIBUTE_READONLY) ? mode_t(mode & ~(S_IWUSR | S_IWGRP | S_IWOTH))
                                            : mode_t(mode | S_IWUSR);
}

QByteArray ParentFolder(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

} // namespace

FileHandle PosixCreateFile(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        // A folder of that name refuses the creation as on Windows: access denied.
        FailWith(errno == EISDIR ? EACCES : errno, p);
        return InvalidFileHandle;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Abandon(fd, errno, p);
    // Checked before truncating: a read-only file is not replaced (Windows
    // refuses it, and root's open would not).
    if (!S_ISREG(st.st_mode) || IsReadOnlyFile(st))
        return Abandon(fd, EACCES, p);
    if (::ftruncate(fd, 0) != 0 || !ClearNonBlock(fd))
        return Abandon(fd, errno, p);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

FileHandle PosixOpenFile(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Fail(p);
        return InvalidFileHandle;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Abandon(fd, errno, p);
    if (!S_ISREG(st.st_mode))
        return Abandon(fd, EACCES, p);
    if (!ClearNonBlock(fd))
        return Abandon(fd, errno, p);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

bool PosixReadFile(FileHandle h, void* buffer, uint32_t count, uint32_t& done)
{
    done = 0;
    char* out = static_cast<char*>(buffer);
    while (done < count) {
        const ssize_t n = ::read(h, out + done, count - done);
        if (n > 0) {
            done += uint32_t(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            CaptureLastError();
            return false;
        }
    }
    return true;
}

bool PosixWriteFile(FileHandle h, const void* buffer, uint32_t count)
{
    const char* in = static_cast<const char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(h, in + done, count - done);
        if (n > 0) {
            done += uint32_t(n);
        } else if (n == 0) {
            errno = ENOSPC; // no progress and no error: nothing more fits
            CaptureLastError();
            return false;
        } else if (errno != EINTR) {
            CaptureLastError();
            return false;
        }
    }
    return true;
}

bool PosixSeek(FileHandle h, int64_t distance, uint32_t method, uint64_t& position)
{
    const int whence = method == FILE_END ? SEEK_END : method == FILE_CURRENT ? SEEK_CUR : SEEK_SET;
    const off_t r = ::lseek(h, off_t(distance), whence);
    if (r < 0) {
        CaptureLastError();
        return false;
    }
    position = uint64_t(r);
    return true;
}

bool PosixFlush(FileHandle h)
{
    if (::fsync(h) == 0)
        return true;
    CaptureLastError();
    return false;
}

bool PosixClose(FileHandle h)
{
    // Linux releases the descriptor even when close reports an error, so it
    // is never retried; EINTR is a failure too, as the data may not be written.
    if (::close(h) == 0)
        return true;
    CaptureLastError();
    return false;
}

bool PosixFileStatus(FileHandle h, FileStatus& status)
{
    struct stat st {};
    if (::fstat(h, &st) != 0) {
        CaptureLastError();
        return false;
    }
    status.Size = int64_t(st.st_size);
    status.LastWrite = FileTimeFromTimespec(st.st_mtim);
    status.Mode = uint32_t(st.st_mode & 07777);
    return true;
}

bool PosixSetFileInfo(FileHandle h, uint32_t attr, const FILETIME* lastWrite)
{
    if (attr != 0) {
        struct stat st {};
        if (::fstat(h, &st) != 0) {
            CaptureLastError();
            return false;
        }
        const mode_t mode = S_ISREG(st.st_mode) ? AttrMode(st.st_mode & 07777, attr) : mode_t(st.st_mode & 07777);
        if (mode != (st.st_mode & 07777) && ::fchmod(h, mode) != 0) {
            CaptureLastError();
            return false;
        }
    }
    if (lastWrite) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = TimespecFromFileTime(*lastWrite);
        if (::futimens(h, times) != 0) {
            CaptureLastError();
            return false;
        }
    }
    return true;
}

bool PosixSetFileMode(FileHandle h, uint32_t mode)
{
    if (::fchmod(h, mode_t(mode & 0777)) == 0)
        return true;
    CaptureLastError();
    return false;
}

bool DeleteFile(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    if (::fstatat(AT_FDCWD, p.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(p);
    if (S_ISDIR(st.st_mode) || IsReadOnlyFile(st))
        return FailWith(EACCES, p);
    return ::unlink(p.constData()) == 0 || Fail(p);
}

bool CreateDir(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    return ::mkdir(p.constData(), 0777) == 0 || Fail(p);
}

bool RemoveDir(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    return ::rmdir(p.constData()) == 0 || Fail(p);
}

uint32_t FileSetAttr(const QString& path, uint32_t attr, uint32_t* previousMode)
{
    const QByteArray p = QFile::encodeName(path);
    const PathRef ref(p);
    struct stat st {};
    if (!ref.Stat(st, p))
        return GetLastError();
    const mode_t mode = mode_t(st.st_mode & 07777);
    if (previousMode)
        *previousMode = mode;
    // Folders are never read-only: the bit blocks nothing on a Windows folder.
    if (!S_ISREG(st.st_mode))
        return 0;
    const mode_t wanted = AttrMode(mode, attr);
    if (wanted != mode && !ref.Chmod(wanted, p))
        return GetLastError();
    return 0;
}

uint32_t RestoreMode(const QString& path, uint32_t mode)
{
    const QByteArray p = QFile::encodeName(path);
    const PathRef ref(p);
    struct stat st {};
    if (!ref.Stat(st, p))
        return GetLastError();
    if ((st.st_mode & 07777) != mode && !ref.Chmod(mode_t(mode), p))
        return GetLastError();
    return 0;
}

bool RenameFile(const QString& oldPath, const QString& newPath)
{
    const QByteArray from = QFile::encodeName(oldPath);
    const QByteArray to = QFile::encodeName(newPath);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return Fail(from);
    // A file system without RENAME_NOREPLACE: test, then rename.
    struct stat st {};
    if (::fstatat(AT_FDCWD, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return FailWith(EEXIST, to);
    return ::rename(from.constData(), to.constData()) == 0 || Fail(from);
}

bool ReplaceFile(const QString& temp, const QString& target)
{
    const QByteArray from = QFile::encodeName(temp);
    const QByteArray to = QFile::encodeName(target);
    struct stat st {};
    if (::fstatat(AT_FDCWD, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IsReadOnlyFile(st))
        return FailWith(EACCES, to);
    if (::rename(from.constData(), to.constData()) != 0)
        return Fail(from);
    // The new name is durable only once its folder is synced.
    const QByteArray folder = ParentFolder(to);
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Fail(folder);
    const bool synced = ::fsync(fd) == 0;
    if (!synced)
        CaptureLastError(folder.constData());
    ::close(fd);
    return synced;
}

bool FileDateGet(const QString& path, FILETIME& lastWrite)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    if (::fstatat(AT_FDCWD, p.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(p);
    lastWrite = FileTimeFromTimespec(st.st_mtim);
    return true;
}

bool FileDateSet(const QString& path, FILETIME lastWrite)
{
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Fail(p);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        Abandon(fd, errno, p);
        return false;
    }
    if (!S_ISREG(st.st_mode) || IsReadOnlyFile(st)) {
        Abandon(fd, EACCES, p);
        return false;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = TimespecFromFileTime(lastWrite);
    if (::futimens(fd, times) != 0) {
        Abandon(fd, errno, p);
        return false;
    }
    return ::close(fd) == 0 || Fail(p);
}

namespace {

FileIdentity IdentityOf(const struct stat& st)
{
    return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

} // namespace

FileHandle PosixCreateNewFile(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            SetLastError(Win32::ERROR_FILE_EXISTS);
            return InvalidFileHandle;
        }
        Fail(p);
        return InvalidFileHandle;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

bool PosixFileIdentity(FileHandle h, FileIdentity& id)
{
    struct stat st {};
    if (::fstat(h, &st) != 0) {
        CaptureLastError();
        return false;
    }
    id = IdentityOf(st);
    return true;
}

bool PathIdentity(const QString& path, FileIdentity& id)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    if (::fstatat(AT_FDCWD, p.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(p);
    id = IdentityOf(st);
    return true;
}

bool DeleteFileIfSame(const QString& path, const FileIdentity& id)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    if (::fstatat(AT_FDCWD, p.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(p);
    if (IdentityOf(st) != id) {
        SetLastError(Win32::ERROR_FILE_EXISTS);
        return false;
    }
    return ::unlink(p.constData()) == 0 || Fail(p);
}

bool PathMode(const QString& path, uint32_t& mode)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    if (::fstatat(AT_FDCWD, p.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(p);
    mode = uint32_t(st.st_mode & 07777);
    return true;
}

bool CreateDirWithMode(const QString& path, uint32_t mode)
{
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0700) != 0)
        return Fail(p);
    // O_NOFOLLOW: should the new name have been swapped for a link, no mode
    // is set through it.
    const int fd = ::open(p.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Fail(p);
    const bool set = ::fchmod(fd, mode_t(mode & 0777)) == 0;
    if (!set)
        CaptureLastError(p.constData());
    ::close(fd);
    return set;
}

FileHandle PosixOpenForRewrite(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        FailWith(errno == EISDIR ? EACCES : errno, p);
        return InvalidFileHandle;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Abandon(fd, errno, p);
    if (!S_ISREG(st.st_mode) || IsReadOnlyFile(st))
        return Abandon(fd, EACCES, p);
    if (!ClearNonBlock(fd))
        return Abandon(fd, errno, p);
    return fd;
}

bool PosixTruncate(FileHandle h)
{
    if (::ftruncate(h, 0) == 0)
        return true;
    CaptureLastError();
    return false;
}
