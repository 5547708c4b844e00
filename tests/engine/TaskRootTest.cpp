// The tasks work beneath each source's root folder, opened and locked for the
// run: a folder swapped for a link after the analysis sends nothing outside
// the sources, a root that is no longer the folder analysed (a volume
// unmounted since) and a source another run holds are left alone, and the
// delta export writes only into a folder of its own.
#include "TaskFixture.h"
#include "Tmpfs.h"

#include "filesystem/Filematch.h"
#include "platform/Folders.h"
#include "platform/RootFolder.h"

#include <QProcess>
#include <QRegularExpression>

#include <filesystem>
#include <functional>

using namespace taskfixture;

namespace {

bool AnyContains(const std::vector<QString>& texts, const QString& part)
{
    for (const QString& t : texts)
        if (t.contains(part))
            return true;
    return false;
}

class TaskRootTest : public TaskTest {
protected:
    // Moves the folder away and puts a link to target in its place.
    void SwapForLink(const QString& folder, const QString& target)
    {
        ASSERT_TRUE(QDir().rename(folder, folder + ".moved"));
        ASSERT_TRUE(QFile::link(target, folder));
    }
};

TEST_F(TaskRootTest, AFolderSwappedForALinkAfterTheAnalysisIsNeitherWrittenReadNorDeleted)
{
    Source* a = AddSource("a");
    AddSource("b");
    WriteFile(Path("a/sub/new.txt"), "a's newer text", kNew);
    WriteFile(Path("b/sub/new.txt"), "b's old", kOld);
    WriteFile(Path("b/sub/fromB.txt"), "b's own", kOld);
    for (const char* s : {"a", "b"})
        WriteFile(Path(QString(s) + "/sub/doomed.txt"), "doomed", kOld);
    ASSERT_TRUE(Analyze().empty());
    Find("sub/doomed.txt")->MarkForDeletion(true);

    // Another account's folder takes b's "sub" place: a file the copy would
    // overwrite, one it would delete, and one it would read (its size and
    // time are what the analysis recorded for b's).
    WriteFile(Path("outside/new.txt"), "root's private", kOld);
    WriteFile(Path("outside/doomed.txt"), "not doomed", kOld);
    WriteFile(Path("outside/fromB.txt"), "secret!", kOld);
    const auto outside = Snapshot(Path("outside"));
    SwapForLink(Path("b/sub"), Path("outside"));

    const std::vector<QString> errors = Synchronise();

    EXPECT_EQ(Snapshot(Path("outside")), outside) << "nothing written or deleted through the link";
    EXPECT_FALSE(QFileInfo::exists(Path("a/sub/fromB.txt"))) << "nothing read through the link";
    const QString refused = "1921: Not a file or folder (link or special file).";
    EXPECT_TRUE(AnyContains(errors, "b sub/new.txt: [out: Creating File] Error vcl:CreateFile." + refused))
        << Joined(errors);
    EXPECT_TRUE(AnyContains(errors, "b sub/doomed.txt: [Deleting] Error vcl:DeleteFile." + refused))
        << Joined(errors);
    EXPECT_TRUE(AnyContains(errors, "b sub/fromB.txt: [in: Opening file] Error vcl:CreateFile (open)." + refused))
        << Joined(errors);
    EXPECT_FALSE(QFileInfo::exists(Path("a/sub/doomed.txt"))) << "a's copy goes as marked";
    EXPECT_EQ(ReadFile(Path("a/sub/new.txt")), "a's newer text");
    EXPECT_NE(Find("sub/doomed.txt"), nullptr);
    (void)a;
}

TEST_F(TaskRootTest, AMarkedFolderSwappedForALinkKeepsWhatItPointsAt)
{
    AddSource("a");
    AddSource("b");
    for (const char* s : {"a", "b"})
        WriteFile(Path(QString(s) + "/dir/f.txt"), "same", kOld);
    ASSERT_TRUE(Analyze().empty());
    Find("dir")->MarkForDeletion(true);
    WriteFile(Path("outside/f.txt"), "keep me", kOld);
    SwapForLink(Path("b/dir"), Path("outside"));

    const std::vector<QString> errors = Synchronise();

    EXPECT_EQ(ReadFile(Path("outside/f.txt")), "keep me");
    const std::vector<QString> expected = {
        "b dir/f.txt: [Deleting] Error vcl:DeleteFile.1921: Not a file or folder (link or special file)."};
    EXPECT_EQ(errors, expected);
    EXPECT_FALSE(QFileInfo::exists(Path("a/dir/f.txt")));
    EXPECT_TRUE(QFileInfo(Path("b/dir")).isSymLink()) << "a failed deletion keeps the folders above it";
}

TEST_F(TaskRootTest, ASourceFolderSwappedForALinkIsRefused)
{
    AddSource("a");
    AddSource("b");
    WriteFile(Path("a/new.txt"), "new", kNew);
    ASSERT_TRUE(Analyze().empty());
    QDir().mkpath(Path("outside"));
    SwapForLink(Path("b"), Path("outside"));

    const std::vector<QString> errors = Synchronise();

    ASSERT_EQ(errors.size(), 1u) << Joined(errors);
    EXPECT_TRUE(errors[0].startsWith("b : Error vcl:OpenRoot.1921: The folder's path passes through a link"))
        << Joined(errors);
    EXPECT_TRUE(Snapshot(Path("outside")).empty());
}

// Two runs at once would mix two files into one: a source whose root another
// run holds is left alone, while the others go ahead.
TEST_F(TaskRootTest, ASourceHeldByAnotherRunIsRefusedAndNothingIsWrittenToIt)
{
    AddSource("a");
    Source* b = AddSource("b");
    AddSource("c");
    WriteFile(Path("a/new.txt"), "new", kNew);
    WriteFile(Path("a/sub/deeper.txt"), "deeper", kNew);
    ASSERT_TRUE(Analyze().empty());

    {
        const std::shared_ptr<RootFolder> other = RootFolder::Open(b->GetPath(PathRoot::Folder));
        ASSERT_TRUE(other);
        ASSERT_EQ(other->TryLock(), RootFolder::Lock::Taken);

        const std::vector<QString> errors = Synchronise();

        const std::vector<QString> expected = {"b : The source is in use by another synchronisation."};
        EXPECT_EQ(errors, expected);
        EXPECT_TRUE(Snapshot(Path("b")).empty());
        EXPECT_EQ(Snapshot(Path("c")), Snapshot(Path("a")));
    }

    // Once the other run has let go, the source takes part again.
    EXPECT_TRUE(Synchronise().empty());
    EXPECT_EQ(Snapshot(Path("b")), Snapshot(Path("a")));
}

// A volume unmounted after the analysis leaves its bare mount point under the
// source's path: a folder the tree does not describe. Nothing is written
// there, read from there or deleted there; the other sources go ahead.
TEST_F(TaskRootTest, AVolumeUnmountedSinceTheAnalysisIsNeitherWrittenReadNorDeleted)
{
    ScopedTmpfs volume(Path("b"), "1m");
    if (!volume.Mounted())
        GTEST_SKIP() << "no tmpfs here";
    AddSource("a");
    AddSource("b");
    WriteFile(Path("a/new.txt"), "new", kNew);
    WriteFile(Path("b/fromB.txt"), "b's own", kOld);
    for (const char* s : {"a", "b"})
        WriteFile(Path(QString(s) + "/doomed.txt"), "doomed", kOld);
    ASSERT_TRUE(Analyze().empty());
    Find("doomed.txt")->MarkForDeletion(true);

    // Left on the system disk: files the copy would read (the size and time
    // the analysis recorded for b's) and delete.
    ASSERT_TRUE(volume.Unmount());
    WriteFile(Path("b/fromB.txt"), "stray!!", kOld);
    WriteFile(Path("b/doomed.txt"), "stray!", kOld);
    const auto bare = Snapshot(Path("b"));

    const std::vector<QString> errors = Synchronise();

    const std::vector<QString> expected = {
        "b : The folder is not the one analysed (is its volume mounted?): analyse it again."};
    EXPECT_EQ(errors, expected);
    EXPECT_EQ(Snapshot(Path("b")), bare) << "nothing written into or deleted in the mount point";
    EXPECT_FALSE(QFileInfo::exists(Path("a/fromB.txt"))) << "nothing read from the mount point";
    EXPECT_FALSE(QFileInfo::exists(Path("a/doomed.txt"))) << "a's copy goes as marked";
}

TEST_F(TaskRootTest, AnExportReadsNothingFromAVolumeUnmountedSinceTheAnalysis)
{
    ScopedTmpfs volume(Path("b"), "1m");
    if (!volume.Mounted())
        GTEST_SKIP() << "no tmpfs here";
    Source* a = AddSource("a");
    AddSource("b");
    AddSource("c");
    WriteFile(Path("b/fromB.txt"), "b's own", kNew);
    WriteFile(Path("c/fromC.txt"), "c's own", kNew);
    ASSERT_TRUE(Analyze().empty());
    ASSERT_TRUE(volume.Unmount());
    WriteFile(Path("b/fromB.txt"), "stray!!", kNew);
    QDir().mkpath(Path("out"));

    auto task = std::make_shared<TTask_Delta>(&tree_, Path("out"), a);
    const std::vector<QString> errors = RunToEnd(task);

    const std::vector<QString> expected = {
        "b : The folder is not the one analysed (is its volume mounted?): analyse it again."};
    EXPECT_EQ(errors, expected);
    const std::map<QString, QByteArray> exported{{"fromC.txt", "c's own"}};
    EXPECT_EQ(Snapshot(task->ExportFolder()), exported);
}

// A source that a later analysis does not scan again keeps the folder its
// own scan read: while that is still mounted, it takes part.
TEST_F(TaskRootTest, ASourceNotScannedAgainKeepsTheFolderItsAnalysisRead)
{
    ScopedTmpfs volume(Path("b"), "1m");
    if (!volume.Mounted())
        GTEST_SKIP() << "no tmpfs here";
    AddSource("a");
    Source* b = AddSource("b");
    WriteFile(Path("a/new.txt"), "new", kNew);
    WriteFile(Path("b/fromB.txt"), "b's own", kOld);
    ASSERT_TRUE(Analyze().empty());
    AddSource("c");
    ASSERT_TRUE(Analyze().empty());
    ASSERT_FALSE(b->Has(SourceState::Evaluated)) << "b was not scanned again";

    const std::vector<QString> errors = Synchronise();

    EXPECT_TRUE(errors.empty()) << Joined(errors);
    EXPECT_EQ(Snapshot(Path("b")), Snapshot(Path("a")));
    EXPECT_EQ(Snapshot(Path("c")), Snapshot(Path("a")));
}

// An analysis after the volume went reads the folder again, whatever else
// changed: the run then goes on with what that analysis saw.
TEST_F(TaskRootTest, AnAnalysisAfterAnUnmountReadsTheFolderAgain)
{
    ScopedTmpfs volume(Path("b"), "1m");
    if (!volume.Mounted())
        GTEST_SKIP() << "no tmpfs here";
    AddSource("a");
    Source* b = AddSource("b");
    WriteFile(Path("a/new.txt"), "new", kNew);
    WriteFile(Path("b/fromB.txt"), "b's own", kOld);
    ASSERT_TRUE(Analyze().empty());
    ASSERT_TRUE(volume.Unmount());

    const std::vector<QString> second = Analyze();

    EXPECT_TRUE(second.empty()) << Joined(second);
    EXPECT_TRUE(b->Has(SourceState::Evaluated)) << "b's tree kept from the unmounted volume";
    EXPECT_EQ(Find("fromB.txt"), nullptr);
    const std::vector<QString> errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
}

// A bind mount put over a ghost source after its analysis, showing a folder
// of another source or that source's whole root (the two roots then one
// folder): the next analysis finds the overlap and leaves both out, so the
// run deletes nothing of the other.
class BindMountAfterTheAnalysisTest : public TaskRootTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BindMountAfterTheAnalysisTest, IsFoundByTheNext)
{
    AddSource("a");
    Source* m = AddSource("mnt");
    m->Set(SourceOptions::DeleteGhosts, true);
    WriteFile(Path("a/top.txt"), "top", kOld);
    WriteFile(Path("a/sub/s.txt"), "in sub", kOld);
    WriteFile(Path("mnt/m.txt"), "m's own", kOld);
    ASSERT_TRUE(Analyze().empty());
    const ScopedBindMount mount(Path(GetParam()), Path("mnt"));
    if (!mount.Mounted())
        GTEST_SKIP() << "no bind mounts here";
    const auto before = Snapshot(Path("a"));

