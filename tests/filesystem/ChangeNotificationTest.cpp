#include "filesystem/Ifilesys.h"
#include "filesystem/Password.h"
#include "filesystem/TargetFile.h"
#include "filesystem/Tchangenotifications.h"
#include "foundation/Log.h"
#include "foundation/Tmsginterceptor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "LogText.h"
#include "Tmpfs.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Sources are opaque to the watchers: any distinct addresses will do.
int sourceA, sourceB;
Source* const A = reinterpret_cast<Source*>(&sourceA);
Source* const B = reinterpret_cast<Source*>(&sourceB);

void Touch(const QString& path, const QByteArray& data = "x")
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    ASSERT_EQ(f.write(data), data.size());
}

class ChangeNotificationTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString deep = dir.path() + "/a/b/c";
    QObject form;
    TMsgInterceptor interceptor{&form};
    TChangeNotification manager{interceptor};
    std::vector<Source*> changes;

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(deep));
        Touch(deep + "/file.txt");
        manager.OnChange = [this](TChangeNotification* sender, Source* source) {
            EXPECT_EQ(sender, &manager);
            changes.push_back(source);
        };
    }

    TWatchTarget Target(Source* source, const QString& folder,
                        std::shared_ptr<TPassword> credentials = nullptr,
                        std::shared_ptr<TOwnWrites> ownWrites = nullptr)
    {
        return {source, folder + "/", std::move(credentials), std::move(ownWrites)};
    }

    // Arms the watchers and waits until their watches are in place: a change
    // made before a folder's watch exists is not seen.
    void Arm(const std::vector<TWatchTarget>& targets)
    {
        manager.ArmAll(targets);
        for (const TWatchTarget& target : targets) {
            TChangeNotificationItem* watcher = manager.Find(target.source);
            ASSERT_NE(watcher, nullptr);
            ASSERT_TRUE(watcher->WaitWatching(10000));
        }
    }

    // Hands over what the watchers posted. Called once they have ended (or
    // were stopped, which waits for their threads): nothing can come later.
    void DeliverPosted() { interceptor.DispatchPosted(); }

    // Arms watchers that cannot set up their watches: each ends without
    // watching, and a change below its folder is never reported.
    void ArmUnwatched(const std::vector<TWatchTarget>& targets)
    {
        manager.ArmAll(targets);
        for (const TWatchTarget& target : targets) {
            TChangeNotificationItem* watcher = manager.Find(target.source);
            ASSERT_NE(watcher, nullptr);
            EXPECT_TRUE(watcher->WaitFor(10000));
            EXPECT_FALSE(watcher->WaitWatching(0));
        }
        Touch(deep + "/unseen.txt");
        DeliverPosted();
        EXPECT_TRUE(changes.empty());
    }

    TChangeNotificationItem* ArmA()
    {
        Arm({Target(A, dir.path())});
        TChangeNotificationItem* watcher = manager.Find(A);
        EXPECT_NE(watcher, nullptr);
        return watcher;
    }
};

TEST_F(ChangeNotificationTest, AChangeThreeFoldersDeepIsReportedOnceAndOnlyOnce)
{
    const std::vector<std::pair<const char*, std::function<void()>>> changesBelow = {
        {"create", [&] { Touch(deep + "/new.txt"); }},
        {"write", [&] { Touch(deep + "/file.txt", "more"); }},
        {"resize", [&] { QFile::resize(deep + "/file.txt", 0); }},
        {"attributes", [&] { QFile::setPermissions(deep + "/file.txt", QFile::ReadOwner); }},
        {"rename", [&] { QFile::rename(deep + "/file.txt", deep + "/renamed.txt"); }},
        {"delete", [&] { QFile::remove(deep + "/renamed.txt"); }},
        {"folder", [&] { QDir().mkdir(deep + "/sub"); }},
    };
    for (const auto& [name, change] : changesBelow) {
        SCOPED_TRACE(name);
        changes.clear();
        manager.StopAll();
        TChangeNotificationItem* watcher = ArmA();
        change();
        ASSERT_TRUE(WaitUntil([&] { return !changes.empty(); }, Events::Handled));
        EXPECT_TRUE(watcher->WaitFor(10000)); // one-shot: the watcher has ended
        Touch(deep + "/again.txt");
        DeliverPosted();
        EXPECT_EQ(changes, std::vector<Source*>{A});
    }
}

