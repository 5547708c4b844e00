// The file a copy writes: its own short name beside the target, created
// exclusively and private until the commit, never confused with a user's
// file, and gone when the copy is given up.
#include "filesystem/TargetFile.h"

#include "filesystem/Fsi.h"
#include "platform/OsError.h"
#include "platform/PosixFile.h"
#include "platform/RootFolder.h"

#include "LocklessVolume.h"
#include "TestFiles.h"
#include "Tmpfs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include <sys/fsuid.h>
#include <unistd.h>

namespace fs = std::filesystem;

using namespace testfiles;

namespace {

// 1902-01-01 as a FILETIME.
constexpr FILETIME kBefore1902 = 94985568000000000ull;

// Lets an emptied target take whatever time its file system keeps.
bool AnyTime(FILETIME)
{
    return true;
}

fs::path P(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

fs::perms Perms(const QString& path)
{
    return fs::symlink_status(P(path)).permissions() & fs::perms::all;
}

FILETIME TimeOf(const QString& path)
{
    FILETIME time = 0;
    fsiDateGet(path, time);
    return time;
}

// Every entry of the folder: name and content ("" for a folder or a link).
std::map<QString, QByteArray> Entries(const QString& folder)
{
    std::map<QString, QByteArray> entries;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                            QDir::NoDotAndDotDot))
        entries[info.fileName()] = info.isSymLink() || info.isDir() ? QByteArray() : ReadFile(info.filePath());
    return entries;
}

class TargetFileTest : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return dir_.path() + u'/' + name; }

    // Creates the object's file and writes data into it.
    static void CreateAndWrite(TargetFile& file, const QByteArray& data)
    {
        file.Create();
        file.Write(data.constData(), uint32_t(data.size()));
    }

    QTemporaryDir dir_;
};

TEST(TargetFileName, OnlyTheExactPatternIsTemporary)
{
    const std::pair<const char*, bool> cases[] = {
        {".tessavine-0123456789abcdef.tmp", true},
        {".tessavine-ffffffffffffffff.tmp", true},
        {"x.tessavine.tmp", false},                   // the name a user may well have
        {".tessavine-0123456789ABCDEF.tmp", false},   // upper case is not ours
        {".tessavine-0123456789abcde.tmp", false},    // 15 digits
        {".tessavine-0123456789abcdef0.tmp", false},  // 17 digits
        {".tessavine-0123456789abcdeg.tmp", false},   // not hex
        {"a.tessavine-0123456789abcdef.tmp", false},  // something before
        {".tessavine-0123456789abcdef.tmp~", false},  // something after
        {".tessavine-0123456789abcdef.TMP", false},
        {"", false},
    };
    for (const auto& [name, temporary] : cases)
        EXPECT_EQ(TargetFile::IsTemporaryName(QString::fromLatin1(name)), temporary) << name;
}

TEST(TargetFileName, ATargetSetAsideNamesItsOwnName)
{
    const std::pair<const char*, const char*> cases[] = {
        {".tessavine-0123456789abcdef-report.doc", "report.doc"},
        {".tessavine-0123456789abcdef--x", "-x"},
        {".tessavine-0123456789abcdef-.tmp", ".tmp"},
        {".tessavine-0123456789abcdef.tmp", ""},   // a temporary file
        {".tessavine-0123456789abcdef-", ""},      // no name
        {".tessavine-0123456789ABCDEF-x", ""},     // upper case is not ours
        {".tessavine-0123456789abcde-x", ""},      // 15 digits
        {"report.doc12345678", ""},                // a stray no run can tell from a user's file
        {"f100.ntfs-3g-0000000002", ""},
    };
    for (const auto& [name, original] : cases)
        EXPECT_EQ(TargetFile::AsideOriginal(QString::fromLatin1(name)), QString::fromLatin1(original)) << name;
}

