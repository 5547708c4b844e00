#include "platform/PosixFile.h"

#include "platform/OsError.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Closes a descriptor that is being given up because of an earlier error,
// keeping that error.
FileHandle Abandon(int fd, int err, const BeneathParent& at)
{
    ::close(fd);
    at.FailWith(err);
    return InvalidFileHandle;
}

bool IsReadOnlyFile(const struct stat& st)
{
    return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

// An open descriptor behind O_NONBLOCK (which keeps a FIFO from blocking the
// open) goes back to blocking I/O. Its callers open with no other status
// flag, so none is read first.
bool ClearNonBlock(int fd)
{
    return ::fcntl(fd, F_SETFL, 0) == 0;
}

// Descriptor of the path's own inode, without following a link; refuses a link.
class PathRef {
public:
    explicit PathRef(const BeneathParent& at)
        : at_(at), fd_(::openat(at.Dir(), at.Name(), O_PATH | O_NOFOLLOW | O_CLOEXEC))
    {
    }
    ~PathRef()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    PathRef(const PathRef&) = delete;
    PathRef& operator=(const PathRef&) = delete;

    bool Stat(struct stat& st) const
    {
        if (fd_ < 0 || ::fstat(fd_, &st) != 0)
            return at_.Fail();
        if (S_ISLNK(st.st_mode))
            return at_.FailWith(ELOOP);
        return true;
    }

    // chmod of exactly this inode: an O_PATH descriptor has no fchmod, but its
    // /proc link names the inode itself, never a link's target.
    bool Chmod(mode_t mode) const
    {
        char name[40];
        std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd_);
        return ::chmod(name, mode) == 0 || at_.Fail();
    }

private:
    const BeneathParent& at_;
    int fd_;
};

// Opens path for writing, created with mode 0666 less the umask where
// missing: a regular file only, and never a read-only one (Windows refuses to
// write it, and root's open would not). The checks come before anything is
// cut. -1 with the last error set on failure.
int OpenWritableFile(const QString& path, const RootFolder* root)
{
    BeneathParent at;
    const int fd =
        at.Open(QFile::encodeName(path), root, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        // A folder of that name refuses the write as on Windows: access denied.
        if (at.Resolved())
            at.FailWith(errno == EISDIR ? EACCES : errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Abandon(fd, errno, at);
    if (!S_ISREG(st.st_mode) || IsReadOnlyFile(st))
        return Abandon(fd, EACCES, at);
    if (::ftruncate(fd, 0) != 0 || !ClearNonBlock(fd))
        return Abandon(fd, errno, at);
    return fd;
}

// fsync of an open folder, then its close: a new name in it is durable only
// once this succeeded.
bool SyncAndCloseFolder(int fd, const BeneathParent& at)
{
    const bool synced = ::fsync(fd) == 0;
    if (!synced)
        at.Fail();
    ::close(fd);
    return synced;
}

mode_t AttrMode(mode_t mode, uint32_t attr)
{
    return (attr & FILE_ATTRIBUTE_READONLY) ? mode_t(mode & ~(S_IWUSR | S_IWGRP | S_IWOTH))
                                            : mode_t(mode | S_IWUSR);
}

// Sets the last-write time together with the access time, which becomes now
// (as a new file has it): FUSE file systems built on libfuse 2's high-level
// interface (exfat-fuse) drop a last-write time set alone, and succeed.
bool SetLastWrite(int fd, FILETIME lastWrite)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1] = TimespecFromFileTime(lastWrite);
    return ::futimens(fd, times) == 0;
}

} // namespace

