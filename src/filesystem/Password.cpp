/*
 * Keeps a user name and that user's password, protected by the crypto API with entropy derived
 * from the lowercased name. Export and Import move the protected bytes as six-bit text. Logon
 * decrypts the password only for as long as it takes to initialise a fresh impersonation, which
 * Impersonation creates on first use for Begin, GetPrimaryToken and RunProgram. One lock guards
 * the name, the protected bytes and the impersonation, while ending or initialising an
 * impersonation happens outside it. TPasswordScope begins impersonation for one scope and records
 * why it was refused.
 */
#include "filesystem/Password.h"

#include "filesystem/Fsi.h"
#include "foundation/Log.h"
#include "foundation/Procutils.h"
#include "foundation/Sixbit.h"
#include "foundation/Tfile_qzfd.h"
#include "platform/Crypto.h"
#include "platform/OsError.h"
#include "platform/Text.h"

namespace {

// Hashed after the user name. Stored passwords depend on it: never change it.
constexpr uint8_t kEntropyConstant[7] = {0x9e, 0x51, 0x2b, 0xd7, 0x64, 0x0c, 0xf3};

} // namespace

// Hashes the name's UTF-16 bytes, then the constant, so "Alice" and "alice" give the same entropy;
// an empty name or a null block gives false.
bool MakePasswordEntropy(const QString& user, TVoid* block)
{
    if (user.isEmpty() || !block)
        return false;
    const QString lower = LowerText(user);
    const TCryptoProvider provider;
    TCryptoHash hash(&provider);
    hash.HashData(lower.utf16(), int32_t(lower.size() * 2));
    hash.HashData(kEntropyConstant, int32_t(sizeof kEntropyConstant));
    return hash.GetValue(block);
}

TPassword::TPassword() : key_(NewImpersonationKey())
{
    Clear();
}

// The impersonation is taken out under the lock and ended after it, so End never runs while the
// lock is held.
TPassword::~TPassword()
{
    std::shared_ptr<TImpersonate> impersonate;
    {
        const std::lock_guard guard(lock_);
        protected_.SetSize(0);
        impersonate = std::move(impersonate_);
    }
    if (impersonate)
        impersonate->End();
}

void TPassword::Clear()
{
    const std::lock_guard guard(lock_);
    user_.clear();
    protected_.SetSize(0);
    impersonate_.reset();
}

QString TPassword::GetUser() const
{
    const std::lock_guard guard(lock_);
    return user_;
}

// The entropy depends on the name, so switching a set name to another drops the stored password,
// which could no longer be decrypted.
void TPassword::SetUser(const QString& name)
{
    const std::lock_guard guard(lock_);
    if (!user_.isEmpty() && user_ != name)
        protected_.SetSize(0);
    user_ = name;
}

// The length counts the terminator: "abc" protects 3 * 2 + 2 = 8 bytes.
bool TPassword::Encrypt(const QString& password)
{
    const std::lock_guard guard(lock_);
    TVoid entropy;
    if (!MakePasswordEntropy(user_, &entropy))
        return false;
    bool ok = false;
    if (CryptoApi) {
        // The UTF-16 code units with their terminator.
        ok = CryptoApi->ProtectData(&protected_, password.utf16(), int32_t(password.size() * 2 + 2), &entropy,
                                    false);
    } else {
        // Without the crypto API nothing is stored, and the log shows invalid data as the cause.
        protected_.SetSize(0);
        SetLastError(Win32::ERROR_INVALID_DATA);
    }
    if (!ok)
        LogWrite(3, QStringLiteral("TPassword encryption failed:\n") + FormatOsError(GetLastError()));
    return ok;
}

