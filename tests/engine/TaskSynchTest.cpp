// The synchronisation task: delete pass, copy pass, records and counters, on
// real folders and real threads.
#include "TaskFixture.h"

using namespace taskfixture;

namespace {

// Adds nothing to TaskTest: it only groups these cases under their own name and uses the fixture's
// sources, tree, progress record and error list.
class TaskSynchTest : public TaskTest {};

TEST_F(TaskSynchTest, ThreeSourcesEndWithIdenticalTreesAndASecondRunHasNothingToDo)
{
    Source* a = AddSource("a");
    Source* b = AddSource("b", "always"); // its outdated file is replaced through a temporary file
    Source* c = AddSource("c");
    // Seeded random data of 300000 bytes on the newer side, against 1000 bytes on the older one,
    // so the copy must change both the content and the size of b's file.
    const QByteArray big = RandomBytes(300000, 1);
    WriteFile(Path("a/common.txt"), "old common", kOld);
    WriteFile(Path("b/common.txt"), "new common!", kNew);
    WriteFile(Path("a/shared/deep/f.bin"), big, kNew);
    WriteFile(Path("b/shared/deep/f.bin"), RandomBytes(1000, 2), kOld);
    WriteFile(Path("a/onlyA/x.txt"), "x", kOld);
    WriteFile(Path("b/onlyB.txt"), "", kOld);
    WriteFile(Path("a/run.sh"), "#!/bin/sh\n", kOld);
    QFile::setPermissions(Path("a/run.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(Path("c/emptyFolder"));
    ASSERT_TRUE(Analyze().empty());

    const std::vector<QString> errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);

    const auto expected = Snapshot(Path("a"));
    EXPECT_EQ(Snapshot(Path("b")), expected);
    EXPECT_EQ(Snapshot(Path("c")), expected);
    EXPECT_EQ(expected.at("common.txt"), "new common!");
    EXPECT_EQ(expected.at("shared/deep/f.bin"), big);
    EXPECT_TRUE(expected.count("emptyFolder/"));
    EXPECT_TRUE(TempFiles(dir_.path()).isEmpty());
    // A copy takes the newest file's modification time: a/common.txt got b's content, so it now
    // carries kNew.
    for (const char* copy : {"b/shared/deep/f.bin", "c/shared/deep/f.bin", "a/common.txt"})
        EXPECT_EQ(QFileInfo(Path(copy)).lastModified(), kNew) << copy;
    EXPECT_TRUE(QFileInfo(Path("c/run.sh")).permissions() & QFile::ExeOwner);

    const TASKPROGRESS done = *progress_;
    EXPECT_EQ(done.TotalDone + 4, done.Total) << "the four folders created count in the total only";
    EXPECT_GT(done.Items, 0u);
    for (Source* s : {a, b, c})
        EXPECT_TRUE(s->IsInSync()) << "counters: " << s->Missing.files << " missing, " << s->Outdated.files
                                   << " outdated";

    // The tree now says everything is in step: nothing is taken in hand.
    EXPECT_TRUE(Synchronise().empty());
    // The record starts from zero on this run, so all three counters stay at zero when no item
    // needs work.
    EXPECT_EQ(progress_->Total, 0u);
    EXPECT_EQ(progress_->Items, 0u);
    EXPECT_EQ(progress_->TotalDone, 0u);
}

TEST_F(TaskSynchTest, AMarkedFolderGoesFromEveryWritableSourceContentsFirst)
{
    Source* a = AddSource("a");
    AddSource("b");
    Source* readOnly = AddSource("c");
    // With AllowWrite cleared, the deletion walk leaves this source's copies alone, though it
    // still visits them.
    readOnly->Set(SourceOptions::AllowWrite, false);
    for (const char* s : {"a", "b", "c"})
        for (const char* f : {"dir/f1", "dir/f2", "dir/sub/f3"})
            WriteFile(Path(QString("%1/%2").arg(s, f)), "same", kOld);
    WriteFile(Path("a/keep.txt"), "keep", kOld);
    ASSERT_TRUE(Analyze().empty());
    Find("dir")->MarkForDeletion(true);

    const std::vector<QString> errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);

    EXPECT_FALSE(QFileInfo::exists(Path("a/dir")));
    EXPECT_FALSE(QFileInfo::exists(Path("b/dir")));
    // Four entries remain in the snapshot: f1, f2, the folder sub/ and sub/f3.
    EXPECT_EQ(Snapshot(Path("c/dir")).size(), 4u) << "a source without Write keeps its copies";
    EXPECT_EQ(ReadFile(Path("b/keep.txt")), "keep");
    // One item taken in hand; each of the five items visited once, one unit each.
    EXPECT_EQ(progress_->Items, 2u) << "the marked folder and the copy of keep.txt";
    // Five units come from visiting dir, f1, f2, sub and f3. The added 4 is the four bytes of
    // keep.txt copied into b only, because c may not be written.
    EXPECT_EQ(progress_->Total, 5u + 4u);
    EXPECT_EQ(progress_->TotalDone, 5u + 4u);
    // The tree follows the disk: a's link to a deleted file is gone, and the read-only source
    // keeps its link.
    EXPECT_EQ(Find("dir/sub/f3")->FindLink(a), nullptr);
    EXPECT_NE(Find("dir/sub/f3")->FindLink(readOnly), nullptr);
    EXPECT_EQ(a->Deleting.files, 0u);
}

TEST_F(TaskSynchTest, AFailedDeletionKeepsItsFolderAndTheFoldersAboveAndStopsTheWalk)
{
    Source* a = AddSource("a");
    AddSource("b");
    for (const char* s : {"a", "b"})
        for (const char* f : {"top/mid/a.txt", "top/mid/b.txt", "top/z.txt"})
            WriteFile(Path(QString("%1/%2").arg(s, f)), "same", kOld);
    // A read-only file cannot be deleted.
    ASSERT_TRUE(QFile::setPermissions(Path("b/top/mid/a.txt"), QFile::ReadOwner | QFile::ReadGroup));
    ASSERT_TRUE(Analyze().empty());
    Find("top")->MarkForDeletion(true);

    const std::vector<QString> errors = Synchronise();

    // Only b's read-only file fails, and the walk stops there, so there is no second error.
    ASSERT_EQ(errors.size(), 1u) << Joined(errors);
    // An error reads as source name, item path, the action in brackets, then the error text.
    EXPECT_TRUE(errors[0].startsWith("b top/mid/a.txt: [Deleting] Error vcl:")) << errors[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(Path("a/top/mid/a.txt")));
    EXPECT_TRUE(QFileInfo::exists(Path("b/top/mid/a.txt")));
    for (const char* s : {"a", "b"}) {
        EXPECT_TRUE(QFileInfo::exists(Path(QString(s) + "/top/mid/b.txt"))) << "later children are not attempted";
        EXPECT_TRUE(QFileInfo::exists(Path(QString(s) + "/top/z.txt")));
    }
    // a/top/mid still holds b.txt, which the walk never reached, so the folder and its link to a
    // both remain.
    EXPECT_NE(Find("top/mid")->FindLink(a), nullptr);
}

// An overwrite mark may outlive the Write permission; the task never writes
// a copy that may not be written.
TEST_F(TaskSynchTest, AnOverwriteMarkWritesOnlyWhereWriteIsPermitted)
{
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "writable" : "write removed");
        Source* a = AddSource(writable ? "a1" : "a2");
        Source* b = AddSource(writable ? "b1" : "b2");
        WriteFile(a->GetPath(PathRoot::Folder) + "f.txt", "AAAA", kNew);
        WriteFile(b->GetPath(PathRoot::Folder) + "f.txt", "BBBB", kNew); // same time and size: in step
        ASSERT_TRUE(Analyze().empty());
        Structure* item = Find("f.txt");
        // Equal times and sizes leave either copy as the newest, so this picks whichever link is
        // not.
        StructLink* copy = item->FirstLink()->IsNewest() ? item->FirstLink()->Next() : item->FirstLink();
        const QString target = copy->GetPath(PathRoot::Folder);
        const QByteArray newest = ReadFile(item->Newest()->GetPath(PathRoot::Folder));
        const QByteArray old = ReadFile(target);
        item->CheckInSync();
        copy->SetOverwrite(true);
        ASSERT_TRUE(copy->IsOverwriteMarked());
        // Write is set only after the mark, so the mark is already in place when the permission is
        // taken away.
        copy->SetCanWrite(writable);