FileHandle PosixCreateFile(const QString& path, const RootFolder* root)
{
    const int fd = OpenWritableFile(path, root);
    if (fd >= 0)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

namespace {

// fstat, its failure left as the thread's last error.
bool StatHandle(FileHandle h, struct stat& st)
{
    if (::fstat(h, &st) == 0)
        return true;
    CaptureLastError();
    return false;
}

// Below this size the kernel's own read-ahead already covers the file.
constexpr off_t kAdviseBytes = 256 * 1024;

FileStatus StatusOf(const struct stat& st)
{
    FileStatus status;
    status.Size = int64_t(st.st_size);
    status.LastWrite = FileTimeFromTimespec(st.st_mtim);
    status.Mode = uint32_t(st.st_mode & 07777);
    status.Allocated = uint64_t(st.st_blocks) * 512;
    return status;
}

} // namespace

FileHandle PosixOpenFile(const QString& path, const RootFolder* root, FileStatus* status)
{
    BeneathParent at;
    const int fd = at.Open(QFile::encodeName(path), root, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (at.Resolved())
            at.Fail();
        return InvalidFileHandle;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Abandon(fd, errno, at);
    if (!S_ISREG(st.st_mode))
        return Abandon(fd, EACCES, at);
    if (!ClearNonBlock(fd))
        return Abandon(fd, errno, at);
    if (st.st_size > kAdviseBytes)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (status)
        *status = StatusOf(st);
    return fd;
}

bool PosixReadFile(FileHandle h, void* buffer, uint32_t count, uint32_t& done)
{
    const FileSpan span{static_cast<char*>(buffer), count};
    uint64_t read = 0;
    const bool ok = PosixReadSpans(h, &span, 1, read);
    done = uint32_t(read);
    return ok;
}

bool PosixWriteFile(FileHandle h, const void* buffer, uint32_t count)
{
    // The span is only read from.
    const FileSpan span{const_cast<char*>(static_cast<const char*>(buffer)), count};
    return PosixWriteSpans(h, &span, 1);
}

namespace {

bool CopyThroughBuffer(int in, uint64_t offset, int out, uint64_t count, uint64_t& done, bool& readFailed)
{
    constexpr size_t kBufferBytes = 256 * 1024;
    const std::unique_ptr<char[]> buffer(new char[kBufferBytes]);
    while (done < count) {
        const size_t want = size_t(std::min<uint64_t>(count - done, kBufferBytes));
        const ssize_t n = ::pread(in, buffer.get(), want, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            CaptureLastError();
            readFailed = true;
            return false;
        }
        if (n == 0)
            break;
        if (!PosixWriteFile(out, buffer.get(), uint32_t(n)))
            return false;
        done += uint64_t(n);
    }
    return true;
}

// The kernel cannot copy between these two files at all: another file
// system, or one without the call.
bool KernelCannotCopy(int err)
{
    return err == EXDEV || err == EINVAL || err == EOPNOTSUPP || err == ENOSYS;
}

// Copies one data range of in to out at its position.
bool CopyData(int in, uint64_t offset, int out, uint64_t count, uint64_t& done, bool& readFailed,
              CopyRangeState& state)
{
    done = 0;
    while (done < count && !state.buffered) {
        loff_t from = loff_t(offset + done);
        const size_t want = size_t(std::min<uint64_t>(count - done, uint64_t(1) << 30));
        const ssize_t n = ::copy_file_range(in, &from, out, nullptr, want, 0);
        if (n > 0) {
            done += uint64_t(n);
            continue;
        }
        if (n == 0)
            return true;
        if (errno == EINTR)
            continue;
        // The rest goes through a buffer: where the kernel cannot copy (for
        // the rest of the file), and after an error, which the buffer's own
        // read or write then names.
        if (KernelCannotCopy(errno))
            state.buffered = true;
        break;
    }
    if (done >= count)
        return true;
    uint64_t rest = 0;
    const bool ok = CopyThroughBuffer(in, offset + done, out, count - done, rest, readFailed);
    done += rest;
    return ok;
}

} // namespace

bool PosixCopyRange(FileHandle in, uint64_t offset, FileHandle out, uint64_t count, uint64_t& done,
                    bool& readFailed, CopyRangeState& state)
{
    done = 0;
    readFailed = false;
    if (!state.holes)
        return CopyData(in, offset, out, count, done, readFailed, state);
    const uint64_t end = offset + count;
    while (done < count) {
        uint64_t start = 0, stop = 0;
        PosixDataRegion(in, offset + done, end, start, stop);
        if (start > offset + done) {
            // A hole: out's next write lands past it.
            uint64_t position = 0;
            if (!PosixSeek(out, int64_t(start - offset - done), FILE_CURRENT, position))
                return false;
            done = start - offset;
        }
        if (start >= end)
            break;
        uint64_t copied = 0;
        if (!CopyData(in, start, out, stop - start, copied, readFailed, state))
            return false;
        done += copied;
        if (copied < stop - start)
            break; // in ends here
    }
    return true;
}

void PosixDataRegion(FileHandle h, uint64_t from, uint64_t end, uint64_t& start, uint64_t& stop)
{
    start = from;
    stop = end;
    if (from >= end)
        return;
    const off_t data = ::lseek(h, off_t(from), SEEK_DATA);
    if (data < 0) {
        if (errno == ENXIO)
            start = end; // nothing but a hole up to the end of the file
        else
            ::lseek(h, off_t(from), SEEK_SET); // no holes reported: all data
        return;
    }
    if (uint64_t(data) >= end) {
        start = end;
        return;
    }
    const off_t hole = ::lseek(h, data, SEEK_HOLE);
    start = uint64_t(data);
    if (hole > data)
        stop = std::min<uint64_t>(uint64_t(hole), end);
    ::lseek(h, data, SEEK_SET);
}

bool PosixStartWriteback(FileHandle h, uint64_t offset, uint64_t count)
{
    if (::sync_file_range(h, off64_t(offset), off64_t(count), SYNC_FILE_RANGE_WRITE) == 0)
        return true;
    CaptureLastError();
    return false;
}

namespace {

// The part of the spans from byte skip on, as at most kMax iovecs.
int SpansFrom(const FileSpan* spans, int n, uint64_t skip, struct iovec* iov)
{
    constexpr int kMax = 64;
    int k = 0;
    for (int i = 0; i < n && k < kMax; ++i) {
        if (skip >= spans[i].count) {
            skip -= spans[i].count;
            continue;
        }
        iov[k].iov_base = spans[i].data + skip;
        iov[k].iov_len = spans[i].count - size_t(skip);
        skip = 0;
        ++k;
    }
    return k;
}

uint64_t SpansBytes(const FileSpan* spans, int n)
{
    uint64_t total = 0;
    for (int i = 0; i < n; ++i)
        total += spans[i].count;
    return total;
}

} // namespace

bool PosixReadSpans(FileHandle h, const FileSpan* spans, int n, uint64_t& done)
{
    done = 0;
    const uint64_t total = SpansBytes(spans, n);
    struct iovec iov[64];
    while (done < total) {
        const int k = SpansFrom(spans, n, done, iov);
        const ssize_t r = ::readv(h, iov, k);
        if (r > 0) {
            done += uint64_t(r);
        } else if (r == 0) {
            break;
        } else if (errno != EINTR) {
            CaptureLastError();
            return false;
        }
    }
    return true;
}

bool PosixWriteSpans(FileHandle h, const FileSpan* spans, int n)
{
    uint64_t done = 0;
    const uint64_t total = SpansBytes(spans, n);
    struct iovec iov[64];
    while (done < total) {
        const int k = SpansFrom(spans, n, done, iov);
        const ssize_t r = ::writev(h, iov, k);
        if (r > 0) {
            done += uint64_t(r);
        } else if (r == 0) {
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
    if (!StatHandle(h, st))
        return false;
    status = StatusOf(st);
    return true;
}

bool PosixSetFileInfo(FileHandle h, uint32_t attr, const FILETIME* lastWrite)
{
    if (attr != 0) {
        struct stat st {};
        if (!StatHandle(h, st))
            return false;
        const mode_t mode = S_ISREG(st.st_mode) ? AttrMode(st.st_mode & 07777, attr) : mode_t(st.st_mode & 07777);
        if (mode != (st.st_mode & 07777) && ::fchmod(h, mode) != 0) {
            CaptureLastError();
            return false;
        }
    }
    if (lastWrite && !SetLastWrite(h, *lastWrite)) {
        CaptureLastError();
        return false;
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

namespace {

// The mount a failed deletion met, for the caller that names it.
bool Deleted(bool deleted, const BeneathParent& at, QString* mount)
{
    if (!deleted && mount)
        *mount = QFile::decodeName(at.MountMet());
    return deleted;
}

bool DeleteFileAt(BeneathParent& at, const QString& path, const RootFolder* root)
{
    if (!at.ResolveToDelete(QFile::encodeName(path), root))
        return false;
    struct stat st {};
    if (::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return at.Fail();
    if (S_ISDIR(st.st_mode) || IsReadOnlyFile(st) || at.IsRoot())
        return at.FailWith(EACCES);
    return ::unlinkat(at.Dir(), at.Name(), 0) == 0 || at.FailDeletion();
}

bool RemoveDirAt(BeneathParent& at, const QString& path, const RootFolder* root)
{
    if (!at.ResolveToDelete(QFile::encodeName(path), root))
        return false;
    if (at.IsRoot())
        return at.FailWith(EBUSY); // the source folder itself stays
    return ::unlinkat(at.Dir(), at.Name(), AT_REMOVEDIR) == 0 || at.FailDeletion();
}

} // namespace

bool DeleteFile(const QString& path, const RootFolder* root, QString* mount)
{
    BeneathParent at;
    return Deleted(DeleteFileAt(at, path, root), at, mount);
}

bool CreateDir(const QString& path, const RootFolder* root)
{
    BeneathParent at;
    if (!at.Resolve(QFile::encodeName(path), root))
        return false;
    return ::mkdirat(at.Dir(), at.Name(), 0777) == 0 || at.Fail();
}

bool RemoveDir(const QString& path, const RootFolder* root, QString* mount)
{
    BeneathParent at;
    return Deleted(RemoveDirAt(at, path, root), at, mount);
}

uint32_t FileSetAttr(const QString& path, uint32_t attr, uint32_t* previousMode, const RootFolder* root)
{
    BeneathParent at;
    if (!at.Resolve(QFile::encodeName(path), root))
        return GetLastError();
    const PathRef ref(at);
    struct stat st {};
    if (!ref.Stat(st))
        return GetLastError();
    const mode_t mode = mode_t(st.st_mode & 07777);
    if (previousMode)
        *previousMode = mode;
    // Folders are never read-only: the bit blocks nothing on a Windows folder.
    if (!S_ISREG(st.st_mode))
        return 0;
    const mode_t wanted = AttrMode(mode, attr);
    if (wanted != mode && !ref.Chmod(wanted))
        return GetLastError();
    return 0;
}

uint32_t RestoreMode(const QString& path, uint32_t mode, const RootFolder* root)
{
    BeneathParent at;
    if (!at.Resolve(QFile::encodeName(path), root))
        return GetLastError();
    const PathRef ref(at);
    struct stat st {};
    if (!ref.Stat(st))
        return GetLastError();
    if ((st.st_mode & 07777) != mode && !ref.Chmod(mode_t(mode)))
        return GetLastError();
    return 0;
}

bool RenameFile(const QString& oldPath, const QString& newPath, const RootFolder* root)
{
    BeneathParent from;
    BeneathParent to;
    return from.Resolve(QFile::encodeName(oldPath), root) && to.Resolve(QFile::encodeName(newPath), root) &&
           RenameFile(from, to);
}

bool RenameFile(const BeneathParent& from, const BeneathParent& to)
{
    if (from.IsRoot() || to.IsRoot())
        return from.FailWith(EBUSY);
    if (::renameat2(from.Dir(), from.Name(), to.Dir(), to.Name(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return from.Fail();
    // A file system without RENAME_NOREPLACE: test, then rename.
    struct stat st {};
    if (::fstatat(to.Dir(), to.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return to.FailWith(EEXIST);
    return ::renameat(from.Dir(), from.Name(), to.Dir(), to.Name()) == 0 || from.Fail();
}

bool ReplaceFile(const QString& temp, const QString& target, const RootFolder* root, bool syncFolder)
{
    BeneathParent from;
    BeneathParent to;
    return from.Resolve(QFile::encodeName(temp), root) && to.Resolve(QFile::encodeName(target), root) &&
           ReplaceFile(from, to, syncFolder);
}

bool ReplaceFile(const BeneathParent& from, const BeneathParent& to, bool syncFolder)
{
    if (from.IsRoot() || to.IsRoot())
        return from.FailWith(EBUSY);
    struct stat st {};
    if (::fstatat(to.Dir(), to.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IsReadOnlyFile(st))
        return to.FailWith(EACCES);
    if (::renameat(from.Dir(), from.Name(), to.Dir(), to.Name()) != 0)
        return from.Fail();
    if (!syncFolder)
        return true;
    const int fd = to.OpenFolder();
    return fd >= 0 && SyncAndCloseFolder(fd, to);
}

bool SyncFolder(const QString& folder, const RootFolder* root)
{
    BeneathParent at;
    const int fd = at.Open(QFile::encodeName(folder), root, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return at.Resolved() && at.Fail();
    return SyncAndCloseFolder(fd, at);
}

bool FileDateGet(const QString& path, FILETIME& lastWrite, const RootFolder* root)
{
    BeneathParent at;
    if (!at.Resolve(QFile::encodeName(path), root))
        return false;
    struct stat st {};
    if (::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return at.Fail();
    lastWrite = FileTimeFromTimespec(st.st_mtim);
    return true;
}

bool FileDateSet(const QString& path, FILETIME lastWrite, const RootFolder* root)
{
    BeneathParent at;
    const int fd = at.Open(QFile::encodeName(path), root, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return at.Resolved() && at.Fail();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        Abandon(fd, errno, at);
        return false;
    }
    if (!S_ISREG(st.st_mode) || IsReadOnlyFile(st)) {
        Abandon(fd, EACCES, at);
        return false;
    }
    if (!SetLastWrite(fd, lastWrite)) {
        Abandon(fd, errno, at);
        return false;
    }
    return ::close(fd) == 0 || at.Fail();
}

namespace {

FileIdentity IdentityOf(const struct stat& st)
{
    return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

} // namespace

FileHandle PosixCreateNewFile(const QString& path, const RootFolder* root, uint32_t mode)
{
    BeneathParent at;
    const int fd = at.Open(QFile::encodeName(path), root, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           mode & 0777);
    if (fd < 0) {
        if (!at.Resolved())
            return InvalidFileHandle;
        if (errno == EEXIST) {
            SetLastError(Win32::ERROR_FILE_EXISTS);
            return InvalidFileHandle;
        }
        at.Fail();
        return InvalidFileHandle;
    }
    // No read-ahead advice: the new file is only written.
    return fd;
}

bool PosixFileIdentity(FileHandle h, FileIdentity& id)
{
    struct stat st {};
    if (!StatHandle(h, st))
        return false;
    id = IdentityOf(st);
    return true;
}

FileHandle PosixDuplicate(FileHandle h)
{
    const int fd = ::fcntl(h, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        CaptureLastError();
    return fd < 0 ? InvalidFileHandle : fd;
}

bool PathStamp(const QByteArray& path, FileStamp& stamp)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return false;
    stamp.Id = IdentityOf(st);
    stamp.Size = uint64_t(st.st_size);
    stamp.Modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.Changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

bool PathIdentity(const BeneathParent& at, FileIdentity& id, uint64_t* size, bool* readOnly)
{
    struct stat st {};
    if (::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return at.Fail();
    id = IdentityOf(st);
    if (size)
        *size = uint64_t(st.st_size);
    if (readOnly)
        *readOnly = IsReadOnlyFile(st);
    return true;
}

namespace {

// Unlinks the entry at names itself unless refusal, given its status,
// names the last error to fail with instead (0: none).
template <typename Refusal>
bool UnlinkUnlessRefused(const BeneathParent& at, Refusal refusal)
{
    if (at.IsRoot())
        return at.FailWith(EBUSY);
    struct stat st {};
    if (::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return at.Fail();
    if (const uint32_t code = refusal(st); code != 0) {
        SetLastError(code);
        return false;
    }
    return ::unlinkat(at.Dir(), at.Name(), 0) == 0 || at.Fail();
}

} // namespace

bool DeleteFileIfSame(const QString& path, const FileIdentity& id, const RootFolder* root)
{
    BeneathParent at;
    return at.Resolve(QFile::encodeName(path), root) && DeleteFileIfSame(at, id);
}

bool DeleteFileIfSame(const BeneathParent& at, const FileIdentity& id)
{
    return UnlinkUnlessRefused(at, [&](const struct stat& st) {
        return IdentityOf(st) == id ? 0u : Win32::ERROR_FILE_EXISTS;
    });
}

namespace {

// The exclusive lock that marks a file in flight, without waiting; false
// with errno set (EWOULDBLOCK: another open of it holds it).
bool TryHold(int fd)
{
    int locked = -1;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    return locked == 0;
}

// Opens the entry only to learn whether a live run holds it: never through
// a link, never waiting on a pipe or a terminal. One we may open in neither
// way (a mode of 0) is tried for writing.
int OpenToProbe(const BeneathParent& at)
{
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = at.OpenName(O_RDONLY | flags);
    return fd < 0 && errno == EACCES ? at.OpenName(O_WRONLY | flags) : fd;
}

} // namespace

bool PosixHoldInFlight(FileHandle h)
{
    // Where the lock fails otherwise, sweeps cannot tell either and leave
    // the file.
    return TryHold(h) || errno != EWOULDBLOCK;
}

FileHandle PosixCreateHeldFile(const QString& path, const RootFolder* root, FileIdentity& id, bool& taken)
{
    taken = false;
    // The folder is looked up once: the name is made and looked at in it.
    BeneathParent at;
    if (!at.Resolve(QFile::encodeName(path), root))
        return InvalidFileHandle;
    const int fd = at.OpenName(O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            SetLastError(Win32::ERROR_FILE_EXISTS);
        else
            at.Fail();
        return InvalidFileHandle;
    }
    struct stat made {};
    struct stat named {};
    taken = !PosixHoldInFlight(fd);
    bool ok = !taken && StatHandle(fd, made);
    if (ok && ::fstatat(at.Dir(), at.Name(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        taken = errno == ENOENT;
        ok = at.Fail();
    }
    if (ok && IdentityOf(named) != IdentityOf(made)) {
        // Swept, and another file has the name now: not ours to touch.
        taken = true;
        ok = false;
    }
    if (ok) {
        id = IdentityOf(made);
        return fd;
    }
    const uint32_t code = GetLastError();
    ::close(fd);
    SetLastError(code);
    return InvalidFileHandle;
}

bool DeleteLeftoverFile(const QString& path, const RootFolder* root, bool toDelete, bool& passed)
{
    passed = true;
    BeneathParent at;
    const QByteArray encoded = QFile::encodeName(path);
    if (!(toDelete ? at.ResolveToDelete(encoded, root) : at.Resolve(encoded, root))) {
        passed = !at.MountMet().isEmpty();
        return false;
    }
    if (at.IsRoot())
        return at.FailWith(EBUSY);
    // setfsuid with -1 changes nothing and answers the thread's own.
    const uid_t account = uid_t(::setfsuid(uid_t(-1)));
    const auto own = [account](const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == account; };
    struct stat seen {};
    if (::fstatat(at.Dir(), at.Name(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return at.Fail();
    // Nothing else is ever opened: a device or a pipe planted under our name.
    if (!own(seen))
        return at.FailWith(EACCES);
    // One we may open in neither way (a mode of 0) no run of this account
    // writes either.
    const int fd = OpenToProbe(at);
    passed = false;
    if (fd < 0 && errno != EACCES)
        return at.Fail();
    struct stat held = seen;
    bool ok = true;
    if (fd >= 0) {
        // Held by a live run, or a lock that fails otherwise: a file system
        // without such locks (or a volume mounted here whose locks fail)
        // cannot tell a live run's file, which it holds nothing on either
        // (PosixHoldInFlight), from a leftover. The file stays.
        if (!TryHold(fd)) {
            passed = true;
            ok = at.FailWith(errno == EWOULDBLOCK ? EBUSY : errno);
        } else if (::fstat(fd, &held) != 0) {
            ok = at.Fail();
        }
    }
    if (ok) {
        // Still the file looked at, while its lock is ours.
        ok = UnlinkUnlessRefused(at, [&](const struct stat& st) {
            passed = !own(st) || IdentityOf(st) != IdentityOf(held);
            return passed ? uint32_t(Win32::ERROR_ACCESS_DENIED) : 0u;
        });
        if (!ok && GetLastError() == Win32::ERROR_FILE_NOT_FOUND)
            passed = true;
    }
    if (fd >= 0) {
        const uint32_t code = GetLastError();
        ::close(fd);
        SetLastError(code);
    }
    return ok;
}

bool HeldInFlight(const QString& path, const RootFolder* root)
{
    BeneathParent at;
    if (!at.Resolve(QFile::encodeName(path), root))
        return errno != ENOENT;
    const int fd = OpenToProbe(at);
    if (fd < 0)
        return errno != ENOENT;
    const bool held = !TryHold(fd);
    ::close(fd);
    return held;
}

bool PathMode(const QString& path, uint32_t& mode, const RootFolder* root)
{
    BeneathParent at;
    if (!at.Resolve(QFile::encodeName(path), root))
        return false;
    struct stat st {};
    if (::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return at.Fail();
    if (S_ISLNK(st.st_mode))
        return at.FailWith(ELOOP);
    mode = uint32_t(st.st_mode & 07777);
    return true;
}

bool CreateDirWithMode(const QString& path, uint32_t mode, const RootFolder* root)
{
    BeneathParent at;
    if (!at.Resolve(QFile::encodeName(path), root))
        return false;
    if (at.IsRoot())
        return at.FailWith(EEXIST);
    if (::mkdirat(at.Dir(), at.Name(), 0700) != 0)
        return at.Fail();
    // Should the new name have been swapped for a link, no mode is set
    // through it.
    const int fd = at.OpenName(O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return at.Fail();
    const bool set = ::fchmod(fd, mode_t(mode & 0777)) == 0;
    if (!set)
        at.Fail();
    ::close(fd);
    return set;
}

bool PosixSetLength(FileHandle h, uint64_t length)
{
    if (::ftruncate(h, off_t(length)) == 0)
        return true;
    CaptureLastError();
    return false;
}
