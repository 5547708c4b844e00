// A source's root folder opened once, and the paths resolved beneath it.
#include "platform/DirSearch.h"
#include "platform/OsError.h"
#include "platform/PosixFile.h"
#include "platform/RootFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

class RootFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(Path("src/sub")));
        ASSERT_TRUE(QDir().mkpath(Path("outside")));
        Write(Path("outside/secret.txt"), "secret");
    }

    QString Path(const QString& relative) const { return dir_.path() + "/" + relative; }
    static void Write(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    QTemporaryDir dir_;
};

TEST_F(RootFolderTest, ARootGivenThroughALinkOrNotAbsoluteIsRefused)
{
    const std::shared_ptr<RootFolder> root = RootFolder::Open(Path("src"));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->Path(), Path("src/"));

    ASSERT_TRUE(QFile::link(Path("src"), Path("link")));
    const struct {
        QString folder;
        uint32_t code;
    } cases[] = {
        {Path("link"), 1921},           // the root itself a link
        {Path("link/sub"), 1921},       // a link above it
        {Path("missing"), 2},
        {Path("missing/deeper"), 3},
        {QStringLiteral("src"), 87},    // not absolute
        {Path("outside/secret.txt"), 267},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        EXPECT_FALSE(RootFolder::Open(c.folder));
        EXPECT_EQ(GetLastError(), c.code);
    }
}

