/*
 * Tests the text, size, time, path and account helpers. These cover parsing and printing byte
 * counts, duration and timestamp text, path shortening, case-insensitive matching, folder lookup
 * and creation, existence checks, and the user name under per-thread impersonation. Most tests run
 * a table of inputs and expected outputs in a loop. File tests work in temporary folders, and
 * folder lookups must stay under the test home.
 */
#include "foundation/Miscutils.h"
#include "foundation/Printxbytes.h"
#include "platform/Accounts.h"
#include "platform/Folders.h"

#include "TestSupport.h"
#include "ThrowawayUser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <thread>

namespace {

struct SizeCase {
    const char16_t* text;
    int64_t value;
    bool error;
};

TEST(ParseSizeText, NumbersUnitsAndFailures)
{
    // A number part takes digits with at most one '.' or ',' fraction. An optional unit may follow
    // after blanks: "0,5 m" is 0.5 × 1048576 = 524288. A letter that is not a unit, like 'x' or
    // 'q', leaves plain bytes.
    const SizeCase cases[] = {
        {u"", 0, true},
        {u"k", 0, true},
        {u" 5", 0, true}, // a leading blank ends an empty number part
        {u"-5", 0, true},
        {u"+5", 0, true},
        {u".", 0, true},
        {u".,", 0, true},
        {u"1.5.2", 0, true},
        {u"1,5.", 0, true},
        {u"7x", 7, false},
        {u"0", 0, false},
        {u"1,5", 1, false},
        {u"1.5", 1, false},
        {u"1023.9", 1023, false},
        {u".5k", 512, false},
        {u"1.5k", 1536, false},
        {u"0,5 m", 524288, false},
        {u"2 G", 2147483648LL, false},
        {u"10kb", 10240, false},
        {u"10 kilo", 10240, false},
        {u"10   K", 10240, false},
        {u"3q", 3, false},
        // The largest count of gigabytes that fits; one more does not.
        {u"8589934591g", 9223372035781033984LL, false},
        {u"8589934592g", 0, true},
        {u"99999999999g", 0, true},
        {u"99999999999999999999", 0, true},
        {u"1e400", 1, false}, // the 'e' starts the unit part
    };
    // 8589934591 × 2^30 = 9223372035781033984 still fits in int64. One more gigabyte reaches 2^63
    // and is reported as an error with value 0.
    for (const SizeCase& c : cases) {
        // The flag starts as the opposite of the expected result, which proves that the parser
        // writes it.
        bool error = !c.error;
        EXPECT_EQ(ParseSizeText(QString::fromUtf16(c.text), &error), c.value)
            << QString::fromUtf16(c.text).toStdString();
        EXPECT_EQ(error, c.error) << QString::fromUtf16(c.text).toStdString();
    }
    EXPECT_EQ(ParseSizeText(u"4k"), 4096); // the flag may be absent
    EXPECT_EQ(ParseSizeText(u"x"), 0);
}

TEST(PrintXBytes, UnitRowsAndThresholds)
{
    // A count moves to the next unit once it reaches 95/100 of it in integer arithmetic. 1024 × 95
    // / 100 = 972, so 971 stays in bytes and 972 prints "0.94 Kb". Decimals are truncated (1048575
    // gives "0.99 Mb"), and whole values drop them.
    const struct {
        uint64_t count;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {971, "971 bytes"},
        {972, "0.94 Kb"},
        {1000, "0.97 Kb"},
        {1024, "1 Kb"},
        {1536, "1.50 Kb"},
        {996146, "972.79 Kb"},
        {996147, "0.94 Mb"},
        {1048575, "0.99 Mb"},
        {1073741824, "1 Gb"},
        {1ull << 40, "1 Tb"},
        {(1ull << 50) * 95 / 100 - 1, "972.79 Tb"},
        {1ull << 50, "1 Pb"},
        {std::numeric_limits<uint64_t>::max(), "16383.99 Pb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrintXBytes(c.count).toStdString(), c.text) << c.count;
}

TEST(DurationText, HoursAreNotWrapped)
{
    // Hours are padded with a blank to two places and grow past two digits rather than wrapping.
    EXPECT_EQ(DurationText(0), " 0:00:00");
    EXPECT_EQ(DurationText(3661), " 1:01:01");
    EXPECT_EQ(DurationText(359999), "99:59:59");
    EXPECT_EQ(DurationText(360000), "100:00:00");
    // 4294967295 s = 1193046 × 3600 + 28 × 60 + 15.
    EXPECT_EQ(DurationText(std::numeric_limits<uint32_t>::max()), "1193046:28:15");
}

TEST(TimeStampText, TwelveDigitsOfTheLocalTimeNow)
{
    const QDateTime before = QDateTime::currentDateTime();
    const QString stamp = TimeStampText();
    const QDateTime after = QDateTime::currentDateTime();
    ASSERT_TRUE(QRegularExpression("^\\d{12}$").match(stamp).hasMatch()) << stamp.toStdString();
    const QString b = before.toString("yyMMddHHmmss");
    const QString a = after.toString("yyMMddHHmmss");
    // A second may pass during the call, so the stamp may match either the before or the after
    // reading.
    EXPECT_TRUE(stamp == b || stamp == a) << stamp.toStdString();
}

TEST(FileTimeToLocalDateTime, SameInstantInLocalTime)
{
    struct timespec ts{1700000000, 123456789};
    const QDateTime local = FileTimeToLocalDateTime(FileTimeFromTimespec(ts));
    ASSERT_TRUE(local.isValid());
    EXPECT_EQ(local.timeSpec(), Qt::LocalTime);
    // 123456789 ns keeps only its milliseconds, giving 1700000000123.
    EXPECT_EQ(local.toMSecsSinceEpoch(), 1700000000123LL);
}

TEST(ShortenPath, KeepsHeadAndTailWithTheirCase)
{
    // Head "/Data/P" (7) + "..." (3) + tail "Report.txt" (10) = 20 units.
    EXPECT_EQ(ShortenPath(u"/Data/Projects/Alpha/Beta/Report.txt", 20), "/Data/P...Report.txt");
    EXPECT_EQ(ShortenPath(u"/Data/Projects/Alpha/Beta/report.txt", 20).size(), 20);
    EXPECT_EQ(ShortenPath(u"/ABCDEFGHIJKLMNO", 16), "/ABCDEFGHIJKLMNO"); // exactly n
    EXPECT_EQ(ShortenPath(u"/ABC", 16), "/ABC");
    // A limit below 10 is raised to 10: seven characters plus three dots.
    EXPECT_EQ(ShortenPath(u"abcdefghijkl", 5), "abcdefg..."); // n taken as 10
}

TEST(CharMatches, OnlyTheFirstIsLowerCased)
{
    // Only the first argument is lower-cased, so an upper-case second argument never matches a
    // different-case first one. TextPos therefore expects a lower-case pattern.
    EXPECT_TRUE(CharMatches(u'A', u'a'));
    EXPECT_FALSE(CharMatches(u'a', u'A'));
    EXPECT_TRUE(CharMatches(u'x', u'x'));
    EXPECT_TRUE(CharMatches(u'\u00C4', u'\u00E4'));

    EXPECT_EQ(TextPos(u"Report.TXT", u"port.txt"), 2);
    EXPECT_EQ(TextPos(u"abc", u"ABC"), -1);
    EXPECT_EQ(TextPos(u"abc", u""), 0);
    EXPECT_EQ(TextPos(u"", u""), 0);
    EXPECT_EQ(TextPos(u"ab", u"abc"), -1);
    EXPECT_EQ(TextPos(u"aab", u"ab"), 1);

    // 'D' lower-cased matches 'd', so the run stops only at 'x' against 'y', after 6 units.
    EXPECT_EQ(CommonPrefixLength(u"/Data/x", u"/data/y"), 6);
    EXPECT_EQ(CommonPrefixLength(u"", u"a"), 0);
    EXPECT_EQ(CommonPrefixLength(u"abc", u"ab"), 2);

    // U+0130 has a two-unit lower case under full case mapping, yet the in-place version keeps the
    // length at 7.
    QString text = QStringLiteral("MiXeD \u0130");
    LowerCaseInPlace(text);
    EXPECT_EQ(text.size(), 7); // one unit stays one unit
    EXPECT_TRUE(text.startsWith("mixed "));
}

TEST(ExtractFolder, UpToTheLastSeparator)
{
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {
        {"/a/b.txt", "/a/"}, {"/a/b/", "/a/b/"}, {"/x", "/"}, {"/", "/"}, {"abc", "abc"}, {"", ""},
    };
    // Everything through the last '/' is kept, and a name without '/' comes back whole.
    for (const auto& c : cases)
        EXPECT_EQ(ExtractFolder(c.path).toStdString(), c.folder) << c.path;
}

TEST(ProgramFolders, ExeAndAppData)
{
    EXPECT_EQ(GetExeFolder(), QCoreApplication::applicationDirPath() + "/");

    const QString expected = ConfigFolder() + "/Tessavine";
    ASSERT_TRUE(expected.startsWith(TestHome()));
    // The first call creates the folder under the config folder, and a second call returns the
    // same path.
    EXPECT_EQ(GetAppDataFolder(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
    EXPECT_EQ(GetAppDataFolder(), expected);
}

TEST(GetCurrentUserName, NameOfTheAccountThatOwnsNewFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("mine"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A freshly created file belongs to the effective account, so its owner is the expected name.
    const QString owner = QFileInfo(file.fileName()).owner();
    ASSERT_FALSE(owner.isEmpty());
    EXPECT_EQ(GetCurrentUserName(), owner); // case kept
}

TEST(GetCurrentUserName, FollowsTheThreadsImpersonation)
{
    ThrowawayUser user;
    if (!user.Available())
        GTEST_SKIP() << user.Reason().toStdString();
    const QString own = GetCurrentUserName();
    auto token = std::make_shared<AccountToken>();
    token->name = user.Name();
    token->uid = user.Uid();
    token->gid = user.Gid();
    token->groups = {user.Gid()};
    QString seen, after;
    // Impersonation is per thread: the worker sees the throwaway user until RevertOnThread. If
    // ImpersonateOnThread fails, seen stays empty and the expectation below fails.
    std::thread worker([&] {
        const uint64_t key = NewImpersonationKey();
        if (!ImpersonateOnThread(token, key))
            return;
        seen = GetCurrentUserName();
        RevertOnThread(key);
        after = GetCurrentUserName();
    });
    worker.join();
    EXPECT_EQ(seen, user.Name());
    EXPECT_EQ(after, own);
    EXPECT_EQ(GetCurrentUserName(), own); // other threads never changed
}

TEST(PathExists, KindsLinksAndLiteralNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    QDir(root).mkdir("folder");
    QFile file(root + "/a1.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QFile::link(root + "/folder", root + "/folderlink"));
    ASSERT_TRUE(QFile::link(root + "/gone", root + "/dangling"));

    const struct {
        const char* name;
        bool wantFolder;
        int result;
    } cases[] = {
        {"/folder", true, 1},     {"/folder", false, -1},    {"/a1.txt", false, 1},
        {"/a1.txt", true, -1},    {"/missing", true, 0},     {"/missing", false, 0},
        {"/folderlink", true, 1}, {"/dangling", false, 1},   {"/a*", false, 0},
        {"/a?.txt", false, 0},    {"/a1.txt/x", false, 0},
    };
    // The result is 1 for an existing path of the wanted kind, -1 for one of the other kind, and 0
    // if missing. A link to a folder counts as a folder, a dangling link still exists, wildcards
    // are literal, and a path through a file is missing.
    for (const auto& c : cases)
        EXPECT_EQ(PathExists(root + c.name, c.wantFolder), c.result) << c.name << " " << c.wantFolder;

    SEARCHENTRY entry;
    // With a trailing separator, the entry describes the folder itself, with attribute bit 0x10
    // set.
    ASSERT_TRUE(FindFirstEntry(entry, root + "/folder/"));
    EXPECT_EQ(entry.name, "folder");
    EXPECT_EQ(entry.attributes & 0x10, 0x10u);
    EXPECT_FALSE(FindFirstEntry(entry, root + "/missing"));
}

TEST(VerifyPath, CreatesMissingFoldersTopDown)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_TRUE(QDir(root).mkdir("a"));

    // Every missing folder above the final name is created, but the file itself is not.
    EXPECT_TRUE(VerifyPath(root + "/a/b/c/file.txt"));
    EXPECT_TRUE(QFileInfo(root + "/a/b/c").isDir());
    EXPECT_FALSE(QFileInfo::exists(root + "/a/b/c/file.txt"));
    EXPECT_TRUE(VerifyPath(root + "/a/b/c/file.txt")); // all there already

    // A file in the way: false, and nothing below it is attempted.
    ASSERT_TRUE(QDir(root).mkdir("x"));
    QFile blocker(root + "/x/b");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(VerifyPath(root + "/x/b/c/file.txt"));
    EXPECT_FALSE(QFileInfo::exists(root + "/x/b/c"));
    EXPECT_TRUE(QFileInfo(root + "/x/b").isFile());

    // The walk ends at the root and at a name without a folder.
    EXPECT_TRUE(VerifyPath("/tessavine-no-such-file"));
    EXPECT_TRUE(VerifyPath("plain-name"));
    EXPECT_TRUE(VerifyPath(""));

    // A deep path is a loop, not a recursion.
    QString deep = root + "/deep";
    for (int i = 0; i < 400; ++i)
        deep += "/d";
    // The folder is 400 levels deep.
    EXPECT_TRUE(VerifyPath(deep + "/file"));
    EXPECT_TRUE(QFileInfo(deep).isDir());
}

TEST(CopyToBuffer, WholeUnitsAndTerminator)
{
    char16_t buffer[8];
    // Sizes are in bytes, and the result counts the bytes written, terminator included.
    EXPECT_EQ(CopyToBuffer(nullptr, 16, u"abc"), 0);
    std::memset(buffer, 0x55, sizeof buffer);
    // One byte cannot hold even the terminator, so nothing is written.
    EXPECT_EQ(CopyToBuffer(buffer, 1, u"abc"), 0);
    EXPECT_EQ(buffer[0], 0x5555); // nothing written

    // Two bytes hold only the terminator.
    EXPECT_EQ(CopyToBuffer(buffer, 2, u"abc"), 2);
    EXPECT_EQ(buffer[0], 0);

    // Sixteen bytes fit "abc" plus the terminator, which is 8 bytes.
    EXPECT_EQ(CopyToBuffer(buffer, 16, u"abc"), 8);
    EXPECT_EQ(QString::fromUtf16(buffer), "abc");

    std::memset(buffer, 0x55, sizeof buffer);
    EXPECT_EQ(CopyToBuffer(buffer, 7, u"abc"), 6); // 5 bytes of room: two whole units
    EXPECT_EQ(QString::fromUtf16(buffer), "ab");
}

} // namespace
