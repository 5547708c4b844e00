/*
 * Drives the main window under gtest: each test builds a window from a command-line string,
 * sources in a temporary folder and a recording process seam, then checks the window's tree,
 * actions, status bar and message boxes. The fixture's Start sets the shared CommandLineText
 * before it constructs TfrmMain, so a test calls Start before it touches window, and may call it
 * again after resetting window. Sources are made in the model with Source::Create and get a tree
 * row only after RefreshSourceNodes. Analysed forges their counters, so states and columns can be
 * checked without a real analysis. Each ModalWaiter is built before the call that opens its box,
 * and Acted() is read afterwards to see that the box appeared.
 */
#include "ModalHelper.h"
#include "UiTest.h"

#include "foundation/Printxbytes.h"
#include "model/Config_data.h"
#include "model/Sources.h"
#include "platform/Exception.h"
#include "ui/Cmdline.h"
#include "ui/DialogKit.h"
#include "ui/DisableGuard.h"
#include "ui/Main.h"
#include "ui/SourceNodes.h"
#include "ui/TreeListView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMap>
#include <QMenuBar>
#include <QMessageBox>
#include <QSet>
#include <QToolBar>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    // Resets the window first, then clears the global command line, so no later window built
    // without Start picks up this test's text.
    ~MainWindowTest() override
    {
        window.reset();
        CommandLineText.clear();
    }

    void Start(const QString& commandLine = QString())
    {
        // The text must be in place before the constructor runs: the command-line tests see the
        // project opened, or the error shown, as soon as Start returns.
        CommandLineText = commandLine;
        auto seam = std::make_unique<RecordingProcessSeam>();
        // calls is a raw pointer into the seam the window now owns, so it is valid only while
        // window lives.
        calls = seam.get();
        window = std::make_unique<TfrmMain>(std::move(seam));
    }

    QString Folder(const QString& name) const
    {
        // Every folder sits under "Case Kept", a name with a space and a capital. An empty name
        // returns that folder itself with a trailing slash, which lets WriteProject append a bare
        // file name.
        const QString path = dir.path() + "/Case Kept/" + name;
        QDir().mkpath(path);
        return path;
    }

    QString WriteProject(const QString& name, const QStringList& folders) const
    {
        const QString path = Folder(QString()) + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Sections are numbered with four zero-padded digits: i = 0 gives "[Source-0000]" and i =
        // 12 gives "[Source-0012]". A failed open is only reported, and the loop still runs.
        for (int i = 0; i < folders.size(); ++i)
            file.write(QString("[Source-%1]\nFolder=%2\n").arg(i, 4, 10, QChar('0')).arg(folders[i]).toUtf8());
        return path;
    }

    Source* AddSource(const QString& name)
    {
        Source* source = Source::Create(Folder(name));
        // Without the refresh, the new source has no node, and Node() would have nothing to map.
        window->RefreshSourceNodes();
        return source;
    }

    TTreeListViewTree* Tree() const { return window->tlvReport->pTreeView; }
    TTreeNode* Node(const Source* source) const { return FromHandle(source->Node()); }

    // Members are destroyed in reverse order, so the window goes before the temporary folder is
    // removed.
    QTemporaryDir dir;
    RecordingProcessSeam* calls = nullptr;
    std::unique_ptr<TfrmMain> window;
};

// Each counter is {files, bytes} at 1000 bytes a file. For example, updated = 3 gives {3, 3000}.
// CounterColumns relies on this, because it makes byte shares equal file shares.
void Analysed(Source* s, uint32_t updated, uint32_t outdated, uint32_t missing, uint32_t deleting)
{
    s->Set(SourceState::Reachable, true);
    s->Set(SourceState::Filled, true);
    s->Updated = {updated, updated * 1000ull};
    s->Outdated = {outdated, outdated * 1000ull};
    s->Missing = {missing, missing * 1000ull};
    s->Deleting = {deleting, deleting * 1000ull};
}

