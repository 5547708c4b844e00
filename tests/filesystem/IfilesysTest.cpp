/*
 * Tests deletion, existence checks and listing through IFILESYS and ISRCFS against real folders
 * holding symbolic links, a FIFO, bind mounts and tmpfs volumes. The helpers convert Qt paths to
 * std::filesystem paths and write small files. Recursive deletion must remove links rather than
 * what they point at, and must refuse anything a mount shows, naming the mount. Missing paths
 * answer false or a Win32 code, and wildcard characters count as plain names. The IfilesysRootTest
 * fixture opens a RootFolder on a source folder and then swaps a subfolder for a link to the
 * outside, so every operation under that root must refuse both the link and any path leaving the
 * root.
 */
#include "filesystem/Ifilesys.h"
#include "filesystem/Isrcfs.h"
#include "filesystem/TargetFile.h"

#include "platform/Exception.h"
#include "platform/OsError.h"
#include "platform/RootFolder.h"

#include "TestFiles.h"
#include "Tmpfs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;

using testfiles::Thrown;

namespace {

// QFile::encodeName gives the bytes QFile uses, so std::filesystem and QFile reach one file.
fs::path Native(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

// decodeName turns the native bytes back into the name QFile expects; the file is closed and its
// text written out when f leaves scope.
void Write(const fs::path& p, const char* text)
{
    QFile f(QFile::decodeName(p.c_str()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

} // namespace

// The tree holds plain files, a link to an outside folder, a link to an outside file, a link back
// to the tree itself, which a walk following links would never leave, and a FIFO, which is neither
// file, folder nor link.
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

    ISRCFS fsys;
    // true means something was removed; symlink_status checks that the tree's own entry is gone,
    // and both outside files must survive.
    EXPECT_TRUE(fsys.Delete(QFile::decodeName(tree.c_str()), true));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(fs::exists(out / "keep" / "precious.txt"));
    EXPECT_TRUE(fs::exists(out / "alone.txt"));

    // A link given to Delete itself is removed as a link, even with contents.
    fs::create_directory_symlink(out / "keep", Native(dir.path()) / "link");
    // Removing a link to a folder with recursion on deletes the link entry only, and precious.txt
    // behind it stays.
    EXPECT_TRUE(fsys.Delete(dir.path() + "/link", true));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Native(dir.path()) / "link")));
    EXPECT_TRUE(fs::exists(out / "keep" / "precious.txt"));
}

// A folder bound inside a tree, or over the tree itself, shows another
// place: emptying the tree stops there and deletes none of it.
TEST(IFILESYS, EmptyingATreeNeverEntersAMount)
{
    // Two runs: a bind mount deep in the tree, and one over the tree itself. Both must fail at
    // RemoveDir with code 32 naming the mount point, leaving the outside file and the tree. The
    // mount is declared after both temporary folders, so it is undone before they are removed.
    for (const char* at : {"tree/sub/deeper", "tree"}) {
        SCOPED_TRACE(at);
        QTemporaryDir outside;
        const fs::path out = Native(outside.path());
        fs::create_directory(out / "keep");
        Write(out / "keep" / "precious.txt", "precious");
        QTemporaryDir dir;
        const fs::path tree = Native(dir.path()) / "tree";
        fs::create_directories(tree / "sub" / "deeper");
        Write(tree / "a.txt", "a");
        const QString place = dir.path() + "/" + at;
        const ScopedBindMount mount(outside.path(), place);
        // A skip inside the loop ends the whole test, not only this run.
        if (!mount.Mounted())
            GTEST_SKIP() << "no bind mounts here";

        IFILESYS fsys;
        EXPECT_EQ(Thrown([&] { fsys.Delete(QFile::decodeName(tree.c_str()), true); }).toStdString(),
                  ("Error vcl:RemoveDir.32: Device or resource busy: a mount has its root at \"" + place +
                   "\", and nothing it shows is ever deleted")
                      .toStdString());
        EXPECT_TRUE(fs::exists(out / "keep" / "precious.txt"));
        EXPECT_TRUE(fs::exists(tree));
    }
}

