#include "filesystem/Treescan.h"

#include "filesystem/Ifilesys.h"
#include "platform/RootFolder.h"

#include "Tmpfs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Records every hook call, with paths relative to the root.
class RecordingScan : public TreeScan {
public:
    RecordingScan(IFILESYS* fs, const QString& root, int maxLevel) : TreeScan(fs, root, maxLevel), root_(root + '/') {}

    QStringList events;
    QString refuse; // a folder name whose OnItem answers 0

protected:
    void OnEnter(const QString& path) override { events << "enter " + Rel(path); }
    int OnLeave(int r) override
    {
        events << QString("leave %1").arg(r);
        return r;
    }
    void OnError(const QString& path, uint32_t code) override { events << QString("error %1 %2").arg(Rel(path)).arg(code); }
    int OnFolderDone(const TSearchRec& rec, int depth) override
    {
        events << QString("done %1 %2").arg(depth).arg(rec.Name);
        return 1;
    }
    int OnItem(const TSearchRec& rec, int depth) override
    {
        EXPECT_EQ(Level(), depth + 1);
        events << QString("item %1 %2").arg(depth).arg(rec.Name);
        return rec.Name == refuse ? 0 : 1;
    }
    void OnNonItem(const TSearchRec& rec, int depth) override
    {
        const bool link = rec.Kind == TSearchRec::EntryKind::Link;
        events << QString("nonitem %1 %2 %3").arg(depth).arg(rec.Name, rec.IsFolder() ? "folder" : link ? "link" : "special");
    }

private:
    QString Rel(const QString& path) const { return path.startsWith(root_) ? path.mid(root_.size()) : path; }
    QString root_;
};

void Touch(const fs::path& p)
{
    std::FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr) << p;
    std::fclose(f);
}

// root: a.txt, b/{c.txt, d/{e.txt}}, loop -> root, fifo, back\slash.txt,
// z.txt, a name with U+FFFF, a name that is not UTF-8 and names holding a
// carriage return or a line feed.
void BuildTree(const fs::path& root)
{
    Touch(root / "a.txt");
    fs::create_directories(root / "b" / "d");
    Touch(root / "b" / "c.txt");
    Touch(root / "b" / "d" / "e.txt");
    fs::create_directory_symlink(root, root / "loop");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    Touch(root / "back\\slash.txt");
    Touch(root / "z.txt");
    Touch(root / "\xef\xbf\xbf.txt");
    Touch(root / "\xff.bin");
    Touch(root / "cr\rname");
    Touch(root / "line\nbreak.txt");
}

fs::path Native(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

// BuildTree's tree in a temporary folder, removed again whole (QTemporaryDir
// cannot remove a name that is not UTF-8).
struct BuiltTree {
    BuiltTree() : root(Native(dir.path()) / "tree"), text(dir.path() + "/tree")
    {
        fs::create_directory(root);
        BuildTree(root);
    }
    ~BuiltTree() { fs::remove_all(root); }

    QTemporaryDir dir;
    fs::path root;
    QString text;
};

// Walks on the listings of a read-ahead that lists the root's own level only.
void RunOnReadAhead(TreeScan& scan, const QString& root)
{
    TreeReadAhead listings(root, 0, nullptr, nullptr);
    scan.SetReadAhead(&listings);
    scan.Run();
    scan.SetReadAhead(nullptr);
}

} // namespace

