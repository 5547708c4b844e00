/*
 * Checks the platform layer's base helpers: Format against snprintf and C's integer conversions,
 * errno mapped to Win32 codes and texts, lowercasing that keeps the length, FILETIME conversions
 * and clamped differences, and waiting on a TThread before and after it starts. Each test stands
 * alone. The thread test relies on CountingThread's destructor to terminate and join the thread.
 */
#include "platform/Exception.h"
#include "platform/FileTime.h"
#include "platform/Format.h"
#include "platform/OsError.h"
#include "platform/Text.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstdio>

TEST(Format, MatchesTheCFormat)
{
    char buf[256];
    // snprintf gives the reference text. Format must match it exactly, with QString standing in
    // for %s and QChar for %c.
    std::snprintf(buf, sizeof buf, "%u %s  %s|%8X|%02u:%03u|%-5d|%5s|%.2f|%%|%c", 4u, "abc", "", 0x1A2Cu, 7u, 7u, -3,
                  "ab", 3.14159, 'z');
    EXPECT_EQ(Format(u"%u %s  %s|%8X|%02u:%03u|%-5d|%5s|%.2f|%%|%c", 4u, QString("abc"), QString(), 0x1A2Cu, 7u,
                     7u, -3, QString("ab"), 3.14159, QChar('z')),
              QString::fromLatin1(buf));
    EXPECT_EQ(Format("Error vcl:%s.%u: %s", QString("fsiFileOpen"), 5u, QString("Permission denied")),
              QString("Error vcl:fsiFileOpen.5: Permission denied"));
    EXPECT_EQ(Format("%s", QString::fromUtf16(u"\u00e9\U0001F600")), QString::fromUtf16(u"\u00e9\U0001F600"));
    EXPECT_EQ(Format("%llu %d", uint64_t(1) << 40, int64_t(-1) << 40),
              QString("1099511627776 -1099511627776"));
    EXPECT_EQ(Format("%s and %u"), QString(" and ")); // missing arguments print nothing
}