TEST_F(TargetFileTest, WritesPrivatelyUnderItsOwnNameAndCommitsModeTimeAndContent)
{
    WriteFile(Path("doc.txt"), "old content", kOld);
    const FILETIME time = TimeOf(Path("doc.txt")) + 12345678;
    TargetFile file(Path("doc.txt"));
    CreateAndWrite(file, "new content");

    const QFileInfo temp(file.TemporaryPath());
    EXPECT_EQ(temp.path(), dir_.path());
    EXPECT_TRUE(TargetFile::IsTemporaryName(temp.fileName())) << temp.fileName().toStdString();
    EXPECT_EQ(Perms(file.TemporaryPath()), fs::perms::owner_read | fs::perms::owner_write)
        << "nobody else may read the copy while it is written";
    EXPECT_EQ(ReadFile(Path("doc.txt")), "old content") << "the target is kept until the commit";

    file.Commit(0754, time);

    EXPECT_TRUE(file.Committed());
    EXPECT_EQ(ReadFile(Path("doc.txt")), "new content");
    EXPECT_EQ(Perms(Path("doc.txt")), fs::perms(0754));
    EXPECT_EQ(TimeOf(Path("doc.txt")), time);
    EXPECT_EQ(Entries(dir_.path()).size(), 1u) << "nothing is left beside the target";
}

TEST_F(TargetFileTest, ACopyWhoseTimeDidNotTakeNeverTakesTheName)
{
    WriteFile(Path("doc.txt"), "old content", kOld);
    const FILETIME time = TimeOf(Path("doc.txt")) + 12345678;
    TargetFile file(Path("doc.txt"));
    // As a file system that keeps another time than the one set.
    file.CheckTime([](FILETIME, FILETIME) { return false; });
    CreateAndWrite(file, "new content");
    file.SetFinal(0644, time);

    EXPECT_THROW(file.Flush(), Exception);
    // Settled again, as a caller that missed the first failure would.
    try {
        file.Settle(true);
        ADD_FAILURE() << "a copy given up was settled";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), TargetFile::TimeNotKeptText(time, TimeOf(file.TemporaryPath())));
    }

    EXPECT_FALSE(file.Committed());
    EXPECT_EQ(ReadFile(Path("doc.txt")), "old content");
    file.Discard();
    EXPECT_EQ(Entries(dir_.path()).size(), 1u);
}

TEST_F(TargetFileTest, TheLongestNameATargetCanHaveIsWritten)
{
    const QString name = QString(251, u'n') + ".txt";
    ASSERT_EQ(QFile::encodeName(name).size(), 255);
    TargetFile file(Path(name));
    CreateAndWrite(file, "content");
    file.Commit(0644, TimeOf(dir_.path()));
    EXPECT_EQ(ReadFile(Path(name)), "content");
}

// The creation never opens an existing name, whatever stands there: a
// user's file, or a link another account planted to receive the content.
TEST_F(TargetFileTest, TheCreationNeverOpensAnExistingNameNorFollowsALink)
{
    const QString taken = Path(".tessavine-0123456789abcdef.tmp");
    WriteFile(Path("secret"), "root's own", kOld);
    fs::permissions(P(Path("secret")), fs::perms::owner_read | fs::perms::owner_write);
    const std::pair<const char*, std::function<void()>> plants[] = {
        {"a file", [&] { WriteFile(taken, "the user's", kOld); }},
        {"a link to a file", [&] { fs::create_symlink(P(Path("secret")), P(taken)); }},
        {"a dangling link", [&] { fs::create_symlink(P(Path("nowhere")), P(taken)); }},
    };
    for (const auto& [what, plant] : plants) {
        SCOPED_TRACE(what);
        fs::remove(P(taken));
        plant();
        const auto before = Entries(dir_.path());

        EXPECT_EQ(PosixCreateNewFile(taken), InvalidFileHandle);
        EXPECT_EQ(GetLastError(), Win32::ERROR_FILE_EXISTS);
        EXPECT_EQ(Entries(dir_.path()), before);
        EXPECT_EQ(ReadFile(Path("secret")), "root's own");
    }
}

