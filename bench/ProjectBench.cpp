// How long the main window takes to open, save and close a project of many
// sources. Run under the offscreen platform:
//   QT_QPA_PLATFORM=offscreen build/bench/tessavine-project-bench [sources...]
// Each source is a folder of its own (created), stored relative to the
// project file, 100 to a group folder. The project saved holds every key of
// every source: of 100,000 sources it is larger than the 16 MB a project
// file may have to be read, so only the first open is timed.

#include "model/Sources.h"
#include "ui/Main.h"
#include "ui/ProcessSeam.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QString WriteProject(const QString& folder, int sources)
{
    const QString file = folder + QStringLiteral("/Big Project.qzv");
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return QString();
    for (int i = 0; i < sources; ++i) {
        const QString relative = QStringLiteral("Group %1/Source %2").arg(i / 100, 4, 10, QLatin1Char('0')).arg(i);
        QDir().mkpath(folder + u'/' + relative);
        // The keys left out take their defaults: 100,000 sources stay below
        // the largest project file that is read (16 MB). Those past the
        // limit of enabled sources are stored disabled (bit 0).
        out.write(QStringLiteral("[Source-%1]\nFolder=./%2\nFlags=%3\n")
                      .arg(i, 4, 10, QLatin1Char('0'))
                      .arg(relative)
                      .arg(i < kMaxEnabledSources ? -2147483634 : -2147483633)
                      .toUtf8());
    }
    return file;
}

long long Ms(QElapsedTimer& timer)
{
    const long long ms = timer.elapsed();
    timer.restart();
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts << QString::fromLocal8Bit(argv[i]).toInt();
    if (counts.isEmpty())
        counts = {10000, 100000};

    TfrmMain window(std::make_unique<SilentProcessSeam>());
    for (const int n : counts) {
        QTemporaryDir dir;
        const QString file = WriteProject(dir.path(), n);
        QElapsedTimer timer;
        timer.start();
        const bool opened = window.OpenProject(file);
        QApplication::processEvents();
        const long long open = Ms(timer);
        int enabled = 0;
        for (const Source* s = NextSource(nullptr); s; s = NextSource(s))
            enabled += s->Has(SourceState::Disabled) ? 0 : 1;
        window.SetModified(true);
        const bool saved = window.SaveProject(false);
        const long long save = Ms(timer);
        window.NewProject();
        QApplication::processEvents();
        const long long close = Ms(timer);
        std::printf("%d sources (%s, %d enabled): open %lld ms, save %lld ms (%s), new project %lld ms\n", n,
                    opened ? "opened" : "NOT opened", enabled, open, save, saved ? "saved" : "NOT saved", close);
        std::fflush(stdout);
    }
    return 0;
}
