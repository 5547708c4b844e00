#pragma once

// The threads of a pool that works for a task (the commit pool, the small
// copies): started in the priority group of the thread that makes the pool,
// and stopped together.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// n threads running work, each in the calling thread's priority group.
std::vector<std::thread> StartPoolThreads(int n, const std::function<void()>& work);
// Sets stop under lock, wakes every thread waiting on wake and waits for
// them all to end.
void StopPoolThreads(std::mutex& lock, bool& stop, std::condition_variable& wake, std::vector<std::thread>& threads);