// Beneath a source's root, no deletion reaches through a mount: a volume, or
// a folder or file bound there from anywhere, made before the root was
// opened or after. The refusal names the mount; writing into it still works.
TEST(IFILESYS, NoDeletionReachesBeneathAMountInsideTheRoot)
{
    QTemporaryDir outside;
    const fs::path out = Native(outside.path());
    fs::create_directory(out / "pics");
    Write(out / "pics" / "p.jpg", "outside every source");
    Write(out / "single.txt", "a file bound over one");
    QTemporaryDir dir;
    const QString src = dir.path() + "/src";
    fs::create_directories(Native(src) / "data");
    Write(Native(src) / "single.txt", "the source's own");
    Write(Native(src) / "plain.txt", "plain");
    // The root is opened before any mount exists, so the refusals below also cover mounts made
    // after opening.
    const std::shared_ptr<RootFolder> root = RootFolder::Open(src);
    ASSERT_TRUE(root);
    IFILESYS fsys;
    const ScopedRoot scoped(fsys, root);

    // There are two 1m tmpfs volumes, one at src/usb and one a level deeper at src/data/usb. There
    // is also a bind mount of an outside folder at src/pics and one of an outside file over
    // src/single.txt.
    const ScopedTmpfs usb(src + "/usb", "1m");
    const ScopedTmpfs deeper(src + "/data/usb", "1m");
    const ScopedBindMount pics(outside.path() + "/pics", src + "/pics");
    const ScopedBindMount single(outside.path() + "/single.txt", src + "/single.txt");
    if (!usb.Mounted() || !deeper.Mounted() || !pics.Mounted() || !single.Mounted())
        GTEST_SKIP() << "cannot mount here";
    for (const char* volume : {"/usb", "/data/usb"}) {
        fs::create_directories(Native(src + volume) / "deep" / "empty");
        Write(Native(src + volume) / "a.txt", "on the volume");
        Write(Native(src + volume) / "deep" / "b.txt", "deeper on the volume");
    }
    // %1 is the mount point, and each case expects "Error vcl:", the operation, a dot and this
    // text. Deleting src/data recursively fails at RemoveDir naming src/data/usb below it, while
    // emptying src/usb/deep fails at its first file with DeleteFile.
    const QString busy = "32: Device or resource busy: a mount has its root at \"%1\", and nothing it shows is ever "
                         "deleted";
    const struct {
        const char* what;
        std::function<void()> call;
        const char* operation;
        QString mount;
    } cases[] = {
        {"a file on a volume", [&] { fsys.FileDelete(src + "/usb/a.txt"); }, "DeleteFile", src + "/usb"},
        {"deeper", [&] { fsys.Delete(src + "/usb/deep/b.txt", false); }, "DeleteFile", src + "/usb"},
        {"a folder on it", [&] { fsys.FolderDelete(src + "/usb/deep/empty"); }, "RemoveDir", src + "/usb"},
        {"emptying a folder on it", [&] { fsys.FolderDeleteTree(src + "/usb/deep"); }, "DeleteFile", src + "/usb"},
        {"the volume's root", [&] { fsys.FolderDelete(src + "/usb"); }, "RemoveDir", src + "/usb"},
        {"one level down", [&] { fsys.FileDelete(src + "/data/usb/deep/b.txt"); }, "DeleteFile", src + "/data/usb"},
        {"a folder holding it", [&] { fsys.Delete(src + "/data", true); }, "RemoveDir", src + "/data/usb"},
        {"a folder bound there", [&] { fsys.FileDelete(src + "/pics/p.jpg"); }, "DeleteFile", src + "/pics"},
        {"a file bound over one", [&] { fsys.FileDelete(src + "/single.txt"); }, "DeleteFile", src + "/single.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Thrown(c.call).toStdString(),
                  QString("Error vcl:%1.%2").arg(c.operation, busy.arg(c.mount)).toStdString());
    }
    // The quiet delete reports the same refusal as false, leaving ERROR_SHARING_VIOLATION in
    // GetLastError, instead of throwing.
    EXPECT_FALSE(fsys.FileDeleteQuiet(src + "/usb/a.txt"));
    EXPECT_EQ(GetLastError(), Win32::ERROR_SHARING_VIOLATION);
    // After every refusal each file and folder on both volumes is still there, and both bound
    // outside files kept their contents.
    for (const char* volume : {"/usb", "/data/usb"}) {
        EXPECT_TRUE(fs::exists(Native(src + volume) / "a.txt")) << volume;
        EXPECT_TRUE(fs::exists(Native(src + volume) / "deep" / "b.txt")) << volume;
        EXPECT_TRUE(fs::exists(Native(src + volume) / "deep" / "empty")) << volume;
    }
    EXPECT_EQ(testfiles::ReadFile(outside.path() + "/pics/p.jpg"), "outside every source");
    EXPECT_EQ(testfiles::ReadFile(outside.path() + "/single.txt"), "a file bound over one");

    // A mount made over a folder after the root was opened is met all the same,
    // and a name it hides is refused, never taken for one already gone.
    fs::create_directories(Native(src) / "later" / "hidden");
    Write(Native(src) / "later" / "p.jpg", "the source's own");
    Write(Native(src) / "later" / "hidden.txt", "the source's own");
    {
        // While src/later is covered, hidden.txt and the hidden folder are out of sight; when the
        // block ends the mount is undone and hidden.txt shows again.
        const ScopedBindMount later(outside.path() + "/pics", src + "/later");
        ASSERT_TRUE(later.Mounted());
        EXPECT_EQ(Thrown([&] { fsys.FileDelete(src + "/later/p.jpg"); }).toStdString(),
                  ("Error vcl:DeleteFile." + busy.arg(src + "/later")).toStdString());
        for (const char* hidden : {"/later/hidden.txt", "/later/hidden"}) {
            SCOPED_TRACE(hidden);
            EXPECT_EQ(Thrown([&] { fsys.Delete(src + hidden, true); }).toStdString(),
                      ("Error vcl:DeleteFile." + busy.arg(src + "/later")).toStdString());
        }
    }
    EXPECT_TRUE(fs::exists(Native(src) / "later" / "hidden.txt"));
    EXPECT_EQ(testfiles::ReadFile(outside.path() + "/pics/p.jpg"), "outside every source");

    // Writing into a mount works as ever; deleting beside the mounts too.
    FileHandle h = fsys.FileCreate(src + "/usb/deep/new.txt");
    fsys.FileWrite(h, "new", 3);
    fsys.FileClose(h);
    EXPECT_EQ(testfiles::ReadFile(src + "/usb/deep/new.txt"), "new");
    EXPECT_TRUE(fsys.FileDelete(src + "/plain.txt"));
    EXPECT_TRUE(fsys.Delete(src + "/later", true));
}

