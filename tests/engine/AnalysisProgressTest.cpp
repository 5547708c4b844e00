// The analysis of real source folders into the merged tree, on its own thread.
#include "engine/AnalysisProgress.h"

#include "TaskFixture.h"
#include "TestFiles.h"
#include "Tmpfs.h"
#include "ThrowawayUser.h"
#include "Tmpfs.h"
#include "filesystem/Filematch.h"
#include "filesystem/Password.h"
#include "foundation/Tfile_qzfd.h"
#include "model/Errorlist.h"
#include "model/Sources.h"
#include "model/Structure.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

using namespace testfiles;

struct Reported {
    Source* source;
    QString path;
    QString message;
    bool operator==(const Reported&) const = default;
};

void PrintTo(const Reported& r, std::ostream* os)
{
    *os << "{" << r.path.toStdString() << ", " << r.message.toStdString() << "}";
}

class AnalysisProgressTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        tree_.Clear();
        DeleteAllSources();
    }

    Source* AddSource(const QString& folder)
    {
        QDir().mkpath(folder);
        return Source::Create(folder);
    }
    Source* AddSource(const char* name) { return AddSource(dir_.path() + "/" + name); }

    static QString PathOn(const Source* source, const QString& relative)
    {
        return source->GetPath(PathRoot::Folder) + relative;
    }

    // Runs one analysis to its end; terminate asks it to stop before it starts.
    ANALYSISPROGRESS Analyze(bool terminate = false)
    {
        auto analyzer = std::make_shared<TThreadAnalyzer>(std::make_shared<ANALYSISPROGRESS>(), errors_, tree_,
                                                          nullptr);
        if (terminate)
            analyzer->Terminate();
        analyzer->Start();
        EXPECT_TRUE(analyzer->WaitFor(60000));
        return analyzer->Progress();
    }

    std::vector<Reported> Errors()
    {
        std::vector<Reported> out;
        ERRORITEM e;
        while (errors_->PopFront(e))
            out.push_back({e.source, e.path, e.message});
        return out;
    }

    Structure* Item(const QString& path) const
    {
        for (Structure* item = tree_.Next(nullptr, StructTree::AllLevels); item;
             item = tree_.Next(item, StructTree::AllLevels))
            if (item->GetPath() == path)
                return item;
        return nullptr;
    }

    // Whether the item is in the tree with a missing copy of the source.
    bool LacksCopy(const QString& path, const Source* source) const
    {
        const Structure* item = Item(path);
        const StructLink* link = item ? item->FindLink(source) : nullptr;
        return link && link->IsMissing();
    }

    // Runs one synchronisation to its end; its errors, one a line.
    std::string Synchronise()
    {
        auto errors = std::make_shared<ErrorList>();
        auto synch = std::make_shared<TTask_Synch>(&tree_);
        synch->Run(nullptr, std::make_shared<TASKPROGRESS>(), errors);
        EXPECT_TRUE(synch->WaitFor(60000));
        return taskfixture::Joined(taskfixture::Texts(*errors));
    }

    QTemporaryDir dir_;
    StructTree tree_;
    std::shared_ptr<ErrorList> errors_ = std::make_shared<ErrorList>();
};

TEST_F(AnalysisProgressTest, OverlappingSourcesGiveNewestCopiesCountersAndProgress)
{
    Source* a = AddSource("a");
    Source* b = AddSource("b");
    Source* c = AddSource("c");
    WriteFile(PathOn(a, "docs/readme.txt"), "new text", kNew);
    WriteFile(PathOn(a, "docs/same.txt"), "same");
    WriteFile(PathOn(a, "onlyA.txt"), "only a");
    WriteFile(PathOn(a, ".tessavine-0123456789abcdef.tmp"), "left by an interrupted copy");
    WriteFile(PathOn(b, "docs/readme.txt"), "old");
    WriteFile(PathOn(b, "docs/same.txt"), "same");
    QDir().mkpath(PathOn(c, "docs"));

    const ANALYSISPROGRESS p = Analyze();

    // 21 units per source to analyse; done also gets 1 per source attached.
    EXPECT_EQ(p.total, 63);
    EXPECT_EQ(p.done, 66);
    EXPECT_EQ(p.items, 9); // a: 5 entries (the temporary file too), b: 3, c: 1
    EXPECT_EQ(p.entries, 0);
    EXPECT_TRUE(Errors().empty());

    EXPECT_EQ(tree_.ItemCount(), 4);
    EXPECT_EQ(Item(".tessavine-0123456789abcdef.tmp"), nullptr);
    EXPECT_EQ(Item("docs/readme.txt")->Newest(), Item("docs/readme.txt")->FindLink(a));
    for (Source* s : {a, b, c}) {
        EXPECT_TRUE(s->IsFilled());
        EXPECT_TRUE(s->Has(SourceState::Evaluated));
    }

    // a: docs, readme (newest), same (as new), onlyA (newest).
    EXPECT_EQ(a->Updated.files, 4u);
    EXPECT_EQ(a->Outdated.files + a->Missing.files + a->Deleting.files, 0u);
    // b: readme older, onlyA missing (counted with the newest's size).
    EXPECT_EQ(b->Outdated.files, 1u);
    EXPECT_EQ(b->Outdated.bytes, 3u);
    EXPECT_EQ(b->Missing.files, 1u);
    EXPECT_EQ(b->Missing.bytes, 6u);
    EXPECT_EQ(b->Updated.files, 2u);
    // c: only the folder; three files to create.
    EXPECT_EQ(c->Updated.files, 1u);
    EXPECT_EQ(c->Missing.files, 3u);
    EXPECT_EQ(c->Missing.bytes, 8u + 4u + 6u);
}

// The tree holds the copies of so many enabled sources: an analysis of
// them all fills each one; one more enabled and it analyses nothing, saying
// so, rather than leave sources past the tree's room looking in step.
TEST_F(AnalysisProgressTest, NoAnalysisRunsWithMoreEnabledSourcesThanTheTreeHolds)
{
    for (const int enabled : {kMaxEnabledSources, kMaxEnabledSources + 1}) {
        SCOPED_TRACE(enabled);
        std::vector<Source*> sources;
        for (int i = 0; i < enabled; ++i) {
            sources.push_back(AddSource(QString("%1/s%2").arg(enabled).arg(i).toLatin1().constData()));
            WriteFile(PathOn(sources.back(), "f.txt"), QByteArray::number(i));
        }
        AddSource(QString("%1/off").arg(enabled).toLatin1().constData())->Set(SourceState::Disabled, true);

        Analyze();
        const bool refused = enabled > kMaxEnabledSources;
        const std::vector<Reported> expected = {
            {nullptr, QString(),
             QString("%1 sources are enabled, but at most 256 can be analysed at once: nothing was analysed.")
                 .arg(enabled)}};
        EXPECT_EQ(Errors(), refused ? expected : std::vector<Reported>{});
        const Structure* file = Item("f.txt");
        ASSERT_EQ(file == nullptr, refused);
        for (Source* s : sources) {
            EXPECT_EQ(s->IsFilled(), !refused);
            if (file) {
                EXPECT_NE(file->FindLink(s), nullptr);
            }
        }
        tree_.Clear();
        DeleteAllSources();
    }
}