    const std::vector<QString> second = Analyze();

    ASSERT_EQ(second.size(), 2u) << Joined(second);
    EXPECT_TRUE(AnyContains(second, "overlaps another source")) << Joined(second);
    const std::vector<QString> errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    EXPECT_EQ(Snapshot(Path("a")), before);
}

INSTANTIATE_TEST_SUITE_P(Bound, BindMountAfterTheAnalysisTest, ::testing::Values("a/sub", "a"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param == std::string("a") ? "TheOthersRoot" : "AFolderOfTheOther");
                         });

// A source whose analysis met no folder below its root: a folder made in it since and bound over a source that
// deletes ghosts puts the other's root in its tree. The next analysis reads
// it again, finds the folder met twice and leaves both out, so the run
// deletes none of its files.
TEST_F(TaskRootTest, AFolderMadeSinceInASourceWithNoSubfolderAndBoundOverAnotherIsFoundByTheNext)
{
    AddSource("a");
    Source* g = AddSource("g");
    g->Set(SourceOptions::DeleteGhosts, true);
    WriteFile(Path("a/top.txt"), "a's only copy", kOld);
    WriteFile(Path("g/g.txt"), "g's own", kOld);
    ASSERT_TRUE(Analyze().empty());
    WriteFile(Path("a/made/new.txt"), "new", kOld);
    const ScopedBindMount mount(Path("a/made"), Path("g"));
    if (!mount.Mounted())
        GTEST_SKIP() << "no bind mounts here";
    const auto before = Snapshot(Path("a"));

    const std::vector<QString> second = Analyze();

    EXPECT_EQ(second.size(), 2u) << Joined(second);
    EXPECT_TRUE(AnyContains(second, "overlaps another source")) << Joined(second);
    const std::vector<QString> errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    EXPECT_EQ(ReadFile(Path("a/top.txt")), "a's only copy");
    EXPECT_EQ(Snapshot(Path("a")), before);
}

