// The analysis and the tasks run from the main window in their progress
// windows, on real folders and real threads.

#include "MainWindowFixture.h"
#include "ModalHelper.h"
#include "ReportRows.h"
#include "TestFiles.h"
#include "TreeItems.h"
#include "Tmpfs.h"
#include "engine/AnalysisProgress.h"
#include "engine/Task.h"
#include "engine/Task_Synch.h"
#include "filesystem/Tchangenotifications.h"
#include "foundation/Printxbytes.h"
#include "model/Errorlist.h"
#include "model/Project.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "ui/AnalysisWindow.h"
#include "ui/Browsefolder.h"
#include "ui/Ishellfiles.h"
#include "ui/Report.h"
#include "ui/SourceAdd.h"
#include "ui/SourceChanged.h"
#include "ui/SourceNodes.h"
#include "ui/SourceResults.h"
#include "ui/TaskProgressWindow.h"
#include "ui/TreeListView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QDropEvent>
#include <QMessageBox>
#include <QRegularExpression>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <atomic>
#include <thread>
#include <utility>

namespace {

using namespace testfiles;

// Answers the folder question without a dialog: each call takes the next answer.
class ListedFolderPicker : public FolderPicker {
public:
    explicit ListedFolderPicker(QStringList answers) : answers_(std::move(answers)) {}
    QString BrowseFolder(QWidget*, const QString& title, const QString& start) override
    {
        titles << title;
        starts << start;
        return answers_.isEmpty() ? QString() : answers_.takeFirst();
    }
    QStringList titles, starts;

private:
    QStringList answers_;
};

// Holds a thread's lock from a thread of its own until released, so that
// the threads that take it stall there.
class LockHolder {
public:
    explicit LockHolder(TThreadSynched& thread)
        : holder_([this, &thread] {
              thread.Lock();
              locked_ = true;
              WaitUntil([&] { return release_.load(); });
              thread.Unlock();
          })
    {
        WaitUntil([this] { return locked_.load(); });
    }
    ~LockHolder()
    {
        Release();
        holder_.join();
    }
    void Release() { release_ = true; }

private:
    std::atomic<bool> locked_{false}, release_{false};
    std::thread holder_;
};

class LongWorkTest : public MainWindowFixture {
protected:
    QString Path(const QString& relative) const { return dir_.path() + "/" + relative; }
    Source* Add(const QString& name)
    {
        QDir().mkpath(Path(name));
        Source* source = Source::Create(Path(name));
        source->RefreshNode(window->SourceNodes());
        return source;
    }
    void Select(Source* source) { window->tlvReport->pTreeView->Select(FromHandle(source->Node())); }
    // Runs Analyze, closing a report if one comes; the report's lines.
    QStringList Analyze()
    {
        QStringList lines;
        OnlyModals<TfrmAnalyze, TfrmReport> only;
        ModalWaiter<TfrmReport> report([&lines](TfrmReport& r) {
            for (int i = 0; i < r.tvError->topLevelItemCount(); ++i) {
                lines << r.tvError->topLevelItem(i)->text(0);
                for (int c = 0; c < r.tvError->topLevelItem(i)->childCount(); ++c)
                    lines << r.tvError->topLevelItem(i)->child(c)->text(0);
            }
            r.btnClose->click();
        });
        window->aSrcAnalyzeExecute();
        return lines;
    }
    // Writes the file on the watched source until its watcher flags it,
    // then Synchronize, answering the question with "analyse them again".
    void EditThenAnalyseAgainFromTheQuestion(Source* source, const QString& name, const QByteArray& text)
    {
        int writes = 0;
        ASSERT_TRUE(WaitUntil(
            [&] {
                if (writes++ % 100 == 0)
                    WriteFile(source->GetPath(PathRoot::Folder) + name, text, kNew);
                return source->Has(SourceState::Changed);
            },
            Events::Handled));
        OnlyModals<TSourceChanged, TfrmAnalyze, TfrmReport> only;
        ModalWaiter<TSourceChanged> dialog([](TSourceChanged& d) { d.btnOpt1->click(); });
        window->aSrcSynchronizeExecute();
        ASSERT_TRUE(dialog.Acted());
    }
    // Synchronize answered Yes; the report's verdict or first error.
    QString Synchronize()
    {
        QString verdict;
        OnlyModals<QMessageBox, TfrmTask, TfrmReport> only;
        ModalWaiter<QMessageBox> question([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
        ModalWaiter<TfrmReport> report([&verdict](TfrmReport& r) {
            verdict = FirstRow(r);
            r.btnClose->click();
        });
        window->aSrcSynchronizeExecute();
        return verdict;
    }

    // A (doc.txt newest) misses B's b-only.txt, 5 bytes; B holds doc.txt
    // outdated, 3 bytes. Analysed.
    std::pair<Source*, Source*> AnalyseOneOutdatedAndOneMissing()
    {
        Source* a = Add("A");
        Source* b = Add("B");
        WriteFile(Path("A/doc.txt"), "newest", kNew);
        WriteFile(Path("B/doc.txt"), "old", kOld);
        WriteFile(Path("B/b-only.txt"), "bees!");
        Analyze();
        return {a, b};
    }
    // A key where the person's key goes: the main window active, its
    // sources tree focused.
    void PressInTheTree(Qt::Key key)
    {
        window->show();
        window->activateWindow();
        window->tlvReport->pTreeView->setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ASSERT_EQ(QApplication::focusWidget(), window->tlvReport->pTreeView);
        QTest::keyClick(QApplication::focusWidget(), key);
    }

    QTemporaryDir dir_;
};

TEST_F(LongWorkTest, AnalyzeShowsEachSourcesStateAndCountersAndClosesByItself)
{
    Source* a = Add("A");
    Source* b = Add("B");
    WriteFile(Path("A/new.txt"), "newer", kNew);
    WriteFile(Path("B/new.txt"), "old", kOld);
    WriteFile(Path("A/only-a.txt"), "a");
    EXPECT_TRUE(Analyze().isEmpty()) << "a clean analysis shows no report";
    EXPECT_TRUE(a->IsFilled() && b->IsFilled());
    EXPECT_EQ(a->Updated.files, 2u);
    EXPECT_EQ(b->Outdated.files, 1u);
    EXPECT_EQ(b->Missing.files, 1u);
    EXPECT_EQ(FromHandle(a->Node())->ImageIndex(), 34) << "in step";
    EXPECT_EQ(FromHandle(b->Node())->ImageIndex(), 9) << "differences";
    EXPECT_TRUE(window->SourceNodes().HasChildren(b->Node())) << "counter rows";
    EXPECT_EQ(window->SelectedSource(), b) << "the first source that needs attention";
    EXPECT_TRUE(window->isEnabled());
}

TEST_F(LongWorkTest, AnAnalysisErrorEndsInTheReport)
{
    Add("A");
    Add("B");
    WriteFile(Path("A/Clash"), "a file");
    QDir().mkpath(Path("B/Clash"));
    const QStringList lines = Analyze();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.join("\n").contains("Item type collision (file/folder).")) << lines.join("\n").toStdString();
    EXPECT_TRUE(window->isEnabled());
}

// The sources an analysis read are watched before its report opens: a change
// made while the report is open marks its source.
TEST_F(LongWorkTest, AChangeMadeWhileTheAnalysisReportIsOpenMarksItsSource)
{
    Source* a = Add("A");
    Add("B");
    a->Set(SourceOptions::NotifyChanges, true);
    WriteFile(Path("A/Clash"), "a file");
    QDir().mkpath(Path("B/Clash"));
    bool watched = false;
    OnlyModals<TfrmAnalyze, TfrmReport> only;
    ModalWaiter<TfrmReport> report([&](TfrmReport& r) {
        TChangeNotificationItem* watcher = window->CurrentProject().Watchers()->Find(a);
        watched = watcher && watcher->WaitWatching(kWaitMs);
        WriteFile(Path("A/made-in-report.txt"), "new");
        r.btnClose->click();
    });
    window->aSrcAnalyzeExecute();
    ASSERT_TRUE(report.Acted());
    EXPECT_TRUE(watched) << "not watched while the report was open";
    EXPECT_TRUE(WaitUntil([a] { return a->Has(SourceState::Changed); }, Events::Handled));
}

TEST_F(LongWorkTest, SynchronizeLeavesWhatTheNewestCopyRuleSays)
{
    Add("A");
    Add("B");
    WriteFile(Path("A/doc.txt"), "newest", kNew);
    WriteFile(Path("B/doc.txt"), "old", kOld);
    WriteFile(Path("B/sub/extra.bin"), RandomBytes(300000, 7));
    Analyze();
    EXPECT_EQ(Synchronize(), "Operation completed successfully");
    EXPECT_EQ(ReadFile(Path("B/doc.txt")), "newest");
    EXPECT_EQ(ReadFile(Path("A/sub/extra.bin")), RandomBytes(300000, 7));
    EXPECT_TRUE(window->isEnabled());
}

TEST_F(LongWorkTest, AChangeOnDiskBringsTheChangedSourcesDialogAndItsAnswerIsFollowed)
{
    struct Case {
        const char* name;
        QPushButton* TSourceChanged::*button; // null: Escape
        bool taskRuns;
        bool changedStaysFilled;
    };
    const Case cases[] = {
        {"cancel", nullptr, false, true},
        {"invalidate", &TSourceChanged::btnOpt2, false, false},
        {"ignore", &TSourceChanged::btnOpt3, true, true},
        {"analyze again", &TSourceChanged::btnOpt1, false, true},
    };
    Source* a = Add("A");
    Add("B");
    a->Set(SourceOptions::NotifyChanges, true);
    WriteFile(Path("A/doc.txt"), "newest", kNew);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path("B/doc.txt"), "old", kOld);
        Analyze();
        ASSERT_TRUE(a->IsFilled());
        // Seen by the watcher through inotify. Its thread may still be setting
        // up its watches, so the change is made again until it is seen.
        int writes = 0;
        ASSERT_TRUE(WaitUntil(
            [&] {
                if (writes++ % 100 == 0)
                    WriteFile(Path("A/touched.txt"), QByteArray(c.name) + QByteArray::number(writes));
                return a->Has(SourceState::Changed);
            },
            Events::Handled));

