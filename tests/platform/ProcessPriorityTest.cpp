// Process priority classes as nice values on every thread of the process.

#include "platform/OsError.h"
#include "platform/ProcessPriority.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

int NiceOfThread(pid_t tid)
{
    return ::getpriority(PRIO_PROCESS, id_t(tid));
}

// A thread that sits until told to end, and reports its kernel id.
struct Sleeper {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> stop{false};
    std::thread thread{[this] {
        tid = pid_t(::gettid());
        while (!stop)
            std::this_thread::yield();
    }};
    Sleeper()
    {
        while (tid == 0)
            std::this_thread::yield();
    }
    ~Sleeper()
    {
        stop = true;
        thread.join();
    }
};

TEST(ProcessPriorityTest, AClassMovesEveryThreadAndKeepsTheirDistances)
{
    ASSERT_EQ(GetProcessPriorityClass(), PriorityClass::Normal);
    Sleeper worker;
    ASSERT_EQ(::setpriority(PRIO_PROCESS, id_t(worker.tid.load()), 5), 0);
    ASSERT_TRUE(SetProcessPriorityClass(PriorityClass::High)); // we are root
    EXPECT_EQ(GetProcessPriorityClass(), PriorityClass::High);
    EXPECT_EQ(NiceOfThread(::getpid()), -10);
    EXPECT_EQ(NiceOfThread(worker.tid), -5);
    ASSERT_TRUE(SetProcessPriorityClass(PriorityClass::Normal));
    EXPECT_EQ(NiceOfThread(::getpid()), 0);
    EXPECT_EQ(NiceOfThread(worker.tid), 5);
    EXPECT_FALSE(SetProcessPriorityClass(0x1234));
}

// Without the privilege to raise, the raise fails with access denied and the
// process keeps running at its class.
TEST(ProcessPriorityTest, ARefusedRaiseIsReportedNotFatal)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 10;
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            const bool raised = SetProcessPriorityClass(PriorityClass::High);
            code = !raised && GetLastError() == Win32::ERROR_ACCESS_DENIED &&
                           GetProcessPriorityClass() == PriorityClass::Normal
                       ? 0
                       : 1;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
