// A run never removes a temporary file of its own, whatever times its file
// system shows (sshfs and exfat-fuse give the change time as the last-write
// time, which a copy sets to its source's older one), and a leftover of an
// earlier run goes from a folder the next run writes into or deletes.
#include "TaskFixture.h"

#include "FuseShares.h"
#include "LocklessVolume.h"
#include "Tmpfs.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>

using namespace taskfixture;

namespace {

class LeftoverTest : public TaskTest {};

constexpr int kFiles = 200;

// Many small files dated long ago copied into one folder at once, run after
// run, each run after a killed one: its leftovers in that folder and in a
// folder that is then deleted (its source a ghost there).
TEST_F(LeftoverTest, RunAfterRunNoCopyLosesItsFileAndNoLeftoverStays)
{
    struct Target {
        const char* name;
        // Mounts the target folder; null when it cannot (why in skip).
        std::function<std::shared_ptr<void>(const QString& folder, QString& skip)> mount;
    };
    const Target targets[] = {
        {"local", [](const QString&, QString&) { return std::make_shared<int>(); }},
        {"sshfs",
         [this](const QString& folder, QString& skip) -> std::shared_ptr<void> {
             auto share = std::make_shared<ScopedSshfs>(Path("served"), folder);
             skip = share->Reason();
             return share->Mounted() ? share : nullptr;
         }},
        {"exfat-fuse",
         [this](const QString& folder, QString& skip) -> std::shared_ptr<void> {
             auto stick = std::make_shared<ScopedExfatFuse>(Path("stick.img"), folder);
             skip = stick->Reason();
             return stick->Mounted() ? stick : nullptr;
         }},
    };
    const QString set = Path("a");
    for (int i = 0; i < kFiles; ++i)
        WriteFile(set + QString("/files/f%1.txt").arg(i), QByteArray::number(i), kOld);
    const QStringList leftovers = {"files/.tessavine-0123456789abcdef.tmp", "gone/.tessavine-fedcba9876543210.tmp"};
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        const QString b = Path(t.name);
        QDir().mkpath(b);
        QString skip;
        const std::shared_ptr<void> mounted = t.mount(b, skip);
        if (!mounted) {
            std::cout << "[ SKIPPED  ] " << t.name << ": " << skip.toStdString() << "\n";
            continue;
        }
        const ReleaseSources release{tree_};
        Source* a = Source::Create(set);
        a->Set(SourceOptions::DeleteGhosts, true);
        Source::Create(b);
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            QDir(b + "/files").removeRecursively();
            WriteFile(b + "/gone/x.txt", "only here", kOld);
            for (const QString& f : leftovers)
                WriteFile(b + "/" + f, "part of a killed run's copy", kOld);
            ASSERT_TRUE(AnalyzeAfresh().empty());

            const std::vector<QString> errors = Synchronise();

            EXPECT_TRUE(errors.empty()) << Joined(errors);
            int copied = 0;
            for (int i = 0; i < kFiles; ++i)
                copied += ReadFile(b + QString("/files/f%1.txt").arg(i)) == QByteArray::number(i);
            EXPECT_EQ(copied, kFiles);
            EXPECT_FALSE(QFileInfo::exists(b + "/gone"));
            EXPECT_TRUE(TempFiles(b).isEmpty()) << TempFiles(b).join(' ').toStdString();
        }
    }
}

