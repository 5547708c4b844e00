// Programs started under another account.
#include "platform/Process.h"

#include "ThrowawayUser.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QMap<QByteArray, QByteArray> Values(const QByteArray& text)
{
    QMap<QByteArray, QByteArray> values;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            values.insert(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

// The program gets a session of its own, no terminal or descriptor of ours,
// and the account's own names, home, shell and search path: it can neither
// type into the program's terminal nor be led into the program's files.
TEST(SpawnProcess, AProgramUnderAnAccountGetsASessionAndEnvironmentOfItsOwn)
{
    ThrowawayUser user;
    if (!user.Available())
        GTEST_SKIP() << user.Reason().toStdString();

    QTemporaryDir dir(QDir::tempPath() + "/tessavine-process-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString out = dir.path() + "/out";
    ASSERT_TRUE(QDir().mkdir(out));
    ASSERT_EQ(::chown(QFile::encodeName(out).constData(), user.Uid(), user.Gid()), 0);

    // Writes what it got to a file, then renames it into place whole.
    const QString probe = dir.path() + "/probe";
    {
        QFile f(probe);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n"
                "fd0=$(readlink /proc/$$/fd/0)\n"
                "fd1=$(readlink /proc/$$/fd/1)\n"
                "fd2=$(readlink /proc/$$/fd/2)\n"
                "f=\"$1/report.tmp\"\n"
                "{\n"
                "  echo \"pid=$$\"\n"
                "  echo \"sid=$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                "  echo \"uid=$(id -u)\"\n"
                "  echo \"fd0=$fd0\"; echo \"fd1=$fd1\"; echo \"fd2=$fd2\"\n"
                "  echo \"cwd=$(pwd)\"\n"
                "  env\n"
                "} > \"$f\"\n"
                "mv \"$f\" \"$1/report\"\n");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(probe).constData(), 0755), 0);

    AccountToken token;
    token.name = user.Name();
    token.uid = user.Uid();
    token.gid = user.Gid();
    token.groups = {user.Gid()};
    ASSERT_TRUE(SpawnProcess(probe, {out}, &token));
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(out + "/report"); }));

    const QMap<QByteArray, QByteArray> v = Values(ReadBytes(out + "/report"));
    EXPECT_EQ(v.value("sid"), v.value("pid")) << "a session of its own";
    EXPECT_EQ(v.value("uid"), QByteArray::number(user.Uid()));
    for (const char* fd : {"fd0", "fd1", "fd2"})
        EXPECT_EQ(v.value(fd), "/dev/null") << fd;

    const QByteArray name = user.Name().toUtf8();
    EXPECT_EQ(v.value("HOME"), "/home/" + name);
    EXPECT_EQ(v.value("USER"), name);
    EXPECT_EQ(v.value("LOGNAME"), name);
    EXPECT_EQ(v.value("SHELL"), "/usr/sbin/nologin");
    EXPECT_EQ(v.value("PATH"), "/usr/local/bin:/usr/bin:/bin");
    EXPECT_EQ(v.value("cwd"), "/") << "its home does not exist";
    // Nothing that leads into the program's own folders.
    for (const char* key : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
        EXPECT_FALSE(v.contains(key)) << key;
}

} // namespace