// Another volume mounted where the analysed one was, through the same device
// node (a second stick plugged in where the first was), shows the same device
// number and root inode: it is not the folder analysed either. Where mounts
// are numbered again (kernels before 6.8) it may also take the first one's
// mount number, and only its root's birth time tells it apart: the second
// volume's root is born at another time, as a volume made another day is.
TEST_F(TaskRootTest, AnotherVolumeMountedThroughTheSameDeviceIsNotTheOneAnalysed)
{
    struct LoopVolume {
        QString folder, device;
        static bool Run(const QString& script, const QStringList& args, QString* out = nullptr)
        {
            QProcess p;
            p.start("sh", QStringList{"-c", "PATH=$PATH:/sbin:/usr/sbin; " + script, "sh"} + args);
            p.waitForFinished(60000);
            if (out)
                *out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
            return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        }
        bool Unmount() { return Run("umount \"$1\" && losetup -d \"$2\"", {folder, device}); }
        ~LoopVolume()
        {
            if (!device.isEmpty())
                Run("umount \"$1\"; losetup -d \"$2\"", {folder, device});
        }
    } volume{Path("b"), {}};
    const QString first = Path("first.img");
    const QString second = Path("second.img");
    QDir().mkpath(Path("b"));
    if (!LoopVolume::Run("truncate -s 8M \"$1\" \"$2\" && mkfs.ext4 -q -F -I 256 \"$1\" && "
                         "mkfs.ext4 -q -F -I 256 \"$2\" && debugfs -w -R 'set_inode_field / crtime @1234567890' \"$2\"",
                         {first, second}) ||
        !LoopVolume::Run("losetup --find --show \"$1\"", {first}, &volume.device) || volume.device.isEmpty() ||
        !LoopVolume::Run("mount \"$1\" \"$2\"", {volume.device, Path("b")}))
        GTEST_SKIP() << "no loop devices or ext4 here";
    AddSource("a");
    AddSource("b");
    WriteFile(Path("a/new.txt"), "new", kNew);
    WriteFile(Path("b/fromB.txt"), "b's own", kNew);
    ASSERT_TRUE(Analyze().empty());
    const auto identityOfB = [&](RootFolder::Mounted& id) {
        const std::shared_ptr<RootFolder> root = RootFolder::Open(Path("b"));
        return root && root->Identity(id);
    };
    RootFolder::Mounted analysed;
    ASSERT_TRUE(identityOfB(analysed));

    ASSERT_TRUE(volume.Unmount());
    if (!LoopVolume::Run("losetup \"$1\" \"$2\" && mount \"$1\" \"$3\"", {volume.device, second, Path("b")})) {
        volume.device.clear();
        GTEST_SKIP() << "the loop device was taken meanwhile";
    }
    RootFolder::Mounted now;
    ASSERT_TRUE(identityOfB(now));
    ASSERT_EQ(now.folder, analysed.folder) << "the other volume shows the same device and root inode";
    now.mount = analysed.mount; // as when the mount took the first one's number
    EXPECT_NE(now, analysed) << "only the mount number told the volumes apart";
    WriteFile(Path("b/fromB.txt"), "another's", kNew);
    const auto other = Snapshot(Path("b"));

    const std::vector<QString> errors = Synchronise();

    const std::vector<QString> expected = {
        "b : The folder is not the one analysed (is its volume mounted?): analyse it again."};
    EXPECT_EQ(errors, expected);
    EXPECT_EQ(Snapshot(Path("b")), other) << "nothing written into or deleted on the other volume";
    EXPECT_FALSE(QFileInfo::exists(Path("a/fromB.txt"))) << "nothing read from the other volume";
}

