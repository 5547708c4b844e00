// What a synchronisation leaves on its targets: a copy is private while it is
// written and takes its source's mode and time, folders take their source's
// mode, any name that fits a folder can be copied, a user's files are items
// whatever their names, and a copy killed part-way never looks newest.
#include "TaskFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <filesystem>
#include <thread>

using namespace taskfixture;

namespace {

namespace fs = std::filesystem;

fs::path P(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

fs::perms Perms(const QString& path)
{
    return fs::symlink_status(P(path)).permissions() & fs::perms::all;
}

class CopyTargetTest : public TaskTest {};

TEST_F(CopyTargetTest, ACopyIsPrivateWhileWrittenAndTakesItsSourceModeAtTheEnd)
{
    AddSource("a");
    AddSource("b");
    constexpr qsizetype kSize = 32 << 20;
    WriteFile(Path("a/big.bin"), QByteArray(kSize, 'n'), kNew);
    fs::permissions(P(Path("a/big.bin")), fs::perms(0664));
    ASSERT_TRUE(Analyze().empty());

    auto task = std::make_shared<TTask_Synch>(&tree_);
    Start(task);
    // Held while the copy is under way, the task lock stops the copy at its
    // next report, before its end: its file is then being written.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        task->Lock();
        if (progress_->FileSize == uint64_t(kSize) && progress_->FileDone < uint64_t(kSize))
            break;
        task->Unlock();
        ASSERT_LT(waited.elapsed(), 60000) << "the copy was never seen under way";
        std::this_thread::yield();
    }
    ASSERT_TRUE(WaitUntil([&] { return !TempFiles(Path("b")).isEmpty(); }));
    const QStringList written = QDir(Path("b")).entryList(QDir::Files | QDir::Hidden);
    const fs::perms whileWritten = written.size() == 1 ? Perms(Path("b/" + written[0])) : fs::perms::none;
    task->Unlock();
    ASSERT_TRUE(task->WaitFor(60000));

    ASSERT_EQ(written.size(), 1);
    EXPECT_NE(written[0], "big.bin") << "a missing target is not written under its own name";
    EXPECT_EQ(whileWritten, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(Texts(*errors_).empty());
    EXPECT_EQ(Perms(Path("b/big.bin")), fs::perms(0664));
    EXPECT_TRUE(TempFiles(dir_.path()).isEmpty());
}

TEST_F(CopyTargetTest, ANameAsLongAsAFolderAllowsIsCopiedEveryWay)
{
    const QString name = QString(251, u'n') + ".txt";
    AddSource("a");
    AddSource("b", "always"); // an older copy, replaced
    AddSource("c");           // none: created
    AddSource("d");           // an older copy above the threshold: emptied, then replaced
    WriteFile(Path("a/" + name), "new", kNew);
    WriteFile(Path("b/" + name), "old", kOld);
    WriteFile(Path("d/" + name), "old", kOld);
    ASSERT_TRUE(Analyze().empty());

    const std::vector<QString> errors = Synchronise();

    EXPECT_TRUE(errors.empty()) << Joined(errors);
    for (const char* target : {"b", "c", "d"})
        EXPECT_EQ(ReadFile(Path(QString::fromLatin1(target) + "/" + name)), "new") << target;
}

// Only names of the copies' own pattern are left out; a user's file that
// merely looks temporary is synchronised like any other, and another run's
// leftover is left alone.
TEST_F(CopyTargetTest, AUsersFileThatLooksTemporaryIsAnItemAndALeftoverIsNot)
{
    const QString leftover = ".tessavine-0123456789abcdef.tmp";
    AddSource("a");
    AddSource("b");
    WriteFile(Path("a/notes.txt.tessavine.tmp"), "the user's notes", kNew);
    WriteFile(Path("a/" + leftover), "half a copy", kOld);
    ASSERT_TRUE(Analyze().empty());
    ASSERT_NE(Find("notes.txt.tessavine.tmp"), nullptr);
    EXPECT_EQ(Find(leftover), nullptr);

    const std::vector<QString> errors = Synchronise();

    EXPECT_TRUE(errors.empty()) << Joined(errors);
    EXPECT_EQ(ReadFile(Path("b/notes.txt.tessavine.tmp")), "the user's notes");
    EXPECT_EQ(ReadFile(Path("a/notes.txt.tessavine.tmp")), "the user's notes");
    EXPECT_EQ(ReadFile(Path("a/" + leftover)), "half a copy");
    EXPECT_FALSE(QFileInfo::exists(Path("b/" + leftover)));
}

// Files and folders are created with the permission bits of their source,
// exactly (the umask takes nothing away).
TEST_F(CopyTargetTest, CreatedFoldersTakeTheirSourceFoldersMode)
{
    AddSource("a");
    AddSource("b");
    WriteFile(Path("a/private/deep/f.txt"), "f", kNew);
    QDir().mkpath(Path("a/group"));
    const std::pair<const char*, fs::perms> modes[] = {
        {"private", fs::perms(0700)}, {"private/deep", fs::perms(0750)}, {"group", fs::perms(0775)}};
    for (const auto& [folder, mode] : modes)
        fs::permissions(P(Path("a/" + QString::fromLatin1(folder))), mode);
    ASSERT_TRUE(Analyze().empty());

    const std::vector<QString> errors = Synchronise();

    EXPECT_TRUE(errors.empty()) << Joined(errors);
    for (const auto& [folder, mode] : modes)
        EXPECT_EQ(Perms(Path("b/" + QString::fromLatin1(folder))), mode) << folder;
    EXPECT_EQ(ReadFile(Path("b/private/deep/f.txt")), "f");
}

// The child process of the next test: synchronises the two folders it is
// given, until it is killed.
constexpr char kChildVariable[] = "TESSAVINE_COPY_KILL_CHILD";
constexpr int kKillFiles = 4;
constexpr qsizetype kKillSize = 16 << 20;

QString KillFileName(int i)
{
    return QString("f%1.bin").arg(i);
}

// A file below folder that holds part of a copy: more than nothing, less
// than the whole.
bool HoldsAPartialCopy(const QString& folder)
{
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        if (info.size() > 0 && info.size() < kKillSize)
            return true;
    return false;
}

// Killed while a copy is part-way, the next analysis still finds the source's
// file the newest, whether the target was missing or held an older copy.
TEST_F(CopyTargetTest, ACopyKilledPartWayNeverLooksNewest)
{
    const QByteArray newData(kKillSize, 'n');
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        const QStringList folders = qEnvironmentVariable(kChildVariable).split(u'|');
        Source::Create(folders[0]);
        Source::Create(folders[1])->SetTmpFileMaxSize("never");
        Analyze();
        Synchronise();
        return;
    }

    for (const bool targetPresent : {false, true}) {
        SCOPED_TRACE(targetPresent ? "an older copy above the threshold" : "no copy");
        const QString set = targetPresent ? "present" : "missing";
        const QString a = Path(set + "/a"), t = Path(set + "/t");
        QDir().mkpath(t);
        for (int i = 0; i < kKillFiles; ++i) {
            WriteFile(a + "/" + KillFileName(i), newData, kNew);
            // Larger than the new content, so that a part of it is told apart.
            if (targetPresent)
                WriteFile(t + "/" + KillFileName(i), QByteArray(kKillSize + 4096, 'o'), kOld);
        }

        QProcess child;
        StartThisTestInChild(child, kChildVariable, a + "|" + t);
        ASSERT_TRUE(child.waitForStarted());
        const bool caught = WaitUntil([&] { return HoldsAPartialCopy(t); });
        child.kill();
        child.waitForFinished();
        ASSERT_TRUE(caught) << "the child was never caught in the middle of a copy";

        Source* sa = Source::Create(a);
        Source* st = Source::Create(t);
        ASSERT_TRUE(Analyze().empty());
        for (int i = 0; i < kKillFiles; ++i) {
            SCOPED_TRACE(KillFileName(i).toStdString());
            Structure* item = Find(KillFileName(i));
            ASSERT_NE(item, nullptr);
            const StructLink* copy = item->FindLink(st);
            const bool whole = copy && !copy->IsMissing() && ReadFile(copy->GetPath(PathRoot::Folder)) == newData;
            if (!whole) {
                EXPECT_EQ(item->Newest(), item->FindLink(sa)) << "a part-way copy looks newest";
            }
        }
        tree_.Clear();
        DeleteAllSources();
    }
}

} // namespace
