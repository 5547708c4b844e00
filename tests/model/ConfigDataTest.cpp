/*
 * Tests for CFGDATA, the settings object, checked against its ini file on disk and against the
 * text of an application log. The fixture removes the settings file before and after each test,
 * and installs its own TLog as AppLog at level 0, so each test starts as a first run and can
 * search the log for messages. A CFGDATA that reaches the end of its scope leaves the file
 * written, and a new one reads it back. The cases cover the defaults and the file's mode, round
 * trips of masks, tools and log level, failed saves, files other accounts control, when the
 * first-start help is due, and how the two-file viewer is started.
 */
#include "filesystem/Filematch.h"
#include "filesystem/Password.h"
#include "foundation/Log.h"
#include "model/Config_data.h"
#include "platform/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "LogText.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class ConfigDataTest : public ::testing::Test {
protected:
    // The path where CFGDATA keeps its settings; the tests create, inspect and remove the file
    // here.
    QString path = CFGDATA::SettingsIni();

    void SetUp() override
    {
        QFile::remove(path);
        log.SetLevel(0);
        AppLog = &log;
    }
    void TearDown() override
    {
        // AppLog is cleared before the fixture's log member is destroyed, so nothing writes to a
        // dead log.
        AppLog = nullptr;
        QFile::remove(path);
    }

    QString LogText()
    {
        return LogFileText(log);
    }
    static QByteArray Bytes(const QString& file)
    {
        QFile f(file);
        // A missing or unreadable file gives empty bytes.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    TLog log;
};

