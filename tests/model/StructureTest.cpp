/*
 * Exercises the structure tree, which holds one item per case-insensitive path and, on each item,
 * one copy per source. The fixture builds items and copies directly on a StructTree. Its sources
 * sit under folder paths that do not exist unless a test gives a real one, and the tree is torn
 * down before the sources. The tests cover the byte keys and the sibling order they give, the
 * depth-first walk, the rule that picks a newest copy, and the statuses and per-source counters
 * that follow from it. They also cover ghost marking, attaching and detaching sources, the view
 * hooks, and reuse of pooled places, names and source slots, with ExpectCountersMatchRecount as
 * the common check after each step.
 */
#include "PeImage.h"
#include "TreeItems.h"
#include "model/Structure.h"

#include "filesystem/Filematch.h"
#include "filesystem/Isrcfs.h"
#include "model/Errorlist.h"
#include "foundation/TBinIdx.h"
#include "foundation/Tarraydata.h"
#include "model/Sources.h"
#include "platform/DirSearch.h"
#include "platform/Text.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>

namespace {

// Base time for copies; every time in the tests is T0 plus a multiple of kSecond, so only the
// differences matter.
constexpr FILETIME T0 = 133000000000000000ull;
// One second in FILETIME's 100-nanosecond units; the comparison cases put the tolerance edges at
// exactly 2 * kSecond.
constexpr FILETIME kSecond = 10000000ull;

// The counter class of a status, written from the status table: 0 Deleting,
// 1 Missing, 2 Outdated, 3 Updated, -1 none.
int ClassOf(LinkStatus s)
{
    // The returned index is the position in the held[] array of ExpectCountersMatchRecount
    // (Deleting, Missing, Outdated, Updated); a status mapped to -1 is counted nowhere.
    switch (int(s)) {
    case 12: case 15: case 17: return 0;
    case 10: case 13: case 16: return 1;
    case 20: case 23: return 2;
    case 11: case 14: case 21: case 22: return 3;
    default: return -1;
    }
}

// Each test gets a fresh tree; the sources it creates live until the destructor or an explicit
// DeleteAllSources.
class StructureTest : public ::testing::Test {
protected:
    ~StructureTest() override
    {
        tree.Clear(); // copies point at their sources: the tree goes first
        DeleteAllSources();
    }

    // Without a folder, each call makes a distinct nonexistent path by counting made up, so the
    // third call gets a path ending in s3/; the trailing slash keeps the root a folder path.
    Source* NewSource(const QString& folder = QString())
    {
        return Source::Create(folder.isEmpty() ? QStringLiteral("/nonexistent/tessavine/s%1/").arg(++made) : folder);
    }

    // The item of a path, without creating anything.
    Structure* Find(const QString& path) const
    {
        return FindItem(tree, path);
    }

    // Finds or creates the items of a '/'-separated path; a trailing '/'
    // makes the last one a folder.
    Structure* Item(const QString& path)
    {
        // SkipEmptyParts drops the empty piece a trailing '/' leaves, so "Docs/" gives one part;
        // whether the last part is a folder is then read from path itself.
        const QStringList parts = path.split('/', Qt::SkipEmptyParts);
        // One cursor is handed to the AddItem call of every level of the path.
        TBinIdxCursor cursor;
        Structure* item = nullptr;
        for (int i = 0; i < parts.size(); ++i) {
            // Every part but the last is a folder; the last one is only when the path ends in '/'.
            // For "a/x/deep.txt", a and x are folders and deep.txt is a file.
            const bool folder = i + 1 < parts.size() || path.endsWith('/');
            // The lower-cased text is the key and the original part the name, so "ReadMe.TXT" and
            // "readme.txt" reach the same item, which keeps the name it was first created with.
            item = tree.AddItem(cursor, item, folder, LowerText(parts[i]), parts[i]);
            // A refused level (a file where a folder of that name exists, or a child under a file)
            // ends the walk with nullptr; items already made for earlier parts stay.
            if (!item)
                return nullptr;
        }
        return item;
    }

    // A source's copies of a path and its folders, as a scan finds them
    // (names in the source's own case).
    StructLink* Put(Source* source, const QString& path, FILETIME time = T0, uint64_t size = 0)
    {
        // Returns the copy of the last path part, or nullptr when that part collides with an
        // existing item of the other kind, as FileAndFolderOfOneNameCollide shows.
        return PutCopies(tree, source, path, time, size);
    }

    // What the analysis does after every source was read completely.
    void Evaluate() { EvaluateTree(tree); }

    // Every source's counters equal a count of its copies by their statuses.
    void ExpectCountersMatchRecount(const char* step)
    {
        // Names the step in any failure, so a mismatch shows which stage of a test left the
        // counters wrong.
        SCOPED_TRACE(step);
        // Per source, a files/bytes pair for each of the four classes; operator[] creates zeroed
        // entries, so a source with no counted copy is compared against zeros.
        std::map<const Source*, std::array<SourceCounter, 4>> recount;
        // Visits every item at every level, folders included.
        for (Structure* item = tree.Next(nullptr, StructTree::AllLevels); item;
             item = tree.Next(item, StructTree::AllLevels)) {
            for (StructLink* l = item->FirstLink(); l; l = l->Next()) {
                const int cls = ClassOf(l->Status());
                if (cls < 0)
                    continue;
                // A copy to be created is counted with the size of the item's newest copy instead
                // of its own; lone, 3 bytes on a, gives b's missing copy 3 bytes of Missing.
                const bool create = l->Status() == LinkStatus::FileCreate && item->Newest();
                recount[l->GetSource()][cls].files += 1;
                recount[l->GetSource()][cls].bytes += create ? item->Newest()->Size() : l->Size();
            }
        }
        // Every source is checked, also one without copies, whose four counters must then be zero.
        for (Source* s = NextSource(nullptr); s; s = NextSource(s)) {
            const std::array<SourceCounter, 4>& r = recount[s];
            // Same order as ClassOf's numbering, so index c compares like with like.
            const SourceCounter* held[4] = {&s->Deleting, &s->Missing, &s->Outdated, &s->Updated};
            for (int c = 0; c < 4; ++c) {
                EXPECT_EQ(held[c]->files, r[c].files) << "source " << s->DisplayNumber() << " class " << c;
                EXPECT_EQ(held[c]->bytes, r[c].bytes) << "source " << s->DisplayNumber() << " class " << c;
            }
        }
    }

