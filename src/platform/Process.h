#pragma once

#include "platform/Accounts.h"

#include <QString>
#include <QStringList>

// Starts program with its arguments, without a shell and without waiting
// for it: nothing in an argument is interpreted. The program is looked up in
// PATH when it holds no '/'. The child inherits no descriptor but the
// standard three, and the caller's environment and current folder. With a
// token the child runs under that account (its groups, group and user) in a
// session of its own, its standard three on /dev/null, in the account's home
// folder ("/" without one), with HOME, USER, LOGNAME and SHELL of the
// account's entry in the user database, a standard PATH, and of the caller's
// environment only the display and language settings.
// False, with the last error set, when the program could not be started.
bool SpawnProcess(const QString& program, const QStringList& arguments, const AccountToken* token);
