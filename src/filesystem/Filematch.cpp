#include "filesystem/Filematch.h"

#include "foundation/Miscutils.h"
#include "platform/Folders.h"

namespace {

// "*" any run (none included), "?" exactly one unit, anything else through
// CharMatches with the pattern's unit first. Backtracks only to the last "*":
// that covers every run a "*" may take, in O(pattern x name) without
// recursion.
bool WildMatch(QStringView pattern, QStringView name)
{
    qsizetype p = 0, n = 0;
    qsizetype star = -1, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            const char16_t c = pattern[p].unicode();
            if (c == u'*') {
                star = p++;
                resume = n;
                continue;
            }
            if (c == u'?' || CharMatches(c, name[n].unicode())) {
                ++p;
                ++n;
                continue;
            }
        }
        if (star < 0)
            return false;
        p = star + 1;
        n = ++resume;
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

} // namespace

FileMatch::FileMatch(uint8_t kind, QStringView text) : kind_(kind)
{
    // One pass over the text: each ";" ends a pattern, a folder in front of
    // a pattern is dropped, a ";" at the very end adds nothing.
    qsizetype nameAt = 0;
    for (qsizetype i = 0;; ++i) {
        if (i == text.size() || text[i] == u';') {
            patterns_.push_back(LowerText(text.sliced(nameAt, i - nameAt)));
            if (i + 1 >= text.size())
                break;
            nameAt = i + 1;
        } else if (text[i] == PathDelim) {
            nameAt = i + 1;
        }
    }
}

QString FileMatch::GetText() const
{
    QString text = patterns_.front();
    for (size_t i = 1; i < patterns_.size(); ++i)
        text += u';' + patterns_[i];
    return text;
}

QString FileMatch::GetTextOrAll(bool withDefault) const
{
    QString text = GetText();
    if (kind_ == Include && withDefault && text.isEmpty())
        text = QStringLiteral("*.*");
    return text;
}

bool FileMatch::Match(QStringView path) const
{
    if (IsEmpty())
        return kind_ == Include;
    const int start = NameStart(path);
    if (start < 0)
        return false;
    const QStringView name = path.sliced(start);
    // An empty pattern further on (from ";;" or an empty editor line) is
    // skipped: it must not cut the patterns after it out of the list.
    for (const QString& pattern : patterns_) {
        if (!pattern.isEmpty() && WildMatch(pattern, name))
            return true;
    }
    return false;
}

int FileMatch::NameStart(QStringView path)
{
    if (path.isEmpty())
        return -1;
    return int(path.lastIndexOf(PathDelim) + 1);
}