    // The tree under test; the destructor clears it before the sources go.
    StructTree tree;
    // Counts the default folders NewSource has handed out, so that each one is distinct.
    int made = 0;
};

// Space-separated lower-case hex of a key's bytes, the format of the expected strings below.
QByteArray Hex(const TVoid& key)
{
    return QByteArray(static_cast<const char*>(key.Data()), key.Size()).toHex(' ');
}

// The bytes of one key component, built independently of the tree.
std::vector<uint8_t> Component(const QString& name, bool folder)
{
    // A folder component starts with 5C 00 and a file component with FF FF, so at any level every
    // folder sorts before every file; the lower-cased UTF-16LE name follows. A folder "Docs" gives
    // 5c 00 64 00 6f 00 63 00 73 00.
    std::vector<uint8_t> k = folder ? std::vector<uint8_t>{0x5C, 0x00} : std::vector<uint8_t>{0xFF, 0xFF};
    for (const QChar c : LowerText(name)) {
        // Low byte first: U+0101 gives 01 01 and 'a' gives 61 00.
        k.push_back(uint8_t(c.unicode() & 0xFF));
        k.push_back(uint8_t(c.unicode() >> 8));
    }
    return k;
}

// Checks BuildKey byte for byte against hand-written keys and against a key built with
// AppendKeyComponent.
TEST_F(StructureTest, ItemKeysHoldMarkersAndLowerCasedNames)
{
    // A path's key is its components concatenated from the root down, each lower-cased, with
    // letters beyond ASCII kept as their UTF-16 code units (É becomes e9 00).
    struct Case {
        const char16_t* path;
        QByteArray hex;
    } const cases[] = {
        {u"Docs/ReadMe.TXT",
         "5c 00 64 00 6f 00 63 00 73 00 ff ff 72 00 65 00 61 00 64 00 6d 00 65 00 2e 00 74 00 78 00 74 00"},
        {u"Docs/", "5c 00 64 00 6f 00 63 00 73 00"},
        {u"\u00C9t\u00E9/\u0100", "5c 00 e9 00 74 00 e9 00 ff ff 01 01"},
    };
    for (const Case& c : cases) {
        Structure* item = Item(QString::fromUtf16(c.path));
        ASSERT_NE(item, nullptr);
        TVoid key;
        item->BuildKey(key);
        EXPECT_EQ(Hex(key), c.hex) << QString::fromUtf16(c.path).toStdString();
    }
    // Docs/ReadMe.TXT was already created in the loop, so Item finds the existing item here and
    // creates nothing.
    Structure* file = Item("Docs/ReadMe.TXT");
    TVoid key;
    file->BuildKey(key);
    // The folder docs gives 2 + 4 * 2 = 10 bytes and readme.txt gives 2 + 10 * 2 = 22, so 32 in
    // all.
    EXPECT_EQ(key.Size(), 32);

    // Built from lower-case text directly, this key must equal the one the item derives from its
    // own names.
    TVoid built;
    AppendKeyComponent(built, u"docs", true);
    AppendKeyComponent(built, u"readme.txt", false);
    EXPECT_EQ(Hex(built), Hex(key));
}

// The items are created out of order, so the final order comes from the keys alone.
TEST_F(StructureTest, SiblingsFollowKeyOrder)
{
    // Folders before files, a prefix before its extensions, lower-cased
    // UTF-16LE bytes (U+0101 is 01 01, before 'a' at 61 00).
    for (const char16_t* name : {u"b", u"bc", u"\u0101", u"D", u"C/", u"a/", u"ab/", u"Z/"})
        ASSERT_NE(Item(QString::fromUtf16(name)), nullptr) << QString::fromUtf16(name).toStdString();
    // Root siblings in linked order, with '/' appended to folders.
    QStringList order;
    for (Structure* s = tree.FirstRoot(); s; s = s->Next())
        order << s->Name() + (s->IsFolder() ? "/" : "");
    // Folders come first (5C before FF). Among folders "a" is a prefix of "ab", and lowering puts
    // C (63 00) and Z (7A 00) after them. Among files U+0101 (01 01) precedes "b" (62 00), "b"
    // precedes its extension "bc", and D lowered to 64 00 is last.
    EXPECT_EQ(order, QStringList({"a/", "ab/", "C/", "Z/", QString(QChar(0x0101)), "b", "bc", "D"}));

    // A folder's files sort after a longer sibling name ("a/f" after "ab"):
    // a sibling added later still goes after "ab".
    Item("a/f");
    // "bb" (5c 00 62 00 62 00) must land between "ab" and "c" at the root, whatever children "a"
    // now has.
    Item("bb/");
    order.clear();
    // Stops at the first file, since every folder precedes the files.
    for (Structure* s = tree.FirstRoot(); s && s->IsFolder(); s = s->Next())
        order << s->Name();
    // "a" stays first after gaining a child, and the new folder sits in key order.
    EXPECT_EQ(order, QStringList({"a", "ab", "bb", "C", "Z"}));
}

// Fills a tree with random names, then deletes and re-adds, checking after each phase that the
// linked order and the index still agree with the keys.
TEST_F(StructureTest, RandomTreesKeepKeyOrderThroughInsertsAndDeletes)
{
    // A fixed seed gives the same tree on every run, so a failure can be reproduced.
    std::mt19937 rng(4711);
    // Mixed case, a letter beyond Latin-1 and an accented letter make case collisions and unusual
    // key bytes likely.
    const QString alphabet = QStringLiteral("aAb\u0101\u00E9_");
    const auto randomName = [&] {
        QString n;
        const int len = 1 + int(rng() % 3);
        for (int i = 0; i < len; ++i)
            n += alphabet[int(rng() % alphabet.size())];
        return n;
    };
    // Random paths, up to three levels; a name taken as folder stays one.
    for (int i = 0; i < 600; ++i) {
        QString path;
        const int depth = 1 + int(rng() % 3);
        for (int d = 0; d < depth; ++d)
            path += randomName() + (d + 1 < depth || rng() % 3 == 0 ? "/" : "");
        Item(path); // collisions are refused; the rest must stay ordered
    }

    // Any misordered neighbour, wrong level, or mismatch between the walked count, ItemCount and
    // the indexed count fails the check.
    const auto checkOrder = [&](const char* step) {
        SCOPED_TRACE(step);
        int count = 0;
        for (Structure* item = tree.Next(nullptr, StructTree::AllLevels); item;
             item = tree.Next(item, StructTree::AllLevels)) {
            ++count;
            // Levels count from 0 at the root, each one more than its parent's.
            EXPECT_EQ(item->Level(), item->Parent() ? item->Parent()->Level() + 1 : 0);
            const Structure* next = item->Next();
            if (!next)
                continue;
            // Next() links only siblings, so the neighbour must share the parent.
            EXPECT_EQ(next->Parent(), item->Parent());
            const std::vector<uint8_t> a = Component(item->Name(), item->IsFolder());
            const std::vector<uint8_t> b = Component(next->Name(), next->IsFolder());
            // Strictly less: siblings with equal component bytes would be one item, so equality
            // fails as well.
            EXPECT_TRUE(std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end()))
                << item->GetPath().toStdString() << " before " << next->GetPath().toStdString();
        }
        // The walk reaches every item once, so its count must equal ItemCount.
        EXPECT_EQ(count, tree.ItemCount());
        // The index must hold as many entries as there are items, so no key was left behind or
        // lost.
        EXPECT_EQ(tree.IndexItems(), tree.ItemCount());
    };
    checkOrder("after inserts");
    // Enough items survive the collisions for the deletes below to matter.
    ASSERT_GT(tree.ItemCount(), 300);

    // Delete every third item met in tree order, with its subtree.
    int n = 0;
    // The next item is taken before deleting, because the deleted item and its subtree are gone
    // afterwards.
    for (Structure* item = tree.Next(nullptr, StructTree::AllLevels); item;) {
        // For an item about to be deleted, SkipBelow steps past its subtree, so the walk never
        // enters children freed with it; n counts the items visited, and every third one is
        // deleted.
        Structure* next = tree.Next(item, ++n % 3 == 0 ? StructTree::SkipBelow : StructTree::AllLevels);
        if (n % 3 == 0)
            tree.DeleteItem(item);
        item = next;
    }
    checkOrder("after deletes");

    // A deleted path can be added again as a new item.
    for (int i = 0; i < 200; ++i)
        Item(randomName() + "/" + randomName());
    // Paths freed above may now be added again; the order must still hold.
    checkOrder("after re-inserts");
}

TEST_F(StructureTest, NextWalksDepthFirstWithLevelLimits)
{
    // An empty tree yields nothing to walk.
    EXPECT_EQ(tree.Next(nullptr, StructTree::AllLevels), nullptr);
    Item("a/x/deep.txt");
    Item("a/y.txt");
    Item("b.txt");
    QStringList all, upToOne;
    for (Structure* s = tree.Next(nullptr, StructTree::AllLevels); s; s = tree.Next(s, StructTree::AllLevels))
        all << s->GetPath();
    // A limit of 1 keeps levels 0 and 1, so a/x is visited but a/x/deep.txt, at level 2, is not.
    for (Structure* s = tree.Next(nullptr, 1); s; s = tree.Next(s, 1))
        upToOne << s->GetPath();
    // Depth-first preorder: a folder, then its whole subtree, then its next sibling.
    EXPECT_EQ(all, QStringList({"a", "a/x", "a/x/deep.txt", "a/y.txt", "b.txt"}));
    EXPECT_EQ(upToOne, QStringList({"a", "a/x", "a/y.txt", "b.txt"}));
    // SkipBelow from a/x/ passes over deep.txt to x's next sibling; from a/ it leaves a's subtree
    // and reaches b.txt.
    EXPECT_EQ(tree.Next(Item("a/x/"), StructTree::SkipBelow), Item("a/y.txt"));
    EXPECT_EQ(tree.Next(Item("a/"), StructTree::SkipBelow), Item("b.txt"));
}

TEST_F(StructureTest, FileAndFolderOfOneNameCollide)
{
    ASSERT_NE(Item("data/"), nullptr);
    const int count = tree.ItemCount();
    TBinIdxCursor cursor;
    // A file "data" would have a different key from the folder (FF FF rather than 5C 00 in front),
    // yet it is refused: a file and a folder of one name never sit side by side.
    EXPECT_EQ(tree.AddItem(cursor, nullptr, false, u"data", "Data"), nullptr);
    // The cursor was never set, so it stays invalid after the refusal.
    EXPECT_FALSE(cursor.IsValid()) << "a refused item leaves the cursor as it was";
    Structure* file = Item("plain.txt");
    // Files cannot be parents.
    EXPECT_EQ(tree.AddItem(cursor, file, false, u"x", "x"), nullptr) << "a file holds no children";
    // Only plain.txt was added since count was taken.
    EXPECT_EQ(tree.ItemCount(), count + 1);
    EXPECT_EQ(tree.IndexItems(), tree.ItemCount());

    // The same collision found by a scan adds no copy either.
    Source* a = NewSource();
    EXPECT_NE(Put(a, "data/"), nullptr);
    // "DATA" as a file matches the folder "data" without regard to case and is refused, so the
    // folder's copy keeps the name "data".
    EXPECT_EQ(Put(a, "DATA"), nullptr);
    EXPECT_EQ(Item("data/")->FindLink(a)->Name(), "data");
}

TEST_F(StructureTest, DeletingAFolderRemovesItsSubtreeAndKeys)
{
    Item("keep.txt");
    Item("f/g/h.txt");
    Item("f/i.txt");
    // keep.txt, f, f/g, f/g/h.txt and f/i.txt.
    ASSERT_EQ(tree.ItemCount(), 5);
    // Deleting f takes its three descendants with it and removes their index entries.
    tree.DeleteItem(Item("f/"));
    EXPECT_EQ(tree.ItemCount(), 1);
    EXPECT_EQ(tree.IndexItems(), 1);
    EXPECT_EQ(tree.FirstRoot()->Name(), "keep.txt");
    Structure* again = Item("f/g/");
    // f and g are made afresh; g is f's only child, and f is the first root because folders
    // precede keep.txt.
    EXPECT_EQ(again, tree.FirstRoot()->FirstChild()) << "the path is new again";
}

