#pragma once

#include <cstdint>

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

// Moves every thread of the process (/proc/self/task) by the difference
// between the class's nice value and the main thread's, so threads keep their
// priorities relative to each other (nice values stay within -20..19). False
// for an unknown class, or when a thread could not be moved (a raise without
// the privilege to make it): the last error is set, and the threads that
// could be moved keep their new values.
bool SetProcessPriorityClass(uint32_t priorityClass);

// The nice value of a class; false for an unknown class.
bool NiceOfPriorityClass(uint32_t priorityClass, int& nice);
