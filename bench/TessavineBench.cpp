// tessavine-bench: runs the analysis, the synchronisation or the delta export
// on folders given on the command line (or a project file's sources), lists
// every error on standard error and prints one line of figures.
#include "engine/AnalysisProgress.h"
#include "engine/Task_Delta.h"
#include "engine/Task_Synch.h"
#include "model/Errorlist.h"
#include "model/Projectfile.h"
#include "foundation/Log.h"
#include "foundation/Tfile_qzfd.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// main returns this when Bench counted no errors, kExitErrors when it counted any or an Exception
// reached main, and kExitUsage for every UsageError.
constexpr int kExitOk = 0;
constexpr int kExitErrors = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: tessavine-bench analyze FOLDER...\n"
    "       tessavine-bench sync FOLDER...\n"
    "       tessavine-bench delta INDEX OUTFOLDER FOLDER...\n"
    "options: --project FILE.qzv (its sources in place of the folders)\n"
    "         --threshold BYTES|always|never (every source's temporary-file threshold)\n"
    "         --log-level N (0 to 6, default 0)\n";

// Parsed command line: mode is the first positional argument, and ParseArguments accepts exactly
// one of project and folders.
struct Options {
    QString mode;
    QStringList folders;
    QString project;
    QString threshold;
    int logLevel = 0;
    int index = -1;  // delta: the exported source
    QString outFolder; // delta: where the export goes
};

struct UsageError {
    QString text;
};

// Options may come anywhere among the positional arguments; args[0] is skipped. For example "sync
// --log-level 3 A B" gives mode sync, logLevel 3 and folders A and B, and "delta 1 out A" gives
// index 1, outFolder out and folders A.
Options ParseArguments(const QStringList& args)
{
    Options o;
    QStringList positional;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // Moves i past the value it returns, so the value is never also taken as a positional
        // argument; an option given last, with no value, throws.
        const auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                throw UsageError{a + QStringLiteral(" needs a value")};
            return args[++i];
        };
        if (a == QLatin1String("--project"))
            o.project = value();
        else if (a == QLatin1String("--threshold"))
            o.threshold = value();
        else if (a == QLatin1String("--log-level")) {
            bool ok = false;
            o.logLevel = value().toInt(&ok);
            if (!ok || o.logLevel < 0 || o.logLevel > 6)
                throw UsageError{QStringLiteral("the log level is a number from 0 to 6")};
        } else if (a.startsWith(QLatin1String("--")))
            throw UsageError{QStringLiteral("unknown option ") + a};
        else
            positional << a;
    }
    if (positional.isEmpty())
        throw UsageError{QStringLiteral("no command")};
    o.mode = positional.takeFirst();
    // For delta, INDEX and OUTFOLDER are taken before the folders, so at least two positionals
    // must remain; INDEX is checked against the number of sources only later, in DefineSources.
    if (o.mode == QLatin1String("delta")) {
        if (positional.size() < 2)
            throw UsageError{QStringLiteral("delta needs INDEX and OUTFOLDER")};
        bool ok = false;
        o.index = positional.takeFirst().toInt(&ok);
        if (!ok || o.index < 0)
            throw UsageError{QStringLiteral("INDEX is a source's number from 0")};
        o.outFolder = positional.takeFirst();
    } else if (o.mode != QLatin1String("analyze") && o.mode != QLatin1String("sync")) {
        throw UsageError{QStringLiteral("unknown command ") + o.mode};
    }
    o.folders = positional;
    // True both when neither folders nor --project is given and when both are, so each case is
    // refused.
    if (o.project.isEmpty() == o.folders.isEmpty())
        throw UsageError{QStringLiteral("give either folders or --project")};
    return o;
}

// A folder given on the command line, as any command takes it: relative
// to the current folder, links resolved (the person's choice).
QString FolderArgument(const QString& folder)
{
    return ChosenFolder(QDir::current().absoluteFilePath(folder));
}

