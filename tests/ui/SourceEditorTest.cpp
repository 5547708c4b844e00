/*
 * Tests the source editor dialog on its own: loading a source into its fields and storing them on
 * OK, checkbox dependencies, folder syntax, overlap and presence checks, resolving links and "~",
 * folder case, password masking, mask editors and checks under another account. Each test builds a
 * TfrmSourceAdd on a Source, changes widgets, forces the delayed presence test with TestPresence
 * and then calls ClickOk, which answers at most one message box and returns its text. The OK
 * button's caption shows the dialog's verdict on the folder: "Close" after a failed check and "OK"
 * otherwise. TearDown deletes all sources, so tests may leave the ones they make.
 */
#include "MainWindowFixture.h"
#include "ModalHelper.h"
#include "ThrowawayUser.h"

#include "filesystem/Filematch.h"
#include "filesystem/Password.h"
#include "foundation/Log.h"
#include "model/Sources.h"
#include "platform/OsError.h"
#include "ui/SourceAdd.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>

namespace {

class SourceEditor : public MainWindowFixture {
protected:
    void TearDown() override
    {
        // Every source goes before the base fixture tears down; many tests leave the sources they
        // create.
        DeleteAllSources();
        MainWindowFixture::TearDown();
    }

    // A real folder below the test's own folder; the name keeps its case.
    QString Folder(const QString& name) const
    {
        const QString path = dir.path() + u'/' + name;
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

    // Runs the presence test now instead of 2000 ms after the change.
    static void TestPresence(TfrmSourceAdd& editor)
    {
        editor.tmrVerifyPathTimer();
    }

    // Clicks OK and answers (and returns) the one message it shows, if any;
    // a second message, or another dialog, fails the test at once.
    static QString ClickOk(TfrmSourceAdd& editor)
    {
        // shown counts the boxes the poll has seen: the first is accepted and its text kept, and
        // any later one is rejected after a failure is logged.
        QString text;
        int shown = 0;
        OnlyModals<QMessageBox> guard;
        // The timer lives on this frame and fires inside the modal loop that the OK click starts.
        QTimer answer;
        answer.setInterval(10);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            if (++shown == 1) {
                text = box->text();
                box->accept();
                return;
            }
            ADD_FAILURE() << "a second message came up: \"" << box->text().toStdString() << "\"";
            box->reject();
        });
        answer.start();
        // mouseClick returns only once OK's handler is done, including any box, so text is final
        // here; it is empty when no box came up.
        QTest::mouseClick(editor.btnOk, Qt::LeftButton);
        return text;
    }

    QTemporaryDir dir;
};

TEST_F(SourceEditor, ANewSourceStartsWithTheDefaults)
{
    Source* source = Source::Create();
    TfrmSourceAdd editor(window.get(), *window, source);
    EXPECT_EQ(editor.windowTitle(), "Add Source");
    // While the dialog is open, Tag holds the source pointer; accepting sets it to 1 and reject to
    // 0, as later tests check.
    EXPECT_EQ(editor.Tag, reinterpret_cast<intptr_t>(source));
    for (QCheckBox* box : {editor.chkCreate, editor.chkRead, editor.chkWrite})
        EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
    for (QCheckBox* box : {editor.chkVerInfo_Use, editor.chkVerInfo_Null, editor.chkVerInfo_UseTS,
                           editor.chkEmptyDyingFldrs, editor.chkDeleteGhosts, editor.chkLFChanges})
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    // The depth defaults to 64, the top of the range the label shows.
    EXPECT_EQ(editor.edtMaxLevel->text(), "64");
    EXPECT_EQ(editor.lbMaxLevel->text(), "Max folder level (0 - 64):");
    EXPECT_EQ(editor.cbxUseTemp->currentText(), "never");
    // "never" sits in the edit field with no list item selected, hence index -1.
    EXPECT_EQ(editor.cbxUseTemp->currentIndex(), -1);
    EXPECT_FALSE(editor.btnVerifyUser->isEnabled());
    EXPECT_EQ(editor.btnOk->text(), "Close"); // no folder yet
}

