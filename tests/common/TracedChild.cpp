#include "TracedChild.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

bool RunThisTestTraced(const QStringList& straceArgs, const char* variable, const QString& value, bool* killed)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(variable, value);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardOutputFile(QProcess::nullDevice());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    child.start("strace", straceArgs + QStringList{"-f", "-qq", "--", QCoreApplication::applicationFilePath(),
                                                   QString("--gtest_filter=%1.%2").arg(info->test_suite_name(),
                                                                                       info->name())});
    if (!child.waitForStarted() || !child.waitForFinished(120000))
        return false;
    if (killed)
        *killed = child.exitStatus() == QProcess::CrashExit || child.exitCode() == 128 + 9;
    return true;
}
