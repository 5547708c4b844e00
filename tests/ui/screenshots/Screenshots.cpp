// Saves a PNG of each window built so far: OUTDIR/<name>.png, or
// <name>@2x.png when QT_SCALE_FACTOR is 2. To add a window, add one entry
// to Windows() below. Run through scripts/screenshots.

#include "engine/AnalysisProgress.h"
#include "filesystem/Filematch.h"
#include "engine/Task_Synch.h"
#include "model/Errorlist.h"
#include "model/Sources.h"
#include "ui/About.h"
#include "ui/AnalysisWindow.h"
#include "ui/Report.h"
#include "ui/SourceChanged.h"
#include "ui/TaskProgressWindow.h"
#include "ui/BugReport.h"
#include "ui/Config.h"
#include "ui/EditMask.h"
#include "ui/FileFlags.h"
#include "ui/LogParam.h"
#include "model/Config_data.h"
#include "ui/Main.h"
#include "ui/ProcessSeam.h"
#include "ui/SelectMask.h"
#include "ui/SourceResults.h"
#include "model/Structure.h"
#include "ui/TreeListView.h"
#include "ui/SourceAdd.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Runs ten rounds of event processing with a 20 ms sleep after each, about 200 ms in all, so that
// layouts, timers and repaints started by the previous step have landed before a picture is taken
// or a window is dropped.
void Settle()
{
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
}

// The main window on the sample project, analysed.
std::unique_ptr<QWidget> MainWindow(const QString& project)
{
    // Set before the window is built; Owner clears the same global before building its own window,
    // so this argument does not carry over to the dialogs' owner.
    CommandLineText = QStringLiteral("-open \"%1\"").arg(project);
    auto window = std::make_unique<TfrmMain>(std::make_unique<SilentProcessSeam>());
    // Analyses the window's own tree on a separate analysis thread and waits at most 60000 ms for
    // it, so that the refresh below reads the finished structure.
    auto analyzer = std::make_shared<TThreadAnalyzer>(std::make_shared<ANALYSISPROGRESS>(),
                                                      std::make_shared<ErrorList>(), *window->Tree(), nullptr);
    analyzer->Start();
    analyzer->WaitFor(60000);
    window->RefreshSourceNodes();
    window->UpdateStatusBar(nullptr);
    window->ppMenuPopup();
    // The sources column fitted, as a click on its header does.
    window->resize(1080, window->height());
    // Fitted after the resize, so the column is fitted to the 1080-pixel width rather than to the
    // default one.
    window->tlvReport->ColumnFit(0, -1);
    return window;
}

// A dialog needs the main window behind it, for its look, help and settings.
// Released before the application object goes.
std::unique_ptr<TfrmMain> g_owner;

// Builds the shared owner window on first use and returns the same one to every later caller. main
// resets g_owner once after all shots, so every dialog shot shares one owner.
TfrmMain& Owner()
{
    if (!g_owner) {
        CommandLineText.clear();
        g_owner = std::make_unique<TfrmMain>(std::make_unique<SilentProcessSeam>());
    }
    return *g_owner;
}

// Builds a dialog of the given type with the owner window as both its parent and its services; the
// project path is not used.
template <typename Dialog>
std::unique_ptr<QWidget> DialogOf(const QString&)
{
    return std::make_unique<Dialog>(&Owner(), Owner());
}

// The analysed main window behind the results window; released with it.
std::unique_ptr<QWidget> g_analysed;

// The results window on the sample's second source, its outdated file
// focused so that the file list shows every copy.
std::unique_ptr<QWidget> ResultsWindow(const QString& project)
{
    // Kept in g_analysed rather than a local, so the main window outlives this function while the
    // results form uses it; main resets it right after the form after each shot.
    g_analysed = MainWindow(project);
    auto* main = static_cast<TfrmMain*>(g_analysed.get());
    // NextSource(nullptr) yields the first source, so passing that result back yields the second.
    Source* source = NextSource(NextSource(nullptr));
    auto form = std::make_unique<TfrmSourceResults>(main, *main, source);
    StructTree& tree = *main->Tree();
    // Walks every item at all levels. The loop does not stop at a match, so if several items are
    // named q2.txt (case-sensitive) and have a node, the last one handled stays focused.
    for (Structure* item = tree.Next(nullptr, StructTree::AllLevels); item;
         item = tree.Next(item, StructTree::AllLevels)) {
        StructLink* link = item->FindLink(source);
        if (link && item->Name() == QStringLiteral("q2.txt") && form->Results.NodeOf(link)) {
            TTreeNode* node = form->Results.NodeOf(link);
            form->tvFiles->setCurrentItem(node);
            // Arms the list refresh for this link and then calls the timer handler directly, so
            // the file list is filled before the form is returned.
            form->ArmListRefresh(link, true);
            form->tmrLVRefreshTimer();
        }
    }
    return form;
}

