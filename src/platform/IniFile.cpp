/*
 * Holds an ini file as parsed lines grouped into section blocks, so a key can be set or a section
 * removed while every other line's bytes are written back as they were. Current() is the hub. It
 * stats the file and reuses the cached Content while device, inode, size and both timestamps
 * match; otherwise it reads and parses the file again, recording any read error or ownership
 * refusal. Writers copy that content, change the copy, store it whole and then replace the cache.
 * Between BeginUpdate and UpdateFile, changes go only into the cache, which Current() then returns
 * without touching the disk.
 */
#include "platform/IniFile.h"

#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/OsError.h"
#include "platform/OwnFile.h"
#include "platform/Text.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// Larger files are no ini files of ours; reading them whole could exhaust memory.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

// Two snapshots are equal only when device, inode, size and both timestamps match to the
// nanosecond, so a file renamed into place (new inode) or given new permissions (new ctime) is
// read again.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    explicit Identity(const struct stat& st = {})
        : dev(st.st_dev), ino(st.st_ino), size(st.st_size), mtime(st.st_mtim), ctime(st.st_ctim)
    {
    }
    bool operator==(const Identity& o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

// Only spaces and tabs are trimmed, so Parse removes a trailing "\r" before it calls this.
QStringView TrimBlanks(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b] == u' ' || s[b] == u'\t'))
        ++b;
    while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t'))
        --e;
    return s.sliced(b, e - b);
}

// Names are compared in this form: " Name " and "name" both give the key "name".
QString NameKey(QStringView name)
{
    return LowerText(TrimBlanks(name));
}

bool HasLineBreak(const QString& s)
{
    return s.contains(u'\n') || s.contains(u'\r');
}

} // namespace

struct TIniFile::Content {
    enum class Kind : uint8_t { Blank, Other, Section, Key };
    struct Line {
        QByteArray raw; // the line's bytes as in the file, without its "\n"
        Kind kind = Kind::Blank;
        QString name;   // section or key name, trimmed and lower-cased
        QString value;  // a key's value, trimmed
    };

    // The lines in blocks: the first holds what comes before the first
    // section header, each other one a header and the lines up to the next.
    // A key goes into its own block, so no other block moves.
    using Block = std::vector<Line>;
    std::vector<Block> blocks = std::vector<Block>(1);
    bool exists = false;
    int readError = 0; // errno of a file that is there but could not be read
    bool refused = false; // another account owns the file or may write it
    Identity id;
    unsigned mode = 0; // permission bits of the existing file

