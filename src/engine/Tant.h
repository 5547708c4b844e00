#pragma once

#include "foundation/TSysEvent.h"
#include "foundation/TThreadSynched.h"

#include <cstdint>
#include <memory>

class TAnt;
class TPassword;

// One unit of work for an ant: handed to one ant once (TAnt::SetTask) and run
// once on its thread. Units are built and destroyed by the task thread; they
// are held by std::shared_ptr so that the ant keeps the unit it runs alive
// until Run returns, even when its owner gave up waiting.
class TAntTask {
public:
    TAntTask() = default;
    virtual ~TAntTask();
    TAntTask(const TAntTask&) = delete;
    TAntTask& operator=(const TAntTask&) = delete;

    // True without an ant, or when the ant is terminated or asked to abort.
    bool IsAborted() const;
    // Asks the ant to abort this unit; always true.
    bool Abort();
    // Waits up to ms for the unit to be done; true at once without an ant or
    // once a wait has succeeded. One thread waits on a unit.
    bool Wait(int ms);
    // The calling thread sleeps (0 yields); nothing without an ant.
    void Sleep(int ms) const;
    // Wakes the ant to run this unit; true without an ant (nothing runs).
    bool Start();

    // The ant this unit was handed to; null before.
    TAnt* Ant() const { return ant_.get(); }

protected:
    friend class TAnt;
    // The work, on the ant's thread, acting under the ant's account.
    virtual void Run() = 0;
    // Called on the ant's thread in place of Run when the ant could not act
    // under its source's account (logon or impersonation failed): the unit
    // must fail and report it without touching any file, and otherwise end
    // as Run would (a reader still lets its writers go). code is the Win32
    // code of the failure.
    virtual void Refuse(uint32_t code) = 0;

private:
    std::shared_ptr<TAnt> ant_; // set once by TAnt::SetTask, before the unit starts
    bool done_ = false;         // the last result of Wait
};

// A source's worker thread: runs the units handed to it one at a time, under
// the source's account for the whole life of the thread.
//
// Ownership: Create returns the owner's handle. When its last copy goes, the
// ant is stopped cooperatively: the thread is terminated, woken and awaited
// up to 5000 ms; a thread stuck beyond that is logged and left to end by
// itself, keeping alive the ant, its unit and its credentials (there is no
// safe way to kill a thread). Units hold the ant itself, not the handle.
//
// The ant's TThreadSynched lock guards abort_ and current_; it is held only
// for short field accesses, never across a wait or a file operation.
class TAnt : public TThreadSynched {
    struct Key {};

public:
    // A running, idle ant acting under credentials (null: the program's own
    // account).
    static std::shared_ptr<TAnt> Create(std::shared_ptr<TPassword> credentials);

    TAnt(Key, std::shared_ptr<TPassword> credentials);
    ~TAnt() override;

    // Makes task the current unit when the ant is idle. False for a null unit
    // or a busy ant: the unit then has no ant and must not be started or
    // waited for as if it ran.
    [[nodiscard]] bool SetTask(const std::shared_ptr<TAntTask>& task);
    // Wakes the ant to run its current unit.
    bool Start();
    // Asks the current unit to stop; nothing when idle. Always true.
    bool Abort();
    // True once the thread is terminated or the current unit asked to abort.
    bool IsAborted();
    // Waits up to ms for the end of a unit.
    bool WaitDone(int ms);

protected:
    void Execute() override;

private:
    // What the owner's handle does when its last copy goes.
    void Close();

    TSysEvent startEvent_{false, false};
    TSysEvent doneEvent_{false, false};
    const std::shared_ptr<TPassword> credentials_;
    // Guarded by the TThreadSynched lock:
    bool abort_ = false;
    std::shared_ptr<TAntTask> current_;
};
