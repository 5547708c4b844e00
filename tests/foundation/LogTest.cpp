#include "foundation/Log.h"

#include "TestSupport.h"
#include "platform/Folders.h"
#include "platform/OsError.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <atomic>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lines of UTF-16LE log bytes (a leading byte-order mark skipped).
QStringList Lines(QByteArray bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        bytes.remove(0, 2);
    QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    EXPECT_TRUE(text.isEmpty() || text.endsWith(u'\n'));
    QStringList lines = text.split(u'\n');
    lines.removeLast();
    return lines;
}

// Text lines only: every one begins with its three-character prefix, a
// header with its level.
QStringList TextLines(const QByteArray& bytes)
{
    QStringList out;
    for (const QString& line : Lines(bytes)) {
        if (line.startsWith(u' '))
            out << line;
    }
    return out;
}

// Writes the messages through a log of its own at level 6 and returns the
// text lines of the file.
QStringList Logged(const std::vector<QString>& messages)
{
    TLog log;
    log.SetLevel(6);
    for (const QString& m : messages)
        log.Write(5, m);
    log.Sync();
    return TextLines(ReadBytes(log.FileName()));
}

QString Repeat(char16_t c, int n)
{
    return QString(n, QChar(c));
}

const QString kFace = QString::fromUtf16(u"\U0001F600"); // a surrogate pair

} // namespace

TEST(Log, ShortRunGivesExactBytesOnTheDesktop)
{
    const QString name = QStringLiteral("/tessavine_") + QDate::currentDate().toString(u"MMdd") + ".log";
    ASSERT_TRUE(DesktopFolder().startsWith(TestHome()));
    {
        // An earlier run's file of the same day is replaced.
        QFile old(DesktopFolder() + name);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier run");
    }
    TLog log;
    EXPECT_EQ(log.FileName(), DesktopFolder() + name);
    log.SetLevel(4);
    log.Write(4, QStringLiteral("abc\ndef"));
    log.Sync();

    const QByteArray bytes = ReadBytes(log.FileName());
    const QStringList lines = Lines(bytes);
    ASSERT_EQ(lines.size(), 3) << bytes.toHex().toStdString();
    // The creating thread's header ends after the two blanks.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^4 \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  $")).match(lines[0]).hasMatch())
        << lines[0].toStdString();
    const QString text = lines[0] + "\n   abc\n   def\n";
    QByteArray expected("\xFF\xFE");
    for (QChar c : text)
        expected += QByteArray(1, char(c.unicode() & 0xFF)) + QByteArray(1, char(c.unicode() >> 8));
    EXPECT_EQ(bytes.toHex(), expected.toHex());
}

unsigned ModeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

