#pragma once

#include <mutex>

// A recursive lock. Lock/Unlock are virtual; Enter/Leave are the plain twins.
class TSysCriticalSection {
public:
    TSysCriticalSection() = default;
    // Waits until a thread that still holds the lock has left it.
    virtual ~TSysCriticalSection()
    {
        mutex_.lock();
        mutex_.unlock();
    }
    TSysCriticalSection(const TSysCriticalSection&) = delete;
    TSysCriticalSection& operator=(const TSysCriticalSection&) = delete;

    virtual void Lock() { mutex_.lock(); }
    virtual void Unlock() { mutex_.unlock(); }
    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }

    // BasicLockable, so std::lock_guard and std::unique_lock work on it.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};
