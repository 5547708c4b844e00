/*
 * Starts a pool's threads, each running work inside the starting thread's priority group, and
 * stops them by setting stop under lock, waking them all and joining each.
 */
#include "engine/PoolThreads.h"

#include "platform/ProcessPriority.h"

std::vector<std::thread> StartPoolThreads(int n, const std::function<void()>& work)
{
    std::vector<std::thread> threads;
    threads.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        threads.emplace_back([work, group = PriorityGroup::Current()] {
            const PriorityGroup::Member member(group); // the task's priority
            work();
        });
    return threads;
}

void StopPoolThreads(std::mutex& lock, bool& stop, std::condition_variable& wake, std::vector<std::thread>& threads)
{
    {
        // Setting stop under the lock keeps a thread that checks it before waiting from missing
        // the wake.
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
    }
    wake.notify_all();
    for (std::thread& t : threads)
        t.join();
    threads.clear();
}