QString TPassword::Decrypt() const
{
    TVoid entropy;
    TVoid clear;
    bool ok = false;
    {
        const std::lock_guard guard(lock_);
        if (!MakePasswordEntropy(user_, &entropy))
            return {};
        // Preset so that a missing crypto API is reported as invalid data.
        SetLastError(Win32::ERROR_INVALID_DATA);
        if (CryptoApi) {
            // Unprotecting leaves its input alone.
            ok = CryptoApi->Unprotect(&clear, const_cast<TVoid*>(&protected_), &entropy);
        }
    }
    if (!ok) {
        LogWrite(3, QStringLiteral("TPassword decryption failed:\n") + FormatOsError(GetLastError()));
        return {};
    }
    // Stops at the first zero unit or at the end: 8 bytes holding "abc" and its terminator give a
    // length of 3.
    const auto* units = static_cast<const char16_t*>(clear.Data());
    const qsizetype count = clear.Size() / 2;
    qsizetype length = 0;
    while (length < count && units[length] != 0)
        ++length;
    QString text(reinterpret_cast<const QChar*>(units), length);
    WipeBlock(&clear);
    return text;
}

QString TPassword::Export() const
{
    const std::lock_guard guard(lock_);
    return QString::fromLatin1(EncodeSixBit(protected_));
}

// An empty name or empty text leaves no password and succeeds; otherwise the text must decode and
// decrypt to a non-empty password.
bool TPassword::Import(const QString& text)
{
    {
        const std::lock_guard guard(lock_);
        protected_.SetSize(0);
        if (user_.isEmpty() || text.isEmpty())
            return true;
        // Characters beyond ASCII are outside the alphabet and fail the decoding.
        if (!DecodeSixBit(&protected_, text.toLatin1()))
            return false;
    }
    QString password = Decrypt();
    const bool ok = !password.isEmpty();
    SecureWipe(password);
    return ok;
}

// With no user name, the new impersonation is never initialised and the result is true.
bool TPassword::Logon()
{
    std::shared_ptr<TImpersonate> old;
    QString user;
    {
        const std::lock_guard guard(lock_);
        old = impersonate_;
        user = user_;
    }
    if (old)
        old->End();

    auto fresh = std::make_shared<TImpersonate>(key_);
    bool ok = true;
    if (!user.isEmpty()) {
        // The clear password lives for this call only.
        QString password = Decrypt();
        ok = fresh->Init(user, password);
        SecureWipe(password);
    }
    const std::lock_guard guard(lock_);
    impersonate_ = std::move(fresh);
    return ok;
}

// Logs on lazily; another thread may replace the impersonation in between, and whichever is
// current is returned.
std::shared_ptr<TImpersonate> TPassword::Impersonation()
{
    {
        const std::lock_guard guard(lock_);
        if (impersonate_)
            return impersonate_;
    }
    Logon();
    const std::lock_guard guard(lock_);
    return impersonate_;
}

bool TPassword::Begin()
{
    return Impersonation()->Begin();
}

// False only when no impersonation has been made yet.
bool TPassword::End()
{
    std::shared_ptr<TImpersonate> impersonate;
    {
        const std::lock_guard guard(lock_);
        impersonate = impersonate_;
    }
    if (!impersonate)
        return false;
    impersonate->End();
    return true;
}

AccountTokenPtr TPassword::GetPrimaryToken()
{
    return Impersonation()->GetPrimaryToken();
}

bool TPassword::RunProgram(const QString& program, const QString& parameters, bool maximise,
                           const QStringList& files)
{
    const std::shared_ptr<TImpersonate> impersonate = Impersonation();
    // A failed logon never falls back to the program's own account.
    if (impersonate->Failed())
        return false;
    const AccountTokenPtr token = impersonate->GetPrimaryToken();
    return StartProcess(program, parameters, token.get(), maximise, files);
}

QString AccountRefusalText(uint32_t code)
{
    return fsiErrorMessage(u"ImpersonateLoggedOnUser", code);
}

// Null credentials record no refusal; a failed Begin with last error 0 is recorded as a logon
// failure.
TPasswordScope::TPasswordScope(TPassword* credentials)
    : credentials_(credentials), impersonating_(credentials && credentials->Begin())
{
    if (credentials_ && !impersonating_) {
        const uint32_t code = GetLastError();
        refusal_ = code != 0 ? code : Win32::ERROR_LOGON_FAILURE;
    }
}

// Ends only what this scope began.
TPasswordScope::~TPasswordScope()
{
    if (impersonating_)
        credentials_->End();
}
