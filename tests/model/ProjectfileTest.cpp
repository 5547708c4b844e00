// The project file: sections of sources written and read back.
#include "model/Projectfile.h"

#include "filesystem/Filematch.h"
#include "filesystem/Password.h"
#include "foundation/Tfile_qzfd.h"
#include "model/Sources.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"

#include "LogText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ProjectfileTest : public ::testing::Test {
protected:
    // Builds proj/ with data/deep and here inside it, and Outside beside it, so sources can lie
    // below the project folder or outside it.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        project = dir.path() + "/proj/";
        ASSERT_TRUE(QDir().mkpath(project + "data/deep"));
        ASSERT_TRUE(QDir().mkpath(project + "here"));
        ASSERT_TRUE(QDir().mkpath(dir.path() + "/Outside"));
    }
    // Sources are global, so each test leaves none behind.
    void TearDown() override { DeleteAllSources(); }

    // Returns the file's bytes, or an empty array if it cannot be opened.
    static QByteArray Bytes(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void Write(const QString& file, const QByteArray& text)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    static void Save(const QString& file, const QString& folder)
    {
        // Writes each source in list order as section i, counting from 0, with folder as the
        // project folder. It then erases from the next index on, so sections left from a longer
        // list end there.
        TIniFile ini(file);
        int i = 0;
        for (Source* s = NextSource(nullptr); s; s = NextSource(s))
            s->SaveToIni(ini, i++, folder);
        EraseSourceSection(ini, i);
    }
    // Returns how many sources LoadProjectSources read; messages, when given, collects what the
    // loader reports.
    static int Load(const QString& file, const QString& folder, QStringList* messages = nullptr)
    {
        TIniFile ini(file);
        return int(LoadProjectSources(ini, folder, messages).size());
    }
    // Walks the global list and returns null past its end.
    static Source* At(int index)
    {
        Source* s = NextSource(nullptr);
        while (s && index-- > 0)
            s = NextSource(s);
        return s;
    }

    QTemporaryDir dir;
    QString project;
};

TEST_F(ProjectfileTest, WrittenProjectReadsBackToTheSameBytes)
{
    TCryptoApi crypto;
    // Encrypt and Decrypt go through this global pointer, which is reset at the end of the test.
    CryptoApi = &crypto;

    Source* self = Source::Create(project + "here");
    self->SetLabel(QStringLiteral("Here"));
    Source* data = Source::Create(project + "data/deep");
    data->SetFileIncludeMasks(std::make_unique<FileMatch>(FileMatch::Include, u"*.txt;*.doc"));
    data->SetFileExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, u"~*"));
    data->SetFolderIncludeMasks(std::make_unique<FileMatch>(FileMatch::Include, u"src*"));
    data->SetFolderExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, u".git"));
    data->MaxFolderLevel = 7;
    ASSERT_TRUE(data->SetTmpFileMaxSize(QStringLiteral("10 k")));
    data->Credentials().SetUser(QStringLiteral("bob"));
    ASSERT_TRUE(data->Credentials().Encrypt(QStringLiteral("secret")));
    Source* outside = Source::Create(dir.path() + "/Outside");
    // outside has every option set and is also disabled, so its Flags line differs from the
    // defaults written for the other two.
    for (SourceOptions o : {SourceOptions::DeleteGhosts, SourceOptions::EmptyDyingFolders,
                            SourceOptions::NotifyChanges, SourceOptions::VerInfoNull, SourceOptions::VerInfoUse,
                            SourceOptions::VerInfoUseTS})
        outside->Set(o, true);
    outside->Set(SourceState::Disabled, true);

    const QString first = project + "p.qzv";
    Save(first, project);
    const QByteArray bytes = Bytes(first);
    // here and data/deep lie below the project folder and are stored as ./ paths without a
    // trailing slash; Outside keeps its absolute path, with one.
    EXPECT_TRUE(bytes.contains("Folder=./here\n")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("Folder=./data/deep\n"));
    EXPECT_TRUE(bytes.contains(("Folder=" + dir.path() + "/Outside/\n").toUtf8()));
    EXPECT_TRUE(bytes.contains("Flags=-2147483634\n")); // the defaults
    EXPECT_TRUE(bytes.contains("Flags=-2147467505\n")); // every option, and disabled
    EXPECT_FALSE(bytes.contains("secret"));

    // Every key of a section is written, in this order, also when empty.
    QStringList keys;
    const QList<QByteArray> lines = bytes.split('\n');
    // Reads the key names of the first section until the next section or an empty line. If that
    // section is missing, indexOf gives -1, i starts at 0 and the loop does not run.
    for (qsizetype i = lines.indexOf("[Source-0000]") + 1; i > 0 && i < lines.size(); ++i) {
        if (lines[i].startsWith('[') || lines[i].isEmpty())
            break;
        keys << QString::fromUtf8(lines[i].left(lines[i].indexOf('=')));
    }
    EXPECT_EQ(keys, QStringList({"Folder", "Label", "User_Name", "User_Pwd", "FileMasks", "FileMasks-",
                                 "FolderMasks", "FolderMasks-", "Flags", "MaxFolderLevel", "TmpFileMaxSize"}));

    DeleteAllSources();
    // Loading and saving again must give the very same bytes, masks, credentials and options
    // included.
    ASSERT_EQ(Load(first, project), 3);
    const QString second = project + "q.qzv";
    Save(second, project);
    EXPECT_EQ(Bytes(second), bytes);

    Source* d = At(1);
    EXPECT_EQ(d->GetPath(PathRoot::Folder), project + "data/deep/");
    EXPECT_EQ(d->MaxFolderLevel, 7);
    // The text 10 k reads back as 10240 bytes.
    EXPECT_EQ(d->TmpFileMaxSize(), 10240u);
    EXPECT_EQ(d->Credentials().Decrypt(), "secret");
    EXPECT_FALSE(d->Has(SourceState::BadCredentials));
    EXPECT_TRUE(At(2)->Has(SourceState::Disabled));
    EXPECT_TRUE(At(2)->Has(SourceOptions::VerInfoUseTS));
    CryptoApi = nullptr;
}

