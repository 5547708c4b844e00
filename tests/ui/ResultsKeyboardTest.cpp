// The results window driven by the keyboard alone, keys going where a
// person's go: every command acts on the row the window shows as its
// target, and the synchronisation then does on disk what the window showed.

#include "TreeItems.h"
#include "ModalHelper.h"
#include "ResultsWindowFixture.h"
#include "TestFiles.h"
#include "WaitFor.h"
#include "engine/AnalysisProgress.h"
#include "engine/Task_Synch.h"
#include "model/Errorlist.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "ui/FileFlags.h"
#include "ui/SelectMask.h"
#include "ui/SourceResults.h"
#include "ui/SourceResultsList.h"
#include "ui/SourceNodes.h"
#include "ui/TreeListView.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>
#include <QWheelEvent>
#include <QLineEdit>

#include <memory>
#include <ostream>
#include <tuple>
#include <utility>
#include <vector>

// Paths read as text in the failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using namespace testfiles;

// In the keys of a case: a person's wait for the file list to show the
// current row.
constexpr Qt::Key Pause = Qt::Key_unknown;
// In the keys of a case: Space when the focus is in the file list, to go
// back to the tree.
constexpr Qt::Key BackToTree = Qt::Key_Launch0;
// In the strokes of a case: a click on the row of gone/f19.txt.
constexpr Qt::Key ClickF19 = Qt::Key_Launch1;
// In the strokes of a case: a turn of the wheel over the tree.
constexpr Qt::Key Wheel = Qt::Key_Launch2;

class ResultsKeyboardTest : public ResultsWindowFixture {
protected:
    void Synchronize()
    {
        window->RefreshSourceNodes();
        auto task = std::make_shared<TTask_Synch>(window->Tree());
        task->Run(nullptr, std::make_shared<TASKPROGRESS>(), std::make_shared<ErrorList>());
        ASSERT_TRUE(task->WaitFor(120000));
    }

    // The source's results window, shown and active, with the filters a new
    // window has: Missing and Outdated.
    void Open(Source* source)
    {
        form = std::make_unique<TfrmSourceResults>(window.get(), *window, source);
        for (int row = 0; row < 4; ++row)
            form->lvFilter->item(row)->setCheckState(row < 2 ? Qt::Checked : Qt::Unchecked);
        form->aView_ApplyExecute();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        form->tvFiles->setFocus();
    }

    Structure* Find(const QString& path) const { return FindItem(*window->Tree(), path); }

    TTreeNode* NodeOf(const QString& path) const
    {
        Structure* item = Find(path);
        return item ? form->Results.NodeOf(item->FindLink(form->CurrentSource())) : nullptr;
    }

    // The path of a row of the tree; empty for the root and for none.
    QString PathOf(TTreeNode* node) const
    {
        StructLink* link = form->NodeLink(node);
        return link ? link->Item()->GetPath() : QString();
    }

    QString CurrentRow() const { return PathOf(AsTreeNode(form->tvFiles->currentItem())); }

    // The item whose copies the file list shows once its refresh has run.
    QString Listed() const
    {
        if (!WaitUntil([&] { return !form->tmrLVRefresh->isActive(); }, Events::Handled))
            return QString();
        StructLink* link = form->SelectedListLink();
        return link ? link->Item()->GetPath() : QString();
    }