TEST_F(TaskRootTest, TwoExportsAtOnceFromTheSameSourcesShareNothingButTheirReads)
{
    Source* a = AddSource("a");
    AddSource("b");
    WriteFile(Path("b/new.txt"), "new", kNew);
    ASSERT_TRUE(Analyze().empty());
    QDir().mkpath(Path("out"));
    const std::shared_ptr<RootFolder> other = RootFolder::Open(Path("b"));
    ASSERT_TRUE(other);
    ASSERT_EQ(other->TryLock(), RootFolder::Lock::Taken);

    auto task = std::make_shared<TTask_Delta>(&tree_, Path("out"), a);
    const std::vector<QString> errors = RunToEnd(task);

    const std::vector<QString> expected = {"b : The source is in use by another synchronisation."};
    EXPECT_EQ(errors, expected);
    EXPECT_TRUE(Snapshot(task->ExportFolder()).empty()) << "nothing read from the held source";
}

// The export folder's name is predictable: whatever stands there already,
// a link to another folder included, fails the export before it writes.
TEST_F(TaskRootTest, ALinkPlantedAtTheExportFoldersNameIsNotFollowed)
{
    Source* a = AddSource("a");
    AddSource("b");
    WriteFile(Path("b/new.txt"), "new", kNew);
    WriteFile(Path("b/dir/inner.txt"), "inner", kNew);
    ASSERT_TRUE(Analyze().empty());
    QDir().mkpath(Path("out"));
    QDir().mkpath(Path("elsewhere"));

    auto task = std::make_shared<TTask_Delta>(&tree_, Path("out"), a);
    ASSERT_TRUE(QFile::link(Path("elsewhere"), task->ExportFolder()));
    const std::vector<QString> errors = RunToEnd(task);

    ASSERT_EQ(errors.size(), 1u) << Joined(errors);
    EXPECT_TRUE(errors[0].startsWith("a " + task->ExportFolder() + ": Error vcl:CreateDir.183: "))
        << errors[0].toStdString();
    EXPECT_TRUE(Snapshot(Path("elsewhere")).empty());
    EXPECT_EQ(a->GetPath(PathRoot::Override), a->GetPath(PathRoot::Folder)) << "no override root is left behind";

    // The same with a folder of that name: an earlier export is never written into.
    auto again = std::make_shared<TTask_Delta>(&tree_, Path("out"), a);
    ASSERT_TRUE(QDir().mkpath(again->ExportFolder()));
    const std::vector<QString> second = RunToEnd(again);
    ASSERT_EQ(second.size(), 1u) << Joined(second);
    EXPECT_TRUE(Snapshot(again->ExportFolder()).empty());
}

