#include "platform/OwnFile.h"

#include "platform/OsError.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

OwnAppendFile::~OwnAppendFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool OwnAppendFile::Open(const QString& path, bool empty)
{
    Close();
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO put at the name must not hang the writer.
    const int fd = ::open(name.constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        CaptureLastError(name.constData());
        return false;
    }
    fd_ = fd;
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
        if (n <= 0) {
            CaptureLastError();
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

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