TEST_F(StructureTest, CaseVariantsShareOneItemAndKeepTheirOwnPaths)
{
    // Real files are needed because the scan lambda asks the file system for each entry.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // On a, README.TXT and ReadMe.txt are written in one folder; on b, folder and file are named
    // in upper case.
    for (const char* p : {"a/Docs/ReadMe.txt", "b/DOCS/README.TXT", "a/Docs/README.TXT"}) {
        const QString path = dir.path() + "/" + p;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // c starts empty; it only ever receives missing copies.
    QDir().mkpath(dir.path() + "/c");
    Source* a = NewSource(dir.path() + "/a");
    Source* b = NewSource(dir.path() + "/b");
    Source* c = NewSource(dir.path() + "/c");

    // Real entries, as the walker lists them: name order, so README.TXT
    // comes before ReadMe.txt on a.
    const auto scan = [&](Source* s, const QString& folderName, const QString& fileName) {
        TSearchRec folderEntry, fileEntry;
        // The search mask is passed as given; each search is closed at once because only the
        // filled record is used.
        EXPECT_EQ(FindFirst(folderEntry, s->GetPath(PathRoot::Folder) + folderName, 0x37), 0u);
        FindClose(folderEntry);
        EXPECT_EQ(FindFirst(fileEntry, s->GetPath(PathRoot::Folder) + folderName + "/" + fileName, 0x37), 0u);
        FindClose(fileEntry);
        // The folder is found or created at the root, then the file under it, with one cursor.
        TBinIdxCursor cursor;
        Structure* folder = tree.AddItem(cursor, nullptr, true, LowerText(folderName), folderName);
        folder->AddLink(s, &folderEntry, false);
        Structure* file = tree.AddItem(cursor, folder, false, LowerText(fileName), fileName);
        // A second entry of one source differing only in case gets no copy of its own; the copy
        // made first stays the source's copy.
        if (file->IsCaseTwin(s, fileName))
            return file;
        file->AddLink(s, &fileEntry, false);
        return file;
    };
    // On a, README.TXT is listed first, so it names the item and becomes a's copy.
    Structure* file = scan(a, "Docs", "README.TXT");
    EXPECT_EQ(scan(a, "Docs", "ReadMe.txt"), file);
    EXPECT_TRUE(file->IsCaseTwin(a, u"ReadMe.txt")) << "a second entry of one folder differing in case";
    EXPECT_FALSE(file->IsCaseTwin(a, u"README.TXT"));
    EXPECT_EQ(scan(b, "DOCS", "README.TXT"), file);
    EXPECT_FALSE(file->IsCaseTwin(b, u"README.TXT"));
    // Docs and its one file: the case variants of both sources share these two items.
    EXPECT_EQ(tree.ItemCount(), 2);
    EXPECT_EQ(file->Name(), "README.TXT") << "named as first found";
    EXPECT_EQ(file->Parent()->Name(), "Docs");

    EXPECT_EQ(file->GetPath(), "Docs/README.TXT");
    EXPECT_EQ(file->FindLink(a)->GetPath(PathRoot::Folder), a->GetPath(PathRoot::Folder) + "Docs/README.TXT");
    // Each copy's path uses its own source's spelling of every part.
    EXPECT_EQ(file->FindLink(b)->GetPath(PathRoot::Folder), b->GetPath(PathRoot::Folder) + "DOCS/README.TXT");
    EXPECT_TRUE(QFile::exists(file->FindLink(a)->GetPath(PathRoot::Folder)));
    EXPECT_TRUE(QFile::exists(file->FindLink(b)->GetPath(PathRoot::Folder)));

    // A copy to be created takes the item's name under the source's folders.
    c->SetPath(PathRoot::Override, dir.path() + "/export");
    // c's folder copy is added before the file's; both take the item's names, Docs and README.TXT.
    file->Parent()->AddMissingLink(c);
    // The copy to be created is placed under the Override root set above, spelled as the item is.
    EXPECT_EQ(file->AddMissingLink(c)->GetPath(PathRoot::Override), c->GetPath(PathRoot::Override) + "Docs/README.TXT");
    EXPECT_EQ(file->FindLink(c)->GetPath(PathRoot::Folder), c->GetPath(PathRoot::Folder) + "Docs/README.TXT");
}

TEST_F(StructureTest, NewestCopyRule)
{
    struct Version {
        bool has;
        uint64_t product, file;
        BuildKind kind;
    };
    // none means no version record; v2 raises the product version, v1f2 the file version, and
    // v1patched only the build kind.
    constexpr Version none{false, 0, 0, BuildKind::Unknown};
    constexpr Version v1{true, 0x0001000000000000, 0x0001000000000000, BuildKind::Release};
    constexpr Version v2{true, 0x0002000000000000, 0x0001000000000000, BuildKind::Release};
    constexpr Version v1f2{true, 0x0001000000000000, 0x0002000000000000, BuildKind::Release};
    constexpr Version v1patched{true, 0x0001000000000000, 0x0001000000000000, BuildKind::Patched};
    // Per-source flags: UseTS sets VerInfoUseTS and Null sets VerInfoNull.
    enum : uint8_t { UseTS = 1, Null = 2 };
    struct Case {
        const char* what;
        int64_t dt; // a's time minus b's
        uint64_t sizeA, sizeB;
        Version va, vb;
        uint8_t optA, optB;
        int expected;
    } const cases[] = {
        {"equal", 0, 5, 5, none, none, 0, 0, 0},
        {"2 s exactly, equal size", 2 * int64_t(kSecond), 5, 5, none, none, 0, 0, 0},
        {"2 s exactly: size decides", 2 * int64_t(kSecond), 4, 5, none, none, 0, 0, -1},
        {"-2 s exactly: size decides", -2 * int64_t(kSecond), 6, 5, none, none, 0, 0, 1},
        {"2 s + 1 unit: time decides", 2 * int64_t(kSecond) + 1, 4, 5, none, none, 0, 0, 1},
        {"-2 s - 1 unit: time decides", -2 * int64_t(kSecond) - 1, 6, 5, none, none, 0, 0, -1},
        {"product version beats time", -3600 * int64_t(kSecond), 5, 5, v2, v1, 0, 0, 1},
        {"file version", 3600 * int64_t(kSecond), 5, 5, v1, v1f2, 0, 0, -1},
        {"build kind", 0, 5, 5, v1, v1patched, 0, 0, -1},
        {"equal versions, equal size", 3600 * int64_t(kSecond), 5, 5, v1, v1, 0, 0, 0},
        {"equal versions, a uses time", 3600 * int64_t(kSecond), 5, 5, v1, v1, UseTS, 0, 1},
        {"equal versions, only b uses time", 3600 * int64_t(kSecond), 5, 5, v1, v1, 0, UseTS, 0},
        {"equal versions, sizes differ: time", -3600 * int64_t(kSecond), 9, 5, v1, v1, 0, 0, -1},
        {"equal versions, sizes differ in tolerance", 0, 9, 5, v1, v1, 0, 0, 1},
        {"only a has one, its source counts it", -3600 * int64_t(kSecond), 5, 5, v1, none, Null, 0, 1},
        {"only a has one, no option: time", -3600 * int64_t(kSecond), 5, 5, v1, none, 0, Null, -1},
        {"only b has one, its source counts it", 3600 * int64_t(kSecond), 5, 5, none, v1, 0, Null, -1},
    };
    // The two sources serve every case; their options are set again before each pair is put.
    Source* a = NewSource();
    Source* b = NewSource();
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A 0 bit clears the option left by the previous case. The rows show that with equal
        // versions only a's VerInfoUseTS brings time back. They also show that a copy with a
        // version outranks one without only when the version holder's source sets VerInfoNull;
        // otherwise time decides.
        a->Set(SourceOptions::VerInfoUseTS, c.optA & UseTS);
        a->Set(SourceOptions::VerInfoNull, c.optA & Null);
        b->Set(SourceOptions::VerInfoUseTS, c.optB & UseTS);
        b->Set(SourceOptions::VerInfoNull, c.optB & Null);
        // Each case gets its own item, f1, f2, …, so earlier pairs never share it.
        const QString name = QString("f%1").arg(++i);
        // a's copy is dt newer than b's. In "2 s exactly: size decides", a is 2 s newer but has 4
        // bytes against 5, and within the tolerance the larger b wins, giving -1; one unit more
        // and time decides for a, giving 1.
        StructLink* la = Put(a, name, T0 + c.dt, c.sizeA);
        StructLink* lb = Put(b, name, T0, c.sizeB);
        if (c.va.has)
            la->SetVersionInfo(c.va.product, c.va.file, c.va.kind);
        if (c.vb.has)
            lb->SetVersionInfo(c.vb.product, c.vb.file, c.vb.kind);
        // 1 means la ranks above lb, -1 below, 0 equal. Versions decide before time: in "product
        // version beats time" a is an hour older yet wins with v2, and with equal versions and no
        // options the hour between them is ignored.
        EXPECT_EQ(StructLink::Compare(la, lb), c.expected);
    }

    // Missing copies of m on b and on a third source, to compare with a's present copy.
    Structure* item = Item("m");
    StructLink* present = Put(a, "m");
    StructLink* missing = item->AddMissingLink(b);
    Source* c3 = NewSource();
    StructLink* missing2 = item->AddMissingLink(c3);
    // A present copy outranks a missing one, two missing copies tie, nullptr ranks below a present
    // copy, and a copy equals itself.
    EXPECT_EQ(StructLink::Compare(missing, present), -1);
    EXPECT_EQ(StructLink::Compare(present, missing), 1);
    EXPECT_EQ(StructLink::Compare(missing, missing2), 0);
    EXPECT_EQ(StructLink::Compare(present, nullptr), 1);
    EXPECT_EQ(StructLink::Compare(present, present), 0);
}

TEST_F(StructureTest, EqualCopiesAreOrderedByDriveClass)
{
    // An undetermined class ranks lowest; if the home folder is not higher, ordering by class
    // cannot be observed and the test is skipped.
    Source* low = NewSource(); // a folder that does not exist: undetermined
    Source* high = NewSource(TestHome());
    if (int(high->GetDriveClass()) <= int(low->GetDriveClass()))
        GTEST_SKIP() << "no folder on a higher drive class than an undetermined one";

    // Same size and 1 s apart, inside the 2 s tolerance, so the comparison finds them equal and
    // drive class orders them.
    StructLink* first = Put(low, "x", T0, 7);
    StructLink* second = Put(high, "x", T0 + kSecond, 7); // within the tolerance: equal
    Structure* item = first->Item();
    EXPECT_EQ(item->FirstLink(), second) << "the higher class comes first";
    // Also on a nonexistent folder, so of first's class; it goes ahead of the equal copy of its
    // class already there.
    StructLink* third = Put(NewSource(), "x", T0, 7);
    EXPECT_EQ(item->NextLink(second), third) << "a later copy before an earlier one of its class";
    EXPECT_EQ(item->NextLink(third), first);
    // nullptr asks for the automatic choice, which lands on the first copy in order, the
    // higher-class one.
    EXPECT_TRUE(item->SetNewest(nullptr, WithCounters::No));
    EXPECT_EQ(item->Newest(), second);

    // 10 s newer is beyond the tolerance, so it wins on time despite its size of 1.
    StructLink* newer = Put(NewSource(), "x", T0 + 10 * kSecond, 1);
    EXPECT_EQ(item->FirstLink(), newer) << "newest first, whatever its class";
}

