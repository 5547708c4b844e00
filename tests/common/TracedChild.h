#pragma once

// A test that looks at what it does from outside runs itself again in a
// child: the child finds variable set to value and does the work; the parent
// watches it (and may kill it), or reads the trace or what the child left.

#include <QProcess>
#include <QStringList>

// Starts the running test again in child, with variable set to value. With
// straceArgs the child runs under strace, those coming before the program
// (with "-f -qq").
void StartThisTestInChild(QProcess& child, const char* variable, const QString& value,
                          const QStringList& straceArgs = {});

// Runs the current test in a child under strace and waits for it. False when
// strace could not run or did not end within two minutes; with killed,
// whether the child was killed by a signal.
bool RunThisTestTraced(const QStringList& straceArgs, const char* variable, const QString& value,
                       bool* killed = nullptr);
