#pragma once

#include "foundation/TSysCriticalSection.h"
#include "foundation/TSysEvent.h"

#include <atomic>
#include <memory>

// A counting semaphore with a maximum, whose count and maximum can be adjusted
// together. It is available when count > 0 or max <= 0; a maximum adjusted
// down to 0 or below makes it open (every wait succeeds at once, count may go
// below 0). The gate is set exactly when the semaphore is available.
//
// Each semaphore has one waiting thread; any thread may release or adjust.
// No thread may wait on it or be about to call it when its owner frees it.
class TSysSemaphore {
public:
    // Throws Exception when max < 1. count = min(initial, max).
    TSysSemaphore(int initial, int max);
    virtual ~TSysSemaphore();
    TSysSemaphore(const TSysSemaphore&) = delete;
    TSysSemaphore& operator=(const TSysSemaphore&) = delete;

    // WaitFor without a time-out.
    virtual bool Wait();
    // Release of 1.
    virtual bool ReleaseOne();
    // Takes one unit, waiting up to ms milliseconds (negative: without limit).
    // A true result after a wait does not promise a unit: another party may
    // have lowered the count in between, so callers check for the resource.
    virtual bool WaitFor(int ms);
    // n > 0: count = min(count + n, max); n <= 0 changes nothing.
    virtual bool Release(int n);

    // Enters the lock; false (lock not held) when destruction has begun while
    // waiting to enter. Throws Exception when destruction had begun before.
    bool Lock();
    void Unlock();
    // Caller holds the lock.
    bool IsAvailable() const { return count_ > 0 || max_ <= 0; }
    // Sets the gate when available, else resets it. Caller holds the lock.
    void Signal();
    // -1 when destruction has begun.
    int GetCount();
    // count += n and max += n together when count + n >= 0; else false.
    bool Adjust(int n);

private:
    // Guarded by *lock_:
    int count_;
    int max_;
    // The lock and the gate; the views are cleared (null) when destruction
    // begins. The gate goes before the lock.
    std::unique_ptr<TSysCriticalSection> lockOwner_;
    std::unique_ptr<TSysEvent> gateOwner_;
    std::atomic<TSysCriticalSection*> lock_;
    std::atomic<TSysEvent*> gate_;
};
