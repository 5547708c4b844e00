#include "platform/Accounts.h"

#include "platform/Crypto.h"
#include "platform/OsError.h"

#include <security/pam_appl.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <mutex>
#include <type_traits>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// ---- PAM logon ---------------------------------------------------------

struct Conversation {
    const char* user;
    const char* password;
};

void FreeResponses(pam_response* responses, int n)
{
    for (int i = 0; i < n; ++i) {
        if (responses[i].resp) {
            SecureWipe(responses[i].resp, strlen(responses[i].resp));
            free(responses[i].resp);
        }
    }
    free(responses);
}

// Answers the password prompt with the password and a name prompt with the
// user; messages for a user need no answer. PAM frees the answers.
int Converse(int n, const pam_message** messages, pam_response** answer, void* data)
{
    if (n <= 0 || n > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    const auto* conversation = static_cast<const Conversation*>(data);
    auto* responses = static_cast<pam_response*>(calloc(size_t(n), sizeof(pam_response)));
    if (!responses)
        return PAM_BUF_ERR;
    for (int i = 0; i < n; ++i) {
        const char* text = nullptr;
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            text = conversation->password;
            break;
        case PAM_PROMPT_ECHO_ON:
            text = conversation->user;
            break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            continue;
        default:
            FreeResponses(responses, n);
            return PAM_CONV_ERR;
        }
        responses[i].resp = strdup(text);
        if (!responses[i].resp) {
            FreeResponses(responses, n);
            return PAM_BUF_ERR;
        }
    }
    *answer = responses;
    return PAM_SUCCESS;
}

uint32_t CodeOfPamResult(int result)
{
    switch (result) {
    case PAM_SUCCESS:
        return Win32::ERROR_SUCCESS;
    case PAM_ACCT_EXPIRED:
        return Win32::ERROR_ACCOUNT_EXPIRED;
    case PAM_NEW_AUTHTOK_REQD:
        return Win32::ERROR_PASSWORD_MUST_CHANGE;
    case PAM_AUTHTOK_EXPIRED:
        return Win32::ERROR_PASSWORD_EXPIRED;
    case PAM_BUF_ERR:
        return Win32::ERROR_NOT_ENOUGH_MEMORY;
    default:
        // A wrong name or password, and whatever else keeps the account out.
        return Win32::ERROR_LOGON_FAILURE;
    }
}

uint32_t CheckWithPam(const QByteArray& user, const QByteArray& password)
{
    // Some modules use the non-reentrant user-database calls: one logon at a
    // time.
    static std::mutex pamLock;
    const std::lock_guard guard(pamLock);

    Conversation conversation{user.constData(), password.constData()};
    const pam_conv conv{Converse, &conversation};
    pam_handle_t* handle = nullptr;
    int result = pam_start("tessavine", user.constData(), &conv, &handle);
    if (result != PAM_SUCCESS)
        return CodeOfPamResult(result);
    const int flags = PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK;
    result = pam_authenticate(handle, flags);
    if (result == PAM_SUCCESS)
        result = pam_acct_mgmt(handle, flags);
    pam_end(handle, result);
    return CodeOfPamResult(result);
}

