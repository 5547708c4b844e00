#include "ui/ProcessSeam.h"

#include <QProcess>

bool RealProcessSeam::StartDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

bool RealProcessSeam::OpenAddress(const QString& address)
{
    return QProcess::startDetached(QStringLiteral("xdg-open"), {address});
}