// Another account that may write the folder swaps the file for its own, or
// for a link: it is neither settled over the target nor removed.
TEST_F(TargetFileTest, AFileOrLinkPutInItsPlaceIsNeitherSettledNorRemoved)
{
    WriteFile(Path("secret"), "root's own", kOld);
    const std::pair<const char*, std::function<void(const QString&)>> swaps[] = {
        {"a file", [&](const QString& at) { WriteFile(at, "planted", kOld); }},
        {"a link", [&](const QString& at) { fs::create_symlink(P(Path("secret")), P(at)); }},
    };
    for (const auto& [what, swap] : swaps) {
        SCOPED_TRACE(what);
        WriteFile(Path("doc.txt"), "old content", kOld);
        QString temp;
        {
            TargetFile file(Path("doc.txt"));
            CreateAndWrite(file, "new content");
            temp = file.TemporaryPath();
            fs::rename(P(temp), P(Path("moved away")));
            swap(temp);

            EXPECT_TRUE(Thrown([&] { file.Commit(0644, 0); }).startsWith("Error vcl:ReplaceFile.80: "));
            EXPECT_FALSE(file.Committed());
        }
        EXPECT_EQ(ReadFile(Path("doc.txt")), "old content");
        EXPECT_TRUE(fs::exists(fs::symlink_status(P(temp)))) << "what took the name is not removed";
        EXPECT_EQ(ReadFile(Path("moved away")), "new content") << "nor our file under a name not ours";
        EXPECT_EQ(ReadFile(Path("secret")), "root's own");
        fs::remove(P(temp));
        fs::remove(P(Path("moved away")));
    }
}

TEST_F(TargetFileTest, DiscardRemovesItsOwnFileOnly)
{
    WriteFile(Path("doc.txt"), "old content", kOld);
    WriteFile(Path("doc.txt.tessavine.tmp"), "the user's", kOld);
    WriteFile(Path(".tessavine-0123456789abcdef.tmp"), "another run's", kOld);
    const auto before = Entries(dir_.path());
    QString temp;
    {
        TargetFile file(Path("doc.txt"));
        CreateAndWrite(file, "new content");
        temp = file.TemporaryPath();
        ASSERT_TRUE(QFileInfo::exists(temp));
    } // destroyed uncommitted
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_EQ(Entries(dir_.path()), before);
}

TEST_F(TargetFileTest, MissingFoldersAreMadeWithTheirModesUpToTheGivenDepth)
{
    {
        TargetFile file(Path("x/y/f.txt"));
        file.Create({0700, 0751});
        file.Commit(0644, 0);
    }
    EXPECT_EQ(Perms(Path("x")), fs::perms(0751));
    EXPECT_EQ(Perms(Path("x/y")), fs::perms(0700));
    EXPECT_TRUE(QFileInfo::exists(Path("x/y/f.txt")));

    // Only as many folders as there are modes: never the folders above them.
    TargetFile deeper(Path("p/q/f.txt"));
    EXPECT_TRUE(Thrown([&] { deeper.Create({0700}); }).startsWith("Error vcl:CreateFile.3: "));
    EXPECT_FALSE(QFileInfo::exists(Path("p")));
}

// The sweep of a folder removes the leftovers of other runs only, whatever
// times their file system shows: a file of this run (dated as old as the
// copy it holds, as sshfs shows its change time), a file a live run still
// holds, and another account's stay, and none of them is a failure.
TEST_F(TargetFileTest, TheLeftoverSweepRemovesOnlyFilesOfOtherRunsThatNoRunHolds)
{
    constexpr uint32_t run = 0x11111111;
    const QString left = Path(".tessavine-2222222200000001.tmp");
    const QString foreign = Path(".tessavine-3333333300000001.tmp");
    WriteFile(left, "part of a killed run's copy", kOld);
    WriteFile(foreign, "another account's", kOld);
    TargetFile ours(Path("ours.txt"), nullptr, run);
    CreateAndWrite(ours, "this run's");
    ours.SetFinal(0644, TimeOf(left));
    // By its name alone: one this run made a moment ago, not yet held.
    const QString justMade = Path(".tessavine-1111111100000002.tmp");
    WriteFile(justMade, "this run's", kOld);
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    // Another run's copy in flight, already dated as its source.
    TargetFile live(Path("live.txt"), nullptr, 0x44444444);
    CreateAndWrite(live, "another run's");
    live.SetFinal(0644, TimeOf(left));

    const TargetFile::Leftovers swept = TargetFile::RemoveLeftovers(dir_.path(), run, nullptr);

    EXPECT_EQ(swept.removed, 1);
    EXPECT_TRUE(swept.failed.empty());
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_EQ(ReadFile(foreign), "another account's");
    EXPECT_EQ(ReadFile(justMade), "this run's");
    ours.Settle(true);
    live.Settle(true);
    EXPECT_EQ(ReadFile(Path("ours.txt")), "this run's");
    EXPECT_EQ(ReadFile(Path("live.txt")), "another run's");
    // Another run's sweep takes what this run left.
    EXPECT_EQ(TargetFile::RemoveLeftovers(dir_.path(), 0x55555555, nullptr).removed, 1);
    EXPECT_FALSE(QFileInfo::exists(justMade));
}