// One entry of the user database, by name or (name null) by uid.
bool LookUpUser(const char* name, uid_t uid, passwd& pw, std::vector<char>& buffer)
{
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.resize(size_t(size > 0 ? size : 16384));
    passwd* found = nullptr;
    int err = 0;
    while ((err = name ? getpwnam_r(name, &pw, buffer.data(), buffer.size(), &found)
                       : getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    return err == 0 && found;
}

bool LookUpAccount(const QByteArray& user, AccountToken& token)
{
    passwd pw {};
    std::vector<char> buffer;
    if (!LookUpUser(user.constData(), 0, pw, buffer))
        return false;

    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    while (getgrouplist(user.constData(), pw.pw_gid, groups.data(), &count) < 0) {
        if (count <= int(groups.size()))
            count = int(groups.size()) * 2;
        groups.resize(size_t(count));
    }
    token.name = QString::fromUtf8(user);
    token.uid = pw.pw_uid;
    token.gid = pw.pw_gid;
    token.groups.assign(groups.begin(), groups.begin() + count);
    return true;
}

QString HostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return QString::fromUtf8(name);
}

// ---- per-thread identity -----------------------------------------------

struct Identity {
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::vector<uint32_t> groups;
};

struct Impersonation {
    uint64_t key;
    AccountTokenPtr token; // null: the thread's own identity
};

// What the calling thread acts as: the identity in force (read when it first
// impersonates) and the stack of its impersonations.
struct ThreadIdentity {
    bool known = false;
    Identity current;
    std::vector<Impersonation> stack;
};

thread_local ThreadIdentity t_identity;

// setfsuid and setfsgid report no error: asking with -1 reads the value.
uint32_t FsUid()
{
    return uint32_t(setfsuid(uid_t(-1)));
}

uint32_t FsGid()
{
    return uint32_t(setfsgid(gid_t(-1)));
}

bool ReadThreadGroups(std::vector<uint32_t>& groups)
{
    const int n = getgroups(0, nullptr);
    if (n < 0)
        return false;
    std::vector<gid_t> list(size_t(n) + 1);
    const int got = getgroups(int(list.size()), list.data());
    if (got < 0)
        return false;
    groups.assign(list.begin(), list.begin() + got);
    return true;
}

// The program's own identity, read at the first impersonation of the
// process, before any thread changed its ids. A thread started by an
// impersonating thread inherits that account's ids, yet its own identity is
// still the program's.
const Identity& ProgramIdentity()
{
    static const Identity own = [] {
        Identity i;
        i.uid = geteuid();
        i.gid = getegid();
        ReadThreadGroups(i.groups);
        return i;
    }();
    return own;
}

void EnsureKnown()
{
    ProgramIdentity();
    ThreadIdentity& t = t_identity;
    if (t.known)
        return;
    t.current.uid = FsUid();
    t.current.gid = FsGid();
    ReadThreadGroups(t.current.groups);
    t.known = true;
}

// Only the calling thread changes: the raw system call, not glibc's
// setgroups, which would change every thread of the process. Allocates
// nothing, so that no exception can come between two changes of ids.
static_assert(std::is_same_v<gid_t, uint32_t>);
bool SetThreadGroups(const std::vector<uint32_t>& groups)
{
    return syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

// Takes on an identity: groups, group, then user, each checked. On a failure
// the thread goes back to the identity it had; false with the last error set.
// Whatever can throw happens before the first id changes.
bool Apply(const Identity& target)
{
    ThreadIdentity& t = t_identity;
    Identity previous = t.current;
    Identity next = target;
    bool ok = true;
    if (target.groups != previous.groups && !SetThreadGroups(target.groups)) {
        CaptureLastError();
        return false;
    }
    if (target.gid != previous.gid) {
        setfsgid(gid_t(target.gid));
        ok = FsGid() == target.gid;
    }
    if (ok && target.uid != previous.uid) {
        setfsuid(uid_t(target.uid));
        ok = FsUid() == target.uid;
    }
    if (!ok) {
        setfsuid(uid_t(previous.uid));
        setfsgid(gid_t(previous.gid));
        SetThreadGroups(previous.groups);
        SetLastError(Win32CodeFromErrno(EPERM));
        return false;
    }
    t.current = std::move(next);
    return true;
}

Identity IdentityOf(const Impersonation& entry)
{
    if (!entry.token)
        return ProgramIdentity();
    return Identity{entry.token->uid, entry.token->gid, entry.token->groups};
}

} // namespace

uint32_t PamLogonUser(const QString& domain, const QString& name, const QString& password, AccountTokenPtr& token)
{
    token.reset();
    if (name.isEmpty()) {
        SetLastError(Win32::ERROR_LOGON_FAILURE);
        return Win32::ERROR_LOGON_FAILURE;
    }
    QString user = name;
    if (!domain.isEmpty() && domain != u"." && domain.compare(HostName(), Qt::CaseInsensitive) != 0)
        user = domain + u'\\' + name;

    // The password database is read as the program, not as an account the
    // thread may be impersonating; whatever leaves this scope reverts.
    uint32_t code = 0;
    auto account = std::make_shared<AccountToken>();
    {
        const ThreadImpersonation asProgram(nullptr);
        if (!asProgram.Active())
            return GetLastError();
        const QByteArray encodedUser = user.toUtf8();
        QByteArray encodedPassword = password.toUtf8();
        code = CheckWithPam(encodedUser, encodedPassword);
        SecureWipe(encodedPassword);
        if (code == 0 && !LookUpAccount(encodedUser, *account))
            code = Win32::ERROR_LOGON_FAILURE;
    }
    if (code != 0) {
        SetLastError(code);
        return code;
    }
    token = std::move(account);
    return 0;
}

QString ProgramUserName()
{
    passwd pw {};
    std::vector<char> buffer;
    return LookUpUser(nullptr, geteuid(), pw, buffer) ? QString::fromUtf8(pw.pw_name) : QString();
}

bool ImpersonateOnThread(const AccountTokenPtr& token, uint64_t key)
{
    EnsureKnown();
    Impersonation entry{key, token};
    // Room first: once the ids are applied, recording them must not throw.
    t_identity.stack.reserve(t_identity.stack.size() + 1);
    if (!Apply(IdentityOf(entry)))
        return false;
    t_identity.stack.push_back(std::move(entry));
    return true;
}

bool RevertOnThread(uint64_t key)
{
    ThreadIdentity& t = t_identity;
    auto it = t.stack.end();
    while (it != t.stack.begin()) {
        --it;
        if (it->key == key)
            break;
    }
    if (it == t.stack.end() || it->key != key)
        return true;
    const bool top = it + 1 == t.stack.end();
    if (top) {
        const Identity below = t.stack.size() > 1 ? IdentityOf(t.stack[t.stack.size() - 2]) : ProgramIdentity();
        if (!Apply(below))
            return false;
    }
    // An inner impersonation made for another key stays in force.
    t.stack.erase(it);
    return true;
}

ThreadImpersonation::ThreadImpersonation(const AccountTokenPtr& token)
    : key_(NewImpersonationKey()), active_(ImpersonateOnThread(token, key_))
{
}

ThreadImpersonation::~ThreadImpersonation()
{
    if (active_)
        RevertOnThread(key_);
}

uint64_t NewImpersonationKey()
{
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}
