// The project's commands without a window: New, the file written and read
// back, a source losing its collected data, a cancelled analysis undone, the
// end of an edit, enabling, invalidating, and which commands each state of a
// source enables.
#include "model/Project.h"

#include "foundation/TBinIdx.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "platform/DirSearch.h"
#include "platform/Exception.h"
#include "platform/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

class ProjectTest : public ::testing::Test {
protected:
    // The project gets the fixture's tree and a hook that records how often it runs and whether
    // any source still exists when it does. StartNew is expected to call it once, while the
    // sources are still there.
    ProjectTest()
        : project(tree, nullptr, [this] {
              hookSawSources = NextSource(nullptr) != nullptr;
              ++hookCalls;
          })
    {
    }
    // The source list is global, so it is emptied after every test to keep sources and items out
    // of the next one.
    ~ProjectTest() override
    {
        tree.Clear(); // copies point at their sources: the tree goes first
        DeleteAllSources();
    }

    // Creates the folder below the temporary directory, parents included, and returns its path
    // without a trailing slash; a failed mkpath fails the test but the path is still returned.
    QString Make(const QString& relative)
    {
        const QString path = dir.path() + u'/' + relative;
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
    // A source's copy of one file in the tree, as a scan finds it.
    void Put(Source* source, const QString& name)
    {
        TBinIdxCursor cursor;
        // Adds a top-level file item, passing the lowered name beside the name as shown.
        Structure* item = tree.AddItem(cursor, nullptr, false, LowerText(name), name);
        ASSERT_NE(item, nullptr);
        TSearchRec entry;
        entry.Name = name;
        entry.Kind = TSearchRec::EntryKind::File;
        entry.Time = 133000000000000000ull;
        ASSERT_NE(item->AddLink(source, &entry, false), nullptr);
    }
    // The number of the source's copies in the tree.
    int Copies(const Source* source) const
    {
        // Walks every level of the tree and counts the items holding a link to this source, so
        // each item adds at most one.
        int n = 0;
        for (Structure* item = tree.Next(nullptr, StructTree::AllLevels); item;
             item = tree.Next(item, StructTree::AllLevels))
            n += item->FindLink(source) ? 1 : 0;
        return n;
    }
    // Gives the source the state a finished scan leaves, reachable and filled, without scanning
    // anything.
    static void Fill(Source* source)
    {
        source->Set(SourceState::Reachable, true);
        source->Set(SourceState::Filled, true);
    }

    QTemporaryDir dir;
    StructTree tree;
    bool hookSawSources = false;
    int hookCalls = 0;
    // Declared last so it is built after dir and tree and destroyed before them, since it holds
    // the tree and its hook captures this.
    Project project;
};

TEST_F(ProjectTest, NewDropsEverySourceAndItsDataAndTheName)
{
    Source* a = Source::Create(Make("a"));
    Fill(a);
    Put(a, "x.txt");
    // A name and a change are set first so that StartNew has both to clear.
    project.SetFileName(dir.path() + "/p.qzv");
    project.SetModified(true);
    ASSERT_TRUE(project.IsModified());

    project.StartNew();
    EXPECT_EQ(NextSource(nullptr), nullptr);
    EXPECT_EQ(tree.Next(nullptr, StructTree::AllLevels), nullptr);
    EXPECT_TRUE(project.FileName().isEmpty());
    EXPECT_FALSE(project.IsModified());
    EXPECT_EQ(hookCalls, 1);
    EXPECT_TRUE(hookSawSources) << "the nodes go while their sources still exist";

    project.SetModified(true);
    EXPECT_FALSE(project.IsModified()) << "a project without sources is never modified";
}

TEST_F(ProjectTest, ASavedProjectReadsBackAsItWas)
{
    Source* a = Source::Create(Make("a"));
    a->SetLabel("Laptop");
    // A folder name with a space and a non-ASCII letter checks that paths pass through the file
    // unchanged.
    Source* b = Source::Create(Make("Fotos München"));
    b->Set(SourceState::Disabled, true);
    project.SetModified(true);
    const QString file = Make("proj") + "/Project.qzv";

    // Saving stores the absolute path as the file name, clears modified and moves the tree's base
    // path to the file's folder, with a trailing slash.
    project.SaveFile(file);
    EXPECT_EQ(project.FileName(), QFileInfo(file).absoluteFilePath());
    EXPECT_FALSE(project.IsModified());
    EXPECT_EQ(tree.BasePath(), QFileInfo(file).absolutePath() + '/');

    // The list is emptied before opening, so the two sources found afterwards come only from the
    // file, in their saved order.
    project.StartNew();
    QStringList messages;
    QString error;
    ASSERT_EQ(project.OpenFile(file, messages, error), OpenResult::Opened) << error.toStdString();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(project.FileName(), QFileInfo(file).absoluteFilePath());
    EXPECT_FALSE(project.IsModified());
    const Source* first = NextSource(nullptr);
    ASSERT_NE(first, nullptr);
    const Source* second = NextSource(first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(NextSource(second), nullptr);
    EXPECT_EQ(first->GetPath(PathRoot::Folder), dir.path() + "/a/");
    EXPECT_EQ(first->Label(), "Laptop");
    EXPECT_EQ(second->GetPath(PathRoot::Folder), dir.path() + "/Fotos München/");
    EXPECT_TRUE(second->Has(SourceState::Disabled));
}

TEST_F(ProjectTest, AFileThatIsNotThereOrCannotBeWrittenLeavesTheProjectAsItWas)
{
    Source::Create(Make("a"));
    project.SetFileName(dir.path() + "/p.qzv");
    project.SetModified(true);

    QStringList messages;
    QString error;
    // A missing file is reported as NotFound, and nothing of the project changes.
    EXPECT_EQ(project.OpenFile(dir.path() + "/missing.qzv", messages, error), OpenResult::NotFound);
    // A folder where a file stands: nothing can be written below it.
    QFile plain(dir.path() + "/plain");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // SaveFile reports the failure by throwing Exception; the checks below show it changed neither
    // the name nor the modified flag.
    EXPECT_THROW(project.SaveFile(dir.path() + "/plain/p.qzv"), Exception);

    EXPECT_NE(NextSource(nullptr), nullptr);
    EXPECT_EQ(project.FileName(), dir.path() + "/p.qzv");
    EXPECT_TRUE(project.IsModified());
    // The hook never ran: neither failure started a new project.
    EXPECT_EQ(hookCalls, 0);
}

TEST_F(ProjectTest, AChangedSourceLosesItsCollectedData)
{
    Source* changed = Source::Create(Make("a"));
    Source* kept = Source::Create(Make("b"));
    for (Source* s : {changed, kept}) {
        Fill(s);
        Put(s, "x.txt");
    }
    // Only one of the two filled sources is marked changed, so DropChangedData can be seen to
    // choose sources by that state.
    changed->Set(SourceState::Changed, true);
    ASSERT_TRUE(project.AnyChanged());

    project.DropChangedData();
    EXPECT_EQ(Copies(changed), 0);
    EXPECT_FALSE(changed->Has(SourceState::Changed));
    EXPECT_FALSE(changed->IsFilled());
    EXPECT_EQ(Copies(kept), 1);
    EXPECT_TRUE(kept->IsFilled());
    EXPECT_FALSE(project.AnyChanged());
}

TEST_F(ProjectTest, ACancelledAnalysisIsUndoneForTheSourcesItVisited)
{
    Source* visited = Source::Create(Make("a"));
    Source* untouched = Source::Create(Make("b"));
    for (Source* s : {visited, untouched}) {
        Fill(s);
        Put(s, "x.txt");
    }
    // Evaluated marks the source the analysis reached before it was cancelled; the other keeps its
    // copy and stays filled.
    visited->Set(SourceState::Evaluated, true);

    project.UndoCancelledAnalysis();
    EXPECT_EQ(Copies(visited), 0);
    EXPECT_FALSE(visited->IsFilled());
    EXPECT_EQ(Copies(untouched), 1);
    EXPECT_TRUE(untouched->IsFilled());
}

TEST_F(ProjectTest, SourceCommandsChangeTheListAndMarkTheProjectModified)
{
    Source* a = Source::Create(Make("a"));
    Source* b = Source::Create(Make("b"));
    // a is first in the list and cannot go up, and b, the last, cannot go down. A refused move
    // returns false and leaves modified unset.
    EXPECT_FALSE(Project::CanMoveUp(*a));
    EXPECT_TRUE(Project::CanMoveDown(*a));
    EXPECT_FALSE(project.MoveDown(*b));
    EXPECT_FALSE(project.MoveUp(*a));
    EXPECT_FALSE(project.IsModified()) << "nothing moved";

    // Moving b up swaps the two, so b comes first.
    ASSERT_TRUE(project.MoveUp(*b));
    EXPECT_EQ(NextSource(nullptr), b);
    EXPECT_TRUE(project.IsModified());
    project.SetModified(false);
    ASSERT_TRUE(project.MoveDown(*b));
    EXPECT_EQ(NextSource(nullptr), a);
    EXPECT_TRUE(project.IsModified());

    for (Source* s : {a, b}) {
        Fill(s);
        Put(s, "x.txt");
    }
    // Disabling drops the source's copies from the tree.
    project.Disable(*a);
    EXPECT_TRUE(a->Has(SourceState::Disabled));
    EXPECT_EQ(Copies(a), 0);
    // A source below a's folder: a may not be enabled while it is there.
    Source* inside = Source::Create(Make("a/in"));
    project.SetModified(false);
    EXPECT_FALSE(project.Enable(*a));
    EXPECT_TRUE(a->Has(SourceState::Disabled));
    EXPECT_FALSE(project.IsModified());
    // Deleting a source counts as a change to the project. It also clears a's folder, so the next
    // Enable succeeds.
    project.DeleteSource(*inside);
    EXPECT_TRUE(project.IsModified());
    EXPECT_TRUE(project.Enable(*a));
    EXPECT_FALSE(a->Has(SourceState::Disabled));

    // a lost its copies when disabled, and b's copy goes with b, so the tree ends empty.
    project.DeleteSource(*b);
    EXPECT_EQ(NextSource(a), nullptr);
    EXPECT_EQ(tree.Next(nullptr, StructTree::AllLevels), nullptr) << "its copies went with it";
}

TEST_F(ProjectTest, EachStateOfASourceEnablesItsCommands)
{
    // Test-local bits that the loop maps onto the source's states, one state per bit. Outdated
    // gives the source one outdated file instead of setting a state.
    enum Bits : unsigned { Disabled = 1, LogonFailed = 2, Unreachable = 4, Filled = 8, Changed = 16, Outdated = 32 };
    // One row per status: the bits to set, the status expected, and whether each command or check
    // applies. analyze, synchronize and reset are asked of the project as a whole; the rest are
    // asked of the source alone.
    struct Case {
        unsigned bits;
        SourceStatus status;
        bool analyze, synchronize, reset, invalidate, results, delta, attention;
    };
    const std::vector<Case> cases = {
        {0, SourceStatus::NotAnalysed, true, false, false, false, false, false, false},
        {Disabled, SourceStatus::Disabled, false, false, false, false, false, false, false},
        {LogonFailed, SourceStatus::LogonFailed, true, false, false, true, false, false, false},
        {Unreachable, SourceStatus::Unreachable, true, false, false, false, false, false, true},
        {Filled | Changed, SourceStatus::Changed, true, true, true, true, true, false, true},
        {Filled | Outdated, SourceStatus::NeedsCopies, false, true, true, true, true, true, true},
        {Filled, SourceStatus::InStep, false, false, true, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.status));
        // Each case creates its only source and destroys it at the end, so the project-wide
        // commands see just this one.
        Source* s = Source::Create(Make("s"));
        s->Set(SourceState::Disabled, c.bits & Disabled);
        s->Set(SourceState::BadCredentials, c.bits & LogonFailed);
        s->Set(SourceState::Unreachable, c.bits & Unreachable);
        // Reachable is set as the opposite of Unreachable, so every case is one or the other. For
        // example, the Filled | Outdated row is reachable, filled and has one outdated file, and
        // must read NeedsCopies, with everything but analyze applying.
        s->Set(SourceState::Reachable, !(c.bits & Unreachable));
        s->Set(SourceState::Filled, c.bits & Filled);
        s->Set(SourceState::Changed, c.bits & Changed);
        s->Outdated.files = (c.bits & Outdated) ? 1 : 0;

        EXPECT_EQ(s->Status(), c.status);
        EXPECT_EQ(project.CanAnalyze(), c.analyze);
        EXPECT_EQ(project.CanSynchronize(), c.synchronize);
        EXPECT_EQ(project.CanReset(), c.reset);
        EXPECT_EQ(Project::CanInvalidate(*s), c.invalidate);
        EXPECT_EQ(Project::CanViewResults(*s), c.results);
        EXPECT_EQ(Project::CanExportDelta(*s), c.delta);
        EXPECT_EQ(Project::NeedsAttention(*s), c.attention);
        Source::Destroy(s);
    }
}

TEST_F(ProjectTest, TheEndOfAnEditKeepsOrDropsTheSourceAndItsData)
{
    // sources counts the whole list. copies and filled are checked on the original, which for Add
    // and Copy is a second source beside the edited one.
    struct Case {
        Project::Edit kind;
        bool accepted;
        int sources;  // in the list afterwards
        int copies;   // of the edited source's original in the tree
        bool modified;
    };
    const Case cases[] = {
        {Project::Edit::Change, true, 1, 0, true},  {Project::Edit::Change, false, 1, 1, false},
        {Project::Edit::Add, true, 2, 1, true},     {Project::Edit::Add, false, 1, 1, false},
        {Project::Edit::Copy, true, 2, 1, true},    {Project::Edit::Copy, false, 1, 1, false},
    };
    for (const Case& c : cases) {
        // The trace number is twice the kind's value, plus one when the edit is accepted.
        SCOPED_TRACE(int(c.kind) * 2 + c.accepted);
        Source* original = Source::Create(Make("a"));
        Fill(original);
        Put(original, "x.txt");
        project.SetModified(false);

        // Add and Copy return a new source to edit; Change edits the original itself.
        Source& edited = c.kind == Project::Edit::Add    ? *project.BeginAdd()
                         : c.kind == Project::Edit::Copy ? *project.BeginCopy(*original)
                                                         : *original;
        if (c.kind != Project::Edit::Change) {
            EXPECT_NE(&edited, original);
            EXPECT_EQ(Copies(&edited), 0) << "a new source holds nothing";
        }
        // Per the table, an accepted Change drops the original's copy and marks the project
        // modified. Any refused edit leaves only the original, with its copy. An accepted Add or
        // Copy keeps the new source beside the original, whose copy stays.
        project.EndEdit(edited, c.kind, c.accepted);
        EXPECT_EQ(SourceCount(false), c.sources);
        EXPECT_EQ(Copies(original), c.copies);
        EXPECT_EQ(original->IsFilled(), c.copies != 0);
        EXPECT_EQ(project.IsModified(), c.modified);
        // Each case clears the tree before the sources, as the destructor does, so the next case
        // starts empty.
        tree.Clear();
        DeleteAllSources();
    }
}

TEST_F(ProjectTest, EnablingAndDisablingAskBeforeAFilledSourceLosesItsData)
{
    using T = Project::Toggle;
    struct Case {
        bool disabled, filled, overlapped, answer;
        T result;
        bool asked, disabledAfter, dataKept, modified;
    };
    // A filled source is disabled only after asking: yes disables it and drops its data, no keeps
    // both. A source without data is disabled or enabled without asking. Enabling one whose folder
    // holds another source is refused without asking.
    const Case cases[] = {
        {false, true, false, true, T::Disabled, true, true, false, true},
        {false, true, false, false, T::Kept, true, false, true, false},
        {false, false, false, false, T::Disabled, false, true, false, true},
        {true, false, false, false, T::Enabled, false, false, false, true},
        // The user asked for a change: the project is modified even so.
        {true, false, true, false, T::Refused, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.result));
        Source* s = Source::Create(Make("a"));
        if (c.filled) {
            Fill(s);
            Put(s, "x.txt");
        }
        s->Set(SourceState::Disabled, c.disabled);
        // This second source lies inside a's folder, which is what makes the enable refuse.
        if (c.overlapped)
            Source::Create(Make("a/in"));
        project.SetModified(false);
        bool asked = false;
        // The callback records that it was called and, through the comma operator, returns the
        // case's answer.
        EXPECT_EQ(project.ToggleDisabled(*s, [&] { return asked = true, c.answer; }), c.result);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(s->Has(SourceState::Disabled), c.disabledAfter);
        EXPECT_EQ(Copies(s) != 0, c.dataKept);
        EXPECT_EQ(project.IsModified(), c.modified);
        tree.Clear();
        DeleteAllSources();
    }
}