// Another run's sweep going through the folder all the while never takes a
// file a copy has just made, before it could be held: every copy commits,
// emptied targets included. On a tmpfs, where no flush waits, the sweep
// passes often enough to meet the moment.
TEST_F(TargetFileTest, ASweepOfAnotherRunNeverTakesAFileJustMade)
{
    constexpr int kCopies = 6000;
    const QString folder = Path("t");
    const ScopedTmpfs volume(folder, "16M");
    if (!volume.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs (needs root with mount rights)";
    for (int i = 0; i < 4; ++i)
        WriteFile(folder + QString("/f%1.txt").arg(i), "old", kOld);
    const FILETIME time = TimeOf(folder + "/f0.txt");
    std::atomic<bool> done = false;
    std::thread sweeper([&folder, &done] {
        while (!done)
            TargetFile::RemoveLeftovers(folder, 0x22222222, nullptr);
    });
    int failed = 0;
    QString first;
    for (int i = 0; i < kCopies; ++i) {
        TargetFile file(folder + QString("/f%1.txt").arg(i % 4), nullptr, 0x11111111);
        try {
            CreateAndWrite(file, QByteArray::number(i));
            if (i % 2 == 1)
                file.EmptyTarget(AnyTime);
            file.Commit(0644, time);
        } catch (const Exception& e) {
            if (failed++ == 0)
                first = e.Message();
        }
    }
    done = true;
    sweeper.join();

    EXPECT_EQ(failed, 0) << "the first: " << first.toStdString();
    EXPECT_EQ(ReadFile(folder + "/f3.txt"), QByteArray::number(kCopies - 1));
}

// Where a lock fails for another cause than a holder, whatever the cause,
// no sweep can tell a live run's file from a leftover: every file stays,
// and none is a failure. A copy there, holding nothing, still commits.
TEST_F(TargetFileTest, WhereNoLockTellsTheSweepLeavesEveryFile)
{
    for (const int err : {ENOLCK, EOPNOTSUPP, EINVAL, EIO}) {
        SCOPED_TRACE(err);
        const QString folder = Path(QString("v%1").arg(err));
        const ScopedLocklessVolume volume(folder, err);
        if (!volume.Mounted())
            GTEST_SKIP() << "cannot mount a tmpfs (needs root with mount rights)";
        const QString left = folder + "/.tessavine-2222222200000001.tmp";
        WriteFile(left, "a killed run's copy, or a live one's", kOld);
        TargetFile live(folder + "/live.txt", nullptr, 0x44444444);
        CreateAndWrite(live, "another run's");

        const TargetFile::Leftovers swept = TargetFile::RemoveLeftovers(folder, 0x11111111, nullptr);

        EXPECT_EQ(swept.removed, 0);
        EXPECT_TRUE(swept.failed.empty());
        EXPECT_EQ(ReadFile(left), "a killed run's copy, or a live one's");
        live.Commit(0644, TimeOf(left));
        EXPECT_EQ(ReadFile(folder + "/live.txt"), "another run's");
    }
}

// A leftover that the sweep may not remove is listed with the reason.
TEST_F(TargetFileTest, ALeftoverThatCannotBeRemovedIsListedWithTheReason)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    const QString left = Path(".tessavine-2222222200000001.tmp");
    WriteFile(left, "part of a killed run's copy", kOld);
    // The account's own file, in a folder it may not change.
    ASSERT_EQ(::chown(QFile::encodeName(left).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
    ::setfsuid(65534);
    const TargetFile::Leftovers swept = TargetFile::RemoveLeftovers(dir_.path(), 0x11111111, nullptr);
    ::setfsuid(0);

    EXPECT_EQ(swept.removed, 0);
    ASSERT_EQ(swept.failed.size(), 1u);
    EXPECT_EQ(swept.failed[0].first, left);
    EXPECT_EQ(swept.failed[0].second, fsiErrorMessage(u"DeleteFile", Win32::ERROR_ACCESS_DENIED));
    EXPECT_TRUE(QFileInfo::exists(left));
}

// A temporary file a copy given up cannot remove is said, with the reason.
TEST_F(TargetFileTest, ATemporaryFileThatCannotBeRemovedIsSaid)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
    TargetFile file(Path("f.txt"));
    CreateAndWrite(file, "part of a copy");
    // Now acting as an account that may not change the folder.
    ::setfsuid(65534);
    file.Discard();
    ::setfsuid(0);

    EXPECT_EQ(file.LeftBehind(), fsiErrorMessage(u"DeleteFile", Win32::ERROR_ACCESS_DENIED));
    EXPECT_TRUE(QFileInfo::exists(file.TemporaryPath()));
}

// An existing target is emptied first and keeps the oldest time until the
// commit: an interrupted copy never leaves a target that looks newest. A
// copy given up leaves it so, as a kill does: the file keeps its name.
TEST_F(TargetFileTest, AnEmptiedTargetHoldsTheOldestTimeUntilTheCommit)
{
    WriteFile(Path("big.bin"), QByteArray(100000, 'o'), kOld);
    {
        TargetFile file(Path("big.bin"));
        file.Create();
        EXPECT_TRUE(file.EmptyTarget(AnyTime));
        file.Write("new", 3);
        EXPECT_TRUE(file.TargetEmptied());
        EXPECT_EQ(QFileInfo(Path("big.bin")).size(), 0);
        // The oldest time the file system keeps (1901 on ext4).
        EXPECT_LT(TimeOf(Path("big.bin")), kBefore1902);
        EXPECT_EQ(file.EmptiedTime(), TimeOf(Path("big.bin")));
    } // given up: the temporary file goes, the emptied target stays
    EXPECT_EQ(Entries(dir_.path()), (std::map<QString, QByteArray>{{"big.bin", QByteArray()}}));
    EXPECT_LT(TimeOf(Path("big.bin")), kBefore1902);
}

// The time the empty file got is not accepted (its file system dates it
// too late): it never takes the target's name, and the target keeps its
// content until the commit replaces it, or for good when the copy is given
// up.
TEST_F(TargetFileTest, AnEmptyFileWhoseTimeIsRefusedLeavesTheTargetAsItWas)
{
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "given up");
        WriteFile(Path("big.bin"), "old content", kOld);
        const FILETIME old = TimeOf(Path("big.bin"));
        {
            TargetFile file(Path("big.bin"));
            file.ExpectTarget();
            file.Create();
            FILETIME offered = 1;
            EXPECT_FALSE(file.EmptyTarget([&](FILETIME kept) {
                offered = kept;
                return false;
            }));
            EXPECT_LT(offered, kBefore1902) << "the time the file system kept is offered";
            EXPECT_FALSE(file.TargetEmptied());
            EXPECT_TRUE(file.TouchedFolders().empty());
            EXPECT_EQ(ReadFile(Path("big.bin")), "old content");
            EXPECT_EQ(TimeOf(Path("big.bin")), old);
            EXPECT_EQ(Entries(dir_.path()).size(), 2u) << "the target and the temporary file only";
            file.Write("new", 3);
            if (commit)
                file.Commit(0644, kBefore1902);
        }
        EXPECT_EQ(Entries(dir_.path()),
                  (std::map<QString, QByteArray>{{"big.bin", commit ? "new" : "old content"}}));
    }
}

