#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class PriorityGroup;

// The seven thread priorities; each is a per-thread nice value (19 .. -15).
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

int NiceOfPriority(TThreadPriority p);

// The kernel's id of the calling thread (gettid).
uint32_t GetCurrentThreadId();
// Milliseconds of the monotonic clock, wrapping like Win32's GetTickCount.
uint32_t GetTickCount();
void Sleep(uint32_t ms);

// The thread class: created suspended or running, Start, Terminate (sets
// Terminated), WaitFor, Priority.
//
// Lifetime: a thread may outlive the wait of its owner (a call stuck in the
// kernel). When the object is owned by a std::shared_ptr, the running thread
// holds a reference of its own until Execute returns, so an owner that gives
// up waiting just drops its reference and nothing is freed under the thread.
// Derived classes end their thread (Terminate + WaitFor) in their own
// destructor before their members go; the base destructor only joins as a
// last resort.
class TThread : public std::enable_shared_from_this<TThread> {
public:
    explicit TThread(bool createSuspended);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    void Terminate() { terminated_.store(true, std::memory_order_relaxed); }
    bool Terminated() const { return terminated_.load(std::memory_order_relaxed); }

    // Waits up to ms milliseconds (negative: without limit) for Execute to
    // return. A thread that was never started times out, as on Windows.
    bool WaitForEnd(int ms) const;
    bool Started() const { return started_.load(); }
    bool Finished() const;
    // Ends the thread and waits without limit for it, unless called on the
    // thread itself. Subclass destructors call it first.
    void EndAndWait();
    uint32_t ThreadID() const { return tid_.load(); }

    TThreadPriority Priority() const { return priority_.load(); }
    // Applied at once to a running thread; a raise the process may not make
    // is reported false with the last error set (the caller logs it) and the
    // thread keeps its value.
    bool SetPriority(TThreadPriority p);
    // The priority group the thread joins while it runs (before Start). By
    // default it joins the group of the thread that starts it, if any.
    void SetPriorityGroup(std::shared_ptr<PriorityGroup> group);

protected:
    virtual void Execute() = 0;

private:
    void Run();

    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<uint32_t> tid_{0};
    std::atomic<TThreadPriority> priority_{tpNormal};
    std::shared_ptr<PriorityGroup> group_; // set before the thread runs
    bool groupGiven_ = false;              // by SetPriorityGroup, not by the starter
    mutable std::mutex endLock_;
    mutable std::condition_variable endCond_;
    bool finished_ = false; // guarded by endLock_
    std::thread thread_;     // guarded by endLock_
};
