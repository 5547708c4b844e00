// Sources: the list, reachability, overlap of folders, and the source's node.
#include "model/Sources.h"

#include "filesystem/Filematch.h"
#include "filesystem/Password.h"
#include "filesystem/Tchangenotifications.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace {

// Each test gets a fresh temporary folder. TearDown deletes every source, so display numbers start
// again at 1 in the next test.
class SourcesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override { DeleteAllSources(); }

    // Creates the folder and any parents under the temporary folder, then returns its path without
    // a trailing "/". Sources store it with one appended.
    QString Make(const QString& relative)
    {
        const QString path = dir.path() + u'/' + relative;
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

    QTemporaryDir dir;
};

// A small tree the windows would show: nodes with text, data, images,
// children and an expanded flag.
class TreeView : public SourceNodeView {
public:
    // row holds a CounterRow as an int and stays -1 on a source's own node. handling stays -1
    // until SetHandling is called.
    struct Node {
        QString text;
        void* data = nullptr;
        SourceStatus status = SourceStatus::NotAnalysed;
        int row = -1; // a counter row's CounterRow
        int handling = -1;
        bool expanded = false;
        Node* parent = nullptr;
        std::vector<Node*> children;
    };

    // A new source node is appended after the existing roots.
    SourceNode AddNode(const QString& text) override { return Insert(nullptr, roots.size(), text); }
    SourceNode AddChildNode(SourceNode parent, const QString& text) override
    {
        return Insert(N(parent), N(parent)->children.size(), text);
    }
    // Looks for the sibling only among the roots and inserts an empty node at its index. A sibling
    // that is not found gives the end, so the node is appended.
    SourceNode InsertNodeBefore(SourceNode sibling) override
    {
        const auto& list = roots;
        return Insert(nullptr, size_t(std::find(list.begin(), list.end(), N(sibling)) - list.begin()), QString());
    }
    // The source's children are copied as new children of target, added after any children target
    // already has. expanded is set once they exist.
    void CopyNode(SourceNode target, SourceNode source) override
    {
        Node* t = N(target);
        const Node* s = N(source);
        t->text = s->text;
        t->data = s->data;
        t->status = s->status;
        t->row = s->row;
        t->handling = s->handling;
        for (Node* child : s->children)
            CopyNode(AddChildNode(target, QString()), H(child));
        t->expanded = s->expanded;
    }
    // Children go first, then the node is unlinked from its parent's list or from roots. Erasing
    // it from store frees the node, so that step comes last.
    void DeleteNode(SourceNode node) override
    {
        Node* n = N(node);
        DeleteChildren(node);
        auto& list = n->parent ? n->parent->children : roots;
        list.erase(std::find(list.begin(), list.end(), n));
        store.erase(n);
    }
    // Deleting from the back keeps each erase at the end of the children vector.
    void DeleteChildren(SourceNode node) override
    {
        while (!N(node)->children.empty())
            DeleteNode(H(N(node)->children.back()));
    }
    bool HasChildren(SourceNode node) const override { return !N(node)->children.empty(); }
    void SetText(SourceNode node, const QString& text) override { N(node)->text = text; }
    void* Data(SourceNode node) const override { return N(node)->data; }
    void SetData(SourceNode node, void* data) override { N(node)->data = data; }
    void SetStatus(SourceNode node, SourceStatus status) override { N(node)->status = status; }
    void SetCounterRow(SourceNode node, CounterRow row) override { N(node)->row = int(row); }
    void SetHandling(SourceNode node, uint8_t handling) override { N(node)->handling = handling; }
    void SetExpanded(SourceNode node, bool expanded, bool recursive) override
    {
        N(node)->expanded = expanded;
        if (recursive)
            for (Node* child : N(node)->children)
                SetExpanded(H(child), expanded, true);
    }

    // A SourceNode handle is the Node's own address reinterpreted, and N and H convert between the
    // two.
    static Node* N(SourceNode node) { return reinterpret_cast<Node*>(node); }
    static SourceNode H(Node* node) { return reinterpret_cast<SourceNode>(node); }

