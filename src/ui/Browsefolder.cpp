/*
 * Runs a modal, folders-only file dialog and turns its answer into one cleaned absolute path. The
 * result is empty when the user cancels or picks nothing that is an existing folder.
 */
#include "ui/Browsefolder.h"

#include "ui/DialogKit.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

QString DialogFolderPicker::BrowseFolder(QWidget* owner, const QString& title, const QString& start)
{
    QFileDialog dialog(owner ? owner->window() : nullptr, title);
    dialog.setObjectName(QStringLiteral("BrowseFolder"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // A folder that no longer exists leaves the dialog at its default place.
    if (!start.isEmpty() && QFileInfo(start).isDir())
        dialog.setDirectory(start);
    if (DialogKit::ExecFileDialog(dialog) != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || !QFileInfo(chosen.first()).isDir())
        return QString();
    // cleanPath drops trailing separators and "." or ".." parts; for example, /a/b/../c/ becomes
    // /a/c.
    return QDir::cleanPath(QFileInfo(chosen.first()).absoluteFilePath());
}
