// An analysis that reads some sources again plans as a fresh analysis of
// every source would: the same marks, newest copies, statuses and counters,
// the user's marks kept only where no copy read again changed. Each case
// runs a user's command between a full analysis and the next one, then
// compares the whole tree with the tree of a full analysis of the same disk.
#include "PlanFixture.h"
#include "Tmpfs.h"
#include "TreeItems.h"
#include "filesystem/Filematch.h"
#include "filesystem/Password.h"
#include "model/Review.h"

#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace testfiles;

class PartialAnalysisTest;

struct PartialCase {
    const char* name;
    // Before the first analysis: the disk as the case wants it.
    std::function<void(PartialAnalysisTest&)> prepare;
    // The user's marks after the first analysis.
    std::vector<QString> marked;
    // What the user does (and changes on disk) before the next analysis.
    std::function<void(PartialAnalysisTest&)> command;
    // The user's marks the next analysis keeps.
    std::vector<QString> kept;
    // The user's other choices the next analysis keeps, made again on the
    // fresh full analysis.
    std::function<void(PartialAnalysisTest&)> keptChoices = {};
};

void PrintTo(const PartialCase& c, std::ostream* os)
{
    *os << c.name;
}

class PartialAnalysisTest : public ::testing::TestWithParam<PartialCase>, public PlanProject {
public:
    void SetUp() override
    {
        // C decides what exists: it deletes ghosts.
        a_ = AddSource("A");
        b_ = AddSource("B");
        c_ = AddSource("C");
        c_->Set(SourceOptions::DeleteGhosts, true);
        for (const char* name : {"common.txt", "shared/x.txt", "copyright", "marked/m.txt"})
            for (Source* s : {a_, b_, c_})
                WriteFile(On(s, name), name);
        WriteFile(On(a_, "only_a/a2.txt"), "only on A");
        WriteFile(On(a_, "deep/d1/deep.txt"), "below the depth limit C may get");
        WriteFile(On(a_, "notes.log"), "a log A's masks may refuse");
        WriteFile(On(b_, "only_b.txt"), "only on B");
        WriteFile(On(b_, "python3-dbus/f.py"), "a folder C lacks");
        WriteFile(On(b_, "python3-dbus/sub/g.py"), "below it");
        WriteFile(On(c_, "only_c.txt"), "only on C");
        WriteFile(On(c_, "deep/c.txt"), "C holds deep, not deep/d1");
    }
    void TearDown() override { Close(); }

    StructLink* CopyOf(const QString& path, const Source* s)
    {
        Structure* item = FindItem(tree_, path);
        return item ? item->FindLink(s) : nullptr;
    }
    // Mark Newest on the source's copy, answered as given.
    void ChooseNewest(const QString& path, const Source* s, OverwriteAnswer answer)
    {
        StructLink* link = CopyOf(path, s);
        ASSERT_NE(link, nullptr) << path.toStdString();
        ChooseAsNewest(*link, OverwriteAnswer::Ask, [answer](const Structure&) { return answer; });
    }
    // Handling Flags OK on the source's copy.
    void SetFlags(const QString& path, const Source* s, uint8_t flags)
    {
        StructLink* link = CopyOf(path, s);
        ASSERT_NE(link, nullptr) << path.toStdString();
        ApplyFlags(*link, {FlagOperation::Set, flags}, ChooseNewest::No);
    }
    void Mark(const QString& path, bool mark)
    {
        Structure* item = FindItem(tree_, path);
        ASSERT_NE(item, nullptr) << path.toStdString();
        item->MarkForDeletion(mark);
    }
    void Synchronise() { EXPECT_EQ(PlanProject::Synchronise().join('\n').toStdString(), ""); }
    // Copy of A, given another folder in the editor.
    void CopyA()
    {
        Source* d = project_.BeginCopy(*a_);
        ASSERT_NE(d, nullptr);
        const QString folder = dir_.path() + "/D";
        WriteFile(folder + "/common.txt", "common.txt");
        WriteFile(folder + "/only_d.txt", "only on D");
        d->SetPath(PathRoot::Folder, folder);
        d->SetLabel("D");
        project_.EndEdit(*d, Project::Edit::Copy, true);
    }
    Source* a_ = nullptr;
    Source* b_ = nullptr;
    Source* c_ = nullptr;
    std::unique_ptr<ScopedTmpfs> volume_; // unmounted before dir_ goes
};