    // Root order is the order the sources' nodes appear in, which the move test compares.
    std::vector<Node*> roots;

private:
    // The lists hold raw pointers, and store owns each node. A null parent inserts among the
    // roots.
    SourceNode Insert(Node* parent, size_t at, const QString& text)
    {
        auto node = std::make_unique<Node>();
        node->text = text;
        node->parent = parent;
        auto& list = parent ? parent->children : roots;
        list.insert(list.begin() + ptrdiff_t(at), node.get());
        Node* raw = node.get();
        store[raw] = std::move(node);
        return H(raw);
    }

    // Owns every node, keyed by its own address.
    std::map<Node*, std::unique_ptr<Node>> store;
};

TEST_F(SourcesTest, NewSourcesTakeTheDefaultsAndTheNextDisplayNumber)
{
    // A new source allows create, read and write, limits folders to 64 levels, and has a
    // temporary-file threshold of 0, shown as "never". An empty include list shows as "*.*".
    Source* a = Source::Create(Make("a"));
    EXPECT_TRUE(a->CanCreate() && a->CanRead() && a->CanWrite());
    EXPECT_EQ(a->MaxFolderLevel, 64);
    EXPECT_EQ(a->TmpFileMaxSize(), 0u);
    EXPECT_EQ(a->TmpFileMaxSizeText(), "never");
    EXPECT_EQ(a->MaskText(MaskList::FileInclude, MaskDefault::AllWhenEmpty), "*.*");
    EXPECT_EQ(a->FlagsText(), "[crw]");

    Source* b = Source::Create();
    Source* c = Source::Create();
    EXPECT_EQ(a->DisplayNumber(), 1u);
    EXPECT_EQ(b->DisplayNumber(), 2u);
    // Destroying b leaves c at 3, and the next source gets 4; only DeleteAllSources starts
    // numbering again at 1.
    Source::Destroy(b);
    EXPECT_EQ(c->DisplayNumber(), 3u);
    EXPECT_EQ(Source::Create()->DisplayNumber(), 4u);
    EXPECT_EQ(SourceCount(false), 3);
    DeleteAllSources();
    EXPECT_EQ(NextSource(nullptr), nullptr);
    EXPECT_EQ(Source::Create()->DisplayNumber(), 1u);
}

// A link is resolved when the person chooses the folder, never in a folder
// already stored (a link put into it later would be followed).
TEST_F(SourcesTest, FolderIsAbsoluteWithItsCaseKeptAndLinksResolvedOnlyWhenChosen)
{
    const QString real = Make("Data/Real");
    ASSERT_TRUE(QFile::link(real, dir.path() + "/Link"));
    // NormalizeFolder collapses "//" and "." but keeps a link as written. ChosenFolder resolves
    // it, even behind "/Missing/..", while a folder that does not exist is returned with a "/"
    // appended.
    EXPECT_EQ(NormalizeFolder(QString()), QString());
    EXPECT_EQ(ChosenFolder(QString()), QString());
    EXPECT_EQ(NormalizeFolder(dir.path() + "/Data//./Real"), real + '/');
    EXPECT_EQ(NormalizeFolder(dir.path() + "/Link"), dir.path() + "/Link/");
    EXPECT_EQ(ChosenFolder(dir.path() + "/Link/"), real + '/');
    EXPECT_EQ(ChosenFolder(dir.path() + "/Missing/../Link"), real + '/');
    EXPECT_EQ(ChosenFolder(dir.path() + "/Missing"), dir.path() + "/Missing/");
    // The source's folder exists, so its drive class is determined, unlike the relative source in
    // FolderTextsAreAbsoluteOrBeginAtHome.
    Source* s = Source::Create(ChosenFolder(dir.path() + "/Link"));
    EXPECT_EQ(s->GetPath(PathRoot::Folder), real + '/');
    EXPECT_NE(s->GetDriveClass(), DriveClass::Undetermined);
    Source* stored = Source::Create(dir.path() + "/Link");
    EXPECT_EQ(stored->GetPath(PathRoot::Folder), dir.path() + "/Link/");
    // The editor's text: the stored folder shown again stays as stored; a
    // text the person typed, or any other text, is chosen now.
    EXPECT_EQ(stored->FolderFromText(dir.path() + "/Link", false), dir.path() + "/Link/");
    // "/Data/../Link" normalizes to the stored folder, so it too stays unresolved.
    EXPECT_EQ(stored->FolderFromText(dir.path() + "/Data/../Link", false), dir.path() + "/Link/");
    EXPECT_EQ(stored->FolderFromText(dir.path() + "/Link", true), real + '/');
    // A source whose folder differs from the text, or one with no folder, resolves the link even
    // when the text was not typed.
    EXPECT_EQ(s->FolderFromText(dir.path() + "/Link", false), real + '/');
    EXPECT_EQ(Source::Create()->FolderFromText(dir.path() + "/Link", false), real + '/');
    Source::Destroy(stored);

    // An override path is kept beside the folder. Clearing it makes Override fall back to the
    // folder.
    s->SetPath(PathRoot::Override, Make("Export"));
    EXPECT_EQ(s->GetPath(PathRoot::Override), dir.path() + "/Export/");
    EXPECT_EQ(s->GetPath(PathRoot::Folder), real + '/');
    s->SetPath(PathRoot::Override, QString());
    EXPECT_EQ(s->GetPath(PathRoot::Override), real + '/');
}

