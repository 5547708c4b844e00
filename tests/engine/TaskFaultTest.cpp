// A synchronisation under failure: cancel, a full file system, a folder the
// account may not write, sources that change under the copy, read-only
// targets and a process killed mid-way. In every case the failures are
// listed with their steps, the other targets complete, nothing failed is
// recorded as copied and no temporary file is left behind.
#include "TaskFixture.h"

#include <filesystem>

#include "ThrowawayUser.h"
#include "Tmpfs.h"
#include "filesystem/Fsi.h"
#include "filesystem/Password.h"
#include "engine/CommitPool.h"
#include "engine/SmallCopy.h"
#include "foundation/Tfile_qzfd.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <ostream>

using namespace taskfixture;

namespace {

// Large enough that its copy is still under way when the test, polling
// every millisecond, stalls it at its first bytes: a copy in the kernel
// moves several MiB in that time.
constexpr qsizetype kLarge = 64 << 20;

bool Contains(const std::vector<QString>& texts, const QString& text)
{
    for (const QString& t : texts)
        if (t == text)
            return true;
    return false;
}

class TaskFaultTest : public TaskTest {};

TEST_F(TaskFaultTest, CancellingALargeCopyAbortsItEverywhereAndStartsNothingMore)
{
    Source* a = AddSource("a");
    Source* b = AddSource("b");           // lacks the file
    Source* c = AddSource("c", "always"); // holds an old one: written through a temporary file
    WriteFile(Path("a/big.bin"), QByteArray(kLarge, 'n'), kNew);
    WriteFile(Path("c/big.bin"), "old", kOld);
    WriteFile(Path("a/later.txt"), "later", kOld);
    ASSERT_TRUE(Analyze().empty());

    auto task = std::make_shared<TTask_Synch>(&tree_);
    Start(task);
    ASSERT_TRUE(WaitUntil([&] { return StallAtFirstBytes(*task); }));
    EXPECT_LT(progress_->FileDone, progress_->FileSize);
    task->Terminate();
    // The task asks the reader to abort at its next 500 ms step.
    EXPECT_TRUE(WaitUntil([&] { return a->Ant()->IsAborted(); }));
    task->Unlock();
    ASSERT_TRUE(task->WaitFor(60000));

    const std::vector<QString> errors = Texts(*errors_);
    EXPECT_TRUE(Contains(errors, "a big.bin: [in: Reading file] Aborted")) << Joined(errors);
    EXPECT_TRUE(Contains(errors, "b big.bin: [out: Writing File] Operation aborted!")) << Joined(errors);
    EXPECT_TRUE(Contains(errors, "c big.bin: [out: Writing File] Operation aborted!")) << Joined(errors);
    EXPECT_EQ(errors.size(), 3u) << Joined(errors);
    EXPECT_FALSE(QFileInfo::exists(Path("b/big.bin"))) << "a partly written target is removed";
    EXPECT_EQ(ReadFile(Path("c/big.bin")), "old");
    EXPECT_TRUE(TempFiles(dir_.path()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Path("b/later.txt"))) << "no item is started after the cancel";
    EXPECT_EQ(progress_->Items, 1u);
    EXPECT_TRUE(Find("big.bin")->FindLink(b)->IsMissing()) << "nothing aborted is recorded as copied";
    EXPECT_EQ(Find("big.bin")->FindLink(c)->Size(), 3u);
}

// Cancelled at three points of a run of small files, large ones and a
// folder marked for deletion, and in a run of that deletion alone, the run
// says it was cancelled and how many target copies and deletions it left
// undone, as the disk shows them.
struct CancelCase {
    const char* name;
    // Checked under the task lock; once it holds, the task is stalled there
    // and cancelled.
    bool (*at)(const TASKPROGRESS&);
    bool deletionsLeft; // cancelled before the deletion walk ended
    bool copies = true; // false: the run has only the deletion to do
};

void PrintTo(const CancelCase& c, std::ostream* os)
{
    *os << c.name;
}

class TaskCancelTest : public TaskTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(TaskCancelTest, ACancelledRunCountsWhatItLeftUndone)
{
    const int kFiles = GetParam().copies ? 300 : 0;
    constexpr int kGone = 400;
    const auto name = [](int i) {
        // Every 50th a large one, copied through the reader's ring.
        return QString(i % 50 == 25 ? "f%1.bin" : "f%1.txt").arg(i, 3, 10, QChar('0'));
    };
    const QStringList sources = {"a", "b", "c"};
    AddSource("a");
    AddSource("b");          // lacks the files
    AddSource("c", "always"); // holds old ones
    for (int i = 0; i < kFiles; ++i) {
        WriteFile(Path("a/" + name(i)), i % 50 == 25 ? RandomBytes(4 << 20, quint32(i)) : "new " + QByteArray::number(i),
                  kNew);
        WriteFile(Path("c/" + name(i)), "old", kOld);
    }
    for (const QString& s : sources)
        for (int i = 0; i < kGone; ++i)
            WriteFile(Path(s + "/gone/" + name(i)), "going");
    ASSERT_TRUE(Analyze().empty());
    Find("gone")->MarkForDeletion(true);

