/*
 * Exercises the settings dialog TfrmConfig against the main window's CFGDATA and the settings INI
 * file on disk. Each test prepares the settings object and opens the dialog on it. It then acts
 * through clicks, key presses and focus changes, and reads back either the in-memory settings or
 * the stored INI values. The tests cover the version-pattern tree, the tool file and parameter
 * edits switched by the tool combo box, and OK, Cancel and Esc with their effect on the file. They
 * also cover OK over a file that cannot be written. ModalWaiter answers the nested file dialog,
 * the message box and the dialog run through Execute.
 */
#include "MainWindowFixture.h"
#include "ModalHelper.h"
#include "filesystem/Filematch.h"
#include "foundation/Log.h"
#include "platform/IniFile.h"
#include "ui/Config.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

class SettingsDialog : public MainWindowFixture {
protected:
    // The dialog edits this same object in place, so tests can see changes before OK is pressed.
    CFGDATA& Settings() { return *window->Settings(); }

    QByteArray SettingsFile() const
    {
        // A missing or unreadable file reads as empty bytes.
        QFile f(CFGDATA::SettingsIni());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString Stored(const QString& section, const QString& key) const
    {
        return TIniFile(CFGDATA::SettingsIni()).ReadString(section, key, QStringLiteral("<none>"));
    }
    static QStringList Nodes(const TfrmConfig& dialog)
    {
        QStringList texts;
        // One text per top-level node, in tree order.
        for (int i = 0; i < dialog.tvVersion->topLevelItemCount(); ++i)
            texts << dialog.tvVersion->topLevelItem(i)->text(0);
        return texts;
    }
    // Types into an edit and leaves it, as a user does.
    static void TypeAndLeave(QLineEdit* edit, const QString& text, QWidget* next)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        // Moving the focus away is what makes the dialog take the edit's text, which the tool
        // tests rely on.
        next->setFocus();
    }
    static void Release(QWidget* widget, Qt::Key key)
    {
        // Only a release is sent; the tree reacts to the key's release, as the Delete and Insert
        // test shows.
        QTest::keyRelease(widget, key);
    }
};

TEST_F(SettingsDialog, ShowsOneNodePerPatternAndOkWritesThemBack)
{
    Settings().SetVersionMasks(QStringLiteral("*.exe;*.dll"));
    TfrmConfig dialog(window.get(), *window, Settings());
    dialog.show();
    // The semicolon list becomes one node per pattern, in the same order.
    EXPECT_EQ(Nodes(dialog), (QStringList{"*.exe", "*.dll"}));
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Stored("Generic", "VersionFiles"), "*.exe;*.dll");
}

TEST_F(SettingsDialog, EditedPatternsAreStoredLowerCasedAndNoNodesStoreAnEmptyText)
{
    Settings().SetVersionMasks(QStringLiteral("*.exe;*.dll"));
    TfrmConfig dialog(window.get(), *window, Settings());
    dialog.show();
    // The node text is changed directly, without an editor.
    dialog.tvVersion->topLevelItem(0)->setText(0, QStringLiteral("*.EXE"));
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    // The upper-case pattern is stored lower-cased.
    EXPECT_EQ(Stored("Generic", "VersionFiles"), "*.exe;*.dll");

    TfrmConfig second(window.get(), *window, Settings());
    second.show();
    // A tree with no nodes stores an empty text in the file and in memory.
    second.tvVersion->clear();
    QTest::mouseClick(second.btnOk, Qt::LeftButton);
    EXPECT_EQ(Stored("Generic", "VersionFiles"), "");
    EXPECT_EQ(Settings().VersionMasks().GetText(), "");
}

