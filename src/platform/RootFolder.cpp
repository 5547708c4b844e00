#include "platform/RootFolder.h"

#include "platform/OsError.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr uint64_t kBeneath = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
// A mount's number that no later mount takes (newer kernels; older ones
// ignore the bit and give the plain number, which can come again).
constexpr unsigned kUniqueMountId = 0x4000U;

// openat2; the kernel asks for a retry when a rename raced the lookup.
int OpenAt2(int dir, const char* path, uint64_t flags, uint64_t mode, uint64_t resolve)
{
    open_how how {};
    how.flags = flags;
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = resolve;
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN || attempt == 16)
            return int(fd);
    }
}

// A refusal of the resolution: a link met, or a way out of the root.
bool IsRefusal(int err)
{
    return err == ELOOP || err == EXDEV;
}

// The part of path below the root's, without trailing separators (empty
// for the root itself); false when path does not lie in the root.
bool RelativeToRoot(const QByteArray& path, const RootFolder& root, QByteArray& rest)
{
    const QByteArray& base = root.EncodedPath(); // ends with '/'
    if (path.startsWith(base))
        rest = path.mid(base.size());
    else if (path == QByteArrayView(base).chopped(1))
        rest.clear();
    else
        return false;
    while (rest.endsWith('/'))
        rest.chop(1);
    return true;
}

// A name an *at call looks up in its folder and nowhere else.
bool IsOneName(QByteArrayView name)
{
    return !name.isEmpty() && !name.contains('/') && name != "." && name != "..";
}

QByteArray ParentOf(const QByteArray& path)
{
    QByteArray p = path;
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : p.left(slash);
}

// The length of the first folder on the way to parent (below the root) that
// a mount has its root at; 0 when none is met, or the way leaves the root.
qsizetype MountOnTheWay(const RootFolder& root, const QByteArray& parent)
{
    for (qsizetype end = parent.indexOf('/');; end = parent.indexOf('/', end + 1)) {
        const QByteArray folder = end < 0 ? parent : parent.left(end);
        const int fd = OpenAt2(root.Fd(), folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0,
                               kBeneath | RESOLVE_NO_XDEV);
        if (fd >= 0) {
            ::close(fd);
        } else if (errno != EXDEV) {
            return 0;
        } else {
            // A way out of the root fails without the mount rule too.
            const int crossed = OpenAt2(root.Fd(), folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0, kBeneath);
            if (crossed < 0)
                return 0;
            ::close(crossed);
            return folder.size();
        }
        if (end < 0)
            return 0;
    }
}

} // namespace

