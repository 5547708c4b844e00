// Stands in for the program's folder picker until it is wired in.

#include "ui/SourceAdd.h"

#include <QFileDialog>

QString PickFolder(QWidget* owner, const QString& title, const QString& start)
{
    return QFileDialog::getExistingDirectory(owner, title, start,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}
