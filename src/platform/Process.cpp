#include "platform/Process.h"

#include "platform/OsError.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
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

// Runs in the child of fork: only async-signal-safe calls, raw system calls
// for the ids (the child has one thread, so nothing is to be broadcast).
[[noreturn]] void ExecAs(const char* path, char* const* argv, const AccountToken& token,
                         const std::vector<gid_t>& groups, int report)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = 0;
    if (syscall(SYS_setgroups, groups.size(), groups.data()) != 0 || syscall(SYS_setgid, token.gid) != 0 ||
        syscall(SYS_setuid, token.uid) != 0) {
        err = errno;
    } else {
        // Every descriptor but the standard three and the close-on-exec report.
        if (report > 3)
            syscall(SYS_close_range, 3u, unsigned(report - 1), 0u);
        syscall(SYS_close_range, report >= 3 ? unsigned(report) + 1 : 3u, ~0u, 0u);
        ::execve(path, argv, environ);
        err = errno;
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
            ExecAs(path.constData(), argv.pointers.data(), token, groups, report.fd[1]);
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
