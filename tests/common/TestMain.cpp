// Every test program runs with its own HOME and XDG folders, so that log
// files, settings and key files never touch the developer's own.
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <memory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Set once by RunTestProgram before any test runs, and returned by TestHome; it stays empty until
// then.
QString g_home;

void UsePrivateHome(const QString& home)
{
    const QByteArray h = QFile::encodeName(home);
    setenv("HOME", h.constData(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR"}) {
        // Each XDG folder lies below the home, named by its lowercased variable: with HOME /tmp/h,
        // XDG_CACHE_HOME becomes /tmp/h/xdg_cache_home.
        const QByteArray sub = h + "/" + QByteArray(name).toLower();
        QDir().mkpath(QFile::decodeName(sub));
        setenv(name, sub.constData(), 1);
    }
    // Only the owner may read, write or enter the runtime folder.
    QFile::setPermissions(home + "/xdg_runtime_dir", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

QString TestHome()
{
    return g_home;
}

int RunTestProgram(int argc, char** argv, const AppFactory& makeApp)
{
    QTemporaryDir home(QDir::tempPath() + "/tessavine-test-XXXXXX");
    // Exit code 3 when no private home can be made; the folder and all below it go away when home
    // leaves scope after the tests.
    if (!home.isValid())
        return 3;
    g_home = home.path();
    UsePrivateHome(g_home);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Built only after the environment is set, so the application and QStandardPaths see the
    // private folders and the chosen platform.
    const std::unique_ptr<QCoreApplication> app = makeApp(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
