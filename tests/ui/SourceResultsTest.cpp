// The results window on real analysed folders: what it shows, the marks it
// sets and what a synchronisation then does on disk, the handling flags,
// and the viewers it starts.

#include "TreeItems.h"
#include "ModalHelper.h"
#include "ResultsWindowFixture.h"
#include "PeImage.h"
#include "TestFiles.h"
#include "WaitFor.h"
#include "engine/AnalysisProgress.h"
#include "engine/Task_Synch.h"
#include "foundation/Printxbytes.h"
#include "model/Errorlist.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "ui/FileFlags.h"
#include "ui/SourceResults.h"
#include "ui/SourceNodes.h"
#include "ui/TreeListView.h"

#include <QApplication>
#include <QCheckBox>

#include <QComboBox>
#include <QDir>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>

namespace {

using namespace testfiles;

class ResultsTest : public ResultsWindowFixture {
protected:
    // The results window on source with every status class shown.
    void Open(Source* source)
    {
        form = std::make_unique<TfrmSourceResults>(window.get(), *window, source);
        for (int row = 0; row < 4; ++row)
            form->lvFilter->item(row)->setCheckState(Qt::Checked);
        form->aView_ApplyExecute();
    }

    void ShowSource(Source* source)
    {
        for (int i = 0; i < form->cbxSource->count(); ++i)
            if (form->cbxSource->itemText(i) == source->DisplayText(40))
                form->cbxSource->setCurrentIndex(i);
        ASSERT_EQ(form->CurrentSource(), source);
    }

    Structure* Find(const QString& path) const
    {
        return FindItem(*window->Tree(), path);
    }

    StructLink* Copy(const QString& path, Source* source) const
    {
        Structure* item = Find(path);
        return item ? item->FindLink(source) : nullptr;
    }

    TTreeNode* NodeOf(const QString& path, Source* source) const
    {
        StructLink* link = Copy(path, source);
        return form->Results.NodeOf(link);
    }

    void Select(const std::vector<QString>& paths, Source* source)
    {
        std::vector<TTreeNode*> nodes;
        for (const QString& path : paths) {
            TTreeNode* node = NodeOf(path, source);
            ASSERT_NE(node, nullptr) << path.toStdString();
            nodes.push_back(node);
        }
        form->SelectNodes(nodes);
    }

    // The file list shows the copy's item with that copy's row selected.
    void ShowInList(StructLink* link)
    {
        form->ArmListRefresh(link, true);
        form->tmrLVRefreshTimer();
        ASSERT_EQ(form->SelectedListLink(), link);
    }

    QString StatsText(int row, int column) const { return form->lvSrcStats->topLevelItem(row)->text(column); }

    // Runs the command, answering each question it asks with answer (which
    // must close the box); any other dialog fails the test at once. Returns
    // how many were asked.
    static int AnswerEachQuestion(const std::function<void(QMessageBox&)>& answer, const std::function<void()>& command)
    {
        int asked = 0;
        OnlyModals<QMessageBox> only;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && box->isVisible()) {
                ++asked;
                answer(*box);
            }
        });
        poll.start(10);
        command();
        return asked;
    }

    // Answers every question of Mark Newest with the button; returns how
    // many were asked.
    static int AnswerNewestQuestions(QMessageBox::StandardButton button, const std::function<void()>& command)
    {
        return AnswerEachQuestion([button](QMessageBox& box) { box.button(button)->click(); }, command);
    }

    // The names of the selected nodes, in selection order.
    QStringList SelectionOrder() const
    {
        QStringList names;
        for (TTreeNode* node : form->SelectedNodes())
            names << node->text(0);
        return names;
    }

    // Every file chooses its newest copy by the rule again.
    void RestoreEveryNewest()
    {
        StructTree& tree = *window->Tree();
        for (Structure* item = tree.Next(nullptr, StructTree::AllLevels); item;
             item = tree.Next(item, StructTree::AllLevels)) {
            RestoreNewest(*item);
            for (StructLink* link = item->FirstLink(); link; link = link->Next())
                MarkOverwrite(*link, false);
        }
    }

};

// One file per status class as the second source sees it.
TEST_F(ResultsTest, ShowsEachStatusClassInTreeStatisticsAndList)
{
    Source* a = AddSource("A");
    Source* b = AddSource("B");
    WriteFile(Path("A/a.txt"), QByteArray(100, 'a'));
    WriteFile(Path("A/b.txt"), QByteArray(200, 'b'), kNew);
    WriteFile(Path("B/b.txt"), QByteArray(200, 'B'), kOld);
    WriteFile(Path("A/c.txt"), QByteArray(300, 'c'), kOld);
    WriteFile(Path("B/c.txt"), QByteArray(300, 'C'), kNew);
    WriteFile(Path("A/d.txt"), QByteArray(400, 'd'), kOld);
    WriteFile(Path("B/d.txt"), QByteArray(400, 'D'), kNew);
    WriteFile(Path("A/e.txt"), QByteArray(500, 'e'), kOld);
    WriteFile(Path("B/e.txt"), QByteArray(500, 'E'), kNew);
    WriteFile(Path("A/f.txt"), QByteArray(600, 'f'));
    WriteFile(Path("B/f.txt"), QByteArray(600, 'f'));
    Analyze();
    Open(b);
    // d and e: the older copy chosen as the newest, without overwriting.
    for (const char* name : {"d.txt", "e.txt"}) {
        form->Commands->SetNewestLink(Copy(name, a), true, OverwriteAnswer::No);
    }
    ShowInList(Copy("e.txt", b)); // the list decides which copies are in step
    form->Commands->SetOverwriteMark(Copy("e.txt", b), true, true);
    form->MarkDeletion(Copy("f.txt", b), true, true);

    const struct {
        const char* name;
        int image;
        const char* bytes;
    } cases[] = {
        {"a.txt", 16, ""}, {"b.txt", 23, "200"}, {"c.txt", 21, "300"},
        {"d.txt", 22, "400"}, {"e.txt", 20, "500"}, {"f.txt", 17, "600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTreeNode* node = NodeOf(c.name, b);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->ImageIndex(), c.image);
        EXPECT_EQ(node->StateIndex(), 8); // create, read and write
        StructLink* link = Copy(c.name, b);
        ShowInList(link);
        auto* row = static_cast<TTreeNode*>(form->lvFiles->currentItem());
        EXPECT_EQ(row->ImageIndex(), c.image);
        EXPECT_EQ(row->StateIndex(), 8);
        EXPECT_EQ(row->text(5), QString::fromLatin1(c.bytes));
        EXPECT_EQ(row->text(6), link->IsMissing() ? QString() : QStringLiteral("----"));
        EXPECT_EQ(row->text(7), b->DisplayText(40));
        EXPECT_EQ(form->lvFiles->topLevelItemCount(), 2);
    }

    // Updated c, d; outdated b, e; missing a (counted with the newest's
    // size); deleting f. 2100 bytes and 6 files in all.
    const QString expected[5][2] = {
        {PrintXBytes(700) + " (%33)", "2 (%33)"}, {PrintXBytes(700) + " (%33)", "2 (%33)"},
        {PrintXBytes(100) + " (%5)", "1 (%17)"},  {PrintXBytes(600) + " (%29)", "1 (%17)"},
        {PrintXBytes(800) + " (%38)", "4 (%67)"},
    };
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(StatsText(row, 1), expected[row][0]) << row;
        EXPECT_EQ(StatsText(row, 2), expected[row][1]) << row;
    }
}

