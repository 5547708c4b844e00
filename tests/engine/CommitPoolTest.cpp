// The commit pool settles many written files at once: each ends under its
// target's name with its mode, time and content, a failure is reported for
// its own file only and leaves the target as it was, and the pool's threads
// act under the target source's account.
#include "engine/CommitPool.h"

#include "TestFiles.h"
#include "ThrowawayUser.h"
#include "filesystem/Password.h"
#include "filesystem/TargetFile.h"
#include "foundation/Tfile_qzfd.h"
#include "platform/RootFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace testfiles;

namespace {

// 2019-04-17 18:40:00 UTC.
constexpr FILETIME kTime = 132000000000000000ULL;
// The same instant as kTime in whole seconds since the Unix epoch, the unit
// QFileInfo::lastModified reports: (132000000000000000 − 116444736000000000) / 10^7 = 1555526400,
// taking FILETIME as 100 ns ticks from 1601.
constexpr qint64 kTimeSecs = 1555526400;

// The pool gets only a raw pointer to the TargetFile, so the unique_ptr here must outlive the
// pool's Drain; data is the content the target should end with.
struct Written {
    std::unique_ptr<TargetFile> file;
    std::shared_ptr<CommitPool::Job> job;
    QByteArray data;
};

// Each test works in a fresh temporary folder opened as the root that every TargetFile is created
// under.
class CommitPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = RootFolder::Open(dir_.path() + "/");
        ASSERT_TRUE(root_);
    }

    QString Path(const QString& name) const { return dir_.path() + "/" + name; }

    // Writes data to a new temporary file for target and hands it to pool.
    Written Hand(CommitPool& pool, const QString& target, const QByteArray& data)
    {
        // The content is written and the final mode and time set before Submit, so the pool gets a
        // finished temporary file to settle.
        Written w;
        w.file = std::make_unique<TargetFile>(target, root_);
        w.file->Create();
        w.file->Write(data.constData(), uint32_t(data.size()));
        w.file->SetFinal(0640, kTime);
        w.job = pool.Submit(w.file.get());
        w.data = data;
        return w;
    }

    // Hidden is included because a temporary name may begin with a dot; any temporary left after
    // Drain is a file the pool did not settle or remove.
    QStringList Temporaries(const QString& folder) const
    {
        QStringList found;
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            if (TargetFile::IsTemporaryName(name))
                found << name;
        return found;
    }

    QTemporaryDir dir_{QStringLiteral("/tmp/tessavine-commitpool-XXXXXX")};
    std::shared_ptr<RootFolder> root_;
};

// Target i lands in folder 'x' + i % 3, so i = 4 gives "y/f4"; its content is 100 + 37·i bytes
// seeded by i, so i = 149 gives 5613 bytes.
TEST_F(CommitPoolTest, ManyFilesInSeveralFoldersEndUnderTheirNamesWithModeTimeAndContent)
{
    for (const char* folder : {"x", "y", "z"})
        ASSERT_TRUE(QDir().mkpath(Path(folder)));
    // Half the targets exist with older content: they are replaced.
    for (int i = 0; i < 150; i += 2)
        WriteFile(Path(QStringLiteral("%1/f%2").arg(QChar(u'x' + i % 3)).arg(i)), "old", kOld);

    std::vector<Written> files;
    {
        // The pool lives only in this block, so it is destroyed before the files are checked on
        // disk.
        CommitPool pool(nullptr);
        for (int i = 0; i < 150; ++i)
            files.push_back(Hand(pool, Path(QStringLiteral("%1/f%2").arg(QChar(u'x' + i % 3)).arg(i)),
                                 RandomBytes(100 + i * 37, quint32(i))));
        pool.Drain();
        for (const Written& w : files) {
            EXPECT_TRUE(pool.Done(*w.job));
            EXPECT_FALSE(w.job->failed) << w.job->message.toStdString();
        }
    }
    for (const Written& w : files) {
        const QString target = w.file->TargetPath();
        EXPECT_TRUE(w.file->Committed());
        EXPECT_EQ(ReadFile(target), w.data) << target.toStdString();
        const QFileInfo info(target);
        // Qt keeps one hex digit per class; the mask drops the owner digit and keeps user, group
        // and other, so mode 0640 reads back as ReadUser|WriteUser|ReadGroup, which is 0x0640.
        EXPECT_EQ(info.permissions() & 0x0777, QFileDevice::Permissions(0x0640));
        EXPECT_EQ(info.lastModified().toSecsSinceEpoch(), kTimeSecs);
    }
    for (const char* folder : {"x", "y", "z"})
        EXPECT_TRUE(Temporaries(Path(folder)).isEmpty());
}

