#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// One window message: id, two parameters and a result.
struct TMessage {
    uint32_t Msg = 0;
    uintptr_t WParam = 0;
    intptr_t LParam = 0;
    intptr_t Result = 0;
};

// A handler gets the message and a pass-on flag that arrives false; setting it
// true lets the message go on to later handlers and the form.
using TMsgHandler = std::function<void(TMessage& message, bool& passOn)>;

struct TMsgInterceptorEntry {
    uint32_t id;
    TMsgHandler handler;
};

// Dispatches the messages of a form (a QObject of the user-interface thread)
// to registered handlers, and lets any thread post a registered message to
// it. Posted messages arrive as events of the form, which the interceptor
// filters: a message that no handler keeps goes on to the form's own event
// handling. Private ids are chosen from 1024 (WM_USER) to 32767.
//
// Register, Unregister and the dispatch run on the user-interface thread;
// Post runs on any thread. The form must outlive every thread that posts.
class TMsgInterceptor : public QObject {
public:
    static constexpr uint32_t kFirstPrivateId = 1024;
    static constexpr uint32_t kLastPrivateId = 32767;

    explicit TMsgInterceptor(QObject* form);
    ~TMsgInterceptor() override;

    // Dispatches one message; false when no handler kept it (the caller then
    // gives it to the form's own handling).
    bool WindowProc(TMessage& message);
    // The system's message filter has no counterpart here: always allowed.
    bool AllowMessage(uint32_t /*id*/, uint32_t /*action*/) { return true; }
    // id 0 asks for a free private id. Null when the handler is empty or no
    // private id is free.
    TMsgInterceptorEntry* Register(uint32_t id, TMsgHandler handler);
    // Removes and destroys the entry when registered; always nulls the handle
    // and returns true.
    bool Unregister(TMsgInterceptorEntry*& entry);
    // The first private id no entry uses; 0 when all are used.
    uint32_t FreeMessageId() const;
    // Posts the entry's message with the two parameters to the form, to be
    // dispatched on its thread in posting order; false when the entry is not
    // registered.
    bool Post(const TMsgInterceptorEntry* entry, uintptr_t first, intptr_t second);
    // On the form's thread: dispatches now the messages already posted and
    // still queued. Elsewhere: nothing.
    void DispatchPosted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QObject> form_;
    // Post reads the entries from worker threads while registrations change
    // on the user-interface thread; handlers are called without the lock.
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<TMsgInterceptorEntry>> entries_; // in registration order
};
