/*
 * Runs the current gtest test again in a child process, with an environment variable set that the
 * test checks to do its work, optionally under strace. RunThisTestTraced discards the child's
 * standard output, waits up to two minutes and reports whether the child was killed.
 */
#include "TracedChild.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

void StartThisTestInChild(QProcess& child, const char* variable, const QString& value, const QStringList& straceArgs)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(variable, value);
    if (!straceArgs.isEmpty()) {
        // The leak checker of a sanitized build cannot work under ptrace.
        const QString asan = environment.value("ASAN_OPTIONS");
        // Appends detect_leaks=0 to any existing options, joined with ':' only when some were
        // already set.
        environment.insert("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "detect_leaks=0");
    }
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A filter such as "Suite.Name" makes the child run only this one test.
    const QStringList test = {QCoreApplication::applicationFilePath(),
                              QString("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name())};
    if (straceArgs.isEmpty())
        child.start(test[0], test.mid(1));
    else
        child.start("strace", straceArgs + QStringList{"-f", "-qq", "--"} + test);
}

bool RunThisTestTraced(const QStringList& straceArgs, const char* variable, const QString& value, bool* killed)
{
    QProcess child;
    child.setStandardOutputFile(QProcess::nullDevice());
    StartThisTestInChild(child, variable, value, straceArgs);
    // A child that fails to start or times out returns false and leaves killed untouched.
    if (!child.waitForStarted() || !child.waitForFinished(120000))
        return false;
    if (killed)
        *killed = child.exitStatus() == QProcess::CrashExit || child.exitCode() == 128 + 9;
    return true;
}
