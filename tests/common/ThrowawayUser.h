#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// A real local account for tests that log on and impersonate: created with a
// random password and a unique name when the test runs as root, removed again
// by the destructor. Without root (or without the account tools) nothing is
// created and Reason() says why; tests then skip:
//
//     ThrowawayUser user;
//     if (!user.Available())
//         GTEST_SKIP() << user.Reason().toStdString();
//
// The account has no home folder and no group of its own (its group is the
// system's default users group), so it owns nothing until a test makes it.
//
// The first account of a test program first sweeps away the accounts that
// crashed runs left behind (SweepStale).
class ThrowawayUser {
public:
    // Removes accounts of exactly our name pattern whose creating process is
    // gone and under which no process or thread runs; returns their names.
    // Root only; any other account is never touched.
    static QStringList SweepStale();

    ThrowawayUser();
    ~ThrowawayUser();
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;

    bool Available() const { return available_; }
    const QString& Reason() const { return reason_; }

    const QString& Name() const { return name_; }
    const QString& Password() const { return password_; }
    uint32_t Uid() const { return uid_; }
    uint32_t Gid() const { return gid_; }

private:
    bool available_ = false;
    bool created_ = false;
    QString reason_;
    QString name_;
    QString password_;
    uint32_t uid_ = 0;
    uint32_t gid_ = 0;
};
