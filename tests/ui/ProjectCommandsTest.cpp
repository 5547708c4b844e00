// Project commands from the main window: the file written and read back, the
// question before a modified project is dropped, and what each answer does
// to the file on disk.

#include "MainWindowFixture.h"
#include "ModalHelper.h"
#include "TestFiles.h"
#include "filesystem/Filematch.h"
#include "foundation/Miscutils.h"
#include "platform/IniFile.h"
#include "model/Sources.h"
#include "ui/Browsefolder.h"
#include "ui/SourceNodes.h"

#include <QApplication>
#include <QCompleter>
#include <QAbstractItemView>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <functional>

namespace {

class ProjectCommandsTest : public MainWindowFixture {
protected:
    QString Folder(const QString& name)
    {
        const QString path = dir_.path() + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return path;
    }
    // A source as the editor leaves it: in the list, with its node, the
    // project modified.
    Source* Add(const QString& name)
    {
        Source* source = Source::Create(Folder(name));
        source->RefreshNode(window->SourceNodes());
        window->SetModified(true);
        return source;
    }
    // Answers the next file dialog with path, or cancels it (empty path).
    static std::unique_ptr<ModalWaiter<QFileDialog>> AnswerFileDialog(const QString& path)
    {
        return std::make_unique<ModalWaiter<QFileDialog>>([path](QFileDialog& d) {
            if (path.isEmpty()) {
                d.reject();
            } else {
                // Typed, as the user does: the dialog's view may still be loading.
                d.setDirectory(QFileInfo(path).absolutePath());
                if (auto* edit = d.findChild<QLineEdit*>("fileNameEdit"))
                    edit->setText(QFileInfo(path).fileName());
                static_cast<QDialog&>(d).accept();
            }
        });
    }
    static std::unique_ptr<ModalWaiter<QMessageBox>> Answer(QMessageBox::StandardButton button)
    {
        return std::make_unique<ModalWaiter<QMessageBox>>([button](QMessageBox& box) { box.button(button)->click(); });
    }

    QTemporaryDir dir_;
};

struct SourceFields {
    QString folder, label, fileIn, fileEx, folderIn, folderEx, threshold;
    int depth;
    uint8_t options;
    bool disabled;
    bool operator==(const SourceFields&) const = default;
};

SourceFields FieldsOf(const Source& s)
{
    uint8_t options = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (s.Has(SourceOptions(1u << bit)))
            options |= uint8_t(1u << bit);
    return {s.GetPath(PathRoot::Folder),
            s.Label(),
            s.MaskText(MaskList::FileInclude, MaskDefault::None),
            s.MaskText(MaskList::FileExclude, MaskDefault::None),
            s.MaskText(MaskList::FolderInclude, MaskDefault::None),
            s.MaskText(MaskList::FolderExclude, MaskDefault::None),
            s.TmpFileMaxSizeText(),
            s.MaxFolderLevel,
            options,
            s.Has(SourceState::Disabled)};
}

std::vector<SourceFields> AllFields()
{
    std::vector<SourceFields> all;
    for (const Source* s = NextSource(nullptr); s; s = NextSource(s))
        all.push_back(FieldsOf(*s));
    return all;
}

TEST_F(ProjectCommandsTest, EveryOptionOfASourceSurvivesSaveAsAndOpen)
{
    window->mnFileNewClick();
    Source* a = Add("Alpha");
    a->SetLabel("Office copy");
    a->SetFileIncludeMasks(std::make_unique<FileMatch>(FileMatch::Include, u"*.txt;*.doc"));
    a->SetFileExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, u"~*"));
    a->SetFolderIncludeMasks(std::make_unique<FileMatch>(FileMatch::Include, u"reports"));
    a->SetFolderExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, u"tmp;cache"));
    a->SetTmpFileMaxSize("64 Kb");
    a->MaxFolderLevel = 7;
    for (SourceOptions o : {SourceOptions::DeleteGhosts, SourceOptions::EmptyDyingFolders, SourceOptions::VerInfoUse})
        a->Set(o, true);
    a->Set(SourceOptions::AllowWrite, false);
    Source* b = Add("Beta");
    b->Set(SourceState::Disabled, true);
    b->SetTmpFileMaxSize("always");
    const std::vector<SourceFields> before = AllFields();
    ASSERT_TRUE(window->IsModified());
    EXPECT_FALSE(window->mnFileSave->isEnabled()) << "an untitled project is saved with Save As";

    const QString file = dir_.path() + "/Project.qzv";
    {
        auto dialog = AnswerFileDialog(file);
        window->mnFileSaveAsClick();
        EXPECT_TRUE(dialog->Acted());
    }
    EXPECT_FALSE(window->IsModified());
    EXPECT_EQ(window->ProjectFileName(), file);
    EXPECT_EQ(window->windowTitle(), "Tessavine - '" + ShortenPath(file, 40) + "'");

    window->mnFileNewClick();
    EXPECT_EQ(NextSource(nullptr), nullptr);
    EXPECT_EQ(window->windowTitle(), "Tessavine - (untitled)");
    {
        auto dialog = AnswerFileDialog(file);
        window->mnFileOpenClick();
        EXPECT_TRUE(dialog->Acted());
    }
    EXPECT_EQ(AllFields(), before);
    EXPECT_FALSE(window->IsModified());
}

