/*
 * Routes private messages to handlers through the Qt event system. Post turns a registered entry's
 * id and two parameters into a custom event queued for the form. The event filter installed on the
 * form intercepts that event type and hands its message to WindowProc, which calls the matching
 * handlers in registration order. One mutex guards the entry list and is released around each
 * handler call, so handlers may register, unregister or post.
 */
#include "foundation/Tmsginterceptor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <algorithm>

namespace {

QEvent::Type MessageEventType()
{
    // The type is registered once, on first use, under thread-safe static initialisation, so
    // posting and filtering always compare against the same value.
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

class MessageEvent : public QEvent {
public:
    explicit MessageEvent(const TMessage& message) : QEvent(MessageEventType()), message(message) {}
    TMessage message;
};

} // namespace

TMsgInterceptor::TMsgInterceptor(QObject* form) : form_(form)
{
    if (form_)
        form_->installEventFilter(this);
}

TMsgInterceptor::~TMsgInterceptor()
{
    if (form_)
        form_->removeEventFilter(this);
}

bool TMsgInterceptor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == form_ && event->type() == MessageEventType())
        return WindowProc(static_cast<MessageEvent*>(event)->message);
    return QObject::eventFilter(watched, event);
}

bool TMsgInterceptor::WindowProc(TMessage& message)
{
    // Entries registered by a handler during this dispatch do not see the
    // message; one unregistered by a handler is not called afterwards.
    std::unique_lock guard(lock_);
    const size_t count = entries_.size();
    // count stops at the entries present when dispatch began; the size check covers entries
    // removed while the lock was released.
    for (size_t i = 0; i < count && i < entries_.size(); ++i) {
        if (entries_[i]->id != message.Msg)
            continue;
        const TMsgHandler handler = entries_[i]->handler; // the entry may go during the call
        // The lock is released so that a handler calling Register, Unregister or Post does not
        // block on this non-recursive mutex.
        guard.unlock();
        bool passOn = false;
        handler(message, passOn);
        if (!passOn)
            return true;
        guard.lock();
    }
    return false;
}

TMsgInterceptorEntry* TMsgInterceptor::Register(uint32_t id, TMsgHandler handler)
{
    if (!handler)
        return nullptr;
    // FreeMessageId takes the lock itself, so it has to run before the lock_guard below.
    if (id == 0 && (id = FreeMessageId()) == 0)
        return nullptr;
    auto entry = std::make_unique<TMsgInterceptorEntry>(TMsgInterceptorEntry{id, std::move(handler)});
    TMsgInterceptorEntry* const handle = entry.get();
    const std::lock_guard guard(lock_);
    entries_.push_back(std::move(entry));
    return handle;
}

bool TMsgInterceptor::Unregister(TMsgInterceptorEntry*& entry)
{
    std::unique_ptr<TMsgInterceptorEntry> removed; // destroyed outside the lock
    {
        const std::lock_guard guard(lock_);
        const auto it = std::find_if(entries_.begin(), entries_.end(),
                                     [entry](const auto& e) { return e.get() == entry; });
        if (it != entries_.end()) {
            removed = std::move(*it);
            entries_.erase(it);
        }
    }
    entry = nullptr;
    return true;
}

uint32_t TMsgInterceptor::FreeMessageId() const
{
    const std::lock_guard guard(lock_);
    for (uint32_t id = kFirstPrivateId; id <= kLastPrivateId; ++id)
        if (std::none_of(entries_.begin(), entries_.end(), [id](const auto& e) { return e->id == id; }))
            return id;
    return 0;
}

bool TMsgInterceptor::Post(const TMsgInterceptorEntry* entry, uintptr_t first, intptr_t second)
{
    uint32_t id = 0;
    {
        const std::lock_guard guard(lock_);
        const auto it = std::find_if(entries_.begin(), entries_.end(),
                                     [entry](const auto& e) { return e.get() == entry; });
        if (it == entries_.end() || !form_)
            return false;
        // Only the id is copied under the lock; the event is built and posted after the lock is
        // released.
        id = (*it)->id;
    }
    TMessage message;
    message.Msg = id;
    message.WParam = first;
    message.LParam = second;
    // The application's queue is unbounded: posting cannot be refused.
    QCoreApplication::postEvent(form_.data(), new MessageEvent(message));
    return true;
}

void TMsgInterceptor::DispatchPosted()
{
    // sendPostedEvents delivers only this form's events of this type, and only on the form's own
    // thread.
    if (form_ && form_->thread() == QThread::currentThread())
        QCoreApplication::sendPostedEvents(form_.data(), MessageEventType());
}
