// Feeds arbitrary pattern texts and names to FileMatch and checks the matcher
// against a plain dynamic-programming reference on short inputs.
#include "filesystem/Filematch.h"
#include "foundation/Miscutils.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Whole-name wildcard match by table: row i, column j = pattern[..i) covers name[..j).
bool Reference(QStringView pattern, QStringView name)
{
    const qsizetype m = pattern.size(), n = name.size();
    std::vector<char> prev(size_t(n + 1), 0), cur(size_t(n + 1), 0);
    prev[0] = 1;
    for (qsizetype i = 1; i <= m; ++i) {
        const char16_t c = pattern[i - 1].unicode();
        cur[0] = c == u'*' && prev[0];
        for (qsizetype j = 1; j <= n; ++j) {
            if (c == u'*')
                cur[size_t(j)] = prev[size_t(j)] || cur[size_t(j - 1)];
            else
                cur[size_t(j)] = prev[size_t(j - 1)] && (c == u'?' || CharMatches(c, name[j - 1].unicode()));
        }
        prev.swap(cur);
    }
    return prev[size_t(n)] != 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Input: pattern text, a zero byte, then the path (both UTF-16 units).
    const char16_t* units = reinterpret_cast<const char16_t*>(data);
    const size_t count = size / 2;
    std::vector<char16_t> copy(units, units + count);
    size_t split = 0;
    while (split < count && copy[split] != 0)
        ++split;
    const QString text = QString::fromUtf16(copy.data(), qsizetype(split));
    const QString path = split < count ? QString::fromUtf16(copy.data() + split + 1, qsizetype(count - split - 1))
                                       : QString();

    for (const uint8_t kind : {FileMatch::Include, FileMatch::Exclude}) {
        const FileMatch list(kind, text);
        const bool matched = list.Match(path);
        list.GetTextOrAll(true);

        // Parsing the list's own text again gives a list that answers alike.
        const FileMatch again(kind, list.GetText());
        if (again.Match(path) != matched)
            std::abort();

        if (list.IsEmpty() || path.isEmpty() || text.size() > 64 || path.size() > 64)
            continue;
        const QStringView name = QStringView(path).sliced(FileMatch::NameStart(path));
        bool expected = false;
        for (const QString& piece : list.GetText().split(u';')) {
            if (!piece.isEmpty() && Reference(piece, name))
                expected = true;
        }
        if (expected != matched)
            std::abort();
    }
    return 0;
}
