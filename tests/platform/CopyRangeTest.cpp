// A file copied by ranges: its data regions only when it has holes, and
// through a buffer for the rest of the file once the kernel cannot copy
// between the two file systems.
#include "Tmpfs.h"
#include "platform/PosixFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

// 64 << 10 is 65536 bytes; each file here is a whole number of ranges, so every PosixCopyRange
// call asks for exactly one.
constexpr qint64 kRange = 64 << 10;

QByteArray Random(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char& c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// in copied to out range by range with one state, as a direct copy does.
void CopyByRanges(const QString& in, const QString& out, uint64_t size, CopyRangeState& state)
{
    const FileHandle from = PosixOpenFile(in);
    const FileHandle to = PosixCreateNewFile(out);
    ASSERT_NE(from, InvalidFileHandle);
    ASSERT_NE(to, InvalidFileHandle);
    // Each call asks for a full kRange and expects all of it done, so size must be a multiple of
    // kRange: 4 * kRange gives calls at offsets of 0, 1, 2 and 3 ranges.
    for (uint64_t at = 0; at < size; at += kRange) {
        uint64_t done = 0;
        bool readFailed = false;
        // The one state passed to each call carries the switch to buffering on to the later
        // ranges.
        ASSERT_TRUE(PosixCopyRange(from, at, to, kRange, done, readFailed, state));
        EXPECT_EQ(done, uint64_t(kRange));
    }
    EXPECT_TRUE(PosixSetLength(to, size));
    PosixClose(from);
    EXPECT_TRUE(PosixClose(to));
}

TEST(CopyRangeTest, TheKernelIsAskedUntilItCannotCopyBetweenTheTwoFileSystems)
{
    QTemporaryDir dir;
    const QString other = dir.path() + "/other";
    // A 1m tmpfs at other puts the second copy on another file system.
    const ScopedTmpfs tmpfs(other, "1m");
    if (!tmpfs.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs (needs root with mount rights)";

    const QByteArray content = Random(4 * kRange);
    QFile file(dir.path() + "/in.bin");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content), content.size());
    file.close();

    // Each copy has its own state, so the fallback taken across file systems cannot show up in the
    // other copy.
    CopyRangeState same;
    CopyByRanges(file.fileName(), dir.path() + "/same.bin", uint64_t(content.size()), same);
    EXPECT_FALSE(same.buffered) << "one file system: the kernel copies";
    CopyRangeState across;
    CopyByRanges(file.fileName(), other + "/across.bin", uint64_t(content.size()), across);
    EXPECT_TRUE(across.buffered) << "given up for the rest of the file";
    for (const QString& copy : {dir.path() + "/same.bin", other + "/across.bin"}) {
        QFile f(copy);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), content) << copy.toStdString();
    }
}

TEST(CopyRangeTest, DataRegionsAreFoundBetweenHoles)
{
    QTemporaryDir dir;
    QFile file(dir.path() + "/sparse.bin");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Data fills range 4 and resize extends the file to 8 ranges, so holes lie at ranges [0, 4)
    // and [5, 8) where the file system keeps them.
    ASSERT_TRUE(file.seek(4 * kRange));
    ASSERT_EQ(file.write(Random(kRange)), kRange);
    ASSERT_TRUE(file.resize(8 * kRange));
    file.close();

    FileStatus status;
    const FileHandle h = PosixOpenFile(file.fileName(), nullptr, &status);
    ASSERT_NE(h, InvalidFileHandle);
    if (status.Allocated >= uint64_t(status.Size))
        GTEST_SKIP() << "the test's file system keeps no holes";
    uint64_t start = 0, stop = 0;
    PosixDataRegion(h, 0, 8 * kRange, start, stop);
    EXPECT_EQ(start, uint64_t(4 * kRange));
    EXPECT_EQ(stop, uint64_t(5 * kRange));
    uint64_t position = 0;
    // Seeking by 0 from the current position reads where PosixDataRegion left the handle.
    ASSERT_TRUE(PosixSeek(h, 0, FILE_CURRENT, position));
    EXPECT_EQ(position, start) << "left where the data begins";
    // From the data's end up to 8 * kRange there is only hole, so both bounds come back as that
    // end.
    PosixDataRegion(h, stop, 8 * kRange, start, stop);
    EXPECT_EQ(start, uint64_t(8 * kRange)) << "a hole up to the end";
    EXPECT_EQ(stop, uint64_t(8 * kRange));
    // Asking for ranges [1, 2), inside the leading hole, gives start as 2 * kRange, the end asked
    // for.
    PosixDataRegion(h, kRange, 2 * kRange, start, stop);
    EXPECT_EQ(start, uint64_t(2 * kRange)) << "nothing but a hole before the end asked for";
    PosixClose(h);
}

} // namespace