TEST_F(MainWindowTest, StartsWithTheProjectOfTheCommandLineShowingItsSources)
{
    const QString alpha = Folder("Alpha Docs"), beta = Folder("beta");
    const QString project = WriteProject("My Project.qzv", {alpha, beta});
    // The project path holds a space and is passed as a separate argument to JoinCommandLine, with
    // the option in upper case.
    Start(JoinCommandLine({"-OPEN", project}));

    EXPECT_EQ(window->ProjectFileName(), project);
    EXPECT_TRUE(window->windowTitle().startsWith("Tessavine - '"));
    // There is one row per Folder entry, in the order the file lists them.
    ASSERT_EQ(Tree()->topLevelItemCount(), 2);
    const auto* first = static_cast<TTreeNode*>(Tree()->topLevelItem(0));
    EXPECT_EQ(first->text(0), "01 -  " + alpha + "/"); // as on disk
    EXPECT_EQ(first->ImageIndex(), 32); // not analysed
    EXPECT_EQ(first->SelectedIndex(), 32);
    EXPECT_EQ(first->StateIndex(), 8); // create, read and write
    EXPECT_EQ(first->childCount(), 0);
    // Opening selects the first row, and SelectedSource is the first source of the model's list.
    EXPECT_EQ(Tree()->Selected(), first);
    EXPECT_EQ(window->SelectedSource(), NextSource(nullptr));
    EXPECT_TRUE(window->aSrcAnalyze->isEnabled());
    // Loading a project does not count as a change.
    EXPECT_FALSE(window->IsModified());

    std::vector<TTreeListView::TColumn> columns = window->tlvReport->ColumnsGet();
    ASSERT_EQ(columns.size(), 5u);
    EXPECT_EQ(columns[0].Text, "Sources");
    EXPECT_EQ(columns[4].Text, "Deleting Files");
}

TEST_F(MainWindowTest, AMissingProjectShowsFileNotFoundAndIsNotAnalysed)
{
    // The first line names a file that does not exist, and the second has a lowercase option with
    // an empty quoted name. Both must give the same message.
    for (const char* line : {"-analyze /nowhere/Missing.qzv", "-open \"\""}) {
        QString text;
        ModalWaiter<QMessageBox> acted([&](QMessageBox& box) {
            text = box.text();
            box.accept();
        });
        Start(line);
        EXPECT_TRUE(acted.Acted()) << line;
        EXPECT_EQ(text, "File not found!!");
        EXPECT_EQ(window->windowTitle(), "Tessavine - (untitled)");
        EXPECT_EQ(NextSource(nullptr), nullptr);
        // The window is dropped inside the loop, so the next Start builds a fresh one; the next
        // waiter is created before it.
        window.reset();
    }
}

// A project file given on the command line that cannot be read shows why,
// as the Open dialog does, and the window goes on with an empty project.
TEST_F(MainWindowTest, AnUnreadableProjectOnTheCommandLineShowsWhyAndTheWindowGoesOn)
{
    const QString big = Folder(QString()) + "Big.qzv";
    ASSERT_TRUE(QFile(big).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::resize(big, 20 * 1024 * 1024));
    const QString fifo = Folder(QString()) + "Pipe.qzv";
    // This is the POSIX mkfifo, with owner read and write only. The test stops if the pipe cannot
    // be made.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString readable = WriteProject("Fine.qzv", {Folder("Kept")});
    for (const QString& file : {big, fifo}) {
        SCOPED_TRACE(file.toStdString());
        QString text;
        ModalWaiter<QMessageBox> acted([&](QMessageBox& box) {
            text = box.text();
            box.accept();
        });
        Start(JoinCommandLine({"-analyze", file}));
        ASSERT_TRUE(window);
        EXPECT_TRUE(acted.Acted());
        EXPECT_TRUE(text.startsWith("Cannot read " + file + ": (")) << text.toStdString();
        EXPECT_EQ(window->windowTitle(), "Tessavine - (untitled)");
        EXPECT_EQ(NextSource(nullptr), nullptr);
        EXPECT_TRUE(window->isEnabled());
        // The window is usable: another project opens.
        EXPECT_TRUE(window->OpenProject(readable));
        EXPECT_NE(NextSource(nullptr), nullptr);
        window.reset();
    }
}

// With no sources, only Add may be enabled once the menu update has run. Save and Save As are off
// as well.
TEST_F(MainWindowTest, AnEmptyProjectOffersOnlyAdding)
{
    Start();
    window->ppMenuPopup();
    EXPECT_TRUE(window->aSrcAdd->isEnabled());
    for (QAction* a : {window->aProperties, window->aSrcCopy, window->aSrcDelete, window->aSrcDisable,
                       window->aSrcInvalidate, window->aViewResults, window->aSrcDelta_exp, window->aSrcMoveDown,
                       window->aSrcMoveUp, window->aReset, window->aSrcAnalyze, window->aSrcSynchronize})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_EQ(window->StatusBar->text(), "");
    EXPECT_FALSE(window->mnFileSave->isEnabled());
    EXPECT_FALSE(window->mnFileSaveAs->isEnabled());
}