TEST_F(SourcesTest, VerifyTellsReachableFromUnreachableFolders)
{
    const QString full = Make("full");
    QFile file(full + "/f.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QFile plain(dir.path() + "/plain.txt");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    // A link in the stored path, at the folder or above it, is never followed.
    ASSERT_TRUE(QFile::link(full, dir.path() + "/linkToFull"));
    ASSERT_TRUE(QFile::link(dir.path(), dir.path() + "/linkAbove"));

    // Verify returns a code and sets either Reachable or Unreachable. The table pins the code for
    // each kind of path, and only codes 0 and 2 come with a reachable folder.
    struct Case {
        QString folder;
        bool reachable;
        uint32_t code;
    };
    const Case cases[] = {
        {full, true, 0},                            // entries found
        {Make("empty"), true, 2},                   // an existing empty folder answers 2
        {dir.path() + "/missing", false, 3},        // 3
        {dir.path() + "/missing/deeper", false, 3}, // 3 too
        {plain.fileName(), false, 267},             // a file is no folder
        {dir.path() + "/linkToFull", false, 1921},
        {dir.path() + "/linkAbove/full", false, 1921},
    };
    for (const Case& c : cases) {
        Source* s = Source::Create(c.folder);
        EXPECT_EQ(s->Verify(), c.code) << c.folder.toStdString();
        EXPECT_EQ(s->Has(SourceState::Reachable), c.reachable) << c.folder.toStdString();
        EXPECT_EQ(s->Has(SourceState::Unreachable), !c.reachable) << c.folder.toStdString();
        EXPECT_FALSE(s->Has(SourceState::BadCredentials));
    }

    // A disabled source keeps the state it was given: Verify leaves it Reachable although its
    // folder does not exist.
    Source* disabled = Source::Create(dir.path() + "/missing");
    disabled->Set(SourceState::Disabled, true);
    disabled->Set(SourceState::Reachable, true);
    disabled->Verify();
    EXPECT_TRUE(disabled->Has(SourceState::Reachable));
    EXPECT_FALSE(disabled->Has(SourceState::Unreachable));
}

TEST_F(SourcesTest, VerifyOfAnAccountThatCannotLogOnSetsBadCredentials)
{
    // The folder exists, so the failure comes from the account alone, and Verify still sets
    // Unreachable along with BadCredentials.
    Source* s = Source::Create(Make("x"));
    s->Credentials().SetUser(QStringLiteral("tessavine-no-such-user"));
    s->Verify();
    EXPECT_TRUE(s->Has(SourceState::BadCredentials));
    EXPECT_TRUE(s->Has(SourceState::Unreachable));
    EXPECT_FALSE(s->Has(SourceState::Reachable));
}

TEST_F(SourcesTest, PathIsFreeOnlyOutsideEveryOtherSource)
{
    const QString root = dir.path();
    Source* a = Source::Create(Make("a"));
    Source* x = Source::Create(Make("d/x"));

    struct Case {
        QString path;
        const Source* given;
        bool free;
    };
    // Paths are compared with case kept, so "/A/b" and "/D/X/" are other folders. "/ab" is free
    // because "/a" only matches as a whole folder name. "/d/x/sub" is free only when x itself is
    // the source left out of the comparison.
    const Case cases[] = {
        {root + "/a/b", x, false},   // inside a
        {root + "/a/b", nullptr, false},
        {root, x, false},            // above a
        {root, nullptr, false},
        {root + "/a", nullptr, false}, // a itself
        {root + "/A/b", nullptr, true}, // a folder differing in case is another folder
        {root + "/D/X/", nullptr, true},
        {root + "/d/X", x, true},
        {root + "/d/x/sub", x, true},  // the given source is not compared
        {root + "/d/x/sub", a, false},
        {root + "/ab", nullptr, true}, // a prefix is a whole folder
        {root + "/d/y", nullptr, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPathFreeOfSources(c.path, c.given), c.free) << c.path.toStdString();
}

// Two folders are one when their paths are, exactly, or when the file system
// says so: here a bind mount shows one folder under two names.
TEST_F(SourcesTest, FoldersThatAreOneFolderByIdentityOverlap)
{
    // Real holds the source's folder Sub with In inside it, and Other beside it. Bound becomes a
    // second name for Real.
    const QString real = Make("Real"), bound = Make("Bound");
    Make("Real/Sub/In");
    Make("Real/Other");
    // Mounts private to this process: they go when it ends, whatever happens.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(QFile::encodeName(real).constData(), QFile::encodeName(bound).constData(), nullptr, MS_BIND,
                nullptr) != 0)
        GTEST_SKIP() << "no bind mount here";
    // The only source, on Real/Sub, so each case's answer comes from comparing with it alone.
    Source::Create(real + "/Sub");

    struct Case {
        QString path;
        bool free;
    };
    const Case cases[] = {
        {bound + "/Sub", false},     // the same folder
        {bound + "/Sub/In", false},  // inside it
        {bound, false},              // above it
        {bound + "/Other", true},    // beside it
        {real + "/Other", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPathFreeOfSources(c.path, nullptr), c.free) << c.path.toStdString();
}

// "~/" is the home folder; any other relative text names no folder and is
// kept as it was given, never resolved against the start folder.
TEST_F(SourcesTest, FolderTextsAreAbsoluteOrBeginAtHome)
{
    // The home path is made canonical because the expected folders are compared as text.
    const QString home = QDir(QDir::homePath()).canonicalPath();
    ASSERT_TRUE(QDir().mkpath(home + "/Documents"));
    struct Case {
        QString text;
        bool right;
        QString folder;
    };
    // Only absolute paths and texts starting with "~/" or equal to "~" are right. Relative texts,
    // "~other" and texts holding a line feed or carriage return are wrong, yet NormalizeFolder
    // still returns them with a "/" appended.
    const Case cases[] = {
        {"/nowhere/Left", true, "/nowhere/Left/"},
        {"/nowhere/x/../Left/", true, "/nowhere/Left/"},
        {"~/Documents", true, home + "/Documents/"},
        {"~", true, home + "/"},
        {"Documents", false, "Documents/"},
        {"./Left", false, "./Left/"},
        {"~other/x", false, "~other/x/"},
        {"/nowhere/a\nb", false, "/nowhere/a\nb/"},
        {"/nowhere/a\rb", false, "/nowhere/a\rb/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FolderSyntaxRight(c.text), c.right) << c.text.toStdString();
        EXPECT_EQ(NormalizeFolder(c.text), c.folder) << c.text.toStdString();
    }

    // A source given no folder is never looked for from the start folder.
    Source* relative = Source::Create("Documents");
    relative->Verify();
    // Verify marks it Unreachable, and its drive class stays undetermined.
    EXPECT_TRUE(relative->Has(SourceState::Unreachable));
    EXPECT_EQ(relative->GetDriveClass(), DriveClass::Undetermined);
}

TEST_F(SourcesTest, ThresholdTextsAndDisplayText)
{
    Source* s = Source::Create(Make("t"));
    // "ALWAYS" is accepted whatever its case and sets the largest value. "10 k" gives 10 * 1024 =
    // 10240. "lots" is refused and leaves 10240 in place, while the text is kept as typed.
    EXPECT_TRUE(s->SetTmpFileMaxSize(QStringLiteral("ALWAYS")));
    EXPECT_EQ(s->TmpFileMaxSize(), ~uint64_t(0));
    EXPECT_TRUE(s->SetTmpFileMaxSize(QStringLiteral("10 k")));
    EXPECT_EQ(s->TmpFileMaxSize(), 10240u);
    EXPECT_FALSE(s->SetTmpFileMaxSize(QStringLiteral("lots")));
    EXPECT_EQ(s->TmpFileMaxSize(), 10240u);
    EXPECT_EQ(s->TmpFileMaxSizeText(), "10 k");

    // Created only so that the next source is the third and shows "03".
    Source::Create();
    Source* third = Source::Create(Make("a-rather-long-folder-name/for-the-display/Text"));
    third->SetLabel(QStringLiteral("Docs"));
    const QString path = third->GetPath(PathRoot::Folder); // its case kept
    // With width 40 and no label, the folder is cut to its first 7 and last 30 characters around
    // "...". With the label, 28 are kept at the end, and width 0 shows the whole path.
    EXPECT_EQ(third->DisplayText(40), "03 -  Docs  --> " + path.left(7) + "..." + path.right(28));
    third->SetLabel(QString());
    EXPECT_EQ(third->DisplayText(40), "03 -  " + path.left(7) + "..." + path.right(30));
    EXPECT_EQ(third->DisplayText(0), "03 -  " + path);
}

TEST_F(SourcesTest, CloneKeepsTheDefinitionButNotTheAccountOrGhostDeletion)
{
    Source* s = Source::Create(Make("c"));
    s->Set(SourceOptions::DeleteGhosts, true);
    s->Set(SourceOptions::NotifyChanges, true);
    s->Set(SourceState::Disabled, true);
    s->Set(SourceState::Filled, true);
    s->SetLabel(QStringLiteral("L"));
    s->MaxFolderLevel = 3;
    ASSERT_TRUE(s->SetTmpFileMaxSize(QStringLiteral("1m")));
    s->Credentials().SetUser(QStringLiteral("bob"));
    s->Updated.files = 5;

    // The clone is placed right after s. It keeps the folder, options, state, label, level and
    // threshold. It drops ghost deletion, the Filled state, the account's user and the counters.
    Source* c = s->Clone();
    EXPECT_EQ(NextSource(s), c);
    EXPECT_EQ(c->GetPath(PathRoot::Folder), s->GetPath(PathRoot::Folder));
    EXPECT_FALSE(c->Has(SourceOptions::DeleteGhosts));
    EXPECT_TRUE(c->Has(SourceOptions::NotifyChanges));
    EXPECT_TRUE(c->Has(SourceState::Disabled));
    EXPECT_FALSE(c->Has(SourceState::Filled));
    EXPECT_EQ(c->Label(), "L");
    EXPECT_EQ(c->MaxFolderLevel, 3);
    EXPECT_EQ(c->TmpFileMaxSizeText(), "1m");
    EXPECT_EQ(c->TmpFileMaxSize(), 1048576u);
    EXPECT_TRUE(c->Credentials().GetUser().isEmpty());
    EXPECT_EQ(c->Updated.files, 0u);
}

// NULL versions and time-stamps count only with the use of version
// information: the project file and the editor both keep them so.
TEST(VerInfoOptions, NullAndTimeStampsGoWithUse)
{
    // CoupledVerInfoOptions gets the options after changed has been toggled and returns them with
    // use, NULL and time-stamps kept consistent.
    constexpr uint8_t use = uint8_t(SourceOptions::VerInfoUse);
    constexpr uint8_t null = uint8_t(SourceOptions::VerInfoNull);
    constexpr uint8_t ts = uint8_t(SourceOptions::VerInfoUseTS);
    constexpr uint8_t read = uint8_t(SourceOptions::AllowRead);
    const struct {
        uint8_t options;
        SourceOptions changed;
        uint8_t expected;
    } cases[] = {
        // Use cleared: both go; use set: both stay.
        {null | ts | read, SourceOptions::VerInfoUse, read},
        {use | null | ts, SourceOptions::VerInfoUse, use | null | ts},
        // Either set: use too; one cleared: use stays.
        {null, SourceOptions::VerInfoNull, use | null},
        {ts | read, SourceOptions::VerInfoUseTS, use | ts | read},
        {use, SourceOptions::VerInfoNull, use},
        {0, SourceOptions::VerInfoUseTS, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CoupledVerInfoOptions(c.options, c.changed), c.expected) << int(c.options);
}

TEST_F(SourcesTest, MatchesCombinesIncludeAndExcludeLists)
{
    Source* s = Source::Create(Make("m"));
    s->SetFileIncludeMasks(std::make_unique<FileMatch>(FileMatch::Include, u"*.txt;*.doc"));
    s->SetFileExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, u"secret*"));
    s->SetFolderIncludeMasks(std::make_unique<FileMatch>(FileMatch::Include, u"keep*"));
    s->SetFolderExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, u"*.tmp"));
    // A file must match an include mask and no exclude mask: "secret.txt" matches "*.txt" but is
    // excluded, and "a.bin" matches no include mask.
    EXPECT_TRUE(s->Matches(false, false, QStringLiteral("a.txt")));
    EXPECT_FALSE(s->Matches(false, false, QStringLiteral("secret.txt")));
    EXPECT_FALSE(s->Matches(false, false, QStringLiteral("a.bin")));
    EXPECT_TRUE(s->Matches(true, false, QStringLiteral("keepme")));
    EXPECT_FALSE(s->Matches(true, false, QStringLiteral("other")));
    // With the second argument true, the folder include list no longer rejects "other", but the
    // exclude list still rejects "keep.tmp".
    EXPECT_TRUE(s->Matches(true, true, QStringLiteral("other")));
    EXPECT_FALSE(s->Matches(true, true, QStringLiteral("keep.tmp")));
    // The flags, the level limit, the quoted folder, then the file (f) and folder (F) masks, with
    // "+" for include and "-" for exclude.
    EXPECT_EQ(s->DebugText(),
              "[crw] mf:64 '" + s->GetPath(PathRoot::Folder) + "' f[+(*.txt;*.doc) -(secret*)] F[+(keep*) -(*.tmp)]");
}

