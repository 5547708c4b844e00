// The whole program as a person uses it: sources added through the editor,
// analysed, reviewed and marked in the results window, synchronised, saved and
// opened again; on real folders and real threads, through the windows only.

#include "TreeItems.h"
#include "MainWindowFixture.h"
#include "ModalHelper.h"
#include "ReportRows.h"
#include "TestFiles.h"
#include "ThrowawayUser.h"
#include "engine/AnalysisProgress.h"
#include "engine/Task.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "ui/AnalysisWindow.h"
#include "ui/Cmdline.h"
#include "ui/Report.h"
#include "ui/SourceAdd.h"
#include "ui/SourceNodes.h"
#include "ui/SourceResults.h"
#include "ui/TaskProgressWindow.h"
#include "ui/TreeListView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <utility>

namespace {

using namespace testfiles;

// What a source keeps in the project file.
struct Kept {
    // Every field here must survive saving and reopening the project.
    QString folder, label, fileExclude;
    int depth;
    bool emptyDying, notify;
    // The defaulted comparison checks member by member, so whole lists of sources compare at once.
    bool operator==(const Kept&) const = default;
};

Kept KeptOf(const Source& s)
{
    // The exclude masks are read with no default filled in, so only what the user entered counts.
    return {s.GetPath(PathRoot::Folder), s.Label(), s.MaskText(MaskList::FileExclude, MaskDefault::None),
            s.MaxFolderLevel, s.Has(SourceOptions::EmptyDyingFolders), s.Has(SourceOptions::NotifyChanges)};
}

std::vector<Kept> AllKept()
{
    std::vector<Kept> all;
    // NextSource(nullptr) gives the first source and NextSource(s) the one after s, ending with
    // null.
    for (const Source* s = NextSource(nullptr); s; s = NextSource(s))
        all.push_back(KeptOf(*s));
    return all;
}

class EndToEnd : public MainWindowFixture {
protected:
    void TearDown() override
    {
        MainWindowFixture::TearDown();
        // Restart leaves a command line set; clearing it keeps the next test's window from acting
        // on it.
        CommandLineText.clear();
    }

    QString Path(const QString& relative) const { return dir_.path() + u'/' + relative; }

    // Add, the editor filled through its fields, then OK. Null when a box
    // came up (a folder the editor refuses), which fails the test.
    Source* AddThroughEditor(const QString& name, const std::function<void(TfrmSourceAdd&)>& fill = {})
    {
        // The folder must exist before the editor checks it.
        QDir().mkpath(Path(name));
        // No other modal may come up while the editor runs, such as a box refusing the folder.
        OnlyModals<TfrmSourceAdd> only;
        ModalWaiter<TfrmSourceAdd> editor([&](TfrmSourceAdd& e) {
            e.edtFolder->setText(Path(name));
            if (fill)
                fill(e);
            // The verify handler is called directly, so the path is checked before OK without
            // waiting for the timer.
            e.tmrVerifyPathTimer();
            QTest::mouseClick(e.btnOk, Qt::LeftButton);
        });
        window->aSrcAddExecute();
        EXPECT_TRUE(editor.Acted());
        // A missing editor or an unexpected box has already failed the test; null is returned
        // then.
        if (HasFailure())
            return nullptr;
        Source* last = nullptr;
        // A newly added source is the last in the list.
        for (Source* s = NextSource(nullptr); s; s = NextSource(s))
            last = s;
        return last;
    }

    void Select(const Source* source) { window->tlvReport->pTreeView->Select(FromHandle(source->Node())); }

    // Analyze; the report's first line when one came.
    QString Analyze()
    {
        QString first;
        // Only the analysis window and a report may come up. With no report, first stays empty.
        OnlyModals<TfrmAnalyze, TfrmReport> only;
        ModalWaiter<TfrmReport> report([&first](TfrmReport& r) {
            first = FirstRow(r);
            r.btnClose->click();
        });
        window->aSrcAnalyzeExecute();
        return first;
    }