        QStringList listed;
        ModalWaiter<TSourceChanged> dialog([&](TSourceChanged& d) {
            for (int i = 0; i < d.lbxSources->count(); ++i)
                listed << d.lbxSources->item(i)->text();
            if (c.button)
                (d.*c.button)->click();
            else
                QTest::keyClick(&d, Qt::Key_Escape);
        });
        ModalWaiter<QMessageBox> question([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
        ModalWaiter<TfrmReport> report([](TfrmReport& r) { r.btnClose->click(); });
        window->aSrcSynchronizeExecute();
        EXPECT_TRUE(dialog.Acted());
        EXPECT_EQ(listed, QStringList{a->DisplayText(60)});
        EXPECT_EQ(question.Acted(), c.taskRuns);
        EXPECT_EQ(ReadFile(Path("B/doc.txt")), c.taskRuns ? "newest" : "old");
        EXPECT_EQ(a->IsFilled(), c.changedStaysFilled);
        if (!c.button || c.button == &TSourceChanged::btnOpt3)
            a->Set(SourceState::Changed, false);
    }
}

// The folder of a volume unmounted since the analysis is not the one
// analysed: the window asks about the source as about a changed one, and a
// run that goes on all the same writes nothing into the bare mount point.
TEST_F(LongWorkTest, AVolumeUnmountedSinceTheAnalysisIsAskedAboutAndLeftAlone)
{
    ScopedTmpfs volume(Path("B"), "1m");
    if (!volume.Mounted())
        GTEST_SKIP() << "no tmpfs here";
    Add("A");
    Source* b = Add("B");
    WriteFile(Path("A/doc.txt"), "newest", kNew);
    Analyze();
    ASSERT_TRUE(b->IsFilled());
    ASSERT_TRUE(volume.Unmount());

    QStringList listed, reported;
    ModalWaiter<TSourceChanged> dialog([&](TSourceChanged& d) {
        for (int i = 0; i < d.lbxSources->count(); ++i)
            listed << d.lbxSources->item(i)->text();
        d.btnOpt3->click();
    });
    ModalWaiter<QMessageBox> question([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
    ModalWaiter<TfrmReport> report([&reported](TfrmReport& r) {
        for (QTreeWidgetItemIterator it(r.tvError); *it; ++it)
            reported << (*it)->text(0);
        r.btnClose->click();
    });
    window->aSrcSynchronizeExecute();

    EXPECT_TRUE(dialog.Acted());
    EXPECT_EQ(listed, QStringList{b->DisplayText(60)});
    ASSERT_TRUE(report.Acted());
    EXPECT_TRUE(reported.join("\n").contains("The folder is not the one analysed")) << reported.join("\n").toStdString();
    EXPECT_TRUE(QDir(Path("B")).isEmpty());
}

// The status bar adds up what the sources tree shows. Once B's folder is no
// longer the one analysed, each answer to the changed-sources question
// leaves the bar counting only the sources that still show counter rows.
struct ChangedAnswer {
    const char* name;
    QPushButton* TSourceChanged::*button; // null: Escape
    bool bShowsRows;                      // B's counter rows after the command
    bool runRefusesB;
    uint64_t missingBytes; // the bar's one part, Missing with one file; 0: empty
};

void PrintTo(const ChangedAnswer& answer, std::ostream* os)
{
    *os << answer.name;
}

class StatusBarAfterAChangedSource : public LongWorkTest, public ::testing::WithParamInterface<ChangedAnswer> {};

TEST_P(StatusBarAfterAChangedSource, CountsOnlyTheSourcesShowingCounterRows)
{
    const ChangedAnswer& c = GetParam();
    const auto [a, b] = AnalyseOneOutdatedAndOneMissing();
    ASSERT_EQ(window->StatusBar->text(), "Outdated (" + PrintXBytes(3) + ", 1), Missing (" + PrintXBytes(5) + ", 1)");
    // Another folder in B's place: a run refuses it.
    ASSERT_TRUE(QDir().rename(Path("B"), Path("B-analysed")));
    ASSERT_TRUE(QDir().mkpath(Path("B")));

    ModalWaiter<TSourceChanged> dialog([&c](TSourceChanged& d) {
        if (c.button)
            (d.*c.button)->click();
        else
            QTest::keyClick(&d, Qt::Key_Escape);
    });
    ModalWaiter<QMessageBox> question([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
    QStringList reported;
    ModalWaiter<TfrmReport> report([&reported](TfrmReport& r) {
        for (QTreeWidgetItemIterator it(r.tvError); *it; ++it)
            reported << (*it)->text(0);
        r.btnClose->click();
    });
    PressInTheTree(Qt::Key_F6);
    ASSERT_TRUE(dialog.Acted());
    EXPECT_EQ(reported.join("\n").contains("The folder is not the one analysed"), c.runRefusesB)
        << reported.join("\n").toStdString();

    ASSERT_TRUE(window->SourceNodes().HasChildren(a->Node()));
    ASSERT_EQ(window->SourceNodes().HasChildren(b->Node()), c.bShowsRows);
    if (!c.bShowsRows && b->IsFilled()) {
        EXPECT_NE(b->Outdated.bytes, 0u) << "B keeps its counters, only their rows are gone";
    }
    const QString expected = c.missingBytes ? "Missing (" + PrintXBytes(c.missingBytes) + ", 1)" : "";
    EXPECT_EQ(window->StatusBar->text().toStdString(), expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Answers, StatusBarAfterAChangedSource,
                         // A's b-only.txt goes with B's data; analysed again, B misses doc.txt.
                         ::testing::Values(ChangedAnswer{"ignore", &TSourceChanged::btnOpt3, false, true, 5},
                                           ChangedAnswer{"cancel", nullptr, false, false, 5},
                                           ChangedAnswer{"invalidate", &TSourceChanged::btnOpt2, false, false, 0},
                                           ChangedAnswer{"analyzeAgain", &TSourceChanged::btnOpt1, true, false, 6}),
                         [](const ::testing::TestParamInfo<ChangedAnswer>& info) { return info.param.name; });

// A source whose account no longer logs on keeps the data of its last
// analysis but shows no counter rows: the bar no longer counts them.
TEST_F(LongWorkTest, TheStatusBarDropsASourceWhoseAccountFailedAtTheNextAnalysis)
{
    const auto [a, b] = AnalyseOneOutdatedAndOneMissing();
    ASSERT_NE(b->Outdated.bytes, 0u);
    b->Credentials().SetUser(QStringLiteral("tessavine-no-such-user"));
    window->miOnChange(nullptr, a); // as A's watcher reports a change

    ModalWaiter<TfrmReport> report([](TfrmReport& r) { r.btnClose->click(); });
    PressInTheTree(Qt::Key_F5);
    ASSERT_TRUE(b->Has(SourceState::BadCredentials));
    ASSERT_TRUE(b->IsFilled());
    ASSERT_FALSE(window->SourceNodes().HasChildren(b->Node()));
    ASSERT_TRUE(window->SourceNodes().HasChildren(a->Node()));
    EXPECT_EQ(window->StatusBar->text().toStdString(), ("Missing (" + PrintXBytes(5) + ", 1)").toStdString());
}

// Every command that changes the rows the status bar adds up leaves the bar
// equal to what the rows show: the Outdated, Missing and Deleting counters
// of the sources showing counter rows, each with bytes.
enum class RowsCommand : uint8_t {
    AccountFailsOnOk,
    AccountCheckFailsThenCancel,
    Disable,
    EnableAfterTheEditorDisabledIt,
    Invalidate,
    InvalidateAnsweredNoAfterAFailedCheck,
    Delete,
    ResultsClosedAfterANewMark,
    ProjectDropped,
};

struct RowsCase {
    const char* name;
    RowsCommand command;
    bool bShowsRows; // B's counter rows after the command
};

void PrintTo(const RowsCase& c, std::ostream* os)
{
    *os << c.name;
}

class StatusBarAfterACommand : public LongWorkTest, public ::testing::WithParamInterface<RowsCase> {
protected:
    // The bar the rows shown add up to.
    QString BarOfTheRowsShown() const
    {
        SourceCounter sums[3];
        const TTreeListViewTree* tree = window->tlvReport->pTreeView;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            auto* node = static_cast<TTreeNode*>(tree->topLevelItem(i));
            const Source* s = SourceFromNode(window->SourceNodes(), ToHandle(node));
            if (!s || node->childCount() == 0)
                continue;
            const SourceCounter* counters[3] = {&s->Outdated, &s->Missing, &s->Deleting};
            for (int c = 0; c < 3; ++c)
                if (counters[c]->bytes != 0) {
                    sums[c].bytes += counters[c]->bytes;
                    sums[c].files += counters[c]->files;
                }
        }
        const char* const names[3] = {"Outdated", "Missing", "Deleting"};
        QStringList parts;
        for (int c = 0; c < 3; ++c)
            if (sums[c].bytes != 0)
                parts << QString("%1 (%2, %3)").arg(names[c], PrintXBytes(sums[c].bytes)).arg(sums[c].files);
        return parts.join(", ");
    }

    // The editor on B (Enter in the tree), then Cancel or OK.
    void EditB(const std::function<void(TfrmSourceAdd&)>& fill, bool ok, bool refused)
    {
        OnlyModals<TfrmSourceAdd, QMessageBox> only;
        ModalWaiter<QMessageBox> box([](QMessageBox& m) { m.button(QMessageBox::Ok)->click(); });
        ModalWaiter<TfrmSourceAdd> editor([&](TfrmSourceAdd& e) {
            fill(e);
            QTest::mouseClick(ok ? e.btnOk : e.btnCancel, Qt::LeftButton);
        });
        PressInTheTree(Qt::Key_Return);
        ASSERT_TRUE(editor.Acted());
        ASSERT_EQ(box.Acted(), refused);
    }
    static void NoSuchUser(TfrmSourceAdd& e) { e.cbxUsername->setEditText(QStringLiteral("tessavine-no-such-user")); }
    // B's account checked in the editor, which fails; the editor cancelled:
    // B keeps its data and shows that its account failed.
    void FailBsAccountCheck(Source* b)
    {
        EditB([](TfrmSourceAdd& e) {
            NoSuchUser(e);
            QTest::mouseClick(e.btnVerifyUser, Qt::LeftButton);
        }, false, true);
        ASSERT_TRUE(b->Has(SourceState::BadCredentials));
        ASSERT_TRUE(b->IsFilled());
    }
    // A source command from the menu, its question answered.
    void FromTheMenu(QAction* action, QMessageBox::StandardButton answer)
    {
        OnlyModals<QMessageBox> only;
        ModalWaiter<QMessageBox> question([answer](QMessageBox& box) { box.button(answer)->click(); });
        window->ppMenuPopup();
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
        ASSERT_TRUE(question.Acted());
    }
    // A first step that changes the rows, before the command looked at.
    void StepBefore()
    {
        ASSERT_EQ(window->StatusBar->text().toStdString(), BarOfTheRowsShown().toStdString());
        before_ = window->StatusBar->text();
    }

    void Run(RowsCommand command, Source* b)
    {
        Select(b);
        switch (command) {
        case RowsCommand::AccountFailsOnOk: EditB(NoSuchUser, true, false); break;
        case RowsCommand::AccountCheckFailsThenCancel: FailBsAccountCheck(b); break;
        case RowsCommand::Disable: FromTheMenu(window->aSrcDisable, QMessageBox::Yes); break;
        case RowsCommand::EnableAfterTheEditorDisabledIt:
            // A folder of another source chosen: refused, and B disabled at
            // once, its data kept. Cancel keeps that.
            window->SetFolderPicker(std::make_unique<ListedFolderPicker>(QStringList{Path("A")}));
            EditB([](TfrmSourceAdd& e) { QTest::mouseClick(e.btnFolderBrowse, Qt::LeftButton); }, false, true);
            ASSERT_TRUE(b->Has(SourceState::Disabled));
            ASSERT_TRUE(b->IsFilled());
            StepBefore();
            PressInTheTree(Qt::Key_Space);
            ASSERT_FALSE(b->Has(SourceState::Disabled));
            break;
        case RowsCommand::Invalidate: FromTheMenu(window->aSrcInvalidate, QMessageBox::Yes); break;
        case RowsCommand::InvalidateAnsweredNoAfterAFailedCheck:
            FailBsAccountCheck(b);
            StepBefore();
            FromTheMenu(window->aSrcInvalidate, QMessageBox::No);
            ASSERT_FALSE(b->Has(SourceState::BadCredentials));
            break;
        case RowsCommand::Delete: {
            OnlyModals<QMessageBox> only;
            ModalWaiter<QMessageBox> question([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
            PressInTheTree(Qt::Key_Delete);
            ASSERT_TRUE(question.Acted());
            ASSERT_EQ(SourceCount(false), 2);
            break;
        }
        case RowsCommand::ResultsClosedAfterANewMark: {
            // B's b-only.txt marked for deletion.
            OnlyModals<TfrmSourceResults> only;
            ModalWaiter<TfrmSourceResults> results([this, b](TfrmSourceResults& r) {
                for (int row = 0; row < r.lvFilter->count(); ++row)
                    r.lvFilter->item(row)->setCheckState(Qt::Checked);
                r.aView_Apply->trigger();
                Structure* item = FindItem(*window->Tree(), "b-only.txt");
                StructLink* link = item ? item->FindLink(b) : nullptr;
                ASSERT_TRUE(link && r.Results.NodeOf(link));
                r.SelectNodes({r.Results.NodeOf(link)});
                r.Commands->aTVDelete->trigger();
                r.btnClose->click();
            });
            PressInTheTree(Qt::Key_F4);
            ASSERT_TRUE(results.Acted());
            ASSERT_EQ(b->Deleting.files, 1u);
            break;
        }
        case RowsCommand::ProjectDropped: {
            // Another project, of one source not analysed, in place of this one.
            const QString project = Path("Other.qzv");
            ASSERT_TRUE(QDir().mkpath(Path("Other")));
            WriteFile(project, QString("[Source-0000]\nFolder=%1\n").arg(Path("Other")).toUtf8());
            OnlyModals<> none;
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(project)});
            const QPointF at = window->rect().center();
            QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(window.get(), &enter);
            QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(window.get(), &drop);
            ASSERT_TRUE(WaitUntil([&] { return window->ShellFile()->Accepting(); }, Events::Handled));
            ASSERT_EQ(SourceCount(false), 1);
            break;
        }
        }
    }

    QString before_;
};

TEST_P(StatusBarAfterACommand, AddsUpTheRowsShown)
{
    const RowsCase& c = GetParam();
    // A: doc.txt newest; B: doc.txt outdated, b-only.txt; C: c-only.txt.
    Source* a = Add("A");
    Source* b = Add("B");
    Add("C");
    WriteFile(Path("A/doc.txt"), "newest", kNew);
    WriteFile(Path("B/doc.txt"), "old", kOld);
    WriteFile(Path("B/b-only.txt"), "bees!");
    WriteFile(Path("C/c-only.txt"), "seaside");
    Analyze();
    ASSERT_TRUE(a->IsFilled() && b->IsFilled());
    before_ = window->StatusBar->text();
    ASSERT_EQ(before_.toStdString(), BarOfTheRowsShown().toStdString());
    ASSERT_TRUE(before_.startsWith("Outdated (")) << before_.toStdString();

    Run(c.command, b);
    if (HasFatalFailure())
        return;
    if (c.command != RowsCommand::Delete && c.command != RowsCommand::ProjectDropped) {
        EXPECT_EQ(window->SourceNodes().HasChildren(b->Node()), c.bShowsRows);
    }
    const QString shown = BarOfTheRowsShown();
    EXPECT_NE(shown.toStdString(), before_.toStdString()) << "the command changed no row";
    EXPECT_EQ(window->StatusBar->text().toStdString(), shown.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, StatusBarAfterACommand,
    ::testing::Values(RowsCase{"accountFailsOnOk", RowsCommand::AccountFailsOnOk, false},
                      RowsCase{"accountCheckFailsThenCancel", RowsCommand::AccountCheckFailsThenCancel, false},
                      RowsCase{"disable", RowsCommand::Disable, false}, 
                      RowsCase{"enableAfterTheEditorDisabledIt", RowsCommand::EnableAfterTheEditorDisabledIt, true},
                      RowsCase{"invalidate", RowsCommand::Invalidate, false},
                      RowsCase{"invalidateAnsweredNoAfterAFailedCheck",
                               RowsCommand::InvalidateAnsweredNoAfterAFailedCheck, true},
                      RowsCase{"delete", RowsCommand::Delete, false},
                      RowsCase{"resultsClosedAfterANewMark", RowsCommand::ResultsClosedAfterANewMark, true},
                      RowsCase{"projectDropped", RowsCommand::ProjectDropped, false}),
    [](const ::testing::TestParamInfo<RowsCase>& info) { return info.param.name; });

// A change that a watcher posted before a task reaches the window before the
// task's thread starts, and nothing marks a source changed while it runs: an
// analysis then scans the changed source again and leaves it unchanged; an
// export goes on with the source shown changed. (The thread-sanitizer build
// shows that no thread writes a source's state bits while the other does.)
TEST_F(LongWorkTest, AChangePostedBeforeATaskIsTakenInBeforeItsThreadStarts)
{
    Source* a = Add("A");
    Source* b = Add("B");
    a->Set(SourceOptions::NotifyChanges, true);
    WriteFile(Path("A/doc.txt"), "doc", kNew);
    QDir().mkpath(Path("out"));
    window->SetFolderPicker(std::make_unique<ListedFolderPicker>(QStringList{Path("out")}));
    // Armed after the analysis; the change is posted once the watch is in
    // place, and its watcher has ended before the task is asked for, while
    // the window has not handled the change yet.
    const auto postChange = [&](const QString& name) {
        TChangeNotificationItem* watcher = window->CurrentProject().Watchers()->Find(a);
        ASSERT_NE(watcher, nullptr);
        ASSERT_TRUE(watcher->WaitWatching(kWaitMs));
        WriteFile(Path("A/" + name), name.toUtf8(), kNew);
        ASSERT_TRUE(watcher->WaitFor(kWaitMs));
        ASSERT_FALSE(a->Has(SourceState::Changed));
    };

    Analyze();
    ASSERT_TRUE(a->IsFilled());
    postChange("late.txt");
    Analyze();
    EXPECT_FALSE(a->Has(SourceState::Changed)) << "a change made before the analysis marks its result changed";
    EXPECT_TRUE(a->IsFilled());
    EXPECT_EQ(a->Updated.files, 2u) << "the changed source was not scanned again";
    EXPECT_EQ(b->Missing.files, 2u);

    postChange("later.txt");
    Select(b);
    bool changedAtStart = false;
    ModalWaiter<TfrmTask> shown([&](TfrmTask&) { changedAtStart = a->Has(SourceState::Changed); });
    ModalWaiter<TfrmReport> report([](TfrmReport& r) { r.btnClose->click(); });
    window->aSrcDelta_expExecute();
    EXPECT_TRUE(shown.Acted());
    EXPECT_TRUE(changedAtStart);
    const QStringList made = QDir(Path("out")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(ReadFile(Path("out/") + made[0] + "/late.txt"), "late.txt");
    EXPECT_TRUE(window->isEnabled());
}

// The watchers keep watching through a task, its question and its report: a
// change the person makes meanwhile marks its source once the task has ended,
// as one made at rest does; the task's own copies, the folders it makes and
// the export's writes outside the sources mark none, so the next
// synchronisation finds nothing to do and asks nothing.
TEST_F(LongWorkTest, AChangeMadeWhileATaskRunsOrItsReportIsOpenMarksItsSourceOnceTheTaskHasEnded)
{
    enum class When { Never, Question, Copying, Report };
    struct Case {
        const char* name;
        When when;
        const char* edited; // the source changed by the person: "A", "B" or none
        bool exportDelta;
    };
    const Case cases[] = {
        {"a plain synchronisation", When::Never, "", false},
        {"at the question", When::Question, "B", false},
        {"while copying, in a target's file in step", When::Copying, "B", false},
        {"while copying, in the source read", When::Copying, "A", false},
        {"in the report, in a file the task wrote", When::Report, "B", false},
        {"a plain export", When::Never, "", true},
        {"while exporting", When::Copying, "B", true},
    };
    Source* a = Add("A");
    Source* b = Add("B");
    for (Source* s : {a, b})
        s->Set(SourceOptions::NotifyChanges, true);
    QDir().mkpath(Path("out"));
    window->SetFolderPicker(std::make_unique<ListedFolderPicker>(QStringList(std::size(cases), Path("out"))));
    const TChangeNotification& watchers = *window->CurrentProject().Watchers();
    const auto edit = [&](const QString& relative) {
        QFile file(Path(relative));
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write("edited"), 6);
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round copies a large file (its reader stalls on A's worker),
        // a file over an outdated one, and a file into a folder B lacks.
        const QString big = QString("big-%1.bin").arg(++round);
        WriteFile(Path("A/" + big), RandomBytes(1 << 20, round), kNew);
        WriteFile(Path("A/doc.txt"), "newest " + QByteArray::number(round), kNew);
        WriteFile(Path("B/doc.txt"), "old", kOld);
        WriteFile(Path(QString("A/sub-%1/x.txt").arg(round)), "x", kNew);
        for (const char* s : {"A", "B"})
            WriteFile(Path(QString(s) + "/same.txt"), "same", kOld);
        Analyze();
        ASSERT_TRUE(a->IsFilled() && b->IsFilled());
        ASSERT_FALSE(a->Has(SourceState::Changed) || b->Has(SourceState::Changed));
        for (Source* s : {a, b}) {
            TChangeNotificationItem* watcher = watchers.Find(s);
            ASSERT_NE(watcher, nullptr);
            ASSERT_TRUE(watcher->WaitWatching(kWaitMs));
        }

        std::unique_ptr<LockHolder> stall;
        if (c.when == When::Copying)
            stall = std::make_unique<LockHolder>(SourceAnt(*a));
        OnlyModals<QMessageBox, TfrmTask, TfrmReport> only;
        ModalWaiter<QMessageBox> question([&](QMessageBox& box) {
            if (c.when == When::Question)
                edit(QString(c.edited) + "/same.txt");
            box.button(QMessageBox::Yes)->click();
        });
        bool runningAtEdit = false;
        ModalWaiter<TfrmTask> running([&](TfrmTask& w) {
            if (c.when != When::Copying)
                return;
            runningAtEdit = !w.Task()->Finished();
            edit(QString(c.edited) + "/same.txt");
            stall->Release();
        });
        ModalWaiter<TfrmReport> report([&](TfrmReport& r) {
            // The name the task wrote is the person's once the task has
            // ended; a new name would be seen whatever the journal held.
            if (c.when == When::Report)
                edit(QString(c.edited) + "/" + big);
            r.btnClose->click();
        });
        if (c.exportDelta) {
            Select(b);
            window->aSrcDelta_expExecute();
        } else {
            window->aSrcSynchronizeExecute();
        }
        stall.reset();
        ASSERT_TRUE(report.Acted());
        EXPECT_EQ(question.Acted(), !c.exportDelta);
        if (c.when == When::Copying) {
            EXPECT_TRUE(runningAtEdit) << "the task had ended before the edit";
        }
        if (!c.exportDelta) {
            EXPECT_EQ(ReadFile(Path("B/") + big).left(1 << 20), RandomBytes(1 << 20, round));
        }
        // A change made in the report reaches the window as one at rest.
        for (Source* s : {a, b}) {
            const bool edited = QDir(s->GetPath(PathRoot::Folder)).dirName() == c.edited;
            if (edited) {
                EXPECT_TRUE(WaitUntil([s] { return s->Has(SourceState::Changed); }, Events::Handled));
            } else {
                EXPECT_FALSE(s->Has(SourceState::Changed)) << "the task's own writes taken for a change";
            }
        }
        EXPECT_TRUE(window->isEnabled());
        if (c.when == When::Never && !c.exportDelta) {
            EXPECT_FALSE(window->aSrcSynchronize->isEnabled());
            EXPECT_EQ(Synchronize(), "Sources are already updated!");
            EXPECT_FALSE(a->Has(SourceState::Changed) || b->Has(SourceState::Changed));
        }
    }
}

TEST_F(LongWorkTest, ExportDeltaWritesTheStampedFolderAndOpensTheChosenFolder)
{
    Add("A");
    Source* b = Add("B");
    WriteFile(Path("A/doc.txt"), "newest", kNew);
    WriteFile(Path("B/doc.txt"), "old", kOld);
    Analyze();
    QDir().mkpath(Path("out"));
    // A folder inside a source is refused and asked again, starting there.
    auto picker = std::make_unique<ListedFolderPicker>(QStringList{Path("A"), Path("out")});
    ListedFolderPicker* asked = picker.get();
    window->SetFolderPicker(std::move(picker));
    Select(b);
    ModalWaiter<QMessageBox> refused([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
    ModalWaiter<TfrmReport> report([](TfrmReport& r) { r.btnClose->click(); });
    calls->calls.clear();
    window->aSrcDelta_expExecute();
    EXPECT_TRUE(refused.Acted());
    EXPECT_EQ(asked->titles.value(0), "Select a folder to save Source Delta");
    EXPECT_EQ(asked->starts, (QStringList{QString(), Path("A")}));
    const QStringList made = QDir(Path("out")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(made.size(), 1);
    EXPECT_TRUE(QRegularExpression("^\\d{12}_updated_items$").match(made[0]).hasMatch()) << made[0].toStdString();
    EXPECT_EQ(ReadFile(Path("out/") + made[0] + "/doc.txt"), "newest");
    EXPECT_EQ(ReadFile(Path("B/doc.txt")), "old");
    ASSERT_EQ(calls->calls.size(), 1u);
    EXPECT_EQ(calls->calls[0].arguments, QStringList{Path("out")});
}

// Cancelled part-way from its window, an export or a synchronisation reports
// that it was cancelled and how many copies it left undone, as the disk shows
// them, never a success.
TEST_F(LongWorkTest, ACancelledExportOrSynchronisationSaysWhatItLeftUndone)
{
    constexpr int kFiles = 300;
    constexpr uint32_t kCancelAt = 100; // items taken in hand
    const auto name = [](int i) { return QString(i % 60 == 30 ? "f%1.bin" : "f%1.txt").arg(i, 3, 10, QChar('0')); };
    Add("A");
    Source* b = Add("B");
    for (int i = 0; i < kFiles; ++i)
        WriteFile(Path("A/" + name(i)), i % 60 == 30 ? RandomBytes(4 << 20, quint32(i)) : QByteArray::number(i), kNew);
    Analyze();
    QDir().mkpath(Path("out"));
    window->SetFolderPicker(std::make_unique<ListedFolderPicker>(QStringList{Path("out")}));

    for (const bool exportDelta : {true, false}) { // the export first: it leaves B as it is
        SCOPED_TRACE(exportDelta ? "export" : "synchronisation");
        // Once enough items are in hand, the task lock is kept and Cancel
        // clicked; the lock is let go inside the window's wait for the stop,
        // so the task is sure to be cancelled rather than finished.
        QTimer poll;
        OnlyModals<QMessageBox, TfrmTask, TfrmReport> only;
        ModalWaiter<TfrmTask> cancel([&poll](TfrmTask& w) {
            QObject::connect(&poll, &QTimer::timeout, [&poll, &w] {
                TThreadSynched* task = w.Task().get();
                task->Lock();
                if (w.Progress()->Items < kCancelAt) {
                    task->Unlock();
                    return;
                }
                poll.stop();
                QTimer::singleShot(0, [task] { task->Unlock(); });
                w.btnCancel->click();
            });
            poll.start(1);
        });
        ModalWaiter<QMessageBox> question([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
        QStringList lines;
        ModalWaiter<TfrmReport> report([&lines](TfrmReport& r) {
            for (int i = 0; i < r.tvError->topLevelItemCount(); ++i)
                lines << r.tvError->topLevelItem(i)->text(0);
            r.btnClose->click();
        });
        calls->calls.clear();
        if (exportDelta) {
            Select(b);
            window->aSrcDelta_expExecute();
        } else {
            window->aSrcSynchronizeExecute();
        }
        ASSERT_TRUE(cancel.Acted());
        ASSERT_TRUE(report.Acted());

        QString written = Path("B/");
        if (exportDelta) {
            const QStringList made = QDir(Path("out")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            ASSERT_EQ(made.size(), 1);
            written = Path("out/") + made[0] + "/";
            EXPECT_TRUE(calls->calls.empty()) << "a cancelled export opens no folder";
        }
        int left = 0;
        for (int i = 0; i < kFiles; ++i)
            left += ReadFile(written + name(i)) != ReadFile(Path("A/" + name(i))) ? 1 : 0;
        ASSERT_GT(left, 0) << "the run was not cut short";
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines[0].toStdString(),
                  QString("Operation cancelled: %1 copies and 0 deletions were not done.").arg(left).toStdString())
            << lines.join("\n").toStdString();
        EXPECT_FALSE(lines.contains("Operation completed successfully"));
        EXPECT_FALSE(lines.contains("Sources are already updated!"));
    }
    EXPECT_TRUE(window->isEnabled());
}

// A cancelled analysis whose thread outlives the stop time-out: nothing is
// undone before the thread has ended.
TEST_F(LongWorkTest, ACancelledAnalysisIsUndoneOnlyAfterItsThreadEnded)
{
    Source* a = Add("A");
    Add("B");
    WriteFile(Path("A/one.txt"), "1");
    std::weak_ptr<TThreadAnalyzer> thread;
    std::unique_ptr<LockHolder> stall;
    {
        TfrmAnalyze analysis(window.get(), *window, window->CurrentProject(), nullptr);
        analysis.StopTimeoutMs = 50;
        // The window's timer takes the lock: it must not come before the
        // cancel, however slow the machine.
        analysis.ThreadSeeker->setInterval(kWaitMs);
        thread = analysis.Analyzer();
        stall = std::make_unique<LockHolder>(*analysis.Analyzer());
        ModalWaiter<TfrmAnalyze> cancel([](TfrmAnalyze& w) { w.btnCancel->click(); });
        // Once the wait has run out, the thread is let go.
        QTimer release;
        QObject::connect(&release, &QTimer::timeout, [&] {
            if (analysis.StopTimedOut())
                stall->Release();
        });
        release.start(5);
        analysis.Run();
        EXPECT_TRUE(analysis.StopTimedOut());
        const auto running = thread.lock();
        EXPECT_TRUE(!running || running->Finished()) << "the run ended while its thread was still running";
    }
    stall.reset();
    EXPECT_FALSE(a->IsFilled());
    EXPECT_TRUE(window->isEnabled());
}

// A task that outlives the stop time-out is never reported as ended, and
// still writes into live records.
TEST_F(LongWorkTest, ATaskThatOutlivesTheStopTimeOutKeepsItsRecordsAlive)
{
    Source* a = Add("A");
    Add("B");
    WriteFile(Path("A/big.bin"), RandomBytes(32 << 20, 3), kNew);
    Analyze();
    auto task = std::make_shared<TTask_Synch>(window->Tree());
    std::weak_ptr<TASKPROGRESS> progress;
    std::weak_ptr<ErrorList> errors;
    std::unique_ptr<LockHolder> stall;
    {
        TfrmTask taskWindow(window.get(), *window, task);
        taskWindow.StopTimeoutMs = 50;
        progress = taskWindow.Progress();
        errors = taskWindow.Errors();
        // The task cannot end while the lock of its source's worker is held:
        // the hand-over of its copy reader takes it, and so does every look
        // at whether that copy was aborted; the task holds no lock the window
        // takes while it waits there. Held from before the start until after
        // the report, the task outlives the wait however fast the machine.
        stall = std::make_unique<LockHolder>(SourceAnt(*a));
        ModalWaiter<TfrmTask> cancel([&](TfrmTask& w) {
            EXPECT_FALSE(task->Finished());
            w.btnCancel->click();
        });
        QString verdict;
        ModalWaiter<TfrmReport> report([&verdict](TfrmReport& r) {
            verdict = FirstRow(r);
            r.btnClose->click();
        });
        taskWindow.Run();
        EXPECT_TRUE(report.Acted());
        EXPECT_FALSE(task->Finished()) << "the task was not held past the report";
        EXPECT_EQ(taskWindow.Tag, 1);
        EXPECT_TRUE(taskWindow.StopTimedOut());
        EXPECT_EQ(verdict.toStdString(),
                  "Operation cancelled: the task has not ended yet, so what it left undone is not known.");
        EXPECT_TRUE(window->isEnabled());
    }
    EXPECT_FALSE(progress.expired()) << "the progress record was freed under the running task";
    EXPECT_FALSE(errors.expired()) << "the error list was freed under the running task";
    stall.reset();
    EXPECT_TRUE(task->WaitFor(60000));
    task.reset();
    FreeSourcesAnts();
}

} // namespace

// Work deletes ghosts and lacks a folder that Laptop and Backup hold. The
// user unticks "Delete ghost items" (or excludes the folder) in Work's
// editor, OK, Analyze: only Work is read again, and nothing is to be deleted
// any more; the synchronisation brings the folder to Work when it may.
class GhostEditTest : public LongWorkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GhostEditTest, AGhostRuleTakenBackInTheEditorDeletesNothing)
{
    const bool untick = GetParam();
    Source* laptop = Add("Laptop");
    Source* backup = Add("Backup");
    Source* work = Add("Work");
    work->Set(SourceOptions::DeleteGhosts, true);
    for (Source* s : {laptop, backup, work})
        WriteFile(s->GetPath(PathRoot::Folder) + "common.txt", "common");
    for (Source* s : {laptop, backup})
        WriteFile(s->GetPath(PathRoot::Folder) + "python3-dbus/dbus.py", "kept");
    Analyze();
    ASSERT_EQ(laptop->Deleting.files, 2u);

    Select(work);
    {
        OnlyModals<TfrmSourceAdd> only;
        ModalWaiter<TfrmSourceAdd> editor([untick](TfrmSourceAdd& e) {
            if (untick)
                e.chkDeleteGhosts->setChecked(false);
            else
                e.cbxFolderExclude->setEditText("python3-dbus");
            QTest::mouseClick(e.btnOk, Qt::LeftButton);
        });
        PressInTheTree(Qt::Key_Return);
        ASSERT_TRUE(editor.Acted());
    }
    ASSERT_FALSE(work->IsFilled());
    EXPECT_EQ(laptop->Deleting.files + backup->Deleting.files, 0u) << "the marks went with Work's data";
    Analyze();
    EXPECT_EQ(laptop->Deleting.files + backup->Deleting.files, 0u);
    Synchronize();
    for (Source* s : {laptop, backup})
        EXPECT_EQ(ReadFile(s->GetPath(PathRoot::Folder) + "python3-dbus/dbus.py"), "kept");
    EXPECT_EQ(QFile::exists(work->GetPath(PathRoot::Folder) + "python3-dbus/dbus.py"), untick);
}

INSTANTIATE_TEST_SUITE_P(Editor, GhostEditTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Unticked" : "FolderExcluded";
});

// The user marks copyright for deletion, then edits Backup's copy; the
// watcher flags Backup, and the synchronisation's "analyse them again" reads
// it again: the mark goes, and the edited copy reaches every source.
TEST_F(LongWorkTest, AMarkOnACopyEditedSinceGoesWhenTheQuestionAnalysesAgain)
{
    Source* laptop = Add("Laptop");
    Source* backup = Add("Backup");
    backup->Set(SourceOptions::NotifyChanges, true);
    for (Source* s : {laptop, backup})
        WriteFile(s->GetPath(PathRoot::Folder) + "copyright", "old terms");
    Analyze();
    Structure* item = (*window->Tree()).Next(nullptr, StructTree::AllLevels);
    ASSERT_NE(item, nullptr);
    item->MarkForDeletion(true);
    ASSERT_NO_FATAL_FAILURE(EditThenAnalyseAgainFromTheQuestion(backup, "copyright", "new terms"));
    ASSERT_TRUE(backup->IsFilled());
    item = (*window->Tree()).Next(nullptr, StructTree::AllLevels);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->IsDeleteMarked());
    EXPECT_EQ(Synchronize(), "Operation completed successfully");
    for (Source* s : {laptop, backup})
        EXPECT_EQ(ReadFile(s->GetPath(PathRoot::Folder) + "copyright"), "new terms");
}

// The user marks a file only Backup holds, then saves another file there;
// the watcher flags Backup, and "analyse them again" reads it again: the
// file came back as the user saw it, so its mark stays and it is deleted,
// never copied onto Laptop.
TEST_F(LongWorkTest, AMarkOnAFileOnlyTheChangedSourceHoldsStaysWhenTheQuestionAnalysesAgain)
{
    Source* laptop = Add("Laptop");
    Source* backup = Add("Backup");
    backup->Set(SourceOptions::NotifyChanges, true);
    WriteFile(laptop->GetPath(PathRoot::Folder) + "kept.txt", "kept");
    WriteFile(backup->GetPath(PathRoot::Folder) + "old.log", "to go");
    Analyze();
    Structure* item = FindItem(*window->Tree(), "old.log");
    ASSERT_NE(item, nullptr);
    item->MarkForDeletion(true);
    ASSERT_NO_FATAL_FAILURE(EditThenAnalyseAgainFromTheQuestion(backup, "notes.txt", "new notes"));
    ASSERT_TRUE(backup->IsFilled());
    item = FindItem(*window->Tree(), "old.log");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->IsDeleteMarked());
    EXPECT_EQ(Synchronize(), "Operation completed successfully");
    for (Source* s : {laptop, backup}) {
        EXPECT_FALSE(QFile::exists(s->GetPath(PathRoot::Folder) + "old.log"));
        EXPECT_EQ(ReadFile(s->GetPath(PathRoot::Folder) + "notes.txt"), "new notes");
    }
}
