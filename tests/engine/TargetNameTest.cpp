// A target that existed before a run keeps its name, whatever happens to its
// copy, on file systems that replace a file in steps of their own: ntfs-3g
// out of room, and sshfs talking to a server that cannot rename over a name
// (its rename workaround) when the connection drops. Then the next run, with
// ghost deletion on, deletes no copy for a name gone missing, copies no
// stray name on, and ends with every copy new.
#include "TaskFixture.h"

#include "FuseShares.h"
#include "Tmpfs.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QStorageInfo>

#include <iostream>

using namespace taskfixture;

namespace {

class TargetNameTest : public TaskTest {
protected:
    QByteArray OldContent(int i) const { return QByteArray("old ") + QByteArray::number(i) + QByteArray(300, 'o'); }
    QByteArray NewContent(int i) const { return QByteArray("new ") + QByteArray::number(i) + QByteArray(400, 'n'); }
    QString Name(int folder, int i) const { return QString("d%1/f%2").arg(folder).arg(i); }

    // Old content dated 2020 in target, the newest content in source.
    void Fill(const QString& source, const QString& target, int folders, int files)
    {
        for (const QString& f : {source, target})
            for (int d = 0; d < folders; ++d)
                QDir(f + QString("/d%1").arg(d)).removeRecursively();
        for (int d = 0; d < folders; ++d)
            for (int i = 0; i < files; ++i) {
                WriteFile(source + "/" + Name(d, i), NewContent(i), kNew);
                WriteFile(target + "/" + Name(d, i), OldContent(i), kOld);
            }
    }

    // Every name below folder that is not one of the copies'.
    QStringList Strays(const QString& folder, int folders, int files) const
    {
        QStringList strays;
        for (const auto& [path, data] : Snapshot(folder)) {
            static const QRegularExpression copy("^(d\\d+/)?(d\\d+/f\\d+)?$");
            const QRegularExpressionMatch m = copy.match(path);
            bool known = m.hasMatch();
            if (known && !m.captured(2).isEmpty()) {
                const QStringList parts = m.captured(2).split(QRegularExpression("[df/]"), Qt::SkipEmptyParts);
                known = parts[0].toInt() < folders && parts[1].toInt() < files;
            }
            if (!known)
                strays << path;
        }
        return strays;
    }

    // Each copy holds its old or its new content (with setAside, the old one
    // may lie under the name a copy set it aside as); how many the new.
    int CheckWhole(const QString& folder, int folders, int files, bool allNew, bool setAside = false)
    {
        int fresh = 0;
        for (int d = 0; d < folders; ++d)
            for (int i = 0; i < files; ++i) {
                QByteArray data = ReadFile(folder + "/" + Name(d, i));
                if (setAside && !QFileInfo::exists(folder + "/" + Name(d, i)))
                    for (const QString& name : QDir(folder + QString("/d%1").arg(d))
                                                   .entryList({".tessavine-*-" + QString("f%1").arg(i)},
                                                              QDir::Files | QDir::Hidden))
                        if (TargetFile::AsideOriginal(name) == QString("f%1").arg(i))
                            data = ReadFile(folder + QString("/d%1/").arg(d) + name);
                fresh += data == NewContent(i);
                if (allNew)
                    EXPECT_EQ(data, NewContent(i)) << Name(d, i).toStdString();
                else
                    EXPECT_TRUE(data == NewContent(i) || data == OldContent(i))
                        << Name(d, i).toStdString() << ": " << data.left(20).toStdString();
            }
        return fresh;
    }

    // The next runs, ghost deletion on: the first deletes nothing and puts
    // back what was set aside, the second copies what is left; then every
    // copy is new on both sides and no other name is on either.
    void RunsAfter(const QString& source, const QString& target, int folders, int files)
    {
        std::vector<QString> errors;
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            AnalyzeAfresh();
            errors = Synchronise();
            CheckWhole(source, folders, files, true);
            CheckWhole(target, folders, files, false);
        }
        EXPECT_TRUE(errors.empty()) << Joined(errors);
        CheckWhole(target, folders, files, true);
        EXPECT_TRUE(Strays(source, folders, files).isEmpty()) << Strays(source, folders, files).join(' ').toStdString();
        EXPECT_TRUE(Strays(target, folders, files).isEmpty()) << Strays(target, folders, files).join(' ').toStdString();
    }
};

// Free room left on the volume: written into a ballast file of its own.
void LeaveFree(const QString& volume, const QString& ballast, qint64 bytes)
{
    QFile::remove(ballast);
    const qint64 free = QStorageInfo(volume).bytesAvailable();
    QFile file(ballast);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray block(1 << 20, 'b');
    for (qint64 left = free - bytes; left > 0; left -= block.size())
        if (file.write(block.constData(), std::min<qint64>(left, block.size())) <= 0)
            break;
}

