#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Process priority classes, with the values the task window keeps in its
// list. A class is a nice value: High -10, Above Normal -5, Normal 0,
// Below Normal 5.
namespace PriorityClass {
constexpr uint32_t High = 0x80;
constexpr uint32_t AboveNormal = 0x8000;
constexpr uint32_t Normal = 0x20;
constexpr uint32_t BelowNormal = 0x4000;
} // namespace PriorityClass

// The class whose nice value the process's main thread has; 0 when its nice
// value is none of the four.
uint32_t GetProcessPriorityClass();

// The nice value of a class; false for an unknown class.
bool NiceOfPriorityClass(uint32_t priorityClass, int& nice);

// The threads of one task. A class chosen for the task moves its threads
// alone (nice values are per thread on Linux), never the window's thread or
// the log writer, and ends with them: an unprivileged process could not
// take a lowered nice value back. A thread joins for a scope (Member); a
// TThread started by a member joins its starter's group.
class PriorityGroup {
public:
    // At the class of the process's main thread.
    PriorityGroup();
    PriorityGroup(const PriorityGroup&) = delete;
    PriorityGroup& operator=(const PriorityGroup&) = delete;

    // The class the members run at; 0 when it is none of the four.
    uint32_t Class() const;
    // Moves every member by the difference between the class's nice value
    // and the group's, so members keep their distances (nice values stay
    // within -20..19). False for an unknown class, or when a member could not
    // be moved (a raise without the privilege to make it): the last error is
    // set and the group keeps its class, every member its nice value.
    bool SetClass(uint32_t priorityClass);
    // Sets a member's nice value as the thread's own priority (nice), moved
    // by the group's class; false with the last error set when refused.
    bool SetThreadNice(uint32_t tid, int nice);

    // The calling thread's group; null outside any.
    static std::shared_ptr<PriorityGroup> Current();

    // The calling thread is a member of group (null: of none) for the scope.
    // moveNow: the thread did not inherit the group's class from a member
    // that started it, so it is moved by it on joining.
    class Member {
    public:
        explicit Member(std::shared_ptr<PriorityGroup> group, bool moveNow = false);
        ~Member();
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;

    private:
        const std::shared_ptr<PriorityGroup> group_;
        std::shared_ptr<PriorityGroup> previous_;
        uint32_t tid_ = 0;
    };

private:
    mutable std::mutex lock_;
    std::vector<uint32_t> members_; // kernel thread ids, guarded by lock_
    const int baseNice_;            // the main thread's nice value at creation
    int nice_;                      // the nice value of the group's class, guarded by lock_
};