TEST_F(AnalysisProgressTest, CollisionsCaseTwinsAndBadNamesAreReported)
{
    Source* a = AddSource("a");
    Source* b = AddSource("b");
    WriteFile(PathOn(a, "NOTES.TXT"), "1");
    WriteFile(PathOn(a, "Notes.txt"), "2");
    WriteFile(PathOn(a, "bad\\name.txt"), "3");
    WriteFile(PathOn(a, "x"), "a file");
    WriteFile(PathOn(b, "x/inner.txt"), "in a folder");

    Analyze();

    // In listing order (byte order of the names), a before b; each case twin
    // once.
    const QString twins = "Names differ only in letter case: rename one of them.";
    const std::vector<Reported> expected = {
        {a, "NOTES.TXT", twins},
        {a, "Notes.txt", twins},
        {a, "bad\\name.txt", "Invalid item name."},
        {b, "x", "Item type collision (file/folder)."},
    };
    EXPECT_EQ(Errors(), expected);
    Structure* notes = Item("NOTES.TXT");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->FindLink(a)->Size(), 1u);
    EXPECT_FALSE(Item("x")->IsFolder());
    EXPECT_EQ(Item("x/inner.txt"), nullptr);
}

// Below the depth limit nothing is read, and the items after a folder at the
// limit stay in their own folder, never filed under that one.
TEST_F(AnalysisProgressTest, TheDepthLimitReadsNothingBelowItAndFilesEachItemInItsOwnFolder)
{
    const struct {
        int maxLevel;
        std::vector<QString> items;
    } cases[] = {
        {0, {"d", "z.txt"}},
        {1, {"d", "d/e", "d/f.txt", "z.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxLevel);
        Source* a = AddSource(dir_.path() + "/" + QString::number(c.maxLevel));
        a->MaxFolderLevel = c.maxLevel;
        WriteFile(PathOn(a, "d/e/deep.txt"), "below the limit");
        WriteFile(PathOn(a, "d/f.txt"), "after a folder at level 1");
        WriteFile(PathOn(a, "z.txt"), "after a folder at the root");

        Analyze();

        EXPECT_TRUE(Errors().empty());
        std::vector<QString> items;
        for (Structure* item = tree_.Next(nullptr, StructTree::AllLevels); item;
             item = tree_.Next(item, StructTree::AllLevels))
            items.push_back(item->GetPath());
        EXPECT_EQ(items, c.items);
        tree_.Clear();
        DeleteAllSources();
    }
}

// A folder whose name differs only in case from one beside it is not read:
// what the source holds only there is no ghost.
TEST_F(AnalysisProgressTest, CaseTwinFolderBlocksGhostMarksBelowIt)
{
    Source* a = AddSource("a");
    a->Set(SourceOptions::DeleteGhosts, true);
    Source* b = AddSource("b");
    WriteFile(PathOn(a, "Docs/kept.txt"), "in the first twin");
    WriteFile(PathOn(a, "docs/report.txt"), "in the second twin");
    WriteFile(PathOn(b, "docs/report.txt"), "b's copy");
    WriteFile(PathOn(b, "ghost.txt"), "a lacks it");

    Analyze();

    const QString twins = "Names differ only in letter case: rename one of them.";
    const std::vector<Reported> expected = {{a, "Docs", twins}, {a, "docs", twins}};
    EXPECT_EQ(Errors(), expected);
    Structure* report = Item("Docs/report.txt");
    ASSERT_NE(report, nullptr);
    EXPECT_FALSE(report->IsDeleteMarked());
    EXPECT_EQ(report->FindLink(a), nullptr);
    EXPECT_TRUE(Item("ghost.txt")->IsDeleteMarked());
}

// A folder that held a link on a, deleted by a synchronisation on every
// source once the link went, leaves nothing of a's kept scan to the item
// made next in its place: a file of that name there gets its missing copy.
TEST_F(AnalysisProgressTest, AFolderHoldingALinkDeletedLeavesNothingToAnItemInItsPlace)
{
    Source* a = AddSource("a");
    Source* b = AddSource("b");
    WriteFile(PathOn(a, "kept.txt"), "on both sources");
    WriteFile(PathOn(b, "kept.txt"), "on both sources");
    WriteFile(PathOn(b, "p/x.txt"), "only on b");
    ASSERT_TRUE(QDir().mkpath(PathOn(a, "p")));
    ASSERT_TRUE(QFile::link(PathOn(a, "kept.txt"), PathOn(a, "p/lnk")));

    Analyze();
    ASSERT_EQ(Item("p/lnk"), nullptr);
    ASSERT_TRUE(QFile::remove(PathOn(a, "p/lnk")));
    Item("p")->MarkForDeletion(true);
    EXPECT_EQ(Synchronise(), "");
    ASSERT_FALSE(QFileInfo::exists(PathOn(a, "p")));

    // Only b read again: a's scan is the one kept.
    WriteFile(PathOn(b, "q/lnk"), "only on b");
    tree_.DetachSource(b);
    Analyze();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(Item("p"), nullptr);
    for (const char* path : {"q", "q/lnk"})
        EXPECT_TRUE(LacksCopy(path, a)) << path;
}

// Source a of each run is read, with ghost deletion, under an account that
// may enter every folder the test does not close; b under the program's own.
class AccountAnalysisTest : public AnalysisProgressTest {
protected:
    void SetUp() override
    {
        if (!user_.Available())
            GTEST_SKIP() << user_.Reason().toStdString();
        CryptoApi = &crypto_;
        ASSERT_TRUE(QFile::setPermissions(dir_.path(), kOpen));
    }
    void TearDown() override
    {
        CryptoApi = nullptr;
        AnalysisProgressTest::TearDown();
    }

    // The folder of a run, open to the account.
    QString Run(const char* run) const
    {
        const QString folder = dir_.path() + "/" + run + "/";
        QDir().mkpath(folder);
        QFile::setPermissions(folder, kOpen);
        return folder;
    }
    Source* AccountSource(const QString& folder)
    {
        Source* a = AddSource(folder);
        a->Set(SourceOptions::DeleteGhosts, true);
        a->Credentials().SetUser(user_.Name());
        EXPECT_TRUE(a->Credentials().Encrypt(user_.Password()));
        return a;
    }
    void Forget()
    {
        tree_.Clear();
        DeleteAllSources();
    }

    static constexpr QFile::Permissions kOwner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    static constexpr QFile::Permissions kOpen = kOwner | QFile::ReadOther | QFile::ExeOther;

    ThrowawayUser user_;
    TCryptoApi crypto_;
};

// A folder that a source cannot list hides what it holds there: a file that
// only another source has below it is no ghost, while one in a listed folder
// is. That holds for a folder the account may not open (---, -wx) and for one
// whose names it may read but whose entries it may not describe (r--), and
// in a later analysis that reads only the other source.
TEST_F(AccountAnalysisTest, UnlistableFolderBlocksGhostMarksBelowIt)
{
    const struct {
        const char* name;
        QFile::Permissions others;
    } modes[] = {{"---", {}}, {"-wx", QFile::WriteOther | QFile::ExeOther}, {"r--", QFile::ReadOther}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        const QString run = Run(mode.name);
        Source* a = AccountSource(run + "a");
        Source* b = AddSource(run + "b");
        WriteFile(PathOn(a, "closed/both.txt"), "on both sources");
        WriteFile(PathOn(b, "closed/both.txt"), "on both sources");
        ASSERT_TRUE(QFile::setPermissions(PathOn(a, "closed"), kOwner | mode.others));
        WriteFile(PathOn(b, "closed/onlyB.txt"), "below the folder a cannot list");
        WriteFile(PathOn(b, "ghost.txt"), "a lacks it");
        // a holds a file it can read: its ghost marks are not given up.
        WriteFile(PathOn(a, "kept.txt"), "on both sources");
        WriteFile(PathOn(b, "kept.txt"), "on both sources");

        Analyze();

        const std::vector<Reported> errors = Errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].source, a);
        EXPECT_EQ(errors[0].path, "closed");
        EXPECT_TRUE(errors[0].message.startsWith("Error vcl:FindFirst.5: ")) << errors[0].message.toStdString();

        for (const char* below : {"closed/onlyB.txt", "closed/both.txt"}) {
            Structure* hidden = Item(below);
            ASSERT_NE(hidden, nullptr) << below;
            EXPECT_FALSE(hidden->IsDeleteMarked()) << below;
            EXPECT_EQ(hidden->FindLink(a), nullptr) << below;
        }
        EXPECT_FALSE(Item("closed")->IsDeleteMarked());
        EXPECT_TRUE(Item("ghost.txt")->IsDeleteMarked());
        EXPECT_NE(Item("ghost.txt")->FindLink(b), nullptr);

        // Only b read again: a's rule, as its last scan saw, still holds.
        WriteFile(PathOn(b, "closed/newB.txt"), "below the folder a cannot list");
        WriteFile(PathOn(b, "ghost2.txt"), "a lacks it");
        tree_.DetachSource(b);
        Analyze();
        EXPECT_TRUE(Errors().empty());
        EXPECT_FALSE(Item("closed/newB.txt")->IsDeleteMarked());
        EXPECT_FALSE(Item("closed/onlyB.txt")->IsDeleteMarked());
        EXPECT_TRUE(Item("ghost2.txt")->IsDeleteMarked());
        Forget();
    }
}