TEST_F(ProjectTest, InvalidatingOneSourceForgetsAFailedLogonEvenWhenTheAnswerIsNo)
{
    struct Case {
        bool filled, badCredentials, answer;
        bool asked, dropped;
    };
    // A filled source is asked, and dropped only on yes. An unfilled one is never asked, and the
    // result is true exactly when it had a failed logon to forget.
    const Case cases[] = {
        {true, true, false, true, false},  {true, false, true, true, true},
        {false, true, false, false, true}, {false, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filled * 4 + c.badCredentials * 2 + c.answer);
        Source* s = Source::Create(Make("a"));
        if (c.filled) {
            Fill(s);
            Put(s, "x.txt");
        }
        s->Set(SourceState::BadCredentials, c.badCredentials);
        bool asked = false;
        EXPECT_EQ(project.Invalidate(*s, [&] { return asked = true, c.answer; }), c.dropped);
        EXPECT_EQ(asked, c.asked);
        EXPECT_FALSE(s->Has(SourceState::BadCredentials));
        EXPECT_EQ(s->IsFilled(), c.filled && !c.dropped);
        EXPECT_EQ(Copies(s), c.filled && !c.dropped ? 1 : 0);
        EXPECT_FALSE(project.IsModified()) << "the definitions stay";
        tree.Clear();
        DeleteAllSources();
    }
}