TEST_F(CommitPoolTest, AFailedFileIsReportedAloneAndLeavesItsTargetAsItWas)
{
    // The target is made read-only, mode 0444, so only its replacement fails while "fine" beside
    // it is written as usual.
    WriteFile(Path("locked"), "keep", kOld);
    ASSERT_EQ(::chmod(QFile::encodeName(Path("locked")).constData(), 0444), 0);

    CommitPool pool(nullptr);
    Written good = Hand(pool, Path("fine"), "new");
    Written bad = Hand(pool, Path("locked"), "new");
    pool.Drain();

    EXPECT_FALSE(good.job->failed);
    EXPECT_EQ(ReadFile(Path("fine")), "new");
    ASSERT_TRUE(bad.job->failed);
    EXPECT_TRUE(bad.job->closed);
    EXPECT_TRUE(bad.job->message.startsWith("Error vcl:ReplaceFile.5: ")) << bad.job->message.toStdString();
    EXPECT_EQ(ReadFile(Path("locked")), "keep");
    // The failed job's temporary is gone too, not only the good one's.
    EXPECT_TRUE(Temporaries(dir_.path()).isEmpty());
}

TEST_F(CommitPoolTest, ThePoolActsUnderTheTargetSourcesAccount)
{
    ThrowawayUser user;
    // Without an account to act under, the test is skipped rather than failed.
    if (!user.Available())
        GTEST_SKIP() << user.Reason().toStdString();
    TCryptoApi crypto;
    // The global CryptoApi points at this local object only until Drain has returned; it is
    // cleared before crypto goes out of scope.
    CryptoApi = &crypto;
    auto credentials = std::make_shared<TPassword>();
    credentials->SetUser(user.Name());
    ASSERT_TRUE(credentials->Encrypt(user.Password()));

    // The account's own folder takes the names; a folder of root's does not.
    ASSERT_TRUE(QDir().mkpath(Path("own")) && QDir().mkpath(Path("foreign")));
    // "own" belongs to the account with mode 0700, so only it may create names there; "foreign"
    // stays the test's and is not writable by the account.
    ASSERT_EQ(::chown(QFile::encodeName(Path("own")).constData(), user.Uid(), user.Gid()), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(Path("own")).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(Path("foreign")).constData(), 0755), 0);
    // The test folder is opened to 0755 so the account can reach both folders below it.
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);

    CommitPool pool(credentials);
    Written own = Hand(pool, Path("own/a"), "a");
    Written foreign = Hand(pool, Path("foreign/b"), "b");
    pool.Drain();
    CryptoApi = nullptr;

    EXPECT_FALSE(own.job->failed) << own.job->message.toStdString();
    EXPECT_EQ(ReadFile(Path("own/a")), "a");
    ASSERT_TRUE(foreign.job->failed);
    EXPECT_TRUE(foreign.job->message.startsWith("Error vcl:RenameFile.5: ")) << foreign.job->message.toStdString();
    // The refused rename leaves no file under the target's name.
    EXPECT_FALSE(QFileInfo::exists(Path("foreign/b")));
}

} // namespace

// With 60 targets and the usual 1024 descriptors the pools together keep
// few enough files in flight; with room, each keeps its full window.
TEST(CommitPoolWindowTest, ThePoolsOfARunTogetherStayWithinTheOpenFileLimit)
{
    struct Case {
        uint64_t limit;
        size_t targets;
        int window;
    };
    // Expected windows shrink as more targets share one limit: 1024 descriptors over 60 targets
    // give 5, 4096 give 56, 100 still give 1, while 0 or 1 target or a very large limit keep
    // kMaxInFlight.
    const Case cases[] = {
        {1024, 60, 5}, {1024, 1, CommitPool::kMaxInFlight}, {4096, 60, 56},
        {uint64_t(1) << 20, 60, CommitPool::kMaxInFlight}, {100, 60, 1}, {1024, 0, CommitPool::kMaxInFlight},
    };
    for (const Case& c : cases) {
        // The trace names the limit and target count of whichever case fails.
        SCOPED_TRACE(testing::Message() << c.limit << " descriptors, " << c.targets << " targets");
        EXPECT_EQ(CommitPool::WindowFor(c.limit, c.targets), c.window);
    }
}
