#include "foundation/TSysSemaphore.h"

#include "platform/Exception.h"

#include <algorithm>
#include <climits>

namespace {

int CheckedMax(int max)
{
    if (max < 1)
        throw Exception(QStringLiteral("TSysSemaphore.constructor: failed (invalid max)!!!"));
    return max;
}

} // namespace

TSysSemaphore::TSysSemaphore(int initial, int max)
    : count_(std::min(initial, max)),
      max_(CheckedMax(max)),
      lockOwner_(std::make_unique<TSysCriticalSection>()),
      gateOwner_(std::make_unique<TSysEvent>(count_ > 0, false)),
      lock_(lockOwner_.get()),
      gate_(gateOwner_.get())
{
}

TSysSemaphore::~TSysSemaphore()
{
    // Clear the fields under the lock: a call that was waiting to enter finds
    // max < 0 and gives up; a later call finds no lock and throws. Then the
    // gate goes, then the lock, whose destructor waits for a thread still in it.
    lockOwner_->Enter();
    lock_.store(nullptr);
    gate_.store(nullptr);
    count_ = -1;
    max_ = -1;
    lockOwner_->Leave();
}

bool TSysSemaphore::Lock()
{
    TSysCriticalSection* const lock = lock_.load();
    if (!lock)
        throw Exception(QStringLiteral("TSysSemaphore.Lock: used on destroyed object!!!"));
    lock->Enter();
    if (max_ < 0 || !gate_.load()) {
        lock->Leave();
        return false;
    }
    return true;
}

void TSysSemaphore::Unlock()
{
    if (TSysCriticalSection* const lock = lock_.load())
        lock->Leave();
}

void TSysSemaphore::Signal()
{
    if (TSysEvent* const gate = gate_.load())
        gate->Set(IsAvailable());
}

int TSysSemaphore::GetCount()
{
    if (!Lock())
        return -1;
    const int count = count_;
    Unlock();
    return count;
}

bool TSysSemaphore::Wait()
{
    return WaitFor(-1);
}

bool TSysSemaphore::ReleaseOne()
{
    return Release(1);
}

bool TSysSemaphore::WaitFor(int ms)
{
    if (!Lock())
        return false;
    bool result = true;
    if (IsAvailable()) {
        --count_;
    } else {
        TSysEvent* const gate = gate_.load();
        Unlock();
        result = gate->WaitFor(ms);
        if (!Lock())
            return false;
        if (result && count_ > 0)
            --count_;
    }
    Signal();
    Unlock();
    return result;
}

bool TSysSemaphore::Release(int n)
{
    if (!Lock())
        return false;
    if (n > 0) {
        count_ = int(std::min<long long>(static_cast<long long>(count_) + n, max_));
        Signal();
    }
    Unlock();
    return true;
}

bool TSysSemaphore::Adjust(int n)
{
    if (!Lock())
        return false;
    const long long count = static_cast<long long>(count_) + n;
    const long long max = static_cast<long long>(max_) + n;
    // A maximum that cannot be held is refused like a count below 0.
    const bool ok = count >= 0 && max <= INT_MAX && max >= INT_MIN;
    if (ok) {
        count_ = int(count);
        max_ = int(max);
        Signal();
    }
    Unlock();
    return ok;
}