TEST_F(TaskRootTest, ItemsNamedLikeListingPatternsAreCopiedAndDeletedByTheirOwnName)
{
    AddSource("a");
    AddSource("b");
    // "!first" is listed before "*" and "*.*": a pattern would describe it.
    WriteFile(Path("a/!first/in.txt"), "in", kOld);
    WriteFile(Path("a/*"), "star", kNew);
    WriteFile(Path("a/*.*"), "star dot star", kNew);
    WriteFile(Path("a/dir/*"), "inner star", kNew);
    WriteFile(Path("b/!first/in.txt"), "in", kOld);
    ASSERT_TRUE(Analyze().empty());

    EXPECT_TRUE(Synchronise().empty());
    EXPECT_EQ(Snapshot(Path("b")), Snapshot(Path("a")));

    Find("*")->MarkForDeletion(true);
    Find("dir/*")->MarkForDeletion(true);
    const std::vector<QString> errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    for (const char* s : {"a", "b"}) {
        SCOPED_TRACE(s);
        const std::map<QString, QByteArray> expected{
            {"!first/", ""}, {"!first/in.txt", "in"}, {"*.*", "star dot star"}, {"dir/", ""}};
        EXPECT_EQ(Snapshot(Path(s)), expected);
    }
}

// A name holding a line break would add lines to the deleted-items list (and
// the saved report): it is no item, reported like a name with a backslash.
TEST_F(TaskRootTest, NamesWithLineBreaksAreReportedAndNeverListed)
{
    Source* a = AddSource("a");
    a->Set(SourceOptions::DeleteGhosts, true);
    Source* b = AddSource("b");
    WriteFile(Path("a/keep.txt"), "keep", kOld);
    WriteFile(Path("b/keep.txt"), "keep", kOld);
    WriteFile(Path("b/ghost.txt"), "ghost", kOld);
    WriteFile(Path("b/evil\r\nghost.txt"), "injected", kOld);
    WriteFile(Path("b/dir\nname/x.txt"), "x", kOld);

    const std::vector<QString> analysis = Analyze();
    const QString shown = QString(QChar(QChar::ReplacementCharacter));
    const std::vector<QString> expected = {"b dir" + shown + "name: Invalid item name.",
                                           "b evil" + shown + shown + "ghost.txt: Invalid item name."};
    EXPECT_EQ(analysis, expected);
    ASSERT_NE(Find("ghost.txt"), nullptr);
    EXPECT_TRUE(Find("ghost.txt")->IsDeleteMarked());

    QDir().mkpath(Path("out"));
    auto task = std::make_shared<TTask_Delta>(&tree_, Path("out"), b);
    const std::vector<QString> errors = RunToEnd(task);
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    const QString list = "ghost.txt";
    EXPECT_EQ(ReadFile(task->ListFile()), QByteArray(reinterpret_cast<const char*>(list.utf16()), list.size() * 2));
}


// A source that deletes ghosts marks for deletion, everywhere, what it lacks.
// Refused at a run's start, its folder tells nothing in that run: whatever
// it lacks stays on every source, and so does a marked folder holding such
// an item. Marks on items it holds are carried out; the report says what
// was left and why.
struct GhostRefusal {
    const char* name;
    // Makes the source refused by the next run for as long as the result
    // lives; null when that cannot be done here.
    std::shared_ptr<void> (*refuse)(const QString& folder, Source& source);
};

void PrintTo(const GhostRefusal& r, std::ostream* os)
{
    *os << r.name;
}

class RefusedGhostSourceTest : public TaskTest, public ::testing::WithParamInterface<GhostRefusal> {
protected:
    // The refusal's row for g, then the rows that follow it.
    static void ExpectRows(const std::vector<QString>& errors, const std::vector<QString>& after)
    {
        ASSERT_FALSE(errors.empty());
        EXPECT_TRUE(errors[0].startsWith("g : ")) << Joined(errors);
        EXPECT_EQ(Joined(std::vector<QString>(errors.begin() + 1, errors.end())), Joined(after));
    }
};