TEST_F(ProjectTest, AChangeSeenTwiceMarksTheSourceOnceAndKeepsItsData)
{
    Source* s = Source::Create(Make("a"));
    Fill(s);
    Put(s, "x.txt");
    // The first call marks the source and returns true; the second finds it already marked and
    // returns false. Neither call drops the copy or sets modified.
    EXPECT_TRUE(project.MarkChanged(*s));
    EXPECT_FALSE(project.MarkChanged(*s));
    EXPECT_TRUE(s->Has(SourceState::Changed));
    EXPECT_EQ(Copies(s), 1);
    EXPECT_FALSE(project.IsModified());
}

TEST_F(ProjectTest, PendingTotalsAddUpOnlyCountersWithBytes)
{
    Source* a = Source::Create(Make("a"));
    Source* b = Source::Create(Make("b"));
    Source* changed = Source::Create(Make("changed"));
    for (Source* s : {a, b, changed})
        Fill(s);
    a->Outdated = {2, 0}; // empty files: nothing to copy
    b->Outdated = {1, 10};
    a->Missing = {3, 300};
    b->Missing = {1, 5};
    b->Deleting = {4, 40};
    a->Updated = {9, 900};
    // Its counters are those of its last analysis, shown nowhere.
    changed->Outdated = {7, 70};
    project.MarkChanged(*changed);
    // Only counters with bytes are summed. Outdated takes b's 1 file of 10 bytes and skips a's 2
    // empty files; missing is 3+1 files and 300+5 bytes; deleting is b's alone. Updated is not
    // among the totals, and the changed source's 7 files are left out.
    const Project::Pending pending = Project::PendingTotals();
    EXPECT_EQ(pending.outdated.files, 1u);
    EXPECT_EQ(pending.outdated.bytes, 10u);
    EXPECT_EQ(pending.missing.files, 4u);
    EXPECT_EQ(pending.missing.bytes, 305u);
    EXPECT_EQ(pending.deleting.files, 4u);
    EXPECT_EQ(pending.deleting.bytes, 40u);
}

