// A copy caught right after its first read of the source: a child run under
// strace gets a signal after each read of the watched source files, and the
// signal's handler, on the reading thread, changes the source or holds the
// thread before the copy goes on. A source changed under its copy fails the
// reader and every target, whichever way the file is copied, and nothing is
// written; a cancel leaves the small copies not yet begun unwritten; a copy
// in place stopped either way leaves its emptied target for the next run.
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

    // In the child: a copy in place onto a source that deletes ghosts, its
    // read held after the first bytes once its target is emptied, then the
    // run cancelled or the source changed; a second analysis and run. The
    // value: the case ("cancelled" or "changed") and the folder.
    void RunEmptiedChild()
    {
        const QStringList parts = qEnvironmentVariable(kChildVariable).split(u'|');
        const bool cancel = parts[0] == "cancelled";
        const QString set = parts[1];
        Source* a = Source::Create(set + "/a");
        Source* b = Source::Create(set + "/b");
        ASSERT_TRUE(b->SetTmpFileMaxSize("10 k"));
        b->Set(SourceOptions::DeleteGhosts, true);
        std::vector<QString> errors = Analyze();
        ASSERT_TRUE(errors.empty()) << Joined(errors);

        HandleReads(OnRead::Hold);
        auto task = std::make_shared<TTask_Synch>(&tree_);
        Start(task);
        const bool held =
            WaitUntil([&] { return signalled > 0 && QFileInfo(set + "/b/big.bin").size() == 0; });
        if (held && cancel) {
            task->Terminate();
            // The task asks the reader to abort at its next 500 ms step.
            EXPECT_TRUE(WaitUntil([&] { return a->Ant()->IsAborted(); }));
        } else if (held) {
            QFile source(set + "/a/big.bin");
            EXPECT_TRUE(source.open(QIODevice::ReadWrite) && source.write("!") == 1);
        }
        released = true;
        const bool ended = task->WaitFor(60000);
        ASSERT_TRUE(held) << "the read was never held with its target emptied";
        ASSERT_TRUE(ended);

        errors = Texts(*errors_);
        std::sort(errors.begin(), errors.end());
        const std::vector<QString> expected = {
            cancel ? "a big.bin: [in: Reading file] Aborted"
                   : "a big.bin: [in: Reading file] The file has changed since the analysis.",
            "b big.bin: [out: Writing File] Operation aborted!",
        };
        EXPECT_EQ(errors, expected) << Joined(errors);
        // Left as a kill leaves it: the emptied target, older than any copy.
        EXPECT_TRUE(QFileInfo::exists(set + "/b/big.bin"));
        const StructLink* copy = Find("big.bin")->FindLink(b);
        EXPECT_FALSE(copy->IsMissing());
        EXPECT_EQ(copy->Status(), LinkStatus::FileOutdated);

        errors = AnalyzeAfresh();
        ASSERT_TRUE(errors.empty()) << Joined(errors);
        EXPECT_FALSE(Find("big.bin")->IsDeleteMarked()) << "the emptied target is taken for a deleted file";
        errors = Synchronise();
        EXPECT_TRUE(errors.empty()) << Joined(errors);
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

// A copy in place cancelled, or failed by its source changing, after it
// emptied its target on a source that deletes ghosts: the emptied target
// keeps the file's name, the next analysis finds it older, not deleted, and
// the next run leaves the newest content on both sources.
TEST_F(StalledReadTest, AnInPlaceCopyCancelledOrFailedLetsTheNextRunCopyItAgainNotDeleteIt)
{
    if (InChild()) {
        RunEmptiedChild();
        return;
    }
    constexpr qsizetype kSize = 512 << 10; // read through the reader's blocks, in more than one read
    for (const char* c : {"cancelled", "changed"}) {
        SCOPED_TRACE(c);
        const QString set = Path(QString::fromLatin1(c));
        const QByteArray content = RandomBytes(kSize, 2);
        WriteFile(set + "/a/big.bin", content, kNew);
        WriteFile(set + "/b/big.bin", QByteArray(20 << 10, 'o'), kOld); // above b's threshold: written in place
        for (const char* s : {"/a/", "/b/"})
            WriteFile(set + s + "same.txt", "same", kOld);

        const ChildRun run =
            RunSignalledAfterReads({set + "/a/big.bin"}, QStringList{QString::fromLatin1(c), set}.join(u'|'));
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.code, 0) << run.output;
        const QByteArray newest = ReadFile(set + "/a/big.bin");
        EXPECT_EQ(newest.size(), kSize);
        EXPECT_EQ(newest == content, QByteArray(c) == "cancelled");
        EXPECT_EQ(ReadFile(set + "/b/big.bin"), newest);
        EXPECT_TRUE(TempFiles(set).isEmpty());
    }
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