TEST_F(SettingsDialog, InsertAddsAPatternToEditAndDeleteRemovesTheSelectedOne)
{
    Settings().SetVersionMasks(QStringLiteral("*.exe;*.dll;*.so"));
    TfrmConfig dialog(window.get(), *window, Settings());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.tvVersion->setFocus();
    // With the second row current, Delete removes "*.dll" and keeps the order of the rest.
    dialog.tvVersion->setCurrentItem(dialog.tvVersion->topLevelItem(1));
    Release(dialog.tvVersion, Qt::Key_Delete);
    EXPECT_EQ(Nodes(dialog), (QStringList{"*.exe", "*.so"}));

    Release(dialog.tvVersion, Qt::Key_Insert);
    // Insert appends a "*." node and opens its editor, which takes the focus.
    EXPECT_EQ(Nodes(dialog), (QStringList{"*.exe", "*.so", "*."}));
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("*.DLL"));
    // Delete released while editing belongs to the editor, not the tree.
    Release(editor, Qt::Key_Delete);
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the edit is committed by a queued call
    // The tree keeps the typed case; only the stored text is lower-cased.
    EXPECT_EQ(Nodes(dialog), (QStringList{"*.exe", "*.so", "*.DLL"}));
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    EXPECT_EQ(Stored("Generic", "VersionFiles"), "*.exe;*.so;*.dll");
}

TEST_F(SettingsDialog, ToolPathsAndParametersKeepTheirCaseAndOkSavesThem)
{
    TfrmConfig dialog(window.get(), *window, Settings());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // Index 1 is the hex viewer, as the checks below show.
    dialog.cbxToolType->setCurrentIndex(1);
    TypeAndLeave(dialog.edtToolFile, QStringLiteral("/opt/Hex Tools/HexView"), dialog.edtToolParams);
    TypeAndLeave(dialog.edtToolParams, QStringLiteral("--Read-Only -X"), dialog.cbxToolType);
    // The settings already hold the path once the focus has left, before OK.
    EXPECT_EQ(Settings().Tools[CFGDATA::HexViewer].File, "/opt/Hex Tools/HexView");
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    // The hex viewer's values live in their own INI section.
    EXPECT_EQ(Stored("Generic.Tools.Hex_Editor", "File"), "/opt/Hex Tools/HexView");
    EXPECT_EQ(Stored("Generic.Tools.Hex_Editor", "Params"), "--Read-Only -X");
}

TEST_F(SettingsDialog, AProgramChosenInTheFileDialogKeepsItsCase)
{
    QTemporaryDir folder;
    const QString program = folder.path() + QStringLiteral("/Tools/Diff.EXE");
    ASSERT_TRUE(QDir().mkpath(folder.path() + QStringLiteral("/Tools")));
    QFile f(program);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    TfrmConfig dialog(window.get(), *window, Settings());
    dialog.show();
    // The combo starts on the diff viewer, whose entry the chosen program must fill.
    ASSERT_EQ(dialog.cbxToolType->currentText(), "File Difference Viewer");
    ModalWaiter<QFileDialog> pick([&](QFileDialog& files) {
        EXPECT_EQ(files.windowTitle(), "Tools Files");
        // As a user types it: the name field has the focus.
        auto* name = files.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        EXPECT_NE(name, nullptr);
        if (name)
            name->setText(program);
        static_cast<QDialog&>(files).accept(); // QFileDialog hides it
        // A dialog still shown is rejected so the test cannot hang on it.
        if (files.isVisible())
            files.reject();
    });
    // A double click on the file edit opens the file dialog.
    DoubleClick(dialog.edtToolFile, dialog.edtToolFile->rect().center());
    ASSERT_TRUE(pick.Acted());
    EXPECT_EQ(dialog.edtToolFile->text(), program);
    EXPECT_EQ(Settings().Tools[CFGDATA::DiffViewer].File, program);

    // Cancelling a second file dialog leaves the chosen program in place.
    ModalWaiter<QFileDialog> cancel([](QFileDialog& files) { files.reject(); });
    DoubleClick(dialog.edtToolFile, dialog.edtToolFile->rect().center());
    ASSERT_TRUE(cancel.Acted());
    EXPECT_EQ(Settings().Tools[CFGDATA::DiffViewer].File, program);
}