// The window as the screen shows it together with the modal dialog of type
// Dialog that command opens, which close then shuts.
template <class Dialog>
QPixmap WithDialog(QWidget& window, const std::function<void()>& command, const std::function<void(Dialog&)>& close)
{
    // Polls every 10 ms from before command runs. The dialog's exec() runs its own event loop, so
    // the poll fires inside it. When the active modal widget is a visible Dialog, it grabs the
    // screen area covering both frames, clipped to the screen, and then calls close. For example,
    // a window frame at (100,100) sized 800x600 and a dialog at (850,300) sized 400x200 give a
    // 1150x600 grab from (100,100). If no such dialog appears, picture stays null and main counts
    // the shot as failed.
    QPixmap picture;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        Settle();
        QScreen* screen = window.screen();
        const QRect both = window.frameGeometry().united(dialog->frameGeometry()).intersected(screen->geometry());
        picture = screen->grabWindow(0, both.x(), both.y(), both.width(), both.height());
        close(*dialog);
    });
    poll.start(10);
    command();
    return picture;
}

// The results window as the screen shows it with Mark Newest's question on
// the sample's long path standing over or beside it.
QPixmap QuestionOverResults(QWidget& window)
{
    // Valid only for windows made by ResultsWindow, which also keeps g_analysed set.
    auto& form = static_cast<TfrmSourceResults&>(window);
    Source* source = form.CurrentSource();
    TTreeNode* node = nullptr;
    StructTree& tree = *static_cast<TfrmMain*>(g_analysed.get())->Tree();
    // Stops at the first item whose name starts with the given text and has a node for the current
    // source. If there is none, the empty pixmap makes main report the shot as failed.
    for (Structure* item = tree.Next(nullptr, StructTree::AllLevels); item && !node;
         item = tree.Next(item, StructTree::AllLevels))
        if (item->Name().startsWith(QStringLiteral("quarterly report")))
            node = form.Results.NodeOf(item->FindLink(source));
    if (!node)
        return {};
    // Expands every ancestor so that scrollToItem below can bring the row into view.
    for (TTreeNode* above = node->parent(); above; above = above->parent())
        above->setExpanded(true);
    form.SelectNodes({node});
    // NoUpdate moves the current item without changing the selection that SelectNodes just made.
    form.tvFiles->setCurrentItem(node, 0, QItemSelectionModel::NoUpdate);
    form.tvFiles->scrollToItem(node);
    Settle();

    // The question is answered No, so it closes without the command going ahead with Yes.
    return WithDialog<QMessageBox>(
        form, [&] { form.Commands->aTVSetNewestExecute(); },
        [](QMessageBox& box) { box.button(QMessageBox::No)->click(); });
}

// The results window as the screen shows it with Handling Flags, asked
// about the focused row from the tree, standing over or beside it.
QPixmap FlagsOverResults(QWidget& window)
{
    auto& form = static_cast<TfrmSourceResults&>(window);
    // This is the row that ResultsWindow focused; with no current item the shot fails through the
    // empty pixmap.
    TTreeNode* node = AsTreeNode(form.tvFiles->currentItem());
    if (!node)
        return {};
    form.SelectNodes({node});
    form.tvFiles->setCurrentItem(node, 0, QItemSelectionModel::NoUpdate);
    Settle();

    return WithDialog<TfrmFileFlags>(
        form, [&] { form.Commands->aTVSetFlagsExecute(); }, [](TfrmFileFlags& dialog) { dialog.btnCancel->click(); });
}

// A new source without a folder, for the editor's "Add Source" form.
Source* NewSource()
{
    // Called only so that the shared owner window exists before the source is created.
    Owner();
    return Source::Create();
}