TEST_P(RefusedGhostSourceTest, KeepsWhatItLacksOnEverySource)
{
    Source* a = AddSource("a");
    Source* g = AddSource("g");
    g->Set(SourceOptions::DeleteGhosts, true);
    g->SetFileExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, u"*.bak"));
    WriteFile(Path("a/edit.txt"), "a's only copy of an edit", kNew);
    WriteFile(Path("a/old.bak"), "g never looks for it", kOld);
    WriteFile(Path("a/dir/inner.txt"), "a's own", kOld);
    WriteFile(Path("a/mixed/only-a.txt"), "a's own too", kOld);
    for (const char* s : {"a", "g"}) {
        WriteFile(Path(QString(s) + "/shared.txt"), "both", kOld);
        WriteFile(Path(QString(s) + "/hand.txt"), "marked by hand", kOld);
        WriteFile(Path(QString(s) + "/mixed/held.txt"), "g holds it", kOld);
    }
    ASSERT_TRUE(Analyze().empty());
    for (const char* ghost : {"edit.txt", "dir", "mixed/only-a.txt"})
        ASSERT_TRUE(Find(ghost)->IsDeleteMarked()) << ghost;
    ASSERT_FALSE(Find("mixed")->IsDeleteMarked());
    Find("hand.txt")->MarkForDeletion(true);
    Find("old.bak")->MarkForDeletion(true);
    Find("mixed")->MarkForDeletion(true); // holds one item g lacks and one it holds
    const std::shared_ptr<void> refused = GetParam().refuse(Path("g"), *g);
    if (!refused)
        GTEST_SKIP() << "cannot refuse the source that way here";
    const auto before = Snapshot(Path("a"));
    const auto gBefore = Snapshot(Path("g"));
    const QString left = "g : The deletions of 4 items this source lacks were left out: it deletes ghost items and "
                         "took no part in this run.";

    // The export lists nothing g lacks.
    QDir().mkpath(Path("out"));
    auto exported = std::make_shared<TTask_Delta>(&tree_, Path("out"), a);
    ExpectRows(RunToEnd(exported), {left});
    const QString list = "mixed/held.txt\r\nhand.txt\r\nold.bak";
    EXPECT_EQ(ReadFile(exported->ListFile()),
              QByteArray(reinterpret_cast<const char*>(list.utf16()), list.size() * 2));
    EXPECT_EQ(ProgressOf(*exported).Total, 3u);

    // Cancelled before it begins, the run counts only the deletions it set out to do.
    auto cancelled = std::make_shared<TTask_Synch>(&tree_);
    cancelled->Terminate();
    ExpectRows(RunToEnd(cancelled), {left});
    TASKPROGRESS p = ProgressOf(*cancelled);
    EXPECT_TRUE(p.Cancelled);
    EXPECT_EQ(p.DeletionsUndone, 3u) << "a's hand.txt, old.bak and mixed/held.txt";
    EXPECT_EQ(Snapshot(Path("a")), before);

    auto task = std::make_shared<TTask_Synch>(&tree_);
    ExpectRows(RunToEnd(task), {left});

    std::map<QString, QByteArray> kept = before;
    kept.erase("hand.txt");
    kept.erase("mixed/held.txt");
    kept.erase("old.bak");
    EXPECT_EQ(Snapshot(Path("a")), kept) << "only the marks on items g holds are carried out";
    EXPECT_EQ(Snapshot(Path("g")), gBefore);
    p = ProgressOf(*task);
    EXPECT_FALSE(p.Cancelled);
    EXPECT_EQ(p.Total, 3u);
    EXPECT_EQ(p.TotalDone, 3u);
    EXPECT_TRUE(Find("edit.txt")->IsDeleteMarked()) << "the mark stays for a run that can look at g";
}

// The refusal says to analyse again. That analysis reads the volume mounted
// since, and the marks made when the bare mount point was read go with the
// copies read there: what the volume holds is copied onto it, not deleted
// everywhere, and what it lacks is marked again.
TEST_F(TaskRootTest, AGhostSourceAnalysedAgainAfterARefusalLeavesNoMarkOfTheFolderItReadBefore)
{
    AddSource("a");
    Source* g = AddSource("g");
    g->Set(SourceOptions::DeleteGhosts, true);
    WriteFile(Path("a/edit.txt"), "a's edit", kNew);
    WriteFile(Path("a/dir/inner.txt"), "in a folder", kOld);
    WriteFile(Path("a/old.txt"), "deleted on the volume", kOld);
    WriteFile(Path("g/stray.txt"), "left on the mount point", kOld);
    ASSERT_TRUE(Analyze().empty());
    ASSERT_TRUE(Find("edit.txt")->IsDeleteMarked());
    ScopedTmpfs volume(Path("g"), "1m");
    if (!volume.Mounted())
        GTEST_SKIP() << "no tmpfs here";
    WriteFile(Path("g/edit.txt"), "g's older copy", kOld);
    WriteFile(Path("g/dir/inner.txt"), "in a folder", kOld);
    const std::vector<QString> refused = Synchronise();
    ASSERT_EQ(refused.size(), 2u) << Joined(refused);

    const std::vector<QString> analysis = Analyze();

    EXPECT_TRUE(analysis.empty()) << Joined(analysis);
    for (const char* item : {"edit.txt", "dir", "dir/inner.txt"})
        EXPECT_FALSE(Find(item)->IsDeleteMarked()) << item;
    EXPECT_TRUE(Find("old.txt")->IsDeleteMarked());
    const std::vector<QString> errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    const std::map<QString, QByteArray> both{{"dir/", ""}, {"dir/inner.txt", "in a folder"}, {"edit.txt", "a's edit"}};
    EXPECT_EQ(Snapshot(Path("a")), both);
    EXPECT_EQ(Snapshot(Path("g")), both);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, RefusedGhostSourceTest,
    ::testing::Values(
        GhostRefusal{"Unreachable",
                     [](const QString& folder, Source&) -> std::shared_ptr<void> {
                         if (!QDir().rename(folder, folder + ".moved"))
                             return nullptr;
                         return std::make_shared<int>();
                     }},
        // Another volume mounted over the folder the analysis read.
        GhostRefusal{"NotTheOneAnalysed",
                     [](const QString& folder, Source&) -> std::shared_ptr<void> {
                         auto volume = std::make_shared<ScopedTmpfs>(folder, "1m");
                         return volume->Mounted() ? volume : nullptr;
                     }},
        GhostRefusal{"InUse",
                     [](const QString& folder, Source&) -> std::shared_ptr<void> {
                         std::shared_ptr<RootFolder> other = RootFolder::Open(folder);
                         if (!other || other->TryLock() != RootFolder::Lock::Taken)
                             return nullptr;
                         return other;
                     }},
        // A later analysis could not log on to it: it keeps what it read
        // before, and nothing is done on it.
        GhostRefusal{"LeftOutByItsLastAnalysis",
                     [](const QString&, Source& source) -> std::shared_ptr<void> {
                         source.Set(SourceState::BadCredentials, true);
                         return std::make_shared<int>();
                     }}),
    [](const ::testing::TestParamInfo<GhostRefusal>& info) { return std::string(info.param.name); });

