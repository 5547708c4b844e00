// The priority class chosen for a task moves the task's own threads (the
// task, its workers, its commit threads) and nobody else's, and ends with them.
#include "TaskFixture.h"

#include "platform/ProcessPriority.h"

#include <set>
#include <sys/resource.h>
#include <unistd.h>

using namespace taskfixture;

namespace {

// The kernel ids of the process's threads.
std::set<id_t> Threads()
{
    std::set<id_t> tids;
    for (const QString& name : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        tids.insert(id_t(name.toUInt()));
    return tids;
}

int NiceOf(id_t tid)
{
    return ::getpriority(PRIO_PROCESS, tid);
}

class TaskPriorityTest : public TaskTest {};

TEST_F(TaskPriorityTest, TheChosenClassMovesTheTasksThreadsAloneAndEndsWithThem)
{
    AddSource("a");
    AddSource("b");
    WriteFile(Path("a/big.bin"), QByteArray(64 << 20, 'p'), kNew);
    ASSERT_TRUE(Analyze().empty());
    const std::set<id_t> before = Threads();

    auto task = std::make_shared<TTask_Synch>(&tree_);
    EXPECT_EQ(task->Priority().Class(), PriorityClass::Normal);
    Start(task);
    // The copy stalls in flight on the task lock: its threads are all there.
    ASSERT_TRUE(WaitUntil([&] { return StallAtFirstBytes(*task); }));
    const bool lowered = task->Priority().SetClass(PriorityClass::BelowNormal);
    // One listing: a task thread started after it is neither counted nor
    // taken for a stranger.
    std::set<id_t> taskThreads;
    std::map<id_t, int> nice;
    for (const id_t tid : Threads()) {
        if (!before.count(tid))
            taskThreads.insert(tid);
        nice[tid] = NiceOf(tid);
    }
    task->Unlock();
    ASSERT_TRUE(lowered);
    ASSERT_TRUE(task->WaitFor(60000));

    EXPECT_GE(taskThreads.size(), 3u) << "the task thread and the ants of a and b";
    for (const auto& [tid, value] : nice) {
        if (taskThreads.count(tid))
            EXPECT_GE(value, 5) << "task thread " << tid;
        else
            EXPECT_EQ(value, 0) << "thread " << tid << " is not the task's";
    }
    EXPECT_EQ(errors_->Count(), 0);
    EXPECT_EQ(NiceOf(id_t(::gettid())), 0);
    EXPECT_EQ(GetProcessPriorityClass(), PriorityClass::Normal);
    EXPECT_EQ(std::make_shared<TTask_Synch>(&tree_)->Priority().Class(), PriorityClass::Normal)
        << "the next task starts at the process's class";
}

} // namespace