// A source of the sample project's folder with every field filled.
Source* SampleSource(const QString& project)
{
    Owner();
    // The folder is named Laptop and sits beside the project file, given as an absolute path.
    Source* source = Source::Create(QFileInfo(project).absolutePath() + QStringLiteral("/Laptop"));
    source->SetLabel(QStringLiteral("Laptop"));
    source->SetFileExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, u"*.tmp;~*"));
    source->SetFolderExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, u".git;build"));
    source->Set(SourceOptions::NotifyChanges, true);
    source->Set(SourceOptions::DeleteGhosts, true);
    source->SetTmpFileMaxSize(QStringLiteral("10 M"));
    source->MaxFolderLevel = 12;
    return source;
}

// One capture. name becomes the file name, make builds the window from the project path, and take,
// when set, replaces the plain widget grab.
struct Shot {
    const char* name;
    std::function<std::unique_ptr<QWidget>(const QString& project)> make;
    // The picture of the shown window; its own grab when none.
    std::function<QPixmap(QWidget& window)> take = nullptr;
};

// Built once, on the first call; main captures the shots in this order.
const std::vector<Shot>& Windows()
{
    static const std::vector<Shot> shots{
        {"main", MainWindow},
        {"logparam", DialogOf<TfrmLogParam>},
        {"config", [](const QString&) -> std::unique_ptr<QWidget> {
             return std::make_unique<TfrmConfig>(&Owner(), Owner(), *Owner().Settings());
         }},
        {"about", DialogOf<TfrmAbout>},
        {"bugreport", DialogOf<TfrmBugReport>},
        {"analysis", [](const QString&) -> std::unique_ptr<QWidget> {
             auto w = std::make_unique<TfrmAnalyze>(&Owner(), Owner(), Owner().CurrentProject(), nullptr);
             // The seeker is stopped before the texts are set, so the label and the bar keep these
             // hand-set values.
             w->ThreadSeeker->stop();
             w->lblData->setText(QStringLiteral("Collecting source[1/3] files: 1834/2950, 4127"));
             w->pbWork->setRange(0, 63);
             // 33 of a 0-63 range shows the bar a little over half full.
             w->pbWork->setValue(33);
             return w;
         }},
        {"task", [](const QString&) -> std::unique_ptr<QWidget> {
             auto w = std::make_unique<TfrmTask>(&Owner(), Owner(), std::make_shared<TTask_Synch>(Owner().Tree()));
             w->setWindowTitle(QStringLiteral("Synchronizing Folders..."));
             w->lbEstTime->setText(QStringLiteral("Estimated Completion Time:  0:03:12"));
             // The labels and bars are filled by hand, so the picture does not depend on a task
             // actually running.
             w->lbTotal->setText(TfrmTask::CopiedText(734003200, 301989888) + QStringLiteral(", items: 1207 -  err: 2"));
             w->pbTotal->setValue(411);
             w->lbFileName->setText(QStringLiteral("File: 'reports/2023/quarterly figures - revised final.xlsx'"));
             w->lbFileCopied->setText(TfrmTask::CopiedText(5452595, 2202009));
             w->pbFile->setValue(403);
             return w;
         }},
        {"report", [](const QString&) -> std::unique_ptr<QWidget> {
             Owner();
             // Uses the first existing source, or else a new one on the home folder, so the error
             // rows always have a source.
             Source* source = NextSource(nullptr) ? NextSource(nullptr) : Source::Create(QDir::homePath());
             ErrorList errors;
             errors.Add(source, QStringLiteral("Reports/Q2.txt"),
                        QStringLiteral("[copy] Error vcl:CreateFile.5: Permission denied"));
             errors.Add(source, QStringLiteral("Reports/archive.bin"),
                        QStringLiteral("[copy] Error vcl:WriteFile.112: No space left on device"));
             return std::make_unique<TfrmReport>(&Owner(), Owner(), false, 754000, &errors);
         }},
        {"report-cancelled", [](const QString&) -> std::unique_ptr<QWidget> {
             Owner();
             Source* source = NextSource(nullptr) ? NextSource(nullptr) : Source::Create(QDir::homePath());
             ErrorList errors;
             errors.Add(source, QStringLiteral("Reports/archive.bin"),
                        QStringLiteral("[copy] Error vcl:WriteFile.112: No space left on device"));
             TASKPROGRESS undone;
             // Only the undo counts are set; CancelledText turns them into the extra text that
             // this report shows.
             undone.CopiesUndone = 35288;
             undone.DeletionsUndone = 12;
             return std::make_unique<TfrmReport>(&Owner(), Owner(), false, 41000, &errors, CancelledText(undone, true));
         }},
        {"changed", [](const QString&) -> std::unique_ptr<QWidget> {
             Owner();
             Source* source = NextSource(nullptr) ? NextSource(nullptr) : Source::Create(QDir::homePath());
             source->SetLabel(QStringLiteral("Laptop"));
             // Gives the first source a label and the Changed state before the dialog is built.
             source->Set(SourceState::Changed, true);
             return std::make_unique<TSourceChanged>(&Owner(), Owner());
         }},
        {"fileflags", [](const QString&) -> std::unique_ptr<QWidget> {
             return std::make_unique<TfrmFileFlags>(&Owner(), Owner(), nullptr);
         }},
        {"editmask", [](const QString&) -> std::unique_ptr<QWidget> {
             auto dialog = std::make_unique<TfrmEditMask>(&Owner(), Owner().Kit(), QStringLiteral("File Include"));
             dialog->SetPatterns(QStringLiteral("*.txt;*.doc;report-??.pdf"));
             return dialog;
         }},
        {"selectmask", [](const QString& project) -> std::unique_ptr<QWidget> {
             // path() keeps the project's folder as given, without making it absolute, before
             // appending the subfolder.
             return std::make_unique<TfrmSelectMask>(&Owner(), Owner(), QFileInfo(project).path() + "/Office Desktop/Reports");
         }},
        {"sourceadd-new", [](const QString&) -> std::unique_ptr<QWidget> {
             return std::make_unique<TfrmSourceAdd>(&Owner(), Owner(), NewSource());
         }},
        {"sourceadd-edit", [](const QString& project) -> std::unique_ptr<QWidget> {
             return std::make_unique<TfrmSourceAdd>(&Owner(), Owner(), SampleSource(project));
         }},
        {"settings-refused", [](const QString&) -> std::unique_ptr<QWidget> {
             // The start-up message of a settings file others may write.
             const QString ini = CFGDATA::SettingsIni();
             // Group read and write are added only long enough to get the advice text. The
             // original permissions are then restored before the box is built, so the settings
             // file is left as it was found.
             const QFileDevice::Permissions own = QFile::permissions(ini);
             QFile::setPermissions(ini, own | QFile::ReadGroup | QFile::WriteGroup);
             const QString advice = Owner().Settings()->RefusedFileAdvice();
             QFile::setPermissions(ini, own);
             return std::make_unique<QMessageBox>(QMessageBox::Warning, QStringLiteral("Warning"), advice,
                                                  QMessageBox::Ok, &Owner());
         }},
        // Last: they bring their own analysed main window.
        {"results", ResultsWindow},
        {"results-question", ResultsWindow, QuestionOverResults},
        {"results-flags", ResultsWindow, FlagsOverResults},
    };
    return shots;
}

} // namespace

