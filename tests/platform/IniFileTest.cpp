#include "platform/Exception.h"
#include "platform/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

unsigned ModeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

class IniFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath("test.ini");
};

TEST_F(IniFileTest, NamesMatchWithoutCaseAndValuesAreTakenLiterally)
{
    WriteBytes(path, "[Generic]\n"
                     "  VersionFiles = *.exe;*.dll  \n"
                     "Path=C:\\tools\\diff.exe\n"
                     "Quoted=\"a b\"\n"
                     "Empty=\n"
                     "[Générique]\n"
                     "Clé=x\n");
    const TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("GENERIC", "versionfiles", "d"), "*.exe;*.dll");
    EXPECT_EQ(ini.ReadString(" generic ", "PATH", "d"), "C:\\tools\\diff.exe");
    EXPECT_EQ(ini.ReadString("Generic", "Quoted", "d"), "\"a b\"");
    EXPECT_EQ(ini.ReadString("Generic", "Empty", "d"), "");
    EXPECT_EQ(ini.ReadString("GÉNÉRIQUE", "CLÉ", "d"), "x");
    EXPECT_EQ(ini.ReadString("Generic", "Missing", "d"), "d");
    EXPECT_EQ(ini.ReadString("Missing", "Path", "d"), "d");
    EXPECT_TRUE(ini.SectionExists("generic"));
    EXPECT_FALSE(ini.SectionExists("Log"));
    EXPECT_TRUE(ini.ValueExists("GENERIC", "empty"));
    EXPECT_FALSE(ini.ValueExists("Generic", "Missing"));

    const TIniFile none(dir.filePath("missing.ini"));
    EXPECT_EQ(none.ReadString("Generic", "Path", "def"), "def");
    EXPECT_EQ(none.ReadInteger("Log", "level", 5), 5);
    EXPECT_FALSE(QFile::exists(dir.filePath("missing.ini")));
}

TEST_F(IniFileTest, IntegersAreDecimalAndAnythingElseGivesTheDefault)
{
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"12", 12},         {" 7 ", 7},       {"-2147483634", -2147483634}, {"+3", 3}, {"", 99},
        {"abc", 99},        {"12abc", 99},    {"0x10", 99},                 {"2147483648", 99},
    };
    QByteArray text = "[S]\n";
    for (size_t i = 0; i < std::size(cases); ++i)
        text += "k" + QByteArray::number(qulonglong(i)) + "=" + cases[i].text + "\n";
    WriteBytes(path, text);
    TIniFile ini(path);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ini.ReadInteger("S", "k" + QString::number(i), 99), cases[i].expected) << cases[i].text;

    ini.WriteInteger("S", "Flags", int(0x8000000Eu));
    EXPECT_EQ(ini.ReadString("s", "flags", ""), "-2147483634");
    EXPECT_EQ(ini.ReadInteger("s", "flags", 0), int(0x8000000Eu));
}

TEST_F(IniFileTest, WritingAKeyKeepsEveryOtherByteOfTheFile)
{
    const QByteArray before = "; hand-written\r\n"
                              "[One]\r\n"
                              "a=1\r\n"
                              "B = 2\r\n"
                              "\r\n"
                              "[Two]\n"
                              "odd line without equal sign\n"
                              "bytes=\xff\xfe not UTF-8\n"
                              "[one]\n"
                              "a=shadowed\n";
    WriteBytes(path, before);
    TIniFile ini(path);

    ini.WriteString("ONE", "b", "3");        // replaced where it stands
    ini.WriteString("One", "New", "C:\\x");  // after the section's last entry
    ini.WriteString("Three", "k", "v");      // a new section at the end
    EXPECT_EQ(ReadBytes(path), "; hand-written\r\n"
                               "[One]\r\n"
                               "a=1\r\n"
                               "b=3\n"
                               "New=C:\\x\n"
                               "\r\n"
                               "[Two]\n"
                               "odd line without equal sign\n"
                               "bytes=\xff\xfe not UTF-8\n"
                               "[one]\n"
                               "a=shadowed\n"
                               "\n"
                               "[Three]\n"
                               "k=v\n");
    EXPECT_EQ(ini.ReadString("one", "A", ""), "1"); // the first section of a name wins
    EXPECT_EQ(ini.ReadString("One", "new", ""), "C:\\x");

    // A second object sees the changes of the first, and the first sees its.
    TIniFile other(path);
    EXPECT_EQ(other.ReadString("three", "K", ""), "v");
    other.WriteString("Three", "k", "w");
    EXPECT_EQ(ini.ReadString("Three", "k", ""), "w");
}

