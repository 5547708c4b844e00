#include "filesystem/Timpersonate.h"

#include "foundation/Log.h"
#include "platform/OsError.h"

namespace {

// Logs a failure without losing the thread's last error to the log's work.
void LogFailure(const char16_t* name, uint32_t code)
{
    LogError(name, code);
    SetLastError(code);
}

} // namespace

uint32_t LogonAccount(AccountTokenPtr& token, const QString& user, const QString& password)
{
    // A name that begins with the separator has an empty domain: none.
    qsizetype split = -1;
    for (qsizetype i = 0; i < user.size() && split < 0; ++i)
        if (user[i] == u'\\' || user[i] == u'/')
            split = i;
    if (split < 0)
        return PamLogonUser(QString(), user, password, token);
    return PamLogonUser(user.left(split), user.mid(split + 1), password, token);
}

TImpersonate::TImpersonate() : key_(NewImpersonationKey()), endOnDestroy_(true) {}

TImpersonate::TImpersonate(uint64_t sharedKey) : key_(sharedKey), endOnDestroy_(false) {}

TImpersonate::~TImpersonate()
{
    if (endOnDestroy_)
        End();
}

bool TImpersonate::Init(const QString& user, const QString& password)
{
    token_.reset();
    logonError_ = 0;
    // The program's own account, by its exact name (Linux names are
    // case-sensitive), also on a thread that impersonates another one.
    if (user == ProgramUserName())
        return true;
    AccountTokenPtr token;
    const uint32_t code = LogonAccount(token, user, password);
    if (code != 0) {
        logonError_ = code;
        LogFailure(u"TImpersonate::Init.LogonUserW", code);
        return false;
    }
    token_ = std::move(token);
    return true;
}

bool TImpersonate::Begin()
{
    if (logonError_ != 0) {
        SetLastError(logonError_);
        return false;
    }
    // Without a token the thread acts as itself, also inside another
    // account's impersonation, until the matching End.
    if (!ImpersonateOnThread(token_, key_)) {
        LogFailure(u"TImpersonate::Begin.ImpersonateLoggedOnUser", GetLastError());
        return false;
    }
    return true;
}

void TImpersonate::End()
{
    if (!RevertOnThread(key_))
        LogFailure(u"TImpersonate::End.RevertToSelf", GetLastError());
}

uint32_t TImpersonate::Verify(const QString& user, const QString& password) const
{
    AccountTokenPtr token;
    const uint32_t code = LogonAccount(token, user, password);
    if (code != 0)
        LogFailure(u"TImpersonate::Verify.LogonUserW", code);
    return code;
}