// Every action the window offers can be reached and shows a picture of the
// list: no two share a shortcut (Qt would then fire neither), a shortcut
// works with no menu open (the action is on the window or in the menu bar),
// an image index names a loaded image, and the icon-only toolbar shows no
// blank button.
TEST_F(MainWindowTest, ActionsAreReachableWithTheirImagesAndDistinctShortcuts)
{
    // offered collects every action reachable from a menu or the toolbar. inMenuBar keeps only
    // those in the menu bar's top-level menus, whose shortcuts fire without a menu being open.
    Start();
    QSet<QAction*> offered, inMenuBar;
    for (const QMenu* menu : window->findChildren<QMenu*>())
        for (QAction* a : menu->actions())
            offered.insert(a);
    for (const QAction* bar : window->menuBar()->actions())
        if (bar->menu())
            for (QAction* a : bar->menu()->actions())
                inMenuBar.insert(a);
    for (QAction* a : window->ToolBar->actions()) {
        offered.insert(a);
        if (!a->isSeparator()) {
            // The toolbar shows icons only, so a null icon would be a blank button.
            EXPECT_FALSE(a->icon().isNull()) << a->objectName().toStdString() << " on the toolbar";
        }
    }

    QMap<QKeySequence, QString> byShortcut;
    // Direct children only: these are the actions the window itself owns.
    for (QAction* a : window->findChildren<QAction*>(Qt::FindDirectChildrenOnly)) {
        const std::string name = a->objectName().toStdString();
        // Separators and actions that only open a submenu carry no command, so they are skipped.
        if (a->isSeparator() || a->menu())
            continue;
        // A negative index means the action has no image. Otherwise the index must fall inside the
        // loaded image list.
        const int image = TfrmMain::ImageIndexOf(a);
        if (image >= 0) {
            EXPECT_LT(image, window->Icons().Count()) << name;
            EXPECT_FALSE(a->icon().isNull()) << name;
        }
        // Each key sequence may belong to one action only. The map keeps the first owner's name
        // for the failure message.
        for (const QKeySequence& key : a->shortcuts()) {
            EXPECT_FALSE(byShortcut.contains(key)) << name << " and " << byShortcut.value(key).toStdString()
                                                   << " share " << key.toString().toStdString();
            byShortcut.insert(key, a->objectName());
            EXPECT_TRUE(window->actions().contains(a) || inMenuBar.contains(a))
                << name << ": its shortcut does not work from the window";
        }
        // An action in no menu and on no toolbar is still reachable if it has a shortcut.
        EXPECT_TRUE(offered.contains(a) || !a->shortcuts().isEmpty()) << name << " is offered nowhere";
    }
    // Guards against a window with no shortcuts at all, which would pass every check above without
    // testing anything.
    EXPECT_FALSE(byShortcut.isEmpty());
}

// One row of the enabling table: how to prepare the source, the image its row should then show,
// and the expected enabled actions as space-separated object names, in the order of the list the
// test walks.
struct StateCase {
    const char* name;
    void (*prepare)(Source*);
    int image;
    const char* enabled; // the state-dependent actions that are enabled
};

// gtest calls this to print a parameter, so failures name the case.
void PrintTo(const StateCase& c, std::ostream* os)
{
    *os << c.name;
}

class ActionEnabling : public MainWindowTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ActionEnabling, FollowsTheSelectedSourcesState)
{
    const StateCase& c = GetParam();
    Start();
    // The state is set before RefreshSourceNodes, so the row is built with it.
    Source* source = Source::Create(Folder("one"));
    c.prepare(source);
    window->RefreshSourceNodes();
    Tree()->Select(Node(source));
    // ppMenuPopup runs the menu's update, which decides enabling from the selected source.
    window->ppMenuPopup();
    EXPECT_EQ(Node(source)->ImageIndex(), c.image);

