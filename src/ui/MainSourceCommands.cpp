/*
 * Runs each source command the same way: find the source (usually the tree's selection), ask the
 * user or open the modal source editor, let the project apply the change, then rebuild the tree's
 * nodes and update the actions. Adding and copying use a begin/end pair on the project: BeginAdd
 * or BeginCopy hands out a source, the editor changes it, and EndEdit is called whether or not the
 * editor was accepted. Dropped paths go through the same add path, or a project file goes to the
 * project files object.
 */
#include "ui/MainSourceCommands.h"

#include "foundation/Miscutils.h"
#include "model/Project.h"
#include "model/Sources.h"
#include "ui/AppServices.h"
#include "ui/DialogKit.h"
#include "ui/MainActions.h"
#include "ui/MainProject.h"
#include "ui/MainSourcesTree.h"
#include "ui/ProcessSeam.h"
#include "ui/SourceAdd.h"

#include <QLineEdit>

SourceCommands::SourceCommands(QWidget& window, AppServices& services, const DialogKit& kit, ProcessSeam& seam,
                               Project& project, SourcesTree& tree, ProjectFiles& files, const MainActions& actions)
    : window_(window), services_(services), kit_(kit), seam_(seam), project_(project), tree_(tree), files_(files),
      actions_(actions)
{
}

bool SourceCommands::AskYes(const QString& question, uint8_t flags) const
{
    // A ShowMsg result of 0 is taken as Yes; any other result counts as No.
    return kit_.ShowMsg(question, flags) == 0;
}

bool SourceCommands::EditDefinition(const QString* folderText)
{
    const bool adding = folderText != nullptr;
    // Adding asks the project for a fresh source, and a null from BeginAdd means there is no room
    // for another; when editing, a null selection does nothing and still reports success.
    Source* source = adding ? project_.BeginAdd() : tree_.SourceAtSelection();
    if (!source) {
        if (!adding)
            return true;
        kit_.ShowMsg(SourceLimitText(), 0x30);
        return false;
    }
    bool accepted = false;
    {
        // The editor is scoped so it is destroyed before EndEdit; its Tag, nonzero when accepted,
        // is the only result read from it.
        TfrmSourceAdd editor(&window_, services_, source);
        if (adding)
            editor.edtFolder->setText(*folderText);
        editor.exec();
        accepted = editor.Tag != 0;
    }
    // EndEdit runs whether the editor was accepted or not, so an add begun by BeginAdd is always
    // closed.
    project_.EndEdit(*source, adding ? Project::Edit::Add : Project::Edit::Change, accepted);
    // Also makes a new source's node. A cancelled editor may have changed the
    // source's state all the same (an account that failed its check, a folder
    // refused), which its node shows.
    tree_.RefreshAllNodes();
    // Only an accepted edit updates the save action; the general actions are updated either way.
    if (accepted)
        actions_.updateSave();
    actions_.update();
    return true;
}

void SourceCommands::CopyDefinition()
{
    const Source* source = tree_.SourceAtSelection();
    if (!source)
        return;
    // A null clone means the project has no room for another source, and the user gets the same
    // message as for a refused add.
    Source* clone = project_.BeginCopy(*source);
    if (!clone) {
        kit_.ShowMsg(SourceLimitText(), 0x30);
        return;
    }
    bool accepted = false;
    {
        TfrmSourceAdd editor(&window_, services_, clone);
        editor.exec();
        accepted = editor.Tag != 0;
    }
    project_.EndEdit(*clone, Project::Edit::Copy, accepted);
    // Unlike EditDefinition, a cancelled copy does not rebuild the nodes.
    if (accepted) {
        tree_.RefreshAllNodes();
        actions_.updateSave();
    }
    actions_.update();
}

void SourceCommands::RemoveSource(Source* source)
{
    if (!source)
        return;
    if (!AskYes(QStringLiteral("By deleting the selected source folder, you will destroy every file's data collected "
                                "too.\nAre you really sure to continue?"),
                 36))
        return;
    project_.DeleteSource(*source);
    tree_.RefreshAllNodes();
    actions_.update();
    actions_.updateSave();
}

