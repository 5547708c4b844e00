// Starting programs without a shell, and the version texts.
#include "foundation/Procutils.h"

#include "WaitFor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The names in the folder.
QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// For its scope the test process adopts the orphans of what it starts (it is
// their subreaper), so that it can wait until every process it started, and
// any such a process left running, has ended.
class Adopter {
public:
    Adopter() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    ~Adopter() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

    // Reaps those that ended; true once none is left.
    static bool AllEnded()
    {
        pid_t pid;
        while ((pid = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
        }
        return pid < 0 && errno == ECHILD;
    }
};

TEST(StartProcess, NothingInAFileNameIsInterpreted)
{
    QTemporaryDir dir;
    const QString tricky = "a \"b\" 'c' $HOME; touch pwned `id` & |x| *";
    const Adopter adopter;
    ASSERT_TRUE(StartProcess("touch", "", nullptr, true, {dir.path() + "/" + tricky}));
    ASSERT_TRUE(WaitUntil(Adopter::AllEnded));
    EXPECT_EQ(Entries(dir.path()), QStringList{tricky}) << "and nothing else ran";
}

TEST(StartProcess, ParametersAreSplitWithTheirQuotes)
{
    QTemporaryDir dir;
    const QString params = "\"" + dir.path() + "/two words\" " + dir.path() + "/single";
    ASSERT_TRUE(StartProcess("touch", params, nullptr, false, {dir.path() + "/file"}));
    ASSERT_TRUE(WaitUntil([&] { return Entries(dir.path()).size() >= 3; }));
    EXPECT_EQ(Entries(dir.path()), (QStringList{"file", "single", "two words"}));
}

TEST(StartProcess, NoDescriptorIsInherited)
{
    QTemporaryDir dir;
    const int open = ::open("/dev/null", O_RDONLY); // deliberately not close-on-exec
    ASSERT_GE(open, 0);
    // The file comes as $0: the script marks whether the descriptor reached it.
    const QString script =
        QString("-c \"if test -e /proc/self/fd/%1; then touch $0.open; else touch $0.closed; fi\"").arg(open);
    const bool started = StartProcess("sh", script, nullptr, false, {dir.path() + "/fd"});
    ::close(open);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitUntil([&] { return !Entries(dir.path()).isEmpty(); }));
    EXPECT_EQ(Entries(dir.path()), QStringList{"fd.closed"});
}

TEST(StartProcess, AProgramPathWithBlanksStartsAndAMissingOneFails)
{
    QTemporaryDir dir;
    const QString tools = dir.path() + "/my tools";
    ASSERT_TRUE(QDir().mkpath(tools));
    const QString program = tools + "/touch it";
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable("touch"), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
    ASSERT_TRUE(StartProcess(program, "", nullptr, false, {dir.path() + "/made"}));
    EXPECT_TRUE(WaitUntil([&] { return QFileInfo::exists(dir.path() + "/made"); }));

    EXPECT_FALSE(StartProcess(tools + "/missing", "", nullptr, false));
    EXPECT_FALSE(StartProcess("no-such-program-anywhere", "", nullptr, false));
    EXPECT_FALSE(StartProcess("", "", nullptr, false));
}

TEST(VersionText, FileVersionAndFlags)
{
    VS_FIXEDFILEINFO info {};
    info.dwFileVersionMS = 0x00010002;
    info.dwFileVersionLS = 0x0003FFFF;
    EXPECT_EQ(FixedFileInfoText(info), "1.2.3.65535");
    info.dwFileFlags = VS_FF_DEBUG | VS_FF_PRIVATEBUILD;
    info.dwFileFlagsMask = 0; // the mask is not applied
    EXPECT_EQ(FixedFileInfoText(info), "1.2.3.65535.debug.privateBld");
    info.dwFileFlags = 0x3F;
    EXPECT_EQ(FixedFileInfoText(info), "1.2.3.65535.debug.prerelease.privateBld.specialBld");

    // The program's own version comes from the build.
    const QString own = GetVersionText();
    EXPECT_TRUE(own.startsWith(QString(TESSAVINE_VERSION) + ".")) << qPrintable(own);

    // A program file that is no PE image has no version resource.
    VS_FIXEDFILEINFO none {};
    EXPECT_FALSE(GetFixedFileInfo(none, QCoreApplication::applicationFilePath()));
}

} // namespace