    QStringList on;
    // The order of this list fixes the order of the joined names, which must match the case's
    // string exactly.
    for (QAction* a : {window->aProperties, window->aSrcCopy, window->aSrcDelete, window->aSrcDisable,
                       window->aSrcOpenFolder, window->aSrcInvalidate, window->aViewResults, window->aSrcDelta_exp,
                       window->aSrcMoveDown, window->aSrcMoveUp, window->aReset, window->aSrcAnalyze,
                       window->aSrcSynchronize})
        if (a->isEnabled())
            on << a->objectName();
    EXPECT_EQ(on.join(' '), QString(c.enabled));
    // The same action toggles its caption with the source's Disabled state.
    EXPECT_EQ(window->aSrcDisable->text(), source->Has(SourceState::Disabled) ? "&Enable" : "&Disable");
    EXPECT_TRUE(window->aSrcAdd->isEnabled());
}

// The five actions enabled in every case. The Disabled case has these and nothing more.
constexpr const char* kAlways = "aProperties aSrcCopy aSrcDelete aSrcDisable aSrcOpenFolder";

// The last argument names each instance after its case, for example
// States/ActionEnabling.FollowsTheSelectedSourcesState/InSync.
INSTANTIATE_TEST_SUITE_P(
    States, ActionEnabling,
    ::testing::Values(
        StateCase{"NotAnalysed", [](Source*) {}, 32,
                  "aProperties aSrcCopy aSrcDelete aSrcDisable aSrcOpenFolder aSrcAnalyze"},
        StateCase{"Differences", [](Source* s) { Analysed(s, 3, 1, 0, 0); }, 9,
                  "aProperties aSrcCopy aSrcDelete aSrcDisable aSrcOpenFolder aSrcInvalidate aViewResults "
                  "aSrcDelta_exp aReset aSrcSynchronize"},
        StateCase{"InSync", [](Source* s) { Analysed(s, 3, 0, 0, 0); }, 34,
                  "aProperties aSrcCopy aSrcDelete aSrcDisable aSrcOpenFolder aSrcInvalidate aViewResults aReset"},
        StateCase{"Changed",
                  [](Source* s) {
                      // Starts from the in-sync state (3 updated, nothing else) and then marks it
                      // Changed, so only the Changed flag separates this case from InSync.
                      Analysed(s, 3, 0, 0, 0);
                      s->Set(SourceState::Changed, true);
                  },
                  36,
                  "aProperties aSrcCopy aSrcDelete aSrcDisable aSrcOpenFolder aSrcInvalidate aViewResults aReset "
                  "aSrcAnalyze aSrcSynchronize"},
        StateCase{"Disabled", [](Source* s) { s->Set(SourceState::Disabled, true); }, 0, kAlways},
        StateCase{"Unreachable", [](Source* s) { s->Set(SourceState::Unreachable, true); }, 35,
                  "aProperties aSrcCopy aSrcDelete aSrcDisable aSrcOpenFolder aSrcAnalyze"},
        StateCase{"LogonFailed", [](Source* s) { s->Set(SourceState::BadCredentials, true); }, 39,
                  "aProperties aSrcCopy aSrcDelete aSrcDisable aSrcOpenFolder aSrcInvalidate aSrcAnalyze"}),
    [](const auto& info) { return std::string(info.param.name); });

// No ppMenuPopup here: changing the selection alone updates the move actions. The last row can
// only move up, and the first only down.
TEST_F(MainWindowTest, MovingFollowsTheSelectedSourcesPlaceInTheList)
{
    Start();
    Source* first = AddSource("one");
    Source* second = AddSource("two");
    Tree()->Select(Node(second));
    EXPECT_TRUE(window->aSrcMoveUp->isEnabled());
    EXPECT_FALSE(window->aSrcMoveDown->isEnabled());
    Tree()->Select(Node(first));
    EXPECT_FALSE(window->aSrcMoveUp->isEnabled());
    EXPECT_TRUE(window->aSrcMoveDown->isEnabled());
}

// Each files entry is "count (share%)", or empty when the count is zero.
struct CounterCase {
    uint32_t updated, outdated, missing, deleting;
    const char* files[4]; // columns 1..4 of "Files & Folders:"
};

void PrintTo(const CounterCase& c, std::ostream* os)
{
    *os << c.updated << " updated, " << c.outdated << " outdated, " << c.missing << " missing, " << c.deleting
        << " deleting";
}

class CounterColumns : public MainWindowTest, public ::testing::WithParamInterface<CounterCase> {};