TEST_F(SourcesTest, OnlyAnalysedReadableSourcesAskingForItAreWatched)
{
    struct Case {
        const char* what;
        bool notify, read, filled, changed, disabled, unreachable;
        bool watched;
    } const cases[] = {
        {"watched", true, true, true, false, false, false, true},
        {"no NotifyChanges", false, true, true, false, false, false, false},
        {"no AllowRead", true, false, true, false, false, false, false},
        {"not analysed", true, true, false, false, false, false, false},
        {"changed", true, true, true, true, false, false, false},
        {"disabled", true, true, true, false, true, false, false},
        {"unreachable", true, true, true, false, false, true, false},
    };
    // Only the first row is watched. Each other row breaks exactly one of its conditions.
    std::vector<const Source*> expected;
    for (const Case& c : cases) {
        Source* s = Source::Create(Make(c.what));
        s->Set(SourceOptions::NotifyChanges, c.notify);
        s->Set(SourceOptions::AllowRead, c.read);
        // Filled, not Evaluated: a later analysis that scans nothing clears
        // Evaluated everywhere, and the source must stay watched.
        s->Set(SourceState::Evaluated, !c.filled);
        s->Set(SourceState::Filled, c.filled);
        s->Set(SourceState::Changed, c.changed);
        s->Set(SourceState::Disabled, c.disabled);
        s->Set(SourceState::Unreachable, c.unreachable);
        if (c.watched)
            expected.push_back(s);
    }
    // AllowRead keeps its default here. The account and the override path do not stop the watch.
    Source* second = Source::Create(Make("second"));
    second->Set(SourceOptions::NotifyChanges, true);
    second->Set(SourceState::Filled, true);
    second->Credentials().SetUser(QStringLiteral("bob"));
    second->SetPath(PathRoot::Override, Make("export")); // the watch is on the folder itself
    expected.push_back(second);

    // Targets come in the order of the sources. Each carries the source, its folder and its shared
    // credentials.
    const std::vector<TWatchTarget> targets = ChangeWatchTargets();
    ASSERT_EQ(targets.size(), expected.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(targets[i].source, expected[i]);
        EXPECT_EQ(targets[i].folder, expected[i]->GetPath(PathRoot::Folder));
        EXPECT_EQ(targets[i].credentials, expected[i]->SharedCredentials());
    }
}