// A program writes into the emptied target, or puts its own file in its
// place, while the copy is written: the commit leaves it, and so does the
// copy given up. An empty file put there (an editor saving an empty
// document) is told from ours by its inode alone.
TEST_F(TargetFileTest, AnEmptiedTargetWrittenIntoOrReplacedBeforeTheCommitStaysTheUsers)
{
    struct Case {
        const char* what;
        std::function<void(const QString&, const QByteArray&)> change;
        QByteArray users;
    };
    std::vector<Case> cases;
    for (const auto& [what, change] : kUsersChanges)
        cases.push_back({what, change, "the user's"});
    cases.push_back({"replaced by an empty file", kUsersChanges[1].second, QByteArray()}); // "replaced"
    for (const auto& [what, change, users] : cases) {
        SCOPED_TRACE(what);
        WriteFile(Path("big.bin"), QByteArray(100000, 'o'), kOld);
        {
            TargetFile file(Path("big.bin"));
            file.ExpectTarget();
            file.Create();
            EXPECT_TRUE(file.EmptyTarget(AnyTime));
            file.Write("new", 3);
            change(Path("big.bin"), users);

            EXPECT_EQ(Thrown([&] { file.Commit(0644, 0); }), TargetFile::ChangedText());
            EXPECT_FALSE(file.Committed());
        }
        EXPECT_EQ(ReadFile(Path("big.bin")), users);
        EXPECT_EQ(Entries(dir_.path()).size(), 1u) << "the temporary file is removed";
    }
}

