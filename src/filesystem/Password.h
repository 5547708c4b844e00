#pragma once

#include "filesystem/Timpersonate.h"
#include "foundation/Tarraydata.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>

// The password entropy of a user name: SHA-1 of the lower-cased name (UTF-16LE
// code units) followed by the program's 7-byte constant. False for an empty
// name or a failed hash.
bool MakePasswordEntropy(const QString& user, TVoid* block);

// A source's alternate account: the user name and its password, protected
// for the user who entered it (never kept in clear text). Begin and End
// bracket every access to the source's folder on the calling thread.
//
// Used from several threads at once (user interface, analysis, the source's
// worker, the task's deletions, the change watcher): the fields are guarded
// by a lock, and the TImpersonate is shared, so a Logon that replaces it
// never frees it under a thread that still uses it.
class TPassword {
public:
    TPassword();
    // Ends one level of impersonation on the calling thread.
    ~TPassword();
    TPassword(const TPassword&) = delete;
    TPassword& operator=(const TPassword&) = delete;

    QString GetUser() const;
    // A change of account (exact comparison, letter case counts) discards the
    // stored password.
    void SetUser(const QString& name);

    // Protects the password for the current user under the entropy of the
    // user name. False when nothing could be stored: no user name (the stored
    // password stays) or the protection failed (logged at level 3).
    [[nodiscard]] bool Encrypt(const QString& password);
    // The clear text, for a logon, Import's check and the source editor;
    // empty on failure (logged at level 3). Never logged.
    QString Decrypt() const;

    // The "User_Pwd" text form of the protected password ("" for none).
    QString Export() const;
    // Reads the "User_Pwd" text; true when it is acceptable (empty text or no
    // user name: nothing stored), false when it does not decrypt to a
    // non-empty password.
    bool Import(const QString& text);

    // Logs on afresh (a new TImpersonate); true for the program's own
    // account or a successful logon.
    bool Logon();
    // Impersonates the account on the calling thread, logging on first when
    // that was never done. False after a failed logon or impersonation: the
    // caller must then not touch the source's folder.
    [[nodiscard]] bool Begin();
    // Ends the calling thread's most recent Begin; false when never logged on.
    bool End();

    // The account's token (logging on first when needed); null for the
    // program's own account or after a failure.
    AccountTokenPtr GetPrimaryToken();
    // Starts program under the account, or under the program's own account
    // when there is none; never under the program's own account in place of
    // an account whose logon failed. Each file is one argument.
    bool RunProgram(const QString& program, const QString& parameters, bool maximise,
                    const QStringList& files = {});

private:
    void Clear();
    // The current TImpersonate, logging on when there is none yet.
    std::shared_ptr<TImpersonate> Impersonation();

    const uint64_t key_; // shared by every TImpersonate of this object
    mutable std::mutex lock_;
    // Guarded by lock_:
    QString user_;
    TVoid protected_;
    std::shared_ptr<TImpersonate> impersonate_;
};

// The error of a unit that could not act under its source's account.
QString AccountRefusalText(uint32_t code);

// Acts under a source's account for one scope: Begin on construction, the
// matching End on destruction when Begin succeeded.
class TPasswordScope {
public:
    explicit TPasswordScope(TPassword& credentials) : TPasswordScope(&credentials) {}
    // Null: the program's own account, nothing to take on.
    explicit TPasswordScope(TPassword* credentials);
    ~TPasswordScope();
    TPasswordScope(const TPasswordScope&) = delete;
    TPasswordScope& operator=(const TPasswordScope&) = delete;

    // False: the account could not be taken on; leave the folder alone.
    bool Active() const { return refusal_ == 0; }
    // Why it could not (the thread's error, else a failed logon); 0 when active.
    uint32_t Refusal() const { return refusal_; }

private:
    TPassword* const credentials_;
    const bool impersonating_;
    uint32_t refusal_ = 0;
};