// Each answer to "save changes?" before New, on a titled project whose
// second source is not saved yet.
TEST_F(ProjectCommandsTest, EachAnswerBeforeNewDoesWhatItSaysToTheFile)
{
    struct Case {
        const char* name;
        QMessageBox::StandardButton answer;
        bool projectDropped;
        int sourcesOnDisk;
    };
    const Case cases[] = {
        {"Yes", QMessageBox::Yes, true, 2},
        {"No", QMessageBox::No, true, 1},
        {"Cancel", QMessageBox::Cancel, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir_.path() + "/Asked-" + c.name + ".qzv";
        window->NewProject();
        Add("One");
        {
            auto dialog = AnswerFileDialog(file);
            ASSERT_TRUE(window->SaveProject(true));
        }
        Add("Two");
        auto box = Answer(c.answer);
        window->mnFileNewClick();
        EXPECT_TRUE(box->Acted());
        EXPECT_EQ(NextSource(nullptr) == nullptr, c.projectDropped);
        TIniFile ini(file);
        int onDisk = 0;
        while (ini.SectionExists(QString("Source-%1").arg(onDisk, 4, 10, QChar('0'))))
            ++onDisk;
        EXPECT_EQ(onDisk, c.sourcesOnDisk);
    }
}

TEST_F(ProjectCommandsTest, YesThenACancelledSaveDialogKeepsTheProject)
{
    Add("One");
    ASSERT_TRUE(window->ProjectFileName().isEmpty());
    auto box = Answer(QMessageBox::Yes);
    auto dialog = AnswerFileDialog(QString());
    window->mnFileNewClick();
    EXPECT_TRUE(box->Acted());
    EXPECT_TRUE(dialog->Acted());
    EXPECT_NE(NextSource(nullptr), nullptr) << "the changes were dropped";
    EXPECT_TRUE(window->IsModified());
}

TEST_F(ProjectCommandsTest, AProjectThatCannotBeWrittenKeepsTheProjectAndTheWindowUsable)
{
    Add("One");
    // A folder where a file stands: nothing can be written below it.
    testfiles::WriteFile(dir_.path() + "/plain", "x");
    window->UpdateTitle(dir_.path() + "/plain/Project.qzv");
    auto box = std::make_unique<ModalWaiter<QMessageBox>>([](QMessageBox& b) { b.accept(); });
    EXPECT_FALSE(window->SaveProject(false));
    EXPECT_TRUE(box->Acted());
    EXPECT_TRUE(window->isEnabled());
    EXPECT_TRUE(window->IsModified());
    EXPECT_NE(NextSource(nullptr), nullptr);
}

// A project opened by a bare, relative or ".."-form name: its folder is the
// folder of the file's absolute path, and Save stores what was read.
TEST_F(ProjectCommandsTest, AProjectOpenedByARelativeNameResolvesItsFoldersFromTheFilesFolder)
{
    const QString folder = QDir(Folder("Data")).canonicalPath();
    Folder("Data/Left");
    Folder("Data/Sub");
    testfiles::WriteFile(folder + "/rel.qzv", "[Source-0000]\nFolder=./Left\nLabel=L\n");
    const QString start = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder));
    for (const char* name : {"rel.qzv", "./rel.qzv", "Sub/../rel.qzv"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(window->OpenProject(name));
        ASSERT_NE(NextSource(nullptr), nullptr);
        EXPECT_EQ(NextSource(nullptr)->GetPath(PathRoot::Folder), folder + "/Left/");
        EXPECT_EQ(window->ProjectFileName(), folder + "/rel.qzv");
        NextSource(nullptr)->SetLabel("Changed");
        window->SetModified(true);
        EXPECT_TRUE(window->SaveProject(false));
        EXPECT_EQ(TIniFile(folder + "/rel.qzv").ReadString("Source-0000", "Folder", QString()), "./Left");
    }
    QDir::setCurrent(start);
}

