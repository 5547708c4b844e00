#pragma once

#include "foundation/TSysCriticalSection.h"
#include "platform/Thread.h"

#include <cstdint>
#include <mutex>

class QObject;

// The base of the analysis, task, ant and change-watcher threads: the
// platform thread plus a lock of its own and a few waits (the pools' and the
// read-ahead's threads are plain std::threads).
// The lock guards the fields a subclass shares with other threads (progress
// counters, error lists, work queues); windows read them from their timers
// while holding it. The base class never takes it itself.
//
// Ownership: hold every TThreadSynched by std::shared_ptr and Start() it only
// through that pointer. The running thread then keeps its own reference until
// Execute returns, so an owner whose Stop or WaitWithUI timed out simply drops
// its pointer: the object (and whatever it owns, also by shared_ptr) lives on
// until the thread ends by itself; nothing is freed under a running thread.
// A subclass whose Execute uses members of its own ends the thread in its own
// destructor (Terminate + WaitFor(-1)) before those members go; this class's
// destructor does the same before the lock goes.
class TThreadSynched : public TThread {
public:
    explicit TThreadSynched(bool createSuspended);
    ~TThreadSynched() override;

    void Lock() { lock_.Enter(); }
    void Unlock() { lock_.Leave(); }
    // BasicLockable, so std::lock_guard<TThreadSynched> guards the shared fields.
    void lock() { lock_.Enter(); }
    void unlock() { lock_.Leave(); }

    // Waits up to ms milliseconds (negative: without limit) for the thread's
    // end; 0 polls. A thread never started does not end: it times out.
    bool WaitFor(int ms) const { return WaitForEnd(ms); }
    // The calling thread sleeps.
    static void Sleep(int ms);
    static void Yield();

    // Terminates and waits up to ms for the end. There is no safe way to kill
    // a thread: on time-out this is logged at level 2, the thread is left to
    // end by itself and the result is false (see Ownership above).
    bool Stop(int ms);

    // Waits for the thread's end while dispatching the user-interface thread's
    // events. The form's parent (a widget: its "enabled" property) is held
    // off during the wait. Waits in slices of 500 ms, so even ms = 0 waits one
    // slice. False on time-out; the thread is never killed.
    bool WaitWithUI(QObject* form, uint32_t ms);

private:
    TSysCriticalSection lock_;
};

// Dispatches every event queued for the calling thread, at most once per tick
// of GetTickCount (process-wide); nothing without an application object.
void PumpMessages();
