/*
 * Wraps each long task in the same frame: prepare the project, run the work in a modal window,
 * tell the project the task ended, then refresh the tree and actions. Synchronize and ExportDelta
 * pass TfrmTask::Execute a shared task over the project's merged tree, with a callback that runs
 * TaskWritesEnded. Once a prepare call has been made, TaskEnded follows on every path, even when
 * the user declines.
 */
#include "ui/MainTasks.h"

#include "engine/Task_Delta.h"
#include "engine/Task_Synch.h"
#include "model/Config_data.h"
#include "model/Project.h"
#include "ui/AnalysisWindow.h"
#include "ui/AppServices.h"
#include "ui/Browsefolder.h"
#include "ui/DialogKit.h"
#include "ui/MainActions.h"
#include "ui/MainSourcesTree.h"
#include "ui/ProcessSeam.h"
#include "ui/SourceChanged.h"
#include "ui/SourceResults.h"
#include "ui/TaskProgressWindow.h"

TaskLauncher::TaskLauncher(QWidget& window, AppServices& services, const DialogKit& kit, ProcessSeam& seam,
                           const CFGDATA& settings, Project& project, SourcesTree& tree, const MainActions& actions)
    : window_(window), services_(services), kit_(kit), seam_(seam), settings_(settings), project_(project), tree_(tree),
      actions_(actions)
{
}

void TaskLauncher::Analyze()
{
    project_.PrepareAnalysis();
    {
        TfrmAnalyze window(&window_, services_, project_, &settings_.VersionMasks());
        window.Run();
    }
    project_.TaskEnded();
    tree_.RefreshAllNodes();
    // After the rebuild, the first source needing attention is selected, searching from the start.
    tree_.SelectNextPending(nullptr, true);
    actions_.update();
}

bool TaskLauncher::ChangedSourcesResolved()
{
    if (!project_.AnyChanged())
        return true;
    // Stop returns false and Continue returns true. Any other answer drops the changed data, may
    // start an analysis, and returns false, so this synchronisation does not run.
    const TSourceChanged::Answer answer = TSourceChanged::Ask(&window_, services_);
    if (answer == TSourceChanged::Answer::Stop)
        return false;
    if (answer == TSourceChanged::Answer::Continue)
        return true;
    project_.DropChangedData();
    tree_.RefreshAllNodes();
    actions_.update();
    if (answer == TSourceChanged::Answer::InvalidateAndAnalyse)
        Analyze();
    return false;
}

void TaskLauncher::Synchronize()
{
    project_.PrepareTask();
    // Both prepare steps come before the changed-sources check, and TaskEnded below follows them
    // on every path, including a Stop or a No.
    project_.MarkReplacedRoots();
    if (ChangedSourcesResolved() &&
        kit_.ShowMsg(QStringLiteral("You are about merging files from the present sources.\nSome of them may be "
                                    "overwritten and lost forever.\nAre you really sure to go on?"),
                     52) == 0)
        TfrmTask::Execute(&window_, services_, std::make_shared<TTask_Synch>(&project_.MergedTree()),
                          [this] { project_.TaskWritesEnded(); });
    project_.TaskEnded();
    tree_.RefreshAllNodes();
    actions_.update();
}

void TaskLauncher::ExportDelta(FolderPicker& picker)
{
    Source* source = tree_.OwnSourceAtSelection();
    if (!source || !Project::CanViewResults(*source))
        return;
    QString folder;
    // Loops until a folder outside every source is chosen. An empty pick ends the export, as does
    // any nonzero answer to the message. Each new browse starts at the folder picked before.
    for (;;) {
        folder = picker.BrowseFolder(&window_, QStringLiteral("Select a folder to save Source Delta"), folder);
        if (folder.isEmpty())
            return;
        if (IsPathFreeOfSources(folder, nullptr))
            break;
        if (kit_.ShowMsg(QStringLiteral("This path is included in a defined source.\n\n"), 17) != 0)
            return;
    }
    project_.PrepareTask();
    const int tag = TfrmTask::Execute(&window_, services_,
                                      std::make_shared<TTask_Delta>(&project_.MergedTree(), folder, source),
                                      [this] { project_.TaskWritesEnded(); });
    project_.TaskEnded();
    // The folder opens only when Execute returns a tag of 0.
    if (tag == 0)
        OpenFolderView(seam_, folder);
}

void TaskLauncher::ViewResults()
{
    Source* source = tree_.SourceAtSelection();
    if (!source || !Project::CanViewResults(*source))
        return;
    {
        TfrmSourceResults results(&window_, services_, source);
        results.exec();
    }
    // Marks change the counters, and the bar's sums of them.
    tree_.RefreshAllNodes();
}
