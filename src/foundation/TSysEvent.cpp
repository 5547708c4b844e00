/*
 * Implements a process-local event on a mutex and condition variable, with state_ guarded by
 * mutex_. WaitFor waits for the state to be set, and Set changes it under the lock and wakes
 * waiters after releasing it.
 */
#include "foundation/TSysEvent.h"

#include <chrono>

TSysEvent::TSysEvent(bool initialState, bool manualReset)
    : manualReset_(manualReset), state_(initialState)
{
}

bool TSysEvent::Wait()
{
    return WaitFor(-1);
}

bool TSysEvent::WaitFor(int ms)
{
    std::unique_lock<std::mutex> guard(mutex_);
    const auto isSet = [this] { return state_; };
    if (ms < 0)
        cond_.wait(guard, isSet);
    else if (!cond_.wait_for(guard, std::chrono::milliseconds(ms), isSet))
        return false;
    // The waiter clears an auto-reset event while still holding the lock, so the next waiter
    // blocks again.
    if (!manualReset_)
        state_ = false;
    return true;
}

bool TSysEvent::Set(bool state)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        state_ = state;
    }
    if (state) {
        // One waiter suffices for an auto-reset event: it clears the state.
        if (manualReset_)
            cond_.notify_all();
        else
            cond_.notify_one();
    }
    return true;
}
