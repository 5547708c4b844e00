// How long the results window takes to open on a source of 100,000 analysed
// items and to refilter them. Run under the offscreen platform:
//   QT_QPA_PLATFORM=offscreen build/bench/tessavine-results-bench [items]

#include "engine/AnalysisProgress.h"
#include "model/Errorlist.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "ui/Main.h"
#include "ui/ProcessSeam.h"
#include "ui/SourceResults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>

#include <cstdio>

namespace {

void Fill(const QString& folder, int items, int every)
{
    const int perFolder = 100;
    for (int f = 0; f * perFolder < items; ++f) {
        const QString dir = QStringLiteral("%1/folder%2").arg(folder).arg(f, 4, 10, QLatin1Char('0'));
        QDir().mkpath(dir);
        for (int i = 0; i < perFolder - 1 && f * perFolder + i < items; ++i) {
            if ((f * perFolder + i) % every != 0)
                continue;
            QFile file(QStringLiteral("%1/file%2.txt").arg(dir).arg(i, 3, 10, QLatin1Char('0')));
            if (file.open(QIODevice::WriteOnly))
                file.write("x");
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int items = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    QTemporaryDir dir;
    Fill(dir.path() + "/A", items, 1);
    Fill(dir.path() + "/B", items, 2);

    TfrmMain window(std::make_unique<SilentProcessSeam>());
    Source* a = Source::Create(dir.path() + "/A");
    Source::Create(dir.path() + "/B");
    auto analyzer = std::make_shared<TThreadAnalyzer>(std::make_shared<ANALYSISPROGRESS>(),
                                                      std::make_shared<ErrorList>(), *window.pStructTree, nullptr,
                                                      nullptr);
    analyzer->Start();
    analyzer->WaitFor(600000);
    std::printf("items in the tree: %d\n", window.pStructTree->ItemCount());

    for (int row = 0; row < 4; ++row)
        TfrmSourceResults::FilterChecks[row] = true;
    QElapsedTimer timer;
    timer.start();
    auto form = std::make_unique<TfrmSourceResults>(&window, a);
    form->show();
    QApplication::processEvents();
    std::printf("open, every class shown: %lld ms\n", static_cast<long long>(timer.elapsed()));

    form->lvFilter->item(3)->setCheckState(Qt::Unchecked); // hide the up-to-date copies
    timer.restart();
    form->aView_ApplyExecute();
    QApplication::processEvents();
    std::printf("refilter, up-to-date hidden: %lld ms\n", static_cast<long long>(timer.elapsed()));

    form->lvFilter->item(3)->setCheckState(Qt::Checked);
    timer.restart();
    form->aView_ApplyExecute();
    QApplication::processEvents();
    std::printf("refilter, every class shown again: %lld ms\n", static_cast<long long>(timer.elapsed()));

    timer.restart();
    form->btnCloseClick();
    form.reset();
    std::printf("close: %lld ms\n", static_cast<long long>(timer.elapsed()));
    window.NewProject();
    return 0;
}