TEST_F(ProjectfileTest, RelativeFoldersFollowTheProjectFile)
{
    // The first source is the project folder itself.
    Source::Create(project);
    Source::Create(project + "data");
    Source::Create(dir.path() + "/Outside");
    Save(project + "p.qzv", project);

    const QString copy = dir.path() + "/copy/";
    ASSERT_TRUE(QDir().mkpath(copy + "data"));
    ASSERT_TRUE(QFile::copy(project + "p.qzv", copy + "p.qzv"));
    DeleteAllSources();
    // The relatively stored sources now point below copy/, while the absolute one still names the
    // same Outside.
    ASSERT_EQ(Load(copy + "p.qzv", copy), 3);
    EXPECT_EQ(At(0)->GetPath(PathRoot::Folder), copy);
    EXPECT_EQ(At(1)->GetPath(PathRoot::Folder), copy + "data/");
    EXPECT_EQ(At(2)->GetPath(PathRoot::Folder), dir.path() + "/Outside/");

    // A project folder differing in case is another folder: stored whole.
    DeleteAllSources();
    Source::Create(project + "data");
    // The project folder is given in upper case, so data is not below it and its path is written
    // whole.
    Save(project + "c.qzv", dir.path() + "/PROJ/");
    EXPECT_TRUE(Bytes(project + "c.qzv").contains(("Folder=" + project + "data/\n").toUtf8()));
}