// The shares are count over the sum of the four counters, rounded half up. For 1, 0, 2, 0: 1/3 =
// 33.3 gives 33%, and 2/3 = 66.7 gives 67%. With all counters at zero every cell stays empty, so
// no division by zero is made.
TEST_P(CounterColumns, ShowCountsWithPercentagesRoundedHalfUp)
{
    const CounterCase& c = GetParam();
    Start();
    Source* source = Source::Create(Folder("one"));
    Analysed(source, c.updated, c.outdated, c.missing, c.deleting);
    window->RefreshSourceNodes();
    TTreeNode* node = Node(source);
    // An analysed source gets two child rows: the first shows file counts and the second shows
    // byte sizes.
    ASSERT_EQ(node->childCount(), 2);
    EXPECT_EQ(node->Child(0)->ImageIndex(), 28);
    EXPECT_EQ(node->Child(1)->ImageIndex(), 29);
    for (int column = 1; column <= 4; ++column) {
        EXPECT_EQ(window->tlvReport->CellText(node->Child(0), column), QString(c.files[column - 1])) << column;
        // Bytes are 1000 a file here, so the shares are the same.
        QString data = window->tlvReport->CellText(node->Child(1), column);
        QString expected = c.files[column - 1];
        if (!expected.isEmpty()) {
            // The byte cell is derived from the file cell. For "3 (75%)", the count 3 becomes 3000
            // bytes, and the expected text is PrintXBytes(3000) + " (75%)".
            const uint32_t count = expected.section(' ', 0, 0).toUInt();
            expected = PrintXBytes(count * 1000ull) + " " + expected.section(' ', 1);
        }
        EXPECT_EQ(data, expected) << column;
    }
    EXPECT_EQ(window->tlvReport->CellText(node, 1), ""); // the source's own row
    // tlvReportColumnDataAdd answers false for the source's row and true for a counter row.
    EXPECT_FALSE(window->tlvReportColumnDataAdd(window->tlvReport, node));
    EXPECT_TRUE(window->tlvReportColumnDataAdd(window->tlvReport, node->Child(0)));
}

INSTANTIATE_TEST_SUITE_P(Cases, CounterColumns,
                         ::testing::Values(CounterCase{3, 1, 0, 0, {"3 (75%)", "1 (25%)", "", ""}},
                                           CounterCase{1, 0, 2, 0, {"1 (33%)", "", "2 (67%)", ""}},
                                           CounterCase{0, 0, 0, 0, {"", "", "", ""}},
                                           CounterCase{1, 1, 1, 1, {"1 (25%)", "1 (25%)", "1 (25%)", "1 (25%)"}}));

// The bar sums across sources: Outdated is a's 2 files (2000 bytes), and Missing is b's 1 file
// (500 bytes). b's five empty outdated files add neither bytes nor count, and zero Deleting is
// left out entirely.
TEST_F(MainWindowTest, TheStatusBarSumsOutdatedMissingAndDeletingBytes)
{
    Start();
    Source* a = Source::Create(Folder("a"));
    Analysed(a, 1, 2, 0, 0);
    Source* b = Source::Create(Folder("b"));
    Analysed(b, 0, 0, 0, 0);
    b->Outdated = {5, 0}; // empty files: no part, not even their count
    b->Missing = {1, 500};
    window->UpdateStatusBar(nullptr);
    EXPECT_EQ(window->StatusBar->text(),
              "Outdated (" + PrintXBytes(2000) + ", 2), Missing (" + PrintXBytes(500) + ", 1)");
}

