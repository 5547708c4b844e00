/*
 * Maps the four priority classes to nice values and applies them thread by thread. A PriorityGroup
 * keeps its members' kernel thread ids and its class's nice value under its mutex. SetClass moves
 * every member by the same delta and undoes the moves made so far when one is refused. A Member
 * object registers the calling thread for a scope and sets the thread-local current group, and
 * restores the previous group when it is destroyed.
 */
#include "platform/ProcessPriority.h"

#include "platform/OsError.h"
#include "platform/Thread.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace {

struct ClassNice {
    uint32_t priorityClass;
    int nice;
};
// The only classes known here: a nice value such as 3 matches none, so ClassOfNice gives 0 for it.
constexpr ClassNice kClasses[] = {{PriorityClass::High, -10},
                                  {PriorityClass::AboveNormal, -5},
                                  {PriorityClass::Normal, 0},
                                  {PriorityClass::BelowNormal, 5}};

// getpriority may return -1 as a value: errno tells.
bool NiceOf(id_t tid, int& nice)
{
    errno = 0;
    const int value = ::getpriority(PRIO_PROCESS, tid);
    if (value == -1 && errno != 0)
        return false;
    nice = value;
    return true;
}

uint32_t ClassOfNice(int nice)
{
    for (const ClassNice& c : kClasses)
        if (c.nice == nice)
            return c.priorityClass;
    return 0;
}

// Moves one thread by delta; a thread that has ended meanwhile is no failure.
bool MoveThread(uint32_t tid, int delta)
{
    int nice = 0;
    if (!NiceOf(id_t(tid), nice))
        return true;
    // Kept within the kernel's range: a thread at 17 moved by +5 lands at 19, not 22.
    const int wanted = std::clamp(nice + delta, -20, 19);
    // ESRCH means the thread ended between the read and the write.
    if (wanted == nice || ::setpriority(PRIO_PROCESS, id_t(tid), wanted) == 0 || errno == ESRCH)
        return true;
    CaptureLastError();
    return false;
}

int MainThreadNice()
{
    int nice = 0;
    return NiceOf(id_t(::getpid()), nice) ? nice : 0;
}

thread_local std::shared_ptr<PriorityGroup> tCurrentGroup;

} // namespace

bool NiceOfPriorityClass(uint32_t priorityClass, int& nice)
{
    for (const ClassNice& c : kClasses)
        if (c.priorityClass == priorityClass) {
            nice = c.nice;
            return true;
        }
    return false;
}

uint32_t GetProcessPriorityClass()
{
    int nice = 0;
    if (!NiceOf(id_t(::getpid()), nice))
        return 0;
    return ClassOfNice(nice);
}

PriorityGroup::PriorityGroup() : baseNice_(MainThreadNice()), nice_(baseNice_)
{
}

uint32_t PriorityGroup::Class() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return ClassOfNice(nice_);
}

bool PriorityGroup::SetClass(uint32_t priorityClass)
{
    int target = 0;
    if (!NiceOfPriorityClass(priorityClass, target)) {
        SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return false;
    }
    // Under the lock: no member leaves (and no id is reused) meanwhile.
    std::lock_guard<std::mutex> guard(lock_);
    // For example, going from Normal (0) to High (-10) gives a delta of -10, so every member rises
    // ten steps.
    const int delta = target - nice_;
    for (size_t i = 0; i < members_.size(); ++i) {
        if (MoveThread(members_[i], delta))
            continue;
        // Only a raise is refused: the members moved so far go back down,
        // which is always allowed.
        const uint32_t code = GetLastError();
        for (size_t j = 0; j < i; ++j)
            MoveThread(members_[j], -delta);
        SetLastError(code);
        return false;
    }
    nice_ = target;
    return true;
}

bool PriorityGroup::SetThreadNice(uint32_t tid, int nice)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The thread's own nice value is shifted by the group's distance from the main thread's value
    // at creation: with base 0 and group High (-10), nice 2 becomes -8.
    const int wanted = std::clamp(nice + nice_ - baseNice_, -20, 19);
    if (::setpriority(PRIO_PROCESS, id_t(tid), wanted) == 0)
        return true;
    CaptureLastError();
    return false;
}

std::shared_ptr<PriorityGroup> PriorityGroup::Current()
{
    return tCurrentGroup;
}

PriorityGroup::Member::Member(std::shared_ptr<PriorityGroup> group, bool moveNow) : group_(std::move(group))
{
    // Keeping the previous group lets Members on one thread nest, each destructor restoring the
    // group before it.
    previous_ = std::exchange(tCurrentGroup, group_);
    if (!group_)
        return;
    tid_ = GetCurrentThreadId();
    std::lock_guard<std::mutex> guard(group_->lock_);
    if (moveNow)
        MoveThread(tid_, group_->nice_ - group_->baseNice_); // a refused raise keeps the thread where it is
    group_->members_.push_back(tid_);
}

PriorityGroup::Member::~Member()
{
    if (group_) {
        std::lock_guard<std::mutex> guard(group_->lock_);
        // Removes every entry holding this id.
        std::erase(group_->members_, tid_);
    }
    tCurrentGroup = std::move(previous_);
}
