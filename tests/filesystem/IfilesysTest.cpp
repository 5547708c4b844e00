#include "filesystem/Ifilesys.h"
#include "filesystem/Isrcfs.h"

#include "platform/Exception.h"
#include "platform/OsError.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace fs = std::filesystem;

using testfiles::Thrown;

namespace {

fs::path Native(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

void Write(const fs::path& p, const char* text)
{
    QFile f(QFile::decodeName(p.c_str()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

} // namespace

TEST(IFILESYS, DeletingATreeRemovesLinksNotWhatTheyPointAt)
{
    QTemporaryDir outside;
    const fs::path out = Native(outside.path());
    fs::create_directory(out / "keep");
    Write(out / "keep" / "precious.txt", "precious");
    Write(out / "alone.txt", "alone");

    QTemporaryDir dir;
    const fs::path tree = Native(dir.path()) / "tree";
    fs::create_directories(tree / "sub" / "deeper");
    Write(tree / "a.txt", "a");
    Write(tree / "sub" / "deeper" / "b.txt", "b");
    fs::create_directory_symlink(out / "keep", tree / "sub" / "folderlink");
    fs::create_symlink(out / "alone.txt", tree / "filelink");
    fs::create_directory_symlink(tree, tree / "sub" / "loop");
    ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0600), 0);

    ISRCFS fsys(nullptr);
    EXPECT_TRUE(fsys.Delete(QFile::decodeName(tree.c_str()), true));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(fs::exists(out / "keep" / "precious.txt"));
    EXPECT_TRUE(fs::exists(out / "alone.txt"));

    // A link given to Delete itself is removed as a link, even with contents.
    fs::create_directory_symlink(out / "keep", Native(dir.path()) / "link");
    EXPECT_TRUE(fsys.Delete(dir.path() + "/link", true));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Native(dir.path()) / "link")));
    EXPECT_TRUE(fs::exists(out / "keep" / "precious.txt"));
}

TEST(IFILESYS, DeleteAnswersAndFailures)
{
    QTemporaryDir dir;
    const fs::path root = Native(dir.path());
    IFILESYS fsys;

    EXPECT_FALSE(fsys.Delete(dir.path() + "/missing", true));

    fs::create_directories(root / "full");
    Write(root / "full" / "x.txt", "x");
    EXPECT_EQ(Thrown([&] { fsys.Delete(dir.path() + "/full", false); }),
              "Error vcl:RemoveDir.145: Directory not empty");

    // A read-only file stops the deletion; it and its folder stay.
    fs::create_directories(root / "ro" / "in");
    Write(root / "ro" / "in" / "locked.txt", "locked");
    fs::permissions(root / "ro" / "in" / "locked.txt", fs::perms::owner_read);
    EXPECT_EQ(Thrown([&] { fsys.Delete(dir.path() + "/ro", true); }), "Error vcl:DeleteFile.5: Permission denied");
    EXPECT_TRUE(fs::exists(root / "ro" / "in" / "locked.txt"));

    EXPECT_EQ(Thrown([&] { fsys.FolderDeleteTree(dir.path() + "/gone"); }),
              "Error vcl:IFILESYS_DIRDELETE.3: No such file or directory");

    fs::create_directory(root / "empty");
    EXPECT_TRUE(fsys.FolderDeleteTree(dir.path() + "/empty"));
    EXPECT_TRUE(fs::exists(root / "empty"));
}

TEST(IFILESYS, ExistsTellsFilesFoldersAndLinksApart)
{
    QTemporaryDir dir;
    const fs::path root = Native(dir.path());
    fs::create_directory(root / "folder");
    fs::create_directory(root / "empty");
    Write(root / "folder" / "f.txt", "12345");
    fs::create_directory_symlink(root / "folder", root / "link");
    IFILESYS fsys;
    TSearchRec rec;

    ASSERT_TRUE(fsys.Exists(rec, dir.path() + "/folder"));
    EXPECT_TRUE(rec.IsFolder());
    EXPECT_EQ(rec.Name, "folder");
    ASSERT_TRUE(fsys.Exists(rec, dir.path() + "/folder/f.txt"));
    EXPECT_EQ(rec.Size, 5);
    EXPECT_EQ(rec.Attr, 0u);
    ASSERT_TRUE(fsys.Exists(rec, dir.path() + "/link/"));
    EXPECT_EQ(rec.Kind, TSearchRec::EntryKind::Link);
    EXPECT_EQ(rec.Attr, FILE_ATTRIBUTE_REPARSE_POINT);

    // The reachability test's listing: found, empty (2) or missing (3).
    EXPECT_TRUE(fsys.Exists(rec, dir.path() + "/folder/*"));
    EXPECT_FALSE(fsys.Exists(rec, dir.path() + "/empty/*"));
    EXPECT_EQ(GetLastError(), 2u);
    EXPECT_FALSE(fsys.Exists(rec, dir.path() + "/missing/*"));
    EXPECT_EQ(GetLastError(), 3u);
    EXPECT_FALSE(fsys.Exists(rec, dir.path() + "/missing"));
    EXPECT_EQ(GetLastError(), 2u);
}

TEST(IFILESYS, SeekStoresThePositionWhenAsked)
{
    QTemporaryDir dir;
    Write(Native(dir.path()) / "f.bin", "0123456789");
    IFILESYS fsys;
    FileHandle h = fsys.FileOpen(dir.path() + "/f.bin");
    FsiHandleGuard guard(h);
    uint64_t position = 99;
    EXPECT_EQ(fsys.FileSeek(h, 0, &position, FILE_END), 10u);
    EXPECT_EQ(position, 10u);
    EXPECT_EQ(fsys.FileSeek(h, 4, nullptr, FILE_BEGIN), 4u);
    char buffer[16] = {};
    EXPECT_EQ(fsys.FileRead(h, buffer, sizeof buffer), 6u);
    EXPECT_STREQ(buffer, "456789");
}
