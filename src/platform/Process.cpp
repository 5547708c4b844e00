#include "platform/Process.h"

#include "platform/OsError.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The argument vector, built before any fork: a child of a threaded process
// may not allocate.
struct ArgumentVector {
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;

    ArgumentVector(const QByteArray& program, const QStringList& arguments)
    {
        storage.push_back(program);
        for (const QString& a : arguments)
            storage.push_back(QFile::encodeName(a));
        for (QByteArray& s : storage)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
};

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe()
    {
        for (const int f : fd)
            if (f >= 0)
                ::close(f);
    }
};

// Nobody waits for a started program; reaping it keeps no zombie behind.
void ReapLater(pid_t pid)
{
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

bool SpawnOwn(const QByteArray& program, ArgumentVector& argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, program.constData(), &actions, &attributes, argv.pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        SetLastError(Win32CodeFromErrno(err));
        return false;
    }
    ReapLater(pid);
    return true;
}

// What a program started under an account takes from that account instead
// of from us: the names, home, shell and search path of a login, and the
// settings of the display and the language. Nothing else of the program's
// environment passes (its HOME, XDG folders or bus addresses would lead the
// account into ours). Built before any fork.
struct AccountEnvironment {
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;
    QByteArray home;

    bool Build(const AccountToken& token)
    {
        passwd pw {};
        passwd* found = nullptr;
        const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size_t(size > 0 ? size : 16384));
        int err;
        while ((err = ::getpwuid_r(uid_t(token.uid), &pw, buffer.data(), buffer.size(), &found)) == ERANGE)
            buffer.resize(buffer.size() * 2);
        if (err != 0 || !found)
            return false;
        home = pw.pw_dir;
        const QByteArray shell = pw.pw_shell && *pw.pw_shell ? QByteArray(pw.pw_shell) : QByteArray("/bin/sh");
        storage.push_back("HOME=" + home);
        storage.push_back("USER=" + QByteArray(pw.pw_name));
        storage.push_back("LOGNAME=" + QByteArray(pw.pw_name));
        storage.push_back("SHELL=" + shell);
        storage.push_back(token.uid == 0 ? "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
                                         : "PATH=/usr/local/bin:/usr/bin:/bin");
        for (char** e = environ; e && *e; ++e) {
            const QByteArray entry(*e);
            const QByteArray name = entry.left(entry.indexOf('='));
            if (name == "DISPLAY" || name == "LANG" || name == "LANGUAGE" || name == "TZ" || name.startsWith("LC_"))
                storage.push_back(entry);
        }
        for (QByteArray& s : storage)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
        return true;
    }
};

// Runs in the child of fork: only async-signal-safe calls, raw system calls
// for the ids (the child has one thread, so nothing is to be broadcast).
// The program gets a session of its own and no terminal: it cannot type
// into ours or read from it.
[[noreturn]] void ExecAs(const char* path, char* const* argv, const AccountToken& token,
                         const std::vector<gid_t>& groups, const AccountEnvironment& environment, int report)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = 0;
    // The report must not be one of the standard three, which are replaced.
    if (report <= 2) {
        const int moved = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
        if (moved < 0)
            ::_exit(127);
        report = moved;
    }
    const int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (null < 0 || ::setsid() < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 ||
        syscall(SYS_setgroups, groups.size(), groups.data()) != 0 || syscall(SYS_setgid, token.gid) != 0 ||
        syscall(SYS_setuid, token.uid) != 0) {
        err = errno;
    } else {
        if (::chdir(environment.home.constData()) != 0 && ::chdir("/") != 0) {
            err = errno;
        } else {
            // Every descriptor but the standard three and the close-on-exec report.
            if (report > 3)
                syscall(SYS_close_range, 3u, unsigned(report - 1), 0u);
            syscall(SYS_close_range, unsigned(report) + 1, ~0u, 0u);
            ::execve(path, argv, environment.pointers.data());
            err = errno;
        }
    }
    while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

bool SpawnAs(const QByteArray& program, ArgumentVector& argv, const AccountToken& token)
{
    // The program is looked up before the fork, as the caller.
    QByteArray path = program;
    if (!program.contains('/')) {
        path = QFile::encodeName(QStandardPaths::findExecutable(QFile::decodeName(program)));
        if (path.isEmpty()) {
            SetLastError(Win32::ERROR_FILE_NOT_FOUND);
            return false;
        }
    }
    const std::vector<gid_t> groups(token.groups.begin(), token.groups.end());
    AccountEnvironment environment;
    if (!environment.Build(token)) {
        SetLastError(Win32::ERROR_LOGON_FAILURE);
        return false;
    }

    Pipe report;
    if (::pipe2(report.fd, O_CLOEXEC) != 0) {
        CaptureLastError();
        return false;
    }
    // Fork twice: the middle process ends at once, so the program is nobody's
    // child here and needs no reaping.
    const pid_t middle = ::fork();
    if (middle < 0) {
        CaptureLastError();
        return false;
    }
    if (middle == 0) {
        // The child of a threaded process may only make async-signal-safe calls.
        const pid_t child = ::_Fork();
        if (child == 0)
            ExecAs(path.constData(), argv.pointers.data(), token, groups, environment, report.fd[1]);
        ::_exit(child < 0 ? 1 : 0);
    }
    ::close(report.fd[1]);
    report.fd[1] = -1;
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        SetLastError(Win32CodeFromErrno(EAGAIN));
        return false;
    }
    // The pipe closes without a word when the program was started.
    int err = 0;
    ssize_t n;
    while ((n = ::read(report.fd[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (n == ssize_t(sizeof err)) {
        SetLastError(Win32CodeFromErrno(err));
        return false;
    }
    return true;
}

} // namespace

bool SpawnProcess(const QString& program, const QStringList& arguments, const AccountToken* token)
{
    if (program.isEmpty()) {
        SetLastError(Win32::ERROR_FILE_NOT_FOUND);
        return false;
    }
    const QByteArray encoded = QFile::encodeName(program);
    ArgumentVector argv(encoded, arguments);
    return token ? SpawnAs(encoded, argv, *token) : SpawnOwn(encoded, argv);
}