// ntfs-3g replaces a file by moving the old one aside under a name of its
// own first; out of room, it may leave it there. Whether it happens depends
// on where the volume's records run out, so the room left goes through a
// range of levels.
TEST_F(TargetNameTest, ANearlyFullNtfsVolumeKeepsEveryTargetsName)
{
    if (QStandardPaths::findExecutable("mkntfs").isEmpty() || QStandardPaths::findExecutable("ntfs-3g").isEmpty())
        GTEST_SKIP() << "ntfs-3g is not installed";
    const QString image = Path("ntfs.img");
    const bool made = QProcess::execute("truncate", {"-s", "80M", image}) == 0 &&
                      QProcess::execute("sh", {"-c", "mkntfs -F -Q -q \"$0\" 2>/dev/null", image}) == 0;
    const ScopedVolume volume(Path("b"), made ? QStringList{"-t", "ntfs-3g", image} : QStringList{});
    if (!volume.Mounted())
        GTEST_SKIP() << "cannot mount an NTFS image with ntfs-3g (needs root and FUSE)";
    constexpr int kFolders = 4, kFiles = 300;
    const ReleaseSources release{tree_};
    AddSource("a");
    AddSource("b", "always")->Set(SourceOptions::DeleteGhosts, true);
    int failedRuns = 0;
    for (const int kb : {120, 160, 200, 240, 280, 360}) {
        SCOPED_TRACE(kb);
        QFile::remove(Path("b/ballast"));
        Fill(Path("a"), Path("b"), kFolders, kFiles);
        LeaveFree(Path("b"), Path("b/ballast"), qint64(kb) << 10);
        ASSERT_TRUE(AnalyzeAfresh().empty());

        const std::vector<QString> errors = Synchronise();

        failedRuns += !errors.empty();
        CheckWhole(Path("b"), kFolders, kFiles, false, true);
        // Only what a failure names may stay, set aside or a copy's own
        // file that could not be removed; ntfs-3g's own names never.
        for (const QString& stray : Strays(Path("b"), kFolders, kFiles)) {
            if (stray == "ballast")
                continue;
            const QString name = stray.mid(stray.lastIndexOf('/') + 1);
            EXPECT_TRUE(TargetFile::IsOwnName(name)) << stray.toStdString();
            EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const QString& e) { return e.contains(name); }))
                << stray.toStdString() << " is named by no failure: " << Joined(errors);
        }
        ASSERT_TRUE(QFile::remove(Path("b/ballast")));
        RunsAfter(Path("a"), Path("b"), kFolders, kFiles);
    }
    std::cout << "[          ] runs with failures out of room: " << failedRuns << " of 6\n";
}

// A server without the posix-rename extension, sshfs with its rename
// workaround, and the server killed while targets are being replaced, at
// several points of the run.
TEST_F(TargetNameTest, ADroppedSshfsConnectionLeavesNothingTheNextRunTakesForTheUsers)
{
    constexpr int kFolders = 2, kFiles = 250;
    const QString served = Path("served");
    const QString share = Path("b");
    for (const int after : {20, 120, 260, 420}) {
        SCOPED_TRACE(after);
        Fill(Path("a"), served, kFolders, kFiles);
        const ReleaseSources release{tree_};
        AddSource("a");
        AddSource("b", "always")->Set(SourceOptions::DeleteGhosts, true);
        {
            ScopedSshfs mounted(served, share, {"workaround=rename"}, true);
            if (!mounted.Mounted())
                GTEST_SKIP() << mounted.Reason().toStdString();
            ASSERT_TRUE(AnalyzeAfresh().empty());
            const auto task = std::make_shared<TTask_Synch>(&tree_);
            Start(task);
            // The connection drops once a target is seen set aside, by sshfs
            // or by the copy, between the steps of its replacement.
            const auto setAside = [&] {
                static const QRegularExpression copy("^(f\\d+|\\.tessavine-[0-9a-f]{16}\\.tmp)$");
                for (int d = 0; d < kFolders; ++d)
                    for (const QString& name :
                         QDir(served + QString("/d%1").arg(d)).entryList(QDir::Files | QDir::Hidden))
                        if (!copy.match(name).hasMatch())
                            return true;
                return false;
            };
            WaitUntil([&] {
                return (ProgressOf(*task).Items >= uint32_t(after) && setAside()) || task->WaitFor(0);
            });
            mounted.Drop();
            EXPECT_TRUE(task->WaitFor(120000));
        }
        // What the broken run left, seen on the server's side.
        CheckWhole(served, kFolders, kFiles, false, true);
        {
            ScopedSshfs mounted(served, share, {"workaround=rename"}, true);
            ASSERT_TRUE(mounted.Mounted()) << mounted.Reason().toStdString();
            RunsAfter(Path("a"), share, kFolders, kFiles);
        }
    }
}

} // namespace