int main(int argc, char** argv)
{
    // Built before the argument count check, because QApplication takes its own options out of
    // argc and argv first.
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTDIR PROJECT\n", argv[0]);
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    const QString project = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(outDir);
    // Only the exact value "2" adds the suffix; any other scale writes plain names.
    const QString suffix = qgetenv("QT_SCALE_FACTOR") == "2" ? QStringLiteral("@2x") : QString();
    int failed = 0;
    for (const Shot& shot : Windows()) {
        std::unique_ptr<QWidget> window = shot.make(project);
        window->show();
        Settle();
        const QString file = QStringLiteral("%1/%2%3.png").arg(outDir, QLatin1String(shot.name), suffix);
        // A plain grab renders only the widget itself, while take functions grab the screen so
        // that a modal dialog appears in the picture.
        const QPixmap picture = shot.take ? shot.take(*window) : window->grab();
        // A null picture counts as a failure just like a failed save, so a take function that
        // found no dialog is reported.
        if (picture.isNull() || !picture.save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            ++failed;
        } else {
            std::printf("%s\n", qPrintable(file));
        }
        // The form goes before g_analysed, so the results window is destroyed while its main
        // window still exists.
        window.reset();
        g_analysed.reset();
        Settle();
    }
    g_owner.reset();
    // The exit code is 0 when every file was written, 1 when any shot failed, and 2 for a usage
    // error.
    return failed == 0 ? 0 : 1;
}
