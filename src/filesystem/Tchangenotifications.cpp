#include "filesystem/Tchangenotifications.h"

#include "filesystem/Password.h"
#include "filesystem/TargetFile.h"
#include "foundation/Log.h"
#include "foundation/Tmsginterceptor.h"
#include "platform/OsError.h"

#include <QFile>

#include <algorithm>
#include <mutex>
#include <optional>

// Lock order: a watcher's own lock (its stop, its reads and its post exclude
// each other), then a journal's, or the interceptor's entry list
// (TMsgInterceptor::Post).

namespace {

constexpr int kStopWaitMs = 30000;

void LogWatchFailure(const char* call, uint32_t code, const QString& folder)
{
    if (LogEnabled(2))
        AppLog->Write(2, Format("ERROR: %s() failed.\n  + code: ", call) + FormatOsError(code) +
                             Format("\n  + no change watch on \"%s\"", folder));
}

} // namespace

QByteArray TOwnWrites::Key(const QString& path)
{
    QByteArray key = QFile::encodeName(path);
    while (key.size() > 1 && key.endsWith('/'))
        key.chop(1);
    return key;
}

void TOwnWrites::Add(const QString& path, bool subtree)
{
    if (!held_.load(std::memory_order_relaxed))
        return;
    const QByteArray key = Key(path);
    const std::lock_guard<std::mutex> guard(lock_);
    if (!held_)
        return;
    Entry& entry = paths_[key];
    entry.subtree = entry.subtree || subtree;
}

void TOwnWrites::Settled(const QString& path)
{
    if (!held_.load(std::memory_order_relaxed))
        return;
    const QByteArray key = Key(path);
    FileStamp stamp;
    const bool exists = PathStamp(key, stamp);
    const std::lock_guard<std::mutex> guard(lock_);
    if (const auto it = paths_.find(key); it != paths_.end() && !it->second.subtree) {
        it->second.settled = true;
        it->second.exists = exists;
        it->second.stamp = stamp;
    }
}

bool TOwnWrites::Own(const QByteArray& path) const
{
    // Copies go through a temporary file beside the target, renamed, and on
    // FUSE set the target aside under a name of ours first.
    if (TargetFile::IsOwnName(QFile::decodeName(path.mid(path.lastIndexOf('/') + 1))))
        return true;
    Entry told;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        for (qsizetype at = path.lastIndexOf('/'); at > 0; at = path.lastIndexOf('/', at - 1))
            if (const auto it = paths_.find(path.left(at)); it != paths_.end() && it->second.subtree)
                return true;
        const QByteArray below = path + '/';
        if (const auto it = paths_.lower_bound(below); it != paths_.end() && it->first.startsWith(below))
            return true;
        const auto it = paths_.find(path);
        if (it == paths_.end())
            return false;
        told = it->second;
    }
    if (!told.settled)
        return true;
    // A file the task is done with and someone changed since: the events
    // of the task's writes read now find it changed too, which it is.
    FileStamp now;
    const bool exists = PathStamp(path, now);
    return exists == told.exists && (!exists || now == told.stamp);
}

void TOwnWrites::Hold()
{
    const std::lock_guard<std::mutex> guard(lock_);
    held_ = true;
    paths_.clear();
}

void TOwnWrites::Release()
{
    const std::lock_guard<std::mutex> guard(lock_);
    held_ = false;
    paths_.clear();
}

TChangeNotificationItem::TChangeNotificationItem(TWatchTarget target, TChangeNotification* manager)
    : TThreadSynched(true), target_(std::move(target)), manager_(manager)
{
    SetPriority(tpLower);
}

TChangeNotificationItem::~TChangeNotificationItem()
{
    watch_.Stop();
    EndAndWait();
}

bool TChangeNotificationItem::StopWatch(int ms)
{
    {
        // Exclusive with the post: once stopped, the thread posts nothing,
        // even when it outlives the wait below.
        const std::lock_guard<TThreadSynched> guard(*this);
        watch_.Stop();
        if (std::exchange(held_, false) && target_.ownWrites)
            target_.ownWrites->Release();
        kept_ = false;
    }
    return !Started() || Stop(ms);
}

bool TChangeNotificationItem::Hold()
{
    const std::lock_guard<TThreadSynched> guard(*this);
    if (held_)
        return true;
    if (watch_.Stopped() || Finished())
        return false;
    // A change queued before the task was asked for is one made at rest,
    // whether or not the thread has read it yet.
    bool failed = false;
    if (TakeChanges(failed, false)) {
        manager_->Notify(target_.source);
        watch_.Stop();
        return false;
    }
    held_ = true;
    kept_ = false;
    if (target_.ownWrites)
        target_.ownWrites->Hold();
    return true;
}

void TChangeNotificationItem::Release()
{
    const std::lock_guard<TThreadSynched> guard(*this);
    if (!held_)
        return;
    // The task's threads have ended: every change of theirs is queued by now
    // and is judged while the journal still names it.
    bool failed = false;
    TakeChanges(failed, false);
    held_ = false;
    if (target_.ownWrites)
        target_.ownWrites->Release();
    if (std::exchange(kept_, false) && !watch_.Stopped()) {
        manager_->Notify(target_.source);
        watch_.Stop(); // it has posted its one change
    }
}

