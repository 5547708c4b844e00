// Acting as another account on one thread.
#include "platform/Accounts.h"

#include "ThrowawayUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Creates a file and gives the account that owns it.
uint32_t OwnerOfNewFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return uint32_t(-1);
    f.close();
    return QFileInfo(path).ownerId();
}

// A guard that leaves its scope by an exception still puts the thread back
// to the identity below it: nothing goes on as the wrong account.
TEST(ThreadImpersonation, AnExceptionLeavingTheScopeRestoresTheIdentityBelow)
{
    ThrowawayUser user;
    if (!user.Available())
        GTEST_SKIP() << user.Reason().toStdString();
    QTemporaryDir dir(QDir::tempPath() + "/tessavine-accounts-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);

    auto token = std::make_shared<AccountToken>();
    token->name = user.Name();
    token->uid = user.Uid();
    token->gid = user.Gid();
    token->groups = {user.Gid()};

    std::thread([&] {
        {
            const ThreadImpersonation asAccount(token);
            ASSERT_TRUE(asAccount.Active());
            EXPECT_EQ(OwnerOfNewFile(dir.path() + "/account"), user.Uid());
            try {
                const ThreadImpersonation asProgram(nullptr);
                ASSERT_TRUE(asProgram.Active());
                EXPECT_EQ(OwnerOfNewFile(dir.path() + "/program"), ::geteuid());
                throw std::runtime_error("leaves the scope");
            } catch (const std::runtime_error&) {
            }
            EXPECT_EQ(OwnerOfNewFile(dir.path() + "/account-again"), user.Uid());
        }
        EXPECT_EQ(OwnerOfNewFile(dir.path() + "/own"), ::geteuid());
    }).join();
}

// Runs an account tool, retrying while parallel test programs hold the lock
// of the password files.
bool AccountTool(const QString& tool, const QStringList& args)
{
    for (int attempt = 0; attempt < 80; ++attempt) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(tool, args);
        if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return true;
        QThread::msleep(100 + 50 * (attempt % 5));
    }
    return false;
}

bool Exists(const QString& name)
{
    return ::getpwnam(name.toUtf8().constData()) != nullptr;
}

// Accounts a crashed run left behind are swept away; an account whose test
// program still runs, under which a process runs, or whose name is not of the
// throwaway pattern is never touched.
TEST(ThrowawayUser, SweepsOnlyStaleAccountsOfItsOwnPattern)
{
    ThrowawayUser live; // made by this running program
    if (!live.Available())
        GTEST_SKIP() << live.Reason().toStdString();

    // The id of a process that has ended: the creator of a crashed run.
    QProcess ended;
    ended.start("true", {});
    ASSERT_TRUE(ended.waitForStarted(30000));
    const QString deadPid = QString::number(ended.processId());
    ASSERT_TRUE(ended.waitForFinished(30000));

    const QString stale = "tsvtmp" + deadPid + "x0a1b2c3d";
    const QString busy = "tsvtmp" + deadPid + "x4e5f6a7b";
    const QString foreign = "tsvtmp" + deadPid + "xkeepme00";
    struct Remove {
        QStringList names;
        ~Remove()
        {
            for (const QString& name : names)
                if (Exists(name))
                    AccountTool("userdel", {name});
        }
    } cleanup{{stale, busy, foreign}};

    // A process runs under the busy account from before the account exists,
    // so that no test program starting meanwhile sweeps it. Its id lies above
    // those useradd picks by itself.
    uid_t busyUid = 61000 + uid_t(QRandomGenerator::global()->bounded(3000));
    while (::getpwuid(busyUid))
        ++busyUid;
    QProcess sleeper;
    sleeper.setChildProcessModifier([busyUid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(busyUid) != 0)
            ::_exit(1);
    });
    sleeper.start("sleep", {"600"});
    ASSERT_TRUE(sleeper.waitForStarted(30000));
    struct Stop {
        QProcess& process;
        ~Stop()
        {
            process.kill();
            process.waitForFinished(30000);
        }
    } stop{sleeper};

    ASSERT_TRUE(AccountTool("useradd", {"-M", "-N", "-s", "/usr/sbin/nologin", "-u", QString::number(busyUid), busy}));
    // Ids of their own too: an id useradd picks may be one that a parallel
    // test's account just gave up while a thread of it still acts as it.
    uid_t freeUid = 58000 + uid_t(QRandomGenerator::global()->bounded(3000));
    for (const QString& name : {stale, foreign}) {
        while (::getpwuid(freeUid))
            ++freeUid;
        ASSERT_TRUE(AccountTool("useradd", {"-M", "-N", "-s", "/usr/sbin/nologin", "-u", QString::number(freeUid++), name}))
            << qPrintable(name);
    }

    const QStringList removed = ThrowawayUser::SweepStale();

    // A test program starting meanwhile may have swept the stale account
    // first, and others may have left stale accounts too: what counts is
    // which accounts are left.
    for (const QString& kept : {busy, foreign, live.Name()})
        EXPECT_FALSE(removed.contains(kept)) << qPrintable(kept);
    EXPECT_FALSE(Exists(stale));
    EXPECT_TRUE(Exists(busy));
    EXPECT_TRUE(Exists(foreign));
    EXPECT_TRUE(Exists(live.Name()));
}

} // namespace
