/*
 * Holds the running program's form of the seam: plain detached starts, the desktop opener for
 * addresses, and programs started under an account. It also holds the absolute-path check that
 * OpenFolderView makes before asking the seam, so a relative or option-like text never reaches the
 * opener.
 */
#include "ui/ProcessSeam.h"

#include "filesystem/Password.h"

#include <QDir>
#include <QProcess>

bool OpenFolderView(ProcessSeam& seam, const QString& folder)
{
    if (!QDir::isAbsolutePath(folder))
        return false;
    return seam.OpenAddress(folder);
}

bool RealProcessSeam::StartDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

bool RealProcessSeam::OpenAddress(const QString& address)
{
    // QProcess passes the address as a single argument, with no shell in between.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {address});
}

bool RealProcessSeam::StartAs(const QString& program, const QStringList& arguments, TPassword& account)
{
    // The arguments are final: no parameters left to split.
    return account.RunProgram(program, QString(), true, arguments);
}