// A run of writes held by BeginUpdate is seen by reads at once and reaches
// the file in one replacement; held writes never written are dropped.
TEST_F(IniFileTest, HeldWritesReachTheFileOnceOrNotAtAll)
{
    const QByteArray before = "; kept\n[One]\na=1\n[Two]\nb=2\n";
    WriteBytes(path, before);
    {
        TIniFile ini(path);
        ini.BeginUpdate();
        ini.WriteString("One", "a", "changed");
        ini.WriteString("Two", "c", "3");
        ini.WriteString("Three", "d", "4");
        EXPECT_EQ(ini.ReadString("one", "A", ""), "changed");
        EXPECT_EQ(ReadBytes(path), before);
        // A write that cannot be stored stops the run; the file stays as it was.
        EXPECT_THROW(ini.WriteString("Three", "e", "line\nbreak"), Exception);
    }
    EXPECT_EQ(ReadBytes(path), before);

    TIniFile ini(path);
    ini.BeginUpdate();
    ini.WriteString("One", "a", "changed");
    ini.WriteString("Two", "c", "3");
    ini.EraseSection("two");
    ini.WriteString("Three", "d", "4");
    ini.UpdateFile();
    EXPECT_EQ(ReadBytes(path), "; kept\n[One]\na=changed\n\n[Three]\nd=4\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
}

TEST_F(IniFileTest, ErasingASectionRemovesItWithItsKeysOnly)
{
    WriteBytes(path, "[Source-0000]\nFolder=/a/\n\n[Source-0001]\nFolder=/b/\nLabel=b\n\n[source-0001]\nx=y\n"
                     "[Source-0002]\nFolder=/c/\n");
    TIniFile ini(path);
    ini.EraseSection("SOURCE-0001");
    EXPECT_FALSE(ini.SectionExists("Source-0001"));
    EXPECT_EQ(ini.ReadString("Source-0001", "Folder", "none"), "none");
    EXPECT_EQ(ReadBytes(path), "[Source-0000]\nFolder=/a/\n\n[Source-0002]\nFolder=/c/\n");

    // Erasing what is not there writes nothing, not even a new file.
    TIniFile fresh(dir.filePath("fresh.ini"));
    fresh.EraseSection("Source-0000");
    EXPECT_FALSE(QFile::exists(dir.filePath("fresh.ini")));
}

TEST_F(IniFileTest, ReplacesTheFileWholeLeavingNoTemporaryFileAndKeepsOrSetsItsMode)
{
    TIniFile settings(path, 0600);
    for (int i = 0; i < 20; ++i)
        settings.WriteInteger("Log", "level", i);
    EXPECT_EQ(settings.ReadInteger("Log", "level", -1), 19);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"test.ini"});
    EXPECT_EQ(ModeOf(path), 0600u);

    // A settings file left readable by others is made private at the next write.
    const QString wide = dir.filePath("wide.ini");
    WriteBytes(wide, "[Log]\nlevel=3\n");
    ASSERT_EQ(::chmod(QFile::encodeName(wide).constData(), 0644), 0);
    TIniFile(wide, 0600).WriteInteger("Log", "level", 3);
    EXPECT_EQ(ModeOf(wide), 0600u);

    // Without fixed bits a rewritten file keeps its own.
    const QString project = dir.filePath("p.qzv");
    WriteBytes(project, "[Source-0000]\nFolder=/a/\n");
    ASSERT_EQ(::chmod(QFile::encodeName(project).constData(), 0640), 0);
    TIniFile(project).WriteString("Source-0000", "Label", "x");
    EXPECT_EQ(ModeOf(project), 0640u);

    // A link in the file's place is replaced, never written through.
    const QString target = dir.filePath("target.txt");
    const QString link = dir.filePath("link.ini");
    WriteBytes(target, "precious\n");
    ASSERT_TRUE(QFile::link(target, link));
    TIniFile(link).WriteString("S", "k", "v");
    EXPECT_EQ(ReadBytes(target), "precious\n");
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadBytes(link), "precious\n\n[S]\nk=v\n");
}

