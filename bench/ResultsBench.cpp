// How long the results window takes on a source of 100,000 analysed items:
// to open, to refilter, and to run the commands over a selection of every
// node (Select Files "*", Mark for Deletion and back, a refilter that keeps
// the selection, marking copies that are missing on the shown source,
// which drops them and their nodes, and a mark of one file). Run under the
// offscreen platform:
//   QT_QPA_PLATFORM=offscreen build/bench/tessavine-results-bench [items] [folder]
// With a folder, the generated sources are made there once and kept, so
// that later runs skip making them (one folder per number of items).
// It also gives what the open window holds per item of the tree: the growth
// of the heap in use and of the resident set from the built tree to the
// filled window.

#include "engine/AnalysisProgress.h"
#include "model/Errorlist.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "ui/Main.h"
#include "ui/ProcessSeam.h"
#include "ui/SelectMask.h"
#include "ui/SourceResults.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <malloc.h>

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

// Select Files with the mask "*" from the root node, the dialog answered as
// a user would.
void SelectAll(TfrmSourceResults& form)
{
    form.SelectNodes({form.FirstNode()});
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&answer] {
        if (auto* dialog = qobject_cast<TfrmSelectMask*>(QApplication::activeModalWidget()); dialog && dialog->isVisible()) {
            answer.stop();
            dialog->cbxMask->setEditText(QStringLiteral("*"));
            dialog->btnOk->click();
        }
    });
    answer.start(1);
    form.aTVSelectFilesExecute();
}

// The resident set, in bytes.
uint64_t ResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toULongLong() * 1024;
    return 0;
}

// The heap's bytes in use, the blocks of their own (large arrays) included.
uint64_t HeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int items = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    QTemporaryDir scratch;
    const QString kept = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QString folder = kept.isEmpty() ? scratch.path() : QDir(kept).absolutePath();
    const QString made = folder + QStringLiteral("/made-%1").arg(items);
    if (kept.isEmpty() || !QFile::exists(made)) {
        Fill(folder + "/A", items, 1);
        Fill(folder + "/B", items, 2);
        if (!kept.isEmpty()) {
            QFile mark(made);
            if (!mark.open(QIODevice::WriteOnly))
                std::fprintf(stderr, "cannot mark %s as made\n", qPrintable(made));
        }
    }

    TfrmMain window(std::make_unique<SilentProcessSeam>());
    Source* a = Source::Create(folder + "/A");
    Source* b = Source::Create(folder + "/B");
    auto analyzer = std::make_shared<TThreadAnalyzer>(std::make_shared<ANALYSISPROGRESS>(),
                                                      std::make_shared<ErrorList>(), *window.Tree(), nullptr);
    analyzer->Start();
    analyzer->WaitFor(600000);
    const int treeItems = window.Tree()->ItemCount();
    std::printf("items in the tree: %d\n", treeItems);
    const uint64_t heapTree = HeapBytes();
    const uint64_t rssTree = ResidentBytes();

    for (int row = 0; row < 4; ++row)
        TfrmSourceResults::FilterChecks[row] = true;
    QElapsedTimer timer;
    timer.start();
    auto form = std::make_unique<TfrmSourceResults>(&window, window, a);
    form->show();
    QApplication::processEvents();
    std::printf("open, every class shown: %lld ms\n", static_cast<long long>(timer.elapsed()));
    const auto perItem = [treeItems](uint64_t before, uint64_t after) {
        return treeItems > 0 && after > before ? double(after - before) / treeItems : 0.0;
    };
    std::printf("window beyond the tree: %.0f B per item in the heap, %.0f B per item resident\n",
                perItem(heapTree, HeapBytes()), perItem(rssTree, ResidentBytes()));

    // Runs the step and what it leaves to the event loop, and prints its time.
    const auto step = [&form](const char* what, const std::function<void()>& action) {
        QElapsedTimer clock;
        clock.start();
        action();
        QApplication::processEvents();
        std::printf("%s: %lld ms (%zu nodes selected)\n", what, static_cast<long long>(clock.elapsed()),
                    form->SelectedNodes().size());
    };
    const auto apply = [&form] { form->aView_ApplyExecute(); };
    const auto mark = [&form] { form->Commands->aTVDeleteExecute(); };
    const auto selectAll = [&form] { SelectAll(*form); };

    form->lvFilter->item(3)->setCheckState(Qt::Unchecked); // hide the up-to-date copies
    step("refilter, up-to-date hidden", apply);
    form->lvFilter->item(3)->setCheckState(Qt::Checked);
    step("refilter, every class shown again", apply);

    step("Select Files \"*\"", selectAll);
    std::printf("with every node selected: %.0f B per item in the heap\n", perItem(heapTree, HeapBytes()));
    step("Mark for Deletion", mark);
    // Every copy is now to be deleted: the refilter keeps all nodes.
    form->lvFilter->item(3)->setCheckState(Qt::Unchecked);
    step("refilter keeping the selection", apply);
    step("Unmark for Deletion", mark);

    // The other source lacks half of the items: marking them drops those
    // copies and their nodes.
    form->cbxSource->setCurrentIndex(1);
    QApplication::processEvents();
    step("Select Files \"*\", second source", selectAll);
    step("Mark for Deletion, missing copies dropped", mark);
    std::printf("second source's missing files after the marks: %u\n", b->Missing.files);

    // One file among all the nodes: what a single mark costs.
    if (TTreeNode* folder = form->FirstNode()->Child(0); folder && folder->childCount() > 0) {
        form->SelectNodes({folder->Child(0)});
        step("Unmark for Deletion, one file", mark);
    }

    timer.restart();
    form->btnCloseClick();
    form.reset();
    std::printf("close: %lld ms\n", static_cast<long long>(timer.elapsed()));
    window.NewProject();
    return 0;
}
