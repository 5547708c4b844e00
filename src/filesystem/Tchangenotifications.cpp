#include "filesystem/Tchangenotifications.h"

#include "filesystem/Password.h"
#include "foundation/Log.h"
#include "foundation/Tmsginterceptor.h"
#include "platform/OsError.h"

#include <algorithm>
#include <mutex>
#include <optional>

// Lock order: a watcher's own lock (its stop and its post exclude each other),
// then the interceptor's entry list (TMsgInterceptor::Post).

namespace {

constexpr int kStopWaitMs = 30000;

void LogWatchFailure(const char* call, uint32_t code, const QString& folder)
{
    if (LogEnabled(2))
        AppLog->Write(2, Format("ERROR: %s() failed.\n  + code: ", call) + FormatOsError(code) +
                             Format("\n  + no change watch on \"%s\"", folder));
}

} // namespace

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
    }
    return !Started() || Stop(ms);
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
    const TFolderWatch::Result result = watch_.Wait();
    // An ended watcher stays listed until it is removed: its watches need not.
    watch_.Close();
    if (result == TFolderWatch::Result::Failed)
        LogWatchFailure("poll", GetLastError(), target_.folder);
    // A stopped watcher posts nothing: its manager may be gone, or a task
    // may be running.
    else if (result == TFolderWatch::Result::Changed) {
        const std::lock_guard<TThreadSynched> guard(*this);
        if (!watch_.Stopped())
            manager_->Notify(target_.source);
    }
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