// A folder a source could not list, deleted by a synchronisation on every
// source, leaves nothing of that source's scan to the item made next in
// its place: the source's kept scan gives the new folder's file its
// missing copy.
TEST_F(AccountAnalysisTest, AnUnlistedFolderDeletedLeavesNothingToAnItemInItsPlace)
{
    const QString run = Run("deleted");
    Source* a = AccountSource(run + "a");
    a->Set(SourceOptions::DeleteGhosts, false);
    Source* b = AddSource(run + "b");
    WriteFile(PathOn(a, "kept.txt"), "on both sources");
    WriteFile(PathOn(b, "kept.txt"), "on both sources");
    WriteFile(PathOn(b, "closed/inner.txt"), "below the folder a cannot list");
    ASSERT_TRUE(QDir().mkpath(PathOn(a, "closed")));
    ASSERT_TRUE(QFile::setPermissions(PathOn(a, "closed"), kOwner));
    // The account may take the empty folder out of a.
    ASSERT_TRUE(QFile::setPermissions(PathOn(a, ""), kOpen | QFile::WriteOther));

    Analyze();
    ASSERT_EQ(Errors().size(), 1u);
    Item("closed")->MarkForDeletion(true);
    EXPECT_EQ(Synchronise(), "");
    ASSERT_FALSE(QFileInfo::exists(PathOn(a, "closed")));

    // Only b read again: a's scan is the one kept.
    WriteFile(PathOn(b, "fresh/new.txt"), "only on b");
    tree_.DetachSource(b);
    Analyze();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(Item("closed"), nullptr);
    for (const char* path : {"fresh", "fresh/new.txt"})
        EXPECT_TRUE(LacksCopy(path, a)) << path;
    Forget();
}

// A source folder the account cannot list (its names readable, its entries
// not), or one replaced by a link, is never taken for an empty folder: the
// source is not filled and marks nothing.
TEST_F(AccountAnalysisTest, AnUnlistableRootOrOneReplacedByALinkLeavesTheSourceNotFilled)
{
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "0744");
        const QString run = Run(link ? "link" : "mode");
        Source* a = AccountSource(run + "a");
        Source* b = AddSource(run + "b");
        WriteFile(PathOn(a, "both.txt"), "on both sources");
        WriteFile(PathOn(b, "both.txt"), "on both sources");
        WriteFile(PathOn(b, "onlyB.txt"), "b's file");
        if (link) {
            ASSERT_TRUE(QDir().rename(run + "a", run + "a.moved"));
            ASSERT_TRUE(QFile::link(run + "a.moved", run + "a"));
        } else {
            ASSERT_TRUE(QFile::setPermissions(PathOn(a, ""), kOwner | QFile::ReadOther));
        }

        Analyze();

        EXPECT_FALSE(a->IsFilled());
        EXPECT_TRUE(b->IsFilled());
        for (const char* path : {"both.txt", "onlyB.txt"}) {
            Structure* item = Item(path);
            ASSERT_NE(item, nullptr) << path;
            EXPECT_FALSE(item->IsDeleteMarked()) << path;
            EXPECT_EQ(item->FindLink(a), nullptr) << path;
        }
        const std::vector<Reported> errors = Errors();
        if (link) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].source, a);
            EXPECT_TRUE(errors[0].message.startsWith("Error vcl:OpenRoot.1921: The folder's path passes through a link"))
                << errors[0].message.toStdString();
            EXPECT_EQ(a->Status(), SourceStatus::Unreachable);
        }
        Forget();
    }
}

// A volume's root holds lost+found, which only root may list: a source
// there, read under another account, lists no error for it and marks it
// nothing.
TEST_F(AccountAnalysisTest, TheLostAndFoundOfAVolumeIsNoErrorForAnotherAccount)
{
    const QTemporaryDir images;
    const ScopedExt4Image volume(images.path() + "/a.img", Run("volume") + "a");
    if (!volume.Mounted())
        GTEST_SKIP() << "no ext4 on a loop device here";
    Source* a = AccountSource(Run("volume") + "a");
    Source* b = AddSource(Run("volume") + "b");
    WriteFile(PathOn(a, "a.txt"), "a's own");
    WriteFile(PathOn(b, "b.txt"), "b's own");

    Analyze();

    EXPECT_EQ(Errors(), std::vector<Reported>{});
    EXPECT_TRUE(a->IsFilled());
    EXPECT_EQ(Item("lost+found"), nullptr);
    ASSERT_NE(Item("b.txt"), nullptr);
    EXPECT_TRUE(Item("b.txt")->IsDeleteMarked());
}