TEST_F(ProjectfileTest, MalformedSectionsTakeTheDefaults)
{
    const QString file = project + "m.qzv";
    Write(file, "[Source-0000]\n"
                "Folder=.\\data\n"
                "Flags=abc\n"
                "MaxFolderLevel=zz\n"
                "[Source-0001]\n"
                "Folder=data/deep\n"
                "Flags=1101\n"
                "MaxFolderLevel=100\n"
                "TmpFileMaxSize=huge\n"
                "User_Pwd=garbage\n"
                "[Source-0002]\n"
                "Folder=./data\n"
                "Flags=110\n"
                "MaxFolderLevel=-3\n"
                "User_Name=bob\n"
                "User_Pwd=%%%%\n"
                "[Source-0003]\n"
                "Folder=./data\n"
                "Flags=-2147474944\n"   // bits 31, 9 and 13: no VerInfoUse
                "[Source-0005]\n"       // after a gap: never read
                "Folder=.\n");
    // Sections are read while their numbers follow on. Source-0005 comes after the missing 0004
    // and is not read, so four sources load.
    ASSERT_EQ(Load(file, project), 4);

    Source* a = At(0);
    // The backslash in .\data is read as a separator, giving data/ below the project.
    EXPECT_EQ(a->GetPath(PathRoot::Folder), project + "data/");
    EXPECT_TRUE(a->CanCreate() && a->CanRead() && a->CanWrite());
    EXPECT_FALSE(a->Has(SourceOptions::VerInfoUse));
    // Unreadable or too large levels become 64, as for a and b; c's negative one becomes 0.
    EXPECT_EQ(a->MaxFolderLevel, 64);
    // With no TmpFileMaxSize key the size is always, the largest value, while b's unreadable one
    // keeps never.
    EXPECT_EQ(a->TmpFileMaxSizeText(), "always");
    EXPECT_EQ(a->TmpFileMaxSize(), ~uint64_t(0));
    EXPECT_TRUE(a->Label().isEmpty());
    EXPECT_TRUE(a->Masks(MaskList::FileInclude).IsEmpty());

    Source* b = At(1); // relative to the project, not to the current folder
    EXPECT_EQ(b->GetPath(PathRoot::Folder), project + "data/deep/");
    // Flags 1101 in the older digit form gives create and read but not write, and its last 1 turns
    // version information on.
    EXPECT_TRUE(b->CanCreate() && b->CanRead());
    EXPECT_FALSE(b->CanWrite());
    EXPECT_TRUE(b->Has(SourceOptions::VerInfoUse) && b->Has(SourceOptions::VerInfoNull));
    EXPECT_EQ(b->MaxFolderLevel, 64);
    EXPECT_EQ(b->TmpFileMaxSizeText(), "never"); // unreadable: the constructor's
    EXPECT_FALSE(b->Has(SourceState::BadCredentials)); // no user: nothing to import

    Source* c = At(2);
    EXPECT_TRUE(c->CanCreate() && c->CanRead() && !c->CanWrite());
    EXPECT_TRUE(c->Has(SourceOptions::VerInfoUse) && c->Has(SourceOptions::VerInfoNull));
    EXPECT_EQ(c->MaxFolderLevel, 0);
    // c has a user and a password that cannot be used, so it loads with BadCredentials and keeps
    // the user name.
    EXPECT_TRUE(c->Has(SourceState::BadCredentials));
    EXPECT_EQ(c->Credentials().GetUser(), "bob");

    Source* d = At(3);
    EXPECT_FALSE(d->Has(SourceOptions::VerInfoNull));
    EXPECT_FALSE(d->Has(SourceOptions::VerInfoUseTS));
    EXPECT_FALSE(d->CanCreate() || d->CanRead() || d->CanWrite());
}

// In the older "Flags" form a fourth digit 0 turns the version information
// off, and the three before it still give create, read and write.
TEST_F(ProjectfileTest, TheOlderFlagsFormWithAFourthZeroHasNoVersionInformation)
{
    const QString file = project + "o.qzv";
    Write(file, "[Source-0000]\n"
                "Folder=./data\n"
                "Flags=1110\n");
    ASSERT_EQ(Load(file, project), 1);
    Source* a = At(0);
    EXPECT_TRUE(a->CanCreate() && a->CanRead() && a->CanWrite());
    EXPECT_FALSE(a->Has(SourceOptions::VerInfoUse));
    EXPECT_FALSE(a->Has(SourceOptions::VerInfoNull));
    EXPECT_FALSE(a->Has(SourceState::Disabled));
}

// Overlapping sources would copy one into the other, or delete one as the
// other's ghost: a source that overlaps an earlier one waits, disabled.
TEST_F(ProjectfileTest, ASourceOverlappingAnEarlierOneIsLoadedDisabled)
{
    // The loader's messages also reach the log through the global AppLog, which is reset at the
    // end.
    TLog log;
    log.SetLevel(3);
    AppLog = &log;
    const QString outside = dir.path() + "/Outside/";
    const QString file = project + "o.qzv";
    Write(file, ("[Source-0000]\nFolder=.\n"
                 "[Source-0001]\nFolder=./data/deep\n"      // inside the first
                 "[Source-0002]\nFolder=" + outside + "\n"
                 "[Source-0003]\nFolder=" + outside + "\n"  // the same folder again
                 "[Source-0004]\nFolder=./data\nFlags=-2147483633\n" // inside the first, disabled already
                 "[Source-0005]\nFolder=" + dir.path() + "/Other\n")
                    .toUtf8());
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/Other"));

    QStringList messages;
    ASSERT_EQ(Load(file, project, &messages), 6);
    // Disabled are 0001, inside the first; 0003, the same folder as 0002; and 0004, which was
    // saved disabled and so gets no message. The other three load enabled.
    const bool disabled[] = {false, true, false, true, true, false};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(At(i)->Has(SourceState::Disabled), disabled[i]) << i;
    const QStringList expected = {
        "The folder of source \"" + project + "data/deep/\" overlaps another source; it was loaded disabled.",
        "The folder of source \"" + outside + "\" overlaps another source; it was loaded disabled.",
    };
    EXPECT_EQ(messages, expected);
    // The log wraps long lines: a continuation starts with "  >".
    const QString logText = LogFileText(log).replace(QStringLiteral("\n  >"), QString());
    for (const QString& m : expected)
        EXPECT_TRUE(logText.contains(m)) << m.toStdString();
    AppLog = nullptr;
}

