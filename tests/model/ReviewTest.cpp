// The review's rules on a tree, without a window: the overwrite mark, an
// older copy chosen as the newest, handling flags with the re-election, and
// the counter protocol around a change of statuses.

#include "model/Review.h"

#include "PeImage.h"
#include "TreeItems.h"
#include "model/Sources.h"
#include "model/Structure.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// T0 is a fixed base time. The copies in these tests carry either T0 or T0 + 100 * kSecond, so one
// copy is always strictly newer than another; the value of T0 itself is never compared.
constexpr FILETIME T0 = 133000000000000000ull;
// kSecond is 10,000,000 FILETIME units, so T0 + 100 * kSecond lies 1,000,000,000 units after T0.
constexpr FILETIME kSecond = 10000000ull;

// Fixture that owns one StructTree. A test puts copies of paths on the sources it creates, then
// calls Evaluate so each item elects its newest copy before any status or command is checked.
class ReviewTest : public ::testing::Test {
protected:
    // DeleteAllSources takes no tree or list argument, so the sources live outside the fixture.
    // They are freed here so that none carry over into the next test.
    ~ReviewTest() override
    {
        tree.Clear(); // copies point at their sources: the tree goes first
        DeleteAllSources();
    }

    // With no folder given, each source gets a made-up folder numbered by made: the first call
    // gives ".../r1/", the second ".../r2/". Every source therefore has its own folder, and that
    // folder need not exist. Tests that read real files pass a folder instead.
    Source* NewSource(const QString& folder = QString())
    {
        return Source::Create(folder.isEmpty() ? QStringLiteral("/nonexistent/tessavine/r%1/").arg(++made) : folder);
    }

    // Adds a copy of path on source with the given time and size and returns its link. A path
    // ending in "/" makes a folder, and "dir/sub/y" brings its parent items with it. The default
    // size of 4 is what the byte counters show in RecountingStatusesKeepsTheCountersCurrent.
    StructLink* Put(Source* source, const QString& path, FILETIME time = T0, uint64_t size = 4)
    {
        return PutCopies(tree, source, path, time, size);
    }

    // Must run after every Put and AddMissingLink and before Newest(), statuses or counters are
    // read.
    void Evaluate() { EvaluateTree(tree); }

    StructTree tree;
    // Never reset inside a test, not even after DeleteAllSources in a loop, so the made-up folders
    // of later cases stay distinct from earlier ones.
    int made = 0;
};

TEST_F(ReviewTest, WhichCopiesMayBeMarkedToBeOverwritten)
{
    StructLink* newest = Put(NewSource(), "f", T0 + 100 * kSecond);
    StructLink* inStep = Put(NewSource(), "f", T0 + 100 * kSecond);
    StructLink* older = Put(NewSource(), "f", T0);
    StructLink* readOnly = Put(NewSource(), "f", T0 + 100 * kSecond);
    // A missing copy: the item records a link for this source, but the source has no file.
    StructLink* missing = newest->Item()->AddMissingLink(NewSource());
    Evaluate();
    // Three copies share the later time, so the test fixes which one is the newest rather than
    // relying on the election.
    ASSERT_TRUE(newest->Item()->SetNewest(newest, WithCounters::Yes)); // of equal copies
    // Runs after SetNewest so that being in step is judged against the copy chosen above.
    newest->Item()->CheckInSync();
    // Cleared after CheckInSync: readOnly still has the newest's time but can no longer be
    // written.
    readOnly->SetCanWrite(false);

    // Only a writable copy in step with the newest may be marked. For every other row, marking is
    // refused, and unmarking also returns false because nothing was marked.
    const struct {
        const char* name;
        StructLink* link;
        bool may;
    } cases[] = {
        {"in step, writable", inStep, true}, {"the newest", newest, false},    {"older", older, false},
        {"not writable", readOnly, false},   {"missing", missing, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MayBeOverwritten(*c.link), c.may);
        EXPECT_EQ(MarkOverwrite(*c.link, true), c.may);
        EXPECT_EQ(c.link->IsOverwriteMarked(), c.may);
        EXPECT_EQ(MarkOverwrite(*c.link, false), c.may) << "a marked copy may always be unmarked";
        EXPECT_FALSE(c.link->IsOverwriteMarked());
    }
}

