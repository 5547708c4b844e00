// Small files copied whole by the task's copying threads, several at once:
// each failure stays with its own item and is listed in item order, a
// cancel leaves every target as its record says, and the records follow the
// disk.
#include "TaskFixture.h"
#include "Tmpfs.h"

#include <QFile>

using namespace taskfixture;

namespace {

QString Name(int i)
{
    return QString("f%1.txt").arg(i, 2, 10, QChar('0'));
}

class SmallCopyTest : public TaskTest {};

TEST_F(SmallCopyTest, SeveralInFlightFailEachAloneAndAreListedInItemOrder)
{
    constexpr int kFiles = 60;
    AddSource("a");
    Source* b = AddSource("b", "always"); // older copies, replaced through a temporary file
    Source* c = AddSource("c");           // lacks them
    for (int i = 0; i < kFiles; ++i) {
        WriteFile(Path("a/" + Name(i)), QByteArray(100 + 97 * i, char('a' + i % 26)), kNew);
        WriteFile(Path("b/" + Name(i)), "old", kOld);
    }
    ASSERT_TRUE(Analyze().empty());
    // After the analysis: a source grown from small to large, a user's file
    // at a name the copy expects free, and an older copy edited.
    WriteFile(Path("a/f10.txt"), QByteArray(2 << 20, 'g'), kNew);
    WriteFile(Path("c/f20.txt"), "the user's", kNew);
    WriteFile(Path("b/f30.txt"), "edited", kNew);

    const std::vector<QString> errors = Synchronise();

    const std::vector<QString> expected = {
        "a f10.txt: [in: Opening file] The file has changed since the analysis.",
        "b f10.txt: [out: Writing File] Operation aborted!",
        "c f10.txt: [out: Writing File] Operation aborted!",
        "c f20.txt: [out: settling 'temp' file] The target has changed since the analysis.",
        "b f30.txt: [out: settling 'temp' file] The target has changed since the analysis.",
    };
    EXPECT_EQ(errors, expected) << Joined(errors);
    EXPECT_EQ(ReadFile(Path("b/f10.txt")), "old");
    EXPECT_FALSE(QFileInfo::exists(Path("c/f10.txt")));
    EXPECT_EQ(ReadFile(Path("c/f20.txt")), "the user's");
    EXPECT_EQ(ReadFile(Path("b/f30.txt")), "edited");
    EXPECT_TRUE(Find("f10.txt")->FindLink(c)->IsMissing()) << "nothing failed is recorded as copied";
    EXPECT_EQ(Find("f10.txt")->FindLink(b)->Size(), 3u);
    EXPECT_TRUE(Find("f20.txt")->FindLink(c)->IsMissing());
    EXPECT_EQ(Find("f30.txt")->FindLink(b)->Size(), 3u);
    for (int i = 0; i < kFiles; ++i) {
        if (i == 10 || i == 20 || i == 30)
            continue;
        SCOPED_TRACE(Name(i).toStdString());
        const QByteArray data = ReadFile(Path("a/" + Name(i)));
        EXPECT_EQ(ReadFile(Path("b/" + Name(i))), data);
        EXPECT_EQ(ReadFile(Path("c/" + Name(i))), data);
        const Structure* item = Find(Name(i));
        EXPECT_EQ(item->FindLink(b)->Time(), item->Newest()->Time());
        EXPECT_EQ(item->FindLink(c)->Size(), uint64_t(data.size()));
    }
    EXPECT_TRUE(TempFiles(dir_.path()).isEmpty());
    const TASKPROGRESS progress = *progress_;
    EXPECT_EQ(progress.Items, uint32_t(kFiles));
}

// Small files and large ones (through the reader's ring) mixed, all failing
// on a full target: their errors are listed in item order still.
TEST_F(SmallCopyTest, MixedWithLargeCopiesFailuresAreListedInItemOrder)
{
    const ScopedTmpfs tiny(Path("mnt"), "1m");
    if (!tiny.Mounted())
        GTEST_SKIP() << "cannot mount a 1 MiB tmpfs (needs root with mount rights)";
    constexpr int kFiles = 30;
    const auto name = [](int i) { return QString(i % 2 ? "f%1.bin" : "f%1.txt").arg(i, 2, 10, QChar('0')); };
    AddSource("a");
    AddSource("mnt/full");
    for (int i = 0; i < kFiles; ++i)
        WriteFile(Path("a/" + name(i)), QByteArray(i % 2 ? 256 << 10 : 1000, char('a' + i % 26)), kNew);
    {
        // Beside the source, so the target has no room left.
        QFile filler(Path("mnt/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        while (filler.write(QByteArray(4096, 'x')) == 4096 && filler.flush()) {
        }
    }
    ASSERT_TRUE(Analyze().empty());

    const std::vector<QString> errors = Synchronise();

    QStringList items;
    for (const QString& e : errors)
        items << e.section(':', 0, 0);
    QStringList expected;
    for (int i = 0; i < kFiles; ++i)
        expected << "full " + name(i);
    EXPECT_EQ(items.join(' ').toStdString(), expected.join(' ').toStdString());
    EXPECT_TRUE(TempFiles(Path("mnt")).isEmpty());
}

// Cancelled while the copying threads hold files: those begun are finished,
// those not yet begun are dropped, nothing more starts, and every target is
// whole, old or new, as its record says.
TEST_F(SmallCopyTest, ACancelWhileThePoolHoldsFilesLeavesEveryTargetAsItsRecordSays)
{
    constexpr int kFiles = 400;
    AddSource("a");
    Source* b = AddSource("b");
    Source* c = AddSource("c", "always");
    for (int i = 0; i < kFiles; ++i) {
        WriteFile(Path("a/" + Name(i)), "new " + QByteArray::number(i), kNew);
        WriteFile(Path("c/" + Name(i)), "old", kOld);
    }
    ASSERT_TRUE(Analyze().empty());

    auto task = std::make_shared<TTask_Synch>(&tree_);
    Start(task);
    // The task thread stalls at its next report while the lock is held.
    ASSERT_TRUE(WaitUntil([&] {
        task->Lock();
        if (progress_->Items >= 100)
            return true;
        task->Unlock();
        return false;
    }));
    task->Terminate();
    task->Unlock();
    ASSERT_TRUE(task->WaitFor(60000));

    EXPECT_TRUE(Texts(*errors_).empty()) << Joined(Texts(*errors_));
    EXPECT_TRUE(TempFiles(dir_.path()).isEmpty());
    int copied = 0;
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(Name(i).toStdString());
        const Structure* item = Find(Name(i));
        const bool inB = QFileInfo::exists(Path("b/" + Name(i)));
        EXPECT_EQ(inB, !item->FindLink(b)->IsMissing()) << "record and disk differ";
        if (inB) {
            ++copied;
            EXPECT_EQ(ReadFile(Path("b/" + Name(i))), ReadFile(Path("a/" + Name(i))));
        }
        const QByteArray inC = ReadFile(Path("c/" + Name(i)));
        ASSERT_TRUE(inC == "old" || inC == ReadFile(Path("a/" + Name(i)))) << inC.toStdString();
        EXPECT_EQ(item->FindLink(c)->Time() == item->Newest()->Time(), inC != "old") << "record and disk differ";
    }
    EXPECT_GT(copied, 0);
    EXPECT_LE(copied, int(progress_->Items));
    EXPECT_LT(progress_->Items, uint32_t(kFiles)) << "no item is started after the cancel";
}

} // namespace