TEST_F(AnalysisProgressTest, SourceThatCannotLogOnMarksNoGhosts)
{
    Source* a = AddSource("a");
    a->Set(SourceOptions::DeleteGhosts, true);
    a->Credentials().SetUser(QStringLiteral("tessavine-no-such-user"));
    Source* b = AddSource("b");
    WriteFile(PathOn(b, "keep.txt"), "b's file");

    Analyze();

    EXPECT_TRUE(a->Has(SourceState::BadCredentials));
    EXPECT_FALSE(a->IsFilled());
    Structure* keep = Item("keep.txt");
    ASSERT_NE(keep, nullptr);
    EXPECT_FALSE(keep->IsDeleteMarked());
    EXPECT_EQ(keep->FindLink(a), nullptr);
    EXPECT_TRUE(b->IsFilled());
}

// A volume the file-system table names and that was unmounted after an
// earlier analysis found it: its bare mount point is no source, whatever the
// earlier analysis saw.
TEST_F(AnalysisProgressTest, AVolumeUnmountedAfterAnEarlierAnalysisIsUnreachable)
{
    const QString mountPoint = dir_.path() + "/volume";
    const QString table = dir_.path() + "/fstab";
    QDir().mkpath(mountPoint);
    WriteFile(table, "/dev/disk/by-label/no-such-volume " + QFile::encodeName(mountPoint) + " ext4 noauto 0 0\n");
    // Mounts private to this process, where the table is the test's: they go
    // when it ends, whatever happens.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(QFile::encodeName(table).constData(), "/etc/fstab", nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no private mounts here";
    ScopedTmpfs volume(mountPoint, "1m");
    ASSERT_TRUE(volume.Mounted());
    AddSource("a");
    Source* b = AddSource(mountPoint);
    WriteFile(PathOn(b, "b.txt"), "on the volume");
    Analyze();
    ASSERT_TRUE(b->IsFilled());

    // Its data dropped (changed, invalidated), then the volume goes.
    tree_.DetachSource(b);
    ASSERT_TRUE(volume.Unmount());
    WriteFile(PathOn(b, "stray.txt"), "on the system disk");
    Analyze();

    EXPECT_EQ(b->Status(), SourceStatus::Unreachable);
    EXPECT_FALSE(b->IsFilled());
    EXPECT_EQ(Item("stray.txt"), nullptr);
}

TEST_F(AnalysisProgressTest, StoppedAnalysisStillCountsEveryCopyOnce)
{
    Source* a = AddSource("a");
    Source* b = AddSource("b");
    WriteFile(PathOn(a, "one.txt"), "one", kNew);
    WriteFile(PathOn(b, "one.txt"), "1");
    WriteFile(PathOn(b, "two.txt"), "two");
    Analyze();
    const SourceCounter before[] = {a->Updated, a->Missing, b->Updated, b->Outdated};

    Source* c = AddSource("c"); // needs an analysis: the next one has work to do
    WriteFile(PathOn(c, "three.txt"), "three");
    const ANALYSISPROGRESS p = Analyze(true);

    EXPECT_EQ(p.total, 21 + 2);
    EXPECT_EQ(p.done, 0);
    EXPECT_FALSE(c->Has(SourceState::Evaluated));
    EXPECT_EQ(Item("three.txt"), nullptr);
    const SourceCounter after[] = {a->Updated, a->Missing, b->Updated, b->Outdated};
    for (size_t i = 0; i < std::size(before); ++i) {
        EXPECT_EQ(after[i].files, before[i].files) << i;
        EXPECT_EQ(after[i].bytes, before[i].bytes) << i;
    }
}

// A link or special file is no item, but its name is taken on its source: an
// item of that name from another source is neither a ghost there nor a copy to
// create there, with or without "delete ghost items".
using taskfixture::Joined;
using taskfixture::Snapshot;

class NonItemTest : public taskfixture::TaskTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NonItemTest, ALinkOrFifoKeepsItsNameFromGhostMarksAndMissingCopies)
{
    namespace fs = std::filesystem;
    Source* a = AddSource("a");
    a->Set(SourceOptions::DeleteGhosts, GetParam());
    Source* b = AddSource("b");
    WriteFile(Path("elsewhere/target.txt"), "reached only through the link");
    fs::create_directory_symlink("../elsewhere", Path("a/foo").toStdString());
    ASSERT_EQ(::mkfifo(Path("a/bar").toLocal8Bit().constData(), 0600), 0);
    fs::create_symlink("nowhere", Path("a/lonely").toStdString()); // no item anywhere: nothing to report
    WriteFile(Path("b/foo/inner.txt"), "b's file in b's folder");
    WriteFile(Path("b/bar"), "b's file");
    // A file in both: a holds one, so its ghost marks are not given up.
    WriteFile(Path("a/shared.txt"), "in both");
    WriteFile(Path("b/shared.txt"), "in both");
    const auto beforeB = Snapshot(Path("b"));

    // In the tree's order: folders before files.
    const std::vector<QString> expected = {"a foo: Not a file or folder (link or special file).",
                                           "a bar: Not a file or folder (link or special file)."};
    EXPECT_EQ(Joined(Analyze()), Joined(expected));
    for (const char* path : {"foo", "foo/inner.txt", "bar"}) {
        Structure* item = Find(path);
        ASSERT_NE(item, nullptr) << path;
        EXPECT_FALSE(item->IsDeleteMarked()) << path;
        EXPECT_EQ(item->FindLink(a), nullptr) << path;
        EXPECT_NE(item->FindLink(b), nullptr) << path;
    }
    EXPECT_EQ(a->Missing.files + a->Deleting.files + b->Deleting.files, 0u);

    const std::vector<QString> errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    EXPECT_EQ(Snapshot(Path("b")), beforeB);
    EXPECT_EQ(fs::read_symlink(Path("a/foo").toStdString()), fs::path("../elsewhere"));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(Path("a/bar").toStdString())));
    EXPECT_EQ(Snapshot(Path("elsewhere")).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(DeleteGhosts, NonItemTest, ::testing::Bool());

// A source that deletes ghosts lacks a folder: the other sources lose only
// what its masks accept there, and keep the folder while it holds anything.
class GhostMaskTest : public taskfixture::TaskTest {};

TEST_F(GhostMaskTest, AGhostFolderLosesOnlyWhatTheMasksAccept)
{
    AddSource("a");
    Source* g = AddSource("g");
    g->Set(SourceOptions::DeleteGhosts, true);
    g->SetFileIncludeMasks(std::make_unique<FileMatch>(FileMatch::Include, u"*.txt"));
    WriteFile(Path("a/photos/one.jpg"), "picture");
    WriteFile(Path("a/photos/notes.txt"), "text");
    WriteFile(Path("a/photos/trip/two.jpg"), "picture 2");
    WriteFile(Path("a/photos/trip/list.txt"), "text 2");
    WriteFile(Path("a/texts/old.txt"), "text 3");
    WriteFile(Path("a/kept.txt"), "in both");
    WriteFile(Path("g/kept.txt"), "in both");

    EXPECT_TRUE(Analyze().empty());
    const std::vector<QString> errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);

    const std::map<QString, QByteArray> expectedA = {
        {"kept.txt", "in both"},
        {"photos/", {}},
        {"photos/one.jpg", "picture"},
        {"photos/trip/", {}},
        {"photos/trip/two.jpg", "picture 2"},
    };
    EXPECT_EQ(Snapshot(Path("a")), expectedA);
    const std::map<QString, QByteArray> expectedG = {{"kept.txt", "in both"}};
    EXPECT_EQ(Snapshot(Path("g")), expectedG);
}