// A read-only target is refused whichever way its copy goes, with the same
// error, and keeps its content.
TEST_F(TargetFileTest, AReadOnlyTargetIsNeitherEmptiedNorReplaced)
{
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "emptied first" : "through the temporary file");
        WriteFile(Path("ro.txt"), "old content", kOld);
        fs::permissions(P(Path("ro.txt")), fs::perms::owner_read | fs::perms::group_read);
        {
            TargetFile file(Path("ro.txt"));
            file.ExpectTarget();
            file.Create();
            const QString error = Thrown([&] {
                if (inPlace)
                    file.EmptyTarget(AnyTime);
                file.Write("new", 3);
                file.Commit(0644, 0);
            });
            EXPECT_TRUE(error.startsWith("Error vcl:ReplaceFile.5: ")) << error.toStdString();
            EXPECT_FALSE(file.TargetEmptied());
        }
        EXPECT_EQ(ReadFile(Path("ro.txt")), "old content");
        EXPECT_EQ(Entries(dir_.path()).size(), 1u);
    }
}

// The folder of a file being written moves out of the source's root, with a
// link to it or nothing left in its place, before the commit: the commit is
// refused, no name lands in the moved folder, outside the root now, and the
// temporary file is removed from it.
TEST_F(TargetFileTest, AFolderMovedOutOfTheRootBeforeTheCommitGetsNoName)
{
    ASSERT_TRUE(QDir().mkpath(Path("root/a")));
    ASSERT_TRUE(QDir().mkpath(Path("outside")));
    const std::shared_ptr<RootFolder> root = RootFolder::Open(Path("root"));
    ASSERT_TRUE(root);
    for (const bool link : {true, false}) {
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(std::string(link ? "a link" : "nothing") + " in its place, target " +
                         (existing ? "existing" : "new"));
            if (existing)
                WriteFile(Path("root/a/doc.txt"), "old content", kOld);
            {
                TargetFile file(Path("root/a/doc.txt"), root);
                CreateAndWrite(file, "new content");
                fs::rename(P(Path("root/a")), P(Path("outside/a")));
                if (link)
                    fs::create_directory_symlink(P(Path("outside/a")), P(Path("root/a")));

                const QString error = Thrown([&] { file.Commit(0644, 0); });
                EXPECT_TRUE(error.startsWith(QStringLiteral("Error vcl:ReplaceFile.%1: ").arg(link ? 1921 : 3)))
                    << error.toStdString();
                EXPECT_FALSE(file.Committed());
            }
            const auto left = Entries(Path("outside/a"));
            if (existing)
                EXPECT_EQ(left, (std::map<QString, QByteArray>{{"doc.txt", "old content"}}));
            else
                EXPECT_TRUE(left.empty()) << left.begin()->first.toStdString();
            fs::remove(P(Path("root/a")));
            fs::remove_all(P(Path("outside/a")));
            fs::create_directory(P(Path("root/a")));
        }
    }
}

} // namespace

