/*
 * Fills a SEARCHENTRY for one path as a directory listing would show it. Without a root, the path
 * is lstat'd and a link is replaced by its target's status when the target exists. With a root,
 * the path is resolved through BeneathParent and read by fstatat without following links, so a
 * link is marked as a reparse point. Describe turns the status into a name, attribute bits, a size
 * and a last-write time.
 */
#include "platform/PathEntry.h"

#include "platform/OsError.h"
#include "platform/PosixFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The entry of that name as st describes it; a link found beneath a root
// (st from the link itself) is neither a file nor a folder.
void Describe(const struct stat& st, QStringView name, bool beneath, SEARCHENTRY& out)
{
    // Folder, link and read-only exclude one another, in that order of priority, while hidden
    // comes from a leading dot and can join any of them. For example, a folder ".cache" gets
    // DIRECTORY|HIDDEN, and folders always report size 0.
    out.name = name.toString();
    out.attributes = 0;
    if (S_ISDIR(st.st_mode))
        out.attributes |= FILE_ATTRIBUTE_DIRECTORY;
    else if (beneath && S_ISLNK(st.st_mode))
        out.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    else if (!(st.st_mode & S_IWUSR))
        out.attributes |= FILE_ATTRIBUTE_READONLY;
    if (out.name.startsWith(u'.'))
        out.attributes |= FILE_ATTRIBUTE_HIDDEN;
    out.size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
    out.time = FileTimeFromTimespec(st.st_mtim);
}

} // namespace

bool QueryPathEntry(const QString& path, SEARCHENTRY& out, const RootFolder* root)
{
    QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (root) {
        // The last error is the caller's.
        const uint32_t kept = GetLastError();
        // Trailing slashes are trimmed so that the last component, not an empty name, is resolved.
        while (name.size() > 1 && name.endsWith('/'))
            name.chop(1);
        BeneathParent at;
        const bool found = at.Resolve(name, root) && ::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        // The saved code is restored whether or not resolution and fstatat succeeded.
        SetLastError(kept);
        if (!found)
            return false;
    } else if (::lstat(name.constData(), &st) != 0) {
        return false;
    }
    // A dangling link keeps its own lstat status and is then described from that.
    if (S_ISLNK(st.st_mode) && !root) {
        struct stat target;
        if (::stat(name.constData(), &target) == 0)
            st = target;
    }
    // The name comes from the QString after the same slash trim: "/a/b/" gives "b", and "/" gives
    // an empty name.
    QStringView base = path;
    while (base.size() > 1 && base.endsWith(u'/'))
        base.chop(1);
    Describe(st, base.mid(base.lastIndexOf(u'/') + 1), root != nullptr, out);
    return true;
}

bool QueryPathEntry(const BeneathParent& at, SEARCHENTRY& out)
{
    // Without resolution beneath a root, this falls back to the path form, which follows links.
    if (!at.Beneath())
        return QueryPathEntry(QFile::decodeName(at.Path()), out);
    struct stat st;
    if (::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    Describe(st, QFile::decodeName(at.Name()), true, out);
    return true;
}

bool CreateOneFolder(const QString& path, const RootFolder* root)
{
    BeneathParent at;
    // Only the last level is made, so a missing parent makes mkdirat fail.
    return at.Resolve(QFile::encodeName(path), root) && ::mkdirat(at.Dir(), at.Name(), 0777) == 0;
}
