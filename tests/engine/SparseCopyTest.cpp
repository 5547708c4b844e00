// Files with holes keep their holes on every target: only the data regions
// are copied, in the direct copy of large files, through the blocks and in
// a small file's copy alike, onto the same file system and onto another one
// (a tmpfs smaller than the larger files' length, which a dense copy would
// fill).
#include "TaskFixture.h"
#include "Tmpfs.h"

#include "engine/SmallCopy.h"
#include "platform/PosixFile.h"

using namespace taskfixture;

namespace {

constexpr qsizetype kData = 4096;

// A file of length bytes with two data regions: a hole at its start, in its
// middle and at its end. Returns the bytes it reads as.
QByteArray WriteSparseFile(const QString& path, qsizetype length)
{
    QDir().mkpath(QFileInfo(path).path());
    QByteArray content(length, '\0');
    const qsizetype at[] = {length / 4, length / 2};
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (int i = 0; i < 2; ++i) {
        const QByteArray data = RandomBytes(kData, quint32(i + 1));
        content.replace(at[i], kData, data);
        EXPECT_TRUE(file.seek(at[i]));
        EXPECT_EQ(file.write(data), kData);
    }
    EXPECT_TRUE(file.resize(length));
    EXPECT_TRUE(file.flush());
    EXPECT_TRUE(file.setFileTime(kNew, QFileDevice::FileModificationTime));
    return content;
}

// Bytes of disk the file takes.
uint64_t Allocated(const QString& path)
{
    FileStatus status;
    const FileHandle h = PosixOpenFile(path, nullptr, &status);
    EXPECT_NE(h, InvalidFileHandle) << path.toStdString();
    PosixClose(h);
    return status.Allocated;
}

class SparseCopyTest : public TaskTest, public ::testing::WithParamInterface<qsizetype> {};

TEST_P(SparseCopyTest, HolesStayHolesOnEveryTarget)
{
    const qsizetype length = GetParam();
    AddSource("a");
    AddSource("b");
    const ScopedTmpfs small(Path("small"), "256k");
    const bool mounted = small.Mounted();
    if (mounted)
        AddSource("small");

    const QByteArray content = WriteSparseFile(Path("a/sparse.img"), length);
    const uint64_t sourceAllocated = Allocated(Path("a/sparse.img"));
    ASSERT_LT(sourceAllocated, uint64_t(length)) << "the test's file system keeps no holes";
    ASSERT_TRUE(Analyze().empty());

    const std::vector<QString> errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    QStringList targets = {"b"};
    if (mounted)
        targets << "small";
    for (const QString& target : targets) {
        const QString path = Path(target + "/sparse.img");
        EXPECT_EQ(ReadFile(path), content) << target.toStdString();
        EXPECT_LE(Allocated(path), sourceAllocated + 2 * kData) << target.toStdString() << ": holes filled";
    }
    EXPECT_EQ(progress_->TotalDone, progress_->Total) << "a hole counts as copied once passed";
    EXPECT_EQ(progress_->FileDone, uint64_t(length));
    if (!mounted)
        GTEST_SKIP() << "copied on one file system only: cannot mount a tmpfs (needs root with mount rights)";
}

// Up to 32 KiB whole by a copying thread, below 1 MiB through the blocks,
// above it straight from the source.
INSTANTIATE_TEST_SUITE_P(SmallBlocksAndDirect, SparseCopyTest,
                         ::testing::Values(qsizetype(32 << 10), qsizetype(768 << 10), qsizetype(8 << 20)),
                         [](const auto& info) {
                             return info.param <= qsizetype(kSmallCopyBytes) ? "Small"
                                    : info.param < (1 << 20)                 ? "Blocks"
                                                                             : "Direct";
                         });

} // namespace