TEST_F(StructureTest, StatusesOfTheEdgeCases)
{
    Source* a = NewSource();
    Source* b = NewSource();
    Source* noCreate = NewSource();
    // noCreate refuses creation from the start, so the analysis gives it no missing copy.
    noCreate->Set(SourceState::AllowCreate, false);

    // Nothing readable: no newest, nothing can act, in step.
    a->Set(SourceOptions::AllowRead, false);
    // Read is off only while the unreadable copies are put, so those two copies lack read
    // permission; it is restored for everything put afterwards.
    b->Set(SourceOptions::AllowRead, false);
    // The 100 s gap would make a's copy the newest, if it could be read.
    Put(a, "unreadable", T0 + 100 * kSecond, 1);
    Put(b, "unreadable", T0, 1);
    a->Set(SourceOptions::AllowRead, true);
    b->Set(SourceOptions::AllowRead, true);

    // a's copy is 100 s newer, so it is the automatic newest.
    StructLink* newer = Put(a, "chosen", T0 + 100 * kSecond, 1);
    StructLink* older = Put(b, "chosen", T0, 1);
    // lone exists only on a, with 3 bytes; b will get a missing copy of it.
    Put(a, "lone", T0, 3);
    // The full analysis, as after every source has been read.
    Evaluate();

    Structure* unreadable = Item("unreadable");
    EXPECT_EQ(unreadable->Newest(), nullptr);
    for (StructLink* l = unreadable->FirstLink(); l; l = l->Next())
        EXPECT_EQ(l->Status(), LinkStatus::FileNoAction);
    EXPECT_TRUE(unreadable->CheckInSync());

    // A missing copy that may not be created: no action, no class, in step.
    StructLink* lonely = Item("lone")->FindLink(noCreate);
    ASSERT_EQ(lonely, nullptr) << "a source without create gets no missing copies";
    EXPECT_EQ(Item("lone")->FindLink(b)->Status(), LinkStatus::FileCreate);
    // lone is b's only missing copy; its bytes are those of a's 3-byte copy.
    EXPECT_EQ(b->Missing.bytes, 3u) << "counted with the newest copy's size";

    // The user chooses the older copy: the newer one is up to date.
    Structure* chosen = Item("chosen");
    EXPECT_EQ(chosen->Newest(), newer);
    // Choosing by hand overrides the time rule; WithCounters::Yes keeps the counters in step.
    ASSERT_TRUE(chosen->SetNewest(older, WithCounters::Yes));
    EXPECT_EQ(older->Status(), LinkStatus::FileNewest);
    EXPECT_EQ(newer->Status(), LinkStatus::FileUpToDate);
    EXPECT_TRUE(chosen->CheckInSync());
    EXPECT_FALSE(newer->NeedsWriter());

    // The overwrite mark: only on a copy in step; it moves Updated to Outdated.
    const uint32_t updated = a->Updated.files, outdated = a->Outdated.files;
    // Allowed because the newer copy is in step with the chosen one; it moves one of a's files
    // from Updated to Outdated.
    newer->SetOverwrite(true);
    EXPECT_EQ(newer->Status(), LinkStatus::FileOverwriteMarked);
    EXPECT_EQ(a->Updated.files, updated - 1);
    EXPECT_EQ(a->Outdated.files, outdated + 1);
    EXPECT_TRUE(newer->NeedsWriter());
    ExpectCountersMatchRecount("overwrite mark");
    newer->SetOverwrite(false);
    EXPECT_EQ(newer->Status(), LinkStatus::FileUpToDate);

    // Around a direct permission change the test takes the item's copies out of the counters,
    // updates statuses and adds them back. Subtract must see the old statuses and Add the new
    // ones, or the counters drift from the recount.
    newer->SetCanWrite(false);
    chosen->AccountLinks(Counting::Subtract);
    chosen->UpdateStatuses(WithImages::No);
    chosen->AccountLinks(Counting::Add);
    EXPECT_EQ(newer->Status(), LinkStatus::FileNoAction) << "newer, not writable: nothing possible";
    ExpectCountersMatchRecount("write permission");

    // Back to the automatic choice: the older copy is outdated, out of step,
    // and cannot carry the overwrite mark.
    newer->SetCanWrite(true);
    // Back to the automatic choice, the 100 s newer copy wins again and the older one is outdated.
    ASSERT_TRUE(chosen->SetNewest(nullptr, WithCounters::Yes));
    EXPECT_EQ(older->Status(), LinkStatus::FileOutdated);
    EXPECT_FALSE(chosen->CheckInSync());
    // Refused: the mark only goes on a copy in step, and the older copy must be rewritten anyway,
    // so it still needs a writer.
    older->SetOverwrite(true);
    EXPECT_FALSE(older->IsOverwriteMarked());
    EXPECT_TRUE(older->NeedsWriter());
    ExpectCountersMatchRecount("automatic choice");

    // A missing copy on a source that may write but not create.
    Structure* lone = Item("lone");
    // The source must allow creation for AddMissingLink to give it a copy, as the earlier
    // assertion showed; the copy's own create permission is then taken away.
    noCreate->Set(SourceState::AllowCreate, true);
    StructLink* noCreateCopy = lone->AddMissingLink(noCreate);
    ASSERT_NE(noCreateCopy, nullptr);
    noCreateCopy->SetCanCreate(false);
    // The same subtract, update and add sequence as above.
    lone->AccountLinks(Counting::Subtract);
    lone->UpdateStatuses(WithImages::No);
    lone->AccountLinks(Counting::Add);
    EXPECT_EQ(noCreateCopy->Status(), LinkStatus::FileNoAction);
    // Called for its effect on the copies' in-step flags; the result is read per copy below.
    lone->CheckInSync();
    EXPECT_TRUE(noCreateCopy->IsInSync());
    ExpectCountersMatchRecount("missing without create");
}

// The automatic choice passes over a missing copy even when it is the only
// one that may be read: the item then has no newest copy.
TEST_F(StructureTest, AMissingCopyIsNeverChosenAsTheNewest)
{
    // The only present copy; read permission is taken from it below, leaving only the missing
    // copy.
    Source* a = NewSource();
    StructLink* unreadable = Put(a, "f", T0, 8);
    Structure* item = Item("f");
    StructLink* missing = item->AddMissingLink(NewSource());
    ASSERT_NE(missing, nullptr);
    unreadable->SetCanRead(false);
    // false when no copy can be chosen; the counters must still match.
    EXPECT_FALSE(item->SetNewest(nullptr, WithCounters::Yes));
    EXPECT_EQ(item->Newest(), nullptr);
    EXPECT_FALSE(missing->IsNewest());
    ExpectCountersMatchRecount("no newest copy");
}

TEST_F(StructureTest, ReadAndNewestRules)
{
    Source* a = NewSource();
    Source* b = NewSource();
    StructLink* newer = Put(a, "f", T0 + 100 * kSecond, 8);
    StructLink* older = Put(b, "f", T0, 4);
    Structure* item = Item("f");
    // A third source's missing copy of f.
    StructLink* missing = item->AddMissingLink(NewSource());
    Evaluate();
    ASSERT_EQ(item->Newest(), newer);

    // Refused, and the current newest stays.
    EXPECT_FALSE(item->SetNewest(missing, WithCounters::Yes)) << "a missing copy is never the newest";
    EXPECT_EQ(item->Newest(), newer);
    Structure* other = Put(a, "g", T0)->Item();
    // A copy of another item is refused as well.
    EXPECT_FALSE(other->SetNewest(older, WithCounters::Yes)) << "a copy of another item";

    // Losing Read re-elects at once, with no explicit SetNewest; the missing copy still waits to
    // be created, now from the older copy.
    newer->SetCanRead(false);
    EXPECT_EQ(item->Newest(), older) << "losing Read makes the item choose again";
    EXPECT_EQ(missing->Status(), LinkStatus::FileCreate);
    ExpectCountersMatchRecount("read taken");
    newer->SetCanRead(true);
    EXPECT_EQ(item->Newest(), newer);
    ExpectCountersMatchRecount("read given");

    // The code falls as create and then write are taken from the copy: 8, then 4, then 2.
    EXPECT_EQ(newer->PermissionCode(), 8);
    newer->SetCanCreate(false);
    EXPECT_EQ(newer->PermissionCode(), 4);
    newer->SetCanWrite(false);
    EXPECT_EQ(newer->PermissionCode(), 2);

    // After a copy the target takes the newest copy's data.
    missing->CopyFrom(*newer);
    // CopyFrom turns the missing copy into a present one with the newest's size and time.
    EXPECT_FALSE(missing->IsMissing());
    EXPECT_EQ(missing->Size(), 8u);
    EXPECT_EQ(missing->Time(), newer->Time());
    // older has 4 bytes; under the limit "4" it uses a temporary file, and under "never" it does
    // not.
    b->SetTmpFileMaxSize("4");
    EXPECT_TRUE(older->UseTempFile());
    b->SetTmpFileMaxSize("never");
    EXPECT_FALSE(older->UseTempFile());
}

