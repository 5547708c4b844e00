/*
 * Translates errno values to Win32 error codes and back, and keeps a per-thread last error the way
 * Win32 does. Win32CodeFromErrno takes the first kTable row whose errno matches. For ENOENT with a
 * path, it checks whether the parent folder exists to choose between the two not-found codes. An
 * errno outside the table is tagged with the application bit. ErrnoForCode reverses the mapping so
 * Win32ErrorText can borrow the system's errno text. CaptureLastError and SetLastErrno store both
 * the code and the errno, while SetLastError clears the errno, and that choice decides whose text
 * GetLastErrorText returns.
 */
#include "platform/OsError.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

struct Mapping {
    int err;
    uint32_t code;
};

// The first entry for a code is the errno whose text stands for it.
constexpr Mapping kTable[] = {
    {ENOENT, Win32::ERROR_FILE_NOT_FOUND},
    {EACCES, Win32::ERROR_ACCESS_DENIED},
    {EPERM, Win32::ERROR_ACCESS_DENIED},
    {EBUSY, Win32::ERROR_SHARING_VIOLATION},
    {ETXTBSY, Win32::ERROR_SHARING_VIOLATION},
    {EEXIST, Win32::ERROR_ALREADY_EXISTS},
    {ENOSPC, Win32::ERROR_DISK_FULL},
    {EDQUOT, Win32::ERROR_DISK_FULL},
    {ENOTEMPTY, Win32::ERROR_DIR_NOT_EMPTY},
    {ENAMETOOLONG, Win32::ERROR_FILENAME_EXCED_RANGE},
    {EROFS, Win32::ERROR_WRITE_PROTECT},
    {EIO, Win32::ERROR_IO_DEVICE},
    {EXDEV, Win32::ERROR_NOT_SAME_DEVICE},
    {ENOTDIR, Win32::ERROR_DIRECTORY},
    {EINVAL, Win32::ERROR_INVALID_PARAMETER},
    {EMFILE, Win32::ERROR_TOO_MANY_OPEN_FILES},
    {ENOMEM, Win32::ERROR_NOT_ENOUGH_MEMORY},
    {ELOOP, Win32::ERROR_CANT_RESOLVE_FILENAME},
    {ECANCELED, Win32::ERROR_OPERATION_ABORTED},
    {EFBIG, Win32::ERROR_FILE_TOO_LARGE},
    {ESTALE, Win32::ERROR_UNEXP_NET_ERR},
    {ENOTCONN, Win32::ERROR_UNEXP_NET_ERR},
    {EHOSTDOWN, Win32::ERROR_UNEXP_NET_ERR},
    {ENETUNREACH, Win32::ERROR_UNEXP_NET_ERR},
    {EHOSTUNREACH, Win32::ERROR_UNEXP_NET_ERR},
};

// Reverses Win32CodeFromErrno for text lookup. A code with the application bit gives back its
// errno by masking the bit off. PATH_NOT_FOUND and FILE_EXISTS, which kTable lacks, are mapped
// here by hand. Otherwise the first row with that code wins, so ERROR_ACCESS_DENIED yields EACCES,
// not EPERM. The result is 0 when nothing matches.
int ErrnoForCode(uint32_t code)
{
    if (code & Win32::APPLICATION_BIT)
        return int(code & ~Win32::APPLICATION_BIT);
    if (code == Win32::ERROR_PATH_NOT_FOUND)
        return ENOENT;
    if (code == Win32::ERROR_FILE_EXISTS)
        return EEXIST;
    for (const Mapping& m : kTable)
        if (m.code == code)
            return m.err;
    return 0;
}

// Trailing slashes are dropped first, so "a/b/" looks at "a" rather than "a/b", and "/x" looks at
// "/". stat follows links, so a link to a folder counts as an existing parent.
bool ParentExists(const char* path)
{
    QByteArray p(path);
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf('/');
    if (slash < 0)
        return true; // relative to the current folder, which exists
    const QByteArray parent = slash == 0 ? QByteArray("/") : p.left(slash);
    struct stat st {};
    return ::stat(parent.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The code, and the errno it came from, or 0 when the code was set directly.
thread_local uint32_t t_lastCode = 0;
thread_local int t_lastErrno = 0;

} // namespace

// The first matching row gives the code. An unlisted errno comes back as APPLICATION_BIT | err, so
// errno 100 gives 0x20000064, which ErrnoForCode turns back into 100.
uint32_t Win32CodeFromErrno(int err, const char* path)
{
    if (err == 0)
        return Win32::ERROR_SUCCESS;
    // Only ENOENT with a path pays for the extra stat of the parent folder.
    if (err == ENOENT && path && !ParentExists(path))
        return Win32::ERROR_PATH_NOT_FOUND;
    for (const Mapping& m : kTable)
        if (m.err == err)
            return m.code;
    return Win32::APPLICATION_BIT | uint32_t(err);
}

QString ErrnoText(int err)
{
    // Zero and negative values have no text, and a null text from the system gives an empty
    // string.
    if (err <= 0)
        return {};
    const char* text = strerrordesc_np(err);
    return text ? QString::fromUtf8(text) : QString();
}

QString Win32ErrorText(uint32_t code)
{
    // Codes of logons and data protection have no errno behind them.
    switch (code) {
    case 13: return QStringLiteral("The data is invalid");
    case 1326: return QStringLiteral("The user name or password is incorrect");
    case 1330: return QStringLiteral("The password of this account has expired");
    case 1793: return QStringLiteral("The account has expired");
    case 1907: return QStringLiteral("The password must be changed before logging on");
    // Any other code goes through its errno, and a code with no errno gives 0 and so an empty
    // text.
    default: return ErrnoText(ErrnoForCode(code));
    }
}

uint32_t GetLastError()
{
    return t_lastCode;
}

void SetLastError(uint32_t code)
{
    t_lastCode = code;
    // Clearing the errno makes GetLastErrorText use the code's text instead.
    t_lastErrno = 0;
}

uint32_t CaptureLastError(const char* path)
{
    // errno is read first because the parent stat inside Win32CodeFromErrno may change it, and it
    // is written back so the caller still sees the original value.
    const int err = errno;
    t_lastCode = Win32CodeFromErrno(err, path);
    t_lastErrno = err;
    errno = err;
    return t_lastCode;
}

uint32_t SetLastErrno(int err, uint32_t code)
{
    t_lastCode = code;
    t_lastErrno = err;
    return code;
}

QString GetLastErrorText()
{
    return t_lastErrno ? ErrnoText(t_lastErrno) : Win32ErrorText(t_lastCode);
}
