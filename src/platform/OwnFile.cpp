/*
 * Writes files so that what stands at the name cannot redirect the bytes. WriteFileWhole creates a
 * unique hidden temporary beside the target, then writes, fsyncs and closes it. It puts the file
 * in place by rename or by link, then fsyncs the folder, and returns the first failing step with
 * its errno. TempFile makes any early return close and remove the temporary. OwnAppendFile opens
 * for appending and checks, through the open descriptor, that the file is a regular, singly linked
 * file of the effective user. Only then does it tighten its mode or truncate it. It reports
 * failures through the thread's last error.
 */
#include "platform/OwnFile.h"

#include "platform/Format.h"
#include "platform/OsError.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor and removes the temporary file unless it was moved
// to its name.
class TempFile {
public:
    // Owns both the descriptor and the temporary's path; the destructor closes the descriptor if
    // it is still open and unlinks the path unless Placed cleared it.
    TempFile(int fd, QByteArray path) : fd_(fd), path_(std::move(path)) {}
    ~TempFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.isEmpty())
            ::unlink(path_.constData());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Closes the descriptor; false (errno set) when the close reports an error.
    bool Close()
    {
        // fd_ is cleared before the close so the destructor never closes the same number again,
        // even when this close fails.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    // Under its final name now: nothing is left to remove.
    void Placed() { path_.clear(); }

private:
    int fd_;
    QByteArray path_;
};

// write may take fewer bytes than asked, so the loop advances until everything is out. EINTR
// retries, and any other error returns false with errno from that write.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// An errno of 0 is reported as EIO, so Text always has an errno to print.
WholeWriteFailure Failed(const char* step, int err)
{
    return {step, err ? err : EIO};
}

} // namespace

QString WholeWriteFailure::Text() const
{
    // For example, step "writing" with ENOSPC gives "writing: (112) " followed by the system's
    // text for ENOSPC.
    return Format("%s: (%u) %s", step, Win32CodeFromErrno(err), ErrnoText(err));
}

WholeWriteFailure WriteFileWhole(const QString& path, const char* data, size_t size, unsigned mode,
                                 bool exactMode, ExistingFile existing)
{
    const QByteArray name = QFile::encodeName(path);
    const qsizetype slash = name.lastIndexOf('/');
    // For "a/b/c" the folder is "a/b" and the base is "c". A bare name uses ".", and "/c" uses
    // "/". The same folder is fsynced at the end.
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : name.left(slash);
    const QByteArray base = name.sliced(slash + 1);

    int fd = -1;
    QByteArray tmp;
    // O_EXCL makes a taken name fail with EEXIST, which draws a new random suffix. Attempts 0
    // through 100 give 101 tries before giving up.
    for (int attempt = 0; fd < 0; ++attempt) {
        tmp = folder + "/." + base + "." + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".tmp";
        fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
        if (fd < 0 && (errno != EEXIST || attempt == 100))
            return Failed("creating a temporary file", errno);
    }
    // From here on, every early return closes and unlinks the temporary.
    TempFile file(fd, tmp);
    // The open's mode is reduced by the umask, so fchmod is needed to get the exact bits.
    if (exactMode && ::fchmod(fd, mode_t(mode)) != 0)
        return Failed("setting its mode", errno);
    if (!WriteAll(fd, data, size))
        return Failed("writing", errno);
    if (::fsync(fd) != 0)
        return Failed("flushing the file", errno);
    if (!file.Close())
        return Failed("closing the file", errno);
    // rename replaces any file at the name in one step. link fails with EEXIST when the name is
    // taken and leaves that file alone. After a successful link, the temporary name is dropped.
    if (existing == ExistingFile::Replace) {
        if (::rename(tmp.constData(), name.constData()) != 0)
            return Failed("renaming the file", errno);
    } else {
        if (::link(tmp.constData(), name.constData()) != 0)
            return Failed("linking the file", errno);
        ::unlink(tmp.constData());
    }
    // The temporary name no longer exists, so the destructor must not unlink anything.
    file.Placed();

    // The new name is durable only once the folder is flushed.
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return Failed("opening the folder", errno);
    const bool flushed = ::fsync(dirFd) == 0;
    // errno is saved before close can overwrite it.
    const int err = errno;
    ::close(dirFd);
    if (!flushed)
        return Failed("flushing the folder", err);
    return {};
}

OwnAppendFile::~OwnAppendFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Closing first keeps a reopen from leaking the previous descriptor.
bool OwnAppendFile::Open(const QString& path, bool empty)
{
    Close();
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO put at the name must not hang the writer.
    const int fd = ::open(name.constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Passing the path lets ENOENT with a missing folder report PATH_NOT_FOUND.
        CaptureLastError(name.constData());
        return false;
    }
    fd_ = fd;
    // All checks use fstat on the open descriptor, so they judge the very file that will be
    // written.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        CaptureLastError(name.constData());
        Close();
        return false;
    }
    // A hard link at the name would send the bytes into a file of another
    // name, owned by us or not.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        Close();
        SetLastError(Win32::ERROR_ACCESS_DENIED);
        return false;
    }
    // Any group or other bits are cut back to 0600. Truncation happens only after the ownership
    // checks, so a file that is not ours is never emptied.
    if (((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) || (empty && ::ftruncate(fd, 0) != 0)) {
        CaptureLastError(name.constData());
        Close();
        return false;
    }
    return true;
}

bool OwnAppendFile::Write(const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that makes no progress is treated as a failure instead of looping.
        if (n <= 0) {
            CaptureLastError();
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

// An already closed file counts as success, so Open, the destructor and repeated calls can all
// call it.
bool OwnAppendFile::Close()
{
    if (fd_ < 0)
        return true;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        CaptureLastError();
        return false;
    }
    return true;
}