TEST_F(SourceEditor, EveryFieldIsShownFromTheSourceAndStoredBackOnOk)
{
    const QString folder = Folder("Round Trip");
    Source* source = Source::Create(folder);
    source->SetLabel("Docs");
    // Masks go in as FileMatch objects holding semicolon-separated patterns.
    source->SetFileIncludeMasks(std::make_unique<FileMatch>(FileMatch::Include, u"*.txt;*.doc"));
    source->SetFileExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, u"~*"));
    source->SetFolderIncludeMasks(std::make_unique<FileMatch>(FileMatch::Include, u"src*"));
    source->SetFolderExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, u".git;build"));
    source->MaxFolderLevel = 7;
    ASSERT_TRUE(source->SetTmpFileMaxSize("10 k"));
    source->Set(SourceOptions::DeleteGhosts, true);
    source->Set(SourceOptions::NotifyChanges, true);
    source->Set(SourceOptions::VerInfoUseTS, true);
    source->Set(SourceOptions::VerInfoUse, true);

    TfrmSourceAdd editor(window.get(), *window, source);
    EXPECT_EQ(editor.windowTitle(), "Edit Source");
    // The folder is shown with a trailing slash added.
    EXPECT_EQ(editor.edtFolder->text(), folder + "/");
    EXPECT_EQ(editor.edtLabel->text(), "Docs");
    EXPECT_EQ(editor.cbxFileInclude->currentText(), "*.txt;*.doc");
    EXPECT_EQ(editor.cbxFileExclude->currentText(), "~*");
    EXPECT_EQ(editor.cbxFolderInclude->currentText(), "src*");
    EXPECT_EQ(editor.cbxFolderExclude->currentText(), ".git;build");
    EXPECT_EQ(editor.edtMaxLevel->text(), "7");
    EXPECT_EQ(editor.cbxUseTemp->currentText(), "10 k");
    EXPECT_TRUE(editor.chkDeleteGhosts->isChecked());
    EXPECT_TRUE(editor.chkLFChanges->isChecked());
    EXPECT_TRUE(editor.chkVerInfo_UseTS->isChecked());
    EXPECT_FALSE(editor.chkVerInfo_Null->isChecked());

    editor.edtLabel->setText("Papers");
    // Typed as "*.PDF", this is stored lower-case as "*.pdf".
    editor.cbxFileInclude->setEditText("*.PDF");
    editor.cbxFolderExclude->setEditText("");
    editor.chkWrite->setChecked(false);
    editor.chkVerInfo_Null->setChecked(true);
    editor.cbxUseTemp->setEditText("always");
    editor.show();
    TestPresence(editor);
    // No message, because the folder exists and every field is valid.
    EXPECT_EQ(ClickOk(editor), "");
    EXPECT_EQ(editor.Tag, 1);

    EXPECT_EQ(source->Label(), "Papers");
    EXPECT_EQ(source->GetPath(PathRoot::Folder), folder + "/");
    EXPECT_EQ(source->MaskText(MaskList::FileInclude, MaskDefault::None), "*.pdf");
    // Masks left alone keep their text, and the cleared folder exclude becomes empty.
    EXPECT_EQ(source->MaskText(MaskList::FileExclude, MaskDefault::None), "~*");
    EXPECT_EQ(source->MaskText(MaskList::FolderExclude, MaskDefault::None), "");
    EXPECT_EQ(source->TmpFileMaxSizeText(), "always");
    // "always" is stored as the largest 64-bit value.
    EXPECT_EQ(source->TmpFileMaxSize(), ~uint64_t(0));
    EXPECT_EQ(source->MaxFolderLevel, 7);
    // Unchecking Write leaves Read on.
    EXPECT_FALSE(source->CanWrite());
    EXPECT_TRUE(source->CanRead());
    EXPECT_TRUE(source->Has(SourceOptions::VerInfoNull));
    EXPECT_TRUE(source->Has(SourceOptions::DeleteGhosts));
    EXPECT_FALSE(source->Has(SourceState::Disabled));

    // The histories keep what was confirmed, for the next editor.
    TfrmSourceAdd next(window.get(), *window, Source::Create());
    EXPECT_NE(next.cbxFileInclude->findText("*.pdf"), -1);
    EXPECT_NE(next.cbxFolderInclude->findText("src*"), -1);
}

