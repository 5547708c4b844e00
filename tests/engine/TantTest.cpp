// Source workers: units run in order, abort, stop, and the worker's account.
#include "engine/Tant.h"

#include "ThrowawayUser.h"
#include "WaitFor.h"
#include "filesystem/Password.h"
#include "foundation/Log.h"
#include "foundation/TSysEvent.h"
#include "foundation/Tfile_qzfd.h"
#include "platform/OsError.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "LogText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace {

// A unit whose work is a function; it records whether it ran or was refused.
class Unit : public TAntTask {
public:
    // An empty work function is allowed; Run then only marks the unit as ran, and several tests
    // rely on this for a unit that does nothing.
    explicit Unit(std::function<void(Unit&)> work = {}) : work_(std::move(work)) {}

    // These are atomics because Run executes on the ant's thread (as the first test shows), while
    // the test thread reads the fields after Wait returns.
    std::atomic<bool> ran{false};
    // Holds the code passed to Refuse; zero means no refusal, so the logon tests compare against
    // zero and against ERROR_LOGON_FAILURE.
    std::atomic<uint32_t> refused{0};

protected:
    void Run() override
    {
        // Set before the work runs, so it is already true while a blocking work function is still
        // inside.
        ran = true;
        if (work_)
            work_(*this);
    }
    void Refuse(uint32_t code) override { refused = code; }

private:
    std::function<void(Unit&)> work_;
};

// Hands the unit over, starts it and waits as a task does.
bool RunOn(TAnt& ant, const std::shared_ptr<Unit>& unit)
{
    // Start is attempted only once SetTask has accepted the unit; a refusal by either call returns
    // false without waiting.
    if (!ant.SetTask(unit) || !unit->Start())
        return false;
    // Up to 60 waits of 500 ms, about 30 seconds in all; a unit still unfinished after that counts
    // as a failure.
    for (int i = 0; i < 60; ++i)
        if (unit->Wait(500))
            return true;
    return false;
}