// The log writes only into a regular file of this account's own at its name,
// never through a symbolic or hard link and never into another account's
// file; such a name drops the text. A file it makes or takes over is private.
TEST(Log, WritesOnlyIntoAPrivateFileOfItsOwn)
{
    const QString path = TLog().FileName();
    const QString victim = TestHome() + "/victim";
    const QByteArray kept = "not the log's";
    struct Case {
        const char* what;
        std::function<void()> plant; // puts something at the log's name
        bool refused;
    };
    const Case cases[] = {
        {"a symbolic link", [&] { ASSERT_TRUE(QFile::link(victim, path)); }, true},
        {"a hard link", [&] { ASSERT_EQ(::link(QFile::encodeName(victim), QFile::encodeName(path)), 0); }, true},
        {"another account's file",
         [&] {
             QFile::copy(victim, path);
             ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
         },
         true},
        {"an earlier run's file others can read",
         [&] {
             QFile::copy(victim, path);
             ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
         },
         false},
        {"nothing", [] {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path);
        QFile::remove(victim);
        {
            QFile f(victim);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(kept);
        }
        if (::geteuid() != 0 && QByteArray(c.what).contains("account"))
            continue; // only root can give a file away
        c.plant();
        {
            TLog log;
            log.SetLevel(5);
            log.Write(5, QStringLiteral("secret"));
            log.Sync();
            EXPECT_EQ(log.DroppedLines(), c.refused ? 2u : 0u);
        }
        EXPECT_EQ(ReadBytes(victim), kept);
        const QByteArray logged = ReadBytes(path);
        if (c.refused) {
            EXPECT_FALSE(logged.contains(QByteArray("s\0e\0c\0r\0e\0t\0", 12)));
        } else {
            EXPECT_TRUE(logged.startsWith("\xFF\xFE"));
            EXPECT_EQ(TextLines(logged), QStringList({"   secret"}));
            EXPECT_EQ(ModeOf(path), 0600u);
        }
    }
    QFile::remove(path);
    QFile::remove(victim);
}

TEST(Log, CutsMessagesIntoLines)
{
    struct Case {
        const char* what;
        QString text;
        QStringList lines;
    } cases[] = {
        {"200 printable", Repeat(u'x', 200),
         {"   " + Repeat(u'x', 71), "  >" + Repeat(u'x', 72), "  >" + Repeat(u'x', 57)}},
        {"line feed", "abc\ndef", {"   abc", "   def"}},
        {"trailing line feed", "abc\n", {"   abc", "   "}},
        {"controls left out", QString::fromUtf16(u"a\tb\rc\u0001"), {"   abc"}},
        {"line feed then wrap", "ab\n" + Repeat(u'y', 73), {"   ab", "   " + Repeat(u'y', 71), "  >yy"}},
        // A cut never splits a surrogate pair: the pair goes to the next line.
        {"pair at the first cut", Repeat(u'x', 70) + kFace + "zz",
         {"   " + Repeat(u'x', 70), "  >" + kFace + "zz"}},
        {"pair at a later cut", Repeat(u'x', 71) + Repeat(u'y', 71) + kFace + Repeat(u'z', 100),
         {"   " + Repeat(u'x', 71), "  >" + Repeat(u'y', 71), "  >" + kFace + Repeat(u'z', 70),
          "  >" + Repeat(u'z', 30)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Logged({c.text}), c.lines) << c.what;
}

TEST(Log, WritesAtMost4096UnitsOfAMessage)
{
    struct Case {
        QString text;
        int written;
    } cases[] = {
        {Repeat(u'q', 5000), 4096},
        {Repeat(u'q', 4095) + kFace + "qq", 4095}, // the pair would straddle the cap
        {Repeat(u'q', 4094) + kFace + "qq", 4096},
    };
    for (const Case& c : cases) {
        const QStringList lines = Logged({c.text});
        int units = 0;
        for (const QString& line : lines) {
            EXPECT_LE(line.size(), 3 + 72);
            EXPECT_FALSE(line.back().isHighSurrogate());
            units += int(line.size()) - 3;
        }
        EXPECT_EQ(units, c.written);
        EXPECT_EQ(lines.front().size(), 3 + 71);
    }
}

TEST(Log, WritesOnlyEnabledLevels)
{
    TLog log;
    log.SetLevel(9);
    EXPECT_EQ(log.Level(), 6);
    log.SetLevel(-1);
    EXPECT_EQ(log.Level(), 6);
    log.SetLevel(3);
    EXPECT_FALSE(log.IsEnabled(0));
    log.Write(4, QStringLiteral("four"));
    log.Write(3, QStringLiteral("three"));
    log.Write(0, QStringLiteral("zero"));
    log.WriteText(3, nullptr);
    log.WriteText(3, u"");
    log.SetLevel(0);
    log.Write(1, QStringLiteral("disabled"));
    log.Sync();
    const QStringList lines = Lines(ReadBytes(log.FileName()));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(u"3 "));
    EXPECT_EQ(lines[1], QString("   three"));
}

TEST(Log, WritesOsErrors)
{
    EXPECT_EQ(FormatOsError(2), QString("(2) \"No such file or directory\""));
    EXPECT_EQ(FormatOsError(12345), QString("(12345) \"\""));

    TLog log;
    log.SetLevel(2);
    log.WriteError(u"open", 0);
    log.WriteError(nullptr, 2);
    log.WriteError(u"open", 2);
    SetLastError(5);
    log.WriteLastError(u"unlink");
    log.Sync();
    EXPECT_EQ(TextLines(ReadBytes(log.FileName())),
              QStringList({"   ERROR: open() failed.", "     + code: (2) \"No such file or directory\"",
                           "   ERROR: unlink() failed.", "     + code: (5) \"Permission denied\""}));
}

// Eight threads write at once: every message arrives whole, once, in its
// thread's order, right after a header naming its thread and level.
TEST(Log, EightThreadsLoseNoLine)
{
    constexpr int kThreads = 8, kMessages = 400;
    TLog log;
    log.SetLevel(6);
    std::vector<uint32_t> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ids[size_t(t)] = GetCurrentThreadId();
            for (int m = 0; m < kMessages; ++m)
                log.Write(1 + t % 6, Format(u"T%d M%d\nT%d M%d end", t, m, t, m));
        });
    for (std::thread& t : threads)
        t.join();
    log.Sync();
    EXPECT_EQ(log.DroppedLines(), 0u);

    const QStringList lines = Lines(ReadBytes(log.FileName()));
    const QRegularExpression header(QStringLiteral("^(\\d) (\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d| {12})  ( {0,7}[0-9A-F]+)$"));
    const QRegularExpression first(QStringLiteral("^   T(\\d) M(\\d+)$"));
    std::vector<int> next(kThreads, 0);
    QString headerLevel, headerThread;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch h = header.match(lines[i]);
        if (h.hasMatch()) {
            headerLevel = h.captured(1);
            headerThread = h.captured(3);
            continue;
        }
        const QRegularExpressionMatch m = first.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << i << ": " << lines[i].toStdString();
        const int t = m.captured(1).toInt(), n = m.captured(2).toInt();
        ASSERT_EQ(n, next[size_t(t)]) << "thread " << t;
        ++next[size_t(t)];
        EXPECT_EQ(headerThread, Format(u"%8X", ids[size_t(t)]));
        EXPECT_EQ(headerLevel, QString::number(1 + t % 6));
        ASSERT_LT(i + 1, lines.size());
        EXPECT_EQ(lines[++i], Format(u"   T%d M%d end", t, n));
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[size_t(t)], kMessages) << "thread " << t;
}