TEST_F(ReviewTest, AnOlderCopyChosenAsTheNewestWithOrWithoutOverwritingTheOthers)
{
    // given is the answer passed in, asked is what the question callback returns, questions is how
    // often it must be called, overwritten tells whether the other copies end up marked, and
    // result is the answer handed back for the next item.
    const struct {
        const char* name;
        OverwriteAnswer given;
        OverwriteAnswer asked; // what the question answers
        int questions;
        bool overwritten;
        OverwriteAnswer result;
    } cases[] = {
        {"no", OverwriteAnswer::No, OverwriteAnswer::Yes, 0, false, OverwriteAnswer::No},
        {"yes", OverwriteAnswer::Yes, OverwriteAnswer::No, 0, true, OverwriteAnswer::Yes},
        {"asked yes", OverwriteAnswer::Ask, OverwriteAnswer::Yes, 1, true, OverwriteAnswer::Yes},
        {"asked no to all", OverwriteAnswer::Ask, OverwriteAnswer::NoToAll, 1, false, OverwriteAnswer::NoToAll},
        {"asked yes to all", OverwriteAnswer::Ask, OverwriteAnswer::YesToAll, 1, true, OverwriteAnswer::YesToAll},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the tree from nothing, clearing the tree before the sources as the
        // destructor does.
        tree.Clear();
        DeleteAllSources();
        StructLink* newer = Put(NewSource(), "f", T0 + 100 * kSecond);
        StructLink* chosen = Put(NewSource(), "f", T0);
        StructLink* twin = Put(NewSource(), "f", T0);
        StructLink* twin2 = Put(NewSource(), "f", T0);
        Structure* item = chosen->Item();
        StructLink* missing = item->AddMissingLink(NewSource());
        Evaluate();
        // Before any choice, the election picks the copy with the later time.
        ASSERT_EQ(item->Newest(), newer);

        int questions = 0;
        // The callback checks that it is asked about this item and counts the calls. For the rows
        // "no" and "yes" it must never run.
        const OverwriteQuestion ask = [&](const Structure& asked) {
            EXPECT_EQ(&asked, item);
            ++questions;
            return c.asked;
        };
        // questions is checked only after the second call, so refusing the missing copy must not
        // ask a question either.
        EXPECT_EQ(ChooseAsNewest(*missing, c.given, ask), c.given) << "a missing copy is refused";
        EXPECT_EQ(item->Newest(), newer);

        // The chosen copy becomes the newest whatever the answer. The answer only decides whether
        // the others are marked: for the row "asked no to all", one question is asked, nothing is
        // marked, and NoToAll is returned.
        EXPECT_EQ(ChooseAsNewest(*chosen, c.given, ask), c.result);
        EXPECT_EQ(item->Newest(), chosen);
        EXPECT_EQ(questions, c.questions) << "asked once per item";
        EXPECT_EQ(twin->IsOverwriteMarked(), c.overwritten);
        EXPECT_EQ(twin2->IsOverwriteMarked(), c.overwritten);
        EXPECT_EQ(newer->IsOverwriteMarked(), c.overwritten) << "already as new as the chosen copy";
        EXPECT_FALSE(chosen->IsOverwriteMarked());
    }
}

TEST(ReviewAnswer, OnlyAnAnswerForEveryItemHoldsForTheNext)
{
    // Per-item answers such as No or Yes fall back to Ask, so the next item is asked again. Only
    // NoToAll and YesToAll carry over.
    const std::pair<OverwriteAnswer, OverwriteAnswer> cases[] = {
        {OverwriteAnswer::Ask, OverwriteAnswer::Ask},          {OverwriteAnswer::No, OverwriteAnswer::Ask},
        {OverwriteAnswer::Yes, OverwriteAnswer::Ask},          {OverwriteAnswer::NoToAll, OverwriteAnswer::NoToAll},
        {OverwriteAnswer::YesToAll, OverwriteAnswer::YesToAll},
    };
    for (const auto& [given, next] : cases)
        EXPECT_EQ(NextItemsAnswer(given), next) << int(given);
}

