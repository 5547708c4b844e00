#pragma once

#include "foundation/TSysEvent.h"
#include "foundation/TThreadSynched.h"
#include "platform/FolderWatch.h"
#include "platform/PosixFile.h"

#include <QByteArray>
#include <QString>

#include <atomic>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class Source;
class TChangeNotification;
class TMsgInterceptor;
class TPassword;
struct TMessage;
struct TMsgInterceptorEntry;

// The paths a task writes below a source's folder, told before it touches
// them, so that the source's watcher, which keeps watching through the task,
// does not take the task's own changes for the user's. A path is kept until
// the task has ended and its changes are read: a change's name is only
// looked at once it is read, well after the write. Kept only while a watcher
// holds the journal.
class TOwnWrites {
public:
    // Any thread. path as the task names it; subtree: everything below it
    // too (a folder deleted with its contents).
    void Add(const QString& path, bool subtree = false);
    // Any thread. The task is done with the file at path, told before: from
    // now on a change of it is the person's.
    void Settled(const QString& path);
    // Whether a change of path (encoded, as TFolderWatch names it, and below
    // the watched folder) may be the task's: the path told, one below a
    // subtree told, a folder above one told (made on the way to it), or a
    // temporary copy file of ours; a file the task is done with only while
    // it is as the task left it.
    bool Own(const QByteArray& path) const;

private:
    friend class TChangeNotificationItem;
    void Hold();    // kept from now on, starting empty
    void Release(); // forgotten, and no longer kept

    mutable std::mutex lock_;
    // Written under lock_; read without it only to skip all work on a copy
    // while no watcher holds the journal (the set before the task's threads
    // start, so they see it).
    std::atomic<bool> held_{false};
    struct Entry {
        bool subtree = false; // with everything below it
        bool settled = false; // the task is done with it, leaving it so:
        bool exists = false;
        FileStamp stamp;
    };
    static QByteArray Key(const QString& path);
    std::map<QByteArray, Entry> paths_; // encoded, no trailing '/'
};

// What a watcher needs of a source. The source itself is only handed back
// through OnChange.
struct TWatchTarget {
    Source* source = nullptr;
    QString folder;                         // the source's folder (no override root)
    std::shared_ptr<TPassword> credentials; // the source's account; null: the program's own
    std::shared_ptr<TOwnWrites> ownWrites;  // what a task writes there; null: nothing
};

// One source's watcher thread: waits, under the source's account, for the
// first change below its folder, posts it to the manager and ends.
class TChangeNotificationItem : public TThreadSynched {
public:
    TChangeNotificationItem(TWatchTarget target, TChangeNotification* manager);
    ~TChangeNotificationItem() override;

    Source* GetSource() const { return target_.source; }
    // Ends the watch and waits up to ms for the thread; false (logged) when
    // it did not end in time: it then ends by itself. Either way, whatever
    // it posted was posted before this returned.
    bool StopWatch(int ms);
    // Waits up to ms for the watches to be in place: a change made before
    // then may go unseen. False also when the watch could not be set up.
    bool WaitWatching(int ms) { return watching_.WaitFor(ms); }
    // While a task runs, or its questions or report are open: the watch
    // goes on, but a change is kept, not posted, and the task's own writes
    // (its journal) are no change. A change queued already is posted as at
    // rest. False when the watcher has ended or posted: nothing is held.
    bool Hold();
    // After the task's threads have ended: the changes so far are read and
    // judged, the journal forgotten, and a change kept is posted (the watcher
    // then ends); any later change is posted as one at rest.
    void Release();

protected:
    void Execute() override;

private:
    // Under the thread's lock: reads the changes queued and judges them;
    // true when one is to be posted now. onThread: on the watcher's own
    // thread, the only one acting under the source's account, which watches
    // the folders made (another wakes it for them).
    bool TakeChanges(bool& failed, bool onThread);

    const TWatchTarget target_;
    TChangeNotification* const manager_;
    TFolderWatch watch_; // its Stop is the watcher's stop event; Stop, reads, Close and the post under the thread's lock
    TSysEvent watching_{false, true};
    bool held_ = false;  // under the thread's lock
    bool kept_ = false;  // a change seen while held
};

// The change watchers of all sources, at most one per source, and the event
// OnChange raised on the user-interface thread when a watched folder changed.
// The list has no lock: only the user-interface thread arms and stops
// watchers.
class TChangeNotification {
public:
    using OnChangeEvent = std::function<void(TChangeNotification* sender, Source* source)>;

    // Registers a private message of the interceptor (which must outlive
    // the manager).
    explicit TChangeNotification(TMsgInterceptor& interceptor);
    ~TChangeNotification();
    TChangeNotification(const TChangeNotification&) = delete;
    TChangeNotification& operator=(const TChangeNotification&) = delete;

    // Raised on the user-interface thread with the changed source.
    OnChangeEvent OnChange;

    // targets: the sources that need a watcher, in list order (the caller's
    // rule: NotifyChanges and AllowRead, Evaluated, none of Changed, Disabled,
    // Unreachable). A source whose watcher runs keeps it; one whose watcher
    // has ended loses it and gets none in this call; the others get a new one.
    bool ArmAll(const std::vector<TWatchTarget>& targets);
    // Stop, StopAll and Remove hand the changes that removed watchers had
    // posted to OnChange before they return, while the sources named surely
    // still exist (callers stop a source's watcher before they delete the
    // source); a removed watcher posts nothing afterwards.
    //
    // Remove with force.
    bool Stop(const Source* source);
    // Stops and deletes every watcher.
    bool StopAll();
    // Every running watcher held for a task (TChangeNotificationItem::Hold),
    // every one that has ended or posted deleted; the changes posted reach
    // OnChange before this returns.
    void HoldAll();
    // Every watcher released after its task (TChangeNotificationItem::Release);
    // the changes kept reach OnChange before this returns.
    void ReleaseAll();
    // Deletes the source's watcher; without force, a running one stays and
    // the result is false. False when the source has none.
    bool Remove(const Source* source, bool force);
    // The source's watcher; null when none or source is null.
    TChangeNotificationItem* Find(const Source* source) const;
    // Posts the change of source to the user-interface thread (watcher threads).
    void Notify(Source* source);

private:
    void OnMessage(TMessage& message, bool& passOn);
    // Stops and deletes every watcher, head first.
    void StopWatchers();

    TMsgInterceptor& interceptor_;
    TMsgInterceptorEntry* registration_ = nullptr;
    std::vector<std::shared_ptr<TChangeNotificationItem>> watchers_; // newest first
};