TEST_P(PartialAnalysisTest, PlansAsAFullAnalysisOfTheSameDisk)
{
    const PartialCase& c = GetParam();
    if (c.prepare)
        c.prepare(*this);
    Analyze();
    for (const QString& path : c.marked)
        Mark(path, true);
    c.command(*this);
    Analyze();
    const std::string partial = PlanText(tree_);

    FreshFullAnalysis();
    for (const QString& path : c.kept)
        Mark(path, true);
    if (c.keptChoices)
        c.keptChoices(*this);
    EXPECT_EQ(partial, PlanText(tree_));
}

using T = PartialAnalysisTest;

void OlderOnA(T& t)
{
    WriteFile(T::On(t.a_, "f.txt"), "older");
    WriteFile(T::On(t.b_, "f.txt"), "older");
    WriteFile(T::On(t.c_, "f.txt"), "newer copy", kNew);
}

std::function<void(T&)> KeepOlder(OverwriteAnswer answer)
{
    return [answer](T& t) { t.ChooseNewest("f.txt", t.a_, answer); };
}

const PartialCase kCases[] = {
    {"InvalidateA", {}, {}, [](T& t) { ASSERT_TRUE(t.Invalidate(t.a_)); }, {}},
    {"InvalidateB", {}, {}, [](T& t) { ASSERT_TRUE(t.Invalidate(t.b_)); }, {}},
    {"InvalidateTheGhostSource", {}, {}, [](T& t) { ASSERT_TRUE(t.Invalidate(t.c_)); }, {}},
    {"InvalidateAAndB", {}, {}, [](T& t) {
         ASSERT_TRUE(t.Invalidate(t.a_));
         ASSERT_TRUE(t.Invalidate(t.b_));
     }, {}},
    {"InvalidateAAndTheGhostSource", {}, {}, [](T& t) {
         ASSERT_TRUE(t.Invalidate(t.a_));
         ASSERT_TRUE(t.Invalidate(t.c_));
     }, {}},
    {"InvalidateAll", {}, {}, [](T& t) {
         for (Source* s : {t.a_, t.b_, t.c_})
             ASSERT_TRUE(t.Invalidate(s));
     }, {}},
    // A file new on A since: only C's rule, not read again, marks it.
    {"WatcherOnAWithANewFile", {}, {}, [](T& t) {
         WriteFile(T::On(t.a_, "only_a/a3.txt"), "new");
         WriteFile(T::On(t.a_, "new_a.txt"), "new");
         t.project_.MarkChanged(*t.a_);
         t.project_.PrepareAnalysis();
     }, {}},
    {"QuestionInvalidatesA", {}, {}, [](T& t) {
         t.project_.MarkChanged(*t.a_);
         t.project_.DropChangedData();
     }, {}},
    {"EditGhostSourceUnticksDeleteGhosts", {}, {}, [](T& t) {
         t.c_->Set(SourceOptions::DeleteGhosts, false);
         t.EndEdit(t.c_);
     }, {}},
    {"EditGhostSourceExcludesAFolder", {}, {}, [](T& t) {
         t.c_->SetFolderExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, u"python3-dbus"));
         t.EndEdit(t.c_);
     }, {}},
    {"EditGhostSourceLimitsDepth", {}, {}, [](T& t) {
         t.c_->MaxFolderLevel = 1;
         t.EndEdit(t.c_);
     }, {}},
    {"EditAExcludesItsOnlyFile", {}, {}, [](T& t) {
         t.a_->SetFileExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, u"*.log"));
         t.EndEdit(t.a_);
     }, {}},
    {"EditBTicksDeleteGhosts", {}, {}, [](T& t) {
         t.b_->Set(SourceOptions::DeleteGhosts, true);
         t.EndEdit(t.b_);
     }, {}},
    {"DisableB", {}, {}, [](T& t) { t.project_.Disable(*t.b_); }, {}},
    {"DisableTheGhostSource", {}, {}, [](T& t) { t.project_.Disable(*t.c_); }, {}},
    {"DisableAndEnableTheGhostSource", {}, {}, [](T& t) {
         t.project_.Disable(*t.c_);
         ASSERT_TRUE(t.project_.Enable(*t.c_));
     }, {}},
    {"CopyOfAInAnotherFolder", {}, {}, [](T& t) { t.CopyA(); }, {}},
    // The ghost source holds only an empty folder: it marks nothing, read
    // now or before.
    {"GhostSourceHoldingNoFile", [](T& t) {
         ASSERT_TRUE(QDir(t.c_->GetPath(PathRoot::Folder)).removeRecursively());
         QDir().mkpath(T::On(t.c_, "lost+found"));
     }, {}, [](T& t) { ASSERT_TRUE(t.Invalidate(t.a_)); }, {}},
    // The ghost source is a volume's root, whose own lost+found it passes
    // over; A's plain lost+found, new files in it brought by A alone, is
    // neither marked nor given a copy on C.
    {"GhostSourceAtAVolumesRoot", [](T& t) {
         t.volume_ = std::make_unique<ScopedTmpfs>(t.c_->GetPath(PathRoot::Folder), "1m");
         ASSERT_TRUE(t.volume_->Mounted());
         for (const char* name : {"common.txt", "shared/x.txt", "copyright", "marked/m.txt", "only_c.txt", "deep/c.txt"})
             WriteFile(T::On(t.c_, name), name);
         QDir().mkpath(T::On(t.c_, "lost+found"));
         WriteFile(T::On(t.a_, "lost+found/p.txt"), "A's plain folder");
     }, {}, [](T& t) {
         WriteFile(T::On(t.a_, "lost+found/new.txt"), "new");
         ASSERT_TRUE(t.Invalidate(t.a_));
     }, {}},
    // The ghost source, not read again, keeps its depth limit and masks for
    // what A brings.
    {"GhostSourceWithADepthLimitNotReadAgain", [](T& t) { t.c_->MaxFolderLevel = 1; }, {}, [](T& t) {
         WriteFile(T::On(t.a_, "deep/d1/more.txt"), "beyond C's depth");
         WriteFile(T::On(t.a_, "deep/d2/more.txt"), "beyond C's depth");
         ASSERT_TRUE(t.Invalidate(t.a_));
     }, {}},
    {"GhostSourceWithMasksNotReadAgain", [](T& t) {
         t.c_->SetFileExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, u"*.log"));
         t.c_->SetFolderExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, u"python3-dbus"));
     }, {}, [](T& t) {
         WriteFile(T::On(t.a_, "more.log"), "C's masks refuse it");
         WriteFile(T::On(t.a_, "python3-dbus/h.py"), "C's masks refuse it");
         ASSERT_TRUE(t.Invalidate(t.a_));
     }, {}},
    {"HandMarkOnCopiesNotChanged", {}, {"common.txt", "marked"}, [](T& t) {
         ASSERT_TRUE(t.Invalidate(t.a_));
         ASSERT_TRUE(t.Invalidate(t.b_));
     }, {"common.txt", "marked"}},
    // deep/d1 was C's ghost before the user marked deep: it stays marked
    // with deep when C no longer marks ghosts.
    {"HandMarkOnAFolderHoldingAGhost", {}, {"deep"}, [](T& t) {
         t.c_->Set(SourceOptions::DeleteGhosts, false);
         t.EndEdit(t.c_);
     }, {"deep"}},
    {"HandMarkOnACopyEditedSince", {}, {"copyright", "common.txt"}, [](T& t) {
         WriteFile(T::On(t.b_, "copyright"), "edited after it was marked", kNew);
         t.project_.MarkChanged(*t.b_);
         t.project_.DropChangedData();
     }, {"common.txt"}},
    {"HandMarkOnAFolderGivenANewFile", {}, {"marked"}, [](T& t) {
         WriteFile(T::On(t.a_, "marked/new.txt"), "new");
         ASSERT_TRUE(t.Invalidate(t.a_));
     }, {}},
    {"HandMarkOnAFileACopyOfWhichIsNew", {}, {"only_c.txt"}, [](T& t) {
         WriteFile(T::On(t.a_, "only_c.txt"), "made on A since");
         ASSERT_TRUE(t.Invalidate(t.a_));
     }, {}},
    // What the synchronisation deleted is no item of the next analysis;
    // a file made on A since is C's ghost.
    {"SynchronisedThenInvalidateA", {}, {}, [](T& t) {
         t.Synchronise();
         WriteFile(T::On(t.a_, "only_a/again.txt"), "new");
         ASSERT_TRUE(t.Invalidate(t.a_));
     }, {}},
    // No source is read again but the new one.
    {"SynchronisedThenACopyOfA", {}, {}, [](T& t) {
         t.Synchronise();
         t.CopyA();
     }, {}},
    // The user kept a file that C lacks: it stays kept while no copy of it
    // changed, whichever source is read again.
    {"HandUnmarkOfAGhost", {}, {}, [](T& t) {
         t.Mark("only_b.txt", false);
         ASSERT_TRUE(t.Invalidate(t.a_));
     }, {}, [](T& t) { t.Mark("only_b.txt", false); }},
    {"HandUnmarkOfAGhostThenItsCopyEdited", {}, {}, [](T& t) {
         t.Mark("only_b.txt", false);
         WriteFile(T::On(t.b_, "only_b.txt"), "edited since", kNew);
         ASSERT_TRUE(t.Invalidate(t.b_));
     }, {}},
    // A file only C holds, marked by the user: C's detach takes the item
    // out of the tree, and C's scan brings it back as the user saw it.
    {"HandMarkOnAFileOnlyTheReadSourceHolds", {}, {"only_c.txt"}, [](T& t) {
         WriteFile(T::On(t.c_, "other.txt"), "an edit elsewhere on C");
         t.project_.MarkChanged(*t.c_);
         t.project_.DropChangedData();
     }, {"only_c.txt"}},
    {"HandMarkOnAFileOnlyTheReadSourceHoldsEditedSince", {}, {"only_c.txt"}, [](T& t) {
         WriteFile(T::On(t.c_, "only_c.txt"), "edited after it was marked", kNew);
         t.project_.MarkChanged(*t.c_);
         t.project_.DropChangedData();
     }, {}},
    {"HandMarkOnAFileOnlyTheDisabledSourceHolds", {}, {"only_c.txt"}, [](T& t) {
         t.project_.Disable(*t.c_);
         ASSERT_TRUE(t.project_.Enable(*t.c_));
     }, {"only_c.txt"}},
    // Equal copies: the later source in the list is the newest, also after
    // the list's order changed and only one source is read again.
    {"MoveBDownThenInvalidateA", {}, {}, [](T& t) {
         ASSERT_TRUE(t.project_.MoveDown(*t.b_));
         ASSERT_TRUE(t.Invalidate(t.a_));
     }, {}},
    {"MoveTheGhostSourceUpThenInvalidateA", {}, {}, [](T& t) {
         ASSERT_TRUE(t.project_.MoveUp(*t.c_));
         ASSERT_TRUE(t.Invalidate(t.a_));
     }, {}},
    // Copies equal by pairs within the time tolerance but not all alike:
    // the order of reading must not decide the newest.
    {"CopiesEqualByPairsInvalidateA", [](T& t) {
         WriteFile(T::On(t.a_, "chain.txt"), "aaaa", kOld.addMSecs(3000));
         WriteFile(T::On(t.b_, "chain.txt"), "bbbb", kOld.addMSecs(1500));
         WriteFile(T::On(t.c_, "chain.txt"), "cccc", kOld);
     }, {}, [](T& t) { ASSERT_TRUE(t.Invalidate(t.a_)); }, {}},
    {"CopiesEqualByPairsInvalidateAAndB", [](T& t) {
         WriteFile(T::On(t.a_, "chain.txt"), "aaaa", kOld.addMSecs(3000));
         WriteFile(T::On(t.b_, "chain.txt"), "bbbb", kOld.addMSecs(1500));
         WriteFile(T::On(t.c_, "chain.txt"), "cccc", kOld);
     }, {}, [](T& t) {
         ASSERT_TRUE(t.Invalidate(t.a_));
         ASSERT_TRUE(t.Invalidate(t.b_));
     }, {}},
    // The ghost source's volume went with its mount point: refused as when
    // read now, it marks nothing of what A brings.
    {"GhostSourceFolderGoneThenInvalidateA", {}, {}, [](T& t) {
         ASSERT_TRUE(QDir(t.c_->GetPath(PathRoot::Folder)).removeRecursively());
         WriteFile(T::On(t.a_, "new_a.txt"), "new");
         ASSERT_TRUE(t.Invalidate(t.a_));
     }, {}},
    // Mark Newest on A's older copy of f.txt ("keep older"): B holds the
    // same older copy, C a newer one. The choice stays through every
    // command that changes no copy of it.
    {"KeepOlderYesThenInvalidateA", OlderOnA, {}, [](T& t) {
         t.ChooseNewest("f.txt", t.a_, OverwriteAnswer::Yes);
         ASSERT_TRUE(t.Invalidate(t.a_));
     }, {}, KeepOlder(OverwriteAnswer::Yes)},
    {"KeepOlderYesThenInvalidateB", OlderOnA, {}, [](T& t) {
         t.ChooseNewest("f.txt", t.a_, OverwriteAnswer::Yes);
         ASSERT_TRUE(t.Invalidate(t.b_));
     }, {}, KeepOlder(OverwriteAnswer::Yes)},
    {"KeepOlderNoThenInvalidateTheGhostSource", OlderOnA, {}, [](T& t) {
         t.ChooseNewest("f.txt", t.a_, OverwriteAnswer::No);
         ASSERT_TRUE(t.Invalidate(t.c_));
     }, {}, KeepOlder(OverwriteAnswer::No)},
    {"KeepOlderYesThenInvalidateAll", OlderOnA, {}, [](T& t) {
         t.ChooseNewest("f.txt", t.a_, OverwriteAnswer::Yes);
         t.project_.InvalidateAll();
     }, {}, KeepOlder(OverwriteAnswer::Yes)},
    {"KeepOlderNoThenQuestionInvalidatesA", OlderOnA, {}, [](T& t) {
         t.ChooseNewest("f.txt", t.a_, OverwriteAnswer::No);
         t.project_.MarkChanged(*t.a_);
         t.project_.DropChangedData();
     }, {}, KeepOlder(OverwriteAnswer::No)},
    {"KeepOlderYesThenDisableAndEnableTheGhostSource", OlderOnA, {}, [](T& t) {
         t.ChooseNewest("f.txt", t.a_, OverwriteAnswer::Yes);
         t.project_.Disable(*t.c_);
         ASSERT_TRUE(t.project_.Enable(*t.c_));
     }, {}, KeepOlder(OverwriteAnswer::Yes)},
    {"KeepOlderYesThenFlagsOkOnAnotherCopy", OlderOnA, {}, [](T& t) {
         t.ChooseNewest("f.txt", t.a_, OverwriteAnswer::Yes);
         t.SetFlags("f.txt", t.c_, HandlingFlags::Create | HandlingFlags::Read | HandlingFlags::Write);
         ASSERT_TRUE(t.Invalidate(t.b_));
     }, {}, KeepOlder(OverwriteAnswer::Yes)},
    // The kept copy rewritten with another size and its old time: the
    // choice goes, and the item is reviewed again.
    {"KeepOlderThenTheKeptCopyRewritten", OlderOnA, {}, [](T& t) {
         t.ChooseNewest("f.txt", t.a_, OverwriteAnswer::Yes);
         WriteFile(T::On(t.a_, "f.txt"), "older, and longer now");
         ASSERT_TRUE(t.Invalidate(t.a_));
     }, {}},
    // A later No keeps the copies the earlier Yes marked to be overwritten.
    {"OverwriteMarksGoWithTheChoiceTheyCameWith", {}, {}, [](T& t) {
         t.ChooseNewest("common.txt", t.a_, OverwriteAnswer::Yes);
         t.ChooseNewest("common.txt", t.b_, OverwriteAnswer::No);
         ASSERT_TRUE(t.Invalidate(t.a_));
     }, {}, [](T& t) { t.ChooseNewest("common.txt", t.b_, OverwriteAnswer::No); }},
    {"WrittenClearedOnACopyThenItsSourceInvalidated", OlderOnA, {}, [](T& t) {
         t.SetFlags("f.txt", t.b_, HandlingFlags::Create | HandlingFlags::Read);
         ASSERT_TRUE(t.Invalidate(t.b_));
     }, {}, [](T& t) { t.SetFlags("f.txt", t.b_, HandlingFlags::Create | HandlingFlags::Read); }},
    {"ReadClearedOnTheNewestThenItsSourceInvalidated", OlderOnA, {}, [](T& t) {
         t.SetFlags("f.txt", t.c_, HandlingFlags::Create | HandlingFlags::Write);
         ASSERT_TRUE(t.Invalidate(t.c_));
     }, {}, [](T& t) { t.SetFlags("f.txt", t.c_, HandlingFlags::Create | HandlingFlags::Write); }},
    // A marked copy rewritten with another size but its old time.
    {"HandMarkOnACopyRewrittenWithItsOldTime", {}, {"copyright", "common.txt"}, [](T& t) {
         WriteFile(T::On(t.b_, "copyright"), "copyright, rewritten longer");
         ASSERT_TRUE(t.Invalidate(t.b_));
     }, {"common.txt"}},
    // A new file in a marked folder whose own time was put back, as an
    // archive's unpacking or a copy keeping times leaves it.
    {"HandMarkOnAFolderGivenANewFileItsTimePutBack", {}, {"marked"}, [](T& t) {
         const std::string folder = T::On(t.a_, "marked").toStdString();
         const auto time = std::filesystem::last_write_time(folder);
         WriteFile(T::On(t.a_, "marked/new.txt"), "new");
         std::filesystem::last_write_time(folder, time);
         ASSERT_TRUE(t.Invalidate(t.a_));
     }, {}},
    // deep/d1 is C's ghost: the user's mark on deep holds it.
    {"HandMarkOnAFolderHoldingAGhostThenInvalidateB", {}, {"deep"}, [](T& t) {
         ASSERT_TRUE(t.Invalidate(t.b_));
     }, {"deep"}},
    // B, disabled when the user marked the folder, holds more of it when
    // enabled again.
    {"HandMarkOnAFolderThenASourceHoldingMoreEnabled", {}, {}, [](T& t) {
         t.project_.Disable(*t.b_);
         t.Mark("marked", true);
         WriteFile(T::On(t.b_, "marked/sub/p.txt"), "only B holds it");
         ASSERT_TRUE(t.project_.Enable(*t.b_));
     }, {}},
    // The ghost rule does not see the user's mark on a file beyond C's
    // depth, which keeps its folders from C's rule.
    {"HandMarkBeyondTheGhostSourcesDepth", [](T& t) {
         t.c_->MaxFolderLevel = 1;
         WriteFile(T::On(t.a_, "g/s/u.txt"), "beyond C's depth");
     }, {"g/s/u.txt"}, [](T& t) {
         WriteFile(T::On(t.a_, "other.txt"), "an edit elsewhere");
         ASSERT_TRUE(t.Invalidate(t.a_));
     }, {"g/s/u.txt"}},
    // C held no file; a synchronisation filled it: its rule applies.
    {"GhostSourceHoldingNoFileFilledBySynchronisation", [](T& t) {
         ASSERT_TRUE(QDir(t.c_->GetPath(PathRoot::Folder)).removeRecursively());
         QDir().mkpath(t.c_->GetPath(PathRoot::Folder));
     }, {}, [](T& t) {
         t.Synchronise();
         WriteFile(T::On(t.a_, "new_a.txt"), "new");
         ASSERT_TRUE(t.Invalidate(t.a_));
     }, {}},
};