TEST_F(TargetFileTest, ACopyFromAnOpenFileNamesTheSideThatFailed)
{
    WriteFile(Path("source.bin"), "0123456789", kOld);
    const FileHandle source = PosixOpenFile(Path("source.bin"));
    ASSERT_NE(source, InvalidFileHandle);
    // Open for writing only: reading it fails as a failing disk's read would.
    const FileHandle unreadable = PosixCreateFile(Path("unreadable.bin"));
    ASSERT_NE(unreadable, InvalidFileHandle);
    struct Close {
        FileHandle a, b;
        ~Close()
        {
            PosixClose(a);
            PosixClose(b);
        }
    } close{source, unreadable};

    TargetFile file(Path("copy.bin"));
    file.Create();
    bool sourceFailed = true;
    EXPECT_EQ(file.CopyFrom(source, 4, 100, sourceFailed), 6u) << "fewer only where the source ends";
    EXPECT_FALSE(sourceFailed);
    const QString error = Thrown([&] { file.CopyFrom(unreadable, 0, 10, sourceFailed); });
    EXPECT_TRUE(error.startsWith("Error vcl:fsiFileRead.")) << error.toStdString();
    EXPECT_TRUE(sourceFailed);
    file.Commit(0644, kBefore1902);
    EXPECT_EQ(ReadFile(Path("copy.bin")), "456789");
}

// ntfs-3g, out of room, refuses a new file for the room, then answers a
// new name as taken (EEXIST): for the file it cannot create and for the
// rename it cannot make. Where nothing has that name, the failure says what
// the file system answered and the room left, never that the target
// changed since the analysis.
TEST_F(TargetFileTest, ANameRefusedForWantOfRoomIsNeverTakenForAChangedTarget)
{
    if (QStandardPaths::findExecutable("mkntfs").isEmpty() || QStandardPaths::findExecutable("ntfs-3g").isEmpty())
        GTEST_SKIP() << "ntfs-3g is not installed";
    const QString image = Path("ntfs.img");
    const bool made = QProcess::execute("truncate", {"-s", "8M", image}) == 0 &&
                      QProcess::execute("sh", {"-c", "mkntfs -F -Q -q \"$0\" 2>/dev/null", image}) == 0;
    const ScopedVolume volume(Path("ntfs"), made ? QStringList{"-t", "ntfs-3g", image} : QStringList{});
    if (!volume.Mounted())
        GTEST_SKIP() << "cannot mount an NTFS image with ntfs-3g (needs root and FUSE)";
    const QString folder = Path("ntfs/d");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString noRoom = "File exists, yet nothing of that name exists (free on its volume: 0 bytes)";
    TargetFile file(folder + "/report.txt");
    file.CheckTarget([](const SEARCHENTRY* found) { return found == nullptr; });
    CreateAndWrite(file, "x");
    // Every byte, then every entry the volume has room for.
    {
        QFile filler(Path("ntfs/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        while (filler.write(QByteArray(64 << 10, 'f')) > 0 && filler.flush()) {
        }
    }
    // (Names of this length bring ntfs-3g to answer EEXIST.)
    const auto junk = [&folder](int i) { return QFile(folder + QStringLiteral("/j%1").arg(i, 5, 10, QChar(u'0'))); };
    for (int i = 0; junk(i).open(QIODevice::WriteOnly | QIODevice::NewOnly); ++i) {
    }

    QString error;
    for (int attempt = 0; attempt < 3 && !error.contains("File exists"); ++attempt) {
        TargetFile other(folder + "/other.txt");
        error = Thrown([&] { other.Create(); });
        ASSERT_FALSE(error.isEmpty()) << "created on a full volume";
    }
    EXPECT_EQ(error.toStdString(), ("Error vcl:CreateFile.80: " + noRoom).toStdString());

    error = Thrown([&] { file.Commit(0644, 0); });
    EXPECT_EQ(error.toStdString(), ("Error vcl:RenameFile.183: " + noRoom).toStdString());
    EXPECT_FALSE(QFileInfo::exists(folder + "/report.txt"));

    // A folder the synchronisation makes, with and without the source's mode.
    error = Thrown([&] { fsiFolderCreate(folder + "/sub/", nullptr); });
    EXPECT_EQ(error.toStdString(), ("Error vcl:CreateDir.183: " + noRoom).toStdString());
    error = Thrown([&] { fsiFolderCreate(folder + "/sub", 0755, nullptr); });
    EXPECT_EQ(error.toStdString(), ("Error vcl:CreateDir.183: " + noRoom).toStdString());
}