        const std::vector<QString> errors = Synchronise();
        EXPECT_TRUE(errors.empty()) << Joined(errors);
        // The newest content arrives only when writing is allowed. Otherwise the target keeps its
        // own bytes and no error is reported.
        EXPECT_EQ(ReadFile(target), writable ? newest : old);

        // Both the tree and the sources are cleared, and the next round uses other folder names,
        // so it starts from an empty project.
        tree_.Clear();
        DeleteAllSources();
    }
}

TEST_F(TaskSynchTest, TheRecordFollowsTheCopiesAndAFolderCountsOnlyInTheTotal)
{
    AddSource("a");
    AddSource("b");
    WriteFile(Path("a/d/file.bin"), RandomBytes(100000, 3), kOld);
    ASSERT_TRUE(Analyze().empty());

    EXPECT_TRUE(Synchronise().empty());

    const TASKPROGRESS p = *progress_;
    // 100000 bytes for the file plus one unit for folder d made in b. TotalDone leaves that folder
    // out, which gives 100000.
    EXPECT_EQ(p.Total, 100001u);
    EXPECT_EQ(p.TotalDone, 100000u);
    // Two items: the folder d and the file copied into it. The record keeps the name of the last
    // one.
    EXPECT_EQ(p.Items, 2u);
    EXPECT_EQ(p.FileSize, 100000u);
    EXPECT_EQ(p.FileDone, 100000u);
    EXPECT_EQ(p.Name, "d/file.bin");
}

