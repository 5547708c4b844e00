#pragma once

#include "foundation/TSysEvent.h"
#include "foundation/TThreadSynched.h"
#include "platform/FolderWatch.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class Source;
class TChangeNotification;
class TMsgInterceptor;
class TPassword;
struct TMessage;
struct TMsgInterceptorEntry;

// What a watcher needs of a source. The source itself is only handed back
// through OnChange.
struct TWatchTarget {
    Source* source = nullptr;
    QString folder;                         // the source's folder (no override root)
    std::shared_ptr<TPassword> credentials; // the source's account; null: the program's own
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

protected:
    void Execute() override;

private:
    const TWatchTarget target_;
    TChangeNotification* const manager_;
    TFolderWatch watch_; // its Stop is the watcher's stop event; Stop and the post under the thread's lock
    TSysEvent watching_{false, true};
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