TEST_F(SourceEditor, DepthTakesDigitsOnlyAndThresholdKeepsTheOldValueForAnUnknownText)
{
    struct Case {
        QString typed;
        QString shown;
        int stored;
    };
    // typed, shown, stored: an empty field keeps 64; "99" is shown but stored as 64; letters and
    // the minus sign never reach the field, so "a1b" gives 1 and "-5" gives 5.
    const Case cases[] = {{"", "", 64}, {"99", "99", 64}, {"0", "0", 0}, {"a1b", "1", 1}, {"-5", "5", 5}};
    const QString folder = Folder("Depth");
    for (const Case& c : cases) {
        Source* source = Source::Create(folder);
        // The threshold starts at "1 M" so that a refused text can be seen to leave it at 1024 *
        // 1024 bytes.
        ASSERT_TRUE(source->SetTmpFileMaxSize("1 M"));
        TfrmSourceAdd editor(window.get(), *window, source);
        editor.show();
        editor.edtMaxLevel->clear();
        QTest::keyClicks(editor.edtMaxLevel, c.typed);
        EXPECT_EQ(editor.edtMaxLevel->text(), c.shown) << c.typed.toStdString();
        editor.cbxUseTemp->setEditText("some day");
        TestPresence(editor);
        ClickOk(editor);
        EXPECT_EQ(source->MaxFolderLevel, c.stored) << c.typed.toStdString();
        EXPECT_EQ(source->TmpFileMaxSizeText(), "1 M");
        EXPECT_EQ(source->TmpFileMaxSize(), 1024u * 1024u);
        Source::Destroy(source);
    }
}

TEST_F(SourceEditor, OptionBoxesCascadeAlsoWhileLoading)
{
    Source* source = Source::Create(Folder("Cascade"));
    // Read is off while version info is on; loading applies the dependency, so Read shows checked.
    source->Set(SourceOptions::AllowRead, false);
    source->Set(SourceOptions::VerInfoUse, true);
    TfrmSourceAdd editor(window.get(), *window, source);
    EXPECT_TRUE(editor.chkRead->isChecked());

    editor.chkVerInfo_UseTS->setChecked(true);
    editor.chkVerInfo_Null->setChecked(true);
    // Unchecking Read clears the three version-info boxes that depend on it, and checking one of
    // them back sets both VerInfo_Use and Read.
    editor.chkRead->setChecked(false);
    for (QCheckBox* box : {editor.chkVerInfo_Use, editor.chkVerInfo_Null, editor.chkVerInfo_UseTS})
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    editor.chkVerInfo_UseTS->setChecked(true);
    EXPECT_TRUE(editor.chkVerInfo_Use->isChecked());
    EXPECT_TRUE(editor.chkRead->isChecked());

    // DeleteGhosts depends on Create, and EmptyDyingFldrs on Write, in the same two directions.
    editor.chkDeleteGhosts->setChecked(true);
    editor.chkCreate->setChecked(false);
    EXPECT_FALSE(editor.chkDeleteGhosts->isChecked());
    editor.chkDeleteGhosts->setChecked(true);
    EXPECT_TRUE(editor.chkCreate->isChecked());
    editor.chkEmptyDyingFldrs->setChecked(true);
    editor.chkWrite->setChecked(false);
    EXPECT_FALSE(editor.chkEmptyDyingFldrs->isChecked());
    editor.chkEmptyDyingFldrs->setChecked(true);
    EXPECT_TRUE(editor.chkWrite->isChecked());

    // Only the timestamp box is cleared; VerInfoUse and Read remain and are stored by OK.
    editor.chkVerInfo_UseTS->setChecked(false);
    editor.show();
    TestPresence(editor);
    ClickOk(editor);
    EXPECT_TRUE(source->CanRead());
    EXPECT_TRUE(source->Has(SourceOptions::VerInfoUse));
}

TEST_F(SourceEditor, SyntaxAndOverlapAreCheckedAtOnce)
{
    const QString taken = Folder("Taken");
    Source::Create(taken);
    Source* source = Source::Create();
    TfrmSourceAdd editor(window.get(), *window, source);
    editor.show();

    struct Case {
        QString text;
        QString caption;
        bool explore;
    };
    // "c:" and the relative path fail syntax, and the next two overlap Taken from below and from
    // above. Explore follows syntax alone, so it is on for both overlaps even though taken/Inner
    // does not exist.
    const Case cases[] = {
        {"c:", "Close", false},
        {"relative/folder", "Close", false},
        {taken + "/Inner", "Close", true}, // inside another source
        {dir.path(), "Close", true},       // above it
        {Folder("Free"), "OK", true},
    };
    for (const Case& c : cases) {
        editor.edtFolder->setText(c.text);
        // These checks run on each text change, without the presence timer. OK stays enabled, and
        // a failed check only changes its caption and default status.
        EXPECT_EQ(editor.btnOk->text(), c.caption) << c.text.toStdString();
        EXPECT_EQ(editor.btnOk->isDefault(), c.caption == "OK") << c.text.toStdString();
        EXPECT_TRUE(editor.btnOk->isEnabled());
        EXPECT_EQ(editor.btnExplore->isEnabled(), c.explore) << c.text.toStdString();
    }
}