TEST_F(StructureTest, CountersFollowMarksAndDetaches)
{
    Source* a = NewSource();
    Source* b = NewSource();
    Source* txtOnly = NewSource();
    // txtOnly accepts only *.txt files, so it gets missing copies of x.txt but not of y.bin.
    txtOnly->SetFileIncludeMasks(std::make_unique<FileMatch>(FileMatch::Include, u"*.txt"));
    Source* flat = NewSource();
    // flat may hold only level-0 items: the folder dir, but nothing inside it.
    flat->MaxFolderLevel = 0;
    Source* readOnly = NewSource();
    // readOnly holds a copy but may not write it.
    readOnly->Set(SourceOptions::AllowWrite, false);

    // For x.txt, a's copy is newest (50 s), readOnly's follows (20 s) and b's is oldest.
    Put(a, "dir/x.txt", T0 + 50 * kSecond, 10);
    Put(a, "dir/y.bin", T0, 20);
    Put(b, "dir/x.txt", T0, 11);
    Put(readOnly, "dir/x.txt", T0 + 20 * kSecond, 12);
    Put(a, "dir/sub/z.txt", T0, 30);
    Put(b, "top.txt", T0, 40);
    Put(a, "only/a.txt", T0, 50);
    // The analysis adds missing copies on txtOnly, flat and the others, and the counters must
    // agree.
    Evaluate();
    ExpectCountersMatchRecount("analysed");
    Structure* dir = Item("dir/");
    EXPECT_NE(dir->FindLink(txtOnly), nullptr);
    EXPECT_NE(Item("dir/x.txt")->FindLink(txtOnly), nullptr);
    EXPECT_EQ(Item("dir/y.bin")->FindLink(txtOnly), nullptr) << "refused by the masks";
    EXPECT_NE(dir->FindLink(flat), nullptr);
    EXPECT_EQ(Item("dir/x.txt")->FindLink(flat), nullptr) << "beyond the level";

    // Marking the folder marks its whole subtree and drops every missing copy in it.
    dir->MarkForDeletion(true);
    ExpectCountersMatchRecount("folder marked");
    // Walks from dir through its subtree; the walk ends on coming back to level 0 at the next
    // root.
    for (Structure* s = dir; s && (s == dir || s->Level() > 0); s = tree.Next(s, StructTree::AllLevels)) {
        EXPECT_TRUE(s->IsDeleteMarked()) << s->GetPath().toStdString();
        for (StructLink* l = s->FirstLink(); l; l = l->Next())
            EXPECT_FALSE(l->IsMissing()) << "missing copies are dropped: " << s->GetPath().toStdString();
    }
    EXPECT_EQ(Item("dir/x.txt")->FindLink(a)->Status(), LinkStatus::FileDelete);
    EXPECT_EQ(dir->FindLink(a)->Status(), LinkStatus::FolderDeleting);

    // Unmarking one file inside unmarks dir as well, and with it everything dir holds.
    Item("dir/sub/z.txt")->MarkForDeletion(false);
    ExpectCountersMatchRecount("file inside unmarked");
    EXPECT_FALSE(dir->IsDeleteMarked());
    EXPECT_FALSE(Item("dir/y.bin")->IsDeleteMarked()) << "unmarking the folder unmarks its contents";
    // Missing copies are rebuilt under the same mask and level rules as at analysis.
    EXPECT_NE(Item("dir/x.txt")->FindLink(txtOnly), nullptr) << "missing copies come back";
    EXPECT_EQ(Item("dir/y.bin")->FindLink(txtOnly), nullptr);
    EXPECT_NE(dir->FindLink(flat), nullptr);
    EXPECT_EQ(Item("dir/x.txt")->FindLink(flat), nullptr);

    // What the synchronisation's deletion does for a marked item whose
    // newest copy it deleted.
    Structure* x = Item("dir/x.txt");
    // From here the test plays the deletion step by hand: take the item out of the counters,
    // remove the deleted newest copy, recompute statuses, add the item back.
    x->MarkForDeletion(true);
    ExpectCountersMatchRecount("file marked");
    x->AccountLinks(Counting::Subtract);
    ASSERT_TRUE(x->Newest()->NeedsDeletion());
    bool newestRemoved = false;
    // RemoveLink reports through the flag whether the removed copy was the newest.
    EXPECT_TRUE(x->RemoveLink(x->Newest()->GetSource(), &newestRemoved));
    EXPECT_TRUE(newestRemoved);
    x->UpdateStatuses(WithImages::No);
    x->AccountLinks(Counting::Add);
    ExpectCountersMatchRecount("newest copy deleted");
    // readOnly's copy (20 s) beats b's (T0) and becomes the newest.
    EXPECT_EQ(x->Newest(), x->FindLink(readOnly));
    EXPECT_EQ(x->Newest()->Status(), LinkStatus::FileNewest) << "it had no class before";

    // Detaching the source that held the newest elects the next one.
    tree.DetachSource(b);
    // Detaching removes all of b's copies and keeps the counters right; an item left with no
    // present copy is deleted.
    ExpectCountersMatchRecount("b detached");
    EXPECT_EQ(Find("top.txt"), nullptr) << "its only present copy was b's";
    ASSERT_NE(Find("dir/y.bin"), nullptr);
    EXPECT_EQ(Find("dir/y.bin")->FindLink(b), nullptr);
    // b's Filled state is cleared.
    EXPECT_FALSE(b->IsFilled());

    // Detaching the only source that holds items deletes them.
    const int before = tree.ItemCount();
    // a held most items; detaching it removes every item where no other source has a present copy.
    tree.DetachSource(a);
    ExpectCountersMatchRecount("a detached");
    EXPECT_LT(tree.ItemCount(), before);
    EXPECT_EQ(Find("only/"), nullptr);
    // readOnly held only x.txt; after it nothing present remains.
    tree.DetachSource(readOnly);
    ExpectCountersMatchRecount("read-only source detached");
    EXPECT_EQ(tree.ItemCount(), 0) << "what is left holds missing copies only";
    EXPECT_EQ(tree.IndexItems(), 0);
    // With no copies left, every counter of every source is back to zero.
    for (Source* s = NextSource(nullptr); s; s = NextSource(s))
        EXPECT_EQ(s->Missing.files + s->Updated.files + s->Outdated.files + s->Deleting.files, 0u);
}

TEST_F(StructureTest, GhostItemsAreMarkedOncePerCopy)
{
    Source* a = NewSource();
    Source* ghosts = NewSource();
    // ghosts marks for deletion what it lacks, looking only down to level 1.
    ghosts->Set(SourceOptions::DeleteGhosts, true);
    ghosts->MaxFolderLevel = 1;
    Source* reader = NewSource();
    // reader also marks ghosts but may not create, so it gets no missing copies.
    reader->Set(SourceState::AllowCreate, false);
    reader->Set(SourceOptions::DeleteGhosts, true);

    // Only a holds these; ghosts and reader lack them all.
    Put(a, "g/sub/deep/f.txt", T0, 5);
    Put(a, "m/n/");
    Put(a, "m/o.txt", T0, 8);
    Put(a, "h.txt", T0, 6);
    // k.txt is on all three sources, so no source lacks it and it stays unmarked.
    Put(ghosts, "k.txt", T0, 7);
    Put(reader, "k.txt", T0, 7);
    Put(a, "k.txt", T0, 7);
    Evaluate();
    ExpectCountersMatchRecount("first analysis");
    // m and its contents at level 1 lie within ghosts' depth limit.
    EXPECT_TRUE(Item("m/")->IsDeleteMarked());
    EXPECT_TRUE(Item("m/o.txt")->IsDeleteMarked()) << "the subtree within the ghost source's depth limit";
    EXPECT_EQ(Item("m/n/")->FindLink(a)->Status(), LinkStatus::FolderDeleting);
    // Below the depth limit the ghost source never looked: nothing there is
    // marked, and the folders above it stay.
    EXPECT_FALSE(Item("g/sub/deep/")->IsDeleteMarked());
    // g/sub is at level 1 but holds deep, beyond the limit, so it stays unmarked.
    EXPECT_FALSE(Item("g/sub/")->IsDeleteMarked());
    EXPECT_FALSE(Item("g/")->IsDeleteMarked());
    EXPECT_EQ(Item("g/sub/")->FindLink(a)->Status(), LinkStatus::FolderPresent);
    // A root file that ghosts lacks is marked.
    EXPECT_TRUE(Item("h.txt")->IsDeleteMarked());
    EXPECT_FALSE(Item("k.txt")->IsDeleteMarked());

    // A second analysis must not mark or count any copy twice.
    Evaluate();
    ExpectCountersMatchRecount("second analysis");
}

TEST_F(StructureTest, OnlyWhatAGhostSourceLookedForIsMarked)
{
    Source* a = NewSource();
    Source* master = NewSource();
    // master marks ghosts, looks only for .txt files, and skips folders named build.
    master->Set(SourceOptions::DeleteGhosts, true);
    master->SetFileIncludeMasks(std::make_unique<FileMatch>(FileMatch::Include, u"*.txt"));
    master->SetFolderExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, u"build"));

    // master holds the folder keep but none of its files.
    Put(master, "keep/");
    Put(a, "keep/here.txt", T0, 1);
    Put(a, "keep/photo.jpg", T0, 2);
    Put(a, "build/out.txt", T0, 3);
    Put(a, "gone/x.txt", T0, 4);
    Put(a, "gone/deeper/y.txt", T0, 5);
    Put(a, "photos/b.txt", T0, 6);
    Put(a, "photos/a.jpg", T0, 7);
    Put(a, "photos/sub/c.jpg", T0, 8);
    Put(a, "photos/build/d.txt", T0, 9);
    Evaluate();
    ExpectCountersMatchRecount("analysed");

    const struct {
        const char* path;
        bool marked;
    } cases[] = {
        {"keep/here.txt", true},    // looked for, not found
        {"keep/photo.jpg", false},  // refused by the file masks
        {"build", false},           // refused by the folder masks
        {"build/out.txt", false},   // below a folder it never read
        {"gone", true},
        {"gone/x.txt", true},
        {"gone/deeper", true},
        {"gone/deeper/y.txt", true},
        // A folder the source lacks loses only what the masks accept there,
        // and stays while it holds anything else.
        {"photos/b.txt", true},
        {"photos/a.jpg", false},
        {"photos/sub/c.jpg", false},
        {"photos/sub", false},
        {"photos/build", false},
        {"photos/build/d.txt", false},
        {"photos", false},
    };
    // Find rather than Item, so a wrong path fails instead of creating an item.
    for (const auto& c : cases) {
        const Structure* item = Find(c.path);
        ASSERT_NE(item, nullptr) << c.path;
        EXPECT_EQ(item->IsDeleteMarked(), c.marked) << c.path;
    }
    // photos stays unmarked, and master, which lacks it, gets no folder copy there.
    EXPECT_EQ(Find("photos")->FindLink(master), nullptr) << "a folder the source lacks is not created there";
    EXPECT_EQ(Find("photos/b.txt")->FindLink(a)->Status(), LinkStatus::FileDelete);
    EXPECT_EQ(Find("photos/a.jpg")->FindLink(a)->Status(), LinkStatus::FileNewest);
    // MasksAccept checks the whole path: a .txt file is refused when a folder above it is
    // excluded.
    EXPECT_FALSE(Find("build/out.txt")->MasksAccept(master)) << "its folder is refused";
    EXPECT_TRUE(Find("keep/here.txt")->MasksAccept(master));
}

