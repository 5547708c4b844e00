#include "platform/UserName.h"

#include <QFile>

#include <pwd.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <vector>

QString FileSystemUserName()
{
    // setfsuid never fails loudly; with an invalid id it changes nothing and
    // returns the current file-system uid.
    const uid_t uid = uid_t(::setfsuid(uid_t(-1)));
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> buffer(static_cast<size_t>(size));
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return QFile::decodeName(found->pw_name);
}
