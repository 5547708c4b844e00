#include "foundation/Miscutils.h"

#include "foundation/Log.h"
#include "platform/Folders.h"
#include "platform/Format.h"
#include "platform/PosixFile.h"
#include "platform/UserName.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string>

int64_t ParseSizeText(QStringView text, bool* error)
{
    const auto fail = [error] {
        if (error)
            *error = true;
        return int64_t(0);
    };
    // The number part: digits with '.' or ',' as the decimal separator.
    // Converted here, never through the locale.
    std::string number;
    int separators = 0;
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'.' || c == u',') {
            ++separators;
            number += '.';
        } else if (c >= u'0' && c <= u'9') {
            number += char(c);
        } else {
            break;
        }
    }
    if (separators > 1 || number.size() == size_t(separators))
        return fail();
    double value = 0;
    const char* end = number.data() + number.size();
    const auto [stop, ec] = std::from_chars(number.data(), end, value);
    if (ec != std::errc() || stop != end)
        return fail();

    while (i < text.size() && text[i] == u' ')
        ++i;
    if (i < text.size()) {
        switch (LowerCharUnit(text[i].unicode())) {
        case u'g': value *= double(1u << 30); break;
        case u'm': value *= double(1u << 20); break;
        case u'k': value *= double(1u << 10); break;
        default: break;
        }
    }
    // A size beyond the signed 64-bit range cannot be held: a failure, never
    // an undefined conversion.
    if (!(value < 9223372036854775808.0))
        return fail();
    if (error)
        *error = false;
    return int64_t(value);
}

QString DurationText(uint32_t seconds)
{
    return Format("%2u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

QString TimeStampText()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return Format("%02u%02u%02u%02u%02u%02u", unsigned(d.year() % 100), unsigned(d.month()),
                  unsigned(d.day()), unsigned(t.hour()), unsigned(t.minute()), unsigned(t.second()));
}

QDateTime FileTimeToLocalDateTime(FILETIME time)
{
    constexpr int64_t epochMs = int64_t(kFileTimeUnixEpoch) * 1000;
    const int64_t ms = int64_t(time / 10000) - epochMs;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

QString ShortenPath(QStringView path, int n)
{
    if (n < 10)
        n = 10;
    // Paths keep their case: a lower-cased one would name nothing here.
    if (path.size() <= n)
        return path.toString();
    QString out;
    out.reserve(n);
    out.append(path.left(7)).append(QStringLiteral("...")).append(path.right(n - 10));
    return out;
}

int CommonPrefixLength(QStringView name, QStringView pattern)
{
    const qsizetype n = std::min(name.size(), pattern.size());
    qsizetype i = 0;
    while (i < n && CharMatches(name[i].unicode(), pattern[i].unicode()))
        ++i;
    return int(i);
}

int TextPos(QStringView text, QStringView pattern)
{
    if (pattern.size() > text.size())
        return -1;
    for (qsizetype at = 0; at + pattern.size() <= text.size(); ++at) {
        qsizetype j = 0;
        while (j < pattern.size() && CharMatches(text[at + j].unicode(), pattern[j].unicode()))
            ++j;
        if (j == pattern.size())
            return int(at);
    }
    return -1;
}

void LowerCaseInPlace(QString& text)
{
    LowerTextInPlace(text);
}

QString ExtractFolder(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(PathDelim);
    return slash < 0 ? path : path.left(slash + 1);
}

bool GetShellFolder(int csidl, QString& path)
{
    QString folder;
    switch (csidl & ~CSIDL_FLAG_CREATE) {
    case CSIDL_DESKTOP: folder = DesktopFolder(); break;
    case CSIDL_COMMON_APPDATA: folder = ConfigFolder(); break;
    default: break;
    }
    if (folder.isEmpty())
        return false;
    path = folder;
    return true;
}

QString GetExeFolder()
{
    static const QString cache = [] {
        QString folder = ExeFolder();
        if (!folder.isEmpty() && !folder.endsWith(PathDelim))
            folder += PathDelim;
        return folder;
    }();
    return cache;
}

QString GetAppDataFolder()
{
    // Filled on first success; a failed creation leaves the bare folder (or
    // nothing) in it, as the lookup wrote it.
    static std::mutex lock;
    static QString cache;
    const std::lock_guard<std::mutex> guard(lock);
    if (!cache.isEmpty())
        return cache;
    GetShellFolder(CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, cache);
    QString folder = cache.isEmpty() ? GetExeFolder() : cache + PathDelim;
    if (folder.isEmpty())
        return cache;
    folder += QStringLiteral("Tessavine");
    if (PathExists(folder, true) > 0 || CreateOneFolder(folder))
        cache = folder;
    return cache;
}

QString GetCurrentUserName()
{
    return FileSystemUserName();
}

bool FindFirstEntry(SEARCHENTRY& out, const QString& path, const RootFolder* root)
{
    return QueryPathEntry(path, out, root);
}

int PathExists(const QString& path, bool wantFolder, const RootFolder* root)
{
    SEARCHENTRY entry;
    if (!FindFirstEntry(entry, path, root))
        return 0;
    return ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == wantFolder ? 1 : -1;
}

bool VerifyPath(const QString& path, const RootFolder* root)
{
    // Walks up while folders are missing, then creates them top down. The
    // walk ends at the root (it always exists) or at a name without a folder
    // above it (nothing to create); a loop rather than recursion, so a deep
    // path costs no stack.
    QStringList missing;
    QString current = path;
    for (;;) {
        const qsizetype slash = current.lastIndexOf(PathDelim);
        if (slash < 0)
            break;
        if (LogEnabled(5))
            AppLog->Write(5, QStringLiteral("Verify Path:\n \"") + current + u'"');
        if (slash == 0)
            break;
        QString folder = current.left(slash);
        // Beneath a root the walk ends at the root, which exists.
        if (root && folder.size() < root->Path().size())
            break;
        const int found = PathExists(folder, true, root);
        if (found > 0)
            break;
        if (found < 0)
            return false;
        missing.append(folder);
        current = std::move(folder);
    }
    for (qsizetype i = missing.size() - 1; i >= 0; --i) {
        if (!CreateOneFolder(missing[i], root))
            return false;
    }
    return true;
}

int CopyToBuffer(void* buffer, int capacity, QStringView text)
{
    if (!buffer || capacity < 2)
        return 0;
    // Whole code units only, so the terminator stays aligned.
    const qsizetype room = (capacity - 2) / 2;
    const qsizetype units = std::min(room, text.size());
    const size_t bytes = size_t(units) * 2;
    char* out = static_cast<char*>(buffer);
    std::memcpy(out, text.utf16(), bytes);
    out[bytes] = 0;
    out[bytes + 1] = 0;
    return int(bytes) + 2;
}