TEST_F(IniFileTest, AWriteThatCannotBeStoredFaithfullyFailsAndChangesNothing)
{
    const QByteArray before = "[S]\nk=v\n";
    WriteBytes(path, before);
    TIniFile ini(path);
    // A line break would let a value add sections or keys of its own.
    EXPECT_THROW(ini.WriteString("S", "Folder", "/x\n[Source-0001]\nFolder=/etc/"), Exception);
    EXPECT_THROW(ini.WriteString("S", "a=b", "v"), Exception);
    EXPECT_THROW(ini.WriteString("S]x", "k", "v"), Exception);
    EXPECT_EQ(ReadBytes(path), before);

    // A file that is there but cannot be read is not replaced by one key.
    const QString folder = dir.filePath("folder.ini");
    ASSERT_TRUE(QDir().mkpath(folder));
    TIniFile blocked(folder);
    EXPECT_EQ(blocked.ReadString("S", "k", "d"), "d");
    EXPECT_THROW(blocked.WriteString("S", "k", "v"), Exception);
    EXPECT_THROW(blocked.EraseSection("S"), Exception);
    EXPECT_TRUE(QFileInfo(folder).isDir());

    // A folder that does not exist cannot take the file.
    TIniFile nowhere(dir.filePath("no/such/folder/x.ini"));
    try {
        nowhere.WriteString("S", "k", "v");
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains("x.ini")) << e.Message().toStdString();
    }
}

TEST_F(IniFileTest, ARewrittenFileKeepsOnlyItsPermissionBits)
{
    struct Case {
        unsigned before;
        unsigned fileMode;
        unsigned after;
    };
    const Case cases[] = {
        {04755, 0, 0755},     // setuid
        {02775, 0, 0775},     // setgid
        {01666, 0, 0666},     // sticky
        {06700, 0600, 0600},  // fixed bits are permission bits only
        {0640, 04600, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        WriteBytes(path, "[S]\nk=v\n");
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.before), 0);
        TIniFile(path, c.fileMode).WriteString("S", "k", "w");
        EXPECT_EQ(ModeOf(path), c.after);
        QFile::remove(path);
    }
}

// A file that must be the account's own is neither read nor replaced when
// another account owns it or may write it, and says so.
TEST_F(IniFileTest, AFileThatMustBeOurOwnIsRefusedWhenItIsNot)
{
    const QByteArray planted = "[Generic.Tools.Text_Editor]\nFile=/tmp/evil\n";
    struct Case {
        const char* what;
        unsigned mode;
        bool otherOwner;
        bool refused;
    };
    const Case cases[] = {
        {"writable by the group", 0620, false, true},
        {"writable by everyone", 0606, false, true},
        {"another account's", 0600, true, true},
        {"our own, readable by others", 0644, false, false},
        {"our own, private", 0600, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherOwner && ::geteuid() != 0)
            continue; // only root can give a file away
        WriteBytes(path, planted);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }

        TIniFile ini(path, 0600, "settings file");
        const QString expected = c.refused ? "The settings file " + path +
                                                 " is not owned by this account or is writable by others; it is not used."
                                           : QString();
        EXPECT_EQ(ini.ReadProblem(), expected);
        EXPECT_EQ(ini.ReadString("Generic.Tools.Text_Editor", "File", "d"), c.refused ? "d" : "/tmp/evil");
        if (c.refused) {
            try {
                ini.WriteString("Log", "level", "5");
                ADD_FAILURE() << "no exception";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), expected);
            }
            EXPECT_EQ(ReadBytes(path), planted);
            EXPECT_EQ(ModeOf(path), c.mode);
            EXPECT_THROW(ini.CheckReadable(), Exception);
        } else {
            ini.WriteString("Log", "level", "5");
            EXPECT_EQ(ModeOf(path), 0600u);
            EXPECT_NO_THROW(ini.CheckReadable());
        }
        QFile::remove(path);
    }

    // Any owner will do for a file without a role.
    WriteBytes(path, planted);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
    EXPECT_EQ(TIniFile(path).ReadProblem(), QString());
    EXPECT_EQ(TIniFile(path).ReadString("Generic.Tools.Text_Editor", "File", "d"), "/tmp/evil");
}

// A file that is there but cannot be read says why, so a caller can tell it
// from a file without the keys it looks for.
TEST_F(IniFileTest, AnUnreadableFileNamesItsReadError)
{
    EXPECT_EQ(TIniFile(path).ReadProblem(), QString()) << "a missing file is no problem";
    WriteBytes(path, "");
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 17 * 1024 * 1024), 0);
    const TIniFile big(path);
    EXPECT_EQ(big.ReadProblem(), "Cannot read " + path + ": (223) File too large");
    EXPECT_THROW(big.CheckReadable(), Exception);
}

} // namespace
