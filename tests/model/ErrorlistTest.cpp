/*
 * Exercises ErrorList as a queue of error entries. Add appends, PopFront removes from the front
 * and returns false on an empty list, Count tells how many entries remain, and destruction lets go
 * of the texts still held. One test reads Count from the test thread while a worker thread adds
 * under its own mutex, and expects the count never to go down.
 */
#include "model/Errorlist.h"

#include "foundation/TBinIdx.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "platform/DirSearch.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

TEST(ErrorList, FirstInFirstOut)
{
    ErrorList list;
    // The output is preset so that a failed pop can be seen to leave every field alone.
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
    // After three pops out holds the last entry, C with path c; the failed pop below must leave it
    // that way.
    EXPECT_EQ(out.path, "c");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.PopFront(out));
    EXPECT_EQ(out.message, "C");
}

TEST(ErrorList, DestructionReleasesRemainingTexts)
{
    QString message = QString::fromUtf8("shared text"); // counted, not static data
    {
        ErrorList list;
        list.Add(nullptr, message, message);
        list.Add(nullptr, {}, message);
        EXPECT_FALSE(message.isDetached()); // the entries share it
    }
    // Once the list is gone, message is the only holder of the text again.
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
    // The reader polls without the worker's mutex. Each value must be at least the one before, and
    // the loop ends once all 20000 adds are seen.
    while (last < total) {
        const int now = list.Count();
        ASSERT_GE(now, last);
        last = now;
    }
    worker.join();
    EXPECT_EQ(list.Count(), total);
}

TEST(ErrorListAddLink, SourceAndItemPathOfTheCopy)
{
    StructTree tree;
    Source* source = Source::Create(QStringLiteral("/nonexistent/tessavine/errors/"));
    ASSERT_NE(source, nullptr);
    StructLink* link = nullptr;
    {
        TBinIdxCursor cursor;
        Structure* item = nullptr;
        for (const QString& name : {QStringLiteral("Docs"), QStringLiteral("Report.txt")}) {
            const bool folder = name == "Docs";
            item = tree.AddItem(cursor, item, folder, LowerText(name), name);
            ASSERT_NE(item, nullptr);
            TSearchRec entry;
            entry.Name = name;
            entry.Kind = folder ? TSearchRec::EntryKind::Folder : TSearchRec::EntryKind::File;
            entry.Attr = folder ? 0x10 : 0;
            link = item->AddLink(source, &entry, false);
        }
    }
    ASSERT_NE(link, nullptr);

    ErrorList list;
    list.AddLink(link, QStringLiteral("[Write] disk full"));
    list.AddLink(nullptr, QStringLiteral("no copy"));
    ERRORITEM out;
    ASSERT_TRUE(list.PopFront(out));
    EXPECT_EQ(out.source, source);
    EXPECT_EQ(out.path, "Docs/Report.txt");
    EXPECT_EQ(out.message, "[Write] disk full");
    ASSERT_TRUE(list.PopFront(out));
    EXPECT_EQ(out.source, nullptr);
    EXPECT_TRUE(out.path.isEmpty());
    EXPECT_EQ(out.message, "no copy");

    tree.Clear(); // copies point at their source: the tree goes first
    DeleteAllSources();
}

} // namespace