TEST(TreeScan, WalksInNameOrderWithinTheDepthLimitAndNeverFollowsLinks)
{
    const BuiltTree tree;
    const QString& rootText = tree.text;
    // Entries in byte order of their names; links and the FIFO are skipped
    // (told to their own hook), names that cannot be items go to the error hook.
    const QStringList rootHead = {"enter *.*", "item 0 a.txt", "item 0 b"};
    // A line break is shown as U+FFFD: an error list keeps one line per entry.
    const QString shown = QString(QChar(QChar::ReplacementCharacter));
    const QStringList rootTail = {"error back\\slash.txt 123", "error cr" + shown + "name 123",
                                  "nonitem 0 fifo special", "error line" + shown + "break.txt 123",
                                  "nonitem 0 loop link",
                                  "item 0 z.txt", "error \xef\xbf\xbf.txt 123",
                                  "error " + QString::fromUtf8("\xff.bin") + " 123", "leave 1"};
    const QStringList inB = {"enter b/*.*", "item 1 c.txt", "item 1 d"};
    const QStringList inD = {"enter b/d/*.*", "item 2 e.txt", "leave 1"};
    const QStringList leaveB = {"done 1 d", "leave 1", "done 0 b"};

    const struct {
        int maxLevel;
        QStringList events;
    } cases[] = {
        {0, rootHead + QStringList{"done 0 b"} + rootTail},
        {-5, rootHead + QStringList{"done 0 b"} + rootTail},
        {1, rootHead + inB + leaveB + rootTail},
        {64, rootHead + inB + inD + leaveB + rootTail},
        {100, rootHead + inB + inD + leaveB + rootTail},
    };
    for (const auto& c : cases) {
        for (const bool ahead : {false, true}) {
            IFILESYS fsys;
            RecordingScan scan(&fsys, rootText, c.maxLevel);
            std::optional<TreeReadAhead> listings;
            if (ahead)
                scan.SetReadAhead(&listings.emplace(rootText, c.maxLevel, nullptr, nullptr));
            EXPECT_TRUE(scan.Run());
            EXPECT_EQ(scan.events, c.events) << "max level " << c.maxLevel << (ahead ? ", read ahead" : "");
            EXPECT_EQ(scan.Level(), 0);
            EXPECT_EQ(scan.CurrentPath(), rootText + '/');
            EXPECT_EQ(scan.LastError(), 0u);
        }
    }
}

TEST(TreeScan, EmptyMissingAndRefusedFolders)
{
    QTemporaryDir dir;
    IFILESYS fsys;
    // Listed ahead or not, the walk sees the same.
    for (const bool ahead : {false, true}) {
        std::optional<TreeReadAhead> listings;
        const auto walk = [&](RecordingScan& scan, const QString& root) {
            listings.reset();
            if (ahead)
                scan.SetReadAhead(&listings.emplace(root, 64, nullptr, nullptr));
            return scan.Run();
        };
        RecordingScan empty(&fsys, dir.path(), 64);
        EXPECT_FALSE(walk(empty, dir.path()));
        EXPECT_EQ(empty.events, (QStringList{"enter *.*", "leave 0"}));

        RecordingScan missing(&fsys, dir.path() + "/nothing", 64);
        EXPECT_TRUE(walk(missing, dir.path() + "/nothing")); // -1 is not 0
        EXPECT_EQ(missing.events, (QStringList{"enter *.*", "error  3", "leave -1"}));
        EXPECT_EQ(missing.LastError(), 3u);

        // The walk declines "skip": the listings read below it are passed over
        // and the folder after it is still taken from the read-ahead.
        fs::create_directories(Native(dir.path()) / "skip" / "inner");
        fs::create_directories(Native(dir.path()) / "zz");
        Touch(Native(dir.path()) / "zz" / "in.txt");
        RecordingScan refused(&fsys, dir.path(), 64);
        refused.refuse = "skip";
        EXPECT_TRUE(walk(refused, dir.path()));
        EXPECT_EQ(refused.events, (QStringList{"enter *.*", "item 0 skip", "item 0 zz", "enter zz/*.*", "item 1 in.txt",
                                               "leave 1", "done 0 zz", "leave 1"}))
            << (ahead ? "read ahead" : "");
        fs::remove_all(Native(dir.path()) / "skip");
        fs::remove_all(Native(dir.path()) / "zz");
    }
}

// A source folder removed once its root is open is not there: the listing
// says so, never that the folder is empty.
TEST(TreeScan, AFolderRemovedAfterItsRootWasOpenedIsNotFoundNeverEmpty)
{
    for (const bool ahead : {false, true}) {
        QTemporaryDir dir;
        const QString root = dir.path() + "/src";
        ASSERT_TRUE(QDir().mkpath(root));
        IFILESYS fsys;
        fsys.SetRoot(RootFolder::Open(root));
        ASSERT_TRUE(fsys.Root());
        ASSERT_TRUE(QDir().rmdir(root));

        RecordingScan scan(&fsys, root, 64);
        std::optional<TreeReadAhead> listings;
        if (ahead)
            scan.SetReadAhead(&listings.emplace(root, 64, fsys.Root(), nullptr));
        EXPECT_TRUE(scan.Run());
        EXPECT_EQ(scan.events, (QStringList{"enter *.*", "error  3", "leave -1"})) << (ahead ? "read ahead" : "");
        EXPECT_EQ(scan.LastError(), 3u);
    }
}