TEST_F(SourcesTest, NodesShowStateCounterRowsAndFollowMoves)
{
    TreeView view;
    Source* a = Source::Create(Make("a"));
    Source* b = Source::Create(Make("b"));
    b->Set(SourceState::Reachable, true);
    b->Set(SourceState::Filled, true);
    b->Set(SourceOptions::AllowWrite, false);

    // RefreshNode creates each source's node in the view, in the order called.
    a->RefreshNode(view);
    b->RefreshNode(view);
    ASSERT_EQ(view.roots.size(), 2u);
    EXPECT_EQ(TreeView::N(a->Node())->status, SourceStatus::NotAnalysed);
    EXPECT_FALSE(view.HasChildren(a->Node()));
    // b is reachable and filled, so it shows its state, two counter rows and handling without
    // write, since AllowWrite is off.
    EXPECT_EQ(TreeView::N(b->Node())->status, SourceStatus::InStep); // counter rows, collapsed
    EXPECT_EQ(TreeView::N(b->Node())->handling, HandlingFlags::Create | HandlingFlags::Read);
    ASSERT_EQ(TreeView::N(b->Node())->children.size(), 2u);
    EXPECT_FALSE(TreeView::N(b->Node())->expanded);
    TreeView::Node* files = TreeView::N(b->Node())->children[0];
    EXPECT_EQ(files->text, "Files & Folders:");
    EXPECT_EQ(files->row, int(CounterRow::Files));
    // A counter row carries no source, so only b's own node maps back to b.
    EXPECT_EQ(SourceFromNode(view, TreeView::H(files)), nullptr);
    EXPECT_EQ(SourceFromNode(view, b->Node()), b);

    b->Outdated.files = 1; // differences: expanded
    b->RefreshNode(view);
    EXPECT_EQ(TreeView::N(b->Node())->status, SourceStatus::NeedsCopies);
    EXPECT_TRUE(TreeView::N(b->Node())->expanded);

    // a moves below b, and a second move fails because a is last. Display numbers and node texts
    // follow the new order, and b's node keeps its two counter rows.
    ASSERT_TRUE(a->MoveDown());
    EXPECT_FALSE(a->MoveDown()); // now the last
    EXPECT_EQ(NextSource(nullptr), b);
    EXPECT_EQ(b->DisplayNumber(), 1u);
    EXPECT_EQ(view.roots[0], TreeView::N(b->Node()));
    EXPECT_EQ(view.roots[1], TreeView::N(a->Node()));
    EXPECT_EQ(SourceFromNode(view, b->Node()), b);
    EXPECT_EQ(TreeView::N(b->Node())->children.size(), 2u);
    EXPECT_TRUE(TreeView::N(b->Node())->text.startsWith("01 -  "));
    EXPECT_TRUE(TreeView::N(a->Node())->text.startsWith("02 -  "));

    const SourceNode node = a->Node();
    // Data is read from the same handle after Destroy, so the node stays in the view and only its
    // data is cleared.
    Source::Destroy(a);
    EXPECT_EQ(view.Data(node), nullptr);
    EXPECT_EQ(SourceFromNode(view, node), nullptr);
}