TEST(IFILESYS, DeleteAnswersAndFailures)
{
    QTemporaryDir dir;
    const fs::path root = Native(dir.path());
    IFILESYS fsys;

    // A missing path answers false without throwing.
    EXPECT_FALSE(fsys.Delete(dir.path() + "/missing", true));

    fs::create_directories(root / "full");
    Write(root / "full" / "x.txt", "x");
    // Without recursion, a folder with contents fails at RemoveDir with code 145.
    EXPECT_EQ(Thrown([&] { fsys.Delete(dir.path() + "/full", false); }),
              "Error vcl:RemoveDir.145: Directory not empty");

    // A read-only file stops the deletion; it and its folder stay.
    fs::create_directories(root / "ro" / "in");
    Write(root / "ro" / "in" / "locked.txt", "locked");
    fs::permissions(root / "ro" / "in" / "locked.txt", fs::perms::owner_read);
    // A file without write bits counts as read-only here, so the deletion stops with code 5 even
    // though its folder is writable.
    EXPECT_EQ(Thrown([&] { fsys.Delete(dir.path() + "/ro", true); }), "Error vcl:DeleteFile.5: Permission denied");
    EXPECT_TRUE(fs::exists(root / "ro" / "in" / "locked.txt"));

    // Emptying a missing folder throws under the operation name IFILESYS_DIRDELETE with code 3,
    // while emptying an empty folder answers true and keeps the folder itself.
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

    // Exists fills rec for a single name without listing its folder.
    ASSERT_TRUE(fsys.Exists(rec, dir.path() + "/folder"));
    EXPECT_TRUE(rec.IsFolder());
    EXPECT_EQ(rec.Name, "folder");
    ASSERT_TRUE(fsys.Exists(rec, dir.path() + "/folder/f.txt"));
    EXPECT_EQ(rec.Size, 5);
    EXPECT_EQ(rec.Attr, 0u);
    // With a trailing "/" the link still reports itself, as a Link with
    // FILE_ATTRIBUTE_REPARSE_POINT, not as the folder behind it.
    ASSERT_TRUE(fsys.Exists(rec, dir.path() + "/link/"));
    EXPECT_EQ(rec.Kind, TSearchRec::EntryKind::Link);
    EXPECT_EQ(rec.Attr, FILE_ATTRIBUTE_REPARSE_POINT);

    // The reachability test lists: found, empty (2) or missing (3).
    EXPECT_EQ(fsys.FindFirst(rec, dir.path() + "/folder/*", 0x1FF), 0u);
    fsys.FindClose(rec);
    EXPECT_EQ(fsys.FindFirst(rec, dir.path() + "/empty/*", 0x1FF), 2u);
    EXPECT_EQ(fsys.FindFirst(rec, dir.path() + "/missing/*", 0x1FF), 3u);
    // Exists looks at one name: "*" is a name, never a listing.
    EXPECT_FALSE(fsys.Exists(rec, dir.path() + "/folder/*"));
    // The code tells where the lookup stopped: 2 when the folder is there but the name is not, 3
    // when a folder on the way is missing.
    EXPECT_EQ(GetLastError(), 2u);
    EXPECT_FALSE(fsys.Exists(rec, dir.path() + "/missing/x"));
    EXPECT_EQ(GetLastError(), 3u);
    EXPECT_FALSE(fsys.Exists(rec, dir.path() + "/missing"));
    EXPECT_EQ(GetLastError(), 2u);
}