// Marks set over the tree's selection in selection order, then the window
// closes and a synchronisation runs: the disk follows the marks exactly.
TEST_F(ResultsTest, MarksOverSelectionDecideTheSynchronisation)
{
    Source* a = AddSource("A");
    Source* b = AddSource("B");
    for (const char* name : {"del1.txt", "del2.txt", "keep.txt"}) {
        WriteFile(Path("A/") + name, name);
        WriteFile(Path("B/") + name, name);
    }
    WriteFile(Path("A/ow.txt"), "chosen by the user", kOld);
    WriteFile(Path("B/ow.txt"), "newer, kept unless marked", kNew);
    WriteFile(Path("A/auto.txt"), "older", kOld);
    WriteFile(Path("B/auto.txt"), "newer again", kNew);
    Analyze();
    Open(a);

    Select({"del1.txt"}, a);
    form->Commands->aTVDeleteExecute();
    EXPECT_TRUE(Find("del1.txt")->IsDeleteMarked());
    // The first selected node is marked: the whole selection is unmarked.
    Select({"del1.txt", "keep.txt"}, a);
    form->Commands->aTVDeleteExecute();
    EXPECT_FALSE(Find("del1.txt")->IsDeleteMarked());
    EXPECT_FALSE(Find("keep.txt")->IsDeleteMarked());
    // Now the first is unmarked: both are marked.
    Select({"del2.txt", "del1.txt"}, a);
    form->Commands->aTVDeleteExecute();
    EXPECT_TRUE(Find("del1.txt")->IsDeleteMarked());
    EXPECT_TRUE(Find("del2.txt")->IsDeleteMarked());

    // The older copies become the newest; the question about the newer
    // copies is answered No, each time (No is not kept: each item asks
    // again).
    Select({"ow.txt", "auto.txt"}, a);
    EXPECT_EQ(AnswerNewestQuestions(QMessageBox::No, [&] { form->Commands->aTVSetNewestExecute(); }), 2);
    EXPECT_TRUE(Copy("ow.txt", a)->IsNewest());
    EXPECT_TRUE(Copy("auto.txt", a)->IsNewest());
    EXPECT_FALSE(Copy("auto.txt", b)->IsNewest());

    ShowSource(b);
    Select({"ow.txt"}, b);
    form->Commands->aTVOverwriteExecute();
    EXPECT_TRUE(Copy("ow.txt", b)->IsOverwriteMarked());
    EXPECT_EQ(NodeOf("ow.txt", b)->ImageIndex(), 20);
    Select({"auto.txt"}, b);
    form->Commands->aTVRestoreNewestExecute();
    EXPECT_TRUE(Copy("auto.txt", b)->IsNewest());

    form->btnCloseClick();
    form.reset();
    window->RefreshSourceNodes();
    EXPECT_EQ(b->Deleting.files, 2u);
    EXPECT_EQ(b->Outdated.files, 1u); // ow.txt
    EXPECT_EQ(a->Outdated.files, 1u); // auto.txt

    auto task = std::make_shared<TTask_Synch>(window->Tree());
    task->Run(nullptr, std::make_shared<TASKPROGRESS>(), std::make_shared<ErrorList>());
    ASSERT_TRUE(task->WaitFor(120000));
    for (const char* side : {"A/", "B/"}) {
        SCOPED_TRACE(side);
        EXPECT_FALSE(QFile::exists(Path(side) + "del1.txt"));
        EXPECT_FALSE(QFile::exists(Path(side) + "del2.txt"));
        EXPECT_EQ(ReadFile(Path(side) + "keep.txt"), "keep.txt");
        EXPECT_EQ(ReadFile(Path(side) + "ow.txt"), "chosen by the user");
        EXPECT_EQ(ReadFile(Path(side) + "auto.txt"), "newer again");
    }
}

// Mark Newest over two items whose other copies are up to date: Yes marks
// the first item's and asks again, Yes to All and No to All answer for
// both items at once.
TEST_F(ResultsTest, TheNewestQuestionsAnswerHoldsForTheItemsItCovers)
{
    const struct {
        const char* name;
        QMessageBox::StandardButton button;
        int asked;
        bool overwritten;
    } cases[] = {
        {"yes", QMessageBox::Yes, 2, true},
        {"yes to all", QMessageBox::YesToAll, 1, true},
        {"no to all", QMessageBox::NoToAll, 1, false},
    };
    Source* a = AddSource("A");
    Source* b = AddSource("B");
    for (const auto& c : cases)
        for (const char* n : {"1", "2"}) {
            WriteFile(Path("A/") + c.name + n, "older", kOld);
            WriteFile(Path("B/") + c.name + n, "newer", kNew);
        }
    Analyze();
    Open(a);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString first = QString(c.name) + "1", second = QString(c.name) + "2";
        Select({first, second}, a);
        EXPECT_EQ(AnswerNewestQuestions(c.button, [&] { form->Commands->aTVSetNewestExecute(); }), c.asked);
        for (const QString& name : {first, second}) {
            EXPECT_TRUE(Copy(name, a)->IsNewest());
            EXPECT_EQ(Copy(name, b)->IsOverwriteMarked(), c.overwritten);
        }
    }
}

