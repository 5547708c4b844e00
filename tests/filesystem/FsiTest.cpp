/*
 * Checks the fsi file calls, which run on POSIX but report in Win32 terms: a failure throws an
 * exception whose text is "Error vcl:", the operation, a Win32 code and the system's message. Each
 * test gets its own QTemporaryDir through the Fsi fixture. The helpers convert paths for
 * std::filesystem, write and read whole files, and strip write bits. The tests cover error texts,
 * creation that makes missing folders and overrides read-only, refusal to act through symbolic
 * links, attributes put back after a failed retry, whole reads and writes, attribute, time and
 * mode round trips, rename, replace and log traces.
 */
#include "filesystem/Fsi.h"

#include "foundation/Log.h"
#include "platform/DirSearch.h"
#include "platform/Exception.h"
#include "platform/OsError.h"

#include "TestFiles.h"

#include "LogText.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

using testfiles::Thrown;

namespace {

// QFile::encodeName gives the same local bytes QFile uses for the name, so std::filesystem and
// QFile address one file.
fs::path P(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

// ASSERT macros in a void helper only return from the helper, so the calling test goes on after a
// failed write.
void WriteText(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray ReadText(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as "<unreadable>", so it never compares equal to an
    // expected empty content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void MakeReadOnly(const QString& path)
{
    // Removes the write bit for owner, group and others; read and execute bits stay as they were.
    fs::permissions(P(path), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

fs::perms Perms(const QString& path)
{
    // symlink_status reads a link's own permissions, never its target's.
    return fs::symlink_status(P(path)).permissions();
}

class Fsi : public ::testing::Test {
protected:
    // Paths are built as text under the fixture's folder, which QTemporaryDir removes with
    // everything in it when the test ends.
    QString Path(const QString& name) const { return dir.path() + u'/' + name; }
    QTemporaryDir dir;
};

} // namespace

TEST_F(Fsi, FailuresCarryTheWin32CodeAndTheSystemText)
{
    WriteText(Path("file.txt"), "x");
    WriteText(Path("readonly.txt"), "keep");
    MakeReadOnly(Path("readonly.txt"));
    QDir().mkdir(Path("folder"));
    WriteText(Path("other.txt"), "other");

    // Each case pairs a call with the whole expected text: operation, Win32 code and system
    // message. Thrown gives the text of what the call threw; the running-program test below takes
    // an empty text as nothing thrown.
    const struct {
        const char* what;
        std::function<void()> call;
        QString message;
    } cases[] = {
        {"open a missing file", [&] { fsiFileOpen(Path("missing.txt")); },
         "Error vcl:CreateFile (open).2: No such file or directory"},
        {"open in a missing folder", [&] { fsiFileOpen(Path("nofolder/missing.txt")); },
         "Error vcl:CreateFile (open).3: No such file or directory"},
        {"delete a read-only file", [&] { fsiFileDelete(Path("readonly.txt")); },
         "Error vcl:DeleteFile.5: Permission denied"},
        {"delete a missing file", [&] { fsiFileDelete(Path("missing.txt")); },
         "Error vcl:DeleteFile.2: No such file or directory"},
        {"create an existing folder", [&] { fsiFolderCreate(Path("folder")); }, "Error vcl:CreateDir.183: File exists"},
        {"rename onto an existing file", [&] { fsiRename(Path("file.txt"), Path("other.txt")); },
         "Error vcl:RenameFile.183: File exists"},
        {"create a file where a folder is", [&] { fsiFileCreate(Path("folder")); },
         "Error vcl:CreateFile.5: Permission denied"},
        {"remove a folder that is not empty", [&] { fsiFolderDelete(dir.path()); },
         "Error vcl:RemoveDir.145: Directory not empty"},
        {"set attributes of a missing path", [&] { fsiAttrSet(Path("missing.txt"), 0); },
         "Error vcl:FileSetAttr.2: No such file or directory"},
        {"set the date of a read-only file", [&] { fsiDateSet(Path("readonly.txt"), 0); },
         "Error vcl:SetFileDate.5: Permission denied"},
        {"replace a read-only file", [&] { fsiFileReplace(Path("file.txt"), Path("readonly.txt")); },
         "Error vcl:ReplaceFile.5: Permission denied"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Thrown(c.call), c.message) << c.what;

    // Nothing was lost on the way.
    EXPECT_EQ(ReadText(Path("readonly.txt")), "keep");
    EXPECT_EQ(ReadText(Path("file.txt")), "x");
    EXPECT_EQ(ReadText(Path("other.txt")), "other");

    // fsiDateGet answers with the code instead of throwing: for a missing file it gives 2 and sets
    // the time to 0, which the non-zero start value makes visible.
    FILETIME t = 12345;
    EXPECT_EQ(fsiDateGet(Path("missing.txt"), t), 2u);
    EXPECT_EQ(t, 0u);
}

TEST_F(Fsi, CreateRepairsMissingFoldersAndReadOnlyFiles)
{
    // The create makes the missing folders a, a/b and a/b/c before the file, and fsiFileClose
    // resets the handle variable itself to InvalidFileHandle.
    FileHandle h = fsiFileCreate(Path("a/b/c/new.txt"));
    fsiFileWrite(h, "data", 4);
    fsiFileClose(h);
    EXPECT_EQ(h, InvalidFileHandle);
    EXPECT_EQ(ReadText(Path("a/b/c/new.txt")), "data");

    WriteText(Path("ro.txt"), "old contents");
    MakeReadOnly(Path("ro.txt"));
    // Creating over a read-only file clears read-only, empties the old contents and leaves the
    // owner's write bit on.
    h = fsiFileCreate(Path("ro.txt"));
    fsiFileClose(h);
    EXPECT_EQ(ReadText(Path("ro.txt")), "");
    EXPECT_NE(Perms(Path("ro.txt")) & fs::perms::owner_write, fs::perms::none);
}

TEST_F(Fsi, NothingIsWrittenOrChangedThroughALink)
{
    QTemporaryDir outside;
    const QString target = outside.path() + "/secret.txt";
    WriteText(target, "outside");
    // The link in the fixture folder points at a file in a second temporary folder, so any write
    // through the link would change target's contents.
    fs::create_symlink(P(target), P(Path("link.txt")));

    // Only the first 27 characters are compared: the operation, code 1921 and ": "; the system
    // text after them is left out.
    EXPECT_EQ(Thrown([&] { fsiFileCreate(Path("link.txt")); }).left(27), "Error vcl:CreateFile.1921: ");
    EXPECT_EQ(ReadText(target), "outside");

    // A read-only target: the attribute-clearing retry must not reach it either.
    MakeReadOnly(target);
    // Permissions are read before the three calls so the later comparison shows that none of them
    // changed the target.
    const fs::perms before = Perms(target);
    EXPECT_FALSE(Thrown([&] { fsiFileCreate(Path("link.txt")); }).isEmpty());
    EXPECT_FALSE(Thrown([&] { fsiAttrSet(Path("link.txt"), 0); }).isEmpty());
    EXPECT_FALSE(Thrown([&] { fsiDateSet(Path("link.txt"), 0); }).isEmpty());
    EXPECT_EQ(Perms(target), before);
    EXPECT_EQ(ReadText(target), "outside");

    // Deleting the link removes the link only.
    fsiFileDelete(Path("link.txt"));
    // Checking symlink_status shows that the link entry itself is gone, not merely that it no
    // longer resolves.
    EXPECT_FALSE(fs::exists(fs::symlink_status(P(Path("link.txt")))));
    EXPECT_EQ(ReadText(target), "outside");
}

TEST_F(Fsi, AFailedRetryPutsTheAttributesBack)
{
    // A running program cannot be opened for writing (ETXTBSY), whatever its
    // attributes: the retry after clearing read-only fails too.
    const QString program = Path("prog");
    // A copy of /bin/sleep with read and execute bits but no write bits runs for 30 seconds, so it
    // is busy while fsiFileCreate tries to open it for writing.
    ASSERT_TRUE(QFile::copy("/bin/sleep", program));
    fs::permissions(P(program), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec);
    QProcess running;
    running.start(program, {"30"});
    // The test skips rather than fails where the temporary folder forbids running programs or the
    // kernel allows the open.
    if (!running.waitForStarted(5000))
        GTEST_SKIP() << "cannot run a program from the temporary folder (noexec?)";
    const fs::perms before = Perms(program);
    const QString message = Thrown([&] { fsiFileCreate(program); });
    // The process is killed and awaited before any check or skip, so the copy never outlives the
    // test.
    running.kill();
    running.waitForFinished(5000);
    if (message.isEmpty())
        GTEST_SKIP() << "this kernel lets a running program be opened for writing";
    EXPECT_TRUE(message.startsWith("Error vcl:CreateFile.32: ")) << message.toStdString();
    // Matching before shows that the write bits cleared for the retry were put back after the
    // retry failed with code 32.
    EXPECT_EQ(Perms(program), before);
}

TEST_F(Fsi, WritesAreWholeAndErrorsThrow)
{
    QByteArray block(100000, 'q');
    FileHandle h = fsiFileCreate(Path("big.bin"));
    // A seek with FILE_END returns the new offset: 0 in the fresh file, and the full size after
    // reopening.
    EXPECT_EQ(fsiFileSeek(h, 0, FILE_END), 0u);
    EXPECT_EQ(fsiFileWrite(h, block.constData(), uint32_t(block.size())), uint32_t(block.size()));
    fsiFileFlush(h);
    fsiFileClose(h);
    fsiFileClose(h); // a second close of the same variable does nothing

    h = fsiFileOpen(Path("big.bin"));
    EXPECT_EQ(fsiFileSeek(h, 0, FILE_END), uint64_t(block.size()));
    EXPECT_EQ(fsiFileSeek(h, 0, FILE_BEGIN), 0u);
    // The read asks for 10 bytes more than the file holds and returns exactly the file's size,
    // because the end of the file cuts it short.
    QByteArray back(block.size() + 10, 0);
    EXPECT_EQ(fsiFileRead(h, back.data(), uint32_t(back.size())), uint32_t(block.size()));
    EXPECT_EQ(back.left(block.size()), block);
    // A descriptor open for reading refuses a write: the write throws.
    EXPECT_TRUE(Thrown([&] { fsiFileWrite(h, "x", 1); }).startsWith("Error vcl:WriteFile."));
    fsiFileClose(h);
}

TEST_F(Fsi, AttributesTimesAndModeRoundTrip)
{
    const FILETIME when = 133000000001234567ull; // 100-ns ticks, not a whole second
    FileHandle h = fsiFileCreate(Path("f.txt"));
    // Mode 0751 followed by read-only must read back as 0551, and the same call sets the write
    // time down to the 100-ns tick.
    fsiFileSetMode(h, 0751);
    fsiFileSetInfo(h, FILE_ATTRIBUTE_READONLY, &when);
    const FileStatus status = fsiFileGetInfo(h);
    fsiFileClose(h);
    EXPECT_EQ(status.LastWrite, when);
    EXPECT_EQ(status.Mode, 0551u); // read-only clears every write bit

    TSearchRec rec;
    // FindFirst answers 0 when the name is found and fills rec with its attributes, time and mode.
    ASSERT_EQ(FindFirst(rec, Path("f.txt"), 0x1FF), 0u);
    EXPECT_EQ(rec.Attr, FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(rec.Time, when);
    FILETIME got = 0;
    EXPECT_EQ(fsiDateGet(Path("f.txt"), got), 0u);
    EXPECT_EQ(got, when);

    EXPECT_EQ(fsiAttrSet(Path("f.txt"), 0), 0u); // clearing restores the owner's write bit
    ASSERT_EQ(FindFirst(rec, Path("f.txt"), 0x1FF), 0u);
    EXPECT_EQ(rec.Attr, 0u);
    // 0551 with the owner's write bit back gives 0751 again.
    EXPECT_EQ(rec.Mode, 0751u);

    // Ten million ticks of 100 ns make one second, and the new time must read back exactly.
    EXPECT_EQ(fsiDateSet(Path("f.txt"), when + 10000000), 0u);
    EXPECT_EQ(fsiDateGet(Path("f.txt"), got), 0u);
    EXPECT_EQ(got, when + 10000000);

    // Hidden is a leading dot; folders are never read-only.
    WriteText(Path(".hidden"), "");
    ASSERT_EQ(FindFirst(rec, Path(".hidden"), 0x1FF), 0u);
    EXPECT_EQ(rec.Attr, FILE_ATTRIBUTE_HIDDEN);
    fsiFolderCreate(Path("sub"));
    // Setting read-only on a folder still answers 0, yet the folder reads back with only the
    // directory attribute.
    EXPECT_EQ(fsiAttrSet(Path("sub"), FILE_ATTRIBUTE_READONLY), 0u);
    ASSERT_EQ(FindFirst(rec, Path("sub"), 0x1FF), 0u);
    EXPECT_EQ(rec.Attr, FILE_ATTRIBUTE_DIRECTORY);
    fsiFolderDelete(Path("sub"));
}

TEST_F(Fsi, RenameAndReplace)
{
    WriteText(Path("tmp"), "new");
    WriteText(Path("target"), "old");
    // fsiFileReplace puts tmp's contents in place of target and removes tmp; fsiRename then moves
    // the file to a free name.
    fsiFileReplace(Path("tmp"), Path("target"));
    EXPECT_EQ(ReadText(Path("target")), "new");
    EXPECT_FALSE(QFile::exists(Path("tmp")));

    fsiRename(Path("target"), Path("moved"));
    EXPECT_EQ(ReadText(Path("moved")), "new");
}

TEST_F(Fsi, TracesAndErrorsReachTheLog)
{
    // AppLog is the global log the fsi calls write to. It points at this local TLog and is reset
    // to nullptr before log is destroyed. Level 5 keeps the open, close and error lines but not
    // the write trace.
    TLog log;
    log.SetLevel(5);
    AppLog = &log;
    const QString message = Thrown([&] { fsiFileOpen(Path("gone.txt")); });
    FileHandle h = fsiFileCreate(Path("w.txt"));
    // fd keeps the descriptor number, since fsiFileClose resets h.
    const FileHandle fd = h;
    fsiFileWrite(h, "x", 1); // level 6: not written at level 5
    fsiFileClose(h);
    AppLog = nullptr;
    const QString text = LogFileText(log);
    EXPECT_TRUE(text.contains("CreateFile (open) (\"")); // the path may be wrapped onto the next line
    EXPECT_TRUE(text.contains(message));
    EXPECT_TRUE(text.contains(QString("CloseHandle (%1)").arg(fd)));
    EXPECT_FALSE(text.contains("WriteFile ("));
}