// Names that a listing would take for patterns are items like any other.
TEST(IFILESYS, WildcardNamesAreFoundAndDeletedByTheirOwnName)
{
    QTemporaryDir dir;
    const fs::path root = Native(dir.path());
    fs::create_directory(root / "!first"); // listed before "*" and "*.*"
    Write(root / "!first" / "in.txt", "in");
    Write(root / "*", "star");
    Write(root / "*.*", "star dot star");
    Write(root / "a.txt", "a");
    IFILESYS fsys;
    TSearchRec rec;

    // Exists must return the file literally named "*", of size 4, and not the first listed entry
    // such as "!first".
    ASSERT_TRUE(fsys.Exists(rec, dir.path() + "/*"));
    EXPECT_EQ(rec.Name, "*");
    EXPECT_EQ(rec.Size, 4);
    ASSERT_TRUE(fsys.Exists(rec, dir.path() + "/*.*"));
    EXPECT_EQ(rec.Name, "*.*");

    // Deleting "*" removes that one file, and "*.*", "!first" and a.txt all remain until each is
    // named.
    EXPECT_TRUE(fsys.Delete(dir.path() + "/*", true));
    EXPECT_FALSE(fs::exists(root / "*"));
    EXPECT_TRUE(fs::exists(root / "*.*"));
    EXPECT_TRUE(fsys.Delete(dir.path() + "/*.*", true));
    EXPECT_FALSE(fs::exists(root / "*.*"));
    EXPECT_TRUE(fs::exists(root / "!first" / "in.txt"));
    EXPECT_TRUE(fs::exists(root / "a.txt"));
    EXPECT_FALSE(fsys.Delete(dir.path() + "/*", true)) << "gone: nothing else is taken for it";
}

