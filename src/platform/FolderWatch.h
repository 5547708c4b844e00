#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class RootFolder;

// Waits for the first change anywhere in a folder tree: a file or folder
// created, deleted or renamed, a file written or resized, attributes or times
// changed, the folder itself deleted or moved. Built on inotify watches on the
// folder and each of its subfolders (links are not followed), polled together
// with an eventfd through which Stop wakes the waiting thread.
class TFolderWatch {
public:
    TFolderWatch();
    ~TFolderWatch();
    TFolderWatch(const TFolderWatch&) = delete;
    TFolderWatch& operator=(const TFolderWatch&) = delete;

    // Sets up the watches, for the files of the calling thread's account.
    // The folder is opened as a source's root is (RootFolder: no link at any
    // depth of its path). False when the folder itself cannot be watched:
    // FailedCall names the call and the last error holds its code. Subfolders that cannot be
    // watched are left out; once the user's inotify watches run out the
    // folders set up so far stay watched and OutOfWatches is true. A Stop
    // during the set-up ends it early (the result is then true).
    bool Open(const QString& folder);
    const char* FailedCall() const { return failedCall_; }
    bool OutOfWatches() const { return outOfWatches_; }
    uint32_t WatchedFolders() const { return watched_; }

    enum class Result { Changed, Woken, Stopped, Failed };
    // Blocks until a change, a Wake, a Stop (which wins over both) or a
    // failure (last error set).
    Result Wait();

    // One change read: the path of the entry (the watched folder's own for a
    // change of the folder itself), in the file system's encoding.
    struct Change {
        QByteArray path;
        bool overflow = false; // changes were lost: the queue ran over
    };
    // The changes queued so far, without waiting; a folder made or moved in
    // is kept for WatchMade. False with the last error set when reading
    // failed. Not at once with Close or WatchMade.
    bool ReadChanges(std::vector<Change>& changes);
    // Watches the folders made or moved in that ReadChanges met, with their
    // subfolders, for the calling thread's account (as Open).
    void WatchMade();
    bool MadeToWatch() const { return !made_.empty(); }
    // Any thread: Wait returns Woken (unless stopped).
    void Wake();
    // The watched folder's own path, as changes name it.
    QByteArray RootPath() const;

    // Gives the watches back to the system (the thread that opened them).
    void Close();

    // Any thread, any time (also before Open): the watch ends without a change.
    void Stop();
    bool Stopped() const { return stopped_.load(); }

private:
    // Adds the watch of the folder open as fd, at path below the root; false
    // with errno set.
    bool WatchOpenFolder(int fd, const QByteArray& path);
    // Watches the subfolders of the folders pending (paths below the root,
    // watched already), depth first, until the watches run out.
    void WatchBelow(const RootFolder& root, std::vector<QByteArray> pending);

    int inotifyFd_ = -1;
    int stopFd_ = -1;
    int stopError_ = 0; // errno of a failed eventfd
    std::atomic<bool> stopped_{false};
    const char* failedCall_ = nullptr;
    bool outOfWatches_ = false;
    uint32_t watched_ = 0;
    QString folder_;     // as given to Open
    QByteArray rootPath_; // the folder as opened, encoded, with its trailing '/'

    std::unordered_map<int, QByteArray> folders_; // watch -> path below the root, "" for the root
    std::vector<QByteArray> made_;                // folders made, not watched yet
};