// The sources, in the given order; each folder must exist and overlap no other.
std::vector<Source*> DefineSources(const Options& o)
{
    std::vector<Source*> sources;
    if (!o.project.isEmpty()) {
        const QFileInfo file(o.project);
        if (!file.isFile())
            throw UsageError{QStringLiteral("no project file ") + o.project};
        const TIniFile ini(ProjectFilePath(o.project));
        QStringList dropped;
        // Sources the project loads disabled are left out of the result, and a message for each
        // lands in dropped.
        sources = LoadProjectSources(ini, ProjectFolder(o.project), &dropped);
        // A source loaded disabled takes no part: the run says which.
        for (const QString& message : dropped)
            std::fprintf(stderr, "tessavine-bench: %s\n", qPrintable(message));
        if (sources.empty())
            throw UsageError{QStringLiteral("the project file defines no source")};
    }
    // Each folder is checked against the sources already created, so two overlapping folders on
    // the command line fail at the second one.
    for (const QString& given : o.folders) {
        if (!QFileInfo(given).isDir())
            throw UsageError{QStringLiteral("no folder ") + given};
        const QString folder = FolderArgument(given);
        if (!IsPathFreeOfSources(folder, nullptr))
            throw UsageError{given + QStringLiteral(" overlaps another source")};
        sources.push_back(Source::Create(folder)); // read, write, create; no masks; depth 64
    }
    if (!o.threshold.isEmpty()) {
        // The threshold reaches every source, including those from the project; the first value
        // SetTmpFileMaxSize refuses ends the run with a usage error.
        for (Source* s : sources)
            if (!s->SetTmpFileMaxSize(o.threshold))
                throw UsageError{QStringLiteral("the threshold is a size, always or never")};
    }
    // Checked after every source exists, so INDEX falls in 0 to sources.size() - 1 and the export
    // folder may lie inside none of them.
    if (o.mode == QLatin1String("delta")) {
        if (o.index >= int(sources.size()))
            throw UsageError{QStringLiteral("INDEX is beyond the last source")};
        if (!QFileInfo(o.outFolder).isDir())
            throw UsageError{QStringLiteral("no folder ") + o.outFolder};
        if (!IsPathFreeOfSources(FolderArgument(o.outFolder), nullptr))
            throw UsageError{QStringLiteral("This path is included in a defined source.")};
    }
    return sources;
}

// Prints every error as "[source] path: message"; returns how many.
int PrintErrors(ErrorList& errors)
{
    int n = 0;
    ERRORITEM e;
    // PopFront empties the list as it goes, so a later call on the same list reports only errors
    // added since.
    while (errors.PopFront(e)) {
        // An error with no source prints as "[]".
        const QString source = e.source ? e.source->GetPath(PathRoot::Folder) : QString();
        std::fprintf(stderr, "[%s] %s: %s\n", qPrintable(source), qPrintable(e.path), qPrintable(e.message));
        ++n;
    }
    return n;
}

// What a synchronisation sets out to do, to be checked against what it did.
struct PlannedCopy {
    Structure* item;
    const Source* source;
    bool file;
    uint64_t size;
    FILETIME time;
};
struct PlannedDeletion {
    Structure* item;
    const Source* source;
};

struct Figures {
    uint64_t copiedFiles = 0;
    uint64_t copiedBytes = 0;
    uint64_t deleted = 0;
};

// Built from the analysed tree before the synchronisation runs, since the run changes the records
// that Done later compares against.
class SyncPlan {
public:
    explicit SyncPlan(StructTree& tree)
    {
        for (Structure* item = tree.Next(nullptr, StructTree::AllLevels); item;
             item = tree.Next(item, StructTree::AllLevels)) {
            // A delete-marked item plans only deletions, one per link that needs one, and never a
            // copy.
            if (item->IsDeleteMarked()) {
                for (const StructLink* l = item->FirstLink(); l; l = l->Next())
                    if (l->NeedsDeletion())
                        deletions_.push_back({item, l->GetSource()});
                continue;
            }
            const StructLink* newest = item->Newest();
            if (item->CheckInSync() || !newest)
                continue;
            // Each receiving link is paired with the newest link's size and time, which serve as
            // the proof of a finished copy.
            for (const StructLink* l = item->FirstLink(); l; l = l->Next())
                if (l->NeedsWriter() && l->CanReceiveCopy())
                    copies_.push_back({item, l->GetSource(), !item->IsFolder(), newest->Size(), newest->Time()});
        }
    }

    // A copy counts when its record now holds the newest copy's size and
    // time (the writers update it only after success).
    Figures Done() const
    {
        // Only files count as copies: planned folders and links now missing are skipped. For
        // example, with three planned file copies where one record still holds its old size,
        // copiedFiles is 2. A deletion counts once its link is gone from the item.
        Figures f;
        for (const PlannedCopy& c : copies_) {
            const StructLink* l = c.item->FindLink(c.source);
            if (!l || l->IsMissing() || !c.file)
                continue;
            if (l->Size() == c.size && l->Time() == c.time) {
                ++f.copiedFiles;
                f.copiedBytes += c.size;
            }
        }
        for (const PlannedDeletion& d : deletions_)
            if (!d.item->FindLink(d.source))
                ++f.deleted;
        return f;
    }

private:
    std::vector<PlannedCopy> copies_;
    std::vector<PlannedDeletion> deletions_;
};

// The files in the export and the entries of the list.
Figures ExportFigures(const TTask_Delta& task)
{
    Figures f;
    // Every file under the export folder counts, hidden files and those in subfolders included.
    QDirIterator it(task.ExportFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++f.copiedFiles;
        f.copiedBytes += uint64_t(it.fileInfo().size());
    }
    QFile list(task.ListFile());
    if (list.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = list.readAll();
        // Entries are counted by the byte sequence "\r\0\n\0" plus one, so two separators give
        // three entries; an empty or unreadable list gives 0.
        if (!bytes.isEmpty())
            f.deleted = uint64_t(bytes.count(QByteArrayLiteral("\r\0\n\0")) + 1);
    }
    return f;
}

