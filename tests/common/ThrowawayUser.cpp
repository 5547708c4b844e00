/*
 * Creates and removes real local accounts for tests by running useradd, chpasswd and userdel
 * without a shell. Test programs run in parallel and the tools refuse while another holds the
 * password files' lock, so each step is retried up to kAttempts times with short random pauses.
 * Account names carry the creating process's pid, which lets SweepStale remove leftovers whose
 * creator has ended. The constructor sweeps once per process, creates the account, sets its
 * password and looks up its ids; the destructor deletes it.
 */
#include "ThrowawayUser.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <limits>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace {

// Test programs run in parallel, and the account tools refuse to work while
// another one holds the lock of the password files: retry for a while.
constexpr int kAttempts = 80;
// Each tool run waits this long to start, and again this long to finish.
constexpr int kToolTimeoutMs = 30000;

// PATH comes first, then the sbin folders, where the account tools lie outside an ordinary PATH.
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
    // Closing the input gives the tool its end of input, so chpasswd stops reading after the one
    // line.
    p.closeWriteChannel();
    // A tool that hangs is killed and reaped, and counts as failed (-1).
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
    // Waits 100 to 399 ms, so that parallel retries spread apart.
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
    // For pid 4321 this gives "tsvtmp4321x" followed by 8 random hex digits.
    return QString("tsvtmp%1x%2").arg(::getpid()).arg(RandomText(kHex, 16, 8));
}

// The exit code useradd gives when the name is already taken.
constexpr int kUseraddNameInUse = 9;
constexpr const char* kShell = "/usr/sbin/nologin";

// "tsvtmp<pid>x<8 hex digits>": the pid is the creating process.
const QRegularExpression kNamePattern(QStringLiteral("^tsvtmp([1-9][0-9]{0,9})x[0-9a-f]{8}$"));

bool ProcessGone(qint64 pid)
{
    // Gone only when signal 0 reports ESRCH: EPERM means the process exists. The own pid never
    // counts, and a pid above pid_t's range (the pattern allows ten digits) is never treated as
    // gone.
    return pid != ::getpid() && pid <= std::numeric_limits<pid_t>::max() && ::kill(pid_t(pid), 0) != 0 &&
           errno == ESRCH;
}

// Any process or thread with uid among its real, effective, saved or
// file-system ids (a thread that impersonates shows only there).
bool AnyTaskRunsAs(uint uid)
{
    const QString id = QString::number(uid);
    const QDir proc(QStringLiteral("/proc"));
    // Only numeric entries are processes. Each of their threads is read, since a thread may run
    // under other ids than its process.
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QDir tasks(proc.filePath(pid + "/task"));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile status(tasks.filePath(task + "/status"));
            if (!status.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (!line.startsWith("Uid:"))
                    continue;
                // The Uid line lists four ids: real, effective, saved and file-system.
                const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
                for (const QByteArray& value : ids)
                    if (QString::fromLatin1(value) == id)
                        return true;
            }
        }
    }
    return false;
}

} // namespace

QStringList ThrowawayUser::SweepStale()
{
    QStringList removed;
    const QString userdel = FindTool("userdel");
    if (::geteuid() != 0 || userdel.isEmpty())
        return removed;
    // The local accounts only: useradd writes them there.
    QFile passwd(QStringLiteral("/etc/passwd"));
    if (!passwd.open(QIODevice::ReadOnly))
        return removed;
    for (const QByteArray& line : passwd.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() != 7 || fields[6] != kShell)
            continue;
        const QString name = QString::fromUtf8(fields[0]);
        const QRegularExpressionMatch match = kNamePattern.match(name);
        bool numeric = false;
        const uint uid = fields[2].toUInt(&numeric);
        // Skipped unless the name fits the pattern, the uid is numeric, the creator is gone and
        // nothing runs under that uid.
        if (!match.hasMatch() || !numeric || !ProcessGone(match.captured(1).toLongLong()) || AnyTaskRunsAs(uid))
            continue;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            // An account that is already gone counts as removed too.
            if (RunTool(userdel, {name}) == 0 || !AccountExists(name)) {
                removed << name;
                break;
            }
            Pause();
        }
    }
    return removed;
}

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
    static std::once_flag swept;
    // Sweeps once per process, however many accounts are made.
    std::call_once(swept, [] { SweepStale(); });

    static const char kAlnum[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    // The alphabet leaves out I, O, l, 0 and 1. The size minus one drops the terminating null,
    // leaving 57 characters.
    password_ = RandomText(kAlnum, int(sizeof kAlnum) - 1, 20);

    // Each attempt takes a fresh name. A name in use is retried at once; any other failure waits
    // first.
    for (int attempt = 0; attempt < kAttempts && !created_; ++attempt) {
        name_ = NewName();
        // -M makes no home folder and -N no group of its own.
        const int rc = RunTool(useradd, {"-M", "-N", "-s", kShell, name_});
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

    // chpasswd reads lines of the form name:password from its input.
    const QByteArray line = (name_ + u':' + password_ + u'\n').toUtf8();
    bool passwordSet = false;
    for (int attempt = 0; attempt < kAttempts && !passwordSet; ++attempt) {
        passwordSet = RunTool(chpasswd, {}, line) == 0;
        if (!passwordSet)
            Pause();
    }
    if (!passwordSet) {
        // created_ stays true, so the destructor still removes the account; available_ stays
        // false.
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
    // Available only once every step has succeeded.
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
    // After all attempts fail, the account stays. Once this process is gone, a later run's
    // SweepStale can remove it.
    std::fprintf(stderr, "ThrowawayUser: could not remove the account %s\n", qPrintable(name_));
}