class GhostLogonTest : public PartialAnalysisTest {};

// C's account fails at the next analysis (its password changed elsewhere):
// C keeps its data, but its rule marks nothing of what A brings.
TEST_F(GhostLogonTest, AGhostSourceRefusedAtTheStartMarksNothing)
{
    Analyze();
    ASSERT_TRUE(FindItem(tree_, "only_a/a2.txt")->IsDeleteMarked());
    c_->Credentials().SetUser(QStringLiteral("tessavine-no-such-user"));
    WriteFile(On(a_, "new_a.txt"), "new");
    ASSERT_TRUE(Invalidate(a_));
    Analyze();
    ASSERT_TRUE(c_->Has(SourceState::BadCredentials));
    for (const Structure* item = tree_.Next(nullptr, StructTree::AllLevels); item;
         item = tree_.Next(item, StructTree::AllLevels))
        EXPECT_FALSE(item->IsDeleteMarked()) << item->GetPath().toStdString();
}

// The user marked a folder holding C's ghost; C's account fails at the next
// analysis, so its rule marks nothing: the user's mark still holds the child.
TEST_F(GhostLogonTest, AFolderMarkHoldsTheGhostOfARefusedSource)
{
    Analyze();
    ASSERT_TRUE(FindItem(tree_, "deep/d1")->IsGhostMarked());
    Mark("deep", true);
    c_->Credentials().SetUser(QStringLiteral("tessavine-no-such-user"));
    ASSERT_TRUE(Invalidate(a_));
    Analyze();
    ASSERT_TRUE(c_->Has(SourceState::BadCredentials));
    for (const char* path : {"deep", "deep/d1", "deep/d1/deep.txt"})
        EXPECT_TRUE(FindItem(tree_, path)->IsDeleteMarked()) << path;
}