    auto task = std::make_shared<TTask_Synch>(&tree_);
    progress_ = std::make_shared<TASKPROGRESS>();
    errors_ = std::make_shared<ErrorList>();
    task->Lock(); // held from the start when the case says so
    task->Run(nullptr, progress_, errors_);
    while (!GetParam().at(*progress_)) {
        task->Unlock();
        Sleep(0);
        task->Lock();
    }
    task->Terminate();
    task->Unlock();
    ASSERT_TRUE(task->WaitFor(60000));

    uint64_t copiesLeft = 0;
    for (int i = 0; i < kFiles; ++i)
        for (const char* target : {"b/", "c/"})
            if (ReadFile(Path(target + name(i))) != ReadFile(Path("a/" + name(i))))
                ++copiesLeft;
    uint64_t deletionsLeft = 0;
    for (const QString& s : sources) {
        deletionsLeft += QFileInfo::exists(Path(s + "/gone")) ? 1 : 0;
        for (int i = 0; i < kGone; ++i)
            deletionsLeft += QFileInfo::exists(Path(s + "/gone/" + name(i))) ? 1 : 0;
    }
    ASSERT_GT(copiesLeft + deletionsLeft, 0u) << "the run was not cut short";
    EXPECT_EQ(copiesLeft > 0, GetParam().copies);
    EXPECT_EQ(deletionsLeft > 0, GetParam().deletionsLeft);
    const TASKPROGRESS p = ProgressOf(*task);
    EXPECT_TRUE(p.Cancelled);
    EXPECT_EQ(p.CopiesUndone, copiesLeft);
    EXPECT_EQ(p.DeletionsUndone, deletionsLeft);
    EXPECT_EQ(CancelledText(p, true).toStdString(),
              QString("Operation cancelled: %1 copies and %2 deletions were not done.")
                  .arg(copiesLeft)
                  .arg(deletionsLeft)
                  .toStdString());
    EXPECT_TRUE(TempFiles(dir_.path()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Points, TaskCancelTest,
    ::testing::Values(CancelCase{"BeforeTheTotals", [](const TASKPROGRESS&) { return true; }, true},
                      CancelCase{"InTheDeletionWalk", [](const TASKPROGRESS& p) { return p.TotalDone >= 20; }, true},
                      CancelCase{"InTheCopyPass", [](const TASKPROGRESS& p) { return p.Items >= 100; }, false},
                      CancelCase{"OnlyDeletionsLeft", [](const TASKPROGRESS& p) { return p.TotalDone >= 20; }, true,
                                 false}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

// The time of the file as its file system keeps it.
FILETIME TimeOnDisk(const QString& path)
{
    FILETIME time = 0;
    fsiDateGet(path, time);
    return time;
}

// A copy that failed after its target was emptied leaves the emptied file:
// 0 bytes, older than any copy, recorded so, and never missing.
void ExpectEmptiedAndOutdated(const QString& path, const StructLink& copy)
{
    ASSERT_TRUE(QFileInfo::exists(path)) << "the target that existed keeps its name";
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_LT(TimeOnDisk(path), FILETIME(kOld.toSecsSinceEpoch() + kFileTimeUnixEpoch) * kFileTimeTicksPerSecond);
    EXPECT_FALSE(copy.IsMissing());
    EXPECT_EQ(copy.Status(), LinkStatus::FileOutdated);
    EXPECT_EQ(copy.Size(), 0u);
    EXPECT_EQ(copy.Time(), TimeOnDisk(path)) << "the record says what the disk holds";
}

TEST_F(TaskFaultTest, AFullTargetFailsAloneWhileTheOthersComplete)
{
    const ScopedTmpfs tiny(Path("full"), "1m");
    if (!tiny.Mounted())
        GTEST_SKIP() << "cannot mount a 1 MiB tmpfs (needs root with mount rights)";
    Source* a = AddSource("a");
    AddSource("b");
    Source* full = AddSource("full");
    AddSource("d");
    WriteFile(Path("a/big.bin"), QByteArray(3 << 20, 'b'), kNew);
    WriteFile(Path("a/small.txt"), "small", kNew);
    ASSERT_TRUE(Analyze().empty());

    const std::vector<QString> errors = Synchronise();

    ASSERT_EQ(errors.size(), 1u) << Joined(errors);
    EXPECT_TRUE(errors[0].startsWith("full big.bin: [out: Writing File] Error vcl:WriteFile.112:"))
        << errors[0].toStdString();
    EXPECT_EQ(Snapshot(Path("b")), Snapshot(Path("a")));
    EXPECT_EQ(Snapshot(Path("d")), Snapshot(Path("a")));
    EXPECT_FALSE(QFileInfo::exists(Path("full/big.bin")));
    EXPECT_EQ(ReadFile(Path("full/small.txt")), "small");
    EXPECT_TRUE(Find("big.bin")->FindLink(full)->IsMissing()) << "the failed copy is not recorded as copied";
    EXPECT_EQ(full->Missing.files, 1u);
    EXPECT_TRUE(a->IsInSync());
}

// A copy that fails leaves the target it wrote in place emptied, dated long
// ago, as the record says; a copy the target lacked leaves nothing. A user's
// file that took a new copy's name meanwhile stays the user's.
TEST_F(TaskFaultTest, AFailedCopyLeavesTheEmptiedTargetAndNoUsersFileTouched)
{
    const ScopedTmpfs tiny(Path("full"), "1m");
    if (!tiny.Mounted())
        GTEST_SKIP() << "cannot mount a 1 MiB tmpfs (needs root with mount rights)";
    AddSource("a");
    Source* inPlace = AddSource("full/in-place"); // an older copy above the threshold
    AddSource("full/new");                        // none at the analysis
    WriteFile(Path("a/big.bin"), QByteArray(3 << 20, 'b'), kNew);
    WriteFile(Path("full/in-place/big.bin"), "old", kOld);
    QDir().mkpath(Path("full/new"));
    ASSERT_TRUE(Analyze().empty());
    WriteFile(Path("full/new/big.bin"), "the user's", kNew);

    const std::vector<QString> errors = Synchronise();

    ASSERT_EQ(errors.size(), 2u) << Joined(errors);
    for (const QString& e : errors)
        EXPECT_TRUE(e.contains("[out: Writing File] Error vcl:WriteFile.112:")) << e.toStdString();
    ExpectEmptiedAndOutdated(Path("full/in-place/big.bin"), *Find("big.bin")->FindLink(inPlace));
    EXPECT_EQ(inPlace->Missing.files, 0u);
    EXPECT_EQ(ReadFile(Path("full/new/big.bin")), "the user's");
    EXPECT_TRUE(TempFiles(Path("full")).isEmpty());
}

// A small file copied whole fails on a full disk after its target was
// emptied: the emptied target stays, outdated, as for a large one.
TEST_F(TaskFaultTest, ASmallCopyThatFailsAfterItsTargetWasEmptiedLeavesItOutdated)
{
    const ScopedTmpfs tiny(Path("full"), "1m");
    if (!tiny.Mounted())
        GTEST_SKIP() << "cannot mount a 1 MiB tmpfs (needs root with mount rights)";
    AddSource("a");
    Source* inPlace = AddSource("full/in-place");
    WriteFile(Path("a/small.bin"), QByteArray(20 << 10, 's'), kNew);
    WriteFile(Path("full/in-place/small.bin"), "old", kOld);
    ASSERT_TRUE(Analyze().empty());
    // Room for the emptied target only.
    FillUp(Path("full/filler"));

    const std::vector<QString> errors = Synchronise();

    ASSERT_EQ(errors.size(), 1u) << Joined(errors);
    EXPECT_TRUE(errors[0].startsWith("in-place small.bin: [out: Writing File] Error vcl:WriteFile.112:"))
        << errors[0].toStdString();
    ExpectEmptiedAndOutdated(Path("full/in-place/small.bin"), *Find("small.bin")->FindLink(inPlace));
}

// A copy in place fails on a full disk after it emptied its target, on a
// source that deletes ghosts: the emptied target keeps the file's name, so
// the next analysis finds it there, older, not deleted; the next run copies
// it, and every source ends with the newest content. Whichever way the file
// is copied: whole by a copying thread, through the reader's blocks, or
// straight from the source's file.
TEST_F(TaskFaultTest, ACopyThatFailsAfterEmptyingItsTargetLetsTheNextRunCopyItAgainNotDeleteIt)
{
    struct Case {
        const char* name;
        qsizetype size;
    };
    for (const Case& c : {Case{"whole", 20 << 10}, Case{"blocks", 200 << 10}, Case{"direct", 2 << 20}}) {
        SCOPED_TRACE(c.name);
        const QString set = QString::fromLatin1(c.name);
        const ScopedTmpfs tiny(Path(set + "/disk"), "4m");
        if (!tiny.Mounted())
            GTEST_SKIP() << "cannot mount a 4 MiB tmpfs (needs root with mount rights)";
        AddSource(set + "/a");
        Source* ghosts = AddSource(set + "/disk/b"); // the threshold "never": written in place
        ghosts->Set(SourceOptions::DeleteGhosts, true);
        const QByteArray content = RandomBytes(c.size, 7);
        WriteFile(Path(set + "/a/big.bin"), content, kNew);
        WriteFile(Path(set + "/disk/b/big.bin"), "old", kOld);
        for (const char* s : {"/a/", "/disk/b/"})
            WriteFile(Path(set + s + "same.txt"), "same", kOld);
        ASSERT_TRUE(Analyze().empty());
        FillUp(Path(set + "/disk/filler"));

        std::vector<QString> errors = Synchronise();

        ASSERT_EQ(errors.size(), 1u) << Joined(errors);
        EXPECT_TRUE(errors[0].startsWith("b big.bin: [out: Writing File] Error vcl:WriteFile.112:"))
            << Joined(errors);
        ExpectEmptiedAndOutdated(Path(set + "/disk/b/big.bin"), *Find("big.bin")->FindLink(ghosts));
        EXPECT_EQ(ghosts->Missing.files, 0u);
        EXPECT_EQ(ghosts->Outdated.files, 1u);
        EXPECT_TRUE(TempFiles(Path(set)).isEmpty());

        ASSERT_TRUE(QFile::remove(Path(set + "/disk/filler")));
        errors = AnalyzeAfresh();
        ASSERT_TRUE(errors.empty()) << Joined(errors);
        EXPECT_FALSE(Find("big.bin")->IsDeleteMarked()) << "the emptied target is taken for a deleted file";
        errors = Synchronise();

        EXPECT_TRUE(errors.empty()) << Joined(errors);
        EXPECT_EQ(ReadFile(Path(set + "/a/big.bin")), content);
        EXPECT_EQ(ReadFile(Path(set + "/disk/b/big.bin")), content);
        tree_.Clear();
        DeleteAllSources();
    }
}

constexpr char kLateStandInChild[] = "TESSAVINE_TASK_LATE_STAND_IN_CHILD";

// A file system that keeps no time given to a file (strace makes every time
// set in the child a no-op) would date an emptied target from now, later
// than every copy: the target is not emptied but kept until the commit, so
// the copy that fails on a full disk leaves its old content, and the next
// analysis takes the source's copy for the newest, not an empty file. For
// each way a file is copied.
TEST_F(TaskFaultTest, ATargetItsFileSystemWouldDateLaterThanTheCopiesIsNeverEmptied)
{
    if (qEnvironmentVariableIsSet(kLateStandInChild)) {
        const QString set = qEnvironmentVariable(kLateStandInChild);
        Source::Create(set + "/a");
        Source* b = Source::Create(set + "/disk/b");
        b->SetTmpFileMaxSize("never");
        Analyze();
        const std::vector<QString> errors = Synchronise();
        const StructLink* copy = Find("big.bin")->FindLink(b);
        // What the child saw and recorded, for the parent to check.
        WriteFile(set + "/child.txt",
                  QByteArray::fromStdString(Joined(errors)) + QByteArray::number(copy->Size()) + " " +
                      QByteArray::number(copy->IsMissing()),
                  kNew);
        return;
    }
    if (QStandardPaths::findExecutable("strace").isEmpty())
        GTEST_SKIP() << "strace is not installed";
    struct Case {
        const char* name;
        qsizetype size;
    };
    for (const Case& c : {Case{"whole", 20 << 10}, Case{"blocks", 200 << 10}, Case{"direct", 2 << 20}}) {
        SCOPED_TRACE(c.name);
        const QString set = Path(QString::fromLatin1(c.name));
        const ScopedTmpfs tiny(set + "/disk", "4m");
        if (!tiny.Mounted())
            GTEST_SKIP() << "cannot mount a 4 MiB tmpfs (needs root with mount rights)";
        const QByteArray content = RandomBytes(c.size, 11);
        WriteFile(set + "/a/big.bin", content, kNew);
        WriteFile(set + "/disk/b/big.bin", "old", kOld);
        FillUp(set + "/disk/filler");

        ASSERT_TRUE(RunThisTestTraced({"-o", "/dev/null", "-e", "trace=utimensat", "-e", "inject=utimensat:retval=0"},
                                      kLateStandInChild, set));

        const QString child = QString::fromUtf8(ReadFile(set + "/child.txt"));
        EXPECT_TRUE(child.startsWith("b big.bin: [out: Writing File] Error vcl:WriteFile.112:")) << child.toStdString();
        EXPECT_TRUE(child.endsWith("\n3 0")) << "recorded as it stands: " << child.toStdString();
        EXPECT_EQ(ReadFile(set + "/disk/b/big.bin"), "old") << "an empty file dated now took the target's place";
        EXPECT_TRUE(TempFiles(set).isEmpty());

        ASSERT_TRUE(QFile::remove(set + "/disk/filler"));
        Source* a = Source::Create(set + "/a");
        Source::Create(set + "/disk/b")->SetTmpFileMaxSize("never");
        ASSERT_TRUE(Analyze().empty());
        EXPECT_EQ(Find("big.bin")->Newest(), Find("big.bin")->FindLink(a));
        const std::vector<QString> errors = Synchronise();

        EXPECT_TRUE(errors.empty()) << Joined(errors);
        EXPECT_EQ(ReadFile(set + "/a/big.bin"), content);
        EXPECT_EQ(ReadFile(set + "/disk/b/big.bin"), content);
        tree_.Clear();
        DeleteAllSources();
    }
}

// ext4 keeps no time before 1901: an empty file there is older than the
// newest copy and the target's own, but later than a third source's copy
// from 1850. The target is kept, not emptied, so the copy that fails on the
// full image leaves its old content.
TEST_F(TaskFaultTest, AnEmptiedTargetMustBeOlderThanTheCopiesOfEverySource)
{
    const ScopedExt4Image disk(Path("disk.img"), Path("disk"));
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot loop-mount an ext4 image (needs root with mount rights)";
    const ScopedTmpfs anyTime(Path("c"), "1m"); // keeps times before 1901
    if (!anyTime.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs (needs root with mount rights)";
    Source* a = AddSource("a");
    Source* b = AddSource("disk/b");
    AddSource("c");
    const QByteArray content = RandomBytes(200 << 10, 13);
    const auto year = [](int y) { return QDateTime(QDate(y, 1, 1), QTime(0, 0), Qt::UTC); };
    WriteFile(Path("a/big.bin"), content, year(1950));
    WriteFile(Path("disk/b/big.bin"), "old", year(1920));
    WriteFile(Path("c/big.bin"), "oldest", year(1850));
    ASSERT_TRUE(Analyze().empty());
    FillUp(Path("disk/filler"));

    const std::vector<QString> errors = Synchronise();

    ASSERT_EQ(errors.size(), 1u) << Joined(errors);
    EXPECT_TRUE(errors[0].startsWith("b big.bin: [out: Writing File] Error vcl:WriteFile.112:")) << Joined(errors);
    EXPECT_EQ(ReadFile(Path("disk/b/big.bin")), "old") << "an empty file later than a copy took the target's place";
    EXPECT_EQ(Find("big.bin")->FindLink(b)->Size(), 3u);
    EXPECT_EQ(ReadFile(Path("c/big.bin")), content);
    EXPECT_TRUE(Find("big.bin")->FindLink(a)->IsNewest());
    EXPECT_TRUE(TempFiles(Path("disk")).isEmpty());
}

// Cancelled while files wait in their target's commit pool, the task ends
// only once each is settled: every target whole, old or new, as its record
// says, no temporary file left, and the pool's failures listed.
TEST_F(TaskFaultTest, ACancelSettlesEveryFileOfThePoolsBeforeTheTaskEnds)
{
    constexpr int kFiles = 200;
    constexpr qsizetype kBig = 32 << 20;
    AddSource("a");
    Source* b = AddSource("b", "always");
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QString("f%1.txt").arg(i, 3, 10, QChar('0'));
        WriteFile(Path("a/" + name), "new", kNew);
        WriteFile(Path("b/" + name), "old", kOld);
    }
    ASSERT_TRUE(QFile::setPermissions(Path("b/f000.txt"), QFile::ReadOwner)); // its replacement fails
    WriteFile(Path("a/z.bin"), QByteArray(kBig, 'z'), kNew);
    ASSERT_TRUE(Analyze().empty());

    auto task = std::make_shared<TTask_Synch>(&tree_);
    Start(task);
    // Cancelled while the last, large file is copied and the small ones settle.
    ASSERT_TRUE(WaitUntil([&] {
        task->Lock();
        const bool inFlight = progress_->FileSize == uint64_t(kBig) && progress_->FileDone > 0;
        task->Unlock();
        return inFlight;
    }));
    task->Terminate();
    ASSERT_TRUE(task->WaitFor(60000));

    EXPECT_TRUE(TempFiles(Path("b")).isEmpty());
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QString("f%1.txt").arg(i, 3, 10, QChar('0'));
        SCOPED_TRACE(name.toStdString());
        const QByteArray data = ReadFile(Path("b/" + name));
        ASSERT_TRUE(data == "new" || data == "old") << data.toStdString();
        const Structure* item = Find(name);
        EXPECT_EQ(item->FindLink(b)->Time() == item->Newest()->Time(), data == "new") << "record and disk differ";
    }
    const std::vector<QString> errors = Texts(*errors_);
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const QString& e) {
        return e.startsWith("b f000.txt: [out: settling 'temp' file] Error vcl:");
    })) << Joined(errors);
}

TEST_F(TaskFaultTest, AFolderTheAccountMayNotWriteFailsWithItsStepWhileTheOthersComplete)
{
    ThrowawayUser user;
    if (!user.Available())
        GTEST_SKIP() << user.Reason().toStdString();
    const Protection protection;
    AddSource("a");
    Source* locked = AddSource("locked");
    AddSource("c");
    UseAccount(locked, user, dir_.path());
    WriteFile(Path("a/file.txt"), "content", kNew);
    WriteFile(Path("a/sub/inner.txt"), "inner", kNew);
    const std::vector<QString> analysis = Analyze();
    ASSERT_TRUE(analysis.empty()) << Joined(analysis);
    ASSERT_FALSE(locked->Has(SourceState::BadCredentials));

    const std::vector<QString> errors = Synchronise();

    EXPECT_EQ(errors.size(), 3u) << Joined(errors);
    for (const QString& e : errors)
        EXPECT_TRUE(e.startsWith("locked ")) << e.toStdString();
    EXPECT_TRUE(Contains(errors, "locked file.txt: [out: Creating File] Error vcl:CreateFile.5: Permission denied"))
        << Joined(errors);
    EXPECT_TRUE(Snapshot(Path("locked")).empty());
    EXPECT_EQ(Snapshot(Path("c")), Snapshot(Path("a")));
    EXPECT_TRUE(Find("file.txt")->FindLink(locked)->IsMissing());
}

// Above the threshold, a file of another owner that the account may write
// but not replace (its folder is sticky) is never cut: the copy fails before
// a byte of it is lost, and a file of the account's own takes the copy.
TEST_F(TaskFaultTest, ATimeOrPermissionsThatCannotBeSetFailTheCopy)
{
    ThrowawayUser user;
    if (!user.Available())
        GTEST_SKIP() << user.Reason().toStdString();
    const Protection protection;
    AddSource("a");
    Source* shared = AddSource("shared"); // above the threshold: written in place
    AddSource("c");
    UseAccount(shared, user, dir_.path());
    WriteFile(Path("a/big.bin"), QByteArray(1 << 20, 'n'), kNew);
    WriteFile(Path("a/new.txt"), "new", kNew);
    WriteFile(Path("shared/big.bin"), "old, root's", kOld);
    const QFile::Permissions everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup |
                                        QFile::ReadOther | QFile::WriteOther;
    ASSERT_TRUE(QFile::setPermissions(Path("shared/big.bin"), everyone));
    ASSERT_TRUE(QFile::setPermissions(Path("shared"), everyone | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    std::filesystem::permissions(QFile::encodeName(Path("shared")).toStdString(),
                                 std::filesystem::perms::sticky_bit, std::filesystem::perm_options::add);
    const std::vector<QString> analysis = Analyze();
    ASSERT_TRUE(analysis.empty()) << Joined(analysis);

    const std::vector<QString> errors = Synchronise();

    ASSERT_EQ(errors.size(), 1u) << Joined(errors);
    EXPECT_TRUE(errors[0].startsWith("shared big.bin: [out: Creating File] Error vcl:ReplaceFile.5: "))
        << Joined(errors);
    EXPECT_EQ(ReadFile(Path("shared/big.bin")), "old, root's");
    EXPECT_EQ(Find("big.bin")->FindLink(shared)->Size(), 11u) << "the failed copy is not recorded as copied";
    EXPECT_EQ(ReadFile(Path("shared/new.txt")), "new") << "a file of the account's own takes them";
    EXPECT_EQ(Snapshot(Path("c")), Snapshot(Path("a")));
    EXPECT_TRUE(TempFiles(dir_.path()).isEmpty());
}

// The source must be the file the analysis recorded.
TEST_F(TaskFaultTest, ASourceFileRemovedOrGrownUnderItsCopyFailsTheItemOnly)
{
    struct Case {
        const char* name;
        bool grow;
        const char* step;
    };
    for (const Case& c : {Case{"removed", false, "in: Opening file"}, Case{"grown", true, "in: Reading file"}}) {
        SCOPED_TRACE(c.name);
        const QString set = QString::fromLatin1(c.name);
        AddSource(set + "/a");
        AddSource(set + "/b", "always");
        AddSource(set + "/c");
        const QString source = Path(set + "/a/f.bin");
        WriteFile(source, QByteArray(c.grow ? kLarge : 1000, 'n'), kNew);
        WriteFile(Path(set + "/b/f.bin"), "old", kOld);
        WriteFile(Path(set + "/a/z.txt"), "z", kNew);
        ASSERT_TRUE(Analyze().empty());

        std::vector<QString> errors;
        if (c.grow) {
            // Grown while the copy is stalled in flight on the task lock.
            auto task = std::make_shared<TTask_Synch>(&tree_);
            Start(task);
            ASSERT_TRUE(WaitUntil([&] { return StallAtFirstBytes(*task); }));
            {
                QFile f(source);
                EXPECT_TRUE(f.open(QIODevice::Append) && f.write("+") == 1);
            }
            task->Unlock();
            ASSERT_TRUE(task->WaitFor(60000));
            errors = Texts(*errors_);
        } else {
            ASSERT_TRUE(QFile::remove(source));
            errors = Synchronise();
        }
        EXPECT_EQ(errors.size(), 3u) << Joined(errors);
        EXPECT_TRUE(errors[0].startsWith("a f.bin: [" + QString::fromLatin1(c.step) + "] ")) << Joined(errors);
        EXPECT_TRUE(Contains(errors, "b f.bin: [out: Writing File] Operation aborted!")) << Joined(errors);
        EXPECT_TRUE(Contains(errors, "c f.bin: [out: Writing File] Operation aborted!")) << Joined(errors);
        EXPECT_EQ(ReadFile(Path(set + "/b/f.bin")), "old");
        EXPECT_FALSE(QFileInfo::exists(Path(set + "/c/f.bin")));
        EXPECT_TRUE(TempFiles(dir_.path()).isEmpty());
        EXPECT_EQ(ReadFile(Path(set + "/b/z.txt")), "z") << "the next item is copied";
        EXPECT_EQ(ReadFile(Path(set + "/c/z.txt")), "z");

        tree_.Clear();
        DeleteAllSources();
    }
}

// A read-only target is refused alike through a temporary file and in
// place, before it is emptied.
TEST_F(TaskFaultTest, AReadOnlyTargetKeepsItsContentWhenItsReplacementFails)
{
    for (const char* threshold : {"always", "never"}) {
        SCOPED_TRACE(threshold);
        const bool throughTemp = QByteArray(threshold) == "always";
        const QString set = QString::fromLatin1(threshold);
        AddSource(set + "/a");
        Source* ro = AddSource(set + "/ro", threshold);
        AddSource(set + "/c");
        WriteFile(Path(set + "/a/f.txt"), "new content", kNew);
        WriteFile(Path(set + "/ro/f.txt"), "old", kOld);
        ASSERT_TRUE(QFile::setPermissions(Path(set + "/ro/f.txt"), QFile::ReadOwner | QFile::ReadGroup));
        ASSERT_TRUE(Analyze().empty());

        const std::vector<QString> errors = Synchronise();

        ASSERT_EQ(errors.size(), 1u) << Joined(errors);
        const QString step = throughTemp ? "out: settling 'temp' file" : "out: Creating File";
        EXPECT_TRUE(errors[0].startsWith("ro f.txt: [" + step + "] Error vcl:ReplaceFile.5: ")) << Joined(errors);
        EXPECT_EQ(ReadFile(Path(set + "/ro/f.txt")), "old");
        EXPECT_EQ(Find("f.txt")->FindLink(ro)->Size(), 3u) << "the failed copy is not recorded";
        EXPECT_EQ(ReadFile(Path(set + "/c/f.txt")), "new content");
        EXPECT_TRUE(TempFiles(dir_.path()).isEmpty());

        tree_.Clear();
        DeleteAllSources();
    }
}

// The child process of the next test: synchronises the two folders it is
// given, until it is killed.
constexpr char kChildVariable[] = "TESSAVINE_TASK_KILL_CHILD";
constexpr int kKillFiles = 500;

QString KillFileName(int i)
{
    return QString("f%1.bin").arg(i, 4, 10, QChar('0'));
}

TEST_F(TaskFaultTest, AKilledSynchronisationLeavesEveryTargetWhollyOldOrNew)
{
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        const QString folder = qEnvironmentVariable(kChildVariable);
        Source::Create(folder + "/a");
        Source::Create(folder + "/b")->SetTmpFileMaxSize("always");
        Analyze();
        Synchronise();
        return;
    }

    // Files through the reader's ring, and small ones each copied whole by
    // one of the copying threads, several at once.
    struct Case {
        const char* set;
        qsizetype oldSize, newSize;
        int inFlight; // temporary files at most: the commit pool's and those being written
    };
    for (const Case& c : {Case{"ring", 48 << 10, 64 << 10, CommitPool::kMaxInFlight + 1},
                          Case{"small", 2 << 10, 4 << 10, CommitPool::kMaxInFlight + SmallCopyPool::kThreads}}) {
        SCOPED_TRACE(c.set);
        const QString set = QString::fromLatin1(c.set);
        const QByteArray oldData(c.oldSize, 'o');
        const QByteArray newData(c.newSize, 'n');
        for (int i = 0; i < kKillFiles; ++i) {
            WriteFile(Path(set + "/a/" + KillFileName(i)), newData, kNew);
            WriteFile(Path(set + "/b/" + KillFileName(i)), oldData, kOld);
        }
        QProcess child;
        StartThisTestInChild(child, kChildVariable, Path(set));
        ASSERT_TRUE(child.waitForStarted());
        // Killed as soon as the first target has its new content.
        const bool begun =
            WaitUntil([&] { return QFileInfo(Path(set + "/b/" + KillFileName(0))).size() == newData.size(); });
        child.kill();
        child.waitForFinished();
        ASSERT_TRUE(begun) << "the child never wrote a target";

        int fresh = 0, old = 0;
        for (int i = 0; i < kKillFiles; ++i) {
            const QByteArray data = ReadFile(Path(set + "/b/" + KillFileName(i)));
            if (data == newData)
                ++fresh;
            else if (data == oldData)
                ++old;
            else
                ADD_FAILURE() << KillFileName(i).toStdString() << " holds neither its old nor its new content";
        }
        EXPECT_GT(fresh, 0);
        EXPECT_GT(old, 0) << "the child ended before it was killed";
        EXPECT_LE(TempFiles(Path(set + "/b")).size(), c.inFlight) << "a bounded number of items is in flight";
    }
}

} // namespace

// A source read under another account than its targets' is copied through
// the shared blocks, several at a time: every target byte-exact, a full one
// failing alone.
TEST_F(TaskFaultTest, ALargeFileReadUnderAnotherAccountReachesEveryTargetWhileAFullOneFailsAlone)
{
    ThrowawayUser user;
    if (!user.Available())
        GTEST_SKIP() << user.Reason().toStdString();
    const ScopedTmpfs tiny(Path("full"), "1m");
    if (!tiny.Mounted())
        GTEST_SKIP() << "cannot mount a 1 MiB tmpfs (needs root with mount rights)";
    const Protection protection;
    Source* a = AddSource("a");
    AddSource("b");
    Source* full = AddSource("full");
    AddSource("d", "always");
    UseAccount(a, user, dir_.path());
    QByteArray content(kLarge + 12345, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 7919) >> 5);
    WriteFile(Path("a/big.bin"), content, kNew);
    WriteFile(Path("d/big.bin"), "old", kOld);
    const std::vector<QString> analysis = Analyze();
    ASSERT_TRUE(analysis.empty()) << Joined(analysis);

    const std::vector<QString> errors = Synchronise();

    ASSERT_EQ(errors.size(), 1u) << Joined(errors);
    EXPECT_TRUE(errors[0].startsWith("full big.bin: [out: Writing File] Error vcl:WriteFile.112:"))
        << errors[0].toStdString();
    EXPECT_EQ(ReadFile(Path("b/big.bin")), content);
    EXPECT_EQ(ReadFile(Path("d/big.bin")), content);
    EXPECT_FALSE(QFileInfo::exists(Path("full/big.bin")));
    EXPECT_TRUE(Find("big.bin")->FindLink(full)->IsMissing());
    EXPECT_TRUE(TempFiles(dir_.path()).isEmpty());
}
