#pragma once

#include <QCoreApplication>
#include <QString>

#include <functional>
#include <memory>

// The private HOME folder of this test process (XDG folders lie below it).
QString TestHome();

// The application object of a test program: a core one, or one with windows.
using AppFactory = std::function<std::unique_ptr<QCoreApplication>(int& argc, char** argv)>;
// The body of every test program's main: a private HOME and XDG tree, the
// offscreen platform unless another is set, the application, the tests.
int RunTestProgram(int argc, char** argv, const AppFactory& makeApp);
