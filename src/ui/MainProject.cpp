// The main window's side of the project: asking to save, new, open, read and
// save a project file, the title and the project commands.

#include "ui/Main.h"

#include "foundation/Log.h"
#include "foundation/Miscutils.h"
#include "model/Project.h"
#include "platform/Exception.h"
#include "ui/Browsefolder.h"
#include "ui/DisableGuard.h"
#include "ui/SourceNodes.h"
#include "ui/TreeListView.h"

#include <QFileDialog>

bool TfrmMain::AskSave()
{
    if (!IsModified())
        return true;
    switch (ShowMsg(QStringLiteral("You may loose the actual program data.\nDo you like to save them?"), 35)) {
    case 0:
        // A save that wrote nothing keeps the project: the caller stops.
        return SaveProject(false);
    case -1:
        return false;
    default:
        return true;
    }
}

void TfrmMain::NewProject()
{
    {
        TDisableGuard disabled(this);
        project_->StartNew();
        for (QAction* a : {aSrcDelete, aSrcMoveDown, aSrcMoveUp, aSrcAnalyze, aViewResults, aSrcSynchronize})
            a->setEnabled(false);
        SetModified(false);
    }
    UpdateTitle(QString());
    UpdateStatusBar(nullptr);
}

bool TfrmMain::OpenProject(const QString& fileName)
{
    NewProject();
    // Titled there, with the file's absolute path.
    if (!ReadProjectFile(fileName))
        return false;
    if (Source* first = NextSource(nullptr); first && first->Node()) {
        tlvReport->pTreeView->Select(FromHandle(first->Node()));
        aSrcAnalyze->setEnabled(SourceCount(false) > 1);
    }
    SetModified(false);
    return true;
}

bool TfrmMain::ReadProjectFile(const QString& name)
{
    LogWrite(4, QStringLiteral("opening data file:\n") + name);
    QStringList messages;
    QString error;
    OpenResult result;
    {
        TDisableGuard disabled(this);
        result = project_->OpenFile(name, messages, error);
        if (result == OpenResult::Opened)
            for (Source* s = NextSource(nullptr); s; s = NextSource(s))
                s->RefreshNode(*sourceNodes_);
    }
    switch (result) {
    case OpenResult::Opened: break;
    case OpenResult::NotFound:
        LogWrite(2, QStringLiteral("File not found!!"));
        ShowMsg(QStringLiteral("File not found!!"), 16);
        return false;
    case OpenResult::Failed:
        // Wherever the name came from (the command line too): the message,
        // then the window goes on, with an empty project once the previous
        // one is gone.
        NewProject();
        [[fallthrough]];
    case OpenResult::Unreadable:
        ShowMsg(error, 16);
        return false;
    }
    UpdateTitle(project_->FileName());
    ppMenuPopup();
    SetModified(false);
    if (!messages.isEmpty())
        ShowMsg(messages.join(QStringLiteral("\n")), 0x30);
    return true;
}

bool TfrmMain::SaveProject(bool asNew)
{
    QString name = asNew ? QString() : project_->FileName();
    if (name.isEmpty()) {
        if (SaveDialog->exec() != QDialog::Accepted || SaveDialog->selectedFiles().isEmpty())
            return false;
        name = SaveDialog->selectedFiles().first();
    }
    try {
        const TDisableGuard disabled(this);
        project_->SaveFile(name);
    } catch (const Exception& e) {
        ShowMsg(e.Message(), 16);
        return false;
    }
    // The title and the actions follow what was written.
    UpdateTitle(project_->FileName());
    SetModified(false);
    return true;
}

void TfrmMain::UpdateTitle(const QString& fileName)
{
    project_->SetFileName(fileName);
    SaveDialog->selectFile(fileName);
    const QString name =
        fileName.isEmpty() ? QStringLiteral("(untitled)") : QLatin1Char('\'') + ShortenPath(fileName, 40) + QLatin1Char('\'');
    setWindowTitle(QStringLiteral("Tessavine - ") + name);
}

void TfrmMain::SetModified(bool modified)
{
    project_->SetModified(modified);
    mnFileSaveAs->setEnabled(NextSource(nullptr) != nullptr);
    mnFileSave->setEnabled(IsModified() && !ProjectFileName().isEmpty());
}

bool TfrmMain::IsModified() const
{
    return project_->IsModified();
}

const QString& TfrmMain::ProjectFileName() const
{
    return project_->FileName();
}

// ---------------------------------------------------------------------------
// Project commands

void TfrmMain::SetFolderPicker(std::unique_ptr<FolderPicker> picker)
{
    if (picker)
        folderPicker_ = std::move(picker);
}

void TfrmMain::ArmChangeWatchers()
{
    project_->ArmWatchers();
}

void TfrmMain::mnFileNewClick()
{
    if (AskSave()) {
        NewProject();
        ppMenuPopup();
    }
}

void TfrmMain::mnFileOpenClick()
{
    if (!AskSave())
        return;
    if (OpenDialog->exec() != QDialog::Accepted || OpenDialog->selectedFiles().isEmpty())
        return;
    OpenProject(OpenDialog->selectedFiles().first());
}

void TfrmMain::mnFileSaveClick()
{
    SaveProject(false);
}

void TfrmMain::mnFileSaveAsClick()
{
    SaveProject(true);
}
