#include "platform/Thread.h"

#include "platform/OsError.h"
#include "platform/ProcessPriority.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A thread's own nice value, moved by its group's class when it has one.
bool SetThreadNice(PriorityGroup* group, uint32_t tid, int nice)
{
    if (group)
        return group->SetThreadNice(tid, nice);
    if (::setpriority(PRIO_PROCESS, tid, nice) == 0)
        return true;
    CaptureLastError();
    return false;
}

} // namespace

int NiceOfPriority(TThreadPriority p)
{
    static constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -15};
    return kNice[p];
}

uint32_t GetCurrentThreadId()
{
    return uint32_t(::syscall(SYS_gettid));
}

uint32_t GetTickCount()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

void Sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TThread::TThread(bool createSuspended)
{
    (void)createSuspended; // every thread here starts through Start(); a running
                           // creation is Start() right after construction.
}

void TThread::EndAndWait()
{
    if (!Started() || ThreadID() == GetCurrentThreadId())
        return;
    Terminate();
    WaitForEnd(-1);
}

TThread::~TThread()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(endLock_);
        thread = std::move(thread_);
    }
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach(); // the thread dropped the last reference itself
        return;
    }
    Terminate();
    thread.join();
}

void TThread::Start()
{
    bool expected = false;
    if (!started_.compare_exchange_strong(expected, true))
        return;
    // A thread started by a member of a group belongs to that group too.
    if (!groupGiven_)
        group_ = PriorityGroup::Current();
    // The running thread keeps the object alive while it runs, when it can.
    std::shared_ptr<TThread> self = weak_from_this().lock();
    // Under the lock: the thread may drop the last reference and run the
    // destructor before this assignment would otherwise be seen.
    std::lock_guard<std::mutex> guard(endLock_);
    thread_ = std::thread([this, self = std::move(self)]() mutable {
        Run();
        self.reset(); // may destroy the object on this thread
    });
}

void TThread::Run()
{
    tid_.store(GetCurrentThreadId());
    // A thread started from outside its group has not inherited its class.
    const PriorityGroup::Member member(group_, groupGiven_);
    const TThreadPriority p = priority_.load();
    if (p != tpNormal)
        SetThreadNice(group_.get(), tid_.load(), NiceOfPriority(p));
    Execute();
    // Notified under the lock: once it is released the owner may go on.
    std::lock_guard<std::mutex> guard(endLock_);
    finished_ = true;
    endCond_.notify_all();
}

bool TThread::Finished() const
{
    std::lock_guard<std::mutex> guard(endLock_);
    return finished_;
}

bool TThread::WaitForEnd(int ms) const
{
    std::unique_lock<std::mutex> guard(endLock_);
    if (ms < 0) {
        endCond_.wait(guard, [this] { return finished_; });
        return true;
    }
    return endCond_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return finished_; });
}

bool TThread::SetPriority(TThreadPriority p)
{
    const uint32_t tid = tid_.load();
    if (tid != 0 && !SetThreadNice(group_.get(), tid, NiceOfPriority(p)))
        return false;
    priority_.store(p);
    return true;
}

void TThread::SetPriorityGroup(std::shared_ptr<PriorityGroup> group)
{
    group_ = std::move(group);
    groupGiven_ = true;
}
