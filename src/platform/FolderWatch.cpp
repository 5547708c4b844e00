#include "platform/FolderWatch.h"

#include "platform/OsError.h"
#include "platform/RootFolder.h"

#include <QByteArray>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The change-notification filter 0x1F (file name, folder name, attributes,
// size, last write) over the whole subtree, plus the watched folder's own end.
constexpr uint32_t kChangeMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_MODIFY |
                                 IN_DELETE_SELF | IN_MOVE_SELF;

bool IsFolder(DIR* dir, const dirent* entry)
{
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_UNKNOWN)
        return false;
    struct stat st {};
    return ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

TFolderWatch::TFolderWatch()
{
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0)
        stopError_ = errno;
}

TFolderWatch::~TFolderWatch()
{
    Close();
    if (stopFd_ >= 0)
        ::close(stopFd_);
}

void TFolderWatch::Close()
{
    if (inotifyFd_ >= 0)
        ::close(inotifyFd_);
    inotifyFd_ = -1;
}

void TFolderWatch::Stop()
{
    stopped_.store(true);
    if (stopFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
    }
}

bool TFolderWatch::Open(const QString& folder)
{
    if (stopFd_ < 0) {
        failedCall_ = "eventfd";
        SetLastError(Win32CodeFromErrno(stopError_));
        return false;
    }
    inotifyFd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotifyFd_ < 0) {
        failedCall_ = "inotify_init1";
        CaptureLastError();
        return false;
    }

    // The folder is opened as a run opens a source's root: from "/" with no
    // link at any depth (a link put into its path is refused, 1921). Each
    // folder is watched through its own descriptor, opened beneath the one
    // that listed it, so no link on the way is ever watched through.
    const std::shared_ptr<RootFolder> root = RootFolder::Open(folder);
    if (!root) {
        failedCall_ = "open";
        Close();
        return false;
    }
    if (!WatchOpenFolder(root->Fd())) {
        failedCall_ = "inotify_add_watch";
        CaptureLastError();
        Close();
        return false;
    }
    watched_ = 1;

    // Paths below the root, "" for the root itself.
    std::vector<QByteArray> pending{QByteArray()};
    while (!pending.empty() && !stopped_.load()) {
        const QByteArray path = std::move(pending.back());
        pending.pop_back();
        constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
        BeneathParent beneath;
        const int fd = path.isEmpty() ? ::openat(root->Fd(), ".", kListFlags)
                                      : beneath.Open(root->EncodedPath() + path, root.get(), kListFlags);
        DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
        if (!dir) {
            if (fd >= 0)
                ::close(fd);
            continue; // unreadable: its own watch still sees its entries change
        }
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if ((name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) || !IsFolder(dir, entry))
                continue;
            const int child = ::openat(::dirfd(dir), name, O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            if (child < 0)
                continue;
            const bool watching = WatchOpenFolder(child);
            const int err = errno;
            ::close(child);
            if (watching) {
                ++watched_;
                pending.push_back(path.isEmpty() ? QByteArray(name) : path + '/' + name);
            } else if (err == ENOSPC) {
                outOfWatches_ = true;
                break;
            }
        }
        ::closedir(dir);
        if (outOfWatches_)
            break;
    }
    return true;
}

bool TFolderWatch::WatchOpenFolder(int fd)
{
    // The descriptor's own entry in /proc names the very folder it holds.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    return ::inotify_add_watch(inotifyFd_, self.constData(), kChangeMask | IN_ONLYDIR) >= 0;
}

TFolderWatch::Result TFolderWatch::Wait()
{
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
    for (;;) {
        if (stopped_.load())
            return Result::Stopped;
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            CaptureLastError();
            return Result::Failed;
        }
        if (fds[0].revents != 0 || stopped_.load())
            return Result::Stopped;
        if (fds[1].revents & POLLIN)
            return Result::Changed;
        if (fds[1].revents != 0) {
            SetLastError(Win32::ERROR_IO_DEVICE);
            return Result::Failed;
        }
    }
}