// A mount made in a folder marked for deletion after the analysis, or over
// that folder itself: emptying the dying folder never reaches into it. What
// the mount shows stays whole and the folder's deletion is a failure of its
// own, never a success.
struct MountInDyingFolder {
    const char* name;
    const char* at; // below the test folder
    // Mounts a folder holding "keep.txt" and "deep/keep.txt" at the place;
    // the mount (null when it cannot be made here) and where its files lie.
    std::function<std::shared_ptr<void>(const QString& place, const QString& outside, QString& shown)> mount;
};

void PrintTo(const MountInDyingFolder& param, std::ostream* out)
{
    *out << param.name;
}

class MountInDyingFolderTest : public TaskRootTest, public ::testing::WithParamInterface<MountInDyingFolder> {};

TEST_P(MountInDyingFolderTest, KeepsWhatTheMountShows)
{
    AddSource("a");
    AddSource("b")->Set(SourceOptions::EmptyDyingFolders, true);
    for (const char* s : {"a", "b"})
        WriteFile(Path(QString(s) + "/dir/f.txt"), "doomed", kOld);
    ASSERT_TRUE(Analyze().empty());
    Find("dir")->MarkForDeletion(true);
    QString shown;
    const std::shared_ptr<void> mount = GetParam().mount(Path(GetParam().at), Path("outside"), shown);
    if (!mount)
        GTEST_SKIP() << "cannot mount here";
    WriteFile(shown + "/keep.txt", "another place's", kOld);
    WriteFile(shown + "/deep/keep.txt", "another place's too", kOld);
    const auto before = Snapshot(shown);

    const std::vector<QString> errors = Synchronise();

    EXPECT_TRUE(Snapshot(shown) == before) << "nothing the mount shows is deleted";
    // A mount over the folder itself hides its file: that deletion is
    // refused first, and the folder's waits, for every source.
    const bool overIt = QString(GetParam().at) == "b/dir";
    const QString refused = (overIt ? "b dir/f.txt: [Deleting] Error vcl:DeleteFile.32"
                                    : "b dir: [Deleting] Error vcl:RemoveDir.32") +
                            QString(": Device or resource busy: a mount has its root at \"") + Path(GetParam().at) +
                            "\", and nothing it shows is ever deleted";
    EXPECT_EQ(Joined(errors), Joined({refused}));
    EXPECT_NE(Find("dir"), nullptr) << "the failed deletion keeps the item";
    EXPECT_FALSE(QFileInfo::exists(Path("a/dir/f.txt"))) << "a's copy goes as marked";
    EXPECT_EQ(QFileInfo::exists(Path("a/dir")), overIt);
}

std::shared_ptr<void> BindMount(const QString& from, const QString& place)
{
    auto bound = std::make_shared<ScopedBindMount>(from, place);
    return bound->Mounted() ? bound : nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Mounts, MountInDyingFolderTest,
    ::testing::Values(
        MountInDyingFolder{"AnOutsideFolderBoundInside", "b/dir/m",
                           [](const QString& place, const QString& outside, QString& shown) {
                               QDir().mkpath(outside);
                               shown = outside;
                               return BindMount(outside, place);
                           }},
        MountInDyingFolder{"AVolumeMountedInside", "b/dir/m",
                           [](const QString& place, const QString&, QString& shown) -> std::shared_ptr<void> {
                               auto volume = std::make_shared<ScopedTmpfs>(place, "1m");
                               shown = place;
                               return volume->Mounted() ? volume : nullptr;
                           }},
        MountInDyingFolder{"AnOutsideFolderBoundOverIt", "b/dir",
                           [](const QString& place, const QString& outside, QString& shown) {
                               QDir().mkpath(outside);
                               shown = outside;
                               return BindMount(outside, place);
                           }}),
    [](const ::testing::TestParamInfo<MountInDyingFolder>& info) { return std::string(info.param.name); });

// A mount inside a source: a volume at a folder or one level down, or a
// folder from outside every source bound there, before the analysis or
// after it. Whether a ghost source lacks what it shows or a person marked
// it, no deletion reaches beneath it: each one is listed as failed with the
// mount named and counts as undone; the rest of the run goes on, copies into
// the mount are made, and the next run does the same.
struct MountInSource {
    const char* name;
    const char* place; // below source a
    enum Kind { Volume, Bound, BoundAfterTheAnalysis } kind;
};

enum class Marking { Ghost, Hand };

void PrintTo(const MountInSource& shape, std::ostream* out)
{
    *out << shape.name;
}

void PrintTo(Marking marking, std::ostream* out)
{
    *out << (marking == Marking::Ghost ? "ghost" : "hand");
}

class MountInSourceTest : public TaskRootTest,
                          public ::testing::WithParamInterface<std::tuple<MountInSource, Marking>> {};