bool TChangeNotificationItem::TakeChanges(bool& failed, bool onThread)
{
    failed = false;
    // Before the watches are in place the thread alone knows them.
    if (!watching_.WaitFor(0))
        return false;
    std::vector<TFolderWatch::Change> changes;
    failed = !watch_.ReadChanges(changes);
    if (!held_)
        return !changes.empty();
    // Folders made while held are watched too, by the thread alone: it acts
    // under the source's account.
    if (watch_.MadeToWatch()) {
        if (onThread)
            watch_.WatchMade();
        else
            watch_.Wake();
    }
    if (kept_)
        return false;
    const QByteArray root = watch_.RootPath();
    for (const TFolderWatch::Change& change : changes)
        if (change.overflow || change.path == root || !target_.ownWrites || !target_.ownWrites->Own(change.path)) {
            kept_ = true;
            break;
        }
    // Changes that could not be read may have been the user's.
    if (failed)
        kept_ = true;
    return false;
}

void TChangeNotificationItem::Execute()
{
    // Watching under the program's own account in place of a failed logon
    // would look at the folder with rights that are not the source's.
    std::optional<TPasswordScope> account;
    if (target_.credentials) {
        account.emplace(*target_.credentials);
        if (!account->Active()) {
            LogWatchFailure("TPassword::Begin", GetLastError(), target_.folder);
            return;
        }
    }
    if (!watch_.Open(target_.folder)) {
        LogWatchFailure(watch_.FailedCall(), GetLastError(), target_.folder);
        return;
    }
    watching_.Set(true);
    if (watch_.OutOfWatches())
        LogFormat(2, "- out of inotify watches (fs.inotify.max_user_watches): only %u folders below \"%s\" are watched",
                  watch_.WatchedFolders(), target_.folder);
    for (;;) {
        const TFolderWatch::Result result = watch_.Wait();
        const std::lock_guard<TThreadSynched> guard(*this);
        // A stopped watcher posts nothing: its manager may be gone.
        if (result == TFolderWatch::Result::Stopped || watch_.Stopped())
            break;
        if (result == TFolderWatch::Result::Woken) {
            watch_.WatchMade();
            continue;
        }
        if (result == TFolderWatch::Result::Failed) {
            LogWatchFailure("poll", GetLastError(), target_.folder);
            kept_ = held_;
            break;
        }
        // Held, the changes are judged and kept; at rest the first one is
        // posted. Those a release read already are gone.
        bool failed = false;
        if (TakeChanges(failed, true)) {
            manager_->Notify(target_.source);
            watch_.Stop(); // posted: a hold finds it done before its thread ends
            break;
        }
        if (failed) {
            LogWatchFailure("read", GetLastError(), target_.folder);
            break;
        }
    }
    // An ended watcher stays listed until it is removed: its watches need not.
    const std::lock_guard<TThreadSynched> guard(*this);
    watch_.Close();
}

TChangeNotification::TChangeNotification(TMsgInterceptor& interceptor) : interceptor_(interceptor)
{
    registration_ =
        interceptor_.Register(0, [this](TMessage& message, bool& passOn) { OnMessage(message, passOn); });
}

TChangeNotification::~TChangeNotification()
{
    // Changes still queued are dropped with the registration: the window
    // ignores a message nobody handles.
    StopWatchers();
    interceptor_.Unregister(registration_);
}

bool TChangeNotification::ArmAll(const std::vector<TWatchTarget>& targets)
{
    for (const TWatchTarget& target : targets) {
        if (!target.source)
            continue;
        if (const TChangeNotificationItem* watcher = Find(target.source)) {
            if (watcher->Finished())
                Remove(target.source, false);
            continue;
        }
        auto watcher = std::make_shared<TChangeNotificationItem>(target, this);
        watchers_.insert(watchers_.begin(), watcher);
        watcher->Start();
    }
    return true;
}

void TChangeNotification::HoldAll()
{
    // A watcher that has posted goes, so that the next arming starts a new
    // one.
    for (size_t i = watchers_.size(); i-- > 0;)
        if (!watchers_[i]->Hold()) {
            const std::shared_ptr<TChangeNotificationItem> ended = std::move(watchers_[i]);
            watchers_.erase(watchers_.begin() + ptrdiff_t(i));
            ended->StopWatch(kStopWaitMs);
        }
    interceptor_.DispatchPosted();
}

void TChangeNotification::ReleaseAll()
{
    for (const auto& watcher : watchers_)
        watcher->Release();
    interceptor_.DispatchPosted();
}

bool TChangeNotification::Stop(const Source* source)
{
    return Remove(source, true);
}

bool TChangeNotification::StopAll()
{
    StopWatchers();
    interceptor_.DispatchPosted();
    return true;
}

void TChangeNotification::StopWatchers()
{
    while (!watchers_.empty()) {
        watchers_.front()->StopWatch(kStopWaitMs);
        watchers_.erase(watchers_.begin());
    }
}

bool TChangeNotification::Remove(const Source* source, bool force)
{
    const auto it = std::find_if(watchers_.begin(), watchers_.end(),
                                 [source](const auto& w) { return w->GetSource() == source; });
    if (!source || it == watchers_.end())
        return false;
    if (!force && !(*it)->Finished())
        return false;
    const std::shared_ptr<TChangeNotificationItem> watcher = std::move(*it);
    watchers_.erase(it);
    watcher->StopWatch(kStopWaitMs);
    interceptor_.DispatchPosted();
    return true;
}

TChangeNotificationItem* TChangeNotification::Find(const Source* source) const
{
    if (!source)
        return nullptr;
    const auto it = std::find_if(watchers_.begin(), watchers_.end(),
                                 [source](const auto& w) { return w->GetSource() == source; });
    return it == watchers_.end() ? nullptr : it->get();
}

void TChangeNotification::Notify(Source* source)
{
    interceptor_.Post(registration_, reinterpret_cast<uintptr_t>(this), reinterpret_cast<intptr_t>(source));
}

void TChangeNotification::OnMessage(TMessage& message, bool& /*passOn*/)
{
    if (OnChange)
        OnChange(this, reinterpret_cast<Source*>(message.LParam));
}
