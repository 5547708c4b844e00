#pragma once

#include <QString>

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
class ThrowawayUser {
public:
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