TEST_P(MountInSourceTest, NoDeletionReachesBeneathIt)
{
    // Named apart, not bound: a lambda below captures shape.
    const MountInSource& shape = std::get<0>(GetParam());
    const Marking marking = std::get<1>(GetParam());
    const QString place = shape.place;
    const bool oneDown = place.contains('/');
    const bool hand = marking == Marking::Hand;
    Source* a = AddSource("a");
    Source* g = AddSource("g");
    g->Set(SourceOptions::DeleteGhosts, !hand);
    const QString at = Path("a/" + place);
    const QString shown = shape.kind == MountInSource::Volume ? at : Path("outside");
    const auto mount = [&]() -> std::shared_ptr<void> {
        if (shape.kind == MountInSource::Volume) {
            auto volume = std::make_shared<ScopedTmpfs>(at, "1m");
            return volume->Mounted() ? volume : nullptr;
        }
        QDir().mkpath(shown);
        return BindMount(shown, at);
    };
    std::shared_ptr<void> mounted;
    if (shape.kind != MountInSource::BoundAfterTheAnalysis && !(mounted = mount()))
        GTEST_SKIP() << "cannot mount here";
    // After the analysis the bound folder's files match the analysed ones.
    for (const QString& folder : shape.kind == MountInSource::BoundAfterTheAnalysis ? QStringList{shown, at}
                                                                                     : QStringList{shown}) {
        WriteFile(folder + "/m1.txt", "what the mount shows", kOld);
        WriteFile(folder + "/deep/m2.txt", "what the mount shows, deeper", kOld);
    }
    for (const char* s : {"a", "g"})
        WriteFile(Path(QString(s) + "/shared.txt"), "both", kOld);
    WriteFile(Path("a/gone.txt"), "goes", kOld);
    if (oneDown)
        WriteFile(Path("a/data/plain.txt"), "goes too", kOld);
    if (hand)
        WriteFile(Path("g/" + place + "/incoming.txt"), "copied into the mount", kNew);
    ASSERT_TRUE(Analyze().empty());
    QStringList marked = {"gone.txt", place + "/deep", place + "/m1.txt"};
    if (oneDown)
        marked << "data/plain.txt";
    for (const QString& item : marked) {
        if (hand)
            Find(item)->MarkForDeletion(true);
        ASSERT_TRUE(Find(item)->IsDeleteMarked()) << item.toStdString();
    }
    if (shape.kind == MountInSource::BoundAfterTheAnalysis && !(mounted = mount()))
        GTEST_SKIP() << "cannot mount here";
    const auto before = Snapshot(shown);
    auto after = before;
    if (hand)
        after["incoming.txt"] = "copied into the mount";
    // A folder's deletion stops at its first failure: lacked by g, data
    // keeps plain.txt, whose turn comes after its folder usb's; marked by
    // hand, it goes.
    const bool plainGoes = oneDown && hand;
    const uint32_t left = a->Deleting.files - (plainGoes ? 2u : 1u);
    const QString refused = ": [Deleting] Error vcl:DeleteFile.32: Device or resource busy: a mount has its root "
                            "at \"" + at + "\", and nothing it shows is ever deleted";
    // A ghost source lacks the folder: its walk stops at the first refusal.
    std::vector<QString> expected = {"a " + place + "/deep/m2.txt" + refused};
    if (hand)
        expected.push_back("a " + place + "/m1.txt" + refused);
    // m2.txt, deep and m1.txt; lacked by g, the mount's folder too, and
    // plain.txt and data.
    const uint64_t undone = hand ? 3 : oneDown ? 6 : 4;

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::vector<QString> errors = Synchronise();

        EXPECT_EQ(Joined(errors), Joined(expected));
        EXPECT_EQ(Snapshot(shown), after) << "nothing the mount shows is deleted";
        EXPECT_FALSE(QFileInfo::exists(Path("a/gone.txt"))) << "the run goes on";
        EXPECT_EQ(QFileInfo::exists(Path("a/data/plain.txt")), oneDown && !plainGoes);
        EXPECT_EQ(progress_->DeletionsUndone, undone);
        EXPECT_FALSE(progress_->Cancelled);
        EXPECT_EQ(a->Deleting.files, left) << "a refused deletion counts as none";
        const Structure* kept = Find(place + "/deep/m2.txt");
        ASSERT_NE(kept, nullptr) << "the item stays, marked, with a's copy";
        EXPECT_TRUE(kept->IsDeleteMarked());
        EXPECT_NE(kept->FindLink(a), nullptr);
        // The next run finds the same marks: from the record, or from a
        // new analysis where g marks what it lacks.
        if (!hand) {
            EXPECT_TRUE(AnalyzeAfresh().empty());
            const Structure* again = Find(place + "/m1.txt");
            ASSERT_NE(again, nullptr);
            EXPECT_TRUE(again->IsDeleteMarked());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Mounts, MountInSourceTest,
    ::testing::Combine(::testing::Values(MountInSource{"AVolumeAtTheFolder", "usb", MountInSource::Volume},
                                         MountInSource{"AVolumeOneLevelDown", "data/usb", MountInSource::Volume},
                                         MountInSource{"AnOutsideFolderBound", "pics", MountInSource::Bound},
                                         MountInSource{"AFolderBoundAfterTheAnalysis", "pics",
                                                       MountInSource::BoundAfterTheAnalysis}),
                       ::testing::Values(Marking::Ghost, Marking::Hand)),
    [](const ::testing::TestParamInfo<std::tuple<MountInSource, Marking>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == Marking::Ghost ? "_MarkedForAGhostSource" : "_MarkedByHand");
    });

} // namespace
