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
    folders_.clear();
    folder_.clear();
    rootPath_.clear();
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
    // Only the folder's path is kept: an open descriptor would hold its
    // volume, which then could not be unmounted while it is watched.
    folder_ = folder;
    rootPath_ = root->EncodedPath();
    if (!WatchOpenFolder(root->Fd(), QByteArray())) {
        failedCall_ = "inotify_add_watch";
        CaptureLastError();
        Close();
        return false;
    }
    watched_ = 1;

    WatchBelow(*root, {QByteArray()});
    return true;
}

void TFolderWatch::WatchBelow(const RootFolder& root, std::vector<QByteArray> pending)
{
    // Paths below the root, "" for the root itself: folders watched already.
    while (!pending.empty() && !stopped_.load() && !outOfWatches_) {
        const QByteArray path = std::move(pending.back());
        pending.pop_back();
        constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
        BeneathParent beneath;
        const int fd = path.isEmpty() ? ::openat(root.Fd(), ".", kListFlags)
                                      : beneath.Open(root.EncodedPath() + path, &root, kListFlags);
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
            const QByteArray childPath = path.isEmpty() ? QByteArray(name) : path + '/' + name;
            const bool watching = WatchOpenFolder(child, childPath);
            const int err = errno;
            ::close(child);
            if (watching) {
                ++watched_;
                pending.push_back(childPath);
            } else if (err == ENOSPC) {
                outOfWatches_ = true;
                break;
            }
        }
        ::closedir(dir);
    }
}

bool TFolderWatch::WatchOpenFolder(int fd, const QByteArray& path)
{
    // The descriptor's own entry in /proc names the very folder it holds.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const int wd = ::inotify_add_watch(inotifyFd_, self.constData(), kChangeMask | IN_ONLYDIR);
    if (wd < 0)
        return false;
    folders_[wd] = path;
    return true;
}

void TFolderWatch::WatchMade()
{
    // With what is inside it by now: a folder made in it before its watch
    // was set came with no change of its own.
    std::vector<QByteArray> made = std::move(made_);
    made_.clear();
    if (made.empty() || folder_.isEmpty())
        return;
    // Opened again as Open opened it, for this moment only.
    const std::shared_ptr<RootFolder> root = RootFolder::Open(folder_);
    if (!root)
        return;
    for (const QByteArray& path : made) {
        if (outOfWatches_ || stopped_.load())
            return;
        BeneathParent beneath;
        const int fd =
            beneath.Open(root->EncodedPath() + path, root.get(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        const bool watching = WatchOpenFolder(fd, path);
        const int err = errno;
        ::close(fd);
        if (watching) {
            ++watched_;
            WatchBelow(*root, {path});
        } else if (err == ENOSPC) {
            outOfWatches_ = true;
        }
    }
}

void TFolderWatch::Wake()
{
    if (stopFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
    }
}

QByteArray TFolderWatch::RootPath() const
{
    QByteArray path = rootPath_;
    if (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

bool TFolderWatch::ReadChanges(std::vector<Change>& changes)
{
    if (inotifyFd_ < 0)
        return true;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            CaptureLastError();
            return false;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                changes.push_back({QByteArray(), true});
                continue;
            }
            const auto folder = folders_.find(event->wd);
            if (folder == folders_.end())
                continue;
            if (event->mask & IN_IGNORED) {
                folders_.erase(folder);
                continue;
            }
            QByteArray path = folder->second;
            if (event->len > 0 && event->name[0] != 0) {
                if (!path.isEmpty())
                    path += '/';
                path += event->name;
            }
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && !outOfWatches_)
                made_.push_back(path);
            changes.push_back({path.isEmpty() ? RootPath() : rootPath_ + path, false});
        }
    }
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
        if (stopped_.load())
            return Result::Stopped;
        if (fds[0].revents != 0) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(stopFd_, &count, sizeof count);
            return Result::Woken;
        }
        if (fds[1].revents & POLLIN)
            return Result::Changed;
        if (fds[1].revents != 0) {
            SetLastError(Win32::ERROR_IO_DEVICE);
            return Result::Failed;
        }
    }
}