// Marking for deletion items that the shown source lacks drops its missing
// copies: its statistics count what it holds now, from the tree's command
// as from the file list's.
TEST_F(ResultsTest, StatisticsFollowAMarkThatDropsTheShownSourcesCopies)
{
    Source* a = AddSource("A");
    Source* b = AddSource("B");
    WriteFile(Path("A/keep.txt"), "k");
    WriteFile(Path("B/keep.txt"), "k");
    for (const char* name : {"x.txt", "y.txt"})
        WriteFile(Path("A/") + name, name);
    Analyze();
    const struct {
        const char* name;
        bool fromList;
        const char* missing; // then, in the "Missing" row's Files
    } cases[] = {
        {"tree, both items", false, ""},
        {"list, one item", true, "1 (%50)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        Open(b);
        ASSERT_EQ(StatsText(2, 2), "2 (%67)");
        if (c.fromList) {
            ShowInList(Copy("x.txt", b));
            form->Commands->aLVDeleteExecute();
        } else {
            Select({"x.txt", "y.txt"}, b);
            form->Commands->aTVDeleteExecute();
        }
        EXPECT_EQ(Copy("x.txt", b), nullptr);
        EXPECT_EQ(StatsText(2, 2), c.missing);
        EXPECT_EQ(b->Missing.files, c.fromList ? 1u : 0u);
        // The source that holds the items shows them to be deleted.
        ShowSource(a);
        EXPECT_EQ(StatsText(3, 2), c.fromList ? "1 (%33)" : "2 (%67)");
        for (const char* name : {"x.txt", "y.txt"})
            Find(name)->MarkForDeletion(false);
    }
}

// The order in which nodes were selected decides what the commands toggle:
// it follows the clicks and survives a refilter and a command, which also
// leaves every folder expanded or collapsed as it was.
TEST_F(ResultsTest, SelectionOrderAndFoldersSurviveRefillsAndCommands)
{
    Source* a = AddSource("A");
    AddSource("B");
    for (const char* side : {"A/", "B/"})
        for (const char* name : {"dir/a.txt", "dir/b.txt", "dir/c.txt", "dir/sub/d.txt", "other/e.txt"})
            WriteFile(Path(side) + name, name);
    Analyze();
    Open(a);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const auto click = [&](const QString& path, Qt::KeyboardModifiers modifiers) {
        TTreeNode* node = NodeOf(path, a);
        ASSERT_NE(node, nullptr);
        QTest::mouseClick(form->tvFiles->viewport(), Qt::LeftButton, modifiers,
                          form->tvFiles->visualItemRect(node).center());
    };
    const auto viewSelection = [&] {
        QStringList names;
        for (TTreeNode* item : form->tvFiles->selectedItems())
            names << item->text(0);
        names.sort();
        return names;
    };
    click("dir/c.txt", Qt::NoModifier);
    click("dir/a.txt", Qt::ControlModifier);
    click("dir/b.txt", Qt::ControlModifier);
    EXPECT_EQ(SelectionOrder(), QStringList({"c.txt", "a.txt", "b.txt"}));
    click("dir/a.txt", Qt::ControlModifier);
    EXPECT_EQ(SelectionOrder(), QStringList({"c.txt", "b.txt"}));

    // A refilter builds every node anew.
    TTreeNode* before = NodeOf("dir/c.txt", a);
    form->aView_Apply->setEnabled(true);
    form->aView_ApplyExecute();
    EXPECT_NE(NodeOf("dir/c.txt", a), before);
    EXPECT_EQ(SelectionOrder(), QStringList({"c.txt", "b.txt"}));
    EXPECT_EQ(viewSelection(), QStringList({"b.txt", "c.txt"}));

    NodeOf("other", a)->setExpanded(false);
    form->Commands->aTVDeleteExecute();
    EXPECT_TRUE(Find("dir/c.txt")->IsDeleteMarked());
    EXPECT_TRUE(Find("dir/b.txt")->IsDeleteMarked());
    EXPECT_FALSE(Find("dir/a.txt")->IsDeleteMarked());
    EXPECT_EQ(SelectionOrder(), QStringList({"c.txt", "b.txt"}));
    EXPECT_EQ(viewSelection(), QStringList({"b.txt", "c.txt"}));
    const struct {
        const char* path;
        bool expanded;
        int image;
    } folders[] = {{"dir", true, 14}, {"dir/sub", true, 14}, {"other", false, 11}};
    for (const auto& f : folders) {
        SCOPED_TRACE(f.path);
        EXPECT_EQ(NodeOf(f.path, a)->isExpanded(), f.expanded);
        EXPECT_EQ(NodeOf(f.path, a)->ImageIndex(), f.image);
    }
}

// The statistics show whole counts however large, and the file list its
// captions before its first fill.
TEST_F(ResultsTest, ColumnsShowWholeCountsAndCaptions)
{
    Source* a = AddSource("A");
    AddSource("B");
    WriteFile(Path("A/f.txt"), "f");
    Analyze();
    form = std::make_unique<TfrmSourceResults>(window.get(), *window, a);
    QHeaderView* list = form->lvFiles->header();
    for (int column = 0; column < list->count(); ++column)
        EXPECT_GE(list->sectionSize(column), list->sectionSizeHint(column)) << column;

    const SourceCounter updated = a->Updated, outdated = a->Outdated;
    a->Updated = {3000000000u, 3000000000000000ull};
    a->Outdated = {1000000000u, 1000000000000000ull};
    form->UpdateStats(a);
    EXPECT_EQ(StatsText(0, 2), "3000000000 (%75)");
    QTreeWidget* stats = form->lvSrcStats;
    for (int column : {1, 2})
        for (int row = 0; row < stats->topLevelItemCount(); ++row)
            EXPECT_GE(stats->header()->sectionSize(column),
                      stats->sizeHintForIndex(stats->model()->index(row, column)).width())
                << row << " " << column;
    a->Updated = updated;
    a->Outdated = outdated;
}

// Each operation of the handling-flags dialog on a folder's copy reaches
// every copy of that source below it, once, and no other source's.
TEST_F(ResultsTest, HandlingFlagsOnAFolderReachEveryCopyBelow)
{
    struct Case {
        int operation;
        uint8_t initial, chosen, expected; // create 1, read 2, write 4
    };
    const Case cases[] = {
        {0, 7, 5, 5}, // set
        {1, 7, 2, 2}, // AND
        {2, 0, 1, 1}, // OR
        {3, 5, 7, 2}, // XOR
    };
    Source* a = AddSource("A");
    Source* b = AddSource("B");
    for (const char* side : {"A/", "B/"}) {
        WriteFile(Path(side) + "dir/sub/f.txt", "f");
        WriteFile(Path(side) + "dir/g.txt", "g");
    }
    Analyze();
    Open(b);
    const QString below[] = {"dir", "dir/sub", "dir/sub/f.txt", "dir/g.txt"};
    const auto flags = [](const StructLink* link) {
        return uint8_t((link->CanCreate() ? 1 : 0) | (link->CanRead() ? 2 : 0) | (link->CanWrite() ? 4 : 0));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        for (const QString& path : below) {
            StructLink* link = Copy(path, b);
            link->SetCanCreate(c.initial & 1);
            link->SetCanRead(c.initial & 2);
            link->SetCanWrite(c.initial & 4);
        }
        TfrmFileFlags dialog(form.get(), *window, Copy("dir", b));
        EXPECT_TRUE(dialog.cbxOperation->isEnabled());
        dialog.cbxOperation->setCurrentIndex(c.operation);
        dialog.chkCreate->setChecked(c.chosen & 1);
        dialog.chkRead->setChecked(c.chosen & 2);
        dialog.chkWrite->setChecked(c.chosen & 4);
        dialog.btnOk->click();
        for (const QString& path : below) {
            EXPECT_EQ(flags(Copy(path, b)), c.expected) << path.toStdString();
            EXPECT_EQ(flags(Copy(path, a)), 7) << path.toStdString();
        }
        EXPECT_EQ(NodeOf("dir/sub/f.txt", b)->StateIndex(), Copy("dir/sub/f.txt", b)->PermissionCode());
    }
    // A file's copy can only be set.
    TfrmFileFlags single(form.get(), *window, Copy("dir/g.txt", b));
    EXPECT_FALSE(single.cbxOperation->isEnabled());
}

// Version information read over the tree's selection decides the copies'
// statuses, also when the item's last copy is missing: a file of a higher
// version is not overwritten by an older one.
TEST_F(ResultsTest, VersionInformationReadOverTheSelectionDecidesTheStatuses)
{
    Source* a = AddSource("A");
    Source* b = AddSource("B");
    Source* c = AddSource("C");
    peimage::Layout layout;
    QByteArray image = peimage::BuildImage(false, layout);
    WriteFile(Path("B/program.exe"), image, kNew);
    peimage::Put32(image, layout.fixed + 16, 0x00090000); // a higher product version
    WriteFile(Path("A/program.exe"), image, kOld);
    WriteFile(Path("C/other.txt"), "c");
    Analyze();
    ASSERT_EQ(Copy("program.exe", a)->Status(), LinkStatus::FileOutdated) << "by time, before versions are read";
    ASSERT_TRUE(Copy("program.exe", c)->IsMissing());
    ASSERT_EQ(Copy("program.exe", c)->Next(), nullptr) << "the missing copy comes last";
    Open(a);
    Select({"program.exe"}, a);
    form->Commands->aTVGetVersionInfosExecute();
    EXPECT_TRUE(Copy("program.exe", a)->HasVersionInfo());
    EXPECT_TRUE(Copy("program.exe", b)->HasVersionInfo());
    EXPECT_EQ(Copy("program.exe", a)->Status(), LinkStatus::FileUpToDate);
    EXPECT_EQ(NodeOf("program.exe", a)->ImageIndex(), int(LinkStatus::FileUpToDate));
    EXPECT_EQ(a->Outdated.files, 0u);
}

// The viewers, Open and Explore on names that a command line would
// misread: each path is one argument, exactly as it is on disk.
TEST_F(ResultsTest, ViewersGetHostileNamesAsSingleArguments)
{
    Source* a = AddSource("Src Case");
    AddSource("Other");
    // (A name with a line break is never an item: the walk skips it.)
    const QString names[] = {"two words.TXT", "q\"uote's.txt", "semi;colon & $(id).txt", "-leading.txt",
                             "tab\there `x`.txt"};
    for (const QString& name : names)
        WriteFile(Path("Src Case/Sub Dir/") + name, "x");
    Analyze();
    Open(a);
    window->Settings()->Tools[CFGDATA::TextViewer].File = "/opt/viewer bin/view";
    window->Settings()->Tools[CFGDATA::TextViewer].Params = "--mode \"two words\" -x";
    window->Settings()->Tools[CFGDATA::DiffViewer].File = "meld";
    window->Settings()->Tools[CFGDATA::DiffViewer].Params = "";

    const QString folder = Path("Src Case/Sub Dir");
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        StructLink* link = Copy("Sub Dir/" + name, a);
        ASSERT_NE(link, nullptr);
        ShowInList(link);
        const QString file = folder + "/" + name;
        calls->calls.clear();
        form->Commands->aLVToolTViewExecute();
        form->Commands->aLVOpenFileExecute();
        form->Commands->aLVExploreExecute();
        ASSERT_EQ(calls->calls.size(), 3u);
        EXPECT_EQ(calls->calls[0].program, "/opt/viewer bin/view");
        EXPECT_EQ(calls->calls[0].arguments, QStringList({"--mode", "two words", "-x", file}));
        EXPECT_EQ(calls->calls[0].account, QString());
        EXPECT_EQ(calls->calls[1].program, "xdg-open");
        EXPECT_EQ(calls->calls[1].arguments, QStringList({file}));
        EXPECT_EQ(calls->calls[2].program, "xdg-open");
        EXPECT_EQ(calls->calls[2].arguments, QStringList({folder}));
    }

    // The difference viewer takes the first file and starts on the second.
    calls->calls.clear();
    ShowInList(Copy("Sub Dir/" + names[1], a));
    form->Commands->aLVToolDViewExecute();
    EXPECT_TRUE(calls->calls.empty());
    form->Commands->ppmLVOnPopup();
    EXPECT_TRUE(form->Commands->aLVToolDView->isChecked());
    ShowInList(Copy("Sub Dir/" + names[2], a));
    form->Commands->aLVToolDViewExecute();
    ASSERT_EQ(calls->calls.size(), 1u);
    EXPECT_EQ(calls->calls[0].program, "meld");
    EXPECT_EQ(calls->calls[0].arguments, QStringList({folder + "/" + names[1], folder + "/" + names[2]}));
}