// The ghost source on a volume of its own (a stick), so that reading it
// again reads no other source again.
class GhostVolumeTest : public PartialAnalysisTest {
public:
    void SetUp() override
    {
        PartialAnalysisTest::SetUp();
        volume_ = std::make_unique<ScopedTmpfs>(point_, "1m");
        if (!volume_->Mounted())
            GTEST_SKIP() << "no tmpfs can be mounted";
        for (const char* name : {"common.txt", "shared/x.txt", "copyright", "marked/m.txt"})
            WriteFile(point_ + "/" + name, name);
        WriteFile(point_ + "/only_c.txt", "only on C");
        c_->SetPath(PathRoot::Folder, point_);
    }
    void TearDown() override
    {
        PartialAnalysisTest::TearDown();
        volume_.reset();
    }
    std::string FullAnalysis()
    {
        FreshFullAnalysis();
        return PlanText(tree_);
    }

    const QString point_ = dir_.path() + "/stick";
    std::unique_ptr<ScopedTmpfs> volume_;
};

// Unplugged, its mount point removed with it: refused as when read now, it
// marks nothing of what A brings.
TEST_F(GhostVolumeTest, UnpluggedWithItsMountPointMarksNothing)
{
    Analyze();
    ASSERT_TRUE(FindItem(tree_, "only_b.txt")->IsDeleteMarked());
    ASSERT_TRUE(volume_->Unmount());
    ASSERT_TRUE(QDir().rmdir(point_));
    WriteFile(On(a_, "new_a.txt"), "new");
    ASSERT_TRUE(Invalidate(a_));
    Analyze();
    EXPECT_FALSE(c_->IsFilled());
    const std::string partial = PlanText(tree_);
    EXPECT_EQ(partial, FullAnalysis());
}