// A source folder whose subfolder was swapped for a link to a folder outside,
// after the folder was opened as the file system's root: nothing is read,
// written, changed or deleted through the link, at any depth.
class IfilesysRootTest : public ::testing::Test {
protected:
    // The root is opened and given to fsys_ while sub is still a real folder. Only afterwards is
    // sub moved to "moved" and its name taken by a link to the outside folder. ASSERT_TRUE in
    // SetUp stops the test if the root cannot be opened.
    void SetUp() override
    {
        src_ = Native(dir_.path()) / "src";
        out_ = Native(outside_.path());
        fs::create_directories(src_ / "sub" / "deep");
        Write(src_ / "keep.txt", "keep");
        Write(out_ / "precious.txt", "precious");
        fs::create_directory(out_ / "deep");
        Write(out_ / "deep" / "inner.txt", "inner");
        root_ = RootFolder::Open(Source());
        ASSERT_TRUE(root_);
        fsys_.SetRoot(root_);
        // The swap: the folder's place now holds a link to the outside.
        fs::rename(src_ / "sub", src_ / "moved");
        fs::create_directory_symlink(out_, src_ / "sub");
    }

    // The path ends with "/", so tests append relative names directly.
    QString Source() const { return QFile::decodeName(src_.c_str()) + "/"; }
    // Maps every path under the outside folder to its contents, empty for folders, so comparing
    // two snapshots catches any entry created, changed or removed.
    std::map<std::string, std::string> Outside() const
    {
        std::map<std::string, std::string> entries;
        for (const auto& e : fs::recursive_directory_iterator(out_)) {
            const QByteArray data = testfiles::ReadFile(QFile::decodeName(e.path().c_str()));
            entries[e.path().string()] = e.is_directory() ? "" : data.toStdString();
        }
        return entries;
    }

    // The folders are declared first, so they are destroyed last: fsys_ and root_ are released
    // before the folders are removed.
    QTemporaryDir dir_;
    QTemporaryDir outside_;
    fs::path src_;
    fs::path out_;
    std::shared_ptr<RootFolder> root_;
    ISRCFS fsys_;
};

