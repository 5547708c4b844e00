#include "ui/Main.h"
#include "ui/ProcessSeam.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TfrmMain window(std::make_unique<RealProcessSeam>());
    window.show();
    return app.exec();
}