// A ghost source whose folder holds no file (an empty folder where a volume
// is not mounted, a new file system with only lost+found, entries that are
// not files to synchronise) marks nothing for deletion: it is reported, and
// the run goes on without its ghost marks.
struct NoFileCase {
    const char* name;
    std::function<void(const QString& root)> fill;
};

void PrintTo(const NoFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class GhostNoFileTest : public taskfixture::TaskTest, public ::testing::WithParamInterface<NoFileCase> {};

TEST_P(GhostNoFileTest, AGhostFolderHoldingNoFileMarksNothingAndIsReported)
{
    AddSource("a");
    Source* g = AddSource("g");
    g->Set(SourceOptions::DeleteGhosts, true);
    g->SetFileExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, u"*.bak"));
    AddSource("b");
    WriteFile(Path("a/photos/one.jpg"), "picture");
    WriteFile(Path("a/kept.txt"), "in a");
    WriteFile(Path("b/notes/two.txt"), "text");
    GetParam().fill(Path("g"));
    const auto beforeA = Snapshot(Path("a"));
    const auto beforeB = Snapshot(Path("b"));

    EXPECT_EQ(Joined(Analyze()), Joined({"g : the folder holds no file: is its volume mounted?"}));
    for (Structure* item = tree_.Next(nullptr, StructTree::AllLevels); item;
         item = tree_.Next(item, StructTree::AllLevels))
        EXPECT_FALSE(item->IsDeleteMarked()) << item->GetPath().toStdString();
    for (Source* s = NextSource(nullptr); s; s = NextSource(s))
        EXPECT_EQ(s->Deleting.files, 0u);

    const std::vector<QString> errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    for (const auto& [path, data] : beforeA)
        EXPECT_TRUE(Snapshot(Path("a")).count(path)) << "a/" << path.toStdString();
    for (const auto& [path, data] : beforeB)
        EXPECT_TRUE(Snapshot(Path("b")).count(path)) << "b/" << path.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Roots, GhostNoFileTest,
    ::testing::Values(NoFileCase{"Empty", [](const QString&) {}},
                      NoFileCase{"LostAndFound", [](const QString& root) { QDir().mkpath(root + "/lost+found"); }},
                      NoFileCase{"EmptyFolders",
                                 [](const QString& root) {
                                     QDir().mkpath(root + "/photos");
                                     QDir().mkpath(root + "/deep/er/still");
                                 }},
                      NoFileCase{"MaskedAndOwnFiles",
                                 [](const QString& root) {
                                     WriteFile(root + "/photos/old.bak", "refused by the masks");
                                     WriteFile(root + "/.tessavine-0123456789abcdef.tmp", "left by a copy");
                                 }},
                      NoFileCase{"LinkOnly",
                                 [](const QString& root) {
                                     std::filesystem::create_symlink("/etc/hostname",
                                                                     (root + "/link").toStdString());
                                 }}),
    [](const ::testing::TestParamInfo<NoFileCase>& info) { return std::string(info.param.name); });

// A source that another shows through a bind mount (its root met anywhere
// in the other's tree, at any depth, or the other's tree met in it) is never
// read, written or deleted in as a part of the other: both are left out of
// the analysis with the overlap message, with ghost deletion on or off, and
// the run goes on for the rest. A source analysed before the other was added
// is read again to find it.
struct BindCase {
    const char* name;
    const char* bound;  // mounted at "mnt"
    const char* first;  // the sources that overlap
    const char* second;
    bool addedLater;    // the second source is added after a first analysis
};

void PrintTo(const BindCase& c, std::ostream* os)
{
    *os << c.name;
}

// Sources an analysis left out as an overlap.
class OverlapTest : public taskfixture::TaskTest {
protected:
    // The row of the analysis that names one.
    static QString Row(const Source* s)
    {
        return QDir(s->GetPath(PathRoot::Folder)).dirName() + " : The folder of source \"" +
               s->GetPath(PathRoot::Folder) + "\" overlaps another source; it was left out of the analysis.";
    }

    // Nothing of them is in the tree or counted, nothing is marked, and a
    // synchronisation leaves the disk as it was before.
    void ExpectNothingDoneFor(const std::vector<Source*>& leftOut, const std::map<QString, QByteArray>& before)
    {
        for (Source* s : leftOut) {
            EXPECT_FALSE(s->IsFilled());
            EXPECT_EQ(s->Missing.files + s->Deleting.files + s->Outdated.files + s->Updated.files, 0u);
        }
        for (Structure* item = tree_.Next(nullptr, StructTree::AllLevels); item;
             item = tree_.Next(item, StructTree::AllLevels)) {
            EXPECT_FALSE(item->IsDeleteMarked()) << item->GetPath().toStdString();
            for (Source* s : leftOut)
                EXPECT_EQ(item->FindLink(s), nullptr) << item->GetPath().toStdString();
        }

        const std::vector<QString> errors = Synchronise();
        EXPECT_TRUE(errors.empty()) << Joined(errors);
        EXPECT_EQ(Snapshot(Path(".")), before);
    }
};

class BindMountOverlapTest : public OverlapTest,
                             public ::testing::WithParamInterface<std::tuple<BindCase, bool>> {};

TEST_P(BindMountOverlapTest, NothingIsMarkedCopiedOrDeletedOnEither)
{
    const auto& [c, ghosts] = GetParam();
    WriteFile(Path("a/top.txt"), "top");
    WriteFile(Path("a/sub/s.txt"), "in sub");
    WriteFile(Path("a/x/y/sub/deep.txt"), "deep");
    WriteFile(Path("b/b.txt"), "b's own");
    QDir().mkpath(Path("a/x/inner"));
    WriteFile(Path("c/c.txt"), "c's own");
    QDir().mkpath(Path("mnt"));
    // The other way round: b shown inside a.
    const bool inside = QString(c.bound) == "b";
    const ScopedBindMount mount(Path(c.bound), inside ? Path("a/x/inner") : Path("mnt"));
    if (!mount.Mounted()) {
        GTEST_SKIP() << "no bind mount without mount rights";
    }
    const auto before = Snapshot(Path("."));

    AddSource("c")->Set(SourceOptions::DeleteGhosts, ghosts);
    Source* first = AddSource(c.first);
    first->Set(SourceOptions::DeleteGhosts, ghosts);
    if (c.addedLater) {
        EXPECT_TRUE(Analyze().empty());
    }
    Source* second = AddSource(c.second);
    second->Set(SourceOptions::DeleteGhosts, ghosts);

    EXPECT_EQ(Joined(Analyze()), Joined({Row(first), Row(second)}));
    ExpectNothingDoneFor({first, second}, before);
}