TEST_F(TaskSynchTest, CancellingADeletionWalkStopsBetweenItemsAndKeepsTheFolder)
{
    Source* a = AddSource("a");
    AddSource("b");
    // There are enough files that the walk is still running when the cancel arrives after 50
    // units.
    constexpr int kFiles = 20000;
    QDir().mkpath(Path("a/many"));
    for (int i = 0; i < kFiles; ++i) {
        // The numbers are zero-padded to five digits, f00000 to f19999, and each file is left
        // empty.
        QFile f(Path(QString("a/many/f%1").arg(i, 5, 10, QChar('0'))));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(Analyze().empty());
    Find("many")->MarkForDeletion(true);

    // The task is started directly instead of through Synchronise, so it can be terminated while
    // it runs.
    auto task = std::make_shared<TTask_Synch>(&tree_);
    Start(task);
    // The cancel is sent only once at least 50 units are done, so some files are already gone.
    ASSERT_TRUE(WaitUntil([&] { return ProgressOf(*task).TotalDone >= 50; }));
    task->Terminate();
    ASSERT_TRUE(task->WaitFor(60000));

    EXPECT_EQ(errors_->Count(), 0) << "a cancel is no error";
    const int left = int(QDir(Path("a/many")).entryList(QDir::Files).size());
    EXPECT_GT(left, 0) << "the walk went on after the cancel";
    // Some files were deleted before the cancel and some were left, so the count is strictly
    // between zero and kFiles.
    EXPECT_LT(left, kFiles);
    EXPECT_TRUE(QFileInfo(Path("a/many")).isDir());
    // The tree agrees with the disk: a copy remains exactly where its file does.
    for (Structure* item = Find("many")->FirstChild(); item; item = item->Next())
        EXPECT_EQ(item->FindLink(a) != nullptr, QFileInfo::exists(Path("a/" + item->GetPath())))
            << item->GetPath().toStdString();
    // The folder still has files on disk, so its link to a is kept.
    EXPECT_NE(Find("many")->FindLink(a), nullptr);
}

} // namespace
