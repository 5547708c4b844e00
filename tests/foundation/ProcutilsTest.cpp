// Starting programs without a shell, and the version texts.
#include "foundation/Procutils.h"

#include "WaitFor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Waits until the folder holds count entries, then gives their names.
QStringList EntriesSoon(const QString& folder, int count)
{
    QElapsedTimer waited;
    waited.start();
    QStringList names;
    do {
        names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        if (names.size() >= count)
            break;
        QThread::msleep(20);
    } while (waited.elapsed() < 30000);
    return names;
}

TEST(StartProcess, NothingInAFileNameIsInterpreted)
{
    QTemporaryDir dir;
    const QString tricky = "a \"b\" 'c' $HOME; touch pwned `id` & |x| *";
    ASSERT_TRUE(StartProcess("touch", "", nullptr, true, {dir.path() + "/" + tricky}));
    EXPECT_EQ(EntriesSoon(dir.path(), 1), QStringList{tricky});
    QThread::msleep(200);
    EXPECT_EQ(EntriesSoon(dir.path(), 1), QStringList{tricky}) << "and nothing else ran";
}

TEST(StartProcess, ParametersAreSplitWithTheirQuotes)
{
    QTemporaryDir dir;
    const QString params = "\"" + dir.path() + "/two words\" " + dir.path() + "/single";
    ASSERT_TRUE(StartProcess("touch", params, nullptr, false, {dir.path() + "/file"}));
    EXPECT_EQ(EntriesSoon(dir.path(), 3), (QStringList{"file", "single", "two words"}));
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
    EXPECT_EQ(EntriesSoon(dir.path(), 1), QStringList{"fd.closed"});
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
    EXPECT_TRUE(AppearsSoon(dir.path() + "/made"));

    EXPECT_FALSE(StartProcess(tools + "/missing", "", nullptr, false));
    EXPECT_FALSE(StartProcess("no-such-program-anywhere", "", nullptr, false));
    EXPECT_FALSE(StartProcess("", "", nullptr, false));
    EXPECT_TRUE(ShellOpen(""));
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