TEST_F(ReviewTest, FlagsOnASubtreeCombineAndReElectTheNewest)
{
    using namespace HandlingFlags;
    // Every row starts from b's copies with create, read and write all set. Set Read leaves only
    // read. And with Read|Write clears only create. Or with 0 changes nothing. Xor with
    // Create|Read leaves only write.
    const struct {
        const char* name;
        FlagChoice choice;
        bool create, read, write;
    } cases[] = {
        {"set", {FlagOperation::Set, Read}, false, true, false},
        {"and", {FlagOperation::And, uint8_t(Read | Write)}, false, true, true},
        {"or", {FlagOperation::Or, 0}, true, true, true},
        {"xor", {FlagOperation::Xor, uint8_t(Create | Read)}, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.Clear();
        DeleteAllSources();
        Source* a = NewSource();
        Source* b = NewSource();
        Put(a, "dir/sub/y", T0);
        StructLink* y = Put(b, "dir/sub/y", T0 + 100 * kSecond);
        StructLink* other = Put(NewSource(), "dir/sub/y", T0);
        // The first item at all levels is the top folder "dir".
        Structure* dir = tree.Next(nullptr, StructTree::AllLevels);
        Evaluate();
        ASSERT_EQ(y->Item()->Newest(), y);

        // Applied to b's copy of the top folder, the choice reaches b's copies of dir, dir/sub and
        // dir/sub/y. Even with ChooseNewest::No, y's item still elects again once y cannot be
        // read.
        ApplyFlags(*dir->FindLink(b), c.choice, ChooseNewest::No);
        // Walks down dir, dir/sub and dir/sub/y; here each item has exactly one child.
        for (Structure* item = dir; item; item = item->FirstChild()) {
            const StructLink* link = item->FindLink(b);
            EXPECT_EQ(link->CanCreate(), c.create);
            EXPECT_EQ(link->CanRead(), c.read);
            EXPECT_EQ(link->CanWrite(), c.write);
        }
        EXPECT_TRUE(other->CanRead() && other->CanWrite()) << "another source's copies keep theirs";
        // Only the "xor" row clears read. There y stops being the newest, and in every other row
        // it stays the newest.
        EXPECT_EQ(y->Item()->Newest() == y, c.read) << "an unreadable copy gives way";
    }
}

TEST_F(ReviewTest, WhichCommandsACopyAndASelectionAllow)
{
    Source* readOnly = NewSource();
    readOnly->Set(SourceOptions::AllowWrite, false);
    Source* unreadableSource = NewSource();
    unreadableSource->Set(SourceOptions::AllowRead, false);
    StructLink* newest = Put(NewSource(), "f", T0 + 100 * kSecond);
    StructLink* inStep = Put(NewSource(), "f", T0 + 100 * kSecond);
    StructLink* marked = Put(NewSource(), "f", T0 + 100 * kSecond);
    StructLink* older = Put(NewSource(), "f", T0);
    StructLink* unreadable = Put(NewSource(), "f", T0);
    StructLink* missing = newest->Item()->AddMissingLink(NewSource());
    // The folder and the file to be deleted are separate items, put on the newest's source.
    StructLink* folder = Put(newest->GetSource(), "dir/", T0);
    StructLink* deleting = Put(newest->GetSource(), "gone", T0);
    StructLink* onReadOnly = Put(readOnly, "s", T0);
    StructLink* onUnreadable = Put(unreadableSource, "s", T0);
    Evaluate();
    // Cleared after Evaluate, so the election has already run with this copy still readable. At T0
    // it was never the newest anyway.
    unreadable->SetCanRead(false);
    ASSERT_TRUE(newest->Item()->SetNewest(newest, WithCounters::Yes)); // of equal copies
    newest->Item()->CheckInSync();
    ASSERT_TRUE(MarkOverwrite(*marked, true));
    // The deletion mark is set on the item, not on one copy.
    deleting->Item()->MarkForDeletion(true);

    // On one copy: the file list's menu.
    const struct {
        const char* name;
        const StructLink* link;
        bool chooseNewest, overwrite, overwriteMarked, explore, open, deletionMarked;
    } onCopy[] = {
        {"none", nullptr, false, false, false, false, false, false},
        {"the newest", newest, false, false, false, true, true, false},
        {"in step", inStep, true, true, false, true, true, false},
        {"marked to be overwritten", marked, true, true, true, true, true, false},
        {"older", older, true, false, false, true, true, false},
        {"unreadable", unreadable, false, false, false, true, true, false},
        {"missing", missing, false, false, false, false, false, false},
        {"a folder", folder, false, false, false, true, false, false},
        {"marked for deletion", deleting, false, false, false, true, true, true},
    };
    // Marking for deletion and setting flags are offered on any copy, and reading versions follows
    // open. The newest can be neither chosen nor overwritten. An older copy can be chosen but not
    // overwritten. A folder can be explored but not opened. A missing copy offers only the two
    // commands every copy has.
    for (const auto& c : onCopy) {
        SCOPED_TRACE(c.name);
        const bool any = c.link != nullptr;
        const AllowedCommands expected{.markDeletion = any,
                                       .deletionMarked = c.deletionMarked,
                                       .overwrite = c.overwrite,
                                       .overwriteMarked = c.overwriteMarked,
                                       .chooseNewest = c.chooseNewest,
                                       .setFlags = any,
                                       .readVersions = c.open,
                                       .explore = c.explore,
                                       .open = c.open};
        EXPECT_TRUE(CommandsOnCopy(c.link) == expected);
    }

    // On a selection, judged by its first copy: the tree's menu.
    const struct {
        const char* name;
        const StructLink* first;
        bool overwrite, overwriteMarked, newest, readVersions, deletionMarked;
    } onSelection[] = {
        {"none", nullptr, false, false, false, false, false},
        {"a file", older, true, false, true, true, false},
        {"marked to be overwritten", marked, true, true, true, true, false},
        {"a read-only source", onReadOnly, false, false, true, true, false},
        {"an unreadable source", onUnreadable, true, false, false, true, false},
        {"a folder", folder, true, false, true, false, false},
        {"missing", missing, true, false, true, false, false},
        {"marked for deletion", deleting, true, false, true, true, true},
    };
    // Here the row for a read-only source drops overwrite, the row for an unreadable source drops
    // choosing and restoring the newest, and the rows for a folder or a missing copy drop reading
    // versions. Fields not named in expected keep their defaults.
    for (const auto& c : onSelection) {
        SCOPED_TRACE(c.name);
        const bool any = c.first != nullptr;
        const AllowedCommands expected{.markDeletion = any,
                                       .deletionMarked = c.deletionMarked,
                                       .overwrite = c.overwrite,
                                       .overwriteMarked = c.overwriteMarked,
                                       .chooseNewest = c.newest,
                                       .restoreNewest = c.newest,
                                       .setFlags = any,
                                       .readVersions = c.readVersions};
        EXPECT_TRUE(CommandsOnSelection(c.first) == expected);
    }
}

// Case twins on a source hold their name on every source: no command that
// would change what a run does is offered on a copy of it, nor on a folder
// above it, once the window has checked which copies are in step.
TEST_F(ReviewTest, NoCommandActsOnACaseTwinOrAFolderHoldingOne)
{
    Source* a = NewSource();
    Source* b = NewSource();
    StructLink* twin = Put(a, "top/sub/README", T0 + 100 * kSecond);
    Put(a, "top/plain.txt", T0 + 100 * kSecond);
    Put(b, "top/sub/README", T0);
    StructLink* plain = Put(b, "top/plain.txt", T0);
    // README on a is marked as a case twin; the call returns true when it marks something.
    ASSERT_TRUE(twin->Item()->MarkCaseTwins(a));
    Evaluate();
    // Every item is checked in step, in the order tree.Next walks them.
    for (Structure* item = tree.Next(nullptr, StructTree::AllLevels); item;
         item = tree.Next(item, StructTree::AllLevels))
        item->CheckInSync(); // as the window's file list does

    // held is true for README on either source and for the folders above it ("top/sub" on a, "top"
    // on b). The sibling top/plain.txt is not held.
    const struct {
        const char* path;
        Source* source;
        bool held;
    } cases[] = {
        {"top/sub/README", a, true}, {"top/sub/README", b, true}, {"top/sub", a, true},
        {"top", b, true},            {"top/plain.txt", b, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.source == a ? " on a" : " on b"));
        const StructLink* link = FindItem(tree, c.path)->FindLink(c.source);
        ASSERT_NE(link, nullptr);
        const AllowedCommands onCopy = CommandsOnCopy(link);
        EXPECT_EQ(onCopy.markDeletion, !c.held);
        EXPECT_EQ(onCopy.setFlags, !c.held);
        // Held copies offer neither choosing nor overwriting. For the unheld plain.txt these two
        // are left to the check after the loop.
        EXPECT_FALSE(c.held && (onCopy.chooseNewest || onCopy.overwrite));
        const AllowedCommands onSelection = CommandsOnSelection(link);
        // On a selection, all five commands follow !held exactly, whether the first copy is the
        // twin itself or a folder above it.
        for (const bool allowed : {onSelection.markDeletion, onSelection.setFlags, onSelection.overwrite,
                                   onSelection.chooseNewest, onSelection.restoreNewest})
            EXPECT_EQ(allowed, !c.held);
        EXPECT_TRUE(onCopy.explore) << "its folder can still be shown";
    }
    EXPECT_TRUE(CommandsOnCopy(plain).chooseNewest) << "an older copy beside the twins may be chosen";
}

