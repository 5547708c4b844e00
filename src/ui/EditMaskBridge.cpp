// Stands in for the program's mask-list editor until it is wired in: one
// pattern a line.

#include "ui/SourceAdd.h"

#include <QInputDialog>

bool EditMaskText(QWidget* owner, const QString& title, QString& text)
{
    bool ok = false;
    const QString lines = QInputDialog::getMultiLineText(owner, title, QStringLiteral("One pattern a line:"),
                                                         QString(text).replace(u';', u'\n'), &ok);
    if (!ok)
        return false;
    QStringList patterns;
    for (const QString& line : lines.split(u'\n'))
        if (!line.trimmed().isEmpty())
            patterns << line.trimmed();
    text = patterns.join(u';');
    return true;
}
