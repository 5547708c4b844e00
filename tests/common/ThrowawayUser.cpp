#include "ThrowawayUser.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>
#include <pwd.h>
#include <unistd.h>

namespace {

// Test programs run in parallel, and the account tools refuse to work while
// another one holds the lock of the password files: retry for a while.
constexpr int kAttempts = 80;
constexpr int kToolTimeoutMs = 30000;

QString FindTool(const QString& name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    return path;
}

// Runs a tool without a shell; returns its exit code (-1 when it did not run).
int RunTool(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(kToolTimeoutMs))
        return -1;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(kToolTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool AccountExists(const QString& name)
{
    const QByteArray encoded = name.toUtf8();
    return ::getpwnam(encoded.constData()) != nullptr;
}

void Pause()
{
    QThread::msleep(100 + QRandomGenerator::global()->bounded(300));
}

QString RandomText(const char* alphabet, int alphabetSize, int n)
{
    QString s;
    for (int i = 0; i < n; ++i)
        s += QChar(alphabet[QRandomGenerator::system()->bounded(alphabetSize)]);
    return s;
}

QString NewName()
{
    static const char kHex[] = "0123456789abcdef";
    return QString("tsvtmp%1x%2").arg(::getpid()).arg(RandomText(kHex, 16, 8));
}

constexpr int kUseraddNameInUse = 9;

} // namespace

ThrowawayUser::ThrowawayUser()
{
    if (::geteuid() != 0) {
        reason_ = "not running as root: a throwaway account cannot be created";
        return;
    }
    const QString useradd = FindTool("useradd");
    const QString chpasswd = FindTool("chpasswd");
    if (useradd.isEmpty() || chpasswd.isEmpty() || FindTool("userdel").isEmpty()) {
        reason_ = "useradd, chpasswd or userdel is not installed";
        return;
    }

    static const char kAlnum[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    password_ = RandomText(kAlnum, int(sizeof kAlnum) - 1, 20);

    for (int attempt = 0; attempt < kAttempts && !created_; ++attempt) {
        name_ = NewName();
        const int rc = RunTool(useradd, {"-M", "-N", "-s", "/usr/sbin/nologin", name_});
        // A tool can fail after the account was written (a crash or a
        // sanitizer's exit code on the way out): it is ours all the same,
        // and the destructor must remove it.
        if (rc == 0 || (rc != kUseraddNameInUse && AccountExists(name_)))
            created_ = true;
        else if (rc != kUseraddNameInUse)
            Pause();
    }
    if (!created_) {
        reason_ = "useradd failed";
        return;
    }

    const QByteArray line = (name_ + u':' + password_ + u'\n').toUtf8();
    bool passwordSet = false;
    for (int attempt = 0; attempt < kAttempts && !passwordSet; ++attempt) {
        passwordSet = RunTool(chpasswd, {}, line) == 0;
        if (!passwordSet)
            Pause();
    }
    if (!passwordSet) {
        reason_ = "chpasswd failed";
        return;
    }

    const QByteArray encoded = name_.toUtf8();
    const passwd* pw = ::getpwnam(encoded.constData());
    if (!pw) {
        reason_ = "the new account cannot be looked up";
        return;
    }
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    available_ = true;
}

ThrowawayUser::~ThrowawayUser()
{
    if (!created_)
        return;
    const QString userdel = FindTool("userdel");
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (RunTool(userdel, {name_}) == 0 || !AccountExists(name_))
            return;
        Pause();
    }
    std::fprintf(stderr, "ThrowawayUser: could not remove the account %s\n", qPrintable(name_));
}