// A view that records every call it gets.
class RecordingView : public SourceNodeView {
public:
    explicit RecordingView(QStringList& calls) : calls_(calls) {}

    SourceNode AddNode(const QString&) override { return Record("AddNode"); }
    SourceNode AddChildNode(SourceNode, const QString&) override { return Record("AddChildNode"); }
    SourceNode InsertNodeBefore(SourceNode) override { return Record("InsertNodeBefore"); }
    void CopyNode(SourceNode, SourceNode) override { Record("CopyNode"); }
    void DeleteNode(SourceNode) override { Record("DeleteNode"); }
    void DeleteChildren(SourceNode) override { Record("DeleteChildren"); }
    bool HasChildren(SourceNode) const override { return Record("HasChildren") == nullptr; }
    void SetText(SourceNode, const QString&) override { Record("SetText"); }
    void* Data(SourceNode) const override { return Record("Data"); }
    void SetData(SourceNode, void*) override { Record("SetData"); }
    void SetStatus(SourceNode, SourceStatus) override { Record("SetStatus"); }
    void SetCounterRow(SourceNode, CounterRow) override { Record("SetCounterRow"); }
    void SetHandling(SourceNode, uint8_t) override { Record("SetHandling"); }
    void SetExpanded(SourceNode, bool, bool) override { Record("SetExpanded"); }

private:
    // Each call returns 0x10000 times the number of calls recorded so far, e.g. 0x30000 for the
    // third. The handle is never null, so HasChildren always reports false.
    SourceNode Record(const char* call) const
    {
        calls_ << QString::fromLatin1(call);
        return reinterpret_cast<SourceNode>(std::uintptr_t(0x10000) * std::uintptr_t(calls_.size()));
    }