TEST_F(SettingsDialog, SwitchingTheToolShowsItsOwnDataAndKeepsTheEditsOfTheOther)
{
    Settings().Tools[CFGDATA::TextViewer].File = QStringLiteral("/usr/bin/Less");
    Settings().Tools[CFGDATA::TextViewer].Params = QStringLiteral("-N");
    TfrmConfig dialog(window.get(), *window, Settings());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    TypeAndLeave(dialog.edtToolFile, QStringLiteral("/usr/bin/Meld"), dialog.cbxToolType);
    // Index 2 shows the text viewer's stored data, while "/usr/bin/Meld" went to the tool shown
    // when it was typed.
    dialog.cbxToolType->setCurrentIndex(2);
    EXPECT_EQ(dialog.edtToolFile->text(), "/usr/bin/Less");
    EXPECT_EQ(dialog.edtToolParams->text(), "-N");
    // Changed without the focus ever leaving the edit: still the hex viewer's.
    dialog.cbxToolType->setCurrentIndex(1);
    dialog.edtToolFile->setFocus();
    QTest::keyClicks(dialog.edtToolFile, QStringLiteral("/usr/bin/Xxd"));
    dialog.cbxToolType->setCurrentIndex(0);
    EXPECT_EQ(Settings().Tools[CFGDATA::DiffViewer].File, "/usr/bin/Meld");
    // The text typed without leaving the edit is still stored for the hex viewer, which was shown
    // while typing.
    EXPECT_EQ(Settings().Tools[CFGDATA::HexViewer].File, "/usr/bin/Xxd");
    EXPECT_EQ(Settings().Tools[CFGDATA::TextViewer].File, "/usr/bin/Less");
}

// OK over a settings file that cannot be written says that nothing was
// saved and why; the dialog ends as not confirmed and the file stays as it
// was. The changes hold for this run.
TEST_F(SettingsDialog, OkOverASettingsFileThatCannotBeWrittenSaysSoAndWhy)
{
    const QString path = CFGDATA::SettingsIni();
    // The file must stay byte for byte as planted when the save is refused.
    const QByteArray planted = "[Generic]\nShowHelp=nevermore!\nVersionFiles=*.exe\n";
    const struct {
        const char* what;
        bool folder; // a folder in the file's place, else a file others may write
        const char* reason;
    } cases[] = {
        {"others may write it", false, "writable by others"},
        {"a folder in its place", true, "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.folder) {
            // A folder created at the file's path stands in its place, and the message must say
            // "Is a directory".
            ASSERT_TRUE(QDir().mkpath(path));
        } else {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(planted);
            f.close();
            // Owner and group may read and write, so others than the owner can write the file, and
            // the message must name that.
            ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                        QFile::WriteGroup));
        }
        TfrmConfig dialog(window.get(), *window, Settings());
        dialog.show();
        // A change gives OK something to save.
        dialog.tvVersion->topLevelItem(0)->setText(0, QStringLiteral("*.new"));
        QString text;
        ModalWaiter<QMessageBox> message([&](QMessageBox& box) {
            text = box.text();
            box.accept();
        });
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
        EXPECT_TRUE(message.Acted());
        EXPECT_TRUE(text.startsWith("The settings were not saved")) << text.toStdString();
        EXPECT_TRUE(text.contains(c.reason)) << text.toStdString();
        EXPECT_TRUE(text.contains(path)) << text.toStdString();
        EXPECT_FALSE(dialog.isVisible());
        // A refused save ends the dialog as rejected, not accepted.
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << "nothing was saved";
        // The in-memory masks keep the change for the rest of the run.
        EXPECT_TRUE(Settings().VersionMasks().GetText().startsWith("*.new"));
        if (!c.folder) {
            EXPECT_EQ(SettingsFile(), planted);
        }
        // Both removals run, so either case leaves nothing for the next round.
        QDir(path).removeRecursively();
        QFile::remove(path);
    }
}

TEST_F(SettingsDialog, CancelAndEscReadTheFileAgainAndKeepItAsItWas)
{
    for (const bool esc : {false, true}) {
        SCOPED_TRACE(esc ? "Esc" : "Cancel");
        Settings().SetVersionMasks(QStringLiteral("*.exe"));
        Settings().Tools[CFGDATA::DiffViewer].File = QStringLiteral("/usr/bin/Meld");
        // Level 2 is what goes into the file before the dialog opens.
        AppLog->SetLevel(2);
        ASSERT_TRUE(Settings().Save());
        const QByteArray before = SettingsFile();

        AppLog->SetLevel(6); // chosen in the log dialog since the last save
        TfrmConfig dialog(window.get(), *window, Settings());
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QTest::mouseClick(dialog.btnVerReset, Qt::LeftButton);
        // Reset fills the tree with 11 default patterns.
        EXPECT_EQ(Nodes(dialog).size(), 11);
        TypeAndLeave(dialog.edtToolFile, QStringLiteral("/usr/bin/Other"), dialog.edtToolParams);
        // Edits reach the settings while the dialog is open, so Cancel and Esc must undo them.
        EXPECT_EQ(Settings().Tools[CFGDATA::DiffViewer].File, "/usr/bin/Other");
        if (esc)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(SettingsFile(), before);
        EXPECT_EQ(Settings().VersionMasks().GetText(), "*.exe");
        EXPECT_EQ(Settings().Tools[CFGDATA::DiffViewer].File, "/usr/bin/Meld");
        // The log level also returns to the saved 2.
        EXPECT_EQ(AppLog->Level(), 2);
    }
}