// Reading a copy's version information lets its item choose its newest
// again; over every copy of an item, once, whichever copy was read last.
TEST_F(ReviewTest, ReadingVersionsChoosesTheNewestAgain)
{
    // The same built image is written under "/a/" and "/b/", so both copies carry equal version
    // information and sizes.
    QTemporaryDir dir;
    peimage::Layout layout;
    const QByteArray image = peimage::BuildImage(false, layout);
    for (const char* side : {"/a/", "/b/"}) {
        ASSERT_TRUE(QDir().mkpath(dir.path() + side));
        QFile f(dir.path() + side + "program.exe");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(image);
    }
    const struct {
        const char* name;
        bool wholeItem;
        LinkStatus older; // of the copy chosen before
    } cases[] = {
        {"one copy", false, LinkStatus::FileOutdated},
        {"every copy, the last one missing", true, LinkStatus::FileUpToDate}, // equal versions and sizes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.Clear();
        DeleteAllSources();
        StructLink* first = Put(NewSource(dir.path() + "/a/"), "program.exe", T0 + 100 * kSecond);
        StructLink* second = Put(NewSource(dir.path() + "/b/"), "program.exe", T0);
        Structure* item = first->Item();
        // The item's last link is a missing copy. Reading the whole item passes over it and still
        // returns true.
        item->AddMissingLink(NewSource());
        Evaluate();
        // The older copy is made the newest, so the read below has a choice to undo.
        ASSERT_TRUE(item->SetNewest(second, WithCounters::Yes)); // the user's choice
        ASSERT_EQ(second->Status(), LinkStatus::FileNewest);

        // In the row "one copy" only first is read; the version information makes it newest again
        // and leaves second FileOutdated. In the row "every copy" both are read, and their equal
        // versions make second FileUpToDate.
        EXPECT_TRUE(c.wholeItem ? ReadVersions(*item) : ReadVersions(*first));
        EXPECT_TRUE(first->HasVersionInfo());
        EXPECT_EQ(second->HasVersionInfo(), c.wholeItem);
        EXPECT_EQ(item->Newest(), first) << "chosen again";
        EXPECT_EQ(second->Status(), c.older) << "the statuses follow";
        // The second read finds the versions already read and returns false.
        EXPECT_FALSE(c.wholeItem ? ReadVersions(*item) : ReadVersions(*first)) << "read once";
    }
    tree.Clear();
    DeleteAllSources();
    // A folder has no version information to read, through its copy or its item.
    StructLink* folder = Put(NewSource(dir.path() + "/a/"), "sub/", T0);
    EXPECT_FALSE(ReadVersions(*folder));
    EXPECT_FALSE(ReadVersions(*folder->Item()));
}

