// A target is written over or deleted only while it is what the analysis
// recorded, and a run that holds a source's lock clears our own leftovers
// where it writes.
#include "TaskFixture.h"

#include "platform/FileTime.h"

#include <QFile>

#include <filesystem>
#include <functional>

using namespace taskfixture;

namespace {

const QDateTime kEdited = kNew.addDays(30); // newer than anything the analysis saw

class TargetStateTest : public TaskTest {};

// Whatever the way the copy goes, a target edited, made or swapped for a
// folder after the analysis stays as the user left it, and the item is
// listed; the other target is written.
TEST_F(TargetStateTest, ATargetChangedSinceTheAnalysisIsLeftAndListed)
{
    struct Case {
        const char* name;
        const char* threshold; // of the target b
        bool present;          // b holds an older copy at the analysis
        std::function<void(const QString& target)> change;
        const char* error;
        const char* left; // b/f.txt afterwards; null: a folder
    };
    const auto edit = [](const QString& t) { WriteFile(t, "the user's edit", kEdited); };
    const Case cases[] = {
        {"edited, through a temporary file", "always", true, edit,
         "b f.txt: [out: settling 'temp' file] The target has changed since the analysis.", "the user's edit"},
        {"edited, in place", "never", true, edit,
         "b f.txt: [out: Creating File] The target has changed since the analysis.", "the user's edit"},
        {"made meanwhile", "always", false, edit,
         "b f.txt: [out: settling 'temp' file] The target has changed since the analysis.", "the user's edit"},
        {"swapped for a folder", "always", true,
         [](const QString& t) {
             QFile::remove(t);
             QDir().mkpath(t);
         },
         "b f.txt: [out: settling 'temp' file] The target has changed since the analysis.", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString set = QString::fromLatin1(c.name).replace(' ', '_').remove(',');
        AddSource(set + "/a");
        Source* b = AddSource(set + "/b", c.threshold);
        AddSource(set + "/c");
        WriteFile(Path(set + "/a/f.txt"), "the newest", kNew);
        if (c.present)
            WriteFile(Path(set + "/b/f.txt"), "old", kOld);
        ASSERT_TRUE(Analyze().empty());
        c.change(Path(set + "/b/f.txt"));

        const std::vector<QString> errors = Synchronise();

        ASSERT_EQ(errors.size(), 1u) << Joined(errors);
        EXPECT_EQ(errors[0], QString::fromLatin1(c.error));
        if (c.left)
            EXPECT_EQ(ReadFile(Path(set + "/b/f.txt")), c.left);
        else
            EXPECT_TRUE(QFileInfo(Path(set + "/b/f.txt")).isDir());
        EXPECT_EQ(ReadFile(Path(set + "/c/f.txt")), "the newest");
        const StructLink* copy = Find("f.txt")->FindLink(b);
        EXPECT_NE(copy->Time(), Find("f.txt")->Newest()->Time()) << "the change is not recorded as a copy";
        EXPECT_TRUE(TempFiles(dir_.path()).isEmpty());
        tree_.Clear();
        DeleteAllSources();
    }
}

// Written in place, the target is emptied while the copy is in flight: a
// program that writes into the emptied file, or puts its own in its place,
// keeps what it wrote; the item is listed, and the target's record says its
// old content is gone.
TEST_F(TargetStateTest, AnEmptiedTargetWrittenIntoOrReplacedWhileItsCopyIsInFlightIsLeftAndListed)
{
    for (const auto& [what, change] : kUsersChanges) {
        SCOPED_TRACE(what);
        const QString set = QString::fromLatin1(what).replace(' ', '_');
        AddSource(set + "/a");
        Source* b = AddSource(set + "/b", "never");
        WriteFile(Path(set + "/a/f.bin"), QByteArray(64 << 20, 'n'), kNew);
        WriteFile(Path(set + "/b/f.bin"), "old", kOld);
        ASSERT_TRUE(Analyze().empty());

        auto task = std::make_shared<TTask_Synch>(&tree_);
        Start(task);
        ASSERT_TRUE(WaitUntil([&] { return StallAtFirstBytes(*task); }));
        ASSERT_EQ(QFileInfo(Path(set + "/b/f.bin")).size(), 0) << "emptied while the copy is in flight";
        change(Path(set + "/b/f.bin"), "the user's");
        task->Unlock();
        ASSERT_TRUE(task->WaitFor(60000));
        const std::vector<QString> errors = Texts(*errors_);

        ASSERT_EQ(errors.size(), 1u) << Joined(errors);
        EXPECT_EQ(errors[0], "b f.bin: [out: settling 'temp' file] The target has changed since the analysis.");
        EXPECT_EQ(ReadFile(Path(set + "/b/f.bin")), "the user's");
        const StructLink* copy = Find("f.bin")->FindLink(b);
        EXPECT_EQ(copy->Size(), 0u) << "the old content is not recorded as present";
        EXPECT_EQ(copy->Status(), LinkStatus::FileOutdated);
        EXPECT_FALSE(copy->IsMissing()) << "a file there is never taken for a deleted one";
        EXPECT_TRUE(TempFiles(dir_.path()).isEmpty());
        tree_.Clear();
        DeleteAllSources();
    }
}

// A copy marked for deletion that was edited after the analysis stays, and
// so do its folders; the other copies go.
TEST_F(TargetStateTest, AMarkedFileEditedSinceTheAnalysisIsNotDeleted)
{
    AddSource("a");
    AddSource("b");
    for (const char* s : {"a", "b"})
        WriteFile(Path(QString::fromLatin1(s) + "/dir/f.txt"), "same", kOld);
    ASSERT_TRUE(Analyze().empty());
    Find("dir")->MarkForDeletion(true);
    WriteFile(Path("b/dir/f.txt"), "the user's edit", kEdited);

    const std::vector<QString> errors = Synchronise();

    ASSERT_EQ(errors.size(), 1u) << Joined(errors);
    EXPECT_EQ(errors[0], "b dir/f.txt: [Deleting] The target has changed since the analysis.");
    EXPECT_FALSE(QFileInfo::exists(Path("a/dir/f.txt")));
    EXPECT_EQ(ReadFile(Path("b/dir/f.txt")), "the user's edit");
}

// Our temporary files left by a killed run go from the folders a run writes
// while it holds the target's lock; a folder named like one is an item, and
// links, folders and the folders not written are left alone.
TEST_F(TargetStateTest, LeftoversOfKilledRunsGoFromTheFoldersALockedRunWrites)
{
    const QString likeTemp = ".tessavine-0123456789abcdef.tmp";
    AddSource("a");
    AddSource("b");
    WriteFile(Path("a/f.txt"), "f", kNew);
    WriteFile(Path("a/sub/g.txt"), "g", kNew);
    WriteFile(Path("a/" + likeTemp + "/inner.txt"), "a folder of the user's", kNew);
    WriteFile(Path("b/quiet/q.txt"), "q", kOld);
    WriteFile(Path("a/quiet/q.txt"), "q", kOld);
    const QStringList leftovers = {"b/.tessavine-1111111111111111.tmp", "b/sub/.tessavine-2222222222222222.tmp"};
    const QStringList kept = {"b/quiet/.tessavine-3333333333333333.tmp"};
    for (const QString& f : leftovers + kept)
        WriteFile(Path(f), "part of a copy", kOld);
    const QString link = "b/.tessavine-4444444444444444.tmp";
    ASSERT_TRUE(QFile::link("f.txt", Path(link)));
    // The run begins after their last change, as a later run would.
    const FILETIME made = FileTimeNow();
    ASSERT_TRUE(WaitUntil([&] { return FileSystemTimeNow() > made; }));
    ASSERT_TRUE(Analyze().empty());

    const std::vector<QString> errors = Synchronise();

    EXPECT_TRUE(errors.empty()) << Joined(errors);
    for (const QString& f : leftovers)
        EXPECT_FALSE(QFileInfo::exists(Path(f))) << f.toStdString();
    for (const QString& f : kept)
        EXPECT_EQ(ReadFile(Path(f)), "part of a copy") << f.toStdString();
    EXPECT_TRUE(QFileInfo(Path(link)).isSymLink());
    EXPECT_EQ(ReadFile(Path("b/" + likeTemp + "/inner.txt")), "a folder of the user's");
    EXPECT_EQ(ReadFile(Path("b/sub/g.txt")), "g");
}

} // namespace