TEST_F(SettingsDialog, EscWhileTypingKeepsNothingOfWhatWasTyped)
{
    struct Field {
        const char* name;
        // A pointer to member lets one loop cover both edits.
        QLineEdit* TfrmConfig::*edit;
    };
    for (const Field field : {Field{"edtToolFile", &TfrmConfig::edtToolFile},
                              Field{"edtToolParams", &TfrmConfig::edtToolParams}}) {
        SCOPED_TRACE(field.name);
        // Not enabled, the Meld path and "-a" parameters, saved so that the file holds them.
        Settings().Tools[CFGDATA::DiffViewer] = {false, QStringLiteral("/usr/bin/Meld"), QStringLiteral("-a")};
        ASSERT_TRUE(Settings().Save());
        const QByteArray before = SettingsFile();
        {
            TfrmConfig dialog(window.get(), *window, Settings());
            dialog.show();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
            (dialog.*field.edit)->setFocus();
            ASSERT_EQ(QApplication::focusWidget(), dialog.*field.edit);
            // Both the typing and Esc go to the focused edit, not to the dialog.
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("/tmp/typed"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            // Esc in the edit closes the whole dialog.
            EXPECT_FALSE(dialog.isVisible());
        }
        EXPECT_EQ(Settings().Tools[CFGDATA::DiffViewer].File, "/usr/bin/Meld");
        EXPECT_EQ(Settings().Tools[CFGDATA::DiffViewer].Params, "-a");
        ASSERT_TRUE(Settings().Save()); // as at the program's end
        EXPECT_EQ(SettingsFile(), before);
    }
}

TEST_F(SettingsDialog, AnEditThatHasTheFocusWhenTheDialogGoesStoresNothingAfterwards)
{
    Settings().Tools[CFGDATA::DiffViewer].File = QStringLiteral("/usr/bin/Meld");
    {
        TfrmConfig dialog(window.get(), *window, Settings());
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        dialog.edtToolFile->setFocus();
        // The dialog is destroyed at the end of the block while the edit still has the focus and
        // the typed text.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("/tmp/typed"));
    }
    // The edit ends its editing as it goes; the handler must not run then.
    EXPECT_EQ(Settings().Tools[CFGDATA::DiffViewer].File, "/usr/bin/Meld");
}

TEST_F(SettingsDialog, ResetThenOkWritesTheDefaults)
{
    Settings().SetVersionMasks(QStringLiteral("*.exe"));
    TfrmConfig dialog(window.get(), *window, Settings());
    dialog.show();
    QTest::mouseClick(dialog.btnVerReset, Qt::LeftButton);
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    // After Reset, OK stores exactly the default pattern text.
    EXPECT_EQ(Stored("Generic", "VersionFiles"), CFGDATA::DefaultVersionFiles());
}

TEST_F(SettingsDialog, TheEntryPointRunsTheDialogAndF1ShowsTheSettingsTopic)
{
    UseHelpFolder();
    ModalWaiter<TfrmConfig> helpThenOk([](TfrmConfig& dialog) {
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClick(&dialog, Qt::Key_F1);
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    });
    TfrmConfig::Execute(window.get(), *window, Settings());
    EXPECT_TRUE(helpThenOk.Acted());
    // F1 opens the settings page with no anchor.
    EXPECT_EQ(OpenedPage(), std::make_pair(QStringLiteral("settings.htm"), QString()));
    EXPECT_EQ(Stored("Generic", "ShowHelp"), "nevermore!");
}

} // namespace