// A mark does not say who made it. The copies of a source that marks ghosts
// go (its folder is to be read again, or it is disabled): the marks on what
// it lacks go with them, but for those another source that marks ghosts may
// have made; those on what it holds or never looked for stay.
TEST_F(StructureTest, DetachingAGhostSourceTakesAwayTheMarksOnWhatItLacks)
{
    // g marks ghosts for .txt files only; h marks ghosts for everything.
    Source* a = NewSource();
    Source* g = NewSource();
    g->Set(SourceOptions::DeleteGhosts, true);
    g->SetFileIncludeMasks(std::make_unique<FileMatch>(FileMatch::Include, u"*.txt"));
    Source* h = NewSource();
    h->Set(SourceOptions::DeleteGhosts, true);
    // a holds every path, giving each item a present copy.
    for (const char* path : {"held.txt", "gone.txt", "also.txt", "photo.jpg", "dir/x.txt"})
        Put(a, path, T0, 1);
    Put(g, "held.txt", T0, 1);
    // h lacks only also.txt.
    for (const char* path : {"held.txt", "gone.txt", "photo.jpg", "dir/x.txt"})
        Put(h, path, T0, 1);
    Evaluate();
    // Marks made by the analysis: gone.txt and dir by g alone, also.txt by both g and h.
    for (const char* path : {"gone.txt", "also.txt", "dir"})
        ASSERT_TRUE(Find(path)->IsDeleteMarked()) << path;
    // User marks, on a file g holds and on one g's masks never looked for.
    Find("held.txt")->MarkForDeletion(true);
    Find("photo.jpg")->MarkForDeletion(true);
    ExpectCountersMatchRecount("marked");

    // g's copies go, and with them the marks on items g lacked.
    tree.DetachSource(g);

    ExpectCountersMatchRecount("detached");
    const struct {
        const char* path;
        bool marked;
    } cases[] = {
        {"gone.txt", false}, {"dir", false}, {"dir/x.txt", false},
        {"also.txt", true},  // h lacks it too
        {"held.txt", true},  // g held it
        {"photo.jpg", true}, // g never looked for it
    };
    for (const auto& c : cases)
        EXPECT_EQ(Find(c.path)->IsDeleteMarked(), c.marked) << c.path;
    // a's copy of gone.txt no longer waits for deletion.
    EXPECT_FALSE(Find("gone.txt")->FindLink(a)->NeedsDeletion());
    EXPECT_EQ(Find("held.txt")->FindLink(g), nullptr);
}

// The attach rule follows what the source's scan in this run could see.
TEST_F(StructureTest, AttachingFollowsTheScan)
{
    // Complete and Partial differ in scan.complete; RootBlocked is a complete scan whose source
    // folder was cut short; NotScanned passes no scan at all.
    enum Scan { Complete, Partial, RootBlocked, NotScanned };
    const struct {
        const char* name;
        Scan scan;
        bool filledBefore;
        bool attached;   // the result, and SourceState::Filled afterwards
        bool ghostMarked; // "gone.txt", which only a holds
        bool missingCopy; // a missing copy of "gone.txt" on the source
    } cases[] = {
        {"read completely", Complete, false, true, true, false},
        {"read in part", Partial, false, false, false, false},
        {"source folder cut short", RootBlocked, false, true, false, false},
        {"not read, never filled", NotScanned, false, false, false, false},
        {"filled by an earlier run", NotScanned, true, true, false, true},
    };
    // Each case builds its own sources and items and clears them at the end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Source* a = NewSource();
        Source* g = NewSource();
        g->Set(SourceOptions::DeleteGhosts, true);
        // Being filled by an earlier run is what lets a NotScanned source still attach.
        g->Set(SourceState::Filled, c.filledBefore);
        Put(a, "gone.txt", T0, 1);
        Put(a, "held/inner.txt", T0, 2);
        // g holds the folder held, but the scan cannot read inside it.
        Put(g, "held/");
        Put(a, "linked/inner.txt", T0, 3);
        Put(a, "lost+found/p.txt", T0, 5);
        Put(a, "other.txt", T0, 4);
        Put(g, "other.txt", T0, 4);

        // The scan record describes what g's walk saw.
        SourceScan scan;
        scan.complete = c.scan != Partial;
        scan.rootBlocked = c.scan == RootBlocked;
        // held is a folder the walk could not enter, so nothing beneath it counts as lacking.
        scan.blocked.insert(Find("held"));
        // Two names at g's root that are not items: a link, reported under the name Linked, and
        // the volume's own folder.
        scan.nonItems.insert({nullptr, QStringLiteral("linked")}, QStringLiteral("Linked"));
        // The volume's own folder at g's root: held there, never listed.
        scan.nonItems.insert({nullptr, QStringLiteral("lost+found")}, QString());
        ErrorList errors;
        // a is already filled, so it attaches with no scan.
        a->Set(SourceState::Filled, true);
        EXPECT_TRUE(tree.AttachSource(a, nullptr, &errors));
        // A partial scan, or no scan on a source never filled, leaves g unattached.
        EXPECT_EQ(tree.AttachSource(g, c.scan == NotScanned ? nullptr : &scan, &errors), c.attached);
        // With both attached, the tree evaluates statuses and marks.
        tree.Evaluate();

        // Filled mirrors the attach result.
        EXPECT_EQ(g->IsFilled(), c.attached);
        EXPECT_EQ(Find("gone.txt")->IsDeleteMarked(), c.ghostMarked);
        EXPECT_EQ(Find("gone.txt")->FindLink(g) != nullptr, c.missingCopy);
        // Below a blocked folder, and at a name held by a link or by the
        // volume, nothing is added or marked, nor when the user marks such
        // a name and takes the mark off again.
        if (c.attached) {
            // Only when g is attached: marking and then unmarking these names must leave no mark
            // or missing copy behind.
            for (const char* path : {"linked", "lost+found"}) {
                Find(path)->MarkForDeletion(true);
                Find(path)->MarkForDeletion(false);
            }
        }
        for (const char* path : {"held/inner.txt", "linked", "linked/inner.txt", "lost+found", "lost+found/p.txt"}) {
            EXPECT_FALSE(Find(path)->IsDeleteMarked()) << path;
            // With a scan, g gets no copy at a blocked or non-item name; without one, only the
            // marks are checked.
            if (c.scan != NotScanned) {
                EXPECT_EQ(Find(path)->FindLink(g), nullptr) << path;
            }
        }
        ERRORITEM e;
        // Only the complete scan reports the link; the other cases report nothing.
        if (c.scan == Complete) {
            ASSERT_TRUE(errors.PopFront(e));
            EXPECT_EQ(e.source, g);
            EXPECT_EQ(e.path, "Linked");
            EXPECT_EQ(e.message, "Not a file or folder (link or special file).");
        }
        EXPECT_FALSE(errors.PopFront(e));
        ExpectCountersMatchRecount(c.name);

        // Reset for the next case; the fixture's destructor does the same at the end.
        tree.Clear();
        DeleteAllSources();
    }
}

TEST_F(StructureTest, UnmarkingRecreatesMissingCopiesOnlyOnSourcesRead)
{
    Source* a = NewSource();
    Source* b = NewSource();
    StructLink* present = Put(a, "f", T0, 5);
    Evaluate();
    Structure* item = present->Item();
    ASSERT_NE(item->FindLink(b), nullptr);
    // later exists only after the analysis, so it was never read and may still hold f.
    Source* later = NewSource(); // defined after the analysis: never read

    // Marking drops b's missing copy.
    item->MarkForDeletion(true);
    EXPECT_EQ(item->FindLink(b), nullptr);
    // Unmarking recreates missing copies only on sources read in the analysis.
    item->MarkForDeletion(false);
    EXPECT_EQ(item->FindLink(b)->Status(), LinkStatus::FileCreate);
    EXPECT_EQ(item->FindLink(later), nullptr) << "it may hold the file: nothing is created there";
    ExpectCountersMatchRecount("unmarked");
}

TEST_F(StructureTest, AMissingCopyGivesWayToTheEntryFound)
{
    Source* a = NewSource();
    Put(a, "f", T0 + 100 * kSecond, 9);
    // late is defined before Evaluate, so the analysis gives it a missing copy of f.
    Source* late = NewSource();
    Structure* item = Item("f");
    Evaluate();
    ASSERT_TRUE(item->FindLink(late)->IsMissing());

    // The source is read later and holds the file after all.
    StructLink* found = Put(late, "f", T0 + 200 * kSecond, 4);
    // The entry found takes the missing copy's place instead of adding a second copy for late.
    EXPECT_FALSE(found->IsMissing());
    EXPECT_EQ(item->FindLink(late), found);
    // 200 s against a's 100 s, it goes first.
    EXPECT_EQ(item->FirstLink(), found) << "placed by the comparison";
    Evaluate();
    EXPECT_EQ(item->Newest(), found);
    ExpectCountersMatchRecount("re-read");
}

// A results view in memory: nodes are ints, expanded or not; it keeps which
// node shows which copy, as the results window does.
class MemoryView {
public:
    // One view node: data is the shown copy, image and stateImage are what the hooks last showed,
    // and children is a count the test sets.
    struct Node {
        void* data = nullptr;
        bool expanded = false, deleted = false;
        int image = -1, stateImage = -1, children = 0;
    };
    // Fixed room for eight nodes; the tests pick indices by hand.
    Node nodes[8];
    // Map from copy to node index; a copy absent here has no node.
    std::map<const StructLink*, int> shown;
    // The hooks the tree calls; the lambdas capture this, so the view must stay where it was built
    // while the tree holds its hooks.
    LinkViewHooks hooks;

