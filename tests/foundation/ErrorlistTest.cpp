/*
 * Tests ErrorList as a first-in-first-out queue of path and message pairs. PopFront leaves its
 * output alone when the list is empty. Destroying the list releases the strings its entries share.
 * Count may be read from one thread while another thread adds under a lock that the reader does
 * not take.
 */
#include "foundation/Errorlist.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

TEST(ErrorList, FirstInFirstOut)
{
    ErrorList list;
    // Pre-filled, so that the test can see that PopFront on an empty list changes nothing.
    ERRORITEM out{nullptr, "untouched", "as it was"};
    EXPECT_FALSE(list.PopFront(out));
    EXPECT_EQ(out.path, "untouched");
    EXPECT_EQ(out.message, "as it was");

    list.Add(nullptr, "a/1", "A");
    list.Add(nullptr, "", "B");
    list.Add(nullptr, "c", "C");
    EXPECT_EQ(list.Count(), 3);
    for (const char* expected : {"A", "B", "C"}) {
        ASSERT_TRUE(list.PopFront(out));
        EXPECT_EQ(out.message, expected);
    }
    EXPECT_EQ(out.path, "c");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.PopFront(out));
    // Once the list is empty, out still holds the last entry popped.
    EXPECT_EQ(out.message, "C");
}

TEST(ErrorList, DestructionReleasesRemainingTexts)
{
    QString message = QString::fromUtf8("shared text"); // counted, not static data
    {
        ErrorList list;
        list.Add(nullptr, message, message);
        list.Add(nullptr, {}, message);
        // isDetached is false while the list's entries hold copies sharing this string's data. It
        // becomes true again once the list is destroyed.
        EXPECT_FALSE(message.isDetached()); // the entries share it
    }
    EXPECT_TRUE(message.isDetached());
}

// A worker adds under its lock while another thread reads the count, as a
// task window's timer does.
TEST(ErrorList, CountReadWhileAWorkerAdds)
{
    ErrorList list;
    std::mutex lock;
    constexpr int total = 20000;
    std::thread worker([&] {
        for (int i = 0; i < total; ++i) {
            const std::lock_guard<std::mutex> guard(lock);
            list.Add(nullptr, {}, QStringLiteral("e"));
        }
    });
    int last = 0;
    // Count, read without the lock, must never go down. The loop ends once every add has been
    // seen.
    while (last < total) {
        const int now = list.Count();
        ASSERT_GE(now, last);
        last = now;
    }
    worker.join();
    EXPECT_EQ(list.Count(), total);
}

} // namespace