TEST_F(ProjectTest, SaveNeedsANameAndAChangeAndAnalyzeAfterOpenTwoSources)
{
    // With no source there is nothing to save. One source allows Save As, and CanAnalyzeOpened
    // turns true only with the second.
    EXPECT_FALSE(project.CanSaveAs());
    Source::Create(Make("a"));
    EXPECT_TRUE(project.CanSaveAs());
    EXPECT_FALSE(project.CanAnalyzeOpened());
    project.SetModified(true);
    EXPECT_FALSE(project.CanSave()) << "untitled";
    project.SetFileName(dir.path() + QStringLiteral("/p.qzv"));
    EXPECT_TRUE(project.CanSave());
    project.SetModified(false);
    EXPECT_FALSE(project.CanSave());
    Source::Create(Make("b"));
    EXPECT_TRUE(project.CanAnalyzeOpened());
}

// The tree holds the copies of so many sources: at the limit a new enabled
// source is refused wherever it would come from; a disabled one never counts.
TEST_F(ProjectTest, NoSourceIsAddedOrEnabledPastTheLimit)
{
    // The four ways a source could become enabled. CopyDisabled copies the disabled source and is
    // allowed even at the limit.
    enum class Way { Add, CopyEnabled, CopyDisabled, Enable };
    struct Case {
        Way way;
        int enabled; // before
        bool allowed;
    };
    const Case cases[] = {
        {Way::Add, kMaxEnabledSources - 1, true},         {Way::Add, kMaxEnabledSources, false},
        {Way::CopyEnabled, kMaxEnabledSources - 1, true}, {Way::CopyEnabled, kMaxEnabledSources, false},
        {Way::CopyDisabled, kMaxEnabledSources, true},    {Way::Enable, kMaxEnabledSources - 1, true},
        {Way::Enable, kMaxEnabledSources, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.way) * 1000 + c.enabled);
        // Filler sources without a folder bring the enabled count to c.enabled; off is added
        // disabled after them and does not count.
        for (int i = 0; i < c.enabled; ++i)
            Source::Create();
        Source* off = Source::Create(Make("off"));
        off->Set(SourceState::Disabled, true);
        const int before = SourceCount(false);

        bool allowed = false;
        if (c.way == Way::Enable) {
            // The question is answered yes, so a refusal here can only be NoRoom for the limit.
            const Project::Toggle result = project.ToggleDisabled(*off, [] { return true; });
            allowed = result == Project::Toggle::Enabled;
            EXPECT_EQ(result, c.allowed ? Project::Toggle::Enabled : Project::Toggle::NoRoom);
            EXPECT_EQ(off->Has(SourceState::Disabled), !c.allowed);
        } else {
            Source* added = c.way == Way::Add           ? project.BeginAdd()
                            : c.way == Way::CopyEnabled ? project.BeginCopy(*NextSource(nullptr))
                                                        : project.BeginCopy(*off);
            allowed = added != nullptr;
            EXPECT_EQ(SourceCount(false), before + (allowed ? 1 : 0));
            // A granted source is ended as an accepted edit so that it stays in the list.
            if (added)
                project.EndEdit(*added, c.way == Way::Add ? Project::Edit::Add : Project::Edit::Copy, true);
        }
        EXPECT_EQ(allowed, c.allowed);
        EXPECT_LE(EnabledSourceCount(), kMaxEnabledSources);
        // Only sources are deleted: no case puts anything in the tree.
        DeleteAllSources();
    }
}