TEST(TantTest, UnitsRunOneAfterTheOtherOnTheAntsThread)
{
    const std::shared_ptr<TAnt> ant = TAnt::Create(nullptr);
    std::mutex lock;
    std::vector<int> order;
    std::vector<uint32_t> threads;
    // RunOn waits for each unit to finish before the next is handed over, so order and threads
    // record the sequence of the three runs.
    for (int i = 0; i < 3; ++i) {
        auto unit = std::make_shared<Unit>([&, i](Unit&) {
            std::lock_guard<std::mutex> guard(lock);
            order.push_back(i);
            threads.push_back(GetCurrentThreadId());
        });
        ASSERT_TRUE(RunOn(*ant, unit));
        EXPECT_TRUE(unit->Wait(0)); // a stored success answers at once
        EXPECT_EQ(unit->Ant(), ant.get());
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // All three units ran on one thread, the ant's, which the next line shows is not the test's
    // own thread.
    EXPECT_EQ(threads, std::vector<uint32_t>(3, ant->ThreadID()));
    EXPECT_NE(ant->ThreadID(), GetCurrentThreadId());
}

TEST(TantTest, StepsAreLoggedAtLevelFive)
{
    TLog log;
    log.SetLevel(5);
    // AppLog is global; it is cleared again before the log is read, so nothing else writes into
    // this local log afterwards.
    AppLog = &log;
    {
        // Inside its own scope, the ant is destroyed before the text is read, which is what writes
        // the "ANT - terminated" line.
        const std::shared_ptr<TAnt> ant = TAnt::Create(nullptr);
        EXPECT_FALSE(ant->SetTask(nullptr));
        EXPECT_TRUE(RunOn(*ant, std::make_shared<Unit>()));
    }
    AppLog = nullptr;
    const QString text = LogFileText(log);
    for (const char* line : {"ANT - started", "ANT - ready to work", "- Set Task 00000000", "- Start Task",
                             "ANT - execute task", "ANT - task done", "ANT - terminated"})
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line;
}

TEST(TantTest, HandOverIsRefusedToABusyAntAndAUnitHasOneAnt)
{
    const std::shared_ptr<TAnt> ant = TAnt::Create(nullptr);
    const std::shared_ptr<TAnt> other = TAnt::Create(nullptr);
    EXPECT_FALSE(ant->SetTask(nullptr));

    auto first = std::make_shared<Unit>();
    auto second = std::make_shared<Unit>();
    ASSERT_TRUE(ant->SetTask(first));
    // A busy ant refuses a second unit, and a unit that already has an ant is refused by any other
    // ant.
    EXPECT_FALSE(ant->SetTask(second));
    EXPECT_FALSE(other->SetTask(first));
    EXPECT_EQ(first->Ant(), ant.get());

    // The refused unit has no ant: nothing of it runs, and it counts as aborted.
    EXPECT_EQ(second->Ant(), nullptr);
    // Start and Wait on an ant-less unit both succeed at once without running it, and Abort marks
    // it aborted.
    EXPECT_TRUE(second->Start());
    EXPECT_TRUE(second->Wait(0));
    EXPECT_TRUE(second->Abort());
    EXPECT_TRUE(second->IsAborted());

    ASSERT_TRUE(first->Start());
    ASSERT_TRUE(first->Wait(30000));
    EXPECT_TRUE(first->ran);
    EXPECT_FALSE(second->ran);
    // Once the first unit has finished, the same ant accepts a new one.
    EXPECT_TRUE(RunOn(*ant, std::make_shared<Unit>())); // idle again
}

TEST(TantTest, AbortReachesTheRunningUnitOnly)
{
    const std::shared_ptr<TAnt> ant = TAnt::Create(nullptr);
    ant->Abort(); // idle: sets nothing
    EXPECT_FALSE(ant->IsAborted());

    TSysEvent running(false, true);
    auto unit = std::make_shared<Unit>([&](Unit& self) {
        running.Set(true);
        // The work ends only through an abort, polling every 10 ms, so the unit finishing proves
        // the abort reached it.
        while (!self.IsAborted())
            self.Sleep(10);
    });
    ASSERT_TRUE(ant->SetTask(unit));
    ASSERT_TRUE(unit->Start());
    ASSERT_TRUE(running.WaitFor(30000));
    // Still running after 100 ms, so it is the abort and not the work that ends the unit.
    EXPECT_FALSE(unit->Wait(100));
    EXPECT_TRUE(unit->Abort());
    EXPECT_TRUE(unit->Wait(30000));

    // The next unit starts with the abort cleared.
    std::atomic<bool> abortedAtStart{true};
    // abortedAtStart starts as true, so a unit that never ran also fails the check that follows.
    EXPECT_TRUE(RunOn(*ant, std::make_shared<Unit>([&](Unit& self) { abortedAtStart = self.IsAborted(); })));
    EXPECT_FALSE(abortedAtStart);
}

TEST(TantTest, ReleasingTheAntEndsAnIdleThread)
{
    std::shared_ptr<TAnt> ant = TAnt::Create(nullptr);
    auto unit = std::make_shared<Unit>();
    ASSERT_TRUE(RunOn(*ant, unit));
    // Drops the test's only reference to an idle ant; afterwards the unit still reaches the ant
    // object and reports itself aborted.
    ant.reset();
    // The unit still holds the ant object; its thread has ended.
    ASSERT_NE(unit->Ant(), nullptr);
    EXPECT_TRUE(unit->Ant()->Finished());
    EXPECT_TRUE(unit->IsAborted());
}

TEST(TantTest, AStuckUnitIsLeftToEndByItselfNeverKilledOrFreed)
{
    std::shared_ptr<TAnt> ant = TAnt::Create(nullptr);
    TSysEvent running(false, true);
    TSysEvent release(false, true);
    std::atomic<bool> finished{false};
    auto unit = std::make_shared<Unit>([&](Unit&) {
        running.Set(true);
        release.WaitFor(60000); // ignores termination, as a call stuck in the kernel would
        finished = true;
    });
    // A weak pointer watches the unit without keeping it alive; its expiry shows when the ant lets
    // go of the unit after the work returns.
    const std::weak_ptr<Unit> watch = unit;
    ASSERT_TRUE(ant->SetTask(unit));
    ASSERT_TRUE(unit->Start());
    ASSERT_TRUE(running.WaitFor(30000));
    // Taken before the unit is dropped; the test reads Finished through this pointer once the ant
    // has been released.
    TAnt* const object = unit->Ant();
    unit.reset(); // the task gives up its unit too

    ant.reset(); // waits 5000 ms, then leaves the thread running
    EXPECT_FALSE(object->Finished());
    EXPECT_FALSE(watch.expired()); // the running unit is kept alive
    release.Set(true);
    EXPECT_TRUE(WaitUntil([&] { return watch.expired(); }));
    EXPECT_TRUE(finished);
}

TEST(TantTest, AnAntWhoseLogonFailedRefusesEveryUnit)
{
    auto credentials = std::make_shared<TPassword>();
    // The logon for this user fails, yet RunOn still succeeds, because a refused unit counts as
    // finished; the second pass shows the refusal lasts.
    credentials->SetUser(QStringLiteral("tessavine-no-such-user"));
    const std::shared_ptr<TAnt> ant = TAnt::Create(credentials);
    for (int i = 0; i < 2; ++i) {
        auto unit = std::make_shared<Unit>();
        ASSERT_TRUE(RunOn(*ant, unit));
        EXPECT_FALSE(unit->ran);
        EXPECT_NE(unit->refused, 0u);
    }
}

TEST(TantTest, AnAntActsUnderItsSourcesAccount)
{
    ThrowawayUser user;
    if (!user.Available())
        GTEST_SKIP() << user.Reason().toStdString();
    TCryptoApi crypto;
    CryptoApi = &crypto;

    QTemporaryDir dir(QStringLiteral("/tmp/tessavine-ant-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    // 0x7777 sets every Qt permission flag, so the other account can create its file in the
    // folder.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777)));

    auto credentials = std::make_shared<TPassword>();
    credentials->SetUser(user.Name());
    ASSERT_TRUE(credentials->Encrypt(user.Password()));
    const std::shared_ptr<TAnt> ant = TAnt::Create(credentials);
    const QString path = dir.path() + "/made-by-ant.txt";
    auto unit = std::make_shared<Unit>([&](Unit&) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("x");
    });
    ASSERT_TRUE(RunOn(*ant, unit));
    EXPECT_TRUE(unit->ran);
    EXPECT_EQ(unit->refused, 0u);
    const QFileInfo made(path);
    ASSERT_TRUE(made.exists());
    // The file's owner being the throwaway user's uid shows the write happened under that account.
    EXPECT_EQ(made.ownerId(), user.Uid());

    // A wrong password: the ant touches nothing.
    auto wrong = std::make_shared<TPassword>();
    wrong->SetUser(user.Name());
    ASSERT_TRUE(wrong->Encrypt(QStringLiteral("not-the-password")));
    const std::shared_ptr<TAnt> refusing = TAnt::Create(wrong);
    const QString other = dir.path() + "/never.txt";
    auto refused = std::make_shared<Unit>([&](Unit&) {
        QFile file(other);
        if (file.open(QIODevice::WriteOnly))
            file.write("x");
    });
    ASSERT_TRUE(RunOn(*refusing, refused));
    // The logon is refused with ERROR_LOGON_FAILURE, so the work never runs and its file is never
    // made.
    EXPECT_EQ(refused->refused, Win32::ERROR_LOGON_FAILURE);
    EXPECT_FALSE(QFile::exists(other));
    CryptoApi = nullptr;
}

} // namespace