// A batch the file cannot take is dropped and counted; the next batch of
// that date creates the file with its byte-order mark. A file deleted during
// the run comes back without one.
TEST(Log, UnwritableFileDropsTheBatch)
{
    TLog log;
    log.SetLevel(5);
    const QString path = log.FileName();
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkdir(path)); // neither openable nor creatable

    log.Write(5, QStringLiteral("lost"));
    log.Sync();
    EXPECT_EQ(log.DroppedLines(), 2u); // header and text line

    ASSERT_TRUE(QDir().rmdir(path));
    log.Write(4, QStringLiteral("kept"));
    log.Sync();
    QByteArray bytes = ReadBytes(path);
    EXPECT_TRUE(bytes.startsWith("\xFF\xFE"));
    EXPECT_EQ(TextLines(bytes), QStringList({"   kept"}));

    ASSERT_TRUE(QFile::remove(path));
    log.Write(5, QStringLiteral("again"));
    log.Sync();
    bytes = ReadBytes(path);
    EXPECT_TRUE(bytes.startsWith(QByteArray("5\0 ", 3))) << bytes.left(8).toHex().toStdString();
    EXPECT_EQ(TextLines(bytes), QStringList({"   again"}));
    EXPECT_EQ(log.DroppedLines(), 2u);
}

// A writer that cannot write its file (here a FIFO, which the log refuses as
// it refuses anything but a regular file of its own) must not let the held
// text grow without bound: lines beyond the cap are dropped and counted, and
// every line is either written or counted.
TEST(Log, StuckWriterHoldsBoundedText)
{
    constexpr int kMessages = 800, kLinesPerMessage = 56; // 4000 printable units each
    auto log = std::make_unique<TLog>();
    log->SetLevel(5);
    const QString path = log->FileName();
    const QByteArray native = QFile::encodeName(path);
    QFile::remove(path);
    ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);

    log->Write(5, QStringLiteral("first"));
    const QString long_ = Repeat(u'm', 4000);
    for (int i = 0; i < kMessages; ++i)
        log->Write(5, long_);
    EXPECT_GT(log->DroppedLines(), 0u);

    // Drain the FIFO: each batch opens it anew.
    std::atomic<bool> stop{false}, done{false};
    QByteArray drained;
    std::thread reader([&] {
        while (!stop) {
            QFile fifo(path);
            if (!fifo.open(QIODevice::ReadOnly))
                break;
            drained += fifo.readAll();
        }
        done = true;
    });
    log->Sync();
    stop = true;
    while (!done) { // release a reader waiting for a writer to open
        const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reader.join();
    const uint64_t dropped = log->DroppedLines();
    log.reset();
    QFile::remove(path);

    const uint64_t expected = 1 + uint64_t(kMessages) * kLinesPerMessage;
    const uint64_t written = uint64_t(TextLines(drained).size());
    EXPECT_LT(written, expected);
    // Dropped headers count too: at most one per message.
    EXPECT_GE(written + dropped, expected);
    EXPECT_LE(written + dropped, expected + kMessages + 1);
}

// Without a desktop folder the log goes to the settings folder, never to a
// file on the root.
TEST(Log, WithoutADesktopTheSettingsFolderTakesItsPlace)
{
    const QString config = ConfigFolder();
    ASSERT_TRUE(config.startsWith(TestHome()));
    QFile blocker(TestHome() + "/not-a-folder");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QFile dirs(config + "/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DESKTOP_DIR=\"" + QFile::encodeName(blocker.fileName()) + "/Desktop\"\n");
    dirs.close();
    struct Restore {
        QFile& dirs;
        ~Restore() { dirs.remove(); }
    } restore{dirs};
    ASSERT_TRUE(DesktopFolder().isEmpty());

    const QString name = QStringLiteral("/tessavine_") + QDate::currentDate().toString(u"MMdd") + ".log";
    TLog log;
    EXPECT_EQ(log.FileName(), config + name);
    log.SetLevel(1);
    log.Write(1, QStringLiteral("no desktop"));
    log.Sync();
    const QByteArray bytes = ReadBytes(config + name);
    EXPECT_TRUE(bytes.startsWith("\xFF\xFE"));
    EXPECT_EQ(TextLines(bytes), QStringList({"   no desktop"}));
    EXPECT_EQ(log.DroppedLines(), 0u);
    QFile::remove(config + name);
}
