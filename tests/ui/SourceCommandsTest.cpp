/*
 * Drives the main window's source commands (add, properties, copy, delete, move, disable and
 * enable, invalidate, open folder, and drag-and-drop) end to end, checking both the source chain
 * and the tree that shows it. Each command blocks in a modal loop, so the dialogs it opens are
 * answered from timers set up beforehand. EditorDriver handles every source editor that opens and
 * records the folder each one started with. Answer clicks one button on the next message box and
 * keeps its text. Fixture helpers make real folders under a temporary directory and refresh the
 * tree after sources are changed directly rather than through a command.
 */
#include "MainWindowFixture.h"
#include "ModalHelper.h"

#include "model/Sources.h"
#include "ui/Ishellfiles.h"
#include "ui/SourceAdd.h"
#include "ui/SourceNodes.h"
#include "ui/TreeListView.h"

#include <QAction>
#include <QDropEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace {

// Acts on every source editor that opens while it lives, in order.
class EditorDriver {
public:
    // The 10 ms timer keeps firing inside whatever modal loop a command starts, so it sees each
    // editor while exec blocks. Each editor is acted on once, then marked with a dynamic property.
    explicit EditorDriver(std::function<void(TfrmSourceAdd&)> act) : act_(std::move(act))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* editor = dynamic_cast<TfrmSourceAdd*>(QApplication::activeModalWidget());
            // Each editor lives on the stack: a new one may take the old one's
            // address, so it is marked instead.
            if (!editor || !editor->isVisible() || editor->property("driven").toBool())
                return;
            editor->setProperty("driven", true);
            // The folder is recorded before act_ runs, so it is the text the editor opened with,
            // not what act_ types. For example, Add starts with an empty folder, giving {""}.
            folders.push_back(editor->edtFolder->text());
            act_(*editor);
        });
        timer_.start(10);
    }
    // One entry per editor handled, in the order the editors opened.
    QStringList folders;

private:
    std::function<void(TfrmSourceAdd&)> act_;
    // Declared last, so it is destroyed first and polling stops before act_ goes. Tests scope a
    // driver in braces so that a later driver alone sees the next editor.
    QTimer timer_;
};

// OK on a folder the editor takes: a box it shows instead fails the test.
void Ok(TfrmSourceAdd& editor)
{
    OnlyModals<TfrmSourceAdd> only;
    // The presence test is forced now instead of after its delay, so OK acts on a folder that has
    // already been looked up.
    editor.tmrVerifyPathTimer();
    QTest::mouseClick(editor.btnOk, Qt::LeftButton);
}

void Cancel(TfrmSourceAdd& editor)
{
    QTest::mouseClick(editor.btnCancel, Qt::LeftButton);
}

// Answers the next message box with the given button and keeps its text.
class Answer {
public:
    // text is declared before waiter_, so it exists before the waiter can call the lambda that
    // fills it. The box shows during the command call, before the test reads text.
    explicit Answer(QMessageBox::StandardButton button)
        : waiter_([this, button](QMessageBox& box) {
              text = box.text();
              box.button(button)->click();
          })
    {
    }
    bool Acted() const { return waiter_.Acted(); }
    QString text;

private:
    ModalWaiter<QMessageBox> waiter_;
};

