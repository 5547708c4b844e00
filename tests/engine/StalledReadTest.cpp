// A copy caught right after its first read of the source: a child run under
// strace gets a signal after each read of the watched source files, and the
// signal's handler, on the reading thread, changes the source or holds the
// thread before the copy goes on. A source changed under its copy fails the
// reader and every target, whichever way the file is copied, and nothing is
// written; a cancel leaves the small copies not yet begun unwritten.
#include "TaskFixture.h"

#include "engine/SmallCopy.h"

#include <QStandardPaths>

#include <atomic>
#include <csignal>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

using namespace taskfixture;

namespace {

constexpr char kChildVariable[] = "TESSAVINE_STALLED_READ_CHILD";

// What the handler does after a read of a watched file.
enum class OnRead { Rewrite, Append, Hold };

// The handler's state, set by the child before its run.
std::atomic<OnRead> onRead{OnRead::Rewrite};
std::atomic<int> sourceFd{-1}; // the source, opened for the change
std::atomic<int> signalled{0};
std::atomic<bool> released{false};

void AfterRead(int)
{
    const bool first = signalled.fetch_add(1) == 0;
    switch (onRead.load()) {
    case OnRead::Rewrite: // the same size, another content and time
        if (first && ::pwrite(sourceFd, "!", 1, 0) != 1)
            ::_exit(3);
        break;
    case OnRead::Append: // opened to append
        if (first && ::write(sourceFd, "+", 1) != 1)
            ::_exit(3);
        break;
    case OnRead::Hold:
        while (!released) {
            const timespec pause{0, 1000000};
            ::nanosleep(&pause, nullptr);
        }
        break;
    }
}

void HandleReads(OnRead what)
{
    onRead = what;
    struct sigaction action = {};
    action.sa_handler = AfterRead;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, nullptr), 0);
}

// The end of a child run: its exit code, and its output for the failure.
struct ChildRun {
    bool ended = false;
    int code = -1;
    std::string output;
};

// Runs this test again in a child, with childValue, under strace: each read
// of one of files signals the reading thread.
ChildRun RunSignalledAfterReads(const QStringList& files, const QString& childValue)
{
    QStringList args = {"-o", "/dev/null", "-e", "trace=readv", "-e", "inject=readv:signal=SIGUSR1"};
    for (const QString& f : files)
        args << "-P" << f;
    QProcess child;
    StartThisTestInChild(child, kChildVariable, childValue, args);
    ChildRun run;
    run.ended = child.waitForStarted() && child.waitForFinished(120000);
    run.code = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.output = child.readAllStandardOutput().toStdString();
    return run;
}

// How the source is read: whole by a copying thread (small, one account),
// or through the reader's blocks (larger, or under another account than
// its targets').
struct ChangeCase {
    const char* name;
    qsizetype size;
    bool otherAccount;
    OnRead change;
};
const ChangeCase kChangeCases[] = {
    {"small_rewritten", 10 << 10, false, OnRead::Rewrite},
    {"small_appended", 10 << 10, false, OnRead::Append},
    {"blocks_rewritten", 200 << 10, false, OnRead::Rewrite},
    {"blocks_appended", 200 << 10, false, OnRead::Append},
    {"other_account_small_rewritten", 10 << 10, true, OnRead::Rewrite},
    {"other_account_large_appended", 2 << 20, true, OnRead::Append},
};

class StalledReadTest : public TaskTest {
protected:
    void SetUp() override
    {
        if (!InChild() && QStandardPaths::findExecutable("strace").isEmpty())
            GTEST_SKIP() << "strace is not installed";
    }

    static bool InChild() { return qEnvironmentVariableIsSet(kChildVariable); }

    // In the child: the case's copy, with the source changed after its
    // first read; what the run reports and records. The value: case name,
    // the parent's folder, and the account's name and password.
    void RunChangeChild()
    {
        const QStringList parts = qEnvironmentVariable(kChildVariable).split(u'|');
        const auto c = std::find_if(std::begin(kChangeCases), std::end(kChangeCases),
                                    [&](const ChangeCase& k) { return parts[0] == k.name; });
        ASSERT_NE(c, std::end(kChangeCases));
        const QString set = parts[1] + "/" + c->name;
        const Protection protection;
        Source* a = Source::Create(set + "/a");
        Source* b = Source::Create(set + "/b");
        b->SetTmpFileMaxSize("always");
        Source* t = Source::Create(set + "/c");
        if (c->otherAccount)
            UseAccount(a, parts[2], parts[3], parts[1]);
        const std::vector<QString> analysis = Analyze();
        ASSERT_TRUE(analysis.empty()) << Joined(analysis);

        const QByteArray source = QFile::encodeName(set + "/a/f.bin");
        sourceFd = ::open(source.constData(), c->change == OnRead::Append ? O_WRONLY | O_APPEND : O_WRONLY);
        ASSERT_GE(sourceFd.load(), 0);
        HandleReads(c->change);
        std::vector<QString> errors = Synchronise();
        ::close(sourceFd);

        EXPECT_GT(signalled.load(), 0) << "no read of the source was signalled";
        std::sort(errors.begin(), errors.end());
        const std::vector<QString> expected = {
            "a f.bin: [in: Reading file] The file has changed since the analysis.",
            "b f.bin: [out: Writing File] Operation aborted!",
            "c f.bin: [out: Writing File] Operation aborted!",
        };
        EXPECT_EQ(errors, expected) << Joined(errors);
        EXPECT_EQ(Find("f.bin")->FindLink(b)->Size(), 3u) << "the failed copy is not recorded as copied";
        EXPECT_TRUE(Find("f.bin")->FindLink(t)->IsMissing());
    }

