/*
 * Handles the main window's new, open and save commands for the project. MayDropProject asks
 * before unsaved changes are lost, and StartEmpty resets the project, title and rows.
 * OpenProjectFile always starts empty before LoadProjectFile reads the file, so a failed open
 * never leaves half of the old project showing. SetTitle writes the file name back into the
 * Project and the save dialog. SetProjectModified runs after each change so the MainActions
 * callbacks can refresh the save actions.
 */
#include "ui/MainProject.h"

#include "foundation/Log.h"
#include "foundation/Miscutils.h"
#include "model/Project.h"
#include "model/Sources.h"
#include "platform/Exception.h"
#include "ui/DialogKit.h"
#include "ui/DisableGuard.h"
#include "ui/MainActions.h"
#include "ui/MainSourcesTree.h"
#include "ui/SourceNodes.h"

#include <QDir>
#include <QFileDialog>
#include <QWidget>

ProjectFiles::ProjectFiles(QWidget& window, Project& project, const DialogKit& kit, SourcesTree& tree,
                           const MainActions& actions)
    : window_(window), project_(project), kit_(kit), tree_(tree), actions_(actions),
      openDialog_(new QFileDialog(&window, QStringLiteral("Open Project File"))),
      saveDialog_(new QFileDialog(&window, QStringLiteral("Save Project File")))
{
    // Both dialogs are the window's children: it frees them.
    openDialog_->setObjectName(QStringLiteral("OpenDialog"));
    openDialog_->setNameFilters({QStringLiteral("Tessavine project files (*.qzv)"), QStringLiteral("All Files (*)")});
    openDialog_->setDefaultSuffix(QStringLiteral("qzv"));
    openDialog_->setFileMode(QFileDialog::ExistingFile);
    openDialog_->setAcceptMode(QFileDialog::AcceptOpen);
    saveDialog_->setObjectName(QStringLiteral("SaveDialog"));
    // The save dialog copies the open dialog's filters, so both list the same file types.
    saveDialog_->setNameFilters(openDialog_->nameFilters());
    saveDialog_->setDefaultSuffix(QStringLiteral("qzv"));
    saveDialog_->setAcceptMode(QFileDialog::AcceptSave);
}

bool ProjectFiles::MayDropProject()
{
    if (!project_.IsModified())
        return true;
    // An answer of 0 writes the file, -1 keeps the project and stops the caller, and any other
    // answer drops the unsaved changes.
    switch (kit_.ShowMsg(QStringLiteral("You may loose the actual program data.\nDo you like to save them?"), 35)) {
    case 0:
        // A save that wrote nothing keeps the project: the caller stops.
        return WriteProjectFile(false);
    case -1:
        return false;
    default:
        return true;
    }
}

void ProjectFiles::StartEmpty()
{
    {
        // The window stays disabled only while the project is reset; the guard's scope ends before
        // the title and rows are redrawn.
        TDisableGuard disabled(&window_);
        project_.StartNew();
        actions_.disableSourceActions();
        SetProjectModified(false);
    }
    SetTitle(QString());
    // No rows left: the bar goes empty with them.
    tree_.RefreshAllNodes();
}

bool ProjectFiles::OpenProjectFile(const QString& fileName)
{
    StartEmpty();
    // Titled there, with the file's absolute path.
    if (!LoadProjectFile(fileName))
        return false;
    // Only a first source that already has a tree node gets selected, and only then is Analyze set
    // from the opened project.
    if (Source* first = NextSource(nullptr); first && first->Node()) {
        tree_.SelectSource(*first);
        actions_.setAnalyzeEnabled(project_.CanAnalyzeOpened());
    }
    SetProjectModified(false);
    return true;
}

bool ProjectFiles::LoadProjectFile(const QString& name)
{
    LogWrite(4, QStringLiteral("opening data file:\n") + name);
    QStringList messages;
    QString error;
    OpenResult result;
    {
        TDisableGuard disabled(&window_);
        // On success, messages collects notes that are shown afterwards; error carries the text
        // shown for Failed and Unreadable.
        result = project_.OpenFile(name, messages, error);
        // A dropped project replaces the rows without a new project first.
        if (result == OpenResult::Opened)
            tree_.RefreshAllNodes();
    }
    switch (result) {
    case OpenResult::Opened: break;
    // NotFound shows its own fixed text; error is not used in this case.
    case OpenResult::NotFound:
        LogWrite(2, QStringLiteral("File not found!!"));
        kit_.ShowMsg(QStringLiteral("File not found!!"), 16);
        return false;
    case OpenResult::Failed:
        // Wherever the name came from (the command line too): the message,
        // then the window goes on, with an empty project once the previous
        // one is gone.
        StartEmpty();
        [[fallthrough]];
    case OpenResult::Unreadable:
        kit_.ShowMsg(error, 16);
        return false;
    }
    // SetTitle also stores the name in the project, so Save writes to it later without asking.
    SetTitle(project_.FileName());
    actions_.update();
    SetProjectModified(false);
    if (!messages.isEmpty())
        kit_.ShowMsg(messages.join(QStringLiteral("\n")), 0x30);
    return true;
}

bool ProjectFiles::WriteProjectFile(bool asNew)
{
    // asNew discards the current name, so Save As always opens the dialog; an untitled project
    // opens it too.
    QString name = asNew ? QString() : project_.FileName();
    if (name.isEmpty()) {
        if (DialogKit::ExecFileDialog(*saveDialog_) != QDialog::Accepted || saveDialog_->selectedFiles().isEmpty())
            return false;
        name = saveDialog_->selectedFiles().first();
    }
    try {
        // The guard ends with the try block, so the window is enabled again before the error
        // message appears.
        const TDisableGuard disabled(&window_);
        project_.SaveFile(name);
    } catch (const Exception& e) {
        kit_.ShowMsg(e.Message(), 16);
        return false;
    }
    // The title and the actions follow what was written.
    SetTitle(project_.FileName());
    SetProjectModified(false);
    return true;
}

void ProjectFiles::SetTitle(const QString& fileName)
{
    project_.SetFileName(fileName);
    // The next save dialog offers this name; an empty name clears the choice.
    saveDialog_->selectFile(fileName);
    const QString name =
        fileName.isEmpty() ? QStringLiteral("(untitled)") : QLatin1Char('\'') + ShortenPath(fileName, 40) + QLatin1Char('\'');
    window_.setWindowTitle(QStringLiteral("Tessavine - ") + name);
}

void ProjectFiles::SetProjectModified(bool modified)
{
    project_.SetModified(modified);
    actions_.updateSave();
}

void ProjectFiles::NewAsked()
{
    if (MayDropProject()) {
        StartEmpty();
        actions_.update();
    }
}

void ProjectFiles::OpenAsked()
{
    if (!MayDropProject())
        return;
    if (DialogKit::ExecFileDialog(*openDialog_) != QDialog::Accepted || openDialog_->selectedFiles().isEmpty())
        return;
    OpenProjectFile(openDialog_->selectedFiles().first());
}

QString ProjectFiles::DialogFolder() const
{
    // Falls back to the save dialog's folder when the open dialog gives an empty path.
    const QString folder = openDialog_->directory().absolutePath();
    return folder.isEmpty() ? saveDialog_->directory().absolutePath() : folder;
}
