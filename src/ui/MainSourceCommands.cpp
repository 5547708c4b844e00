// The source commands of the main window (add, edit, copy, delete, move,
// disable, invalidate, reset, open folder) and the dropped files.

#include "ui/Main.h"

#include "foundation/Miscutils.h"
#include "model/Project.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "ui/Ishellfiles.h"
#include "ui/SourceAdd.h"
#include "ui/SourceNodes.h"
#include "ui/TreeListView.h"

#include <QLineEdit>

void TfrmMain::aSrcAddExecute()
{
    const QString empty;
    EditSource(&empty);
}

void TfrmMain::aPropertiesExecute()
{
    EditSource(nullptr);
}

void TfrmMain::aSrcCopyExecute()
{
    CopySource();
}

void TfrmMain::aSrcDeleteExecute()
{
    DeleteSource(SourceFromNode(*sourceNodes_, ToHandle(tlvReport->pTreeView->Selected())));
}

void TfrmMain::EditSource(const QString* folderText)
{
    const bool adding = folderText != nullptr;
    Source* source = adding ? Source::Create() : SelectedSource();
    if (!source)
        return;
    bool accepted = false;
    {
        TfrmSourceAdd editor(this, *this, source);
        if (adding)
            editor.edtFolder->setText(*folderText);
        editor.exec();
        accepted = editor.Tag != 0;
    }
    if (accepted) {
        project_->DropCollectedData(*source);
        RefreshSourceNodes();
        SetModified(true);
    } else if (adding) {
        Source::Destroy(source);
    }
    ArmChangeWatchers();
    ppMenuPopup();
}

void TfrmMain::CopySource()
{
    Source* source = SelectedSource();
    if (!source)
        return;
    Source* clone = source->Clone();
    pStructTree->DetachSource(clone);
    bool accepted = false;
    {
        TfrmSourceAdd editor(this, *this, clone);
        editor.exec();
        accepted = editor.Tag != 0;
    }
    if (accepted) {
        clone->ClearNodeChildren();
        RefreshSourceNodes();
        SetModified(true);
    } else {
        Source::Destroy(clone);
    }
    ppMenuPopup();
}

void TfrmMain::DeleteSource(Source* source)
{
    if (!source)
        return;
    if (ShowMsg(QStringLiteral("By deleting the selected source folder, you will destroy every file's data collected "
                               "too.\nAre you really sure to continue?"),
                36) != 0)
        return;
    project_->DeleteSource(*source);
    ppMenuPopup();
    SetModified(true);
}

void TfrmMain::aSrcMoveUpExecute()
{
    MoveSelectedSource(true);
}

void TfrmMain::aSrcMoveDownExecute()
{
    MoveSelectedSource(false);
}

void TfrmMain::MoveSelectedSource(bool up)
{
    Source* source = SelectedSource();
    if (!source || !(up ? project_->MoveUp(*source) : project_->MoveDown(*source)))
        return;
    if (source->Node())
        tlvReport->pTreeView->Select(FromHandle(source->Node()));
    SetModified(true);
    ppMenuPopup();
}

void TfrmMain::aSrcDisableExecute()
{
    Source* source = SelectedSource();
    if (!source)
        return;
    if (source->Has(SourceState::Disabled)) {
        if (!project_->Enable(*source))
            ShowMsg(QStringLiteral("The used folder in this source folder is conflicting with another defined "
                                   "source.\n\nYou need to fix it in order to use it"),
                    16);
    } else {
        if (source->IsFilled() &&
            ShowMsg(QStringLiteral("You are about to disable this (filled) source.\n\nDo you want to continue?"), 36) != 0)
            return;
        project_->Disable(*source);
    }
    TTreeListViewTree* tree = tlvReport->pTreeView;
    tree->setUpdatesEnabled(false);
    source->RefreshNode(*sourceNodes_);
    tree->setUpdatesEnabled(true);
    SetModified(true);
    ppMenuPopup();
}

void TfrmMain::aSrcInvalidateExecute()
{
    Source* source = SelectedSource();
    if (!source || !Project::CanInvalidate(*source))
        return;
    source->Set(SourceState::BadCredentials, false);
    if (source->IsFilled() &&
        ShowMsg(QStringLiteral("You are about to invalidate source collected data.\nDo you want to continue?"), 36) != 0)
        return;
    project_->DropCollectedData(*source);
    RefreshSourceNodes();
    ppMenuPopup();
}

void TfrmMain::aResetExecute()
{
    if (ShowMsg(QStringLiteral("You are about to invalidate all sources.\nDo you want to continue?"), 52) != 0)
        return;
    project_->InvalidateAll();
    RefreshSourceNodes();
    ppMenuPopup();
}

void TfrmMain::aSrcOpenFolderExecute()
{
    if (const Source* source = SelectedSource())
        OpenExplorer(source->GetPath(PathRoot::Folder));
}

// ---------------------------------------------------------------------------
// Dropped files

void TfrmMain::CreateDropTarget()
{
    pShellFile = new IShellFile(this);
    pShellFile->SetCallback([this](const QStringList& paths, bool& accept) { DropFiles(paths, accept); });
    pShellFile->SetAccept(true);
}

void TfrmMain::ReleaseDropTarget()
{
    delete pShellFile;
    pShellFile = nullptr;
}

void TfrmMain::DropFiles(const QStringList& paths, bool& accept)
{
    for (const QString& path : paths) {
        const int kind = PathExists(path, true);
        if (kind == 0)
            continue;
        QString folder = path;
        if (kind != 1) {
            if (path.size() > 3 && LowerText(path.right(4)) == u".qzv") {
                // The rest of the drop goes with the project it replaces.
                if (AskSave())
                    ReadProjectFile(path);
                break;
            }
            folder = ExtractFolder(path);
        }
        if (IsPathFreeOfSources(folder, nullptr))
            EditSource(&folder);
    }
    accept = true;
}