// A save that fails half-way leaves the previous file whole, and the title
// and Save follow the file that was written.
TEST_F(ProjectCommandsTest, AFailedSaveLeavesThePreviousFileWholeAndTheTitleOnIt)
{
    Source* first = Add("One");
    const QString file = dir_.path() + "/Whole.qzv";
    {
        auto dialog = AnswerFileDialog(file);
        ASSERT_TRUE(window->SaveProject(true));
    }
    const QByteArray before = testfiles::ReadFile(file);
    const QString title = window->windowTitle();
    EXPECT_TRUE(title.endsWith("/Whole.qzv'")) << "the name as on disk: " << title.toStdString();

    // A later source whose folder cannot be written into the file.
    first->SetLabel("Changed");
    Source::Create(Folder("Line\nBreak"))->RefreshNode(window->SourceNodes());
    window->SetModified(true);
    {
        auto box = std::make_unique<ModalWaiter<QMessageBox>>([](QMessageBox& b) { b.accept(); });
        EXPECT_FALSE(window->SaveProject(false));
        EXPECT_TRUE(box->Acted());
    }
    EXPECT_EQ(testfiles::ReadFile(file), before);

    // Save As under a name whose temporary file cannot be made (too long a
    // name): nothing changes.
    {
        auto dialog = AnswerFileDialog(dir_.path() + "/" + QString(246, u'n') + ".qzv");
        auto box = std::make_unique<ModalWaiter<QMessageBox>>([](QMessageBox& b) { b.accept(); });
        EXPECT_FALSE(window->SaveProject(true));
        EXPECT_TRUE(box->Acted());
    }
    EXPECT_EQ(window->windowTitle(), title);
    EXPECT_EQ(window->ProjectFileName(), file);
    EXPECT_TRUE(window->IsModified());
    EXPECT_TRUE(window->mnFileSave->isEnabled());
}

// Where a person's key goes: the open pop-up, else the focused widget.
QWidget* KeyTarget()
{
    return QApplication::activePopupWidget() ? QApplication::activePopupWidget() : QApplication::focusWidget();
}

// Save As, Open and the folder picker confirmed with Enter on a typed name
// while the name's completions are on screen: once the dialog is gone,
// nothing of it stays on screen, and the main window takes the next key.
TEST_F(ProjectCommandsTest, NothingOfAFileDialogConfirmedWithEnterStaysOrTakesKeys)
{
    const QString projects = Folder("Projects");
    Folder("Projects/Left");
    for (const char* name : {"Budget 2025.qzv", "Budget 2026.qzv"})
        testfiles::WriteFile(projects + "/" + name, "[Source-0000]\nFolder=./Left\n");
    const QString folders = Folder("Folders");
    for (const char* name : {"Budget 2025", "Budget 2026", "Other"})
        Folder(QString("Folders/") + name);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const struct {
        const char* command;
        std::function<QString()> run; // the file or folder chosen
        QString folder;
        const char* typed; // the completions pop up
        const char* rest;
    } cases[] = {
        {"Save As", [&] { window->mnFileSaveAsClick(); return window->ProjectFileName(); }, projects, "Budget 20",
         "27.qzv"},
        {"Save As over a file", [&] { window->mnFileSaveAsClick(); return window->ProjectFileName(); }, projects,
         "Budget 20", "25.qzv"},
        {"Open", [&] { window->mnFileOpenClick(); return window->ProjectFileName(); }, projects, "Budget 20",
         "26.qzv"},
        {"Folder picker", [&] { return window->Picker().BrowseFolder(window.get(), "Pick", folders); }, folders,
         "Budget 20", "26"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Add("One");
        bool completions = false;
        ModalWaiter<QFileDialog> dialog([&](QFileDialog& d) {
            d.setDirectory(c.folder);
            auto* edit = d.findChild<QLineEdit*>("fileNameEdit");
            auto* files = d.findChild<QFileSystemModel*>();
            ASSERT_NE(edit, nullptr);
            ASSERT_NE(files, nullptr);
            // The completions come from the folder's listing, made in the background.
            ASSERT_TRUE(WaitUntil([&] { return files->rowCount(files->index(c.folder)) >= 3; }, Events::Handled));
            edit->setFocus();
            ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == edit; }, Events::Handled));
            QTest::keyClicks(KeyTarget(), c.typed);
            completions = edit->completer() && WaitUntil([&] { return edit->completer()->popup()->isVisible(); }, Events::Handled);
            QTest::keyClicks(KeyTarget(), c.rest);
            QTest::keyClick(KeyTarget(), Qt::Key_Return);
        });
        // Yes to replacing a file, No to saving the changes before Open.
        ModalWaiter<QMessageBox> question([](QMessageBox& b) {
            b.button(b.text().contains("already exists") ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        const QString chosen = c.run();
        ASSERT_TRUE(dialog.Acted());
        EXPECT_TRUE(completions) << "the folder holds names that complete the typed one";
        EXPECT_EQ(chosen, c.folder + "/" + c.typed + c.rest);

        QCoreApplication::processEvents();
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_TRUE(w == window.get() || !w->isVisible()) << w->metaObject()->className() << " still shown";
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ASSERT_NE(KeyTarget(), nullptr);
        QTest::keyClick(KeyTarget(), Qt::Key_Menu);
        EXPECT_TRUE(window->ppMenu->isVisible()) << "the main window takes the next key";
        window->ppMenu->close();
    }
}

} // namespace