// The keyboard opens the tree's and the list's pop-up menus as the right
// button does.
TEST_F(ResultsTest, TheMenuKeyAndShiftF10OpenTheTreesAndTheListsMenus)
{
    Source* a = AddSource("A");
    AddSource("B");
    WriteFile(Path("A/a.txt"), "a");
    Analyze();
    Open(a);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    ShowInList(Copy("a.txt", a));
    for (const auto& [view, menu] :
         {std::pair{form->tvFiles, form->Commands->ppmTV}, std::pair{form->lvFiles, form->Commands->ppmLV}}) {
        for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()},
                                             std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
            SCOPED_TRACE(view->objectName().toStdString() + " " + std::to_string(int(key)));
            form->activateWindow();
            view->setFocus();
            ASSERT_EQ(QApplication::focusWidget(), view);
            QTest::keyClick(QApplication::focusWidget(), key, modifiers);
            EXPECT_TRUE(menu->isVisible());
            menu->close();
        }
    }
}

// A right click on the tree moves a single selection to the row under the
// pointer (none on empty space) but keeps a multiple one, and opens the
// tree's menu; Ctrl+Down and Ctrl+Up turn the selection's order, the first
// selected row being the one the menu judges; a double click on a row ends
// with nothing selected.
TEST_F(ResultsTest, TheTreesMouseAndCtrlArrowsChooseTheRowsItsMenuActsOn)
{
    const OnlyModals<> noDialog;
    Source* a = AddSource("A");
    AddSource("B");
    for (const char* side : {"A/", "B/"})
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            WriteFile(Path(side) + name, name);
    Analyze();
    Open(a);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QWidget* view = form->tvFiles->viewport();
    QMenu* menu = form->Commands->ppmTV;
    const auto at = [&](const QString& path) { return form->tvFiles->visualItemRect(NodeOf(path, a)).center(); };
    const auto rightClick = [&](QPoint point) {
        QTest::mouseClick(view, Qt::RightButton, {}, point);
        EXPECT_TRUE(menu->isVisible());
        menu->close();
    };
    Select({"a.txt"}, a);
    rightClick(at("b.txt"));
    EXPECT_EQ(SelectionOrder(), QStringList({"b.txt"}));
    rightClick(QPoint(at("c.txt").x(), view->height() - 5));
    EXPECT_EQ(SelectionOrder(), QStringList());
    Select({"a.txt", "b.txt", "c.txt"}, a);
    rightClick(QPoint(at("c.txt").x(), view->height() - 5));
    EXPECT_EQ(SelectionOrder(), QStringList({"a.txt", "b.txt", "c.txt"}));

    form->activateWindow();
    form->tvFiles->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), form->tvFiles);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(SelectionOrder(), QStringList({"b.txt", "c.txt", "a.txt"}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(SelectionOrder(), QStringList({"a.txt", "b.txt", "c.txt"}));

    QTest::mouseDClick(view, Qt::LeftButton, {}, at("b.txt"));
    EXPECT_EQ(SelectionOrder(), QStringList());
    EXPECT_TRUE(form->tvFiles->selectedItems().isEmpty());
}

// A command over the tree's selection, chosen from the tree's menu with the
// keyboard, leaves the keyboard in the tree on the nodes it was on: the Menu
// key opens the menu again and Up moves within the tree. While a question of
// the command is open, the tree shows its rows, disabled.
TEST_F(ResultsTest, TheKeyboardStaysInTheTreeThroughEachCommandOverTheSelection)
{
    Source* a = AddSource("A");
    AddSource("B");
    for (const char* name : {"x1.txt", "x2.txt", "x3.txt"}) {
        WriteFile(Path("A/") + name, "older", kOld);
        WriteFile(Path("B/") + name, "newer", kNew);
    }
    Analyze();
    Open(a);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    const struct {
        const char* command;
        Qt::Key key; // its mnemonic in the tree's menu
        bool asks;
    } cases[] = {
        {"Restore Newest", Qt::Key_R, false},
        {"Mark Newest", Qt::Key_N, true},
        {"Mark for Deletion", Qt::Key_D, false},
        {"Unmark for Deletion", Qt::Key_D, false},
        {"Mark to be Overwritten", Qt::Key_O, false},
        {"Get Version Information", Qt::Key_V, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        form->tvFiles->setFocus();
        Select({"x3.txt", "x2.txt"}, a);
        form->tvFiles->setCurrentItem(NodeOf("x2.txt", a), 0, QItemSelectionModel::NoUpdate);
        ASSERT_EQ(QApplication::focusWidget(), form->tvFiles);

        int rowsDuringQuestion = -1;
        qsizetype selectedDuringQuestion = -1;
        bool enabledDuringQuestion = true;
        const OnlyModals<QMessageBox> onlyQuestions;
        ModalWaiter<QMessageBox> question([&](QMessageBox& box) {
            rowsDuringQuestion = form->tvFiles->model()->rowCount();
            selectedDuringQuestion = form->tvFiles->selectedItems().size();
            enabledDuringQuestion = form->tvFiles->isEnabled();
            box.button(QMessageBox::YesToAll)->click();
        });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Menu);
        ASSERT_TRUE(form->Commands->ppmTV->isVisible());
        QTest::keyClick(QApplication::activePopupWidget(), c.key);
        ASSERT_FALSE(form->Commands->ppmTV->isVisible());
        EXPECT_EQ(question.Acted(), c.asks);
        if (c.asks) {
            EXPECT_GT(rowsDuringQuestion, 0) << "the tree is not emptied while the command asks";
            EXPECT_EQ(selectedDuringQuestion, 2);
            EXPECT_FALSE(enabledDuringQuestion);
        }

        // The offscreen platform has no window manager to hand the
        // activation back once a question's box has closed.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        ASSERT_EQ(QApplication::focusWidget(), form->tvFiles);
        EXPECT_TRUE(form->tvFiles->isEnabled());
        EXPECT_EQ(form->tvFiles->currentItem(), NodeOf("x2.txt", a));
        EXPECT_EQ(SelectionOrder(), QStringList({"x3.txt", "x2.txt"}));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Menu);
        EXPECT_TRUE(form->Commands->ppmTV->isVisible()) << "the Menu key opens the menu again";
        form->Commands->ppmTV->close();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        EXPECT_EQ(form->CurrentSource(), a);
        EXPECT_EQ(form->tvFiles->currentItem(), NodeOf("x1.txt", a));
    }
}