// A read-ahead that lists fewer levels than the walk descends: the walk lists
// the folders it was not handed itself and sees what it sees without one.
TEST(TreeScan, FoldersTheReadAheadWasNotHandedAreListedByTheWalk)
{
    const BuiltTree tree;
    const QString& rootText = tree.text;
    IFILESYS fsys;
    RecordingScan plain(&fsys, rootText, 64);
    plain.Run();
    RecordingScan shallow(&fsys, rootText, 64);
    RunOnReadAhead(shallow, rootText);
    EXPECT_EQ(shallow.events, plain.events);
    EXPECT_TRUE(plain.events.contains("item 2 e.txt"));
}

// Stops at the first entry.
class FirstOnlyScan : public RecordingScan {
public:
    using RecordingScan::RecordingScan;

protected:
    int OnItem(const TSearchRec& rec, int depth) override
    {
        RecordingScan::OnItem(rec, depth);
        return -1;
    }
};

TEST(TreeScan, AReadAheadOfMoreFoldersThanItHoldsEndsWithAnAbandonedWalk)
{
    QTemporaryDir dir;
    for (size_t i = 0; i < TreeReadAhead::kMaxWaiting + 50; ++i)
        fs::create_directories(Native(dir.path()) / ("f" + std::to_string(i)));
    IFILESYS fsys;
    FirstOnlyScan scan(&fsys, dir.path(), 64);
    {
        TreeReadAhead listings(dir.path(), 64, nullptr, nullptr);
        scan.SetReadAhead(&listings);
        scan.Run();
    } // the reading thread, held up by a full queue, ends here
    EXPECT_EQ(scan.events, (QStringList{"enter *.*", "item 0 f0", "leave -1"}));
}

// Swaps folder "b" for a link to another folder once the walk has listed it,
// before it descends.
class SwappingScan : public RecordingScan {
public:
    SwappingScan(IFILESYS* fs, const QString& root, fs::path outside)
        : RecordingScan(fs, root, 64), tree_(Native(root)), outside_(std::move(outside))
    {
    }

protected:
    int OnItem(const TSearchRec& rec, int depth) override
    {
        if (depth == 0 && rec.Name == "b") {
            fs::rename(tree_ / "b", tree_ / "b.moved");
            fs::create_directory_symlink(outside_, tree_ / "b");
        }
        return RecordingScan::OnItem(rec, depth);
    }

private:
    fs::path tree_;
    fs::path outside_;
};

TEST(TreeScan, AFolderSwappedForALinkBeforeItsDescentIsNeverEntered)
{
    for (const bool ahead : {false, true}) {
        QTemporaryDir dir;
        QTemporaryDir outside;
        Touch(Native(outside.path()) / "secret.txt");
        fs::create_directories(Native(dir.path()) / "b");
        Touch(Native(dir.path()) / "b" / "c.txt");
        IFILESYS fsys;
        fsys.SetRoot(RootFolder::Open(dir.path()));
        ASSERT_TRUE(fsys.Root());

        SwappingScan scan(&fsys, dir.path(), Native(outside.path()));
        std::optional<TreeReadAhead> listings;
        if (ahead)
            scan.SetReadAhead(&listings.emplace(dir.path(), 64, fsys.Root(), nullptr));
        scan.Run();

        const QStringList refused = {"enter *.*", "item 0 b", "enter b/*.*", "error b/ 1921", "leave -1", "leave -1"};
        // Listed ahead, b may have been read before the swap (its own
        // entries) or in the moment between its move and the link (gone).
        const QStringList before = {"enter *.*", "item 0 b", "enter b/*.*", "item 1 c.txt",
                                    "leave 1",   "done 0 b", "leave 1"};
        const QStringList gone = {"enter *.*", "item 0 b", "enter b/*.*", "error b/ 3", "leave -1", "leave -1"};
        EXPECT_TRUE(scan.events == refused || (ahead && (scan.events == before || scan.events == gone)))
            << scan.events.join(" | ").toStdString();
    }
}

