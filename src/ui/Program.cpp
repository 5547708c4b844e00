/*
 * Starts the program: raises the open-file limit, builds the application, records the command line
 * without the program's own path, and runs the main window inside a guard that shows any exception
 * that escapes it in a message box.
 */
#include "ui/Cmdline.h"
#include "ui/IconList.h"
#include "ui/Main.h"
#include "ui/ProcessSeam.h"

#include "platform/Exception.h"
#include "platform/OpenFiles.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

namespace {

void ShowException(const QString& message)
{
    QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("Tessavine"), message);
}

template <typename F>
bool ShowingExceptions(F&& body)
{
    try {
        body();
        return true;
    } catch (const Exception& e) {
        ShowException(e.Message());
    } catch (const std::exception& e) {
        ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowException(QString());
    }
    return false;
}

// A command that throws shows its message and the program goes on.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        bool result = false;
        // An exception thrown while an event is delivered is shown, and the event returns false,
        // so the event loop keeps running.
        ShowingExceptions([&] { result = QApplication::notify(receiver, event); });
        return result;
    }
};

} // namespace

int main(int argc, char** argv)
{
    RaiseOpenFileLimit();
    TApplication app(argc, argv);
    CommandLineText = JoinCommandLine(QApplication::arguments().mid(1));
    QApplication::setApplicationName(QStringLiteral("Tessavine"));
    QApplication::setWindowIcon(ApplicationIcon());
    ShowingExceptions([&] {
        TfrmMain window(std::make_unique<RealProcessSeam>());
        window.show();
        app.exec();
    });
    // Returns 0 whether the window ended normally or through an exception.
    return 0;
}