// A project file holding more enabled sources than may be enabled loads them
// all, those past the limit disabled, and says so; saved again, it keeps
// every one.
TEST_F(ProjectTest, SourcesPastTheLimitAreLoadedDisabledAndSavedBack)
{
    struct Case {
        int stored;    // enabled in the file
        bool firstOff; // and one disabled before them
        int heldBack;  // loaded disabled for the limit
    };
    // With the limit of 256 named in the message, the second case saves 259 enabled sources and
    // expects the last 3 to load disabled. The third adds a disabled source first, which does not
    // count, so again only the last 3 are held back.
    const Case cases[] = {{kMaxEnabledSources, false, 0}, {kMaxEnabledSources + 3, false, 3},
                          {kMaxEnabledSources + 3, true, 3}};
    const QString file = Make("proj") + "/Many.qzv";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored + c.firstOff);
        if (c.firstOff)
            Source::Create(Make("off"))->Set(SourceState::Disabled, true);
        for (int i = 0; i < c.stored; ++i)
            Source::Create(Make(QString("s%1").arg(i)));
        // total includes the disabled source when there is one.
        const int total = SourceCount(false);
        project.SaveFile(file);
        project.StartNew();

        QStringList messages;
        QString error;
        ASSERT_EQ(project.OpenFile(file, messages, error), OpenResult::Opened) << error.toStdString();
        QStringList expected;
        if (c.heldBack)
            expected << QString("%1 sources were loaded disabled: at most 256 sources can be enabled at once.")
                            .arg(c.heldBack);
        EXPECT_EQ(messages, expected);
        EXPECT_EQ(SourceCount(false), total);
        EXPECT_EQ(EnabledSourceCount(), std::min(c.stored, kMaxEnabledSources));
        int i = 0;
        for (const Source* s = NextSource(nullptr); s; s = NextSource(s), ++i)
            EXPECT_EQ(s->Has(SourceState::Disabled), (c.firstOff && i == 0) || i >= total - c.heldBack) << i;

        // The held-back sources are disabled in memory when saved again, and reading that file
        // must still give every one of them.
        project.SaveFile(file);
        project.StartNew();
        ASSERT_EQ(project.OpenFile(file, messages, error), OpenResult::Opened) << error.toStdString();
        EXPECT_EQ(SourceCount(false), total) << "no source is dropped";
        project.StartNew();
    }
}

} // namespace