INSTANTIATE_TEST_SUITE_P(
    Mounts, BindMountOverlapTest,
    ::testing::Combine(::testing::Values(BindCase{"SubfolderAsSource", "a/sub", "a", "mnt", false},
                                         BindCase{"DeepSubfolderAsSource", "a/x/y/sub", "a", "mnt", false},
                                         BindCase{"SourceInsideABindOfTheOther", "a", "mnt", "a/sub", false},
                                         BindCase{"OtherSourceBoundInside", "b", "a", "b", false},
                                         BindCase{"SubfolderAddedLater", "a/sub", "a", "mnt", true},
                                         BindCase{"OtherBoundInsideAddedLater", "b", "b", "a", true}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<BindCase, bool>>& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Ghosts" : "NoGhosts");
    });

// One folder met twice in an analysis is an overlap, wherever the two places
// lie: a folder of another source bound inside one, a folder bound inside its
// own source, a source bound inside itself. The sources it joins are left out
// with the overlap message, and a synchronisation that deletes ghosts then
// changes nothing on the disk, in whichever order the two places are met.
struct MetTwiceCase {
    const char* name;
    const char* from; // bound at "at"
    const char* at;
    bool recursive;   // --rbind
    const char* other; // the second source, which deletes ghosts
    bool otherFirst;   // it comes before "a" in the list
    std::vector<const char*> leftOut;
};

void PrintTo(const MetTwiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class FolderMetTwiceTest : public OverlapTest, public ::testing::WithParamInterface<MetTwiceCase> {};

TEST_P(FolderMetTwiceTest, LeavesOutTheSourcesItJoinsAndTheDiskUnchanged)
{
    const MetTwiceCase& c = GetParam();
    WriteFile(Path("a/f.txt"), "a's newest", kNew);
    WriteFile(Path("a/sub/f.txt"), "a's new edit", kNew);
    WriteFile(Path("b/f.txt"), "b's old", kOld);
    WriteFile(Path("b/sub/f.txt"), "b's old", kOld);
    WriteFile(Path("c/sub/f.txt"), "c's only copy", kOld);
    const ScopedBindMount mount(Path(c.from), Path(c.at), c.recursive);
    if (!mount.Mounted())
        GTEST_SKIP() << "no bind mount without mount rights";
    const auto before = Snapshot(Path("."));

    Source* other = nullptr;
    if (c.otherFirst)
        other = AddSource(c.other);
    Source* a = AddSource("a");
    if (!c.otherFirst)
        other = AddSource(c.other);
    other->Set(SourceOptions::DeleteGhosts, true);

    std::vector<Source*> leftOut;
    std::vector<QString> rows;
    for (Source* s = NextSource(nullptr); s; s = NextSource(s)) {
        const QString name = QDir(s->GetPath(PathRoot::Folder)).dirName();
        if (std::find(c.leftOut.begin(), c.leftOut.end(), name) != c.leftOut.end()) {
            leftOut.push_back(s);
            rows.push_back(Row(s));
        }
    }
    EXPECT_EQ(Joined(Analyze()), Joined(rows));
    ASSERT_NE(std::find(leftOut.begin(), leftOut.end(), a), leftOut.end());
    ExpectNothingDoneFor(leftOut, before);
}

INSTANTIATE_TEST_SUITE_P(
    Mounts, FolderMetTwiceTest,
    ::testing::Values(
        MetTwiceCase{"AnotherSourcesFolderBoundInside", "c/sub", "a/csub", false, "c", false, {"a", "c"}},
        MetTwiceCase{"AnotherSourcesFolderBoundInsideMetSecond", "c/sub", "a/csub", false, "c", true, {"a", "c"}},
        MetTwiceCase{"AFolderBoundInsideItsOwnSource", "a/sub", "a/mirror", false, "b", false, {"a"}},
        MetTwiceCase{"AFolderBoundInsideItsOwnSourceMetSecond", "a/sub", "a/zmirror", false, "b", false, {"a"}},
        MetTwiceCase{"TheSourceBoundInsideItself", "a", "a/loop", false, "b", false, {"a"}},
        MetTwiceCase{"TheSourceBoundInsideItselfRecursively", "a", "a/loop", true, "b", false, {"a"}}),
    [](const ::testing::TestParamInfo<MetTwiceCase>& info) { return std::string(info.param.name); });

// A folder above a source bound inside it shows the source's root again as a
// plain folder beneath the mount point, with folders of no source beside it:
// the source is left out, and nothing of the bound folder reaches the other.
class ParentBoundInsideTest : public OverlapTest,
                              public ::testing::WithParamInterface<std::tuple<bool, const char*>> {};

TEST_P(ParentBoundInsideTest, TheSourceShownAgainBeneathTheMountOverlaps)
{
    const auto& [recursive, at] = GetParam();
    WriteFile(Path("g/d/a/f.txt"), "a's own", kNew);
    WriteFile(Path("g/d/a/sub/s.txt"), "a's sub", kNew);
    WriteFile(Path("g/d/else/e.txt"), "of no source", kOld);
    WriteFile(Path("g/other/o.txt"), "of no source", kOld);
    WriteFile(Path("b/b.txt"), "b's own", kOld);
    const ScopedBindMount mount(Path(at), Path("g/d/a/sub/m"), recursive);
    if (!mount.Mounted())
        GTEST_SKIP() << "no bind mount without mount rights";
    const auto before = Snapshot(Path("."));
    Source* a = AddSource("g/d/a");
    AddSource("b")->Set(SourceOptions::DeleteGhosts, true);

    EXPECT_EQ(Joined(Analyze()), Joined({Row(a)}));
    ExpectNothingDoneFor({a}, before);
}

INSTANTIATE_TEST_SUITE_P(Mounts, ParentBoundInsideTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values("g/d", "g")),
                         [](const ::testing::TestParamInfo<std::tuple<bool, const char*>>& info) {
                             return std::string(std::get<0>(info.param) ? "Rbind" : "Bind") +
                                    (std::string(std::get<1>(info.param)) == "g" ? "OfAFolderTwoAbove" : "OfTheParent");
                         });

class MountInsideTest : public OverlapTest {};

// Folders met once are no overlap, however alike: a plain copy of a folder
// beside it, a volume mounted inside a source.
TEST_F(MountInsideTest, OrdinaryFoldersAndAVolumeMetOnceAreNoOverlap)
{
    const ScopedTmpfs volume(Path("a/vol"), "1m");
    if (!volume.Mounted())
        GTEST_SKIP() << "no tmpfs without mount rights";
    for (const char* folder : {"a/sub", "a/mirror", "a/vol"})
        WriteFile(Path(QString(folder) + "/f.txt"), "alike", kOld);
    WriteFile(Path("b/b.txt"), "b's own", kOld);
    AddSource("a");
    AddSource("b");

    EXPECT_TRUE(Analyze().empty());
    const std::vector<QString> errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    for (const char* file : {"b/sub/f.txt", "b/mirror/f.txt", "b/vol/f.txt", "a/b.txt"})
        EXPECT_TRUE(QFileInfo::exists(Path(file))) << file;
}

// A volume mounted inside a source that an earlier analysis read, and bound
// since as a new source, is one folder met twice: the kept source's walk
// knows the volume's folders too.
TEST_F(MountInsideTest, AVolumeInsideAnAnalysedSourceBoundAsANewSourceOverlaps)
{
    const ScopedTmpfs volume(Path("a/vol"), "1m");
    if (!volume.Mounted())
        GTEST_SKIP() << "no tmpfs without mount rights";
    WriteFile(Path("a/top.txt"), "top", kOld);
    WriteFile(Path("a/vol/deep/d.txt"), "on the volume", kOld);
    WriteFile(Path("b/top.txt"), "top", kOld);
    Source* a = AddSource("a");
    AddSource("b");
    ASSERT_TRUE(Analyze().empty());
    const ScopedBindMount mount(Path("a/vol/deep"), Path("mnt"));
    if (!mount.Mounted())
        GTEST_SKIP() << "no bind mount without mount rights";
    const auto before = Snapshot(Path("."));
    Source* bound = AddSource("mnt");
    bound->Set(SourceOptions::DeleteGhosts, true);

    EXPECT_EQ(Joined(Analyze()), Joined({Row(a), Row(bound)}));
    ExpectNothingDoneFor({a, bound}, before);
}

// bindfs shows what it binds on a FUSE device of its own and passes the inode
// numbers through: a volume's root inside (ext4's 2, a nested btrfs
// subvolume's 256) repeats the number of the source's root on one device
// without being a mount point. Such a source overlaps nothing and is read
// whole; a folder of it bound inside it, or a folder of it and another
// source's shown in each other, still overlap.
struct FuseCase {
    const char* name;
    bool btrfs;         // bindfs shows a btrfs subvolume holding a nested one, else an ext4 volume holding another
    const char* from;   // bound at "at" once bindfs runs (none: nullptr)
    const char* at;
    std::vector<const char*> leftOut;
    const char* source = "fuse"; // the first source; "b" is the second
};

void PrintTo(const FuseCase& c, std::ostream* os)
{
    *os << c.name;
}

class FuseOverlapTest : public OverlapTest, public ::testing::WithParamInterface<FuseCase> {
protected:
    QTemporaryDir images_; // outside the folders compared before and after
};

TEST_P(FuseOverlapTest, OnlyAFolderShownTwiceOverlaps)
{
    const FuseCase& c = GetParam();
    std::optional<ScopedBtrfsImage> btrfs;
    std::optional<ScopedExt4Image> outer, inner;
    QString shown = Path("vol");
    if (c.btrfs) {
        btrfs.emplace(images_.path() + "/vol.img", shown);
        shown += "/sv";
        if (!btrfs->Mounted() || !ScopedBtrfsImage::Subvolume(shown) || !ScopedBtrfsImage::Subvolume(shown + "/inner"))
            GTEST_SKIP() << "no btrfs on a loop device here";
    } else {
        outer.emplace(images_.path() + "/vol.img", shown, "8M");
        if (outer->Mounted())
            inner.emplace(images_.path() + "/inner.img", shown + "/inner", "8M");
        if (!inner || !inner->Mounted())
            GTEST_SKIP() << "no ext4 on a loop device here";
    }
    WriteFile(shown + "/top.txt", "top", kOld);
    WriteFile(shown + "/inner/deep.txt", "deep", kOld);
    WriteFile(shown + "/inner/x/x.txt", "x", kOld);
    WriteFile(Path("b/b.txt"), "b's own", kOld);
    WriteFile(Path("b/sub/s.txt"), "b's sub", kOld);
    const ScopedBindfs fuse(shown, Path("fuse"));
    if (!fuse.Mounted())
        GTEST_SKIP() << "no bindfs or FUSE here";
    std::optional<ScopedBindMount> bound;
    if (c.from) {
        bound.emplace(Path(c.from), Path(c.at));
        if (!bound->Mounted())
            GTEST_SKIP() << "no bind mount without mount rights";
    }
    const auto before = Snapshot(Path("."));
    std::vector<Source*> leftOut;
    std::vector<QString> rows;
    for (const char* name : {c.source, "b"}) {
        Source* s = AddSource(name);
        // Where nothing may be done, a false merge would show as deletions.
        s->Set(SourceOptions::DeleteGhosts, !c.leftOut.empty());
        if (std::find_if(c.leftOut.begin(), c.leftOut.end(), [&](const char* n) { return QString(n) == name; }) !=
            c.leftOut.end()) {
            leftOut.push_back(s);
            rows.push_back(Row(s));
        }
    }

    EXPECT_EQ(Joined(Analyze()), Joined(rows));
    if (!leftOut.empty()) {
        ExpectNothingDoneFor(leftOut, before);
        return;
    }
    const std::vector<QString> errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    EXPECT_EQ(ReadFile(Path("b/top.txt")), "top");
    EXPECT_EQ(ReadFile(Path("b/inner/deep.txt")), "deep");
    EXPECT_EQ(ReadFile(shown + "/b.txt"), "b's own");
    EXPECT_EQ(ReadFile(shown + "/sub/s.txt"), "b's sub");
    // Nor when its walk is kept from this analysis.
    EXPECT_TRUE(Analyze().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Mounts, FuseOverlapTest,
    ::testing::Values(FuseCase{"AnExt4VolumeHoldingAnother", false, nullptr, nullptr, {}},
                      FuseCase{"ABtrfsSubvolumeHoldingANestedOne", true, nullptr, nullptr, {}},
                      FuseCase{"ItsInnerVolumeBoundInsideIt", false, "fuse/inner", "fuse/mirror", {"fuse"}},
                      FuseCase{"ItsRootBoundInsideIt", true, "fuse", "fuse/loop", {"fuse"}},
                      FuseCase{"ItsInnerVolumeBoundInsideTheOther", false, "fuse/inner", "b/inner", {"fuse", "b"}},
                      FuseCase{"AFolderOfTheOtherBoundInsideIt", true, "b/sub", "fuse/bsub", {"fuse", "b"}},
                      FuseCase{"AFolderAboveTheSourceBoundInsideItOnExt4", false, "fuse/inner", "fuse/inner/x/m",
                               {"fuse/inner/x"}, "fuse/inner/x"},
                      FuseCase{"AFolderAboveTheSourceBoundInsideItOnBtrfs", true, "fuse/inner", "fuse/inner/x/m",
                               {"fuse/inner/x"}, "fuse/inner/x"}),
    [](const ::testing::TestParamInfo<FuseCase>& info) { return std::string(info.param.name); });

// lost+found is a volume's own at its root, whether that is the source
// folder or a volume mounted inside a source: never taken, copied or deleted,
// also where another source deletes ghosts. Elsewhere it is an ordinary
// folder.
TEST_F(OverlapTest, LostAndFoundIsPassedOverOnlyAtAVolumesRoot)
{
    const QTemporaryDir images;
    const ScopedExt4Image own(images.path() + "/v.img", Path("v"));
    const ScopedExt4Image inside(images.path() + "/a.img", Path("a/vol"));
    if (!own.Mounted() || !inside.Mounted())
        GTEST_SKIP() << "no ext4 on a loop device here";
    WriteFile(Path("b/vol/x.txt"), "b's own", kOld);
    WriteFile(Path("b/sub/lost+found/p.txt"), "an ordinary folder's file", kOld);
    AddSource("v");
    AddSource("a");
    AddSource("b")->Set(SourceOptions::DeleteGhosts, true);

    std::vector<QString> errors = Analyze();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    EXPECT_EQ(Find("lost+found"), nullptr);
    EXPECT_EQ(Find("vol/lost+found"), nullptr);
    EXPECT_NE(Find("sub/lost+found/p.txt"), nullptr);
    errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    for (const char* kept : {"v/lost+found", "a/vol/lost+found"})
        EXPECT_TRUE(QFileInfo(Path(kept)).isDir()) << kept;
    for (const char* absent : {"b/lost+found", "b/vol/lost+found", "v/vol/lost+found"})
        EXPECT_FALSE(QFileInfo::exists(Path(absent))) << absent;
    for (const char* copied : {"v/sub/lost+found/p.txt", "a/sub/lost+found/p.txt"})
        EXPECT_EQ(ReadFile(Path(copied)), "an ordinary folder's file") << copied;
    EXPECT_EQ(ReadFile(Path("a/vol/x.txt")), "b's own");
}

// A plain folder on one source named as a volume keeps its own, where the
// other source has a volume's root: at b's root (ext4) and at b/vol (a tmpfs
// inside it). The volume's folder holds the name on b, so nothing of a's is
// copied into it or deleted as b's ghost, nothing is listed, and the next
// analysis finds both in step.
class VolumesOwnNameTest : public OverlapTest, public ::testing::WithParamInterface<bool> {};

TEST_P(VolumesOwnNameTest, APlainFolderOfThatNameElsewhereIsLeftAloneOnTheVolume)
{
    const bool ghosts = GetParam();
    const QTemporaryDir images;
    const ScopedExt4Image volume(images.path() + "/b.img", Path("b"));
    if (!volume.Mounted())
        GTEST_SKIP() << "no ext4 on a loop device here";
    const ScopedTmpfs inner(Path("b/vol"), "1m");
    ASSERT_TRUE(inner.Mounted());
    QDir().mkpath(Path("b/vol/System Volume Information"));
    WriteFile(Path("a/lost+found/p.txt"), "a's plain folder", kOld);
    WriteFile(Path("a/vol/System Volume Information/q.txt"), "a's plain folder", kOld);
    WriteFile(Path("a/common.txt"), "both", kOld);
    WriteFile(Path("b/common.txt"), "both", kOld);
    Source* a = AddSource("a");
    Source* b = AddSource("b");
    b->Set(SourceOptions::DeleteGhosts, ghosts);

    std::vector<QString> errors = Analyze();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    for (const char* path : {"lost+found", "lost+found/p.txt", "vol/System Volume Information",
                             "vol/System Volume Information/q.txt"}) {
        const Structure* item = Find(path);
        ASSERT_NE(item, nullptr) << path;
        EXPECT_FALSE(item->IsDeleteMarked()) << path;
        EXPECT_EQ(item->FindLink(b), nullptr) << path;
    }
    // Nor where the user marks a's folder and takes the mark off again.
    Structure* plain = Find("lost+found");
    plain->MarkForDeletion(true);
    plain->MarkForDeletion(false);
    for (const char* path : {"lost+found", "lost+found/p.txt"})
        EXPECT_EQ(Find(path)->FindLink(b), nullptr) << path;
    errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    EXPECT_EQ(ReadFile(Path("a/lost+found/p.txt")), "a's plain folder");
    EXPECT_EQ(ReadFile(Path("a/vol/System Volume Information/q.txt")), "a's plain folder");
    for (const char* own : {"b/lost+found", "b/vol/System Volume Information"}) {
        EXPECT_TRUE(QFileInfo(Path(own)).isDir()) << own;
        EXPECT_TRUE(QDir(Path(own)).isEmpty()) << own;
    }

    errors = AnalyzeAfresh();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    for (const Source* s : {a, b})
        EXPECT_TRUE(s->IsInSync()) << s->GetPath(PathRoot::Folder).toStdString() << ": " << s->Missing.files
                                   << " missing, " << s->Deleting.files << " deleting, " << s->Outdated.files
                                   << " outdated";
}

INSTANTIATE_TEST_SUITE_P(Mounts, VolumesOwnNameTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "TheVolumeDeletesGhosts" : "NoGhosts");
                         });