    MemoryView()
    {
        // Both report false for a copy without a node.
        hooks.isOpen = [this](const StructLink& l) { return N(l) && N(l)->expanded; };
        hooks.hasChildren = [this](const StructLink& l) { return N(l) && N(l)->children > 0; };
        hooks.showStatus = [this](StructLink& l, LinkStatus status) {
            if (Node* n = N(l))
                n->image = int(status);
        };
        hooks.showPermissions = [this](StructLink& l) {
            if (Node* n = N(l))
                n->stateImage = l.PermissionCode();
        };
        // dropNode removes the node outright and tells the copy it is no longer shown; forget only
        // unhooks the node, which stays in the view.
        hooks.dropNode = [this](StructLink& l) {
            if (Node* n = N(l)) {
                n->data = nullptr;
                n->deleted = true;
                shown.erase(&l);
                l.SetShown(false);
            }
        };
        hooks.forget = [this](const StructLink& l) {
            if (Node* n = N(l)) {
                n->data = nullptr;
                shown.erase(&l);
            }
        };
    }
    // Node i now shows the copy.
    void Show(StructLink* link, int i)
    {
        // Links copy and node both ways and sets the copy's shown flag, as a real view does when
        // it creates a node.
        shown[link] = i;
        nodes[i].data = link;
        link->SetShown(true);
    }
    Node* N(const StructLink& l)
    {
        // nullptr when the copy has no node.
        const auto found = shown.find(&l);
        return found != shown.end() ? &nodes[found->second] : nullptr;
    }
};

TEST_F(StructureTest, ViewNodesFollowTheirCopies)
{
    MemoryView view;
    // The tree calls these hooks from now on; they are removed before view leaves scope.
    tree.SetLinkView(&view.hooks);
    Source* a = NewSource();
    StructLink* folder = Put(a, "d/");
    StructLink* file = Put(a, "d/f", T0, 1);
    view.Show(folder, 0);
    view.Show(file, 1);

    // An arbitrary pointer value and a node that was never tagged both read as no copy, while a
    // node's data reads as its copy.
    EXPECT_EQ(AsLink(reinterpret_cast<void*>(uintptr_t(0xFFFF))), nullptr);
    EXPECT_EQ(AsLink(&view.nodes[2]), nullptr) << "no tag";
    EXPECT_EQ(AsLink(view.nodes[0].data), folder);

    Evaluate();
    // The node is expanded, so the folder's status image must be the open variant.
    view.nodes[0].expanded = true;
    Item("d/")->UpdateStatuses(WithImages::Yes);
    EXPECT_EQ(view.nodes[0].image, int(LinkStatus::FolderPresentOpen));
    // Reports a change of the state image; the node then holds the copy's permission code, 8 here.
    EXPECT_TRUE(file->UpdateStateImage(ChooseNewest::No));
    EXPECT_EQ(view.nodes[1].stateImage, 8);

    // A child count makes the folder node look populated, so pruning keeps it.
    view.nodes[0].children = 1;
    EXPECT_TRUE(Item("d/")->PruneViewNodes(a));
    EXPECT_FALSE(view.nodes[0].deleted) << "a folder node with children stays";
    // DeleteNode goes through dropNode.
    file->DeleteNode();
    EXPECT_TRUE(view.nodes[1].deleted);
    EXPECT_EQ(view.nodes[1].data, nullptr);
    // With no children left, the folder node is pruned.
    view.nodes[0].children = 0;
    Item("d/")->PruneViewNodes(a);
    EXPECT_TRUE(view.nodes[0].deleted) << "an empty folder node goes";

    StructLink* other = Put(a, "e", T0);
    view.Show(other, 3);
    // Deleting the item frees its copy, which calls forget: the node loses its pointer but is not
    // marked deleted.
    tree.DeleteItem(Item("e"));
    EXPECT_EQ(view.nodes[3].data, nullptr) << "a destroyed copy's node no longer points at it";
    EXPECT_FALSE(view.nodes[3].deleted);
    // Removes the hooks before view is destroyed, so the fixture's tree.Clear never calls into it.
    tree.SetLinkView(nullptr);
}

// Outside a run no root is held, yet a version record is read beneath the
// source folder all the same: a folder swapped for a link is never read through.
TEST_F(StructureTest, AVersionRecordIsNeverReadThroughAFolderSwappedForALink)
{
    QTemporaryDir dir;
    peimage::Layout layout;
    // An executable image with a version record; both files below get the same bytes.
    const QByteArray image = peimage::BuildImage(false, layout);
    const auto write = [&](const QString& path) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(image);
    };
    write(dir.path() + "/src/app/program.exe");
    write(dir.path() + "/outside/program.exe");
    // The folder ends in '/', so copy paths are appended directly.
    Source* a = NewSource(dir.path() + "/src/");
    StructLink* inside = Put(a, "app/program.exe", T0);
    ASSERT_NE(inside, nullptr);
    // No root is open outside a run, so ReadVersionInfo must open one for the call.
    ASSERT_EQ(a->FileSystem().Root(), nullptr);
    EXPECT_TRUE(inside->ReadVersionInfo()) << "read beneath a root opened for the call";
    // The value comes from the built image's version record.
    EXPECT_EQ(inside->ProductVersion(), 0x0005000600070008ull);

    Source* b = NewSource(dir.path() + "/src/");
    StructLink* swapped = Put(b, "app/program.exe", T0);
    // After the copy was put, its folder is renamed and replaced by a link to outside, which holds
    // a file of the same name.
    ASSERT_TRUE(QDir().rename(dir.path() + "/src/app", dir.path() + "/src/app.moved"));
    ASSERT_TRUE(QFile::link(dir.path() + "/outside", dir.path() + "/src/app"));
    // The read does not follow the link, so no record is taken from outside.
    EXPECT_FALSE(swapped->ReadVersionInfo());
    EXPECT_FALSE(swapped->HasVersionInfo());
}

// A copy's view node, version numbers and name on disk are kept aside by the
// tree: a copy made later in the same place inherits none of them, and a
// freed copy no longer carries the tag the view's data is checked by.
TEST_F(StructureTest, ACopysRareFieldsLeaveWithIt)
{
    MemoryView view;
    tree.SetLinkView(&view.hooks);
    Source* a = NewSource();
    Source* b = NewSource();
    // b's copy comes first and names the item Dir/File.txt.
    Put(b, "Dir/File.txt", T0); // the item is named by b
    // a's copy keeps a's spelling for its name and path.
    StructLink* old = Put(a, "DIR/FILE.TXT", T0);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->Name(), "FILE.TXT");
    EXPECT_EQ(old->GetPath(PathRoot::Folder), a->GetPath(PathRoot::Folder) + "DIR/FILE.TXT");
    // Fills all three version fields; the view node below is the fourth kept field.
    old->SetVersionInfo(0x0001000200030004ull, 0x0005000600070008ull, BuildKind::Patched);
    view.Show(old, 0);
    EXPECT_EQ(old->ProductVersion(), 0x0001000200030004ull);
    EXPECT_EQ(old->FileVersion(), 0x0005000600070008ull);
    EXPECT_EQ(old->GetBuildKind(), BuildKind::Patched);
    EXPECT_TRUE(old->HasVersionInfo());

    Structure* file = Item("dir/file.txt");
    // RemoveLink calls forget, clearing the node's pointer.
    ASSERT_TRUE(file->RemoveLink(a));
    EXPECT_EQ(view.nodes[0].data, nullptr);
    StructLink* fresh = Put(a, "Dir/File.txt", T0);
    ASSERT_NE(fresh, nullptr);
    // The freed place goes to the next copy; nothing of the old copy may show through it.
    EXPECT_EQ(static_cast<void*>(fresh), static_cast<void*>(old)) << "the pool gives the place back";
    EXPECT_EQ(fresh->Name(), "File.txt");
    EXPECT_FALSE(fresh->IsShown());
    EXPECT_FALSE(fresh->HasVersionInfo());
    EXPECT_EQ(fresh->ProductVersion(), 0u);
    EXPECT_EQ(fresh->FileVersion(), 0u);
    EXPECT_EQ(fresh->GetBuildKind(), BuildKind::Unknown);

    // Copying from the newest takes its version numbers, and takes them away.
    StructLink* withVersion = file->FindLink(b);
    // CopyFrom takes the version fields of its argument, so fresh then compares equal to
    // withVersion.
    withVersion->SetVersionInfo(7, 9, BuildKind::Release);
    fresh->CopyFrom(*withVersion);
    EXPECT_EQ(fresh->ProductVersion(), 7u);
    EXPECT_EQ(fresh->GetBuildKind(), BuildKind::Release);
    EXPECT_EQ(StructLink::Compare(fresh, withVersion), 0);
    StructLink* plain = Put(NewSource(), "dir/file.txt", T0);
    // Copying from a copy with no record clears fresh's record.
    fresh->CopyFrom(*plain);
    EXPECT_EQ(fresh->ProductVersion(), 0u);
    EXPECT_EQ(fresh->GetBuildKind(), BuildKind::Unknown);
    EXPECT_FALSE(fresh->HasVersionInfo());
    // A file version set alone is kept even when the product version is zero.
    fresh->SetProductVersion(0);
    fresh->SetFileVersion(3);
    EXPECT_EQ(fresh->FileVersion(), 3u);
    EXPECT_FALSE(fresh->IsShown());
    EXPECT_EQ(fresh->Name(), "File.txt");

    // A freed copy whose place is not taken again reads as no copy.
    StructLink* gone = Put(a, "other.txt", T0);
    // Added before the delete, so later.txt cannot take gone's freed place.
    Put(a, "later.txt", T0);
    tree.DeleteItem(Item("other.txt"));
    // gone points at a freed place not taken again; AsLink reads it as no copy.
    EXPECT_EQ(AsLink(gone), nullptr);
    tree.SetLinkView(nullptr);
}