// A command whose result the filters hide takes the current row's node away:
// the current row is then the next remaining row, or the previous one at the
// end, so that the keyboard goes on from there.
TEST_F(ResultsTest, TheCurrentRowFilteredOutGivesWayToTheNextRemainingRow)
{
    Source* a = AddSource("A");
    AddSource("B");
    for (const char* name : {"x1.txt", "x2.txt", "x3.txt", "x4.txt"}) {
        WriteFile(Path("A/") + name, "older", kOld);
        WriteFile(Path("B/") + name, "newer", kNew);
    }
    Analyze();
    const struct {
        std::vector<QString> selected;
        const char* current;
        const char* then;
    } cases[] = {
        {{"x2.txt"}, "x2.txt", "x3.txt"},
        {{"x3.txt", "x2.txt"}, "x2.txt", "x4.txt"},
        {{"x4.txt"}, "x4.txt", "x3.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        form.reset();
        RestoreEveryNewest();
        // Only outdated copies shown: a copy chosen as the newest leaves.
        form = std::make_unique<TfrmSourceResults>(window.get(), *window, a);
        for (int row = 0; row < 4; ++row)
            form->lvFilter->item(row)->setCheckState(row == 1 ? Qt::Checked : Qt::Unchecked);
        form->aView_ApplyExecute();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        form->tvFiles->setFocus();
        Select(c.selected, a);
        form->tvFiles->setCurrentItem(NodeOf(c.current, a), 0, QItemSelectionModel::NoUpdate);
        ASSERT_EQ(QApplication::focusWidget(), form->tvFiles);

        const OnlyModals<QMessageBox> onlyQuestions;
        ModalWaiter<QMessageBox> question([](QMessageBox& box) { box.button(QMessageBox::YesToAll)->click(); });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Menu);
        ASSERT_TRUE(form->Commands->ppmTV->isVisible());
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_N); // Mark Newest
        ASSERT_TRUE(question.Acted());
        for (const QString& name : c.selected)
            ASSERT_EQ(NodeOf(name, a), nullptr) << name.toStdString() << " is filtered out";
        EXPECT_EQ(form->tvFiles->currentItem(), NodeOf(c.then, a));
    }
}

// After a command, the caption and the file list show the tree's current
// row, and that row is selected, also when it is the row in place of one the
// filters took away: Menu, D in the file list then marks for deletion the
// item shown, not the one that left the tree.
TEST_F(ResultsTest, TheCaptionAndTheFileListFollowTheCurrentRowAfterACommand)
{
    AddSource("A");
    Source* b = AddSource("B");
    const char* names[] = {"big.bin", "docs/readme.txt", "img/f19.txt", "img/f2.txt"};
    for (const char* name : names) {
        WriteFile(Path("A/") + name, "newer", kNew);
        WriteFile(Path("B/") + name, "older", kOld);
    }
    Analyze();
    const struct {
        const char* name;
        std::vector<QString> selected;
        QString current;
        bool fromList; // Set Newest in the file list, else Mark Newest in the tree
        QString then; // current, selected and shown after the command
    } cases[] = {
        {"the tree's one row filtered out", {"img/f19.txt"}, "img/f19.txt", false, "img/f2.txt"},
        {"one of the tree's rows filtered out", {"big.bin", "docs"}, "docs", false, "docs"},
        {"the file list's copy filtered out", {"img/f19.txt"}, "img/f19.txt", true, "img/f2.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        RestoreEveryNewest();
        for (const char* name : names)
            Find(name)->MarkForDeletion(false);
        // Updated shown, Selected not: a copy chosen as the newest leaves.
        form = std::make_unique<TfrmSourceResults>(window.get(), *window, b);
        for (int row = 0; row < 4; ++row)
            form->lvFilter->item(row)->setCheckState(row == 2 ? Qt::Unchecked : Qt::Checked);
        form->aView_ApplyExecute();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        form->tvFiles->setFocus();
        Select(c.selected, b);
        form->tvFiles->setCurrentItem(NodeOf(c.current, b), 0, QItemSelectionModel::NoUpdate);
        ASSERT_EQ(QApplication::focusWidget(), form->tvFiles);
        // The item whose copies the file list shows once its refresh has run.
        const auto listed = [&]() -> Structure* {
            if (!WaitUntil([&] { return !form->tmrLVRefresh->isActive(); }, Events::Handled))
                return nullptr;
            StructLink* link = form->SelectedListLink();
            return link ? link->Item() : nullptr;
        };
        QWidget* const commandIn = c.fromList ? static_cast<QWidget*>(form->lvFiles) : form->tvFiles;
        if (c.fromList) {
            ASSERT_EQ(listed(), Find(c.current));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        }
        ASSERT_EQ(QApplication::focusWidget(), commandIn);

        // Mark Newest or Set Newest, each question answered No by Esc.
        const int asked = AnswerEachQuestion(
            [](QMessageBox& box) {
                // What a window manager does as the box opens; the key waits
                // for the focus to be in the box, as a person's would.
                box.activateWindow();
                if (!WaitUntil(
                        [&box] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == &box; },
                        Events::Handled)) {
                    ADD_FAILURE() << "the question never took the focus";
                    box.reject();
                    return;
                }
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            },
            [] {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Menu);
                ASSERT_NE(QApplication::activePopupWidget(), nullptr);
                QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_N);
            });
        ASSERT_GT(asked, 0);
        ASSERT_EQ(NodeOf(c.selected.front(), b), nullptr) << "filtered out";
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        ASSERT_EQ(QApplication::focusWidget(), commandIn);

        TTreeNode* then = NodeOf(c.then, b);
        ASSERT_NE(then, nullptr);
        EXPECT_EQ(form->tvFiles->currentItem(), then);
        EXPECT_TRUE(then->isSelected());
        EXPECT_EQ(form->FirstSelectedNode(), then);
        EXPECT_EQ(form->sbPanel->text(), "<Src>/" + c.then);
        EXPECT_EQ(listed(), Find(c.then)) << "the file list shows the current row";

        if (!c.fromList)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        ASSERT_EQ(QApplication::focusWidget(), form->lvFiles);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Menu);
        ASSERT_TRUE(form->Commands->ppmLV->isVisible());
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_D); // Mark for Deletion
        EXPECT_TRUE(Find(c.then)->IsDeleteMarked());
        for (const QString& gone : c.selected) {
            if (gone != c.then) {
                EXPECT_FALSE(Find(gone)->IsDeleteMarked()) << gone.toStdString();
            }
        }
    }
}

