#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace Win32 {
constexpr uint32_t ERROR_PASSWORD_EXPIRED = 1330;
constexpr uint32_t ERROR_ACCOUNT_EXPIRED = 1793;
constexpr uint32_t ERROR_PASSWORD_MUST_CHANGE = 1907;
} // namespace Win32

// A logged-on account: what a thread takes on to act as it, and what a
// program started under the account runs with.
struct AccountToken {
    QString name;                 // the name PAM and the user database know
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::vector<uint32_t> groups; // every group of the account, its own included
};
// Tokens are shared: a thread that impersonates keeps its token alive, so
// the object that logged on may be replaced meanwhile.
using AccountTokenPtr = std::shared_ptr<const AccountToken>;

// Checks a user's password and account through PAM (service "tessavine",
// which falls back to the system's "other" policy), then looks the account
// up. A domain of ".", or this host's name, is dropped; another domain is
// passed on as "DOMAIN\name". Returns 0 and the token, or the Win32 code
// (ERROR_LOGON_FAILURE for a wrong name or password) with the thread's last
// error set. Checking another user's password needs root. The check runs as
// the program, also on a thread that impersonates another account.
uint32_t PamLogonUser(const QString& domain, const QString& name, const QString& password,
                      AccountTokenPtr& token);

// The name of the account the program runs under (its effective user),
// whatever the calling thread impersonates; empty when it cannot be found.
QString ProgramUserName();

// Per-thread impersonation: only the calling thread's file-system ids and
// groups change (raw setgroups, setfsgid, setfsuid, each read back), so that
// file access is checked as the account's. Each thread keeps a stack of the
// impersonations made on it, each tagged with the key of whoever made it.
//
// Pushes token for key (null: the program's own identity); false, with the last error set and the thread
// unchanged, when the ids cannot be taken (no CAP_SETUID/CAP_SETGID).
bool ImpersonateOnThread(const AccountTokenPtr& token, uint64_t key);
// Removes the thread's most recent impersonation made for key; the thread
// then acts as the impersonation below it, or as itself. False with the last
// error set when the ids cannot be restored. Nothing happens (true) when the
// thread holds no impersonation for key.
bool RevertOnThread(uint64_t key);
// A key not used before, for a new owner of impersonations.
uint64_t NewImpersonationKey();

// Acts as token (null: the program's own identity) on the calling thread for
// the guard's lifetime; the destructor reverts, also when an exception leaves
// the scope. When the ids could not be taken, Active() is false, the last
// error is set and the thread is unchanged.
class ThreadImpersonation {
public:
    explicit ThreadImpersonation(const AccountTokenPtr& token);
    ~ThreadImpersonation();
    ThreadImpersonation(const ThreadImpersonation&) = delete;
    ThreadImpersonation& operator=(const ThreadImpersonation&) = delete;

    bool Active() const { return active_; }

private:
    const uint64_t key_;
    const bool active_;
};