// A failed writer forgets its copy's version numbers on its source's own
// thread, while other writers do so for other copies and the task thread
// keeps records for yet others: the records aside take that.
TEST_F(StructureTest, WritersOfDifferentCopiesMayRunAtOnce)
{
    constexpr int kWriters = 4;
    constexpr int kItems = 300;
    // kWriters + 1 sources: one per writer thread and a last one for the main thread.
    std::vector<Source*> sources;
    for (int w = 0; w <= kWriters; ++w)
        sources.push_back(NewSource());
    // own[w] holds source w's copies, one per item.
    std::vector<std::vector<StructLink*>> own(kWriters + 1);
    for (int i = 0; i < kItems; ++i) {
        for (int w = 0; w <= kWriters; ++w) {
            // 300 items spread over seven folders, d0 to d6.
            StructLink* link = Put(sources[size_t(w)], QStringLiteral("d%1/F%2.bin").arg(i % 7).arg(i), T0);
            ASSERT_NE(link, nullptr);
            // The writers' copies start with a version record; the last source's copies do not.
            if (w < kWriters)
                link->SetVersionInfo(1, 2, BuildKind::Release);
            own[size_t(w)].push_back(link);
        }
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // Each thread touches only its own source's copies, for 40 rounds.
        writers.emplace_back([&, w] {
            for (int round = 0; round < 40; ++round) {
                for (StructLink* link : own[size_t(w)]) {
                    // Clears the product version, sets the file version to the round and reads it
                    // straight back; any mismatch or lost name is counted.
                    link->SetProductVersion(0);
                    link->SetFileVersion(uint64_t(round));
                    if (link->FileVersion() != uint64_t(round) || link->NameView().isEmpty())
                        ++wrong;
                }
            }
        });
    }
    // Meanwhile records come and go for the last source's copies.
    const StructLink* plain = Put(NewSource(), "plain.bin", T0);
    // Meanwhile the main thread creates and clears records on the last source's copies, 40 times
    // over.
    for (int round = 0; round < 40; ++round) {
        for (StructLink* link : own[kWriters])
            link->SetVersionInfo(uint64_t(round) + 1, 1, BuildKind::Debug);
        // CopyFrom from a copy with no record removes the record again.
        for (StructLink* link : own[kWriters])
            link->CopyFrom(*plain);
    }
    // Every writer finishes before the results are read.
    for (std::thread& t : writers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int w = 0; w < kWriters; ++w) {
        for (const StructLink* link : own[size_t(w)]) {
            EXPECT_EQ(link->ProductVersion(), 0u);
            // The last round was 39; the build kind set at the start survives the version updates.
            EXPECT_EQ(link->FileVersion(), 39u);
            EXPECT_EQ(link->GetBuildKind(), BuildKind::Release);
        }
    }
}

// Names live in the tree's store: places given back by deleted items are
// taken by new names of the same length, and no surviving name changes.
TEST_F(StructureTest, NamesSurviveDeletesAndReuse)
{
    // Expected name of every item, folders included, taken when it is created.
    std::map<const Structure*, QString> names;
    for (int i = 0; i < 3000; ++i) {
        // 3000 files over 37 folders, each name carrying é so names hold a non-ASCII character.
        const QString path = QStringLiteral("Folder%1/File\u00E9%2.dat").arg(i % 37).arg(i);
        Structure* item = Item(path);
        ASSERT_NE(item, nullptr);
        names[item] = item->Name();
        names[item->Parent()] = item->Parent()->Name();
    }
    // Three rounds, each deleting every third folder from the round number on: 0, 3, …, 36 in
    // round 0.
    for (int round = 0; round < 3; ++round) {
        for (int f = round; f < 37; f += 3) {
            Structure* folder = Item(QStringLiteral("Folder%1/").arg(f));
            // Children leave the map with their folder, since DeleteItem frees them too.
            for (Structure* child = folder->FirstChild(); child; child = child->Next())
                names.erase(child);
            names.erase(folder);
            tree.DeleteItem(folder);
        }
        for (int i = 0; i < 1000; ++i) {
            // Names in other case reach folders and files that still exist: folder1/FILEÉ1.DAT
            // reaches Folder1/Fileé1.dat. emplace keeps the name recorded first, which the item
            // must keep too.
            const QString path = QStringLiteral("folder%1/FILE\u00C9%2.DAT").arg(round * 3 + i % 3).arg(i);
            Structure* item = Item(path);
            ASSERT_NE(item, nullptr);
            names.emplace(item, item->Name());
            names.emplace(item->Parent(), item->Parent()->Name());
        }
        for (const auto& [item, name] : names)
            ASSERT_EQ(item->NameView(), name);
    }
    // Every surviving item is in the map, and the map holds nothing else.
    EXPECT_EQ(int(names.size()), tree.ItemCount());
    // After Clear the store starts over, and new names must come out intact.
    tree.Clear();
    EXPECT_EQ(tree.ItemCount(), 0);
    EXPECT_EQ(Item("again/Name.txt")->Name(), "Name.txt");
    EXPECT_EQ(Item("again/")->Name(), "again");
}

// Items and copies find their tree through their pool's chunk, and a copy
// names its item and the next copy by pool id: past the first chunk of
// each pool, in two trees at once, and in places given back and taken again.
TEST_F(StructureTest, PoolIdsHoldPastTheFirstChunk)
{
    // A second tree in parallel checks that items resolve to their own tree.
    StructTree other;
    Source* a = NewSource();
    Source* b = NewSource();
    // Every item gets a copy on a and on b, with different times.
    const auto add = [&](StructTree& into, int i) -> Structure* {
        const QString name = QStringLiteral("Item%1.dat").arg(i);
        TBinIdxCursor cursor;
        Structure* item = into.AddItem(cursor, nullptr, false, LowerText(name), name);
        if (!item)
            return nullptr;
        TSearchRec entry;
        entry.Name = name;
        entry.Kind = TSearchRec::EntryKind::File;
        // Times vary with i modulo 7 for a and modulo 5 for b.
        entry.Time = T0 + uint64_t(i % 7) * kSecond;
        EXPECT_NE(item->AddLink(a, &entry, false), nullptr);
        entry.Time = T0 + uint64_t(i % 5) * kSecond;
        EXPECT_NE(item->AddLink(b, &entry, false), nullptr);
        return item;
    };
    // Verifies each root item's tree, each copy's item and name, and that a and b have one
    // distinct copy each.
    const auto check = [&](StructTree& in, int expected) {
        int items = 0;
        for (Structure* item = in.FirstRoot(); item; item = item->Next(), ++items) {
            ASSERT_EQ(item->Tree(), &in);
            int links = 0;
            for (StructLink* link = item->FirstLink(); link; link = link->Next(), ++links) {
                ASSERT_EQ(link->Item(), item);
                ASSERT_EQ(link->Name(), item->Name());
            }
            ASSERT_EQ(links, 2);
            ASSERT_NE(item->FindLink(a), nullptr);
            ASSERT_NE(item->FindLink(b), item->FindLink(a));
            ASSERT_EQ(item->FindLink(b)->GetSource(), b);
        }
        EXPECT_EQ(items, expected);
        EXPECT_EQ(in.ItemCount(), expected);
    };
    constexpr int kItems = 24000; // more than a chunk of items, and of copies
    std::vector<Structure*> made;
    for (int i = 0; i < kItems; ++i) {
        made.push_back(add(tree, i));
        ASSERT_NE(made.back(), nullptr);
        ASSERT_NE(add(other, i), nullptr);
    }
    check(tree, kItems);
    check(other, kItems);
    // Frees every even item, half the places in each pool.
    for (int i = 0; i < kItems; i += 2)
        tree.DeleteItem(made[size_t(i)]);
    // 12000 new items bring the count back to kItems.
    for (int i = kItems; i < kItems + kItems / 2; ++i)
        ASSERT_NE(add(tree, i), nullptr);
    check(tree, kItems);
    check(other, kItems);
    // other is cleared here because the fixture only clears tree.
    other.Clear();
}

// Copies name their source by a slot of the tree; a slot is free again once
// its source has no copy left, and a full table refuses the copy (never a
// copy counted for the wrong source).
TEST_F(StructureTest, SourceSlotsAreReusedAndBounded)
{
    std::vector<Source*> sources;
    // 256 sources take 256 slots, each with a copy of shared.txt at T0 + i seconds.
    for (int i = 0; i < 256; ++i) {
        sources.push_back(NewSource());
        ASSERT_NE(Put(sources.back(), "shared.txt", T0 + uint64_t(i) * kSecond), nullptr) << i;
    }
    Source* extra = NewSource();
    // The 257th source finds the table full, so its copy is refused.
    EXPECT_EQ(Put(extra, "shared.txt", T0), nullptr);
    EXPECT_EQ(Item("shared.txt")->FindLink(extra), nullptr);

    // Detaching frees the slot of sources[17], which extra then takes.
    ASSERT_TRUE(tree.DetachSource(sources[17]));
    StructLink* link = Put(extra, "shared.txt", T0);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetSource(), extra);
    EXPECT_EQ(Item("shared.txt")->FindLink(sources[17]), nullptr);
    // Every other copy still names its own source and keeps its time.
    for (int i = 0; i < 256; ++i) {
        if (i == 17)
            continue;
        const StructLink* own = Item("shared.txt")->FindLink(sources[size_t(i)]);
        ASSERT_NE(own, nullptr) << i;
        EXPECT_EQ(own->GetSource(), sources[size_t(i)]);
        EXPECT_EQ(own->Time(), T0 + uint64_t(i) * kSecond);
    }
    // The automatic choice lands on the copy of sources[255].
    ASSERT_TRUE(Item("shared.txt")->SetNewest(nullptr, WithCounters::No));
    EXPECT_EQ(Item("shared.txt")->Newest()->GetSource(), sources[255]);
}

} // namespace
