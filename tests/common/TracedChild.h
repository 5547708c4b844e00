#pragma once

// A test that looks at its system calls from outside runs itself again in a
// child under strace: the child finds variable set to value and does the
// work; the parent reads the trace or what the child left behind.

#include <QStringList>

// Runs the current test in a child under strace (straceArgs go before the
// program, with "-f -qq"), with variable set to value in its environment.
// False when strace could not run or did not end within two minutes; with
// killed, whether the child was killed by a signal.
bool RunThisTestTraced(const QStringList& straceArgs, const char* variable, const QString& value,
                       bool* killed = nullptr);
