#pragma once

#include "platform/DirSearch.h"

#include <QString>
#include <QStringView>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class IFILESYS;
class RootFolder;
class TPassword;
class TreeReadAhead;

// A depth limit within 0..64: 0 for a negative n, 64 above 64.
int ClampFolderLevel(int n);

// Walks a folder tree depth-first through an IFILESYS and reports what it
// finds to five hooks; the subclass decides, through their results, whether
// to descend and whether to stop.
//
// The walk's rules, all applied here:
// - each folder is listed once, its entries in name order;
// - a symbolic link, device, FIFO or socket is not an item: it is skipped
//   (level 5, and told to OnNonItem) and never entered, so no loop and
//   nothing outside the root is ever reached; SetPassLinks hands them to
//   OnItem as files instead;
// - a name that cannot be an item (not valid UTF-8; holding a backslash or
//   U+FFFF, the key markers, or a line break) is reported to OnError with its
//   full path (line breaks shown as U+FFFD) and ERROR_INVALID_NAME, and the
//   listing goes on;
// - while its IFILESYS has a root, each folder is listed by opening it beneath
//   the root without following a link: a folder swapped for a link after its
//   parent was listed is reported to OnError (1921), never entered;
// - "$RECYCLE.BIN", "System Volume Information" and "lost+found" are
//   skipped at a mount point (the source folder or one met below it), where
//   a volume shows them for itself: never listed, taken or deleted, only
//   told to OnNonItem;
// - an existing empty folder is an empty listing, not an error; a folder
//   removed while listed, or one whose entries cannot be described (listed
//   but not searchable), is an error of that folder (OnError), never empty.
//
// Hook results: negative stops the walk (every open listing ends once its
// OnLeave hands a negative value on), 0 skips a folder's subtree, positive
// goes on. The depth given to OnItem and OnFolderDone is 0 for the entries of
// the root folder.
class TreeScan {
public:
    TreeScan(IFILESYS* fs, const QString& root, int maxLevel);
    virtual ~TreeScan();
    TreeScan(const TreeScan&) = delete;
    TreeScan& operator=(const TreeScan&) = delete;

    void SetMaxLevel(int n) { maxLevel_ = ClampFolderLevel(n); }
    int MaxLevel() const { return maxLevel_; }
    // Walks from the root; true when the root folder's result (after OnLeave)
    // is not 0. A hook's exception ends the walk (open searches closed) and
    // reaches the caller.
    bool Run();

    IFILESYS* FileSystem() const { return fs_; }
    // Folders whose listing is in progress (0 outside a walk).
    int Level() const { return level_; }
    // The folder being listed, ending with '/'.
    const QString& CurrentPath() const { return path_; }
    // Code of the last folder that failed to be listed (0 when none).
    uint32_t LastError() const { return lastError_; }
    // The current path followed by name: how a hook addresses an entry.
    QString FullPath(QStringView name) const;
    // Folders are taken from ahead's listings where it has them; null lists
    // each folder when it is reached. Outlives the walk.
    void SetReadAhead(TreeReadAhead* ahead) { ahead_ = ahead; }
    // A folder a volume keeps for itself at its root: name in folder (ending
    // with '/') where a mount has its root.
    static bool IsVolumeOwnFolder(const QString& folder, QStringView name);

protected:
    // Before a folder is listed; path is the folder followed by "*.*".
    virtual void OnEnter(const QString& path);
    // After a folder's listing ended; returns what the folder hands its caller.
    virtual int OnLeave(int r);
    // A folder that cannot be listed (path ends with '/'), or an entry whose
    // name cannot be an item (its full path, ERROR_INVALID_NAME).
    virtual void OnError(const QString& path, uint32_t code);
    // After a subfolder whose OnItem result was positive, once its subtree
    // was walked (or at once at the depth limit).
    virtual int OnFolderDone(const TSearchRec& rec, int depth);
    // Every file and every folder that is not skipped.
    virtual int OnItem(const TSearchRec& rec, int depth);
    // A link, device, FIFO or socket that was skipped (not while SetPassLinks
    // hands them to OnItem), or a folder its volume keeps for itself (Folder):
    // rec.Kind tells which.
    virtual void OnNonItem(const TSearchRec& rec, int depth);

    // The skip rule for a folder entry.
    bool IsSkipped(const TSearchRec& rec) const;
    // Appends text to the current path; returns the length before.
    qsizetype PathPush(QStringView text);
    void PathPop(qsizetype length) { path_.truncate(length); }
    // Links and special files go to OnItem as files (never entered).
    void SetPassLinks(bool pass) { passLinks_ = pass; }

private:
    int Scan();
    // Whether the entry goes to OnItem; reports bad names and logs skips.
    bool Admit(const TSearchRec& rec, int depth);

    int maxLevel_ = 0;
    IFILESYS* fs_;
    int level_ = 0;
    QString path_;
    uint32_t lastError_ = 0;
    bool passLinks_ = false;
    TreeReadAhead* ahead_ = nullptr;
};

// Lists a tree ahead of its walk, on threads of its own that act under the
// tree's account: every folder read whole (entries described), so that
// listing and walking overlap. The threads list the folders the walk will ask
// for first (depth first, names in byte order: a TreeScan's order) before the
// others; a walk that enters fewer folders passes over the listings it does
// not want, and lists a folder it is not handed itself. At most kMaxWaiting
// listings wait to be taken, besides the one the walk needs next.
class TreeReadAhead {
public:
    static constexpr size_t kMaxWaiting = 64;
    static constexpr int kThreads = 4;

    // root ends with '/'; the listings are read beneath folder (as the walk's
    // file system resolves them) under account (null: the program's own).
    TreeReadAhead(const QString& root, int maxLevel, std::shared_ptr<const RootFolder> folder, TPassword* account);
    // Stops the listing and waits for its threads.
    ~TreeReadAhead();
    TreeReadAhead(const TreeReadAhead&) = delete;
    TreeReadAhead& operator=(const TreeReadAhead&) = delete;

    // The listing of the folder pattern (a folder followed by "*.*"); null when
    // it was not read ahead. Drops the listings before it in walk order.
    ListingAhead Take(const QString& pattern);

private:
    // A folder's place in walk order: its names below the root as bytes,
    // each followed by NUL. Byte order of places is depth-first order.
    using Place = std::string;
    struct Folder {
        QString path; // ending with '/'
        int depth = 0;
    };
    void Run(TPassword* account);
    // The place of a folder pattern below root_; false when it is none.
    bool PlaceOf(const QString& pattern, Place& place) const;
    // Under lock_: the next folder a thread may list.
    bool MayList() const;

    const QString root_;
    const int maxLevel_;
    const std::shared_ptr<const RootFolder> folder_;
    std::mutex lock_;
    std::condition_variable changed_;
    // Guarded by lock_:
    std::map<Place, Folder> pending_; // found, not yet being listed
    std::set<Place> listing_;         // being listed
    std::map<Place, ListingAhead> ready_;
    Place taken_;       // the last place the walk took; nothing before it is wanted
    int running_ = 0;   // threads still listing
    bool stop_ = false;
    std::vector<std::thread> threads_; // last: started once the members above exist
};