// The process's peak resident set in kB, read from the VmHWM line as the kernel gives it; 0 when
// the status file cannot be read.
uint64_t PeakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toULongLong();
    return 0;
}

// Sources that the analysis could not read.
int ReportUnusableSources(const std::vector<Source*>& sources)
{
    int n = 0;
    for (const Source* s : sources) {
        // Credentials are tested first, so a source in both states is reported once, with that
        // reason; each source adds at most one to the count.
        const char* why = s->Has(SourceState::BadCredentials) ? "its account cannot log on"
                          : s->Has(SourceState::Unreachable) ? "the folder is unreachable"
                                                             : nullptr;
        if (why) {
            std::fprintf(stderr, "[%s] : %s\n", qPrintable(s->GetPath(PathRoot::Folder)), why);
            ++n;
        }
    }
    return n;
}

template <typename T>
void RunToEnd(const std::shared_ptr<T>& thread)
{
    // Bench reads its clock as soon as this returns and takes that as the end of the analysis.
    thread->Start();
    thread->WaitFor(-1);
}

// The program-wide objects for one run; the sources go before them and the
// tree before the sources.
class Services {
public:
    // Points the program-wide AppLog and CryptoApi at these members, so both stay valid only while
    // this object lives.
    explicit Services(int logLevel)
    {
        AppLog = &log_;
        log_.SetLevel(logLevel);
        CryptoApi = &crypto_; // project files keep their passwords protected
    }
    ~Services()
    {
        // The sources are deleted while the log and crypto objects are still installed.
        DeleteAllSources();
        CryptoApi = nullptr;
        AppLog = nullptr;
    }
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

private:
    TLog log_;
    TCryptoApi crypto_;
};

int Bench(const Options& o)
{
    // Declared first so it is destroyed last: the tree goes before DeleteAllSources runs, in the
    // order the class comment requires.
    const Services services(o.logLevel);
    StructTree tree;
    // A UsageError thrown here unwinds through the tree and services before main prints it.
    const std::vector<Source*> sources = DefineSources(o);

    auto errors = std::make_shared<ErrorList>();
    QElapsedTimer clock;
    clock.start();
    RunToEnd(std::make_shared<TThreadAnalyzer>(std::make_shared<ANALYSISPROGRESS>(), errors, tree, nullptr));
    const double analyzeSeconds = double(clock.nsecsElapsed()) / 1e9;
    // Unusable sources count as errors even when the analysis listed none for them.
    int errorCount = PrintErrors(*errors) + ReportUnusableSources(sources);

    Figures figures;
    double taskSeconds = 0;
    if (o.mode != QLatin1String("analyze")) {
        auto progress = std::make_shared<TASKPROGRESS>();
        std::shared_ptr<TThreadTask> task;
        std::unique_ptr<SyncPlan> plan;
        if (o.mode == QLatin1String("sync")) {
            // The plan is taken before the task exists, so it holds the tree as the analysis left
            // it.
            plan = std::make_unique<SyncPlan>(tree);
            task = std::make_shared<TTask_Synch>(&tree);
        } else {
            // DefineSources has already checked the index, so this element exists.
            task = std::make_shared<TTask_Delta>(&tree, FolderArgument(o.outFolder), sources[size_t(o.index)]);
        }
        clock.restart();
        // The same list the analysis used; PrintErrors drained it, so the count below covers only
        // the task's errors.
        task->Run(nullptr, progress, errors);
        task->WaitFor(-1);
        taskSeconds = double(clock.nsecsElapsed()) / 1e9;
        // plan is empty only in delta mode, so the cast always refers to the TTask_Delta made
        // above.
        figures = plan ? plan->Done() : ExportFigures(static_cast<const TTask_Delta&>(*task));
        errorCount += PrintErrors(*errors);
    }

    // In analyze mode the figures stay 0 and task_s is 0.
    std::printf("items=%d copied_files=%llu copied_bytes=%llu deleted=%llu errors=%d analyze_s=%.3f task_s=%.3f "
                "peak_rss_kb=%llu\n",
                tree.ItemCount(), static_cast<unsigned long long>(figures.copiedFiles),
                static_cast<unsigned long long>(figures.copiedBytes), static_cast<unsigned long long>(figures.deleted),
                errorCount, analyzeSeconds, taskSeconds, static_cast<unsigned long long>(PeakRssKb()));
    std::fflush(stdout);
    return errorCount == 0 ? kExitOk : kExitErrors;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    try {
        // ParseArguments may throw its UsageError before Bench starts.
        return Bench(ParseArguments(QCoreApplication::arguments()));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tessavine-bench: %s\n%s", qPrintable(e.text), kUsage);
        return kExitUsage;
    } catch (const Exception& e) {
        // A project file that cannot be read (too large, unreadable) ends the
        // run with its message, not with an abort.
        std::fprintf(stderr, "tessavine-bench: %s\n", qPrintable(e.Message()));
        // Exceptions other than UsageError and Exception are not caught here.
        return kExitErrors;
    }
}