// With nothing to copy, the bar shows the line of the source under the
// mouse. A command that rebuilds the rows recomputes the bar, and the next
// movement over a row, of the same source too, shows its line again.
TEST_F(MainWindowTest, TheHoveredSourcesLineComesBackAfterTheRowsAreRebuilt)
{
    Start();
    Source* a = AddSource("a");
    Source* b = AddSource("b");
    Analysed(a, 1, 0, 0, 0);
    Analysed(b, 1, 0, 0, 0);
    window->RefreshSourceNodes();
    // Hover only produces mouse-move events once the window is shown and exposed.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QWidget* viewport = Tree()->viewport();
    // The rect is taken before the rebuild. a stays first, so the same rect still covers its row
    // afterwards.
    const QRect aRow = Tree()->visualItemRect(Node(a));
    QTest::mouseMove(viewport, aRow.center());
    ASSERT_EQ(window->StatusBar->text().toStdString(), a->DebugText().toStdString());

    Tree()->Select(Node(b));
    // Disabling asks for confirmation, which is answered Yes.
    ModalWaiter<QMessageBox> yes([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
    window->aSrcDisableExecute();
    ASSERT_TRUE(yes.Acted());
    ASSERT_TRUE(b->Has(SourceState::Disabled));
    // The rows were rebuilt, so the hover line is gone and, with nothing to copy, the bar is
    // empty.
    EXPECT_EQ(window->StatusBar->text(), "");

    // A 10-pixel shift makes a fresh move over the same row, which must show a's line again.
    QTest::mouseMove(viewport, aRow.center() + QPoint(10, 0));
    EXPECT_EQ(window->StatusBar->text().toStdString(), a->DebugText().toStdString());
}

TEST_F(MainWindowTest, MessageBoxesAnsweredWithEscape)
{
    struct Case {
        uint8_t flags;
        int result;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    };
    // Each flag value is paired with the result ShowMsg must return when Escape closes the box,
    // and with the icon and buttons the box must show.
    const Case cases[] = {
        {35, -1, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel},
        {36, 1, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No},
        {52, 1, QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No},
        {17, 1, QMessageBox::Critical, QMessageBox::Ok | QMessageBox::Cancel},
        {0, 0, QMessageBox::Critical, QMessageBox::Ok},
        {64, 0, QMessageBox::Information, QMessageBox::Ok},
    };
    for (const Case& c : cases) {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        ModalWaiter<QMessageBox> acted([&](QMessageBox& box) {
            icon = box.icon();
            buttons = box.standardButtons();
            QTest::keyClick(&box, Qt::Key_Escape);
        });
        EXPECT_EQ(DialogKit().ShowMsg("text", c.flags), c.result) << int(c.flags);
        EXPECT_TRUE(acted.Acted());
        EXPECT_EQ(icon, c.icon) << int(c.flags);
        EXPECT_EQ(buttons, c.buttons) << int(c.flags);
    }
}

TEST_F(MainWindowTest, ClosingAModifiedProjectAsksAndCancelKeepsTheWindow)
{
    Start();
    window->show();
    AddSource("one");
    window->SetModified(true);
    ASSERT_TRUE(window->IsModified());

    // Held in a unique_ptr so it can be replaced with a second waiter that gives a different
    // answer.
    auto acted = std::make_unique<ModalWaiter<QMessageBox>>([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(acted->Acted());
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(NextSource(nullptr), nullptr);
    EXPECT_TRUE(window->IsModified());

    // No discards the changes: the close goes through and the sources are gone.
    acted = std::make_unique<ModalWaiter<QMessageBox>>([](QMessageBox& box) { box.button(QMessageBox::No)->click(); });
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(acted->Acted());
    EXPECT_EQ(NextSource(nullptr), nullptr);
}

TEST_F(MainWindowTest, TheDisableGuardGivesTheWindowBackWhenAnExceptionPasses)
{
    Start();
    ASSERT_TRUE(window->isEnabled());
    // The guards nest: the inner one ending does not re-enable the window while the outer one is
    // alive. The throw unwinds the outer guard, which gives the window back.
    EXPECT_THROW(
        {
            TDisableGuard outer(window.get());
            {
                TDisableGuard inner(window.get());
            }
            EXPECT_FALSE(window->isEnabled()); // the outer scope still holds it
            throw Exception("failed");
        },
        Exception);
    EXPECT_TRUE(window->isEnabled());
}

TEST_F(MainWindowTest, ASourceForgetsItsNodeWhenTheNodeGoes)
{
    Start();
    Source* source = AddSource("one");
    // With counters, the node has child rows, which go with it when it is deleted.
    Analysed(source, 1, 1, 0, 0);
    window->RefreshSourceNodes();
    ASSERT_NE(source->Node(), nullptr);
    // Deleting the tree item alone must clear the source's node handle and leave the tree empty.
    delete Node(source);
    EXPECT_EQ(source->Node(), nullptr);
    EXPECT_EQ(Tree()->topLevelItemCount(), 0);
}

TEST_F(MainWindowTest, AChangeNotificationMarksTheSourceOnce)
{
    Start();
    Source* source = AddSource("one");
    Analysed(source, 2, 0, 0, 0);
    window->RefreshSourceNodes();
    ASSERT_EQ(Node(source)->ImageIndex(), 34);
    // The notice changes the row's image from in sync to changed and offers Analyze again.
    window->miOnChange(nullptr, source);
    EXPECT_EQ(Node(source)->ImageIndex(), 36);
    EXPECT_TRUE(window->aSrcAnalyze->isEnabled());
    // The image is put back by hand. A second notice for an already changed source must leave it
    // alone.
    Node(source)->SetIndex(ImageIndexRole, 34); // a second notice must not redraw
    window->miOnChange(nullptr, source);
    EXPECT_EQ(Node(source)->ImageIndex(), 34);
}

TEST_F(MainWindowTest, PendingSourcesAreFoundForwardAndBackward)
{
    Start();
    Source* a = AddSource("a");
    Source* b = AddSource("b");
    Source* c = AddSource("c");
    // Only b has work pending (one outdated file), so each search either lands on b or finds
    // nothing.
    Analysed(b, 1, 1, 0, 0);
    window->RefreshSourceNodes();
    Tree()->Select(Node(a));
    EXPECT_TRUE(window->SelectNextPendingSource(a, true));
    EXPECT_EQ(window->SelectedSource(), b);
    EXPECT_FALSE(window->SelectNextPendingSource(b, true)); // nothing after: the selection stays
    EXPECT_EQ(window->SelectedSource(), b);
    EXPECT_TRUE(window->SelectNextPendingSource(c, false));
    EXPECT_FALSE(window->SelectNextPendingSource(a, false));

    // The keys do the same from the tree.
    Tree()->Select(Node(c));
    // From c, the last row, F11 selects b, which is the search backward.
    QTest::keyClick(Tree(), Qt::Key_F11);
    EXPECT_EQ(window->SelectedSource(), b);
}

TEST_F(MainWindowTest, ARightClickOnEmptySpaceClearsTheSelectionAndOpensTheMenuDisabled)
{
    Start();
    window->show();
    Source* a = AddSource("a");
    Tree()->Select(Node(a));
    // Five pixels above the viewport's bottom, well below the only row.
    const QPoint below(10, Tree()->viewport()->height() - 5);
    QTest::mouseClick(Tree()->viewport(), Qt::RightButton, {}, below);
    EXPECT_EQ(Tree()->Selected(), nullptr);
    // With no selection, every non-separator entry of the open menu is disabled.
    EXPECT_TRUE(window->ppMenu->isVisible());
    for (QAction* action : window->ppMenu->actions()) {
        if (!action->isSeparator()) {
            EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
        }
    }
    window->ppMenu->close();

    // On a node, the release selects it.
    const QPoint onA = Tree()->visualItemRect(Node(a)).center();
    // The right-button release on a row selects it before the menu updates, so Properties is
    // enabled.
    QTest::mouseClick(Tree()->viewport(), Qt::RightButton, {}, onA);
    EXPECT_EQ(Tree()->Selected(), Node(a));
    EXPECT_TRUE(window->ppmProperties->isEnabled());
    window->ppMenu->close();
}

TEST_F(MainWindowTest, TheActionsAreUpdatedAfterStartUpAndAfterNew)
{
    const auto onlyAddingOffered = [this] {
        EXPECT_TRUE(window->aSrcAdd->isEnabled());
        for (QAction* a : {window->aProperties, window->aSrcCopy, window->aSrcDelete, window->aSrcDisable,
                           window->aSrcInvalidate, window->aViewResults, window->aSrcDelta_exp,
                           window->aSrcMoveDown, window->aSrcMoveUp, window->aReset, window->aSrcAnalyze,
                           window->aSrcSynchronize})
            EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    };
    Start();
    {
        SCOPED_TRACE("after start-up");
        onlyAddingOffered();
    }
    Source* a = AddSource("a");
    Analysed(a, 1, 1, 0, 0);
    window->RefreshSourceNodes();
    Tree()->Select(Node(a));
    window->ppMenuPopup();
    // Proves the actions were on before New, so the check after New means something.
    ASSERT_TRUE(window->aReset->isEnabled());
    // Cleared so that New asks nothing and no box needs answering.
    window->SetModified(false);
    window->mnFileNew->trigger();
    ASSERT_EQ(NextSource(nullptr), nullptr);
    {
        SCOPED_TRACE("after New");
        onlyAddingOffered();
    }
}

TEST_F(MainWindowTest, TheMenuKeyAndShiftF10OpenTheSourcesMenuAtTheSelectedSource)
{
    Start();
    window->show();
    AddSource("a");
    Source* b = AddSource("b");
    Tree()->Select(Node(b));
    window->activateWindow();
    Tree()->setFocus();
    // The window must be active with the tree focused for the keys to reach the tree.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_EQ(QApplication::focusWidget(), Tree());
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()},
                                         std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        SCOPED_TRACE(int(key));
        // Turned off by hand: b is the second row, so its being enabled again shows that the
        // menu's own update ran.
        window->aSrcMoveUp->setEnabled(false); // the menu's own update decides
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        ASSERT_TRUE(window->ppMenu->isVisible());
        EXPECT_EQ(window->SelectedSource(), b);
        EXPECT_TRUE(window->ppmProperties->isEnabled());
        EXPECT_TRUE(window->aSrcMoveUp->isEnabled());
        const QRect row = Tree()->visualItemRect(Node(b));
        // In global coordinates, the menu's top must fall within the selected row's vertical span.
        const int top = Tree()->viewport()->mapToGlobal(row.topLeft()).y();
        EXPECT_GE(window->ppMenu->pos().y(), top);
        EXPECT_LE(window->ppMenu->pos().y(), top + row.height());
        window->ppMenu->close();
    }
}

TEST_F(MainWindowTest, ASettingsFileOthersMayWriteIsReportedOnceAtStartWithTheMend)
{
    // The settings folder may not exist yet in a fresh environment.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(CFGDATA::SettingsIni()).path()));
    {
        QFile file(CFGDATA::SettingsIni());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Generic]\nShowHelp=nevermore!\n");
    }
    // Owner and group may read and write, so the file is writable by someone other than its owner.
    ASSERT_TRUE(QFile::setPermissions(CFGDATA::SettingsIni(), QFile::ReadOwner | QFile::WriteOwner |
                                                                   QFile::ReadGroup | QFile::WriteGroup));
    QStringList texts;
    ModalWaiter<QMessageBox> first([&](QMessageBox& box) {
        texts << box.text();
        box.accept();
    });
    Start();
    // The message comes after start-up rather than during the constructor, so the test waits up to
    // 10 seconds for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.Acted(); }, 10000));
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].contains(CFGDATA::SettingsIni())) << texts[0].toStdString();
    EXPECT_TRUE(texts[0].contains("writable by others")) << texts[0].toStdString();
    // The message carries the mend: a chmod 600 command with the settings path in double quotes.
    EXPECT_TRUE(texts[0].contains("chmod 600 \"" + CFGDATA::SettingsIni() + "\"")) << texts[0].toStdString();

    // Cancel in the settings dialog reads the file again: no second message.
    ModalWaiter<QMessageBox> again([&](QMessageBox& box) {
        texts << box.text();
        box.accept();
    });
    // Reading the file again must not repeat the message shown at start.
    window->Settings()->Load();
    QCoreApplication::processEvents();
    EXPECT_FALSE(again.Acted());
    // The window goes before the file is removed, so later tests start with no settings file.
    window.reset();
    QFile::remove(CFGDATA::SettingsIni());
}

TEST_F(MainWindowTest, AnOwnSettingsFileStartsWithoutAMessage)
{
    ModalWaiter<QMessageBox> message([](QMessageBox& box) { box.accept(); });
    Start();
    // Runs the calls the start queued, which is when a settings message would appear.
    QCoreApplication::processEvents(); // the start's queued calls
    EXPECT_FALSE(message.Acted());
}

TEST_F(MainWindowTest, HelpMenuReachesTheDesktopThroughTheSeam)
{
    Start();
    // Calls recorded during start-up are dropped, so only the two help commands are counted.
    calls->calls.clear();
    window->mnHelpHomePage->trigger();
    window->mnHelpOpenApplDataFolder->trigger();
    ASSERT_EQ(calls->calls.size(), 2u);
    EXPECT_EQ(calls->calls[0].arguments, QStringList{"https://tessavine.example/"});
    // The application data folder is the one whose path ends in "/Tessavine".
    EXPECT_TRUE(calls->calls[1].arguments.value(0).endsWith("/Tessavine"));
    // A relative folder is refused: OpenExplorer returns false.
    EXPECT_FALSE(window->OpenExplorer("relative/folder"));
}

} // namespace
