/*
 * Checks how TMsgInterceptor delivers messages to handlers registered on a QObject form. Messages
 * posted from a worker thread reach their handler on the application's thread, in posting order.
 * Handlers on one id run in registration order until one keeps the message. Registering with id 0
 * takes the first free private id. Messages that no handler takes reach the form's own event(),
 * where Form counts them.
 */
#include "foundation/Tmsginterceptor.h"

#include "WaitFor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The form: counts the interceptor's messages that reach its own handling.
class Form : public QObject {
public:
    // Counts events of QEvent::User type or above that reach the form; the tests expect this to
    // rise only for messages no handler took.
    int unhandled = 0;

protected:
    bool event(QEvent* e) override
    {
        // Returning true consumes such an event, so QObject::event never sees these types.
        if (e->type() >= QEvent::User) {
            ++unhandled;
            return true;
        }
        return QObject::event(e);
    }
};

TEST(MsgInterceptorTest, DeliversMessagesPostedByAWorkerOnTheMainThreadInOrder)
{
    Form form;
    TMsgInterceptor interceptor(&form);
    std::vector<std::pair<uintptr_t, intptr_t>> received;
    bool onMainThread = true;
    // Id 0 asks for a private id; the handler records each call and whether it ran on the
    // application's thread.
    TMsgInterceptorEntry* entry = interceptor.Register(0, [&](TMessage& m, bool&) {
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        received.emplace_back(m.WParam, m.LParam);
    });
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->id, TMsgInterceptor::kFirstPrivateId);

    // Post only queues the message: it returns true while the entry is registered, and no handler
    // runs on this thread.
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(interceptor.Post(entry, uintptr_t(i), intptr_t(-i)));
    });
    worker.join();
    EXPECT_TRUE(received.empty()); // nothing runs on the worker
    ASSERT_TRUE(WaitUntil([&] { return received.size() == 5; }, Events::Handled));

    ASSERT_EQ(received.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(received[i], std::make_pair(uintptr_t(i), intptr_t(-i)));
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(form.unhandled, 0);

    // Unregistered: nothing is posted; a message already queued goes to the form.
    ASSERT_TRUE(interceptor.Post(entry, 9, 9));
    // Unregister nulls the pointer it is given, so the old value is kept here to try posting
    // through it.
    TMsgInterceptorEntry* copy = entry;
    EXPECT_TRUE(interceptor.Unregister(entry));
    EXPECT_EQ(entry, nullptr);
    // Posting through a stale entry is refused.
    EXPECT_FALSE(interceptor.Post(copy, 1, 1));
    // The message queued before Unregister is still delivered, but with no handler left it falls
    // through to the form.
    ASSERT_TRUE(WaitUntil([&] { return form.unhandled == 1; }, Events::Handled));
    EXPECT_EQ(form.unhandled, 1);
    EXPECT_EQ(received.size(), 5u);
}

TEST(MsgInterceptorTest, TheFirstHandlerThatKeepsAMessageEndsItsDispatch)
{
    Form form;
    TMsgInterceptor interceptor(&form);
    std::vector<int> calls;
    bool firstPasses = true;
    // Both handlers take id 2000 and run in this order; the first decides through firstPasses
    // whether the second runs.
    interceptor.Register(2000, [&](TMessage&, bool& passOn) {
        calls.push_back(1);
        passOn = firstPasses;
    });
    interceptor.Register(2000, [&](TMessage&, bool& passOn) {
        calls.push_back(2);
        passOn = true;
    });

    TMessage m;
    m.Msg = 2000;
    // WindowProc returns false when every handler passed the message on, leaving it to the form.
    EXPECT_FALSE(interceptor.WindowProc(m)); // both passed it on: the form's turn
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));

    calls.clear();
    firstPasses = false;
    // True once a handler keeps the message, and the second handler is not called.
    EXPECT_TRUE(interceptor.WindowProc(m));
    EXPECT_EQ(calls, (std::vector<int>{1}));

    m.Msg = 2001; // nobody registered it
    EXPECT_FALSE(interceptor.WindowProc(m));
    EXPECT_EQ(calls, (std::vector<int>{1}));
}

TEST(MsgInterceptorTest, PrivateIdsAreTheFirstFreeOnes)
{
    Form form;
    TMsgInterceptor interceptor(&form);
    const auto handler = [](TMessage&, bool&) {};
    // With nothing registered, 1024 is the first free id.
    EXPECT_EQ(interceptor.FreeMessageId(), 1024u);
    TMsgInterceptorEntry* a = interceptor.Register(1024, handler);
    TMsgInterceptorEntry* b = interceptor.Register(1025, handler);
    // 1024 and 1025 are taken, so id 0 picks 1026.
    TMsgInterceptorEntry* c = interceptor.Register(0, handler);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id, 1026u);
    // An empty handler is refused with nullptr.
    EXPECT_EQ(interceptor.Register(0, TMsgHandler()), nullptr);

    interceptor.Unregister(a);
    EXPECT_EQ(interceptor.FreeMessageId(), 1024u);
    TMsgInterceptorEntry* stale = b;
    interceptor.Unregister(b);
    // Unregistering a pointer that is no longer registered still returns true and nulls it.
    EXPECT_TRUE(interceptor.Unregister(stale)); // no longer registered: still true
    EXPECT_EQ(stale, nullptr);
    EXPECT_TRUE(interceptor.AllowMessage(0x4A, 1));
}

} // namespace