    // A click on the row: it alone is selected, and current.
    void Click(const QString& path)
    {
        TTreeNode* node = NodeOf(path);
        ASSERT_NE(node, nullptr) << path.toStdString();
        form->tvFiles->setCurrentItem(node, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        ASSERT_EQ(Listed(), path);
    }

    // The offscreen platform has no window manager to hand the activation
    // back once a pop-up menu has closed.
    void BackFromMenu()
    {
        if (auto* closed = qobject_cast<QMenu*>(QApplication::activeWindow()); closed && !closed->isVisible()) {
            form->activateWindow();
            ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == form.get(); }, Events::Handled));
        }
    }

    // A key where a person's goes: to the open pop-up menu, else to the
    // focused widget.
    void Press(QKeyCombination key)
    {
        BackFromMenu();
        QWidget* to = QApplication::activePopupWidget();
        if (!to)
            to = QApplication::focusWidget();
        ASSERT_NE(to, nullptr) << "no widget has the focus for " << QKeySequence(key).toString().toStdString();
        QTest::keyClick(to, key.key(), key.keyboardModifiers());
    }

    // A key going down (down) or up where a person's goes, with the
    // modifiers then held as the desktop reports them: a modifier's press
    // carries it, its release no longer does. No other key is sent with it.
    void Stroke(Qt::Key key, bool down)
    {
        static const std::pair<Qt::Key, Qt::KeyboardModifier> kModifiers[] = {
            {Qt::Key_Control, Qt::ControlModifier}, {Qt::Key_Alt, Qt::AltModifier}, {Qt::Key_Shift, Qt::ShiftModifier}};
        for (const auto& [modifierKey, modifier] : kModifiers)
            if (key == modifierKey)
                held_ = down ? held_ | modifier : held_ & ~modifier;
        BackFromMenu();
        QWidget* to = QApplication::activePopupWidget();
        if (!to)
            to = QApplication::focusWidget();
        if (!to)
            return; // the window has closed
        const QString text = key == Qt::Key_Space ? QStringLiteral(" ")
                             : key >= Qt::Key_A && key <= Qt::Key_Z ? QString(QChar(u'a' + (key - Qt::Key_A)))
                                                                    : QString();
        QTest::simulateEvent(to, down, key, held_, text, false);
    }

    Qt::KeyboardModifiers held_;

    // Three sources; B, whose window the person uses, lacks the files of
    // gone, holds older f05 and sub/g2, and the same files of same.
    void MakeSources()
    {
        AddSource("A");
        b = AddSource("B");
        AddSource("C");
        for (const char* name : {"gone/f19.txt", "gone/f2.txt", "gone/f20.txt"})
            for (const char* side : {"A/", "C/"})
                WriteFile(Path(side) + name, name, kNew);
        for (const char* name : {"f05.txt", "sub/g2.txt"}) {
            WriteFile(Path("A/") + name, "newer", kNew);
            WriteFile(Path("B/") + name, "older", kOld);
            WriteFile(Path("C/") + name, "older", kOld);
        }
        for (const char* name : {"same/u1.txt", "same/u2.txt", "same/u3.txt"})
            for (const char* side : {"A/", "B/", "C/"})
                WriteFile(Path(side) + name, name, kOld);
        Analyze();
    }

    // The keys of a case, each where a person's goes (Pause, BackToTree:
    // see there).
    void Type(const std::vector<QKeyCombination>& keys)
    {
        for (QKeyCombination key : keys) {
            if (key.key() == Pause) {
                ASSERT_FALSE(Listed().isEmpty());
            } else if (key.key() == BackToTree) {
                if (QApplication::focusWidget() == form->lvFiles)
                    Press(Qt::Key_Space);
            } else {
                QWidget* const focus = QApplication::focusWidget();
                Press(key);
                if (key == (Qt::CTRL | Qt::Key_Space)) {
                    EXPECT_EQ(QApplication::focusWidget(), focus) << "Ctrl+Space leaves the focus where it was";
                }
            }
        }
    }

    // The row is current and selected, the caption names it and the file
    // list shows its copies.
    void ExpectShown(const QString& path)
    {
        TTreeNode* row = NodeOf(path);
        ASSERT_NE(row, nullptr) << path.toStdString();
        EXPECT_EQ(CurrentRow(), path);
        EXPECT_TRUE(row->isSelected());
        EXPECT_EQ(form->sbPanel->text(), "<Src>/" + path);
        EXPECT_EQ(Listed(), path);
    }

    // After the synchronisation: each path of deleted is on no source, each
    // of kept on every source.
    void ExpectOnDisk(const std::vector<QString>& deleted, const std::vector<QString>& kept)
    {
        for (const char* side : {"A/", "B/", "C/"}) {
            for (const QString& path : deleted)
                EXPECT_FALSE(QFileInfo::exists(Path(side) + path)) << side << path.toStdString();
            for (const QString& path : kept)
                EXPECT_TRUE(QFileInfo::exists(Path(side) + path)) << side << path.toStdString();
        }
    }

    Source* b = nullptr;
};

