/*
 * Looks up the user's standard folders through QStandardPaths, creating each one when missing,
 * finds the running program's folder from the /proc/self/exe link, and identifies a folder by the
 * device and inode that stat() reports.
 */
#include "platform/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Ensure(QStandardPaths::StandardLocation where)
{
    QString path = QStandardPaths::writableLocation(where);
    if (path.isEmpty() || !QDir().mkpath(path))
        return {};
    // Trailing slashes are dropped but a lone "/" is kept, so "/home/u/" gives "/home/u".
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

} // namespace

QString DesktopFolder()
{
    return Ensure(QStandardPaths::DesktopLocation);
}

QString ConfigFolder()
{
    return Ensure(QStandardPaths::GenericConfigLocation);
}

QString DataFolder()
{
    return Ensure(QStandardPaths::GenericDataLocation);
}

QString ExeFolder()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return QFileInfo(QFile::decodeName(QByteArray(buf, n))).absolutePath();
}

QString HomeFolder()
{
    return QDir::cleanPath(QDir::homePath());
}

bool FolderIdentity(const QString& path, FolderId& id)
{
    struct stat st {};
    // stat() follows links, so a link to a folder gives the folder's own identity; a file or a
    // missing path returns false and leaves id as it was.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
}