TEST(Format, IntegersAreReadAtTheirOwnWidthAsC)
{
    struct Case {
        QString got;
        const char* expected;
    };
    // Each Format result is computed here, before the loop compares it. For example, %u given -1
    // reads 32 bits, 0xFFFFFFFF, which prints 4294967295, and %hhu given 257 keeps only the low
    // byte, which prints 1.
    const Case cases[] = {
        {Format("%u", -1), "4294967295"},
        {Format("%u", int32_t(-2)), "4294967294"},
        {Format("%d", 4294967295u), "-1"},
        {Format("%i", uint32_t(0x80000000u)), "-2147483648"},
        {Format("%x|%X|%o", -1, -16, -1), "ffffffff|FFFFFFF0|37777777777"},
        {Format("%5u|%-12u|", -1, -1), "4294967295|4294967295  |"},
        // Narrower arguments are promoted to int first.
        {Format("%u", int16_t(-5)), "4294967291"},
        {Format("%d", uint16_t(65535)), "65535"},
        {Format("%u", int8_t(-1)), "4294967295"},
        {Format("%d", uint8_t(255)), "255"},
        // "h" and "hh" narrow as in C.
        {Format("%hu", -1), "65535"},
        {Format("%hd", 65535u), "-1"},
        {Format("%hhu", 257), "1"},
        {Format("%hhd", 255u), "-1"},
        // 64-bit arguments keep their 64 bits.
        {Format("%u", int64_t(-1)), "18446744073709551615"},
        {Format("%d", uint64_t(UINT64_MAX)), "-1"},
        {Format("%u", uint64_t(1) << 40), "1099511627776"},
        {Format("%lld|%llu", int64_t(-1), uint64_t(UINT64_MAX)), "-1|18446744073709551615"},
        // Other kinds are unchanged.
        {Format("%d|%u", true, false), "1|0"},
        {Format("%d", 2.9), "2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, QString(c.expected));
}

// Any errno not matched here comes back as 0x20000000 ORed with the errno, as the EPIPE case
// expects.
TEST(OsError, MapsErrnoToWin32Codes)
{
    struct Case {
        int err;
        uint32_t code;
    } cases[] = {{ENOENT, 2},      {EACCES, 5},     {EPERM, 5},   {EBUSY, 32},  {EEXIST, 183}, {ENOSPC, 112},
                 {EDQUOT, 112},    {ENOTEMPTY, 145}, {ENAMETOOLONG, 206}, {EROFS, 19}, {EIO, 1117}, {EXDEV, 17},
                 {ENOTDIR, 267},   {EINVAL, 87},    {EMFILE, 4},  {ENOMEM, 8},  {ELOOP, 1921}, {ECANCELED, 995},
                 {EFBIG, 223},     {ESTALE, 59},    {ENOTCONN, 59}, {EHOSTDOWN, 59}, {ENETUNREACH, 59}, {EHOSTUNREACH, 59},
                 {EPIPE, 0x20000000u | EPIPE}};
    for (const Case& c : cases)
        EXPECT_EQ(Win32CodeFromErrno(c.err), c.code) << c.err;
    EXPECT_EQ(Win32ErrorText(2), QString("No such file or directory"));
    // A code with no known text gives an empty string rather than a generic message.
    EXPECT_EQ(Win32ErrorText(12345), QString());
    EXPECT_FALSE(Win32ErrorText(1326).isEmpty()); // a failed logon is explained
}

// An ENOENT is split by whether the path's parent exists. The temporary folder exists, so
// missing.txt gives 2, while the missing "nofolder" above it gives 3.
TEST(OsError, MissingParentGivesPathNotFound)
{
    QTemporaryDir dir;
    const QByteArray inFolder = QFile::encodeName(dir.path() + "/missing.txt");
    const QByteArray deeper = QFile::encodeName(dir.path() + "/nofolder/missing.txt");
    EXPECT_EQ(Win32CodeFromErrno(ENOENT, inFolder.constData()), 2u);
    EXPECT_EQ(Win32CodeFromErrno(ENOENT, deeper.constData()), 3u);
}

TEST(Text, LowerCasingKeepsTheLength)
{
    // Σ must become σ, not the final form ς. The emoji is a surrogate pair of two UTF-16 units,
    // and it must stay two units.
    const QString upper = QString::fromUtf16(u"AZ\u00C4\u03A3x\U0001F600");
    const QString lower = LowerText(upper);
    ASSERT_EQ(lower.size(), upper.size());
    EXPECT_EQ(lower, QString::fromUtf16(u"az\u00E4\u03C3x\U0001F600"));
}

TEST(FileTime, ConvertsBothWays)
{
    struct timespec ts {};
    ts.tv_sec = 0;
    // 116444736000000000 is the Unix epoch expressed in FILETIME's 100 ns ticks since 1601.
    EXPECT_EQ(FileTimeFromTimespec(ts), 116444736000000000ull);
    ts.tv_sec = 1700000000;
    ts.tv_nsec = 123456789;
    const FILETIME ft = FileTimeFromTimespec(ts);
    EXPECT_EQ(ft % 10, 7u); // 1234567 ticks of 100 ns
    const struct timespec back = TimespecFromFileTime(ft);
    EXPECT_EQ(back.tv_sec, ts.tv_sec);
    // The 89 ns below one 100 ns tick are dropped by the conversion, so the round trip gives
    // 123456700.
    EXPECT_EQ(back.tv_nsec, 123456700);
}

TEST(FileTime, DifferencesClampInsteadOfWrapping)
{
    constexpr FILETIME kYear2023 = 133000000000000000ull;
    // The value 2^63 + 5 is above INT64_MAX, so a plain signed subtraction would wrap.
    constexpr FILETIME kPast30828 = (uint64_t(1) << 63) + 5;
    struct Case {
        FILETIME a, b;
        int64_t expected;
    };
    // The last case shows why: 0 - UINT64_MAX in unsigned arithmetic wraps to 1, whereas INT64_MIN
    // is expected.
    const Case cases[] = {
        {kYear2023 + 30, kYear2023, 30},
        {kYear2023, kYear2023 + 30, -30},
        {kPast30828, kYear2023, int64_t(kPast30828 - kYear2023)},
        {kYear2023, kPast30828, -int64_t(kPast30828 - kYear2023)},
        {kPast30828, 0, INT64_MAX},
        {0, kPast30828, INT64_MIN},
        {kPast30828, 5, INT64_MAX},
        {UINT64_MAX, 0, INT64_MAX},
        {0, UINT64_MAX, INT64_MIN},
        {kPast30828, kPast30828 - 7, 7},
        {uint64_t(INT64_MAX), 0, INT64_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileTimeDifference(c.a, c.b), c.expected) << c.a << " - " << c.b;

    // Seconds beyond FILETIME's range give its last tick, not a wrapped one.
    struct timespec far {};
    // The value INT64_MAX / 2 seconds times 10^7 ticks overflows 64 bits.
    far.tv_sec = INT64_MAX / 2;
    EXPECT_EQ(FileTimeFromTimespec(far), UINT64_MAX);
}

namespace {
class CountingThread : public TThread {
public:
    // The test expects this thread not to run until Start is called.
    CountingThread() : TThread(true) {}
    // Without a time limit (-1), the wait ensures Execute has stopped before the loop counter and
    // the object go away, even if a test ends early.
    ~CountingThread() override
    {
        Terminate();
        WaitForEnd(-1);
    }
    std::atomic<int> loops{0};

protected:
    void Execute() override
    {
        while (!Terminated()) {
            ++loops;
            // The one-unit sleep keeps the loop from spinning while it polls Terminated.
            Sleep(1);
        }
    }
};
} // namespace

TEST(Thread, NeverStartedThreadTimesOutAndStartedOneEnds)
{
    auto t = std::make_shared<CountingThread>();
    // A thread that never started does not count as ended, so the 50 ms wait runs out and returns
    // false.
    EXPECT_FALSE(t->WaitForEnd(50));
    t->Start();
    // A zero timeout only polls, and the loop is still running.
    EXPECT_FALSE(t->WaitForEnd(0));
    t->Terminate();
    EXPECT_TRUE(t->WaitForEnd(5000));
    // The thread keeps its id after it has ended.
    EXPECT_NE(t->ThreadID(), 0u);
}