TEST_F(SourceEditor, ThePresenceTestRuns2000MsAfterTheFirstChangeAndOkThenSavesDisabled)
{
    Source* source = Source::Create();
    TfrmSourceAdd editor(window.get(), *window, source);
    editor.show();
    // The timer stays idle until the first change.
    EXPECT_FALSE(editor.tmrVerifyPath->isActive());
    EXPECT_EQ(editor.tmrVerifyPath->interval(), 2000);
    editor.edtFolder->setText(dir.path() + "/Missing");
    EXPECT_EQ(editor.btnOk->text(), "OK"); // not looked up yet
    // Waits through the real 2000 ms delay for the lookup to turn the caption to Close.
    ASSERT_TRUE(WaitUntil([&] { return editor.btnOk->text() == "Close"; }, Events::Handled)) << editor.btnOk->text().toStdString();
    EXPECT_FALSE(editor.btnExplore->isEnabled());
    EXPECT_FALSE(editor.tmrVerifyPath->isActive());

    // A file is no folder either.
    QFile file(dir.path() + "/plain.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A regular file fails the presence test just like a missing path.
    editor.edtFolder->setText(file.fileName());
    TestPresence(editor);
    EXPECT_EQ(editor.btnOk->text(), "Close");

    // Changing only the label starts the test again.
    editor.edtFolder->setText(dir.path() + "/Missing");
    TestPresence(editor);
    EXPECT_FALSE(editor.tmrVerifyPath->isActive());
    // After a lookup the timer is stopped; a label edit restarts it and resets the caption to OK
    // until the next lookup.
    editor.edtLabel->setText("x");
    EXPECT_TRUE(editor.tmrVerifyPath->isActive());
    EXPECT_EQ(editor.btnOk->text(), "OK");
    TestPresence(editor);

    // OK on a missing folder still saves: one message, then the source is stored disabled with its
    // new label.
    EXPECT_EQ(ClickOk(editor), "Invalid Folder Name\n\nThis source will be saved and disabled.");
    EXPECT_EQ(editor.Tag, 1);
    EXPECT_TRUE(source->Has(SourceState::Disabled));
    EXPECT_EQ(source->Label(), "x");
}

TEST_F(SourceEditor, AValidFolderEnablesASourceTheDialogDisabledButNotOneDisabledBefore)
{
    const QString good = Folder("Good");
    for (const bool disabledBefore : {false, true}) {
        Source* source = Source::Create(good);
        source->Set(SourceState::Disabled, disabledBefore);
        TfrmSourceAdd editor(window.get(), *window, source);
        // A text that fails syntax, checked by CheckFolder(false) with its message answered, marks
        // the source disabled.
        editor.edtFolder->setText("bad");
        {
            ModalWaiter<QMessageBox> answer([](QMessageBox& box) { box.accept(); });
            editor.CheckFolder(false);
        }
        EXPECT_TRUE(source->Has(SourceState::Disabled));
        // Typing a valid folder back lifts only a disable the dialog set; a source disabled
        // beforehand stays disabled.
        editor.edtFolder->setText(good);
        EXPECT_EQ(source->Has(SourceState::Disabled), disabledBefore);
        editor.reject();
        EXPECT_EQ(editor.Tag, 0);
        Source::Destroy(source);
    }
}

TEST_F(SourceEditor, TheFolderKeepsTheCaseAsTyped)
{
    // Two levels with spaces and mixed case, typed key by key.
    const QString folder = Folder("Mixed Case/Photos 2024");
    Source* other = Source::Create(Folder("Other"));
    Source* source = Source::Create();
    TfrmSourceAdd editor(window.get(), *window, source);
    editor.show();
    QTest::keyClicks(editor.edtFolder, folder);
    EXPECT_EQ(editor.edtFolder->text(), folder);
    TestPresence(editor);
    EXPECT_EQ(editor.btnOk->text(), "OK");
    EXPECT_EQ(ClickOk(editor), "");
    EXPECT_EQ(source->GetPath(PathRoot::Folder), folder + "/");

    // A folder inside it overlaps; one that differs only in case is another
    // folder (where the file system tells them apart).
    TfrmSourceAdd second(window.get(), *window, other);
    second.edtFolder->setText(folder + "/Inner");
    EXPECT_EQ(second.btnOk->text(), "Close");
    second.edtFolder->setText(dir.path() + "/MIXED CASE/photos 2024/Inner");
    EXPECT_EQ(second.btnOk->text(), "OK");
}

// What the text names is what is checked and stored: a link stands for its
// folder, "~/" for the home folder; a relative text or a line break is a
// syntax error, stored as typed (never resolved against the start folder).
TEST_F(SourceEditor, TheFolderCheckedAndStoredIsTheOneTheTextNames)
{
    // canonicalPath resolves links, giving the real folder that the link below must be stored as.
    const QString third = QDir(Folder("Third")).canonicalPath();
    ASSERT_TRUE(QFile::link(third, dir.path() + "/LinkToThird"));
    // Documents is made in the real home folder when absent, so "~/Documents" names an existing
    // folder.
    ASSERT_TRUE(QDir().mkpath(QDir::homePath() + "/Documents"));
    const QString documents = QDir(QDir::homePath() + "/Documents").canonicalPath();
    // A folder whose name holds a line break exists on disk, so only the text's syntax is at
    // fault.
    const QString broken = QDir(Folder("Line\nBreak")).canonicalPath();
    const QString syntaxError = "Folder Syntax Error\n\nThis source will be saved and disabled.";
    struct Case {
        QString text;
        QString message;
        QString stored;
    };
    // Each case gives the text typed, the one message OK must show, and the stored path, which
    // always ends with "/".
    const Case cases[] = {
        {dir.path() + "/LinkToThird", "", third + "/"},
        {"~/Documents", "", documents + "/"},
        {"Documents", syntaxError, "Documents/"},
        {"~other/x", syntaxError, "~other/x/"},
        {broken, syntaxError, broken + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        Source* source = Source::Create();
        TfrmSourceAdd editor(window.get(), *window, source);
        editor.show();
        editor.edtFolder->setText(c.text);
        TestPresence(editor);
        EXPECT_EQ(editor.btnOk->text(), c.message.isEmpty() ? "OK" : "Close");
        EXPECT_EQ(ClickOk(editor), c.message);
        EXPECT_EQ(source->GetPath(PathRoot::Folder), c.stored);
        EXPECT_EQ(source->Has(SourceState::Disabled), !c.message.isEmpty());
        Source::Destroy(source);
    }
}

// A stored folder shown again is not chosen again: a link put into its path
// since the save (at the folder or above it) makes the folder invalid, and OK
// keeps the path as stored, never the link's target. Typed anew, the same
// text is a choice, and the link is resolved.
TEST_F(SourceEditor, AStoredFolderWhosePathNowPassesThroughALinkIsNotResolvedAgain)
{
    const QString elsewhere = QDir(Folder("Elsewhere/A")).canonicalPath();
    const QString invalid = "Invalid Folder Name\n\nThis source will be saved and disabled.";
    const struct {
        const char* name;
        QString moved;
    } cases[] = {{"at the folder", "Pub/A"}, {"above the folder", "Pub"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round makes Pub/A afresh and stores its canonical path before any link exists.
        const QString stored = QDir(Folder("Pub/A")).canonicalPath() + "/";
        Source* source = Source::Create(stored);
        const QString linked = dir.path() + "/" + c.moved;
        // The real folder, or Pub above it, is moved aside, and a link with the same name takes
        // its place. It points at Elsewhere/A, or at Elsewhere when it replaces Pub, so the stored
        // text still reaches a folder named A.
        ASSERT_TRUE(QDir().rename(linked, linked + ".old"));
        ASSERT_TRUE(QFile::link(c.moved == "Pub" ? QFileInfo(elsewhere).path() : elsewhere, linked));
        {
            TfrmSourceAdd editor(window.get(), *window, source);
            editor.show();
            // Shown again without editing, the stored path is checked as stored, and passing
            // through the link makes it invalid.
            TestPresence(editor);
            EXPECT_EQ(editor.btnOk->text(), "Close");
            EXPECT_EQ(ClickOk(editor), invalid);
            EXPECT_EQ(source->GetPath(PathRoot::Folder), stored);
            EXPECT_TRUE(source->Has(SourceState::Disabled));
        }
        {
            // Typed by the person, the same path is chosen: the link is its target.
            TfrmSourceAdd editor(window.get(), *window, source);
            editor.show();
            // The text is typed into the focused line edit of the active window, as a person
            // would: select all, delete, type.
            editor.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
            editor.edtFolder->setFocus();
            ASSERT_EQ(QApplication::focusWidget(), editor.edtFolder);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
            QTest::keyClicks(QApplication::focusWidget(), stored);
            ASSERT_EQ(editor.edtFolder->text(), stored);
            TestPresence(editor);
            EXPECT_EQ(editor.btnOk->text(), "OK");
            EXPECT_EQ(ClickOk(editor), "");
            // Typed anew, the link is resolved and its target stored.
            EXPECT_EQ(source->GetPath(PathRoot::Folder), elsewhere + "/");
        }
        Source::Destroy(source);
        // The link is undone and Pub removed, so the next round's Folder call starts from a plain
        // layout.
        ASSERT_TRUE(QFile::remove(linked));
        ASSERT_TRUE(QDir().rename(linked + ".old", linked));
        ASSERT_TRUE(QDir(dir.path() + "/Pub").removeRecursively());
    }
}

TEST_F(SourceEditor, FolderHistoriesOfferFoldersAsTheyWereTyped)
{
    {
        TfrmSourceAdd editor(window.get(), *window, Source::Create(Folder("Project")));
        // Folder masks typed as words keep their case in the history.
        editor.cbxFolderInclude->setEditText("Build Output");
        editor.cbxFolderExclude->setEditText("Cache");
        EXPECT_EQ(ClickOk(editor), "");
    }
    TfrmSourceAdd next(window.get(), *window, Source::Create());
    ASSERT_GT(next.cbxFolderInclude->count(), 0);
    // The newest confirmed entry comes first.
    EXPECT_EQ(next.cbxFolderInclude->itemText(0), "Build Output");
    ASSERT_GT(next.cbxFolderExclude->count(), 0);
    EXPECT_EQ(next.cbxFolderExclude->itemText(0), "Cache");
}

TEST_F(SourceEditor, AClickOnTheBackgroundDoesNothing)
{
    const QString folder = Folder("Background");
    Source* source = Source::Create(folder);
    TfrmSourceAdd editor(window.get(), *window, source);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    editor.edtLabel->setText("half-edited");

    // Scans rows from the bottom up and each row from left to right for the first point with no
    // child widget, which is the dialog's own background.
    QPoint empty(-1, -1);
    for (int y = editor.height() - 1; y >= 0 && empty.x() < 0; --y)
        for (int x = 0; x < editor.width() && empty.x() < 0; ++x)
            if (!editor.childAt(x, y))
                empty = QPoint(x, y);
    ASSERT_GE(empty.x(), 0);
    QTest::mouseClick(&editor, Qt::LeftButton, {}, empty);
    QTest::mouseDClick(&editor, Qt::LeftButton, {}, empty);

    EXPECT_TRUE(editor.isVisible());
    EXPECT_EQ(editor.Tag, reinterpret_cast<intptr_t>(source));
    // The half-typed label is not stored, and Tag still holds the pointer, so neither OK nor
    // cancel ran.
    EXPECT_EQ(source->Label(), "");
}

TEST_F(SourceEditor, UnmaskingAStoredPasswordEmptiesItAndOkStoresItProtected)
{
    const QString folder = Folder("Secret");
    Source* source = Source::Create(folder);
    source->Credentials().SetUser("nobody-here");
    // Encrypt stores the password in protected form; Decrypt and Export read it back later.
    ASSERT_TRUE(source->Credentials().Encrypt("s3cret!"));

    TfrmSourceAdd editor(window.get(), *window, source);
    EXPECT_EQ(editor.cbxUsername->currentText(), "nobody-here");
    EXPECT_TRUE(editor.btnVerifyUser->isEnabled());
    EXPECT_EQ(editor.edtUserPWD->echoMode(), QLineEdit::Password);
    // Unmasking a stored password empties the field rather than revealing it.
    editor.btnEditPwdMaskClick();
    EXPECT_EQ(editor.edtUserPWD->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(editor.edtUserPWD->text(), "");
    editor.edtUserPWD->setText("n3w one");
    editor.btnEditPwdMaskClick();
    EXPECT_EQ(editor.edtUserPWD->echoMode(), QLineEdit::Password);
    EXPECT_EQ(editor.edtUserPWD->text(), "n3w one"); // masking again keeps it

    editor.show();
    ClickOk(editor);
    EXPECT_EQ(source->Credentials().Decrypt(), "n3w one");
    // Export gives the stored form, which is nonempty and never holds the plain text.
    EXPECT_FALSE(source->Credentials().Export().isEmpty());
    EXPECT_FALSE(source->Credentials().Export().contains("n3w"));
    EXPECT_TRUE(source->Has(SourceState::BadCredentials)); // no such account

    // Emptying the user name drops the stored password.
    TfrmSourceAdd again(window.get(), *window, source);
    // An empty user name disables verification, and on OK the user, the password and the
    // BadCredentials mark are all dropped.
    again.cbxUsername->setEditText("");
    EXPECT_FALSE(again.btnVerifyUser->isEnabled());
    again.show();
    ClickOk(again);
    EXPECT_EQ(source->Credentials().GetUser(), "");
    EXPECT_EQ(source->Credentials().Export(), "");
    EXPECT_FALSE(source->Has(SourceState::BadCredentials));
}

TEST_F(SourceEditor, MaskListsOpenTheirEditorFromButtonDoubleClickAndF2)
{
    Source* source = Source::Create(Folder("Masks"));
    TfrmSourceAdd editor(window.get(), *window, source);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    // Each mask combo paired with its edit button.
    const std::pair<QComboBox*, QPushButton*> lists[] = {{editor.cbxFileInclude, editor.btnEditIMI},
                                                         {editor.cbxFileExclude, editor.btnEditIME},
                                                         {editor.cbxFolderInclude, editor.btnEditFMI},
                                                         {editor.cbxFolderExclude, editor.btnEditFME}};
    for (const auto& [combo, button] : lists) {
        combo->setEditText("*.keep");
        // Three ways to open the editor: a button click, a double click in the combo's line edit,
        // and F2 on the focused combo.
        for (int way = 0; way < 3; ++way) {
            // The mask editor is some dialog of its own over this one; a
            // cancelled one changes nothing.
            bool opened = false;
            // The poll rejects any other visible modal dialog and records whether this editor is
            // its parent.
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                if (dialog && dialog != &editor && dialog->isVisible()) {
                    opened = dialog->parentWidget() == &editor;
                    dialog->reject();
                }
            });
            poll.start(10);
            if (way == 0)
                QTest::mouseClick(button, Qt::LeftButton);
            else if (way == 1)
                QTest::mouseDClick(combo->lineEdit(), Qt::LeftButton);
            else {
                // Where a person's key goes: the focused widget.
                editor.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
                combo->setFocus();
                ASSERT_TRUE(QApplication::focusWidget());
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
            }
            EXPECT_TRUE(opened) << combo->objectName().toStdString() << " way " << way;
            // The rejected mask editor leaves the combo's text as it was.
            EXPECT_EQ(combo->currentText(), "*.keep");
        }
    }
}

// A folder the throwaway account can list (its parents too).
QString OpenFolder(const QString& parent, const QString& name)
{
    const QString path = parent + u'/' + name;
    // 0755 on the parent and on the new folder lets other accounts enter and list both.
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(parent).constData(), 0755);
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

TEST_F(SourceEditor, TheFolderIsLookedAtUnderTheTypedAccountAndNeverAsTheProgramAfterAFailedLogon)
{
    ThrowawayUser user;
    // Skipped where no throwaway account can be made; Reason says why.
    if (!user.Available())
        GTEST_SKIP() << user.Reason().toStdString();
    const QString shared = OpenFolder(dir.path(), "Shared");
    const QString closed = Folder("Closed/Inside"); // below a folder only root may enter
    ::chmod(QFile::encodeName(dir.path() + "/Closed").constData(), 0700);

    struct Case {
        QString folder;
        QString password;
        QString caption;
    };
    // Each case is a folder, a password and the expected caption. A wrong password must give Close
    // even for a folder the program's own account could open.
    const Case cases[] = {
        {shared, user.Password(), "OK"},
        {closed, user.Password(), "Close"}, // the account may not see it
        {shared, "wrong" + user.Password(), "Close"}, // the program would see it
    };
    for (const Case& c : cases) {
        Source* source = Source::Create();
        TfrmSourceAdd editor(window.get(), *window, source);
        editor.show();
        editor.cbxUsername->setEditText(user.Name());
        editor.edtUserPWD->setText(c.password);
        editor.edtFolder->setText(c.folder);
        TestPresence(editor);
        EXPECT_EQ(editor.btnOk->text(), c.caption) << c.folder.toStdString();
        editor.reject();
        Source::Destroy(source);
    }
}

TEST_F(SourceEditor, AWrongPasswordShowsTheLogonFailureAndMarksTheSource)
{
    ThrowawayUser user;
    if (!user.Available())
        GTEST_SKIP() << user.Reason().toStdString();
    const QString shared = OpenFolder(dir.path(), "Shared");
    Source* source = Source::Create(shared);
    source->Credentials().SetUser(user.Name());
    ASSERT_TRUE(source->Credentials().Encrypt("wrong" + user.Password()));

    TfrmSourceAdd editor(window.get(), *window, source);
    editor.show();
    QString text;
    {
        // The verify button runs the logon at once and reports in a box, which the waiter answers
        // while keeping its text.
        ModalWaiter<QMessageBox> answer([&](QMessageBox& box) {
            text = box.text();
            box.accept();
        });
        QTest::mouseClick(editor.btnVerifyUser, Qt::LeftButton);
    }
    // The failure text embeds the formatted OS logon error.
    EXPECT_EQ(text, "User Data Verification: FAILED\n\n " + FormatOsError(Win32::ERROR_LOGON_FAILURE));
    EXPECT_TRUE(source->Has(SourceState::BadCredentials));
    TestPresence(editor);
    // The failed logon makes the folder check fail as well.
    EXPECT_EQ(editor.btnOk->text(), "Close");

    // The right password passes and clears the mark.
    editor.edtUserPWD->setText(user.Password());
    {
        ModalWaiter<QMessageBox> answer([&](QMessageBox& box) {
            text = box.text();
            box.accept();
        });
        QTest::mouseClick(editor.btnVerifyUser, Qt::LeftButton);
    }
    EXPECT_EQ(text, "User Data Verification: Passed");
    EXPECT_FALSE(source->Has(SourceState::BadCredentials));
    TestPresence(editor);
    EXPECT_EQ(editor.btnOk->text(), "OK");
    ClickOk(editor);
    EXPECT_EQ(source->Credentials().Decrypt(), user.Password());
    EXPECT_FALSE(source->Has(SourceState::BadCredentials));
}

TEST_F(SourceEditor, AnAccountThatDoesNotLogOnIsReportedAsSuchNotAsAnInvalidFolder)
{
    const QString folder = Folder("Present");
    Source* source = Source::Create();
    TfrmSourceAdd editor(window.get(), *window, source);
    editor.show();
    // An account name that exists nowhere.
    editor.cbxUsername->setEditText("no-such-account-of-tessavine");
    editor.edtUserPWD->setText("secret");
    editor.edtFolder->setText(folder);
    TestPresence(editor);
    EXPECT_EQ(editor.btnOk->text(), "Close"); // never looked at as the program
    // OK reports the logon failure with the save-and-disable ending, not the invalid-folder text,
    // even though the folder exists.
    const QString text = ClickOk(editor);
    EXPECT_TRUE(text.startsWith("User Data Verification: FAILED\n\n ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("\n\nThis source will be saved and disabled.")) << text.toStdString();
    EXPECT_FALSE(text.contains("Invalid Folder Name"));
    EXPECT_TRUE(source->Has(SourceState::Disabled));
    EXPECT_TRUE(source->Has(SourceState::BadCredentials)); // by the logon test of OK
    Source::Destroy(source);
}

TEST_F(SourceEditor, EnterDoesNotCloseTheDialogWhileTheFolderIsInvalid)
{
    struct Case {
        const char* name;
        QString folder; // preset before the dialog shows
        QString typed;  // typed while it shows
    };
    const QString present = Folder("Present");
    // Three ways to reach Close: no folder at all; a missing folder typed and looked up; a preset
    // folder replaced by "x", which fails syntax.
    const Case cases[] = {
        {"no folder", QString(), QString()},
        {"missing folder", QString(), dir.path() + "/Missing"},
        {"folder then no syntax", present, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Source* source = Source::Create(c.folder);
        TfrmSourceAdd editor(window.get(), *window, source);
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
        editor.edtFolder->setFocus();
        if (!c.typed.isEmpty()) {
            // selectAll makes the typed text replace the preset folder.
            editor.edtFolder->selectAll();
            QTest::keyClicks(QApplication::focusWidget(), c.typed);
            TestPresence(editor);
        }
        ASSERT_EQ(editor.btnOk->text(), "Close");
        EXPECT_FALSE(editor.btnOk->isDefault());
        QString message;
        // The waiter would catch any box that Enter brought up; none must come.
        ModalWaiter<QMessageBox> answer([&](QMessageBox& box) {
            message = box.text();
            box.accept();
        });
        // Return goes to the focused folder field. With OK not the default button, nothing accepts
        // the dialog and no save-and-disable message appears.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_TRUE(editor.isVisible());
        EXPECT_EQ(message, "");
        EXPECT_EQ(editor.Tag, reinterpret_cast<intptr_t>(source));
        EXPECT_FALSE(source->Has(SourceState::Disabled));
        editor.reject();
        Source::Destroy(source);
    }
}

} // namespace
