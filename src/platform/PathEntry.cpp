#include "platform/PathEntry.h"

#include <QFile>

#include <sys/stat.h>

bool QueryPathEntry(const QString& path, SEARCHENTRY& out)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        if (::stat(name.constData(), &target) == 0)
            st = target;
    }
    QStringView base = path;
    while (base.size() > 1 && base.endsWith(u'/'))
        base.chop(1);
    out.name = base.mid(base.lastIndexOf(u'/') + 1).toString();
    out.attributes = 0;
    if (S_ISDIR(st.st_mode))
        out.attributes |= 0x10;
    else if (!(st.st_mode & S_IWUSR))
        out.attributes |= 0x1;
    if (out.name.startsWith(u'.'))
        out.attributes |= 0x2;
    out.size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
    out.time = FileTimeFromTimespec(st.st_mtim);
    return true;
}

bool CreateOneFolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    return ::mkdir(name.constData(), 0777) == 0;
}