TEST_F(ChangeNotificationTest, ArmingKeepsARunningWatcherAndReplacesAnEndedOneOnlyLater)
{
    TChangeNotificationItem* watcher = ArmA();
    Arm({Target(A, dir.path()), Target(B, deep)});
    EXPECT_EQ(manager.Find(A), watcher);
    ASSERT_NE(manager.Find(B), nullptr);
    EXPECT_FALSE(manager.Remove(A, false)); // still running

    Touch(deep + "/x.txt"); // both see it
    ASSERT_TRUE(WaitUntil([&] { return changes.size() == 2; }, Events::Handled));
    ASSERT_TRUE(watcher->WaitFor(10000));
    manager.ArmAll({Target(A, dir.path())});
    EXPECT_EQ(manager.Find(A), nullptr); // ended: removed, none new in this call
    manager.ArmAll({Target(A, dir.path())});
    EXPECT_NE(manager.Find(A), nullptr);
}

TEST_F(ChangeNotificationTest, StoppingAnIdleWatcherEndsItWithoutAMessage)
{
    ArmA();
    EXPECT_FALSE(manager.Stop(B)); // has none
    EXPECT_TRUE(manager.Stop(A));
    EXPECT_EQ(manager.Find(A), nullptr);
    Touch(deep + "/after-stop.txt");
    DeliverPosted();
    EXPECT_TRUE(changes.empty());

    // The program's own account through an empty credentials object.
    Arm({Target(A, dir.path(), std::make_shared<TPassword>()), Target(B, deep)});
    EXPECT_TRUE(manager.StopAll());
    EXPECT_EQ(manager.Find(A), nullptr);
    EXPECT_EQ(manager.Find(B), nullptr);
    Touch(deep + "/after-stop-all.txt");
    DeliverPosted();
    EXPECT_TRUE(changes.empty());
}

TEST_F(ChangeNotificationTest, AChangeAlreadyPostedIsDeliveredBeforeStopAllReturns)
{
    TChangeNotificationItem* watcher = ArmA();
    Touch(deep + "/y.txt");
    ASSERT_TRUE(watcher->WaitFor(10000)); // posted, not yet handled
    EXPECT_TRUE(changes.empty());
    manager.StopAll(); // the caller may now delete the source
    EXPECT_EQ(changes, std::vector<Source*>{A});
    DeliverPosted();
    EXPECT_EQ(changes.size(), 1u);
}