    // In the child: small copies whose reads of the first two files hold
    // both copying threads, the task cancelled while two more wait for them.
    void RunCancelChild()
    {
        const QString set = qEnvironmentVariable(kChildVariable);
        Source::Create(set + "/a");
        Source* b = Source::Create(set + "/b");
        const std::vector<QString> analysis = Analyze();
        ASSERT_TRUE(analysis.empty()) << Joined(analysis);

        HandleReads(OnRead::Hold);
        auto task = std::make_shared<TTask_Synch>(&tree_);
        Start(task);
        // Both threads held, two copies queued, the fifth item waiting to be.
        const bool held = WaitUntil([&] {
            return signalled == SmallCopyPool::kThreads && ProgressOf(*task).Items >= SmallCopyPool::kThreads + 3;
        });
        task->Terminate();
        released = true;
        ASSERT_TRUE(held) << "the copying threads were never held";
        ASSERT_TRUE(task->WaitFor(60000));

        for (int i = 0; i < kCancelFiles; ++i) {
            SCOPED_TRACE(CancelName(i).toStdString());
            const bool onDisk = QFileInfo::exists(set + "/b/" + CancelName(i));
            EXPECT_EQ(onDisk, !Find(CancelName(i))->FindLink(b)->IsMissing()) << "record and disk differ";
        }
    }

    static constexpr int kCancelFiles = 10;
    static QString CancelName(int i) { return QString("f%1.txt").arg(i, 2, 10, QChar('0')); }
};

TEST_F(StalledReadTest, ASourceChangedAfterItsFirstBytesFailsTheReaderAndEveryTargetTouchingNone)
{
    if (InChild()) {
        RunChangeChild();
        return;
    }
    ThrowawayUser user;
    for (const ChangeCase& c : kChangeCases) {
        SCOPED_TRACE(c.name);
        if (c.otherAccount && !user.Available())
            continue;
        const QString set = Path(c.name);
        const QByteArray content = RandomBytes(c.size, 1);
        WriteFile(set + "/a/f.bin", content, kNew);
        WriteFile(set + "/b/f.bin", "old", kOld);
        QDir().mkpath(set + "/c");
        WriteFile(set + "/a/z.txt", "z", kNew);

        const ChildRun run = RunSignalledAfterReads(
            {set + "/a/f.bin"}, QStringList{c.name, dir_.path(), user.Name(), user.Password()}.join(u'|'));
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.code, 0) << run.output;
        EXPECT_NE(ReadFile(set + "/a/f.bin"), content) << "the source was never changed";
        EXPECT_EQ(ReadFile(set + "/b/f.bin"), "old");
        EXPECT_FALSE(QFileInfo::exists(set + "/c/f.bin"));
        EXPECT_TRUE(TempFiles(set).isEmpty());
        EXPECT_EQ(ReadFile(set + "/c/z.txt"), "z") << "the next item is copied";
    }
    if (!user.Available())
        GTEST_SKIP() << "not read under another account: " << user.Reason().toStdString();
}

TEST_F(StalledReadTest, ACancelLeavesTheSmallCopiesNotYetBegunUnwritten)
{
    if (InChild()) {
        RunCancelChild();
        return;
    }
    for (int i = 0; i < kCancelFiles; ++i)
        WriteFile(Path("a/" + CancelName(i)), "new " + QByteArray::number(i), kNew);
    QDir().mkpath(Path("b"));

    const ChildRun run = RunSignalledAfterReads({Path("a/" + CancelName(0)), Path("a/" + CancelName(1))}, dir_.path());
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.code, 0) << run.output;
    for (int i = SmallCopyPool::kThreads; i < kCancelFiles; ++i)
        EXPECT_FALSE(QFileInfo::exists(Path("b/" + CancelName(i)))) << CancelName(i).toStdString();
}

} // namespace