// Mark Newest's question stands where it hides neither the row asked about
// (the current one, high in the tree, three quarters down or low) nor the
// filter list, and on the screen: in the window at its first size, over
// paths wider than the tree, in a narrow window, and with the window partly
// off the screen at each edge.
TEST_F(ResultsTest, TheQuestionHidesNeitherTheRowAskedAboutNorTheFilters)
{
    Source* a = AddSource("A");
    AddSource("B");
    QStringList shortNames, longNames;
    for (int i = 1; i <= 30; ++i) {
        shortNames << QString::asprintf("x%02d.txt", i);
        longNames << QString::asprintf(
            "reports/northern region/quarterly report for the northern region - final revised version %d.txt", i);
    }
    longNames.sort(); // in the tree's order
    for (const QString& name : shortNames + longNames) {
        WriteFile(Path("A/") + name, "older", kOld);
        WriteFile(Path("B/") + name, "newer", kNew);
    }
    Analyze();
    enum class Edge { None, Left, Right, Bottom };
    const struct {
        const char* name;
        const QStringList& names;
        int width;
        Edge edge;
    } cases[] = {
        {"first size", shortNames, 780, Edge::None},
        {"long paths", longNames, 780, Edge::None},
        {"640 wide", shortNames, 640, Edge::None},
        {"off the left edge", longNames, 780, Edge::Left},
        {"off the right edge", longNames, 780, Edge::Right},
        {"off the bottom edge", longNames, 780, Edge::Bottom},
    };
    const auto onScreen = [](QWidget* widget, QRect rect) {
        return QRect(widget->mapToGlobal(rect.topLeft()), rect.size());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        Open(a);
        form->resize(c.width, form->height());
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        const QRect room = form->screen()->availableGeometry();
        const QRect frame = form->frameGeometry();
        switch (c.edge) {
        case Edge::None: break;
        case Edge::Left: form->move(room.left() - frame.width() / 2, frame.top()); break;
        case Edge::Right: form->move(room.right() - frame.width() / 2, frame.top()); break;
        case Edge::Bottom: form->move(frame.left(), room.bottom() - frame.height() / 2); break;
        }
        // Only the folder of the names asked about is open.
        form->Results.NodeOf(Copy("reports", a))->setExpanded(&c.names == &longNames);
        form->tvFiles->scrollToTop();
        const QWidget* rows = form->tvFiles->viewport();
        StructLink* threeQuarters =
            form->NodeLink(AsTreeNode(form->tvFiles->itemAt(QPoint(rows->width() / 2, rows->height() * 3 / 4))));
        ASSERT_NE(threeQuarters, nullptr);
        for (const QString& name : {c.names[1], threeQuarters->Item()->GetPath(), c.names[27]}) {
            SCOPED_TRACE(name.toStdString());
            form->tvFiles->setFocus();
            TTreeNode* node = NodeOf(name, a);
            Select({name}, a);
            form->tvFiles->setCurrentItem(node, 0, QItemSelectionModel::NoUpdate);
            form->tvFiles->scrollToItem(node);

            QRect question, row, filters;
            const OnlyModals<QMessageBox> onlyQuestions;
            ModalWaiter<QMessageBox> waiter([&](QMessageBox& box) {
                question = box.frameGeometry();
                row = onScreen(form->tvFiles->viewport(), form->tvFiles->visualItemRect(NodeOf(name, a)));
                filters = onScreen(form->lvFilter, form->lvFilter->rect());
                box.button(QMessageBox::No)->click();
            });
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Menu);
            QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_N); // Mark Newest
            ASSERT_TRUE(waiter.Acted());
            ASSERT_FALSE(row.isEmpty());
            EXPECT_FALSE(question.intersects(row));
            EXPECT_FALSE(question.intersects(filters));
            EXPECT_TRUE(room.contains(question));
            form->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        }
    }
}

// Mark Newest's question and Handling Flags, asked by keys about each row
// from the top of the tree down, with the window at its first size (larger
// than the screen at double scale, where a variant runs) and taller: neither
// hides the row or the filter list, each stays on the screen, and when the
// part of the tree on the half away from the row holds it, it stands there.
// Handling Flags from the copies list stands clear of the row the list shows.
TEST_F(ResultsTest, QuestionsAndHandlingFlagsStandOverTheTreeAwayFromTheRow)
{
    Source* a = AddSource("A");
    AddSource("B");
    // Short and long names, for questions of one and of three lines.
    for (int i = 1; i <= 24; ++i) {
        const QString name = i % 3 ? QString::asprintf("x%02d.txt", i)
                                   : QString::asprintf("x%02d - quarterly report for the northern region - "
                                                       "final revised version, as sent to the board.txt",
                                                       i);
        WriteFile(Path("A/") + name, "older", kOld);
        WriteFile(Path("B/") + name, "newer", kNew);
    }
    Analyze();
    const auto onScreen = [](const QWidget* widget, QRect rect) {
        return QRect(widget->mapToGlobal(rect.topLeft()), rect.size());
    };
    const OnlyModals<QMessageBox, TfrmFileFlags> guard;
    const struct {
        const char* name;
        bool fromList;
        Qt::Key key;
    } dialogs[] = {{"Mark Newest", false, Qt::Key_N}, {"Handling Flags", false, Qt::Key_F},
                   {"Handling Flags from the list", true, Qt::Key_F}};
    int awayFromTheRow[std::size(dialogs)] = {};
    for (const int height : {0, 760}) {
        SCOPED_TRACE(height ? "taller" : "first size");
        form.reset();
        Open(a);
        if (height)
            form->resize(form->width(), height);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        const QRect screen = form->screen()->availableGeometry();
        form->tvFiles->setFocus();
        QTest::keyClick(form->tvFiles, Qt::Key_Home);
        for (int i = 1; i <= 24; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            TTreeNode* node = AsTreeNode(form->tvFiles->currentItem());
            ASSERT_NE(form->NodeLink(node), nullptr);
            for (size_t d = 0; d < std::size(dialogs); ++d) {
                if (dialogs[d].fromList && i % 4 != 1)
                    continue;
                SCOPED_TRACE(QStringLiteral("%1 on row %2").arg(dialogs[d].name).arg(i).toStdString());
                if (dialogs[d].fromList) {
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
                    ASSERT_EQ(QApplication::focusWidget(), form->lvFiles);
                    QTRY_VERIFY(form->SelectedListLink() == form->NodeLink(node));
                }
                QRect dialog, row, filters, tree;
                ModalWaiter<QDialog> waiter([&](QDialog& shown) {
                    dialog = shown.frameGeometry();
                    row = onScreen(form->tvFiles->viewport(), form->tvFiles->visualItemRect(node));
                    filters = onScreen(form->lvFilter, form->lvFilter->rect());
                    tree = onScreen(form->tvFilesView, form->tvFilesView->rect());
                    shown.reject();
                });
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Menu);
                ASSERT_NE(QApplication::activePopupWidget(), nullptr);
                QTest::keyClick(QApplication::activePopupWidget(), dialogs[d].key);
                ASSERT_TRUE(waiter.Acted());
                // A screen too low to hold it above or below the row has
                // it hide the least of the row it can.
                if (row.top() - screen.top() >= dialog.height() || screen.bottom() - row.bottom() >= dialog.height()) {
                    EXPECT_FALSE(dialog.intersects(row));
                }
                EXPECT_FALSE(dialog.intersects(filters));
                EXPECT_TRUE(screen.contains(dialog));
                // The half of the tree away from the row, none of the row in
                // it, as far as the screen shows it.
                QRect away = tree;
                if (row.center().y() < tree.center().y())
                    away.setTop(std::max(tree.center().y() + 1, row.bottom() + 1));
                else
                    away.setBottom(std::min(tree.center().y(), row.top() - 1));
                away &= screen;
                if (dialog.width() <= away.width() && dialog.height() <= away.height()) {
                    EXPECT_TRUE(away.contains(dialog));
                    ++awayFromTheRow[d];
                }
                form->activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
                if (dialogs[d].fromList)
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
                ASSERT_EQ(QApplication::focusWidget(), form->tvFiles);
            }
        }
    }
    // The rule was put to the test for each.
    for (size_t d = 0; d < std::size(dialogs); ++d)
        EXPECT_GT(awayFromTheRow[d], 0) << dialogs[d].name;
}