// A source kept from an earlier analysis, on a device of its own (so that
// nothing added since makes it read again), and a new source that shows one
// of its folders: the kept walk's folders and mount points are looked for in
// the new one's, whichever side the bind mount is on.
class KeptSourceTest : public OverlapTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KeptSourceTest, AFolderOfAKeptSourceMetInANewOneIsAnOverlap)
{
    const bool keptHoldsTheMount = GetParam();
    const ScopedTmpfs own(Path("s"), "1m");
    // The new source's folder x lies on a volume of its own too.
    const ScopedTmpfs volume(Path("n/vol"), "1m");
    if (!own.Mounted() || !volume.Mounted())
        GTEST_SKIP() << "no tmpfs without mount rights";
    WriteFile(Path("s/top.txt"), "s's own", kOld);
    WriteFile(Path("s/sub/f.txt"), "s's only copy", kOld);
    WriteFile(Path("n/vol/x/g.txt"), "n's only copy", kOld);
    std::optional<ScopedBindMount> early;
    if (keptHoldsTheMount)
        early.emplace(Path("n/vol/x"), Path("s/m"));
    Source* kept = AddSource("s");
    ASSERT_TRUE(Analyze().empty());
    std::optional<ScopedBindMount> late;
    if (!keptHoldsTheMount)
        late.emplace(Path("s/sub"), Path("n/m"));
    if (!(early ? *early : *late).Mounted())
        GTEST_SKIP() << "no bind mount without mount rights";
    const auto before = Snapshot(Path("."));
    Source* added = AddSource("n");
    added->Set(SourceOptions::DeleteGhosts, true);

    EXPECT_EQ(Joined(Analyze()), Joined({Row(kept), Row(added)}));
    ExpectNothingDoneFor({kept, added}, before);
}

INSTANTIATE_TEST_SUITE_P(Mounts, KeptSourceTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "TheKeptSourceHoldsTheBindMount" : "TheNewSourceHoldsTheBindMount");
});

} // namespace
