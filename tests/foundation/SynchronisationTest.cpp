#include "foundation/Log.h"
#include "foundation/TSysEvent.h"
#include "foundation/TSysSemaphore.h"
#include "foundation/TThreadSynched.h"
#include "platform/Exception.h"

#include "LogText.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <QVariant>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Runs until it is terminated, or (ignoreTerminate) until released.
class Worker : public TThreadSynched {
public:
    explicit Worker(bool ignoreTerminate, std::atomic<bool>* destroyed = nullptr)
        : TThreadSynched(true), ignoreTerminate_(ignoreTerminate), destroyed_(destroyed)
    {
    }
    ~Worker() override
    {
        EndAndWait();
        if (destroyed_)
            destroyed_->store(true);
    }
    std::atomic<bool> release{false};

protected:
    void Execute() override
    {
        while (ignoreTerminate_ ? !release.load() : !Terminated())
            Sleep(2);
    }

private:
    const bool ignoreTerminate_;
    std::atomic<bool>* const destroyed_;
};

} // namespace

TEST(TSysEvent, AutoResetLetsOneWaitThroughPerSet)
{
    TSysEvent ev(true, false);
    EXPECT_TRUE(ev.WaitFor(0));
    EXPECT_FALSE(ev.WaitFor(0));
    EXPECT_FALSE(ev.WaitFor(30));

    // Four threads wait; each Set lets exactly one through.
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (ev.WaitFor(20000))
                ++passed;
        });
    for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(ev.Set(true));
        ASSERT_TRUE(WaitUntil([&] { return passed.load() >= i; }));
        EXPECT_EQ(passed.load(), i);
    }
    for (std::thread& t : waiters)
        t.join();
    EXPECT_FALSE(ev.WaitFor(0));
}

TEST(TSysEvent, ManualResetStaysSetUntilReset)
{
    TSysEvent ev(false, true);
    EXPECT_FALSE(ev.WaitFor(0));
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (ev.Wait())
                ++passed;
        });
    ev.Set(true);
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(passed.load(), 3);
    EXPECT_TRUE(ev.WaitFor(0));
    ev.Set(false);
    EXPECT_FALSE(ev.WaitFor(0));
}

TEST(TSysSemaphore, ConstructionClampsToTheMaximum)
{
    struct Case {
        int initial, max, count;
        bool available;
    } cases[] = {{5, 3, 3, true}, {0, 1, 0, false}, {-2, 4, -2, false}};
    for (const Case& c : cases) {
        TSysSemaphore s(c.initial, c.max);
        EXPECT_EQ(s.GetCount(), c.count);
        // The gate shows availability: a zero wait succeeds only when set.
        EXPECT_EQ(s.WaitFor(0), c.available) << c.initial << "/" << c.max;
    }
    for (int max : {0, -1}) {
        try {
            TSysSemaphore s(1, max);
            ADD_FAILURE() << "no exception for max " << max;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString("TSysSemaphore.constructor: failed (invalid max)!!!"));
        }
    }
}

TEST(TSysSemaphore, ReleaseAndAdjust)
{
    TSysSemaphore s(1, 4);
    EXPECT_TRUE(s.Release(0));
    EXPECT_TRUE(s.Release(-1));
    EXPECT_EQ(s.GetCount(), 1);
    EXPECT_TRUE(s.Release(10));
    EXPECT_EQ(s.GetCount(), 4);
    EXPECT_TRUE(s.Release(INT32_MAX));
    EXPECT_EQ(s.GetCount(), 4);

    TSysSemaphore t(2, 2);
    EXPECT_FALSE(t.Adjust(-3));
    EXPECT_EQ(t.GetCount(), 2);
    // Count and maximum down to 0: the semaphore is open.
    EXPECT_TRUE(t.Adjust(-2));
    EXPECT_EQ(t.GetCount(), 0);
    for (int expected : {-1, -2, -3}) {
        EXPECT_TRUE(t.WaitFor(0));
        EXPECT_EQ(t.GetCount(), expected);
    }
    EXPECT_TRUE(t.Adjust(3)); // count 0, max 3: closed again
    EXPECT_FALSE(t.WaitFor(0));
    EXPECT_FALSE(t.Adjust(INT32_MAX)); // a maximum beyond i32 is refused
    EXPECT_EQ(t.GetCount(), 0);
}