class SourceCommands : public MainWindowFixture {
protected:
    // mkpath also makes missing parents, so a name such as "a/inner" works. A failure is reported,
    // but the path is still returned.
    QString Folder(const QString& name) const
    {
        const QString path = dir.path() + u'/' + name;
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
    // The tree is refreshed here because the source is made directly rather than by a window
    // command.
    Source* AddSource(const QString& name)
    {
        Source* source = Source::Create(Folder(name));
        window->RefreshSourceNodes();
        return source;
    }
    // Walks the chain from NextSource(nullptr) until it returns null and keeps the last part of
    // each folder; a folder ".../a/" gives "a".
    QStringList Sources() const
    {
        QStringList names;
        for (Source* s = NextSource(nullptr); s; s = NextSource(s))
            names << QDir(s->GetPath(PathRoot::Folder)).dirName();
        return names;
    }
    QStringList TreeTexts() const
    {
        QStringList texts;
        for (int i = 0; i < Tree()->topLevelItemCount(); ++i)
            texts << Tree()->topLevelItem(i)->text(0);
        return texts;
    }
    TTreeListViewTree* Tree() const { return window->tlvReport->pTreeView; }
    // Uses the source's node handle, so the source must already be in the tree.
    void Select(const Source* source) { Tree()->Select(FromHandle(source->Node())); }
    // Pretends an analysis filled the source.
    void Fill(Source* source)
    {
        // Reachable and Filled, with a nonempty Missing pair, give the node its two child rows: a
        // counter row first and "Data:" second.
        source->Set(SourceState::Reachable, true);
        source->Set(SourceState::Filled, true);
        source->Missing = {1, 10};
        window->RefreshSourceNodes();
    }
    // Sends a drag-enter and then a drop carrying file URLs at the window centre, as a real drag
    // would. It then waits until the shell-file handler accepts again, that is, until every
    // dropped path has been handled, including any editor opened for it.
    void Drop(const QStringList& paths)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        data.setUrls(urls);
        const QPointF at = window->rect().center();
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(window.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(window.get(), &drop);
        ASSERT_TRUE(WaitUntil([&] { return window->ShellFile()->Accepting(); }, Events::Handled));
    }

    QTemporaryDir dir;
};

TEST_F(SourceCommands, AddShowsTheNewSourceAndCancelLeavesNothing)
{
    {
        EditorDriver driver(Cancel);
        window->aSrcAddExecute();
        // Add opens its editor with an empty folder.
        EXPECT_EQ(driver.folders, QStringList{""});
    }
    EXPECT_EQ(NextSource(nullptr), nullptr);
    EXPECT_EQ(Tree()->topLevelItemCount(), 0);
    EXPECT_FALSE(window->IsModified());

    const QString folder = Folder("New One");
    EditorDriver driver([&](TfrmSourceAdd& editor) {
        editor.edtFolder->setText(folder);
        Ok(editor);
    });
    window->aSrcAddExecute();
    ASSERT_EQ(Sources(), QStringList{"New One"});
    // The node text is the two-digit display number, " -  " and the folder with a trailing slash.
    EXPECT_EQ(TreeTexts(), QStringList{"01 -  " + folder + "/"});
    EXPECT_TRUE(window->IsModified());
}

// The "Data:" child row stands for its parent source. Confirming the edit drops the filled data,
// and the child rows go with it.
TEST_F(SourceCommands, PropertiesEditsTheSelectedSourceAlsoFromItsCounterRowAndDropsItsData)
{
    Source* a = AddSource("a");
    Fill(a);
    ASSERT_EQ(Tree()->topLevelItem(0)->childCount(), 2);
    Tree()->Select(static_cast<TTreeNode*>(Tree()->topLevelItem(0)->child(1))); // "Data:"
    EditorDriver driver([](TfrmSourceAdd& editor) {
        editor.edtLabel->setText("Renamed");
        Ok(editor);
    });
    window->aPropertiesExecute();
    EXPECT_EQ(a->Label(), "Renamed");
    EXPECT_FALSE(a->IsFilled());
    EXPECT_EQ(Tree()->topLevelItem(0)->childCount(), 0);
    EXPECT_TRUE(Tree()->topLevelItem(0)->text(0).contains("Renamed  --> "));
    EXPECT_TRUE(window->IsModified());
}

TEST_F(SourceCommands, CopyAddsAnEditedCloneAndCancelDeletesIt)
{
    Source* a = AddSource("a");
    a->SetLabel("Original");
    Select(a);
    {
        EditorDriver driver(Cancel);
        window->aSrcCopyExecute();
        // Copy opens exactly one editor. Cancelling it deletes the clone again, so the count stays
        // at one.
        EXPECT_EQ(driver.folders.size(), 1);
    }
    EXPECT_EQ(SourceCount(false), 1);
    EXPECT_EQ(Tree()->topLevelItemCount(), 1);

    const QString other = Folder("b");
    EditorDriver driver([&](TfrmSourceAdd& editor) {
        // The clone's editor starts with the original's label.
        EXPECT_EQ(editor.edtLabel->text(), "Original");
        editor.edtFolder->setText(other);
        Ok(editor);
    });
    window->aSrcCopyExecute();
    EXPECT_EQ(Sources(), (QStringList{"a", "b"}));
    EXPECT_EQ(Tree()->topLevelItemCount(), 2);
    EXPECT_TRUE(window->IsModified());
}

TEST_F(SourceCommands, DeleteAsksAndRemovesTheSourceAndItsNodeButNotFromACounterRow)
{
    Source* a = AddSource("a");
    AddSource("b");
    Fill(a);
    Tree()->Select(static_cast<TTreeNode*>(Tree()->topLevelItem(0)->child(0)));
    window->aSrcDeleteExecute(); // a counter row: nothing, no question
    EXPECT_EQ(SourceCount(false), 2);

    Select(a);
    {
        // Scoped, so this answer handles only the first question; No keeps both sources.
        Answer no(QMessageBox::No);
        window->aSrcDeleteExecute();
        EXPECT_TRUE(no.Acted());
    }
    EXPECT_EQ(SourceCount(false), 2);
    Answer yes(QMessageBox::Yes);
    window->aSrcDeleteExecute();
    EXPECT_EQ(yes.text, "By deleting the selected source folder, you will destroy every file's data collected "
                        "too.\nAre you really sure to continue?");
    EXPECT_EQ(Sources(), QStringList{"b"});
    EXPECT_EQ(Tree()->topLevelItemCount(), 1);
    EXPECT_TRUE(window->IsModified());
}

TEST_F(SourceCommands, MoveUpAndDownFollowTheSelectedSource)
{
    Source* a = AddSource("a");
    Source* b = AddSource("b");
    Source* c = AddSource("c");
    Select(a);
    window->aSrcMoveUpExecute(); // the first: nothing
    EXPECT_EQ(Sources(), (QStringList{"a", "b", "c"}));
    EXPECT_FALSE(window->IsModified());

    window->aSrcMoveDownExecute();
    EXPECT_EQ(Sources(), (QStringList{"b", "a", "c"}));
    // The selection follows the moved source, so a further move acts on it again.
    EXPECT_EQ(window->SelectedSource(), a);
    EXPECT_TRUE(window->IsModified());
    Select(c);
    window->aSrcMoveUpExecute();
    EXPECT_EQ(Sources(), (QStringList{"b", "c", "a"}));
    EXPECT_EQ(window->SelectedSource(), c);
    // Numbers follow the new order: b, now first, shows "01 -  " and has display number 1. MoveUp
    // stays enabled because c is now second, not first.
    EXPECT_TRUE(TreeTexts()[0].startsWith("01 -  ") && TreeTexts()[0].endsWith("/b/"));
    EXPECT_TRUE(window->aSrcMoveUp->isEnabled());
    EXPECT_EQ(b->DisplayNumber(), 1u);
}

TEST_F(SourceCommands, DisableAsksOnlyForAFilledSourceAndEnableRefusesAnOverlap)
{
    Source* a = AddSource("a");
    Select(a);
    window->aSrcDisableExecute(); // not filled: no question
    EXPECT_TRUE(a->Has(SourceState::Disabled));
    EXPECT_EQ(static_cast<TTreeNode*>(Tree()->topLevelItem(0))->ImageIndex(), 0);
    EXPECT_EQ(window->aSrcDisable->text(), "&Enable");
    EXPECT_TRUE(window->IsModified());

    // A source inside a's folder overlaps it. Enabling a is refused with a message until the inner
    // source is destroyed.
    Source* inner = Source::Create(Folder("a/inner"));
    window->RefreshSourceNodes();
    {
        Answer ok(QMessageBox::Ok);
        window->aSrcDisableExecute();
        EXPECT_EQ(ok.text, "The used folder in this source folder is conflicting with another defined source.\n\n"
                           "You need to fix it in order to use it");
    }
    EXPECT_TRUE(a->Has(SourceState::Disabled));
    Source::Destroy(inner);
    window->aSrcDisableExecute();
    EXPECT_FALSE(a->Has(SourceState::Disabled));
    EXPECT_EQ(window->aSrcDisable->text(), "&Disable");

    // Once filled, disabling asks first: No keeps the data, while Yes disables the source and
    // drops its data and child rows.
    Fill(a);
    {
        Answer no(QMessageBox::No);
        window->aSrcDisableExecute();
        EXPECT_TRUE(no.Acted());
    }
    EXPECT_TRUE(a->IsFilled());
    Answer yes(QMessageBox::Yes);
    window->aSrcDisableExecute();
    EXPECT_TRUE(a->Has(SourceState::Disabled));
    EXPECT_FALSE(a->IsFilled());
    EXPECT_EQ(Tree()->topLevelItem(0)->childCount(), 0);
}

TEST_F(SourceCommands, InvalidateDropsOneSourcesDataAndInvalidateAllEveryones)
{
    Source* a = AddSource("a");
    Source* b = AddSource("b");
    Select(a);
    // On an unfilled source, invalidate clears BadCredentials without asking.
    a->Set(SourceState::BadCredentials, true);
    window->aSrcInvalidateExecute(); // not filled: no question
    EXPECT_FALSE(a->Has(SourceState::BadCredentials));

    Fill(a);
    Fill(b);
    {
        Answer no(QMessageBox::No);
        window->aSrcInvalidateExecute();
    }
    EXPECT_TRUE(a->IsFilled());
    {
        Answer yes(QMessageBox::Yes);
        window->aSrcInvalidateExecute();
        EXPECT_EQ(yes.text, "You are about to invalidate source collected data.\nDo you want to continue?");
    }
    EXPECT_FALSE(a->IsFilled());
    EXPECT_TRUE(b->IsFilled());
    EXPECT_EQ(Tree()->topLevelItem(0)->childCount(), 0);
    // Invalidating data changes no project setting, so the project stays unmodified.
    EXPECT_FALSE(window->IsModified());

    // Reset asks as well. Yes clears the data and the Changed flag of every source, shown here on
    // b.
    b->Set(SourceState::Changed, true);
    {
        Answer no(QMessageBox::No);
        window->aResetExecute();
    }
    EXPECT_TRUE(b->IsFilled());
    Answer yes(QMessageBox::Yes);
    window->aResetExecute();
    EXPECT_EQ(yes.text, "You are about to invalidate all sources.\nDo you want to continue?");
    EXPECT_FALSE(b->IsFilled());
    EXPECT_FALSE(b->Has(SourceState::Changed));
    EXPECT_EQ(Tree()->topLevelItem(1)->childCount(), 0);
    EXPECT_EQ(static_cast<TTreeNode*>(Tree()->topLevelItem(1))->ImageIndex(), 32);
}

TEST_F(SourceCommands, OpenFolderHandsTheFolderToTheFileManager)
{
    Source* a = AddSource("Some Folder");
    Select(a);
    window->aSrcOpenFolderExecute();
    // The fixture records one external call whose only argument is the source folder.
    ASSERT_EQ(calls->calls.size(), 1u);
    EXPECT_EQ(calls->calls[0].arguments, QStringList{a->GetPath(PathRoot::Folder)});
}

TEST_F(SourceCommands, DroppedFoldersAndFilesAreOfferedAsNewSourcesInTheirOrder)
{
    const QString one = Folder("One"), two = Folder("Two"), three = Folder("Three Docs");
    // An empty file in Three Docs: a dropped file offers its containing folder, which is why the
    // third editor opens with three + "/".
    QFile text(three + "/notes.txt");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.close();
    AddSource("Taken");

    bool acceptedWhileOpen = true;
    EditorDriver driver([&](TfrmSourceAdd& editor) {
        acceptedWhileOpen = acceptedWhileOpen && window->ShellFile()->Accepting();
        Ok(editor);
    });
    // The missing path and the folder inside Taken open no editor, while the others open editors
    // in the order they were dropped.
    Drop({one, dir.path() + "/gone", two, text.fileName(), dir.path() + "/Taken/Inner"});
    EXPECT_EQ(driver.folders, (QStringList{one, two, three + "/"}));
    // While an editor opened by a drop is showing, the handler does not accept further drops.
    EXPECT_FALSE(acceptedWhileOpen);
    EXPECT_EQ(Sources(), (QStringList{"Taken", "One", "Two", "Three Docs"}));
    EXPECT_EQ(Tree()->topLevelItemCount(), 4);
    EXPECT_TRUE(window->IsModified());
}

// Past the limit of enabled sources a drop, Add and Copy say so and add
// nothing; the rest of a drop goes with the refused folder.
TEST_F(SourceCommands, NoSourceIsAddedPastTheLimitAndTheUserIsTold)
{
    // Folderless sources fill every slot but one, so the first dropped folder takes the last slot.
    for (int i = 1; i < kMaxEnabledSources; ++i)
        Source::Create();
    window->RefreshSourceNodes();
    const QString one = Folder("One"), two = Folder("Two"), three = Folder("Three");
    const QString limit = "At most 256 sources can be enabled at once.\n\nDisable or delete another source first.";

    // One driver for the whole test: its folder list proves that only One ever reached an editor.
    EditorDriver driver(Ok);
    {
        Answer ok(QMessageBox::Ok);
        // One takes the last slot. Two is refused with a single message, and Three goes unoffered
        // with it.
        Drop({one, two, three});
        EXPECT_EQ(ok.text, limit);
    }
    EXPECT_EQ(driver.folders, QStringList{one});
    EXPECT_EQ(SourceCount(false), kMaxEnabledSources);
    EXPECT_EQ(Sources().last(), "One");

    Select(NextSource(nullptr));
    // Add and Copy both refuse before any editor opens.
    for (const bool copy : {false, true}) {
        Answer ok(QMessageBox::Ok);
        copy ? window->aSrcCopyExecute() : window->aSrcAddExecute();
        EXPECT_EQ(ok.text, limit) << copy;
    }
    EXPECT_EQ(driver.folders.size(), 1);
    EXPECT_EQ(SourceCount(false), kMaxEnabledSources);
}

TEST_F(SourceCommands, ADroppedProjectFileIsOpenedAfterTheQuestionAndEndsTheDrop)
{
    const QString inProject = Folder("In Project");
    const QString project = dir.path() + "/Drop.QZV";
    QFile file(project);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A minimal project with one source section naming In Project.
    file.write(QString("[Source-0000]\nFolder=%1\n").arg(inProject).toUtf8());
    file.close();
    const QString before = Folder("Before"), after = Folder("After");

    {
        // The new source makes the project modified; Cancel keeps it all.
        EditorDriver driver(Ok);
        // Opening the project first asks about the unsaved change. Cancel ends the drop, so After
        // is never offered.
        Answer cancel(QMessageBox::Cancel);
        Drop({before, project, after});
        EXPECT_EQ(driver.folders, QStringList{before});
        EXPECT_TRUE(cancel.Acted());
    }
    EXPECT_EQ(Sources(), QStringList{"Before"});

    window->SetModified(false);
    // With nothing unsaved, no question comes: the project replaces the sources, and After, which
    // follows it, is not added.
    Drop({project, after});
    EXPECT_EQ(Sources(), QStringList{"In Project"});
    EXPECT_EQ(window->ProjectFileName(), project);
    EXPECT_FALSE(window->IsModified());
}

} // namespace