    QStringList& calls_;
};

TEST_F(SourcesTest, AViewDestroyedBeforeItsSourcesIsNeverCalledAgain)
{
    Source* a = Source::Create(Make("a"));
    Source* b = Source::Create(Make("b"));
    Source* other = Source::Create(Make("c"));
    QStringList calls, callsAfter, otherCalls;
    RecordingView otherView(otherCalls);
    other->SetNode(&otherView, otherView.AddNode(QStringLiteral("c")));

    // The storage outlives the view: a stale pointer into it reaches the
    // view built there next, where its calls are seen.
    alignas(RecordingView) unsigned char storage[sizeof(RecordingView)];
    // The view is built in storage that the test owns, so another view can later be built at the
    // same address.
    auto* view = new (storage) RecordingView(calls);
    a->SetNode(view, view->AddNode(QStringLiteral("a")));
    b->SetNode(view, view->AddNode(QStringLiteral("b")));
    // Destroying the view clears the node and the view of every source attached to it.
    view->~RecordingView();
    // Any call still made through a remembered pointer to the old view would land here and be
    // recorded in callsAfter.
    auto* next = new (storage) RecordingView(callsAfter);

    for (Source* s : {a, b}) {
        EXPECT_EQ(s->Node(), nullptr);
        EXPECT_EQ(s->NodeView(), nullptr);
    }
    EXPECT_EQ(other->NodeView(), &otherView) << "another view's sources keep their nodes";
    // None of these calls may reach a view once the sources have lost theirs.
    a->ClearNodeChildren();
    EXPECT_TRUE(a->MoveDown());
    Source::Destroy(b);
    Source::Destroy(a);
    EXPECT_TRUE(callsAfter.isEmpty()) << callsAfter.join(u' ').toStdString();
    next->~RecordingView();
    // Destroying a source that still has a view makes exactly one call on it, SetData, and no
    // other.
    otherCalls.clear();
    Source::Destroy(other);
    EXPECT_EQ(otherCalls, QStringList{"SetData"});
}

} // namespace
