#pragma once

#include <condition_variable>
#include <mutex>

// An event, auto- or manual-reset. Every instance is unnamed (process-local).
// An auto-reset event lets exactly one waiter through per Set(true).
class TSysEvent {
public:
    TSysEvent(bool initialState, bool manualReset);
    virtual ~TSysEvent() = default;
    TSysEvent(const TSysEvent&) = delete;
    TSysEvent& operator=(const TSysEvent&) = delete;

    // WaitFor without a time-out.
    virtual bool Wait();
    // Waits up to ms milliseconds (negative: without limit); true when the
    // event was set, false on time-out.
    virtual bool WaitFor(int ms);

    // true sets the event, false resets it; the result is whether that worked.
    bool Set(bool state);

private:
    const bool manualReset_;
    std::mutex mutex_;
    std::condition_variable cond_;
    bool state_; // guarded by mutex_
};