std::shared_ptr<RootFolder> RootFolder::Open(const QString& folder)
{
    QString path = folder;
    if (!path.startsWith(u'/')) {
        SetLastErrno(EINVAL, Win32::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!path.endsWith(u'/'))
        path += u'/';
    QByteArray encoded = QFile::encodeName(path);
    const int fd = OpenAt2(AT_FDCWD, encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, RESOLVE_NO_SYMLINKS);
    if (fd < 0) {
        const int err = errno;
        if (IsRefusal(err))
            SetLastErrno(ELOOP, Win32::ERROR_CANT_RESOLVE_FILENAME);
        else
            CaptureLastError(encoded.constData());
        return nullptr;
    }
    return std::shared_ptr<RootFolder>(new RootFolder(fd, std::move(path), std::move(encoded)));
}

std::shared_ptr<RootFolder> RootFolder::CreateNew(const QString& folder, uint32_t mode)
{
    QString path = folder;
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    if (!path.startsWith(u'/') || slash == path.size() - 1) {
        SetLastErrno(EINVAL, Win32::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const QByteArray parent = slash == 0 ? QByteArrayLiteral("/") : QFile::encodeName(path.left(slash));
    const QByteArray name = QFile::encodeName(path.mid(slash + 1));
    const int dir = ::open(parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        CaptureLastError(parent.constData());
        return nullptr;
    }
    int fd = -1;
    // mkdir never follows a link standing at the name: it fails with EEXIST.
    if (::mkdirat(dir, name.constData(), mode_t(mode & 0777)) != 0) {
        CaptureLastError();
    } else {
        fd = OpenAt2(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, kBeneath);
        if (fd < 0) {
            if (IsRefusal(errno))
                SetLastErrno(ELOOP, Win32::ERROR_CANT_RESOLVE_FILENAME);
            else
                CaptureLastError();
        }
    }
    ::close(dir);
    if (fd < 0)
        return nullptr;
    path += u'/';
    QByteArray encoded = QFile::encodeName(path);
    return std::shared_ptr<RootFolder>(new RootFolder(fd, std::move(path), std::move(encoded)));
}

RootFolder::RootFolder(int fd, QString path, QByteArray encoded)
    : fd_(fd), path_(std::move(path)), encoded_(std::move(encoded))
{
}

RootFolder::~RootFolder()
{
    ::close(fd_);
}

bool RootFolder::Identity(FolderId& id) const
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        CaptureLastError();
        return false;
    }
    id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
}

bool RootFolder::Identity(Mounted& id) const
{
    if (!Identity(id.folder))
        return false;
    struct statx sx {};
    if (::statx(fd_, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MNT_ID | kUniqueMountId, &sx) != 0) {
        CaptureLastError();
        return false;
    }
    id.mount = (sx.stx_mask & (STATX_MNT_ID | kUniqueMountId)) ? sx.stx_mnt_id : 0;
    const bool born = (sx.stx_mask & STATX_BTIME) != 0;
    id.bornSeconds = born ? sx.stx_btime.tv_sec : 0;
    id.bornNanoseconds = born ? sx.stx_btime.tv_nsec : 0;
    return true;
}

RootFolder::Lock RootFolder::TryLock()
{
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
            return Lock::Taken;
        if (errno == EWOULDBLOCK)
            return Lock::Busy;
        if (errno != EINTR) {
            CaptureLastError();
            return Lock::Unsupported;
        }
    }
}

BeneathParent::~BeneathParent()
{
    if (owned_ >= 0)
        ::close(owned_);
}

bool BeneathParent::Resolve(const QByteArray& path, const RootFolder* root)
{
    return Resolve(path, root, kBeneath);
}

bool BeneathParent::ResolveToDelete(const QByteArray& path, const RootFolder* root)
{
    return Resolve(path, root, kBeneath | RESOLVE_NO_XDEV);
}

bool BeneathParent::Resolve(const QByteArray& path, const RootFolder* root, uint64_t resolve)
{
    path_ = path;
    if (!root) {
        dir_ = AT_FDCWD;
        name_ = path;
        return true;
    }
    beneath_ = true;
    QByteArray rest;
    if (!RelativeToRoot(path, *root, rest))
        return FailWith(EINVAL);
    if (rest.isEmpty()) {
        dir_ = root->Fd();
        name_ = QByteArrayLiteral(".");
        isRoot_ = true;
        return true;
    }
    const qsizetype slash = rest.lastIndexOf('/');
    name_ = rest.mid(slash + 1);
    // The last name is looked up by the *at call itself: it must stay in
    // its folder.
    if (!IsOneName(name_))
        return FailWith(EINVAL);
    if (slash < 0) {
        dir_ = root->Fd();
        return true;
    }
    const QByteArray parent = rest.left(slash);
    owned_ = OpenAt2(root->Fd(), parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0, resolve);
    if (owned_ < 0 && errno == EXDEV && (resolve & RESOLVE_NO_XDEV) != 0) {
        if (const qsizetype at = MountOnTheWay(*root, parent); at > 0) {
            mount_ = root->EncodedPath() + parent.left(at);
            return FailWith(EBUSY);
        }
        // No mount there now (unmounted since), or a way out of the root.
        owned_ = OpenAt2(root->Fd(), parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0, resolve);
    }
    if (owned_ < 0) {
        const int err = errno;
        if (IsRefusal(err))
            SetLastErrno(ELOOP, Win32::ERROR_CANT_RESOLVE_FILENAME);
        else if (err == ENOENT)
            SetLastErrno(err, Win32::ERROR_PATH_NOT_FOUND);
        else
            SetLastErrno(err, Win32CodeFromErrno(err));
        return false;
    }
    dir_ = owned_;
    return true;
}

