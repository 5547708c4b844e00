#pragma once

#include "platform/Accounts.h"

#include <QString>

#include <cstdint>

// Logs an account on: the user text is split at its first backslash or slash
// into domain and name. Returns 0 and the token, or the error code (1326 for
// a wrong name or password) with the thread's last error set.
uint32_t LogonAccount(AccountTokenPtr& token, const QString& user, const QString& password);

// The logon token of an alternate account and its impersonation on threads.
//
// Impersonation belongs to the calling thread: Begin and End act on it, and
// each thread keeps its own nesting count, so several threads may impersonate
// through one object at once and each ends reverted to its own identity when
// its own pairs are closed. An End without a matching Begin on that thread
// changes nothing. The token is shared with every thread that impersonates
// it, so it outlives the object while one of them still uses it.
//
// A failed logon fails closed: Begin then refuses (false, the logon's error
// as the last error), so nothing runs under the program's own account in
// the account's place.
class TImpersonate {
public:
    TImpersonate();
    // For the generations of one TPassword: they share the key whose nesting
    // Begin and End count, so that an End reaches a Begin made through the
    // object they replaced. Such an object makes no End when it goes (its
    // last reference may go on any thread); its owner ends the level itself.
    explicit TImpersonate(uint64_t sharedKey);
    // One End on the calling thread (not for a shared key); the token goes
    // with the last thread that still impersonates it.
    ~TImpersonate();
    TImpersonate(const TImpersonate&) = delete;
    TImpersonate& operator=(const TImpersonate&) = delete;

    // True when the object may be used: the user is the program's own
    // account (no logon; compared exactly, Linux names are case-sensitive),
    // or the logon succeeded. A failure is logged at level 2 and remembered.
    // Call before the object is shared with other threads.
    bool Init(const QString& user, const QString& password);

    // True when the calling thread acts under the account afterwards (or as
    // itself, for the program's own account).
    [[nodiscard]] bool Begin();
    // Ends the calling thread's most recent Begin of this object.
    void End();

    // The account's token for starting a program under it; null for the
    // program's own account and after a failed logon (Failed() tells them
    // apart).
    AccountTokenPtr GetPrimaryToken() const { return token_; }

    // A test logon: 0 when the credentials log on, else the error code
    // (logged at level 2). The object is not changed.
    uint32_t Verify(const QString& user, const QString& password) const;

    bool Failed() const { return logonError_ != 0; }

private:
    const uint64_t key_;
    const bool endOnDestroy_;
    AccountTokenPtr token_;  // null: the program's own account, or a failed logon
    uint32_t logonError_ = 0;
};