// Held for a task, a watcher goes on watching: the task's own writes, told
// before they are made (a copy through its temporary file into folders made
// on the way, a folder made and its permissions set, a folder deleted with its
// contents), are no change; a change of the person's among them, also of the
// file the task wrote once the task is done with it, is posted once the
// watcher is released, and after that any change is, as at rest.
TEST_F(ChangeNotificationTest, HeldForATaskAWatcherTellsTheTasksOwnWritesFromThePersons)
{
    const QString root = dir.path();
    QString copy; // the file the task writes this round
    const std::vector<std::pair<const char*, std::function<void()>>> persons = {
        {"none", nullptr},
        {"the file the task wrote, once it had its name", [&] { Touch(copy, "edited"); }},
        {"a file beside the task's", [&] { Touch(deep + "/file.txt", "more"); }},
        {"a file in a folder the task deletes, before", [&] { Touch(root + "/old/inner/mine.txt"); }},
        {"the watched folder itself", [&] { QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }},
    };
    IFILESYS fs; // a source's: the task tells its journal what it writes
    int round = 0;
    for (const auto& [name, change] : persons) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(QDir().mkpath(root + "/old/inner"));
        Touch(root + "/old/inner/f.txt");
        changes.clear();
        manager.StopAll();
        Arm({Target(A, root, nullptr, fs.OwnWrites())});
        manager.HoldAll();

        copy = root + QString("/new%1/deep/copy.txt").arg(++round);
        const QString made = root + QString("/made%1").arg(round);
        if (change && std::string(name).find("before") != std::string::npos)
            change();
        fs.NoteOwnWrite(copy);
        {
            TargetFile file(copy);
            file.TellOwnWrites(fs.OwnWrites());
            file.Create({0755, 0755});
            file.Write("copy", 4);
            file.Commit(0644, 0);
        }
        fs.NoteOwnWrite(made);
        ASSERT_TRUE(fs.FolderCreate(made));
        ASSERT_TRUE(QFile::setPermissions(made, QFile::ReadOwner | QFile::ExeOwner));
        fs.NoteOwnWrite(root + "/old", true);
        ASSERT_TRUE(fs.Delete(root + "/old", true));
        if (change && std::string(name).find("before") == std::string::npos)
            change();

        DeliverPosted();
        EXPECT_TRUE(changes.empty()) << "posted while held";
        manager.ReleaseAll();
        EXPECT_EQ(changes, change ? std::vector<Source*>{A} : std::vector<Source*>{});
        if (change)
            continue;
        // Released: the file the task wrote, in folders it made, is the
        // person's again. Those folders' watches may still be set up by the
        // thread, so the change is made again until it is seen.
        int writes = 0;
        ASSERT_TRUE(WaitUntil(
            [&] {
                if (writes++ % 100 == 0)
                    Touch(copy, "edited");
                return !changes.empty();
            },
            Events::Handled));
        EXPECT_EQ(changes, std::vector<Source*>{A});
    }
}

// A stick that is a source is ejected while the project is open: its watcher,
// at rest or held for a task, must not keep the volume busy.
TEST_F(ChangeNotificationTest, AWatchedVolumeCanBeUnmounted)
{
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "at rest");
        const QString stick = dir.path() + (held ? "/stick-held" : "/stick");
        ScopedTmpfs volume(stick, "1M");
        if (!volume.Mounted())
            GTEST_SKIP() << "no mount rights here";
        ASSERT_TRUE(QDir().mkpath(stick + "/photos"));
        Arm({Target(A, stick)});
        if (held)
            manager.HoldAll();
        EXPECT_EQ(QProcess::execute("umount", {stick}), 0);
        EXPECT_TRUE(volume.Unmount());
        manager.StopAll();
        DeliverPosted();
        changes.clear();
    }
}

// A folder is watched as a run opens a source's root: a path that passes
// through a link, at the folder or above it, is not watched through it.
TEST_F(ChangeNotificationTest, AFolderWhosePathPassesThroughALinkIsNotWatched)
{
    ASSERT_TRUE(QFile::link(dir.path() + "/a", dir.path() + "/link"));
    ArmUnwatched({Target(A, dir.path() + "/link"), Target(B, dir.path() + "/link/b")});
}

TEST_F(ChangeNotificationTest, AWatchThatCannotBeSetUpIsLogged)
{
    TLog log;
    log.SetLevel(2);
    AppLog = &log;
    const QString missing = dir.path() + "/missing";
    // An account that cannot log on: its folder is not watched under ours.
    auto stranger = std::make_shared<TPassword>();
    stranger->SetUser("no-such-user-of-tessavine");
    ArmUnwatched({Target(A, missing), Target(B, dir.path(), stranger)});
    AppLog = nullptr;
    const QString text = LogFileText(log);
    EXPECT_TRUE(text.contains("ERROR: open() failed.")) << text.toStdString();
    EXPECT_TRUE(text.contains("missing/\"")) << text.toStdString();
    EXPECT_TRUE(text.contains("ERROR: TPassword::Begin() failed.")) << text.toStdString();
}

} // namespace