TEST_F(ConfigDataTest, FirstRunGivesTheDefaultsAndTheSavedFileIsPrivate)
{
    EXPECT_TRUE(path.endsWith("/Tessavine/tessavine.ini")) << path.toStdString();
    {
        CFGDATA config;
        EXPECT_TRUE(config.ShowHelp);
        EXPECT_EQ(config.VersionMasks().GetText(), "*.exe;*.dll;*.ocx;*.bpl;*.scr;*.drv;*.vxd;*.cpl;*.sys;*.ax;*.acm");
        EXPECT_EQ(config.Tools[CFGDATA::TextViewer].File, "xdg-open");
        // Only the text viewer has a default program, so it alone is ready. Index 3 lies past the
        // known tools and is never ready.
        EXPECT_FALSE(config.IsToolReady(CFGDATA::DiffViewer));
        EXPECT_FALSE(config.IsToolReady(CFGDATA::HexViewer));
        EXPECT_TRUE(config.IsToolReady(CFGDATA::TextViewer));
        EXPECT_FALSE(config.IsToolReady(3));
        EXPECT_FALSE(config.Tools[CFGDATA::DiffViewer].SingleFile);
        EXPECT_TRUE(config.Tools[CFGDATA::HexViewer].SingleFile);
    }
    const QFileDevice::Permissions modeBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                              QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                              QFileDevice::ReadOther | QFileDevice::WriteOther |
                                              QFileDevice::ExeOther;
    ASSERT_TRUE(QFile::exists(path));
    // Only the owner's read and write bits may be set on the saved file.
    EXPECT_EQ(QFile::permissions(path) & modeBits, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const TIniFile ini(path);
    // A first run stores ShowHelp as this text, and the next load takes it to mean the help is
    // already shown.
    EXPECT_EQ(ini.ReadString("Generic", "ShowHelp", ""), "nevermore!");
    EXPECT_EQ(ini.ReadInteger("Log", "level", -1), 0);

    CFGDATA again;
    EXPECT_FALSE(again.ShowHelp);
}

TEST_F(ConfigDataTest, SettingsAndTheLogLevelRoundTrip)
{
    {
        CFGDATA config;
        // Masks are stored in lower case, so "*.EXE" is read back as "*.exe".
        config.SetVersionMasks("*.EXE;*.so");
        config.Tools[CFGDATA::DiffViewer].File = "/usr/bin/meld";
        config.Tools[CFGDATA::DiffViewer].Params = "--label \"a b\" C:\\x";
        config.Tools[CFGDATA::HexViewer].File = "ghex";
        config.Tools[CFGDATA::TextViewer].File.clear();
        config.Tools[CFGDATA::TextViewer].Params = "--new-window";
        // The log level is saved with the settings, so it is set before Save. It is then reset to
        // 0 to show that the next load brings back 5.
        log.SetLevel(5);
        EXPECT_TRUE(config.Save());
    }
    log.SetLevel(0);
    CFGDATA config;
    EXPECT_EQ(log.Level(), 5);
    EXPECT_EQ(config.VersionMasks().GetText(), "*.exe;*.so");
    EXPECT_EQ(config.Tools[CFGDATA::DiffViewer].File, "/usr/bin/meld");
    EXPECT_EQ(config.Tools[CFGDATA::DiffViewer].Params, "--label \"a b\" C:\\x");
    EXPECT_EQ(config.Tools[CFGDATA::HexViewer].File, "ghex");
    // Params without a File: not ready, and no default put in its place.
    EXPECT_EQ(config.Tools[CFGDATA::TextViewer].File, "");
    EXPECT_FALSE(config.IsToolReady(CFGDATA::TextViewer));

    // A level beyond the scale is kept as read and saved back unchanged.
    config.GetIni().WriteString("Log", "level", "9");
    // An empty VersionFiles gives an empty mask list, and an empty list matches every name.
    config.GetIni().WriteString("Generic", "VersionFiles", "");
    config.Load();
    EXPECT_EQ(log.Level(), 9);
    EXPECT_TRUE(log.IsEnabled(6));
    EXPECT_TRUE(config.VersionMasks().IsEmpty());
    EXPECT_TRUE(config.VersionMasks().Match(u"anything.txt"));
    EXPECT_TRUE(config.Save());
    EXPECT_EQ(TIniFile(path).ReadInteger("Log", "level", -1), 9);
}

TEST_F(ConfigDataTest, AFailedSaveIsReportedAndLogged)
{
    CFGDATA config;
    log.SetLevel(2);
    // A folder in the file's place cannot be replaced.
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_FALSE(config.Save());
    EXPECT_TRUE(LogText().contains("- CFGDATA.Save () failed!"));
    QDir(path).removeRecursively();
}

// The settings name programs that run under the sources' accounts: a file
// another account owns or may write is not read and not written over.
TEST_F(ConfigDataTest, ASettingsFileOthersControlIsRefused)
{
    // Had this file been used, the hex tool would be ready, the help marked as shown and the level
    // set to 0. The checks below show none of that happened.
    const QByteArray planted = "[Log]\nlevel=0\n[Generic]\nShowHelp=nevermore!\n"
                               "[Generic.Tools.Hex_Editor]\nFile=/tmp/planted-tool\n";
    const QByteArray native = QFile::encodeName(path);
    struct Case {
        const char* what;
        unsigned mode;
        bool otherOwner;
    };
    for (const Case& c : {Case{"writable by others", 0666, false}, Case{"another account's", 0600, true}}) {
        SCOPED_TRACE(c.what);
        // Giving a file to another account needs root, so that case is skipped for other users.
        if (c.otherOwner && ::geteuid() != 0)
            continue; // only root can give a file away
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(planted);
        f.close();
        ASSERT_EQ(::chmod(native.constData(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(native.constData(), 65534, 65534), 0);
        }

        log.SetLevel(2);
        const QString message =
            "The settings file " + path + " is not owned by this account or is writable by others; it is not used.";
        {
            // Loading, checking and the failed save all happen within this scope, so the log holds
            // both refusal messages before the text is read.
            CFGDATA config;
            EXPECT_EQ(log.Level(), 2) << "the level is not read from the refused file";
            EXPECT_FALSE(config.IsToolReady(CFGDATA::HexViewer));
            EXPECT_FALSE(config.ShowHelp) << "no first start: it would come back on every start";
            EXPECT_FALSE(config.Save());
        }
        EXPECT_EQ(Bytes(path), planted) << "never written over";
        // The log breaks long lines with "\n  >"; removing it joins them again so the whole
        // message can be found.
        const QString text = LogText().replace("\n  >", ""); // long lines joined again
        EXPECT_GE(text.count(message), 2) << qPrintable(text); // on loading and on each save
        EXPECT_TRUE(text.contains("- CFGDATA.Save () failed!"));
        QFile::remove(path);
    }
}

// The first-start help is due when there is no settings file, or one that
// was read and never saved by the program; not when the file is there but
// cannot be used, which no save mends.
TEST_F(ConfigDataTest, TheFirstStartHelpIsDueOnlyWithoutASettingsFileOrASavedOne)
{
    const QByteArray native = QFile::encodeName(path);
    const struct {
        const char* what;
        const char* text; // null: no file; empty: a folder in the file's place
        unsigned mode;
        bool showHelp;
    } cases[] = {
        {"no file", nullptr, 0600, true},
        {"never saved", "[Log]\nlevel=0\n", 0600, true},
        {"saved", "[Generic]\nShowHelp=nevermore!\n", 0600, false},
        {"refused, never saved", "[Log]\nlevel=0\n", 0660, false},
        {"a folder in its place", "", 0700, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A null text means no file, an empty text means a folder, and any other text is written
        // and given the case's mode. Mode 0660 lets the group write the file, so that file is
        // refused.
        if (c.text && !*c.text) {
            ASSERT_TRUE(QDir().mkpath(path));
        } else if (c.text) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.text);
            f.close();
            ASSERT_EQ(::chmod(native.constData(), c.mode), 0);
        }
        {
            CFGDATA config;
            EXPECT_EQ(config.ShowHelp, c.showHelp);
            // Loading again must reach the same answer about the help.
            config.Load();
            EXPECT_EQ(config.ShowHelp, c.showHelp) << "read again";
        }
        // The folder case needs the recursive removal; the file cases need the plain remove.
        QDir(path).removeRecursively();
        QFile::remove(path);
    }
}

TEST_F(ConfigDataTest, TheDifferenceViewerGetsBothFilesEachAsOneArgument)
{
    QTemporaryDir dir;
    const QString viewer = dir.filePath("viewer.sh");
    {
        QFile script(viewer);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script writes its first three arguments, joined by '|', to viewer.sh.out, so the
        // test can see exactly how the files were passed.
        script.write("#!/bin/sh\nprintf '%s|%s|%s' \"$1\" \"$2\" \"$3\" > \"$0.out\"\n");
    }
    QFile::setPermissions(viewer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString out = viewer + ".out";
    CFGDATA config;
    config.Tools[CFGDATA::DiffViewer].File = viewer;
    config.Tools[CFGDATA::DiffViewer].Params = "--two";
    config.Tools[CFGDATA::HexViewer].File = "/bin/true";
    TPassword ownAccount;

    // The difference viewer needs two files, so the first call only remembers this one and returns
    // 1.
    EXPECT_EQ(config.RunTool(CFGDATA::DiffViewer, "/first file;$x", ownAccount), 1); // only remembered
    EXPECT_TRUE(config.IsToolPending(CFGDATA::DiffViewer));
    EXPECT_FALSE(config.IsToolPending(CFGDATA::HexViewer));
    // Starting another tool drops the remembered file for the difference viewer.
    EXPECT_EQ(config.RunTool(CFGDATA::HexViewer, "/other", ownAccount), 1);
    EXPECT_FALSE(config.IsToolPending(CFGDATA::DiffViewer)); // discarded by the other start

    EXPECT_EQ(config.RunTool(CFGDATA::DiffViewer, "/first file;$x", ownAccount), 1);
    EXPECT_FALSE(QFile::exists(out));
    // The second file starts the viewer with Params, then the first file, then this one. Each path
    // stays a single argument despite spaces, quotes, ';' and '$'.
    EXPECT_EQ(config.RunTool(CFGDATA::DiffViewer, "/second \"file\"", ownAccount), 1);
    // The viewer runs on its own, so the test waits for its output rather than reading it at once.
    ASSERT_TRUE(WaitUntil([&] { return QFile(out).size() > 0; }));
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "--two|/first file;$x|/second \"file\"");
    EXPECT_FALSE(config.IsToolPending(CFGDATA::DiffViewer));
    // An unknown tool index starts nothing and returns 0.
    EXPECT_EQ(config.RunTool(3, "/x", ownAccount), 0);
}

} // namespace