TEST_F(ProjectfileTest, SavingFewerSourcesEndsTheListThere)
{
    const QString file = project + "e.qzv";
    for (int i = 0; i < 5; ++i)
        Source::Create(project);
    // Five sections are written, then only two. After the second save section 2 is gone and 3
    // still stands, so reading stops at the gap and loads two.
    Save(file, project);
    DeleteAllSources();
    Source::Create(project);
    Source::Create(project + "data");
    Save(file, project);

    const TIniFile ini(file);
    EXPECT_FALSE(ini.SectionExists(SourceSectionName(2)));
    EXPECT_TRUE(ini.SectionExists(SourceSectionName(3)));
    EXPECT_EQ(SourceSectionName(3), "Source-0003");
    DeleteAllSources();
    EXPECT_EQ(Load(file, project), 2);
}

TEST_F(ProjectfileTest, AProjectFileThatCannotBeReadIsAReadErrorNotAnEmptyProject)
{
    const QString file = dir.path() + "/big.qzv";
    Write(file, "[Source-0000]\nFolder=.\n");
    ASSERT_TRUE(QFile::resize(file, 17 * 1024 * 1024)); // beyond what an ini file of ours can be
    try {
        // Load must throw, and no source may be left from a partial read.
        Load(file, project);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot read " + file + ": (223) File too large");
    }
    EXPECT_EQ(NextSource(nullptr), nullptr);
}

// Folders that differ only in case are two folders on Linux: both load
// enabled. The one that overlaps exactly does not.
TEST_F(ProjectfileTest, FoldersDifferingOnlyInCaseLoadAsTwoSources)
{
    ASSERT_TRUE(QDir().mkpath(project + "Right/Inner"));
    ASSERT_TRUE(QDir().mkpath(project + "right"));
    const QString file = project + "c.qzv";
    Write(file, "[Source-0000]\nFolder=./Right\n[Source-0001]\nFolder=./right\n"
                "[Source-0002]\nFolder=./RIGHT\n[Source-0003]\nFolder=./Right/Inner\n");
    ASSERT_EQ(Load(file, project), 4);
    // Right, right and RIGHT are three folders; only Right/Inner, inside Right, loads disabled.
    const bool disabled[] = {false, false, false, true};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(At(i)->Has(SourceState::Disabled), disabled[i]) << i;
    EXPECT_EQ(At(1)->GetPath(PathRoot::Folder), project + "right/");
}

// The project folder is the folder of the file's absolute path, whatever
// form the name was given in.
TEST_F(ProjectfileTest, TheProjectFolderIsTheFolderOfTheFilesAbsolutePath)
{
    // canonicalPath resolves the temporary folder fully, so every form of the name below must give
    // this same folder.
    const QString folder = QDir(project).canonicalPath() + "/";
    const QString start = QDir::currentPath();
    // The current folder is moved to data so that relative names resolve against it, and it is
    // restored at the end.
    ASSERT_TRUE(QDir::setCurrent(project + "data"));
    for (const QString& name : QStringList{"../p.qzv", "deep/../../p.qzv", project + "p.qzv", project + "here/../p.qzv"}) {
        EXPECT_EQ(ProjectFolder(name), folder) << name.toStdString();
        EXPECT_EQ(ProjectFilePath(name), folder + "p.qzv") << name.toStdString();
    }
    ASSERT_TRUE(QDir::setCurrent(project));
    EXPECT_EQ(ProjectFolder("p.qzv"), folder);
    EXPECT_EQ(ProjectFolder("data/p.qzv"), folder + "data/");
    QDir::setCurrent(start);
}

} // namespace