bool BeneathParent::Sibling(const BeneathParent& other, const QByteArray& name)
{
    beneath_ = other.beneath_;
    const QByteArray folder = ParentOf(other.path_);
    path_ = folder.endsWith('/') ? folder + name : folder + '/' + name;
    if (!IsOneName(name) || other.isRoot_ || !other.Resolved())
        return FailWith(EINVAL);
    if (beneath_) {
        dir_ = other.dir_;
        name_ = name;
    } else {
        dir_ = AT_FDCWD;
        name_ = path_;
    }
    return true;
}

bool BeneathParent::WhereOpen(int fd)
{
    char where[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), where, sizeof where);
    if (n < 0) {
        CaptureLastError();
        return false;
    }
    path_ = QByteArray(where, qsizetype(n));
    // An unlinked file has no name (the system shows its last one).
    struct stat own {};
    if (!path_.startsWith('/') || n == qsizetype(sizeof where) || ::fstat(fd, &own) != 0 || own.st_nlink == 0) {
        SetLastErrno(ENOENT, Win32::ERROR_FILE_NOT_FOUND);
        return false;
    }
    const qsizetype slash = path_.lastIndexOf('/');
    name_ = path_.mid(slash + 1);
    if (!IsOneName(name_)) {
        SetLastErrno(ENOENT, Win32::ERROR_FILE_NOT_FOUND);
        return false;
    }
    const QByteArray folder = slash == 0 ? QByteArrayLiteral("/") : path_.left(slash);
    owned_ = OpenAt2(AT_FDCWD, folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0, RESOLVE_NO_SYMLINKS);
    if (owned_ < 0) {
        const int err = errno;
        if (IsRefusal(err))
            SetLastErrno(ELOOP, Win32::ERROR_CANT_RESOLVE_FILENAME);
        else
            SetLastErrno(err, Win32CodeFromErrno(err));
        return false;
    }
    beneath_ = true; // the calls on the name go through the folder's descriptor
    dir_ = owned_;
    return true;
}

int BeneathParent::Open(const QByteArray& path, const RootFolder* root, int flags, unsigned mode)
{
    QByteArray rest;
    if (root && RelativeToRoot(path, *root, rest) &&
        IsOneName(QByteArrayView(rest).sliced(rest.lastIndexOf('/') + 1))) {
        // The same rules as the folder's open and the name's: no link, no
        // way out, at any depth.
        const int fd = OpenAt2(root->Fd(), rest.constData(), uint64_t(flags), mode, kBeneath);
        if (fd >= 0) {
            path_ = path;
            beneath_ = true;
            return fd;
        }
    }
    if (!Resolve(path, root))
        return -1;
    return OpenName(flags, mode);
}

int BeneathParent::OpenName(int flags, unsigned mode) const
{
    if (!beneath_)
        return ::openat(AT_FDCWD, path_.constData(), flags, mode_t(mode));
    return OpenAt2(dir_, name_.constData(), uint64_t(flags), mode, kBeneath);
}

bool BeneathParent::Fail() const
{
    const int err = errno;
    if (!beneath_) {
        CaptureLastError(path_.constData());
    } else if (IsRefusal(err)) {
        SetLastErrno(ELOOP, Win32::ERROR_CANT_RESOLVE_FILENAME);
    } else {
        // The folder was opened: a missing name is a missing file.
        SetLastErrno(err, err == ENOENT ? Win32::ERROR_FILE_NOT_FOUND : Win32CodeFromErrno(err));
    }
    errno = err;
    return false;
}

bool BeneathParent::FailDeletion()
{
    const int err = errno;
    // The system refuses busy to unlink a mount's root; the name stays.
    struct statx sx {};
    if (err == EBUSY && !isRoot_ &&
        ::statx(dir_, name_.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, 0, &sx) == 0 &&
        (sx.stx_attributes & sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        mount_ = path_;
        while (mount_.size() > 1 && mount_.endsWith('/'))
            mount_.chop(1);
    }
    errno = err;
    return Fail();
}

bool BeneathParent::FailWith(int err) const
{
    errno = err;
    if (!beneath_ || err != EINVAL)
        return Fail();
    SetLastErrno(err, Win32::ERROR_INVALID_PARAMETER);
    return false;
}

int BeneathParent::OpenFolder() const
{
    const int fd = beneath_ ? ::openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                            : ::open(ParentOf(path_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        CaptureLastError();
    return fd;
}