    // raw keeps the exact bytes, so unchanged lines are written back byte for byte. A header's
    // name runs to the first ']', or to the end when there is none, so "[Main] ; c" names "main".
    // A key needs something before its first '=': "=x" stays Other. The byte-order mark is dropped
    // only from the file's first line.
    static Line Parse(QByteArray raw, bool first)
    {
        Line line;
        QString text = QString::fromUtf8(raw);
        line.raw = std::move(raw);
        if (first && text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        if (text.endsWith(u'\r'))
            text.chop(1);
        const QStringView t = TrimBlanks(text);
        if (t.isEmpty()) {
            line.kind = Kind::Blank;
            return line;
        }
        if (t.startsWith(u'[')) {
            const qsizetype close = t.indexOf(u']');
            line.kind = Kind::Section;
            line.name = NameKey(close < 0 ? t.sliced(1) : t.sliced(1, close - 1));
            return line;
        }
        line.kind = Kind::Other;
        const qsizetype eq = t.indexOf(u'=');
        if (eq > 0) {
            line.name = NameKey(t.first(eq));
            if (!line.name.isEmpty()) {
                line.kind = Kind::Key;
                line.value = TrimBlanks(t.sliced(eq + 1)).toString();
            }
        }
        return line;
    }

    static Line MakeSection(const QString& section)
    {
        // New lines go through Parse so that raw and the parsed name agree: " Main " becomes the
        // line "[Main]" with the name "main".
        return Parse(("[" + TrimBlanks(section).toString() + "]").toUtf8(), false);
    }

    static Line MakeKey(const QString& key, const QString& value)
    {
        // The value is written untrimmed, and Parse trims only the parsed copy, so "k=  v" reads
        // back as "v".
        return Parse((TrimBlanks(key).toString() + "=" + value).toUtf8(), false);
    }

    // A line read from the file, in order.
    void AddLine(Line line)
    {
        // A header opens a new block, and the blank lines before it stay at the end of the
        // previous block.
        if (line.kind == Kind::Section)
            blocks.emplace_back();
        blocks.back().push_back(std::move(line));
        indexed = false;
    }

    // The block of each section's first header, so that a file of many
    // sections is read and written in one pass; built on first use.
    mutable std::unordered_map<QString, qsizetype> sections;
    mutable bool indexed = false;

    // The block of the section; -1 when there is none.
    qsizetype FindSection(const QString& name) const
    {
        // The index is rebuilt after any change that cleared indexed; emplace keeps the first
        // block of a name, so a duplicate section resolves to its first occurrence.
        if (!indexed) {
            sections.clear();
            for (size_t b = 1; b < blocks.size(); ++b)
                sections.emplace(blocks[b].front().name, qsizetype(b));
            indexed = true;
        }
        const auto it = sections.find(name);
        return it == sections.end() ? -1 : it->second;
    }

    // A new section at the end, after a blank line; returns its block.
    Block& AppendSection(const QString& section)
    {
        const Block& last = blocks.back();
        // A blank line separates the new header from earlier text unless the text already ends
        // with one; an empty file gets none and starts with the header.
        if (!last.empty() && last.back().kind != Kind::Blank)
            blocks.back().push_back({});
        blocks.push_back({MakeSection(section)});
        // A stale index is rebuilt anyway on its next use, so it is extended only while valid.
        if (indexed)
            sections.emplace(blocks.back().front().name, qsizetype(blocks.size() - 1));
        return blocks.back();
    }

    // Removes every block of the section; false when there was none.
    bool EraseSection(const QString& name)
    {
        // Block 0, the text before any header, is never removed; remove_if keeps the other blocks
        // in order, and block numbers shift, so the index goes stale.
        const auto gone = std::remove_if(blocks.begin() + 1, blocks.end(),
                                         [&name](const Block& b) { return b.front().name == name; });
        if (gone == blocks.end())
            return false;
        blocks.erase(gone, blocks.end());
        indexed = false;
        return true;
    }

    const Line* FindKey(const QString& section, const QString& key) const
    {
        const qsizetype b = FindSection(NameKey(section));
        if (b < 0)
            return nullptr;
        const QString k = NameKey(key);
        // Only the first block of the section is searched, and its first matching key wins; the
        // header line is a Section and never matches.
        for (const Line& l : blocks[b])
            if (l.kind == Kind::Key && l.name == k)
                return &l;
        return nullptr;
    }

    // Every line gets "\n", so a file read without a final newline is written with one; a "\r"
    // stays inside raw, so CRLF lines keep it.
    QByteArray Text() const
    {
        QByteArray data;
        for (const Block& b : blocks)
            for (const Line& l : b) {
                data += l.raw;
                data += '\n';
            }
        return data;
    }
};

// Only the nine permission bits of fileMode are kept.
TIniFile::TIniFile(QString fileName, unsigned fileMode, QString ownRole)
    : fileName_(std::move(fileName)), fileMode_(fileMode & 0777), ownRole_(std::move(ownRole))
{
}

TIniFile::~TIniFile() = default;

TIniFile::Content& TIniFile::Current() const
{
    // While writes are held, the cache is what reads see, and changes on disk go unnoticed.
    if (pending_)
        return *cache_;
    const QByteArray path = QFile::encodeName(fileName_);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        // A missing file is no error: the content is empty and reads give defaults. The empty
        // content is rebuilt only when the cached state differs, so repeated misses reuse it.
        const int err = errno == ENOENT ? 0 : errno;
        if (!cache_ || cache_->exists || cache_->readError != err) {
            cache_ = std::make_unique<Content>();
            cache_->readError = err;
        }
        return *cache_;
    }
    if (cache_ && cache_->exists && cache_->id == Identity(st))
        return *cache_;