// Mark Newest over a range of rows selected by Shift and the arrows asks
// about each row in turn: each question stands clear of the row it names,
// not only of the current row at the range's far end.
TEST_F(ResultsTest, EachQuestionAboutASelectedRowStandsClearOfThatRow)
{
    Source* a = AddSource("A");
    AddSource("B");
    for (int i = 1; i <= 24; ++i) {
        const QString name = QString::asprintf("x%02d.txt", i);
        WriteFile(Path("A/") + name, "older", kOld);
        WriteFile(Path("B/") + name, "newer", kNew);
    }
    Analyze();
    const auto onScreen = [](const QWidget* widget, QRect rect) {
        return QRect(widget->mapToGlobal(rect.topLeft()), rect.size());
    };
    const struct {
        const char* name;
        std::vector<QKeyCombination> keys;
    } cases[] = {
        {"downward", {Qt::Key_Home, Qt::Key_Down, Qt::Key_Down, Qt::SHIFT | Qt::Key_End}},
        {"upward", {Qt::Key_End, Qt::Key_Up, Qt::SHIFT | Qt::Key_PageUp, Qt::SHIFT | Qt::Key_PageUp}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        Open(a);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        form->tvFiles->setFocus();
        for (QKeyCombination key : c.keys)
            QTest::keyClick(QApplication::focusWidget(), key.key(), key.keyboardModifiers());
        ASSERT_GT(form->SelectedNodes().size(), 10u);
        const int asked = AnswerEachQuestion(
            [&](QMessageBox& box) {
                const QString path = box.text().section('"', 1, 1).mid(1); // "*x04.txt"
                TTreeNode* node = NodeOf(path, a);
                EXPECT_NE(node, nullptr) << path.toStdString();
                if (node) {
                    const QRect row = onScreen(form->tvFiles->viewport(), form->tvFiles->visualItemRect(node));
                    EXPECT_FALSE(box.frameGeometry().intersects(row)) << path.toStdString();
                }
                box.button(QMessageBox::No)->click();
            },
            [] {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Menu);
                QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_N); // Mark Newest
            });
        EXPECT_GT(asked, 10);
    }
}

// Made smaller than its right panel needs, at the usual font and a large one,
// the window keeps that panel's room: Apply Filters stays below the filter
// list, and the statistics and the keyword field show whole. A long path in
// the status bar does not make it wider.
TEST_F(ResultsTest, TheWindowKeepsTheRoomItsRightPanelNeeds)
{
    Source* a = AddSource("A");
    AddSource("B");
    const QString deep = QStringLiteral("archive of the regional offices/reports/northern region/"
                                        "quarterly report for the northern region - final revised version 2 - "
                                        "with the corrections of the second review.txt");
    for (const QString& name : {QStringLiteral("f.txt"), deep}) {
        WriteFile(Path("A/") + name, "older", kOld);
        WriteFile(Path("B/") + name, "newer", kNew);
    }
    Analyze();
    const QFont usual = window->font();
    for (const qreal scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        QFont font = usual;
        font.setPointSizeF(usual.pointSizeF() * scale);
        window->setFont(font);
        form.reset();
        Open(a);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->layout()->activate();
        const QSize least = form->minimumSize();
        form->tvFiles->setCurrentItem(NodeOf(deep, a));
        ASSERT_TRUE(form->sbPanel->text().endsWith(QStringLiteral("review.txt")));
        // The label's, the status bar's and the window's layout requests.
        for (int i = 0; i < 3; ++i)
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_EQ(form->minimumSize(), least);
        for (const QSize asked : {QSize(780, 430), QSize(640, 300), QSize(100, 100)}) {
            SCOPED_TRACE(QStringLiteral("%1x%2").arg(asked.width()).arg(asked.height()).toStdString());
            form->resize(asked);
            QApplication::processEvents();
            EXPECT_GE(form->width(), form->minimumWidth());
            EXPECT_GE(form->height(), form->minimumHeight());
            // Every part of the right panel inside its parent, none over
            // another.
            for (QWidget* parent : {form->pnlOptFixed, static_cast<QWidget*>(form->gbxSource),
                                    static_cast<QWidget*>(form->gbxFilter)}) {
                const QList<QWidget*> children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
                for (qsizetype i = 0; i < children.size(); ++i) {
                    const QWidget* child = children[i];
                    if (!child->isVisibleTo(form.get()))
                        continue;
                    EXPECT_TRUE(parent->rect().contains(child->geometry()))
                        << child->objectName().toStdString() << " is cut off";
                    for (qsizetype j = i + 1; j < children.size(); ++j) {
                        if (children[j]->isVisibleTo(form.get())) {
                            EXPECT_FALSE(child->geometry().intersects(children[j]->geometry()))
                                << child->objectName().toStdString() << " over "
                                << children[j]->objectName().toStdString();
                        }
                    }
                }
            }
            EXPECT_TRUE(form->pnlOptions->rect().contains(form->pnlOptFixed->geometry()));
            const auto global = [](const QWidget* widget) {
                return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
            };
            EXPECT_FALSE(global(form->btnApplyFilters).intersects(global(form->lvFilter)));
            EXPECT_TRUE(global(form->splVert).contains(global(form->pnlOptFixed)));
        }
    }
    window->setFont(usual);
}