// A command from the copies list acts on the copy of the row the caption
// names. When its row leaves the tree, the row in its place is current and
// selected, and the caption and the list show it, so that the next command
// from the list acts on that row.
struct ListCase {
    const char* name;
    std::vector<QString> marked; // marked for deletion as the window opens
    QString start; // the row clicked first
    std::vector<QKeyCombination> keys;
    QString then; // current, selected, named and listed at the end
    std::vector<QString> deleted; // on no source after the synchronisation
    std::vector<QString> kept; // on every source after it
};

void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << c.name;
}

class CopiesListCommandTest : public ResultsKeyboardTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(CopiesListCommandTest, ActsOnTheRowTheCaptionNames)
{
    const ListCase& c = GetParam();
    const OnlyModals<> noQuestion;
    MakeSources();
    for (const QString& path : c.marked)
        Find(path)->MarkForDeletion(true);
    Open(b);
    Click(c.start);
    Type(c.keys);
    ExpectShown(c.then);
    form->btnCloseClick();
    form.reset();
    Synchronize();
    ExpectOnDisk(c.deleted, c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopiesListCommandTest,
    ::testing::Values(
        // The copy B lacks is dropped: the row goes as the mark is set.
        ListCase{"MarkForDeletionOfACopyTheSourceLacks",
                 {},
                 "gone/f19.txt",
                 {Qt::Key_Space, Qt::Key_Menu, Qt::Key_D, Pause, Qt::Key_Menu, Qt::Key_D},
                 "gone/f20.txt",
                 {"gone/f19.txt", "gone/f2.txt"},
                 {"gone/f20.txt"}},
        // Unmarked, the copy is up to date, which the filters hide.
        ListCase{"UnmarkOfARowThenUpToDate",
                 {"same/u1.txt", "same/u2.txt", "same/u3.txt"},
                 "same/u1.txt",
                 {Qt::Key_Space, Qt::Key_Menu, Qt::Key_D, Pause, Qt::Key_Menu, Qt::Key_D},
                 "same/u3.txt",
                 {"same/u3.txt"},
                 {"same/u1.txt", "same/u2.txt"}},
        // The keys come before the list has followed the tree's current row,
        // after a move in the tree and after a command.
        ListCase{"KeysFasterThanTheListsRefresh",
                 {},
                 "gone/f19.txt",
                 {Qt::Key_Down, Qt::Key_Space, Qt::Key_Menu, Qt::Key_D, Qt::Key_Menu, Qt::Key_D},
                 "sub",
                 {"gone/f2.txt", "gone/f20.txt"},
                 {"gone/f19.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A shortcut of the file list's commands, pressed in the tree before the
// list has followed a move of the current row, acts on the row the caption
// names.
TEST_F(ResultsKeyboardTest, AShortcutOfTheFileListActsOnTheRowTheCaptionNames)
{
    const OnlyModals<> noQuestion;
    MakeSources();
    Open(b);
    Click("sub/g2.txt");
    calls->calls.clear();
    Press(Qt::Key_Down);
    ASSERT_EQ(form->sbPanel->text(), "<Src>/f05.txt");
    Press(Qt::Key_F2); // Explore
    ASSERT_EQ(calls->calls.size(), 1u);
    EXPECT_EQ(QDir::cleanPath(calls->calls[0].arguments.value(0)), Path("B")) << "f05's folder";
}

// The copies list's menu, opened by keys that come before the list has
// followed a move of the tree's current row, stands beside the copy its
// commands act on: the selected copy of the row the caption names, not the
// place where the previous row's copy stood.
TEST_F(ResultsKeyboardTest, TheCopiesListsMenuStandsBesideTheCopyItActsOn)
{
    const OnlyModals<> noQuestion;
    AddSource("A");
    b = AddSource("B");
    AddSource("C");
    // B's copy is x's newest and y's oldest: listed first for x, last for y.
    const QDateTime between(QDate(2020, 6, 1), QTime(10, 0), Qt::UTC);
    for (const auto& [name, a, c] : {std::tuple{"x.txt", kOld, between}, std::tuple{"y.txt", kNew, between}}) {
        WriteFile(Path("A/") + name, "a", a);
        WriteFile(Path("B/") + name, "bb", name == QStringLiteral("x.txt") ? kNew : kOld);
        WriteFile(Path("C/") + name, "ccc", c);
    }
    Analyze();
    Open(b);
    form->lvFilter->item(2)->setCheckState(Qt::Checked); // Selected: x
    form->aView_ApplyExecute();
    for (QKeyCombination open : {QKeyCombination(Qt::Key_Menu), Qt::SHIFT | Qt::Key_F10}) {
        SCOPED_TRACE(QKeySequence(open).toString().toStdString());
        Click("x.txt");
        Press(Qt::Key_Down);
        Press(Qt::Key_Space);
        ASSERT_EQ(QApplication::focusWidget(), form->lvFiles);
        Press(open);
        QMenu* menu = form->Commands->ppmLV;
        ASSERT_TRUE(menu->isVisible());
        // The row at the menu's top-left corner.
        const QPoint corner = form->lvFiles->viewport()->mapFromGlobal(menu->pos() - QPoint(0, 2));
        EXPECT_EQ(form->lvFiles->itemAt(corner), form->lvFiles->currentItem()) << "the menu stands beside it";
        EXPECT_EQ(form->SelectedListLink(), Find("y.txt")->FindLink(b));
        EXPECT_EQ(form->sbPanel->text(), "<Src>/y.txt");
        Press(Qt::Key_Escape);
        Press(Qt::Key_Space); // back to the tree
    }
}

// F3 with the current row moved off the selection: Select Files starts from
// the first selected row's folder, and that row is current as it asks, so
// that the caption names it.
TEST_F(ResultsKeyboardTest, SelectFilesStartsFromTheRowTheCaptionNames)
{
    const OnlyModals<TfrmSelectMask> onlyMask;
    MakeSources();
    Open(b);
    Click("sub/g2.txt");
    Press(Qt::CTRL | Qt::Key_Home);
    ASSERT_EQ(form->sbPanel->text(), "<Src>/");
    QString caption, from;
    ModalWaiter<TfrmSelectMask> mask([&](TfrmSelectMask& dialog) {
        caption = form->sbPanel->text();
        from = dialog.lblFrom->text();
        dialog.close();
    });
    Press(Qt::Key_F3);
    ASSERT_TRUE(mask.Acted());
    EXPECT_EQ(from, "From:  sub");
    EXPECT_EQ(caption, "<Src>/sub/g2.txt");
}

// With no row selected, the keyboard's menu offers no command on a row and
// stands at the top of the tree, by the root that Select Files starts from,
// not beside the current row.
TEST_F(ResultsKeyboardTest, WithNoRowSelectedTheKeyboardsMenuStandsAtTheTop)
{
    const OnlyModals<> noQuestion;
    MakeSources();
    Open(b);
    Click("f05.txt");
    Type({Qt::CTRL | Qt::Key_Space});
    ASSERT_TRUE(form->SelectedNodes().empty());
    for (QKeyCombination open : {QKeyCombination(Qt::Key_Menu), Qt::SHIFT | Qt::Key_F10}) {
        SCOPED_TRACE(QKeySequence(open).toString().toStdString());
        Press(open);
        QMenu* menu = form->Commands->ppmTV;
        ASSERT_TRUE(menu->isVisible());
        const QPoint corner = form->tvFiles->viewport()->mapFromGlobal(menu->pos() + QPoint(0, 2));
        EXPECT_EQ(form->tvFiles->itemAt(corner), form->FirstNode()) << "the menu stands by the root";
        Press(Qt::Key_D);
        EXPECT_FALSE(Find("f05.txt")->IsDeleteMarked());
        if (menu->isVisible())
            Press(Qt::Key_Escape);
    }
}

// A menu the keyboard opens stands beside the current row, which is one of
// the selected rows it acts on, and which the caption names: a current row
// that the keys moved off the selection goes back onto it. Ctrl+Space
// toggles the current row's selection and leaves the focus in the tree.
struct MenuCase {
    const char* name;
    QString start; // the row clicked first
    std::vector<QKeyCombination> keys; // before the menu is opened
    bool flags; // Menu, F, Alt+W, Return first: Handling Flags, not writable
    QKeyCombination open; // the key that opens the menu
    QString beside; // the row the menu stands beside, which D marks
    std::vector<QString> deleted; // on no source after the synchronisation
    std::vector<QString> kept; // on every source after it
};

void PrintTo(const MenuCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyboardMenuTest : public ResultsKeyboardTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(KeyboardMenuTest, ActsOnTheRowsItStandsBeside)
{
    const MenuCase& c = GetParam();
    const OnlyModals<TfrmFileFlags> onlyFlags;
    MakeSources();
    Open(b);
    Click(c.start);
    Type(c.keys);
    if (c.flags) {
        ModalWaiter<TfrmFileFlags> flags([this](TfrmFileFlags& dialog) {
            // What a window manager does as the dialog opens.
            dialog.activateWindow();
            ASSERT_TRUE(WaitUntil(
                [&] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == &dialog; },
                Events::Handled));
            Press(Qt::ALT | Qt::Key_W);
            Press(Qt::Key_Return);
        });
        Type({Qt::Key_Menu, Qt::Key_F});
        ASSERT_TRUE(flags.Acted());
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    BackFromMenu();
    ASSERT_EQ(QApplication::focusWidget(), form->tvFiles);

    Press(c.open);
    QMenu* menu = form->Commands->ppmTV;
    ASSERT_TRUE(menu->isVisible());
    // The row at the menu's top-left corner.
    const QPoint corner = form->tvFiles->viewport()->mapFromGlobal(menu->pos() - QPoint(0, 2));
    EXPECT_EQ(PathOf(form->tvFiles->itemAt(corner)), c.beside) << "the menu stands beside it";
    EXPECT_EQ(form->sbPanel->text(), "<Src>/" + c.beside) << "the caption names it";
    EXPECT_EQ(CurrentRow(), c.beside);
    TTreeNode* row = NodeOf(c.beside);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isSelected());
    Press(Qt::Key_D);
    EXPECT_TRUE(Find(c.beside)->IsDeleteMarked());
    form->btnCloseClick();
    form.reset();
    Synchronize();
    ExpectOnDisk(c.deleted, c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyboardMenuTest,
    ::testing::Values(
        // sub and g2 selected, g2 taken out again; Handling Flags then takes
        // g2 away from the tree.
        MenuCase{"TheCurrentRowTakenOutOfTheSelection",
                 "gone/f20.txt",
                 {Qt::Key_Down, Qt::SHIFT | Qt::Key_Down, Qt::CTRL | Qt::Key_Space, BackToTree},
                 true,
                 Qt::Key_Menu,
                 "sub",
                 {"sub"},
                 {"f05.txt"}},
        MenuCase{"TheCurrentRowMovedOffTheSelection",
                 "gone/f19.txt",
                 {Qt::CTRL | Qt::Key_End},
                 false,
                 Qt::SHIFT | Qt::Key_F10,
                 "gone/f19.txt",
                 {"gone/f19.txt"},
                 {"f05.txt", "gone/f2.txt"}},
        MenuCase{"TheCurrentRowTakenOutAndPutBack",
                 "f05.txt",
                 {Qt::CTRL | Qt::Key_Space, Qt::CTRL | Qt::Key_Space},
                 false,
                 Qt::Key_Menu,
                 "f05.txt",
                 {"f05.txt"},
                 {"sub/g2.txt"}},
        // sub and g2 selected, g2 current; Collapse All hides g2.
        MenuCase{"TheCurrentRowHiddenByCollapseAll",
                 "sub",
                 {Qt::SHIFT | Qt::Key_Down, Qt::Key_Menu, Qt::Key_C},
                 false,
                 Qt::Key_Menu,
                 "sub",
                 {"sub"},
                 {"f05.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys going down and up one by one, in the order a person happens to let
// them go.
constexpr bool Dn = true;
constexpr bool Up = false;
using Strokes = std::vector<std::pair<Qt::Key, bool>>;

// f19 and f2 selected, f2 current. Ctrl+Space takes f2 out of the selection
// and leaves the focus in the tree whichever key is let go first, so that
// the tree's menu then acts on f19 alone; a Space that went down with no
// modifier moves the focus to the copies list, whose menu acts on the
// current row f2.
struct SpaceCase {
    const char* name;
    Strokes strokes;
    bool inTree; // the focus stays in the tree
    std::vector<QString> deleted; // on no source after Menu, D and the synchronisation
    std::vector<QString> kept; // on every source after it
};

void PrintTo(const SpaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SpaceOrderTest : public ResultsKeyboardTest, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(SpaceOrderTest, OnlyASpaceThatWentDownAloneMovesTheFocus)
{
    const SpaceCase& c = GetParam();
    const OnlyModals<> noQuestion;
    MakeSources();
    Open(b);
    Click("gone/f19.txt");
    Press(Qt::SHIFT | Qt::Key_Down);
    ASSERT_EQ(CurrentRow(), "gone/f2.txt");
    for (const auto& [key, down] : c.strokes)
        Stroke(key, down);
    EXPECT_EQ(QApplication::focusWidget(), c.inTree ? static_cast<QWidget*>(form->tvFiles) : form->lvFiles);
    if (c.inTree) {
        EXPECT_TRUE(NodeOf("gone/f19.txt")->isSelected());
        EXPECT_FALSE(NodeOf("gone/f2.txt")->isSelected());
    }
    Press(Qt::Key_Menu);
    Press(Qt::Key_D);
    form->btnCloseClick();
    form.reset();
    Synchronize();
    ExpectOnDisk(c.deleted, c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpaceOrderTest,
    ::testing::Values(
        SpaceCase{"CtrlLetGoFirst",
                  {{Qt::Key_Control, Dn}, {Qt::Key_Space, Dn}, {Qt::Key_Control, Up}, {Qt::Key_Space, Up}},
                  true,
                  {"gone/f19.txt"},
                  {"gone/f2.txt"}},
        SpaceCase{"SpaceLetGoFirst",
                  {{Qt::Key_Control, Dn}, {Qt::Key_Space, Dn}, {Qt::Key_Space, Up}, {Qt::Key_Control, Up}},
                  true,
                  {"gone/f19.txt"},
                  {"gone/f2.txt"}},
        SpaceCase{"CtrlDownOnlyAfterTheSpace",
                  {{Qt::Key_Space, Dn}, {Qt::Key_Control, Dn}, {Qt::Key_Space, Up}, {Qt::Key_Control, Up}},
                  false,
                  {"gone/f2.txt"},
                  {"gone/f19.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The three files of gone selected, the last one current; a collapse of gone
// hides them. Whatever collapsed it, gone is current, the caption and the
// file list show it, and no hidden row stays selected: the menu the keyboard
// then opens offers no command on a row, and D marks nothing.
struct CollapseCase {
    const char* name;
    std::vector<QKeyCombination> keys; // after the selection; none: a click on gone's arrow
};

void PrintTo(const CollapseCase& c, std::ostream* os)
{
    *os << c.name;
}

class CollapseTest : public ResultsKeyboardTest, public ::testing::WithParamInterface<CollapseCase> {};

TEST_P(CollapseTest, HiddenRowsAreNeitherCurrentNorActedOn)
{
    const CollapseCase& c = GetParam();
    const OnlyModals<> noQuestion;
    MakeSources();
    Open(b);
    Click("gone/f19.txt");
    Type({Qt::SHIFT | Qt::Key_Down, Qt::SHIFT | Qt::Key_Down});
    ASSERT_EQ(CurrentRow(), "gone/f20.txt");
    ASSERT_EQ(form->SelectedNodes().size(), 3u);
    if (c.keys.empty()) {
        const QRect row = form->tvFiles->visualItemRect(NodeOf("gone"));
        QTest::mouseClick(form->tvFiles->viewport(), Qt::LeftButton, {},
                          QPoint(row.left() - form->tvFiles->indentation() / 2, row.center().y()));
    } else {
        Type(c.keys);
    }
    ASSERT_FALSE(NodeOf("gone")->isExpanded());
    EXPECT_EQ(CurrentRow(), "gone");
    EXPECT_EQ(form->sbPanel->text(), "<Src>/gone");
    EXPECT_EQ(Listed(), "gone");
    EXPECT_TRUE(form->SelectedNodes().empty());
    Press(Qt::Key_Menu);
    Press(Qt::Key_D);
    for (const char* path : {"gone", "gone/f19.txt", "gone/f2.txt", "gone/f20.txt"})
        EXPECT_FALSE(Find(QLatin1String(path))->IsDeleteMarked()) << path;
    if (form->Commands->ppmTV->isVisible())
        Press(Qt::Key_Escape);
    form->btnCloseClick();
    form.reset();
    Synchronize();
    ExpectOnDisk({}, {"gone/f19.txt", "gone/f2.txt", "gone/f20.txt"});
}

INSTANTIATE_TEST_SUITE_P(Cases, CollapseTest,
                         ::testing::Values(CollapseCase{"ByItsArrow", {}},
                                           // The current row moved up to gone alone, then gone collapsed.
                                           CollapseCase{"ByTheKeyboard", {Qt::CTRL | Qt::Key_Left, Qt::Key_Left}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The tree's menu opens when Alt goes down and up with no other key between,
// beside the first selected row; Alt with another key is that combination,
// a button's mnemonic or the desktop's, and opens no menu.
struct AltCase {
    const char* name;
    Strokes strokes;
    bool menu; // the tree's menu is open at the end
    bool open; // the window is still open
};

void PrintTo(const AltCase& c, std::ostream* os)
{
    *os << c.name;
}

class AltTest : public ResultsKeyboardTest, public ::testing::WithParamInterface<AltCase> {};

TEST_P(AltTest, OnlyALoneAltOpensTheTreesMenu)
{
    const AltCase& c = GetParam();
    const OnlyModals<> noQuestion;
    MakeSources();
    Open(b);
    Click("f05.txt");
    for (const auto& [key, down] : c.strokes) {
        if (key == ClickF19) {
            QTest::mouseClick(form->tvFiles->viewport(), Qt::LeftButton, held_,
                              form->tvFiles->visualItemRect(NodeOf("gone/f19.txt")).center());
        } else if (key == Wheel) {
            QWidget* view = form->tvFiles->viewport();
            QWheelEvent turn(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                             Qt::NoButton, held_, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view, &turn);
        } else {
            Stroke(key, down);
        }
    }
    QMenu* menu = form->Commands->ppmTV;
    EXPECT_EQ(menu->isVisible(), c.menu);
    if (!c.open) // a mnemonic clicks its button a moment later
        WaitUntil([&] { return !form->isVisible(); }, Events::Handled, 5000);
    EXPECT_EQ(form->isVisible(), c.open);
    if (c.menu) {
        const QPoint centre = form->tvFiles->viewport()->mapFromGlobal(menu->pos());
        EXPECT_EQ(PathOf(form->tvFiles->itemAt(centre)), "f05.txt") << "the menu stands on its row";
        Press(Qt::Key_Escape);
    }
    EXPECT_FALSE(Find("f05.txt")->IsDeleteMarked());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AltTest,
    ::testing::Values(AltCase{"Alone", {{Qt::Key_Alt, Dn}, {Qt::Key_Alt, Up}}, true, true},
                      // No window manager here to take it: F4 reaches the tree.
                      AltCase{"WithF4", {{Qt::Key_Alt, Dn}, {Qt::Key_F4, Dn}, {Qt::Key_F4, Up}, {Qt::Key_Alt, Up}},
                              false, true},
                      AltCase{"WithTab", {{Qt::Key_Alt, Dn}, {Qt::Key_Tab, Dn}, {Qt::Key_Tab, Up}, {Qt::Key_Alt, Up}},
                              false, true},
                      // Close's mnemonic.
                      AltCase{"WithC", {{Qt::Key_Alt, Dn}, {Qt::Key_C, Dn}, {Qt::Key_C, Up}, {Qt::Key_Alt, Up}},
                              false, false},
                      // Where the desktop leaves Alt with a click to the window.
                      AltCase{"WithAClick", {{Qt::Key_Alt, Dn}, {ClickF19, Dn}, {Qt::Key_Alt, Up}}, false, true},
                      // Alt with the wheel scrolls sideways.
                      AltCase{"WithTheWheel", {{Qt::Key_Alt, Dn}, {Wheel, Dn}, {Qt::Key_Alt, Up}}, false, true},
                      // The menu's Mark for Deletion is D: it must not be open to take it.
                      AltCase{"WithD", {{Qt::Key_Alt, Dn}, {Qt::Key_D, Dn}, {Qt::Key_D, Up}, {Qt::Key_Alt, Up}},
                              false, true}),
    [](const auto& info) { return std::string(info.param.name); });



// f05's copies are listed, B's (the older) last; the tree's current row has
// just moved to sub/g2 and the list has not followed yet. A click on C's row
// was aimed at f05's copy: it shows g2's copies and does nothing else, since
// the row under the pointer now holds another copy than the one the
// commands would take. The next click acts on the row it lands on.
struct StaleClickCase {
    const char* name;
    bool right; // a right click, else a double click (Set Newest)
};

void PrintTo(const StaleClickCase& c, std::ostream* os)
{
    *os << c.name;
}

class StaleListClickTest : public ResultsKeyboardTest, public ::testing::WithParamInterface<StaleClickCase> {};

TEST_P(StaleListClickTest, AClickBeforeTheCopiesListFollowsActsOnNothing)
{
    const StaleClickCase& c = GetParam();
    const OnlyModals<> noQuestion;
    MakeSources();
    Open(b);
    Click("f05.txt");
    QWidget* list = form->lvFiles->viewport();
    const QPoint at = form->lvFiles->visualItemRect(form->lvFiles->topLevelItem(1)).center();
    Press(Qt::Key_Up);
    ASSERT_EQ(form->sbPanel->text(), "<Src>/sub/g2.txt");
    ASSERT_TRUE(form->tmrLVRefresh->isActive());
    // Each in the order the desktop sends its events.
    const auto rightClick = [&] {
        QTest::mousePress(list, Qt::RightButton, {}, at);
        QContextMenuEvent request(QContextMenuEvent::Mouse, at, list->mapToGlobal(at));
        QApplication::sendEvent(list, &request);
        QTest::mouseRelease(list, Qt::RightButton, {}, at);
    };
    if (c.right) {
        rightClick();
    } else {
        QTest::mouseClick(list, Qt::LeftButton, {}, at);
        QMouseEvent second(QEvent::MouseButtonDblClick, at, list->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(list, &second);
        QTest::mouseRelease(list, Qt::LeftButton, {}, at);
    }
    EXPECT_FALSE(form->Commands->ppmLV->isVisible());
    if (form->Commands->ppmLV->isVisible())
        Press(Qt::Key_Escape);
    EXPECT_EQ(Listed(), "sub/g2.txt");
    EXPECT_EQ(form->SelectedListLink(), Find("sub/g2.txt")->FindLink(b)) << "the copy of the source shown";

    // Clicked again, the row under the pointer is the copy its menu takes.
    rightClick();
    QMenu* menu = form->Commands->ppmLV;
    ASSERT_TRUE(menu->isVisible());
    StructLink* under = CopyOfItem(Find("sub/g2.txt"), AsTreeNode(form->lvFiles->itemAt(at))->Data);
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(form->SelectedListLink(), under);
    Press(Qt::Key_Escape);
    form->btnCloseClick();
    form.reset();
    Synchronize();
    for (const char* side : {"A/", "B/", "C/"})
        EXPECT_EQ(ReadFile(Path(side) + "sub/g2.txt"), "newer") << side;
}

INSTANTIATE_TEST_SUITE_P(Cases, StaleListClickTest,
                         ::testing::Values(StaleClickCase{"RightClick", true}, StaleClickCase{"DoubleClick", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
