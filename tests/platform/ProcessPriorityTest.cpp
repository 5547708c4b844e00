// A task's priority class as nice values on the task's own threads: the
// threads of its group get it, the calling thread and the others don't.

#include "ThrowawayUser.h"
#include "WaitFor.h"
#include "platform/OsError.h"
#include "platform/ProcessPriority.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

int NiceOfThread(pid_t tid)
{
    return ::getpriority(PRIO_PROCESS, id_t(tid));
}

// A thread that sits until told to end, and reports its kernel id; a member
// of group for its whole life when one is given, at nice when given.
struct Sleeper {
    explicit Sleeper(std::shared_ptr<PriorityGroup> group = nullptr, int nice = 0)
        : thread([this, group, nice] {
              if (nice != 0)
                  ::setpriority(PRIO_PROCESS, id_t(::gettid()), nice);
              const PriorityGroup::Member member(group);
              tid = pid_t(::gettid());
              while (!stop)
                  std::this_thread::yield();
          })
    {
        WaitUntil([this] { return tid != 0; });
    }
    ~Sleeper()
    {
        stop = true;
        thread.join();
    }
    std::atomic<pid_t> tid{0};
    std::atomic<bool> stop{false};
    std::thread thread;
};

TEST(ProcessPriorityTest, AClassMovesItsGroupsThreadsAloneAndKeepsTheirDistances)
{
    ASSERT_EQ(GetProcessPriorityClass(), PriorityClass::Normal);
    const auto group = std::make_shared<PriorityGroup>();
    EXPECT_EQ(group->Class(), PriorityClass::Normal);
    Sleeper worker(group);
    Sleeper lower(group, 5);
    Sleeper other;
    ASSERT_TRUE(group->SetClass(PriorityClass::High)); // we are root
    EXPECT_EQ(group->Class(), PriorityClass::High);
    EXPECT_EQ(NiceOfThread(worker.tid), -10);
    EXPECT_EQ(NiceOfThread(lower.tid), -5);
    EXPECT_EQ(NiceOfThread(::gettid()), 0) << "the calling thread is not the task's";
    EXPECT_EQ(NiceOfThread(other.tid), 0);
    EXPECT_EQ(GetProcessPriorityClass(), PriorityClass::Normal);
    ASSERT_TRUE(group->SetClass(PriorityClass::Normal));
    EXPECT_EQ(NiceOfThread(worker.tid), 0);
    EXPECT_EQ(NiceOfThread(lower.tid), 5);
    EXPECT_FALSE(group->SetClass(0x1234));
}

// A thread that runs body, then waits to be told to end.
class Runner : public TThread {
public:
    explicit Runner(std::function<void()> body = {}) : TThread(true), body_(std::move(body)) {}
    ~Runner() override
    {
        Stop();
        WaitForEnd(-1);
    }
    void Stop() { stop_ = true; }
    // The thread's id once it runs.
    pid_t Tid() const
    {
        WaitUntil([this] { return ThreadID() != 0; });
        return pid_t(ThreadID());
    }
    void WaitReady() const
    {
        WaitUntil([this] { return ready_.load(); });
    }

protected:
    void Execute() override
    {
        if (body_)
            body_();
        ready_ = true;
        while (!stop_)
            std::this_thread::yield();
    }

private:
    std::function<void()> body_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ready_{false};
};

TEST(ProcessPriorityTest, ThreadsJoinTheGroupOfTheThreadThatStartsThem)
{
    const auto group = std::make_shared<PriorityGroup>();
    auto worker = std::make_shared<Runner>();
    auto task = std::make_shared<Runner>([&] { worker->Start(); });
    task->SetPriorityGroup(group);
    auto outsider = std::make_shared<Runner>();
    task->Start();
    outsider->Start();
    task->WaitReady();
    worker->WaitReady();
    outsider->WaitReady();

    ASSERT_TRUE(group->SetClass(PriorityClass::BelowNormal));
    EXPECT_EQ(NiceOfThread(task->Tid()), 5);
    EXPECT_EQ(NiceOfThread(worker->Tid()), 5) << "started by a member";
    EXPECT_EQ(NiceOfThread(outsider->Tid()), 0);
    EXPECT_EQ(NiceOfThread(::gettid()), 0);
    // A thread's own priority is moved by its group's class.
    ASSERT_TRUE(worker->SetPriority(tpLower));
    EXPECT_EQ(NiceOfThread(worker->Tid()), 10);
    // Given the group from outside once the class is set: moved on joining.
    auto late = std::make_shared<Runner>();
    late->SetPriorityGroup(group);
    late->Start();
    late->WaitReady();
    EXPECT_EQ(NiceOfThread(late->Tid()), 5);
}

// An unprivileged account lowers its task's threads and cannot raise them
// again; the next task's threads start at the class of the process, which
// the first never changed.
TEST(ProcessPriorityTest, AnUnprivilegedTaskLowersOnlyItsOwnThreads)
{
    ThrowawayUser user;
    if (!user.Available())
        GTEST_SKIP() << user.Reason().toStdString();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(user.Gid()) != 0 || ::setuid(user.Uid()) != 0)
            ::_exit(10);
        int code = 0;
        {
            const auto first = std::make_shared<PriorityGroup>();
            Sleeper worker(first);
            if (!first->SetClass(PriorityClass::BelowNormal) || NiceOfThread(worker.tid) != 5)
                code = 11;
            else if (NiceOfThread(::gettid()) != 0)
                code = 12;
            else if (first->SetClass(PriorityClass::Normal) || GetLastError() != Win32::ERROR_ACCESS_DENIED ||
                     first->Class() != PriorityClass::BelowNormal || NiceOfThread(worker.tid) != 5)
                code = 13; // the refused raise keeps the class, shown as kept
        }
        if (code == 0) {
            const auto next = std::make_shared<PriorityGroup>();
            Sleeper worker(next);
            if (next->Class() != PriorityClass::Normal || NiceOfThread(worker.tid) != 0)
                code = 14;
            else if (!next->SetClass(PriorityClass::BelowNormal) || !next->SetClass(PriorityClass::BelowNormal))
                code = 15;
            else if (next->SetClass(PriorityClass::High) || GetProcessPriorityClass() != PriorityClass::Normal)
                code = 16;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