// The file list's Overwrite command, from its menu by the keyboard, marks the
// copy and, given again, takes the mark off.
TEST_F(ResultsTest, TheFileListsOverwriteCommandTogglesTheMark)
{
    Source* a = AddSource("A");
    Source* b = AddSource("B");
    WriteFile(Path("A/f.txt"), "older, chosen", kOld);
    WriteFile(Path("B/f.txt"), "newer", kNew);
    Analyze();
    Open(b);
    form->Commands->SetNewestLink(Copy("f.txt", a), true, OverwriteAnswer::No);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    StructLink* newer = Copy("f.txt", b);
    ShowInList(newer);
    const int kept = NodeOf("f.txt", b)->ImageIndex();
    for (const bool marked : {true, false}) {
        SCOPED_TRACE(marked);
        form->lvFiles->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), form->lvFiles);
        QTest::keyClick(form->lvFiles, Qt::Key_Menu);
        ASSERT_TRUE(form->Commands->ppmLV->isVisible());
        EXPECT_EQ(form->Commands->aLVOverwrite->text(),
                  marked ? "Mark to be &Overwritten" : "Unmark to be &Overwritten");
        QMenu* menu = form->Commands->ppmLV;
        for (int i = 0; i < menu->actions().size() && menu->activeAction() != form->Commands->aLVOverwrite; ++i)
            QTest::keyClick(menu, Qt::Key_Down);
        ASSERT_EQ(menu->activeAction(), form->Commands->aLVOverwrite);
        QTest::keyClick(menu, Qt::Key_Return);
        EXPECT_FALSE(menu->isVisible());
        EXPECT_EQ(newer->IsOverwriteMarked(), marked);
        EXPECT_EQ(NodeOf("f.txt", b)->ImageIndex(), marked ? 20 : kept);
    }
}

// Case twins on the shown source: neither menu offers a command that would
// act on a twin or on a folder above one, asked as a person asks, after the
// file list has shown the item's copies (and checked which are in step).
TEST_F(ResultsTest, NoMenuOffersACommandOnACaseTwinOrAFolderAboveOne)
{
    AddSource("A");
    Source* b = AddSource("B");
    WriteFile(Path("A/docs/README"), "a's README", kNew);
    WriteFile(Path("A/docs/Readme"), "a's Readme", kNew);
    WriteFile(Path("A/docs/plain.txt"), "newer", kNew);
    WriteFile(Path("B/docs/README"), "b's README", kOld);
    WriteFile(Path("B/docs/plain.txt"), "older", kOld);
    Analyze();
    Open(b);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // The twins' item is named as the scan met them first.
    Structure* twins = Find("docs/README") ? Find("docs/README") : Find("docs/Readme");
    ASSERT_NE(twins, nullptr);
    TResultsCommands& commands = *form->Commands;
    const struct {
        const char* name;
        StructLink* copy;
        bool held;
    } cases[] = {
        {"a twin", twins->FindLink(b), true},
        {"the folder above it", Copy("docs", b), true},
        {"a file beside it", Copy("docs/plain.txt", b), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTreeNode* node = form->Results.NodeOf(c.copy);
        ASSERT_NE(node, nullptr);
        ShowInList(c.copy);
        form->SelectNodes({node});
        form->tvFiles->setCurrentItem(node, 0, QItemSelectionModel::NoUpdate);
        for (const auto& [view, menu] :
             {std::pair{form->tvFiles, commands.ppmTV}, std::pair{form->lvFiles, commands.ppmLV}}) {
            form->activateWindow();
            view->setFocus();
            ASSERT_EQ(QApplication::focusWidget(), view);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Menu);
            ASSERT_TRUE(menu->isVisible());
            menu->close();
        }
        for (QAction* action : {commands.aTVSetNewest, commands.aTVOverwrite, commands.aTVDelete,
                                commands.aTVRestoreNewest, commands.aTVSetFlags, commands.aLVDelete,
                                commands.aLVSetFlags})
            EXPECT_EQ(action->isEnabled(), !c.held) << action->objectName().toStdString();
        // The file list offers these only on an older file's copy (the
        // overwrite mark only on one in step): the twins have neither.
        EXPECT_EQ(commands.aLVSetNewest->isEnabled(), !c.held && c.copy->Item() != Find("docs"));
        EXPECT_FALSE(c.held && commands.aLVOverwrite->isEnabled());
        EXPECT_TRUE(commands.aLVExplore->isEnabled()) << "its folder can still be shown";
    }
}

// The window knows which node shows which copy: a node pointing at a copy it
// was not made for shows none, and a destroyed copy's node points nowhere.
TEST_F(ResultsTest, ANodeShowsOnlyTheCopyItWasMadeFor)
{
    Source* a = AddSource("A");
    AddSource("B");
    WriteFile(Path("A/d/f.txt"), "f");
    WriteFile(Path("A/g.txt"), "g");
    Analyze();
    Open(a);
    StructLink* file = Copy("d/f.txt", a);
    TTreeNode* node = NodeOf("d/f.txt", a);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(form->Results.LinkOf(node), file);
    TTreeNode stray;
    stray.Data = file;
    EXPECT_EQ(form->Results.LinkOf(&stray), nullptr) << "not the copy's own node";
    stray.Data = nullptr;

    TTreeNode* gone = NodeOf("g.txt", a);
    ASSERT_NE(gone, nullptr);
    ASSERT_TRUE(window->Tree()->DeleteItem(Find("g.txt")));
    EXPECT_EQ(gone->Data, nullptr) << "a destroyed copy's node no longer points at it";
    EXPECT_EQ(form->Results.LinkOf(gone), nullptr);
}


// A command from the copies list that changes what the next synchronisation
// does to the shown source shows in its statistics at once, as a window
// opened afresh would show them.
TEST_F(ResultsTest, TheStatisticsFollowEachCommandFromTheCopiesList)
{
    Source* a = AddSource("A");
    Source* b = AddSource("B");
    WriteFile(Path("A/same.txt"), "same", kOld);
    WriteFile(Path("B/same.txt"), "same", kOld);
    for (const char* name : {"older.txt", "kept.txt"}) {
        WriteFile(Path("A/") + name, "newer", kNew);
        WriteFile(Path("B/") + name, "older", kOld);
    }
    Analyze();
    Open(b);
    // B's copy in step, and not the newest: it may be marked to be
    // overwritten.
    form->Commands->SetNewestLink(Copy("same.txt", a), true, OverwriteAnswer::No);
    const auto stats = [this] {
        std::string texts;
        for (int row = 0; row < 5; ++row)
            texts += (StatsText(row, 1) + " | " + StatsText(row, 2) + "\n").toStdString();
        return texts;
    };
    const OnlyModals<TfrmFileFlags, QMessageBox> onlyFlagsAndNewest;
    const struct {
        const char* name;
        QString path; // B's copy, chosen in the list
        std::function<void()> command;
    } commands[] = {
        {"Overwrite", "same.txt", [this] { form->Commands->aLVOverwriteExecute(); }},
        {"Mark Newest", "older.txt",
         [this] { AnswerNewestQuestions(QMessageBox::No, [this] { form->Commands->lvFilesDblClick(); }); }},
        {"Handling Flags", "kept.txt",
         [this] {
             ModalWaiter<TfrmFileFlags> flags([](TfrmFileFlags& dialog) {
                 dialog.chkWrite->setChecked(false);
                 dialog.btnOk->click();
             });
             form->Commands->aLVSetFlagsExecute();
             ASSERT_TRUE(flags.Acted());
         }},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.name);
        ShowInList(Copy(c.path, b));
        const std::string before = stats();
        c.command();
        const std::string shown = stats();
        form->UpdateStats(b);
        const std::string afresh = stats();
        EXPECT_NE(afresh, before) << "the command changes the counters";
        EXPECT_EQ(shown, afresh);
    }
}

} // namespace