TEST(TSysSemaphore, WaitTimesOutOrTakesAReleasedUnit)
{
    TSysSemaphore s(0, 1);
    EXPECT_FALSE(s.WaitFor(100));
    EXPECT_EQ(s.GetCount(), 0);

    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s.ReleaseOne();
    });
    EXPECT_TRUE(s.WaitFor(20000));
    releaser.join();
    EXPECT_EQ(s.GetCount(), 0);
}

// A ring of four slots between one producer and one consumer, as the copy
// pipeline uses them: every item arrives once and in order.
TEST(TSysSemaphore, BoundedRingUnderContention)
{
    constexpr int kItems = 20000;
    std::array<int, 4> ring{};
    TSysSemaphore freeSlots(4, 4);
    TSysSemaphore filled(0, 4);

    std::thread producer([&] {
        for (int i = 0; i < kItems; ++i) {
            ASSERT_TRUE(freeSlots.WaitFor(20000));
            ring[size_t(i % 4)] = i;
            filled.ReleaseOne();
        }
    });
    int wrong = 0;
    for (int i = 0; i < kItems; ++i) {
        ASSERT_TRUE(filled.WaitFor(20000));
        wrong += ring[size_t(i % 4)] != i;
        freeSlots.ReleaseOne();
    }
    producer.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(freeSlots.GetCount(), 4);
    EXPECT_EQ(filled.GetCount(), 0);
}

TEST(TThreadSynched, WaitsForTheEnd)
{
    auto never = std::make_shared<Worker>(false);
    EXPECT_FALSE(never->WaitFor(50)); // never started: it does not end

    auto t = std::make_shared<Worker>(false);
    t->Start();
    EXPECT_FALSE(t->WaitFor(0));
    t->Lock(); // the lock is recursive and the base never takes it
    t->Lock();
    t->Unlock();
    t->Unlock();
    EXPECT_TRUE(t->Stop(20000));
    EXPECT_TRUE(t->WaitFor(0));
}

// A thread that ignores Terminate is never killed: Stop reports false, logs
// it, and the thread keeps its object alive until it ends by itself.
TEST(TThreadSynched, StopLeavesAnUncooperativeThreadRunning)
{
    auto log = std::make_unique<TLog>();
    log->SetLevel(2);
    AppLog = log.get();

    std::atomic<bool> destroyed{false};
    auto t = std::make_shared<Worker>(true, &destroyed);
    t->Start();
    EXPECT_FALSE(t->Stop(200));
    EXPECT_FALSE(t->Finished());
    const uint32_t tid = t->ThreadID();

    std::weak_ptr<Worker> weak = t;
    t.reset(); // the owner gives up
    EXPECT_FALSE(destroyed.load());
    if (const std::shared_ptr<Worker> alive = weak.lock())
        alive->release = true;
    EXPECT_TRUE(WaitUntil([&] { return destroyed.load(); }));

    AppLog = nullptr;
    const QString text = LogFileText(*log);
    EXPECT_TRUE(text.contains(Format(u"Thread %X did not end within 200 ms", tid))) << text.toStdString();
}

TEST(TThreadSynched, WaitWithUIPumpsEventsAndHoldsOffTheParent)
{
    QObject parent;
    parent.setProperty("enabled", true);
    QObject form(&parent);

    auto t = std::make_shared<Worker>(false);
    t->Start();
    QVariant enabledDuringWait;
    QTimer::singleShot(0, &parent, [&] {
        enabledDuringWait = parent.property("enabled");
        t->Terminate();
    });
    EXPECT_TRUE(t->WaitWithUI(&form, 20000));
    EXPECT_EQ(enabledDuringWait, QVariant(false));
    EXPECT_EQ(parent.property("enabled"), QVariant(true));

    // No form, 0 ms: one slice, then a time-out; the thread is not touched.
    auto busy = std::make_shared<Worker>(false);
    busy->Start();
    EXPECT_FALSE(busy->WaitWithUI(nullptr, 0));
    EXPECT_FALSE(busy->Finished());
    EXPECT_TRUE(busy->Stop(20000));
}

TEST(PumpMessages, DispatchesOncePerTick)
{
    int delivered = 0;
    QObject target;
    // Pump twice within one tick; retry when the tick moved in between.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        delivered = 0;
        QCoreApplication::processEvents();
        const uint32_t tick = GetTickCount();
        PumpMessages();
        QTimer::singleShot(0, &target, [&] { ++delivered; });
        PumpMessages();
        if (GetTickCount() == tick)
            break;
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(delivered, 0);
    const uint32_t tick = GetTickCount();
    ASSERT_TRUE(WaitUntil([&] { return GetTickCount() != tick; }));
    PumpMessages();
    EXPECT_EQ(delivered, 1);
}
