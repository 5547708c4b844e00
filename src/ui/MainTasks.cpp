// The analysis, the synchronisation, the delta export and the results window
// launched from the main window.

#include "ui/Main.h"

#include "engine/Task_Delta.h"
#include "engine/Task_Synch.h"
#include "model/Config_data.h"
#include "model/Project.h"
#include "ui/AnalysisWindow.h"
#include "ui/Browsefolder.h"
#include "ui/SourceChanged.h"
#include "ui/SourceNodes.h"
#include "ui/SourceResults.h"
#include "ui/TaskProgressWindow.h"
#include "ui/TreeListView.h"

void TfrmMain::aSrcAnalyzeExecute()
{
    project_->PrepareAnalysis();
    {
        TfrmAnalyze window(this, &pConfig->VersionMasks());
        window.Run();
    }
    ArmChangeWatchers();
    RefreshSourceNodes();
    SelectNextPendingSource(nullptr, true);
    ppMenuPopup();
    UpdateStatusBar(nullptr);
}

bool TfrmMain::ResolveChangedSources()
{
    if (!project_->AnyChanged())
        return true;
    const TSourceChanged::Answer answer = TSourceChanged::Ask(this, *this);
    if (answer == TSourceChanged::Answer::Stop)
        return false;
    if (answer == TSourceChanged::Answer::Continue)
        return true;
    project_->DropChangedData();
    RefreshSourceNodes();
    ppMenuPopup();
    if (answer == TSourceChanged::Answer::InvalidateAndAnalyse)
        aSrcAnalyzeExecute();
    return false;
}

void TfrmMain::aSrcSynchronizeExecute()
{
    project_->StopWatchers();
    if (ResolveChangedSources() &&
        ShowMsg(QStringLiteral("You are about merging files from the present sources.\nSome of them may be "
                               "overwritten and lost forever.\nAre you really sure to go on?"),
                52) == 0)
        TfrmTask::Execute(this, *this, std::make_shared<TTask_Synch>(pStructTree));
    ArmChangeWatchers();
    RefreshSourceNodes();
    ppMenuPopup();
    UpdateStatusBar(nullptr);
}

void TfrmMain::aSrcDelta_expExecute()
{
    Source* source = SourceFromNode(*sourceNodes_, ToHandle(tlvReport->pTreeView->Selected()));
    if (!source || !Project::CanViewResults(*source))
        return;
    QString folder;
    for (;;) {
        folder = Picker().BrowseFolder(this, QStringLiteral("Select a folder to save Source Delta"), folder);
        if (folder.isEmpty())
            return;
        if (IsPathFreeOfSources(folder, nullptr))
            break;
        if (ShowMsg(QStringLiteral("This path is included in a defined source.\n\n"), 17) != 0)
            return;
    }
    const int tag = TfrmTask::Execute(this, *this, std::make_shared<TTask_Delta>(pStructTree, folder, source));
    if (tag == 0)
        OpenExplorer(folder);
}

// Results.
void TfrmMain::aViewResultsExecute()
{
    Source* source = SourceOfNode(tlvReport->pTreeView->Selected());
    if (!source || !Project::CanViewResults(*source))
        return;
    {
        TfrmSourceResults results(this, *this, source);
        results.exec();
    }
    // Marks change the counters.
    RefreshSourceNodes();
}