// The user marked a file only the stick holds, then disabled the stick; A
// brought the same name meanwhile and the user saw it unmarked: enabled
// again, the stick does not mark it again.
TEST_F(GhostVolumeTest, AMarkGoneFromViewIsNotMadeAgainOnWhatTheUserSawUnmarked)
{
    Analyze();
    Mark("only_c.txt", true);
    project_.Disable(*c_);
    WriteFile(On(a_, "only_c.txt"), "made on A since");
    ASSERT_TRUE(Invalidate(a_));
    Analyze();
    ASSERT_FALSE(FindItem(tree_, "only_c.txt")->IsDeleteMarked());
    ASSERT_TRUE(project_.Enable(*c_));
    Analyze();
    ASSERT_TRUE(a_->IsFilled());
    EXPECT_FALSE(FindItem(tree_, "only_c.txt")->IsDeleteMarked());
    const std::string partial = PlanText(tree_);
    EXPECT_EQ(partial, FullAnalysis());
}

// Analyses cancelled at any point, each undone as the analysis window
// undoes it, the last after its attach pass had ended: the next analysis
// plans as a full one, with the user's marks on copies that did not change.
class CancelledAnalysisTest : public PartialAnalysisTest {};

TEST_F(CancelledAnalysisTest, UndoneThenAnAnalysisPlansAsAFullOne)
{
    for (int i = 0; i < 1500; ++i)
        WriteFile(On(a_, QString("bulk/%1/f%2.txt").arg(i % 30).arg(i)), "bulk");
    OlderOnA(*this);
    Analyze();
    Mark("common.txt", true);
    Mark("only_c.txt", true);
    KeepOlder(OverwriteAnswer::Yes)(*this);
    WriteFile(On(a_, "new_a.txt"), "new");
    ASSERT_TRUE(Invalidate(a_));
    ASSERT_TRUE(Invalidate(c_));
    for (const int delay : {0, 2, 8, -1}) {
        auto analyzer =
            std::make_shared<TThreadAnalyzer>(std::make_shared<ANALYSISPROGRESS>(), errors_, tree_, nullptr);
        analyzer->Start();
        if (delay >= 0) {
            QThread::msleep(delay);
            analyzer->Terminate();
        }
        ASSERT_TRUE(analyzer->WaitFor(60000));
        project_.UndoCancelledAnalysis();
        ASSERT_FALSE(a_->IsFilled());
        ASSERT_FALSE(c_->IsFilled());
    }
    Analyze();
    const std::string partial = PlanText(tree_);
    FreshFullAnalysis();
    Mark("common.txt", true);
    Mark("only_c.txt", true);
    KeepOlder(OverwriteAnswer::Yes)(*this);
    EXPECT_EQ(partial, PlanText(tree_));
}

INSTANTIATE_TEST_SUITE_P(Commands, PartialAnalysisTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PartialCase>& info) { return info.param.name; });

} // namespace