TEST(TreeScan, SystemFolderNamesAreSkippedOnlyAtAMountPoint)
{
    QTemporaryDir dir;
    const fs::path root = Native(dir.path());
    for (const fs::path& folder : {root / "vol", root / "plain"}) {
        fs::create_directory(folder);
        fs::create_directory(folder / "$RECYCLE.BIN");
        fs::create_directory(folder / "System Volume Information");
        fs::create_directory(folder / "$recycle.bin");
        fs::create_directory(folder / "lost+found");
    }
    IFILESYS fsys;
    RecordingScan plain(&fsys, dir.path() + "/plain", 0);
    plain.Run();
    EXPECT_EQ(plain.events, (QStringList{"enter *.*", "item 0 $RECYCLE.BIN", "done 0 $RECYCLE.BIN",
                                         "item 0 $recycle.bin", "done 0 $recycle.bin",
                                         "item 0 System Volume Information", "done 0 System Volume Information",
                                         "item 0 lost+found", "done 0 lost+found", "leave 1"}));

    const QString vol = dir.path() + "/vol";
    const ScopedTmpfs volume(vol, "1m");
    if (!volume.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    QDir(vol).mkdir("$RECYCLE.BIN");
    QDir(vol).mkdir("System Volume Information");
    QDir(vol).mkdir("$recycle.bin");
    QDir(vol).mkdir("lost+found");
    RecordingScan mounted(&fsys, vol, 0);
    mounted.Run();
    // A mount met below the root is a volume's root too.
    RecordingScan holding(&fsys, dir.path(), 1);
    holding.Run();
    // Each is told as the volume's own, so that a source's copy of that name
    // is left alone there.
    EXPECT_EQ(mounted.events,
              (QStringList{"enter *.*", "nonitem 0 $RECYCLE.BIN folder", "item 0 $recycle.bin", "done 0 $recycle.bin",
                           "nonitem 0 System Volume Information folder", "nonitem 0 lost+found folder", "leave 1"}));
    EXPECT_EQ(holding.events.filter("lost+found"),
              (QStringList{"item 1 lost+found", "done 1 lost+found", "nonitem 1 lost+found folder"}));
}

// The folders a walk meets, each with its identity and whether a mount has
// its root there.
class MountScan : public TreeScan {
public:
    using TreeScan::TreeScan;
    std::map<QString, std::pair<FileIdentity, bool>> folders;

protected:
    int OnItem(const TSearchRec& rec, int) override
    {
        if (rec.IsFolder())
            folders[rec.Name] = {rec.Identity, rec.MountRoot};
        return 1;
    }
};

// A bind mount shows a folder's identity at a second place: only the mount
// point there tells it from a file system that repeats inode numbers. The
// walk learns it from its own listing and from one read ahead alike, and a
// look-up of the entry does too.
TEST(TreeScan, MountPointsAreToldFromPlainFoldersWithOrWithoutTheReadAhead)
{
    QTemporaryDir dir;
    const QString root = dir.path() + "/tree";
    QDir().mkpath(root + "/plain/inner");
    const ScopedTmpfs volume(root + "/vol", "1m");
    const ScopedBindMount bound(root + "/plain", root + "/bound");
    if (!volume.Mounted() || !bound.Mounted())
        GTEST_SKIP() << "no mounts without mount rights";
    IFILESYS fsys;
    MountScan listed(&fsys, root, 0);
    listed.Run();
    MountScan ahead(&fsys, root, 0);
    RunOnReadAhead(ahead, root);
    for (const MountScan* scan : {&listed, &ahead}) {
        ASSERT_EQ(scan->folders.size(), 3u);
        EXPECT_FALSE(scan->folders.at("plain").second);
        EXPECT_TRUE(scan->folders.at("bound").second);
        EXPECT_TRUE(scan->folders.at("vol").second);
        EXPECT_EQ(scan->folders.at("bound").first, scan->folders.at("plain").first);
    }
    TSearchRec rec;
    ASSERT_EQ(LookUpEntry(rec, root + "/bound"), 0u);
    EXPECT_TRUE(rec.MountRoot);
    ASSERT_EQ(LookUpEntry(rec, root + "/plain/inner"), 0u);
    EXPECT_FALSE(rec.MountRoot);
}

TEST(TreeScan, ClampFolderLevel)
{
    EXPECT_EQ(ClampFolderLevel(-5), 0);
    EXPECT_EQ(ClampFolderLevel(0), 0);
    EXPECT_EQ(ClampFolderLevel(17), 17);
    EXPECT_EQ(ClampFolderLevel(64), 64);
    EXPECT_EQ(ClampFolderLevel(100), 64);
}