TEST_F(RootFolderTest, OneLockAtATimeReleasedWhenTheFolderCloses)
{
    std::shared_ptr<RootFolder> first = RootFolder::Open(Path("src"));
    const std::shared_ptr<RootFolder> second = RootFolder::Open(Path("src/"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->TryLock(), RootFolder::Lock::Taken);
    EXPECT_EQ(second->TryLock(), RootFolder::Lock::Busy);
    first.reset();
    EXPECT_EQ(second->TryLock(), RootFolder::Lock::Taken);
}

TEST_F(RootFolderTest, ANewFolderIsCreatedOnlyWhereNothingStands)
{
    const std::shared_ptr<RootFolder> made = RootFolder::CreateNew(Path("new"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Path(), Path("new/"));
    EXPECT_TRUE(CreateDir(Path("new/inside"), made.get()));
    EXPECT_TRUE(QFileInfo(Path("new/inside")).isDir());

    ASSERT_TRUE(QFile::link(Path("outside"), Path("planted")));
    ASSERT_TRUE(QFile::link(Path("nowhere"), Path("dangling")));
    for (const char* name : {"new", "planted", "dangling", "outside/secret.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(RootFolder::CreateNew(Path(name)));
        EXPECT_EQ(GetLastError(), 183u);
    }
    EXPECT_FALSE(QFileInfo::exists(Path("nowhere")));
    EXPECT_EQ(QDir(Path("outside")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"secret.txt"});
}

// The resolution every file call shares: beneath the root, a link anywhere on
// the way is refused, and so is a path that leaves the root.
TEST_F(RootFolderTest, PathsBeneathARootNeverPassALink)
{
    const std::shared_ptr<RootFolder> root = RootFolder::Open(Path("src"));
    ASSERT_TRUE(root);
    ASSERT_TRUE(QFile::link(Path("outside"), Path("src/sub/link")));
    Write(Path("src/sub/file.txt"), "file");

    const struct {
        QString path;
        uint32_t code; // 0: resolved
    } cases[] = {
        {Path("src"), 0},
        {Path("src/"), 0},
        {Path("src/sub/file.txt"), 0},
        {Path("src/sub/missing/x"), 3},
        {Path("src/sub/link/secret.txt"), 1921},
        {Path("src/sub/link/deeper/x"), 1921},
        {Path("src/sub/../../outside/secret.txt"), 1921},
        {Path("src/sub/.."), 87},
        {Path("outside/secret.txt"), 87},
        {Path("srcx/file.txt"), 87},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        BeneathParent at;
        EXPECT_EQ(at.Resolve(QFile::encodeName(c.path), root.get()), c.code == 0);
        if (c.code != 0) {
            EXPECT_EQ(GetLastError(), c.code);
        }
    }

    // The last name is never followed either, and the exact name is looked up.
    TSearchRec rec;
    EXPECT_EQ(LookUpEntry(rec, Path("src/sub/link"), root.get()), 0u);
    EXPECT_EQ(rec.Kind, TSearchRec::EntryKind::Link);
    EXPECT_EQ(FindFirst(rec, Path("src/sub/link/*"), 0x37, root.get()), 1921u);
    EXPECT_EQ(PosixOpenFile(Path("src/sub/link/secret.txt"), root.get()), InvalidFileHandle);
    EXPECT_EQ(GetLastError(), 1921u);
    EXPECT_EQ(LookUpEntry(rec, Path("src/sub/*"), root.get()), 2u) << "no entry is named \"*\"";
    EXPECT_EQ(FindFirst(rec, Path("src/sub/*"), 0x37, root.get()), 0u) << "a listing";
    EXPECT_EQ(rec.Name, "file.txt");
}

// A second name in a folder already resolved shares its descriptor, and
// stays one name in that folder: nothing that would leave it.
TEST_F(RootFolderTest, ASiblingIsOneNameInTheSameFolder)
{
    const std::shared_ptr<RootFolder> root = RootFolder::Open(Path("src"));
    ASSERT_TRUE(root);
    BeneathParent file;
    ASSERT_TRUE(file.Resolve(QFile::encodeName(Path("src/sub/file.txt")), root.get()));
    const struct {
        const char* name;
        bool taken;
    } cases[] = {{"other.txt", true}, {"..", false}, {".", false}, {"x/y", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BeneathParent sibling;
        EXPECT_EQ(sibling.Sibling(file, c.name), c.taken);
        if (c.taken) {
            EXPECT_EQ(sibling.Dir(), file.Dir());
            EXPECT_STREQ(sibling.Name(), c.name);
        } else {
            EXPECT_EQ(GetLastError(), 87u);
        }
    }
    // The root has no folder of its own beneath itself to share.
    BeneathParent top;
    ASSERT_TRUE(top.Resolve(QFile::encodeName(Path("src")), root.get()));
    BeneathParent beside;
    EXPECT_FALSE(beside.Sibling(top, "other"));
    EXPECT_EQ(GetLastError(), 87u);
}

// A link that stays inside the root is refused as well: nothing beneath a
// root is reached through a link, wherever it points. Without a root a read
// open still never follows a link at the name itself.
TEST_F(RootFolderTest, ALinkPointingInsideTheRootIsRefusedAndAReadOpenNeverFollowsALink)
{
    const std::shared_ptr<RootFolder> root = RootFolder::Open(Path("src"));
    ASSERT_TRUE(root);
    Write(Path("src/sub/file.txt"), "file");
    ASSERT_TRUE(QFile::link("sub", Path("src/inner")));
    ASSERT_TRUE(QFile::link("file.txt", Path("src/sub/filelink.txt")));

    BeneathParent at;
    EXPECT_FALSE(at.Resolve(QFile::encodeName(Path("src/inner/file.txt")), root.get()));
    EXPECT_EQ(GetLastError(), 1921u);
    TSearchRec rec;
    EXPECT_EQ(FindFirst(rec, Path("src/inner/*"), 0x37, root.get()), 1921u);
    EXPECT_EQ(PosixOpenFile(Path("src/inner/file.txt"), root.get()), InvalidFileHandle);
    EXPECT_EQ(GetLastError(), 1921u);

    EXPECT_EQ(PosixOpenFile(Path("src/sub/filelink.txt"), nullptr), InvalidFileHandle);
    EXPECT_EQ(GetLastError(), 1921u);
    const FileHandle plain = PosixOpenFile(Path("src/sub/file.txt"), nullptr);
    EXPECT_NE(plain, InvalidFileHandle);
    PosixClose(plain);
}

} // namespace

// Each call finds the folder its path names now, beneath the root: one
// moved out, replaced by a link or removed between calls is never used.
TEST_F(RootFolderTest, AFolderMovedOutReplacedByALinkOrRemovedBetweenCallsIsNeverUsed)
{
    const std::shared_ptr<RootFolder> root = RootFolder::Open(Path("src"));
    ASSERT_TRUE(root);
    const auto create = [&](const QString& path) {
        const FileHandle h = PosixCreateNewFile(path, root.get());
        const bool made = h != InvalidFileHandle;
        if (made)
            PosixClose(h);
        return made;
    };
    ASSERT_TRUE(create(Path("src/sub/one")));

    // Moved out of the root, and a new folder of that name made: the next
    // file goes into the new one, nothing into the moved one.
    ASSERT_TRUE(QDir().rename(Path("src/sub"), Path("outside/moved")));
    ASSERT_TRUE(QDir().mkpath(Path("src/sub")));
    ASSERT_TRUE(create(Path("src/sub/two")));
    EXPECT_TRUE(QFileInfo::exists(Path("src/sub/two")));
    EXPECT_FALSE(QFileInfo::exists(Path("outside/moved/two")));

    // Replaced by a link to a folder outside: refused as any link is.
    ASSERT_TRUE(QDir(Path("src/sub")).removeRecursively());
    ASSERT_TRUE(QFile::link(Path("outside"), Path("src/sub")));
    EXPECT_FALSE(create(Path("src/sub/three")));
    EXPECT_EQ(GetLastError(), 1921u);
    EXPECT_FALSE(QFileInfo::exists(Path("outside/three")));
    EXPECT_FALSE(QFileInfo::exists(Path("outside/moved/three")));

    // Removed: a missing folder, as before.
    ASSERT_TRUE(QFile::remove(Path("src/sub")));
    EXPECT_FALSE(create(Path("src/sub/four")));
    EXPECT_EQ(GetLastError(), 3u);
}