    // Synchronize answered Yes; the report's first line. onReport runs on the
    // report before it is closed.
    QString Synchronize(const std::function<void(TfrmReport&)>& onReport = {})
    {
        QString first;
        // onReport may save the report through a file dialog.
        OnlyModals<QMessageBox, TfrmTask, TfrmReport, QFileDialog> only;
        // Synchronisation first asks a yes-or-no question, which is answered Yes.
        ModalWaiter<QMessageBox> question([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
        ModalWaiter<TfrmReport> report([&](TfrmReport& r) {
            first = FirstRow(r);
            if (onReport)
                onReport(r);
            r.btnClose->click();
        });
        window->aSrcSynchronizeExecute();
        EXPECT_TRUE(report.Acted());
        return first;
    }

    Structure* Find(const QString& path) const
    {
        return FindItem(*window->Tree(), path);
    }

    // The next file dialog is answered with path, typed as the user does.
    static std::unique_ptr<ModalWaiter<QFileDialog>> AnswerFileDialog(const QString& path)
    {
        return std::make_unique<ModalWaiter<QFileDialog>>([path](QFileDialog& d) {
            // The folder and then the file name are set, as a user would, before the dialog is
            // accepted.
            d.setDirectory(QFileInfo(path).absolutePath());
            if (auto* edit = d.findChild<QLineEdit*>("fileNameEdit"))
                edit->setText(QFileInfo(path).fileName());
            static_cast<QDialog&>(d).accept();
        });
    }

    // The main window closed and started again with this command line.
    void Restart(const QStringList& arguments)
    {
        // The window must accept the close, or the restart stops here.
        ASSERT_TRUE(window->close());
        window.reset();
        CommandLineText = JoinCommandLine(arguments);
        // A fresh recording seam is created, and calls points at it so tests read the new window's
        // program starts.
        auto seam = std::make_unique<RecordingProcessSeam>();
        calls = seam.get();
        // The new window starts with the command line set just above.
        window = std::make_unique<TfrmMain>(std::move(seam));
    }

    QTemporaryDir dir_;
};

TEST_F(EndToEnd, FirstSynchronisationThenNothingLeftToDo)
{
    // kNew and kOld give Home's doc.txt the newer time, so its text must win on both sides.
    WriteFile(Path("Home/doc.txt"), "newest", kNew);
    WriteFile(Path("Home/only-home.txt"), "home");
    WriteFile(Path("Home/junk.txt"), "junk");
    WriteFile(Path("Laptop/doc.txt"), "old", kOld);
    // 200000 random bytes from seed 5, in a folder only Laptop has, must be copied whole.
    WriteFile(Path("Laptop/Sub/only-laptop.bin"), RandomBytes(200000, 5));
    WriteFile(Path("Laptop/junk.txt"), "junk");
    Source* home = AddThroughEditor("Home", [](TfrmSourceAdd& e) { e.edtLabel->setText("Home"); });
    Source* laptop = AddThroughEditor("Laptop");
    ASSERT_TRUE(home && laptop && home != laptop);
    // Adding sources marks the project as modified.
    EXPECT_TRUE(window->IsModified());

    EXPECT_EQ(Analyze(), QString()) << "a clean analysis shows no report";
    ASSERT_TRUE(home->IsFilled() && laptop->IsFilled());
    EXPECT_EQ(FromHandle(laptop->Node())->ImageIndex(), 9) << "differences";

    // Reviewed in the results window: junk.txt is marked for deletion.
    Select(home);
    ModalWaiter<TfrmSourceResults> results([&](TfrmSourceResults& r) {
        // Every filter is checked before Apply, so junk.txt is among the results.
        for (int row = 0; row < r.lvFilter->count(); ++row)
            r.lvFilter->item(row)->setCheckState(Qt::Checked);
        r.aView_Apply->trigger();
        // A missing file or link fails the assertion instead of dereferencing null.
        StructLink* link = Find("junk.txt") ? Find("junk.txt")->FindLink(home) : nullptr;
        ASSERT_TRUE(link && r.Results.NodeOf(link));
        r.SelectNodes({r.Results.NodeOf(link)});
        r.Commands->aTVDelete->trigger();
        r.btnClose->click();
    });
    window->aViewResultsExecute();
    ASSERT_TRUE(results.Acted());
    // The mark made on Home's junk.txt counts as one file to delete on Laptop.
    EXPECT_EQ(laptop->Deleting.files, 1u) << "the main window counts the mark";

    EXPECT_EQ(Synchronize(), "Operation completed successfully");
    // After syncing, both sides hold the newest doc, each one-sided file, and no junk.txt.
    for (const char* side : {"Home/", "Laptop/"}) {
        SCOPED_TRACE(side);
        EXPECT_EQ(ReadFile(Path(side) + "doc.txt"), "newest");
        EXPECT_EQ(ReadFile(Path(side) + "only-home.txt"), "home");
        EXPECT_EQ(ReadFile(Path(side) + "Sub/only-laptop.bin"), RandomBytes(200000, 5));
        EXPECT_FALSE(QFile::exists(Path(side) + "junk.txt"));
    }
    // Both sources show image 34 after the synchronisation and keep it after a second round.
    EXPECT_EQ(FromHandle(home->Node())->ImageIndex(), 34);
    EXPECT_EQ(FromHandle(laptop->Node())->ImageIndex(), 34);

    // A second round finds the sources in step and copies nothing.
    EXPECT_EQ(Analyze(), QString());
    EXPECT_EQ(Synchronize(), "Sources are already updated!");
    EXPECT_EQ(FromHandle(home->Node())->ImageIndex(), 34);
    EXPECT_EQ(FromHandle(laptop->Node())->ImageIndex(), 34);
}

TEST_F(EndToEnd, ASavedProjectOpensAgainFromTheCommandLineAndAnalyzeRunsAtStart)
{
    WriteFile(Path("One/a.txt"), "a", kNew);
    AddThroughEditor("One", [](TfrmSourceAdd& e) {
        e.edtLabel->setText("First One");
        // The combo's edit text is set directly, as typed.
        e.cbxFileExclude->setEditText("*.tmp;*.bak");
        e.edtMaxLevel->setText("7");
        // The check box is toggled from whatever default it starts with.
        e.chkEmptyDyingFldrs->setChecked(!e.chkEmptyDyingFldrs->isChecked());
    });
    // A folder name with a blank tests the quoting on the restart's command line.
    AddThroughEditor("Two Words", [](TfrmSourceAdd& e) { e.chkLFChanges->setChecked(true); });
    const std::vector<Kept> before = AllKept();
    ASSERT_EQ(before.size(), 2u);

    const QString project = Path("Saved Project.qzv");
    {
        // The file-dialog waiter lives only for this block, so it answers just the Save As dialog.
        auto dialog = AnswerFileDialog(project);
        window->mnFileSaveAsClick();
        ASSERT_TRUE(dialog->Acted());
    }
    ASSERT_FALSE(window->IsModified());

    // -open loads the project without analysing it.
    Restart({"-open", project});
    EXPECT_EQ(window->ProjectFileName(), project);
    EXPECT_EQ(AllKept(), before);
    EXPECT_FALSE(NextSource(nullptr)->IsFilled()) << "-open does not analyse";

    Restart({"-analyze", project});
    EXPECT_EQ(AllKept(), before);
    // -analyze runs once the window starts; the test waits until the first source is filled.
    ASSERT_TRUE(WaitUntil([] { return NextSource(nullptr) && NextSource(nullptr)->IsFilled(); }, Events::Handled));
    // "Two Words" misses a.txt, which only One has.
    EXPECT_EQ(NextSource(NextSource(nullptr))->Missing.files, 1u);
}

// Holds the lock of the work a progress window of type W runs from the moment
// the window is shown, before its thread starts, until Cancel is clicked; the
// work is then sure to be cancelled rather than finished.
template <class W>
class CancelAtOnce : public QObject {
public:
    explicit CancelAtOnce(std::function<TThreadSynched&(W&)> work)
        : work_(std::move(work)), clicker_([this](W& w) {
              // -1 marks that the click ran, and it stays -1 if the assertion below returns early
              // or the window has no Tag.
              tag = -1;
              ASSERT_NE(held_, nullptr);
              TThreadSynched* held = std::exchange(held_, nullptr);
              // Let go inside the window's wait for the stop.
              QTimer::singleShot(0, [held] { held->Unlock(); });
              w.btnCancel->click();
              // Only window types with a Tag member report it.
              if constexpr (requires { w.Tag; })
                  tag = w.Tag;
          })
    {
        qApp->installEventFilter(this);
    }
    ~CancelAtOnce() override
    {
        qApp->removeEventFilter(this);
        // If the window showed but Cancel was never clicked, the lock is released so the work is
        // not left blocked.
        if (held_)
            held_->Unlock();
    }
    bool Acted() const { return clicker_.Acted(); }
    int tag = -2;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The lock is taken once, on the first Show of a W, before the clicker has acted.
        if (event->type() == QEvent::Show && !held_ && !clicker_.Acted())
            if (auto* w = dynamic_cast<W*>(watched)) {
                held_ = &work_(*w);
                held_->Lock();
            }
        // Returning false lets the Show event still reach the window.
        return false;
    }

private:
    std::function<TThreadSynched&(W&)> work_;
    TThreadSynched* held_ = nullptr;
    ModalWaiter<W> clicker_;
};

TEST_F(EndToEnd, CancelStopsAnAnalysisAndASynchronisation)
{
    Source* a = AddThroughEditor("A");
    Source* b = AddThroughEditor("B");
    ASSERT_TRUE(a && b);
    WriteFile(Path("A/one.txt"), "1");
    {
        CancelAtOnce<TfrmAnalyze> cancel([](TfrmAnalyze& w) -> TThreadSynched& { return *w.Analyzer(); });
        ModalWaiter<TfrmReport> report([](TfrmReport& r) { r.btnClose->click(); });
        window->aSrcAnalyzeExecute();
        ASSERT_TRUE(cancel.Acted());
    }
    // The cancelled analysis fills neither source, and the main window is enabled again.
    EXPECT_FALSE(a->IsFilled());
    EXPECT_FALSE(b->IsFilled());
    EXPECT_TRUE(window->isEnabled());

    // 32 << 20 gives a 33554432-byte newest file on A, to be copied during the synchronisation.
    WriteFile(Path("A/big.bin"), RandomBytes(32 << 20, 3), kNew);
    EXPECT_EQ(Analyze(), QString());
    ASSERT_TRUE(b->IsFilled());
    int tag = -1;
    {
        CancelAtOnce<TfrmTask> cancel([](TfrmTask& w) -> TThreadSynched& { return *w.Task(); });
        Synchronize();
        ASSERT_TRUE(cancel.Acted());
        tag = cancel.tag;
    }
    // After Cancel the task window's Tag is 1.
    EXPECT_EQ(tag, 1);
    EXPECT_TRUE(window->isEnabled());
    // Whatever was copied is whole: no temporary file, no partial big.bin.
    if (QFile::exists(Path("B/big.bin"))) {
        EXPECT_EQ(ReadFile(Path("B/big.bin")), RandomBytes(32 << 20, 3));
    }
    // B holds at most one file: either a whole big.bin or nothing.
    EXPECT_LT(QDir(Path("B")).entryList(QDir::Files).size(), 2);
}

// A target the source's account may not write into: the copy fails, the
// report lists it and saves it as UTF-16 text.
TEST_F(EndToEnd, AFailedCopyIsReportedAndTheReportSavesIt)
{
    // A second account owns the target; the test is skipped when none can be had.
    ThrowawayUser user;
    if (!user.Available())
        GTEST_SKIP() << user.Reason().toStdString();
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    WriteFile(Path("Mine/Locked/new.txt"), "newest", kNew);
    WriteFile(Path("Mine/free.txt"), "free", kNew);
    QDir().mkpath(Path("Theirs/Locked"));
    for (const char* folder : {"Theirs", "Theirs/Locked"})
        ASSERT_EQ(::chown(QFile::encodeName(Path(folder)).constData(), user.Uid(), user.Gid()), 0);
    ::chmod(QFile::encodeName(Path("Theirs/Locked")).constData(), 0555);

    AddThroughEditor("Mine");
    Source* theirs = AddThroughEditor("Theirs", [&](TfrmSourceAdd& e) {
        e.cbxUsername->setEditText(user.Name());
        e.edtUserPWD->setText(user.Password());
    });
    ASSERT_TRUE(theirs) << "the test account must reach " << Path("Theirs").toStdString();
    EXPECT_EQ(Analyze(), QString());
    ASSERT_TRUE(theirs->IsFilled());

    const QString saved = Path("report.txt");
    QStringList items;
    QString error;
    EXPECT_NE(Synchronize([&](TfrmReport& r) {
        for (int i = 0; i < r.tvError->topLevelItemCount(); ++i)
            items << r.tvError->topLevelItem(i)->text(0);
        if (r.tvError->topLevelItemCount() == 1 && r.tvError->topLevelItem(0)->childCount() > 0)
            error = r.tvError->topLevelItem(0)->child(0)->text(0);
        auto dialog = AnswerFileDialog(saved);
        r.btnSave->click();
        EXPECT_TRUE(dialog->Acted());
    }),
              "Operation completed successfully");
    // Exactly one failed item is listed, with its path as on disk.
    EXPECT_EQ(items, QStringList{"Locked/new.txt"}); // as on disk
    EXPECT_TRUE(error.startsWith("[error]: ")) << error.toStdString();
    EXPECT_EQ(ReadFile(Path("Theirs/free.txt")), "free") << "the other copy was made";
    EXPECT_FALSE(QFile::exists(Path("Theirs/Locked/new.txt")));
    EXPECT_TRUE(QDir(Path("Theirs/Locked")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    // The expected file: separator, item, error and source line, each ended by CR LF, and a blank
    // line at the end.
    const QString text = "----------\r\nLocked/new.txt\r\n " + error + "\r\n [source]: " + theirs->DisplayText(60) +
                         "\r\n\r\n";
    QByteArray bytes;
    // Each UTF-16 code unit is written low byte first with no byte-order mark, so "L" becomes 0x4C
    // 0x00.
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    EXPECT_EQ(ReadFile(saved), bytes);
}

} // namespace