TEST_F(ReviewTest, RecountingStatusesKeepsTheCountersCurrent)
{
    Source* a = NewSource();
    Source* b = NewSource();
    Put(a, "f", T0 + 100 * kSecond);
    StructLink* older = Put(b, "f", T0);
    Evaluate();
    ASSERT_EQ(older->Status(), LinkStatus::FileOutdated);
    // b holds the older copy, so its Outdated counter counts one file.
    ASSERT_EQ(b->Outdated.files, 1u);

    older->SetCanWrite(false); // a plain write: statuses and counters are the caller's
    // Once older cannot be written, the recount makes its status FileNoAction and takes the file
    // off b's Outdated counter.
    RecountStatuses(*older->Item());
    EXPECT_EQ(older->Status(), LinkStatus::FileNoAction);
    EXPECT_EQ(b->Outdated.files, 0u);
    EXPECT_EQ(a->Updated.files, 1u);

    // Two recounts of the same item leave a's Updated counter at 1, so its copies are not counted
    // twice. Restoring write brings back one outdated file of 4 bytes on b.
    older->SetCanWrite(true);
    RecountStatuses(*older->Item());
    EXPECT_EQ(older->Status(), LinkStatus::FileOutdated);
    EXPECT_EQ(b->Outdated.files, 1u);
    EXPECT_EQ(b->Outdated.bytes, 4u);
    EXPECT_EQ(a->Updated.files, 1u);
}

} // namespace
