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

TEST(OsError, MapsErrnoToWin32Codes)
{
    struct Case {
        int err;
        uint32_t code;
    } cases[] = {{ENOENT, 2},      {EACCES, 5},     {EPERM, 5},   {EBUSY, 32},  {EEXIST, 183}, {ENOSPC, 112},
                 {EDQUOT, 112},    {ENOTEMPTY, 145}, {ENAMETOOLONG, 206}, {EROFS, 19}, {EIO, 1117}, {EXDEV, 17},
                 {ENOTDIR, 267},   {EINVAL, 87},    {EMFILE, 4},  {ENOMEM, 8},  {ELOOP, 1921}, {ECANCELED, 995},
                 {EFBIG, 223},     {ESTALE, 59},    {ENOTCONN, 59}, {EPIPE, 0x20000000u | EPIPE}};
    for (const Case& c : cases)
        EXPECT_EQ(Win32CodeFromErrno(c.err), c.code) << c.err;
    EXPECT_EQ(Win32ErrorText(2), QString("No such file or directory"));
    EXPECT_EQ(Win32ErrorText(12345), QString());
    EXPECT_FALSE(Win32ErrorText(1326).isEmpty()); // a failed logon is explained
}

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
    const QString upper = QString::fromUtf16(u"AZ\u00C4\u03A3x\U0001F600");
    const QString lower = LowerText(upper);
    ASSERT_EQ(lower.size(), upper.size());
    EXPECT_EQ(lower, QString::fromUtf16(u"az\u00E4\u03C3x\U0001F600"));
}

TEST(FileTime, ConvertsBothWays)
{
    struct timespec ts {};
    ts.tv_sec = 0;
    EXPECT_EQ(FileTimeFromTimespec(ts), 116444736000000000ull);
    ts.tv_sec = 1700000000;
    ts.tv_nsec = 123456789;
    const FILETIME ft = FileTimeFromTimespec(ts);
    EXPECT_EQ(ft % 10, 7u); // 1234567 ticks of 100 ns
    const struct timespec back = TimespecFromFileTime(ft);
    EXPECT_EQ(back.tv_sec, ts.tv_sec);
    EXPECT_EQ(back.tv_nsec, 123456700);
}

namespace {
class CountingThread : public TThread {
public:
    CountingThread() : TThread(true) {}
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
            Sleep(1);
        }
    }
};
} // namespace

TEST(Thread, NeverStartedThreadTimesOutAndStartedOneEnds)
{
    auto t = std::make_shared<CountingThread>();
    EXPECT_FALSE(t->WaitForEnd(50));
    t->Start();
    EXPECT_FALSE(t->WaitForEnd(0));
    t->Terminate();
    EXPECT_TRUE(t->WaitForEnd(5000));
    EXPECT_NE(t->ThreadID(), 0u);
}