void SourceCommands::MoveSource(bool up)
{
    Source* source = tree_.SourceAtSelection();
    // When MoveUp or MoveDown returns false, the selection and actions are left alone; after a
    // move, the moved source is selected again.
    if (!source || !(up ? project_.MoveUp(*source) : project_.MoveDown(*source)))
        return;
    tree_.SelectSource(*source);
    actions_.updateSave();
    actions_.update();
}

void SourceCommands::EnableOrDisable()
{
    Source* source = tree_.SourceAtSelection();
    if (!source)
        return;
    // The question is passed as a callback, so the project can ask it when its rules need it. Kept
    // returns at once. Every other result, including the two refusals, still refreshes the node
    // and both kinds of action.
    const Project::Toggle result = project_.ToggleDisabled(*source, [this] {
        return AskYes(QStringLiteral("You are about to disable this (filled) source.\n\nDo you want to continue?"), 36);
    });
    if (result == Project::Toggle::Kept)
        return;
    if (result == Project::Toggle::Refused)
        kit_.ShowMsg(QStringLiteral("The used folder in this source folder is conflicting with another defined "
                                    "source.\n\nYou need to fix it in order to use it"),
                     16);
    else if (result == Project::Toggle::NoRoom)
        kit_.ShowMsg(SourceLimitText(), 0x30);
    tree_.RefreshSourceNode(*source);
    actions_.updateSave();
    actions_.update();
}

void SourceCommands::InvalidateSource()
{
    Source* source = tree_.SourceAtSelection();
    // Sources that CanInvalidate rejects are left without any question.
    if (!source || !Project::CanInvalidate(*source))
        return;
    // A failed logon is forgotten even when the question is answered No.
    project_.Invalidate(*source, [this] {
        return AskYes(QStringLiteral("You are about to invalidate source collected data.\nDo you want to continue?"), 36);
    });
    // The rebuild runs whatever the answer, so the node also shows a state that changed on a No.
    tree_.RefreshAllNodes();
    actions_.update();
}

void SourceCommands::InvalidateAllSources()
{
    if (!AskYes(QStringLiteral("You are about to invalidate all sources.\nDo you want to continue?"), 52))
        return;
    project_.InvalidateAll();
    tree_.RefreshAllNodes();
    actions_.update();
}

void SourceCommands::OpenSourceFolder()
{
    // OpenFolderView refuses a path that is not absolute, so a relative or empty folder path opens
    // nothing.
    if (const Source* source = tree_.SourceAtSelection())
        OpenFolderView(seam_, source->GetPath(PathRoot::Folder));
}

void SourceCommands::AddDroppedFiles(const QStringList& paths, bool& accept)
{
    for (const QString& path : paths) {
        // A kind of 0 is a missing path and is skipped; a kind of 1 keeps the path itself as the
        // folder; any other nonzero kind is treated as a file.
        const int kind = PathExists(path, true);
        if (kind == 0)
            continue;
        QString folder = path;
        if (kind != 1) {
            // A name ending in .qzv in any letter case, such as "a/b.QZV", is a project file; size
            // > 3 makes sure the last four characters exist.
            if (path.size() > 3 && LowerText(path.right(4)) == u".qzv") {
                // The rest of the drop goes with the project it replaces.
                if (files_.MayDropProject())
                    files_.LoadProjectFile(path);
                // The loop stops here even when MayDropProject says no.
                break;
            }
            // Any other file offers the folder that holds it.
            folder = ExtractFolder(path);
        }
        // Once a new source is refused, so is the rest of the drop.
        if (IsPathFreeOfSources(folder, nullptr) && !EditDefinition(&folder))
            break;
    }
    // The drop is accepted even when every path was skipped or a new source was refused.
    accept = true;
}