TEST_F(IfilesysRootTest, NothingIsReachedThroughAFolderSwappedForALink)
{
    const auto before = Outside();
    const QString link = Source() + "sub/";
    // Every case, including the TargetFile cases given root_, must fail with code 1921 and this
    // text after its operation name.
    const QString refused = "1921: Not a file or folder (link or special file).";
    const struct {
        const char* what;
        std::function<void()> call;
        const char* operation;
    } cases[] = {
        {"open", [&] { FileHandle h = fsys_.FileOpen(link + "precious.txt"); FsiHandleGuard g(h); }, "CreateFile (open)"},
        {"create", [&] { FileHandle h = fsys_.FileCreate(link + "precious.txt"); FsiHandleGuard g(h); }, "CreateFile"},
        {"create new", [&] { FileHandle h = fsys_.FileCreate(link + "new/file.txt"); FsiHandleGuard g(h); }, "CreateFile"},
        {"delete", [&] { fsys_.FileDelete(link + "precious.txt"); }, "DeleteFile"},
        {"delete deeper", [&] { fsys_.Delete(link + "deep/inner.txt", false); }, "DeleteFile"},
        {"folder create", [&] { fsys_.FolderCreate(link + "made"); }, "CreateDir"},
        {"folder delete", [&] { fsys_.FolderDelete(link + "deep"); }, "RemoveDir"},
        {"attributes", [&] { fsys_.AttrSet(link + "precious.txt", FILE_ATTRIBUTE_READONLY); }, "FileSetAttr"},
        {"emptying", [&] { fsys_.FolderDeleteTree(link); }, "IFILESYS_DIRDELETE"},
        {"emptying deeper", [&] { fsys_.FolderDeleteTree(link + "deep"); }, "IFILESYS_DIRDELETE"},
        {"folder create with mode", [&] { fsys_.FolderCreate(link + "made", 0700); }, "CreateDir"},
        {"target file", [&] { TargetFile file(link + "precious.txt", root_); file.Create(); }, "CreateFile"},
        {"target file's folders", [&] { TargetFile file(link + "new/file.txt", root_); file.Create({0700}); }, "CreateFile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Thrown(c.call), QString("Error vcl:%1.%2").arg(c.operation, refused));
    }
    // The calls that answer without throwing refuse too: the quiet delete gives false, Exists
    // gives false with 1921 in GetLastError, and the listing gives a non-zero code. The outside
    // snapshot stays unchanged.
    EXPECT_FALSE(fsys_.FileDeleteQuiet(link + "precious.txt"));
    TSearchRec rec;
    EXPECT_FALSE(fsys_.Exists(rec, link + "precious.txt"));
    EXPECT_EQ(GetLastError(), 1921u);
    EXPECT_NE(fsys_.FindFirst(rec, link + "*.*", 0x37), 0u);
    EXPECT_EQ(Outside(), before);
    EXPECT_TRUE(fs::exists(src_ / "keep.txt"));

    // Deleting the swapped item removes the link, never what it points at.
    EXPECT_TRUE(fsys_.Delete(link, true));
    // symlink_status confirms that the link entry is gone, while Outside still matches the first
    // snapshot.
    EXPECT_FALSE(fs::exists(fs::symlink_status(src_ / "sub")));
    EXPECT_EQ(Outside(), before);
}

TEST_F(IfilesysRootTest, PathsOutsideTheRootAreRefusedAndTheRootStillWorks)
{
    const QString elsewhere = QFile::decodeName((out_ / "precious.txt").c_str());
    // A path outside the root fails with code 87 and only its first 24 characters are compared;
    // "../x" climbs out of the root by name and fails with 1921 instead.
    EXPECT_EQ(Thrown([&] { fsys_.FileDelete(elsewhere); }).left(24), "Error vcl:DeleteFile.87:");
    EXPECT_EQ(Thrown([&] { fsys_.FileDelete(Source() + "../x"); }).left(26), "Error vcl:DeleteFile.1921:")
        << "a way out of the root is refused as a link is";
    EXPECT_TRUE(fs::exists(out_ / "precious.txt"));

    // Beneath the root, everything works as without one.
    EXPECT_TRUE(fsys_.FolderCreate(Source() + "made"));
    FileHandle h = fsys_.FileCreate(Source() + "made/deeper/new.txt"); // its missing folder made beneath the root
    fsys_.FileWrite(h, "new", 3);
    fsys_.FileClose(h);
    EXPECT_EQ(testfiles::ReadFile(Source() + "made/deeper/new.txt"), "new");
    TSearchRec rec;
    // Exists on the root folder itself, with its trailing "/", finds it as a folder.
    ASSERT_TRUE(fsys_.Exists(rec, Source()));
    EXPECT_TRUE(rec.IsFolder());
    EXPECT_TRUE(fsys_.Delete(Source() + "made", true));
    EXPECT_FALSE(fs::exists(src_ / "made"));
    // moved is the original sub together with its deep folder, deleted like any other folder under
    // the root.
    EXPECT_TRUE(fsys_.Delete(Source() + "moved", true));
    EXPECT_EQ(fsys_.FindFirst(rec, Source() + "*.*", 0x37), 0u) << "keep.txt and the link remain";
}