// The deletion of a folder that is a mount's root, holding only a leftover,
// is refused, and the leftover does not go first: nothing beneath a mount
// is deleted.
TEST_F(LeftoverTest, NoLeftoverGoesFromBeneathAMountInAFolderToDelete)
{
    AddSource("a")->Set(SourceOptions::DeleteGhosts, true);
    AddSource("b");
    WriteFile(Path("a/f.txt"), "f", kOld);
    const ScopedTmpfs volume(Path("b/gone"), "1M");
    if (!volume.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs (needs root with mount rights)";
    const ReleaseSources release{tree_};
    const QString leftover = Path("b/gone/.tessavine-0123456789abcdef.tmp");
    WriteFile(leftover, "part of a killed run's copy", kOld);
    ASSERT_TRUE(Analyze().empty());

    const std::vector<QString> errors = Synchronise();

    EXPECT_FALSE(errors.empty());
    for (const QString& e : errors)
        EXPECT_FALSE(e.contains(".tessavine-")) << e.toStdString();
    EXPECT_EQ(ReadFile(leftover), "part of a killed run's copy");
}

// Where a lock fails for another cause than a holder (a share without
// locks, or a volume mounted in a source whose locks fail where the root's
// work), no sweep can tell another run's copy in flight, which could hold
// nothing there, from a leftover: it stays through a synchronisation into
// its folder, and commits after it.
TEST_F(LeftoverTest, WhereNoLockTellsAnotherRunsCopyInFlightStays)
{
    const struct {
        const char* name;
        const char* volume; // where the volume without locks is mounted in b
    } places[] = {{"the source's root", ""}, {"a volume mounted in the source", "/v"}};
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        const QString a = Path(QString("a%1").arg(place.volume[0] != 0));
        const QString b = Path(QString("b%1").arg(place.volume[0] != 0));
        const ScopedLocklessVolume volume(b + place.volume, ENOLCK);
        if (!volume.Mounted())
            GTEST_SKIP() << "cannot mount a tmpfs (needs root with mount rights)";
        for (int i = 0; i < 20; ++i)
            WriteFile(a + QString("/v/files/f%1.txt").arg(i), QByteArray::number(i), kOld);
        QDir().mkpath(b + "/v/files");
        const ReleaseSources release{tree_};
        Source::Create(a);
        Source::Create(b);
        ASSERT_TRUE(AnalyzeAfresh().empty());
        TargetFile live(b + "/v/files/live.txt", nullptr, 0x44444444);
        live.Create();
        live.Write("another run's", 13);

        const std::vector<QString> errors = Synchronise();

        EXPECT_TRUE(errors.empty()) << Joined(errors);
        EXPECT_EQ(ReadFile(b + "/v/files/f19.txt"), "19");
        ASSERT_TRUE(QFileInfo::exists(live.TemporaryPath()));
        live.Commit(0644, 0);
        EXPECT_EQ(ReadFile(b + "/v/files/live.txt"), "another run's");
        EXPECT_TRUE(TempFiles(b).isEmpty()) << TempFiles(b).join(' ').toStdString();
    }
}

// A leftover the file system will not let go (immutable on ext4), in a
// folder the run writes into and in one it deletes: each is listed by its
// path on its source, as every row of the error list is, so that the report
// opens the folder that holds it.
TEST_F(LeftoverTest, ALeftoverThatStaysIsListedByItsPathOnItsSource)
{
    const QTemporaryDir images;
    const ScopedExt4Image volume(images.path() + "/b.img", Path("b"));
    if (!volume.Mounted())
        GTEST_SKIP() << "no ext4 on a loop device here";
    AddSource("a")->Set(SourceOptions::DeleteGhosts, true);
    AddSource("b");
    WriteFile(Path("a/w/new.txt"), "new", kOld);
    const QStringList leftovers{Path("b/w/.tessavine-0123456789abcdef.tmp"),
                                Path("b/gone/.tessavine-0123456789abcdef.tmp")};
    for (const QString& leftover : leftovers)
        WriteFile(leftover, "part of a killed run's copy", kOld);
    struct Immutable {
        QStringList files;
        explicit Immutable(const QStringList& f) : files(f) { QProcess::execute("chattr", QStringList{"+i"} + files); }
        ~Immutable() { QProcess::execute("chattr", QStringList{"-i"} + files); }
    } const immutable(leftovers);
    if (QFile(leftovers.first()).open(QIODevice::Append))
        GTEST_SKIP() << "chattr +i does not hold here";
    const ReleaseSources release{tree_};
    ASSERT_TRUE(Analyze().empty());

    const std::vector<QString> errors = Synchronise();

    const auto listed = [&errors](const QString& start) {
        return std::count_if(errors.begin(), errors.end(), [&start](const QString& e) { return e.startsWith(start); });
    };
    EXPECT_EQ(listed("b w/.tessavine-0123456789abcdef.tmp: Error vcl:DeleteFile."), 1) << Joined(errors);
    EXPECT_EQ(listed("b gone/.tessavine-0123456789abcdef.tmp: Error vcl:DeleteFile."), 1) << Joined(errors);
    EXPECT_EQ(ReadFile(Path("b/w/new.txt")), "new");
}

} // namespace