    auto c = std::make_unique<Content>();
    // O_NONBLOCK: a FIFO put in the file's place must not hang the reader.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // A file removed between stat and open gives ENOENT and is treated as missing.
    if (fd < 0) {
        c->readError = errno == ENOENT ? 0 : errno;
        cache_ = std::move(c);
        return *cache_;
    }
    QByteArray data;
    int err = 0;
    // The checks use fstat of the open descriptor, so they judge the file actually read, whatever
    // the path names later. A refused file is left unparsed, with no read error.
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!ownRole_.isEmpty() && (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0))
        c->refused = true;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (st.st_size > kMaxFileSize)
        err = EFBIG;
    else {
        // Reading runs to end of file instead of trusting st_size: a full buffer grows by 4096
        // bytes, and reading stops with EFBIG once it passes kMaxFileSize.
        data.resize(qsizetype(st.st_size));
        qsizetype done = 0;
        for (;;) {
            if (done == data.size())
                data.resize(done + 4096); // the file grew since fstat
            const ssize_t n = ::read(fd, data.data() + done, size_t(data.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                err = errno;
                break;
            }
            if (n == 0)
                break;
            done += n;
            if (done > kMaxFileSize) {
                err = EFBIG;
                break;
            }
        }
        data.truncate(done);
    }
    ::close(fd);

    // A refused or unreadable file is still recorded with its identity, so the failure is kept
    // until the file changes on disk.
    c->exists = true;
    c->readError = err;
    c->id = Identity(st);
    c->mode = unsigned(st.st_mode & 0777);
    if (err == 0 && !data.isEmpty()) {
        // A final "\n" is dropped before the split, so it adds no empty line: "a=1\nb=2\n" gives
        // two lines, and "a=1\n\n" gives "a=1" and one blank line.
        if (data.endsWith('\n'))
            data.chop(1);
        const QList<QByteArray> raws = data.split('\n');
        for (qsizetype i = 0; i < raws.size(); ++i)
            c->AddLine(Content::Parse(raws[i], i == 0));
    }
    cache_ = std::move(c);
    return *cache_;
}

void TIniFile::Fail(int err) const
{
    // The message gives the Win32-style code that Win32CodeFromErrno maps from errno, followed by
    // the system's text.
    throw Exception(Format("Cannot write %s: (%u) %s", fileName_, Win32CodeFromErrno(err), ErrnoText(err)));
}

// A refused file throws its refusal text, and any read error throws, so that rewriting never drops
// content that could not be read.
const TIniFile::Content& TIniFile::Writable()
{
    const Content& c = Current();
    if (c.refused)
        throw Exception(ReadProblem());
    if (c.readError != 0)
        Fail(c.readError);
    return c;
}

QString TIniFile::ReadProblem() const
{
    const Content& c = Current();
    if (c.refused)
        return Format("The %s %s is not owned by this account or is writable by others; it is not used.", ownRole_,
                      fileName_);
    if (c.readError != 0)
        return Format("Cannot read %s: (%u) %s", fileName_, Win32CodeFromErrno(c.readError), ErrnoText(c.readError));
    return {};
}

bool TIniFile::Refused() const
{
    return Current().refused;
}

void TIniFile::CheckReadable() const
{
    const QString problem = ReadProblem();
    if (!problem.isEmpty())
        throw Exception(problem);
}

void TIniFile::Store(Content& content)
{
    // A rewritten file keeps its bits unless the owner asked for fixed ones; a
    // new one without fixed bits gets the umask's reduction through open().
    const bool exactBits = fileMode_ != 0 || content.exists;
    // Example: fileMode_ 0600 always gives 0600; with no fixed mode, an existing 0644 file stays
    // 0644; a new file gets 0666 less the umask, such as 0644 under 022.
    const unsigned bits = fileMode_ != 0 ? fileMode_ : content.exists ? content.mode : 0666;
    const QByteArray data = content.Text();
    if (const WholeWriteFailure failed =
            WriteFileWhole(fileName_, data.constData(), size_t(data.size()), bits, exactBits, ExistingFile::Replace))
        throw Exception(Format("Cannot write %s: %s", fileName_, failed.Text()));

    const QByteArray path = QFile::encodeName(fileName_);
    struct stat st {};
    // The stored file is stat'ed again so the cache gets the new file's identity; when stat fails,
    // the bits asked for and an empty identity are recorded.
    const bool known = ::stat(path.constData(), &st) == 0;
    content.exists = true;
    content.readError = 0;
    content.mode = known ? unsigned(st.st_mode & 0777) : bits;
    content.id = known ? Identity(st) : Identity();
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const Content::Line* line = Current().FindKey(section, key);
    return line ? line->value : def;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    const Content::Line* line = Current().FindKey(section, key);
    if (!line)
        return def;
    bool ok = false;
    // Base 10 only: "0x10" gives def, as does a value outside int such as "3000000000".
    const int value = line->value.toInt(&ok, 10);
    return ok ? value : def;
}

bool TIniFile::SectionExists(const QString& section) const
{
    return Current().FindSection(NameKey(section)) >= 0;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const
{
    return Current().FindKey(section, key) != nullptr;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    const QString s = NameKey(section), k = NameKey(key);
    // These names would parse back differently: a ']' ends a header early, a key starting with '['
    // reads as a header, and an '=' in a key splits it.
    if (s.isEmpty() || s.contains(u']') || HasLineBreak(s) || k.isEmpty() || k.startsWith(u'[') ||
        k.contains(u'=') || HasLineBreak(k) || HasLineBreak(value))
        throw Exception(Format("Cannot write %s: a line break or a misplaced bracket or equal sign in [%s] %s",
                               fileName_, section, key));

    // Held writes change only the cache; nothing is stored until UpdateFile.
    if (pending_) {
        SetKey(*cache_, section, key, value);
        return;
    }
    // The copy is changed so that a failed Store leaves the cache matching the disk; an unchanged
    // line returns before any write.
    Content next = Writable();
    if (!SetKey(next, section, key, value))
        return;
    Store(next);
    *cache_ = std::move(next);
}

bool TIniFile::SetKey(Content& content, const QString& section, const QString& key, const QString& value) const
{
    const QString s = NameKey(section), k = NameKey(key);
    Content::Line line = Content::MakeKey(key, value);
    const qsizetype b = content.FindSection(s);
    if (b < 0) {
        content.AppendSection(section).push_back(std::move(line));
        return true;
    }
    Content::Block& block = content.blocks[b];
    // A new key goes after the last non-blank line of the section's first block, so the blank
    // lines before the next header stay below it: in "[a]\nx=1\n\n" a new y lands between x=1 and
    // the blank line. A section with only blank lines gets it right after the header.
    qsizetype insertAt = 1;
    qsizetype found = -1;
    for (qsizetype i = 1; i < qsizetype(block.size()); ++i) {
        const Content::Line& l = block[i];
        if (l.kind == Content::Kind::Key && l.name == k) {
            found = i;
            break;
        }
        if (l.kind != Content::Kind::Blank)
            insertAt = i + 1;
    }
    if (found >= 0) {
        // raw is compared, so " K = v " is rewritten as "K=v" even when the value is the same; an
        // identical line is still rewritten when the file's bits differ from a fixed mode.
        const bool bitsRight = fileMode_ == 0 || content.mode == fileMode_;
        if (block[found].raw == line.raw && bitsRight)
            return false;
        block[found] = std::move(line);
    } else {
        block.insert(block.begin() + insertAt, std::move(line));
    }
    return true;
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::EraseSection(const QString& section)
{
    const QString s = NameKey(section);
    // Removing a missing section writes nothing.
    const auto erase = [&s](Content& content) { return content.EraseSection(s); };
    if (pending_) {
        erase(*cache_);
        return;
    }
    Content next = Writable();
    if (!erase(next))
        return;
    Store(next);
    *cache_ = std::move(next);
}

void TIniFile::BeginUpdate()
{
    // Fails before any write is held when the file is refused or unreadable; after this, cache_
    // holds the content the held writes change.
    Writable();
    pending_ = true;
}

void TIniFile::UpdateFile()
{
    if (!pending_)
        return;
    // pending_ is cleared first so that, if Store throws, reads go back to the file on disk.
    pending_ = false;
    try {
        Store(*cache_);
    } catch (...) {
        // The held writes are not on disk: the next read sees the file.
        cache_.reset();
        throw;
    }
}
