// A randomised comparison of the plan. Random small trees on a few sources
// with random options, then random sequences of what a user does: edits on
// disk, source commands, marks and other choices in the results, cancelled
// analyses, synchronisations. After every analysis the whole plan is
// compared with a fresh full analysis of the same disk (run in a forked
// child, so that the project goes on untouched), plus the user's choices
// that should stay, made again through the same calls. The rules this test
// holds the plan to:
// - a choice stays until a source read again holds a copy of its item that
//   it did not show when the choice was made, or another one (by time and
//   size); a copy gone is no change, nor a folder's time;
// - a folder's mark rests on all it holds, and takes every mark below it
//   along when it goes;
// - a later choice replaces an earlier one of the same (a mark or its
//   undoing, of what it changed; the newest copy; a copy's flags): the
//   earlier never comes back;
// - a mark taken off keeps off the ghost marks it took off while their
//   items are as they were; the ghost rule marks what is new or changed;
// - overwrite marks made with a newest copy chosen go with that choice, and
//   one goes with its copy; a synchronisation's writes are no change, and
//   carry out the overwrites whose marks they take off.
//
// A failing sequence is shrunk to its fewest steps and printed with its seed.
//   TESSAVINE_DIFF_SEQUENCES  how many sequences (60 by default)
//   TESSAVINE_DIFF_SEED       the seed of the first; sequence i uses seed + i
//   TESSAVINE_DIFF_WHOLE      set: a failure shows both plans whole
#include "PeImage.h"
#include "PlanFixture.h"
#include "TreeItems.h"
#include "filesystem/Filematch.h"
#include "model/Review.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace testfiles;

constexpr int kMaxSources = 5;
const char* const kFolders[] = {"", "a/", "a/sub/", "b/", "c/d/"};
const char* const kNames[] = {"f1.txt", "f2.txt", "n.log"};

uint64_t EnvNumber(const char* name, uint64_t fallback)
{
    bool ok = false;
    const uint64_t value = qEnvironmentVariable(name).toULongLong(&ok);
    return ok ? value : fallback;
}

QByteArray Content(int variant, int length)
{
    return QByteArray(4 + length, char('a' + variant % 26));
}

// A program with a version resource: file version 1.2.3.4 + version.
QByteArray Program(int version)
{
    peimage::Layout layout;
    QByteArray image = peimage::BuildImage(false, layout);
    peimage::Put32(image, layout.fixed + 12, uint32_t(0x00030004 + version));
    return image;
}

// The disk and the sources before the first analysis.
struct World {
    struct Copy {
        QString path; // a trailing '/' for an empty folder
        int variant = 0;
        int length = 0;
        qint64 offsetMs = 0; // from kOld
        bool program = false; // with a version resource: the variant is its version
    };
    struct Origin {
        bool ghosts = false, excludeLog = false, excludeB = false, disabled = false;
        int depth = 64;
        std::vector<Copy> copies;
    };
    std::vector<Origin> sources;
};

World MakeWorld(std::mt19937& rng)
{
    const auto chance = [&rng](int percent) { return int(rng() % 100) < percent; };
    World world;
    world.sources.resize(chance(25) ? 2 : 3);
    for (const char* folder : kFolders)
        for (const char* name : kNames) {
            if (!chance(45))
                continue;
            const QString path = QString(folder) + name;
            const qint64 base = qint64(rng() % 48) * 3600 * 1000;
            for (World::Origin& s : world.sources) {
                if (!chance(75))
                    continue;
                World::Copy c{path, 0, 3, base};
                switch (rng() % 10) {
                case 0: c.offsetMs += 1000; break;                // within the tolerance
                case 1: c.variant = 1, c.length = 5; break;       // other size, same time
                case 2: c.variant = 2, c.offsetMs += 86400000; break; // newer
                case 3: c.variant = 3, c.length = 7, c.offsetMs -= 86400000; break; // older
                default: break;                                    // the same
                }
                s.copies.push_back(c);
            }
        }
    // A program whose copies tell their versions apart.
    if (chance(40)) {
        const qint64 base = qint64(rng() % 48) * 3600 * 1000;
        for (World::Origin& s : world.sources)
            if (chance(75))
                s.copies.push_back({"tool.exe", int(rng() % 2), 0, base + (chance(30) ? 86400000 : 0), true});
    }
    for (World::Origin& s : world.sources) {
        if (chance(8))
            s.copies.clear(); // a source holding no file
        if (chance(15))
            s.copies.push_back({chance(50) ? "e/" : "a/empty/", 0, 0, 0});
        s.ghosts = chance(40);
        s.excludeLog = chance(15);
        s.excludeB = chance(10);
        s.depth = chance(15) ? int(rng() % 3) : 64;
        s.disabled = chance(8);
    }
    return world;
}

enum class Kind {
    NewFile, EditNewTime, EditSizeOldTime, Delete, NewFileFolderTimeBack, // on disk
    Invalidate, InvalidateTwo, InvalidateAll, Edit, Toggle, Copy, Move,   // sources
    MarkDeletion, MarkNewest, Overwrite, Flags, RestoreNewest, GetVersions, // results
    Synchronise, CancelledAnalysis, Analyze,
};

const char* KindName(Kind k)
{
    static const char* const names[] = {
        "NewFile",      "EditNewTime", "EditSizeOldTime", "Delete",        "NewFileFolderTimeBack", "Invalidate",
        "InvalidateTwo", "InvalidateAll", "Edit",         "Toggle",        "Copy",                  "Move",
        "MarkDeletion", "MarkNewest",  "Overwrite",       "Flags",         "RestoreNewest",         "GetVersions",
        "Synchronise",  "CancelledAnalysis", "Analyze"};
    return names[int(k)];
}

// A step's numbers choose among what is there when it runs, so that a step
// still means something once others were taken out.
struct Step {
    Kind kind;
    uint32_t a, b, c;
};

std::vector<Step> MakeSteps(std::mt19937& rng)
{
    static const std::pair<Kind, int> weights[] = {
        {Kind::NewFile, 8},          {Kind::EditNewTime, 6},       {Kind::EditSizeOldTime, 4},
        {Kind::Delete, 5},           {Kind::NewFileFolderTimeBack, 3}, {Kind::Invalidate, 6},
        {Kind::InvalidateTwo, 2},    {Kind::InvalidateAll, 1},     {Kind::Edit, 4},
        {Kind::Toggle, 4},           {Kind::Copy, 1},              {Kind::Move, 2},
        {Kind::MarkDeletion, 10},    {Kind::MarkNewest, 6},        {Kind::Overwrite, 3},
        {Kind::Flags, 4},            {Kind::RestoreNewest, 1},     {Kind::GetVersions, 2},
        {Kind::Synchronise, 4},      {Kind::CancelledAnalysis, 2}, {Kind::Analyze, 10},
    };
    int total = 0;
    for (const auto& [kind, weight] : weights)
        total += weight;
    std::vector<Step> steps(8 + rng() % 17);
    for (Step& step : steps) {
        int roll = int(rng() % uint32_t(total));
        step.kind = Kind::Analyze;
        for (const auto& [kind, weight] : weights) {
            if (roll < weight) {
                step.kind = kind;
                break;
            }
            roll -= weight;
        }
        step.a = rng(), step.b = rng(), step.c = rng();
    }
    steps.push_back({Kind::Analyze, 0, 0, 0});
    return steps;
}

// A source's copies by path: time and size (0, 0 for a folder).
using Copies = std::map<QString, std::pair<FILETIME, uint64_t>>;

// What the user chose in the results, with what the sources held of its
// item (and, for a folder's mark, of everything below) when it was made.
struct Choice {
    enum class What { Mark, Unmark, Newest, Overwrite, Unoverwrite, Flags, Restore };
    Choice(What w, const QString& item, Source* copyOn = nullptr) : what(w), target(item), extent(item), source(copyOn)
    {
    }

    What what;
    QString target; // the item acted on
    QString extent; // a mark taken off: the top of the marks it took off
    Source* source = nullptr; // whose copy; null for an item's mark
    FlagChoice flags;
    // Mark Newest answered Yes: the sources whose copies it marked to be
    // overwritten that no synchronisation has written yet.
    std::set<const Source*> overwritten;
    // A mark taken off: what a ghost rule had marked of what it took off.
    std::set<QString> ghosts;
    bool alive = true;
    // By source, what it held of the items within the choice's extent
    // when the choice was made (or a synchronisation wrote them): a copy it
    // did not show then is new.
    std::map<const Source*, Copies> seen;

    bool IsMark() const { return what == What::Mark || what == What::Unmark; }
    // What the choice rests on: its item, and all a folder marked holds.
    bool RestsOn(const QString& item) const
    {
        return item == target || (what == What::Mark && item.startsWith(target + '/'));
    }
    // What it changed: a mark taken off, every mark of the folders above
    // it and of all they hold.
    bool Within(const QString& item) const
    {
        return item == extent || (IsMark() && item.startsWith(extent + '/'));
    }
    // A later choice replaces what an earlier one chose of the same: a
    // mark, of the items it changed; the newest copy, of its item; an
    // overwrite mark and the flags, of its copy.
    bool Replaces(const Choice& earlier) const
    {
        if (IsMark() && earlier.IsMark())
            return Within(earlier.target);
        if (what == What::Flags && earlier.what == What::Flags)
            return target == earlier.target && source == earlier.source;
        // An overwrite mark, of its copy; the newest copy (which drops the
        // item's overwrite marks), also of the overwrite marks.
        const auto overwrite = [](const Choice& c) { return c.what == What::Overwrite || c.what == What::Unoverwrite; };
        if (overwrite(*this) && overwrite(earlier))
            return target == earlier.target && source == earlier.source;
        const auto newest = [](const Choice& c) { return c.what == What::Newest || c.what == What::Restore; };
        return newest(*this) && (newest(earlier) || overwrite(earlier)) && target == earlier.target;
    }
    // Whether a source holds a copy of the item it did not hold so when the
    // choice was made; a folder only when no source held it.
    bool NewOrChanged(const Structure& item, const QString& path) const
    {
        bool anySeen = false;
        for (const auto& [source, copies] : seen)
            anySeen = anySeen || copies.count(path);
        for (const StructLink* l = item.FirstLink(); l; l = l->Next()) {
            if (l->IsMissing())
                continue;
            if (item.IsFolder()) {
                if (!anySeen)
                    return true;
                continue;
            }
            const auto of = seen.find(l->GetSource());
            const auto copy = of == seen.end() ? Copies::const_iterator() : of->second.find(path);
            if (of == seen.end() || copy == of->second.end() || copy->second != std::pair{l->Time(), l->Size()})
                return true;
        }
        return false;
    }
};

class Run : public PlanProject {
public:
    explicit Run(const World& world) : world_(world) {}

    // Runs the steps; false at the first plan that differs from the full
    // analysis, with what differs in diff.
    bool Play(const std::vector<Step>& steps)
    {
        Setup();
        Analyze();
        for (size_t i = 0; i < steps.size(); ++i) {
            failedAt_ = i;
            std::string said;
            const bool same = Perform(steps[i], said);
            log_.push_back(std::to_string(i + 1) + ". " + said);
            if (!same)
                return false;
        }
        return true;
    }

    size_t failedAt_ = 0;
    std::string diff_;
    std::string symptoms_;
    std::vector<std::string> log_;

private:
    void Setup()
    {
        int n = 0;
        for (const World::Origin& origin : world_.sources) {
            Source* s = AddSource(QString(QChar('A' + n++)));
            for (const World::Copy& c : origin.copies) {
                if (c.path.endsWith('/'))
                    QDir().mkpath(On(s, c.path));
                else
                    WriteFile(On(s, c.path), c.program ? Program(c.variant) : Content(c.variant, c.length),
                              kOld.addMSecs(c.offsetMs));
            }
            s->Set(SourceOptions::DeleteGhosts, origin.ghosts);
            if (origin.excludeLog)
                s->SetFileExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, u"*.log"));
            if (origin.excludeB)
                s->SetFolderExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, u"b"));
            s->MaxFolderLevel = origin.depth;
            sources_.push_back(s);
        }
        for (size_t i = 0; i < sources_.size(); ++i)
            if (world_.sources[i].disabled)
                project_.Disable(*sources_[i]);
    }

    Source* SourceAt(uint32_t n) const { return sources_[n % sources_.size()]; }
    static std::string Name(const Source* s) { return s->Label().toStdString(); }

    // The files (or folders) a source holds on disk now.
    QStringList OnDisk(const Source* s, bool folders) const
    {
        QStringList found;
        const QString root = On(s, "");
        for (const char* folder : kFolders) {
            const QDir dir(root + folder);
            if (!dir.exists())
                continue;
            if (folders && *folder)
                found << QString(folder).chopped(1);
            if (!folders)
                for (const QString& name : dir.entryList(QDir::Files))
                    found << QString(folder) + name;
        }
        found.sort();
        return found;
    }

    // The watcher's part: a source whose data are in the tree is changed.
    void Touched(Source* s)
    {
        if (s->IsFilled())
            project_.MarkChanged(*s);
    }

    bool Perform(const Step& step, std::string& said)
    {
        said = KindName(step.kind);
        switch (step.kind) {
        case Kind::NewFile:
        case Kind::NewFileFolderTimeBack: {
            Source* s = SourceAt(step.a);
            const QString folder = kFolders[step.b % std::size(kFolders)];
            const QString path = folder + "new" + QString::number(step.c % 3) + (step.c % 5 == 0 ? ".log" : ".txt");
            const QString full = On(s, folder);
            struct stat before {};
            const bool existed = QFileInfo(full).isDir() && ::stat(QFile::encodeName(full).constData(), &before) == 0;
            WriteFile(On(s, path), Content(int(step.c % 4), int(step.c % 7)), kOld.addSecs(qint64(step.c % 40) * 3600));
            if (step.kind == Kind::NewFileFolderTimeBack && existed) {
                const timespec times[2] = {before.st_atim, before.st_mtim};
                ::utimensat(AT_FDCWD, QFile::encodeName(full).constData(), times, 0);
            }
            said += " " + Name(s) + ":" + path.toStdString();
            Touched(s);
            return true;
        }
        case Kind::EditNewTime:
        case Kind::EditSizeOldTime:
        case Kind::Delete: {
            Source* s = SourceAt(step.a);
            const QStringList files = OnDisk(s, false);
            const QStringList folders = OnDisk(s, true);
            if (step.kind == Kind::Delete && step.c % 4 == 0 && !folders.isEmpty()) {
                const QString folder = folders[int(step.b % folders.size())];
                QDir(On(s, folder)).removeRecursively();
                said += " " + Name(s) + ":" + folder.toStdString() + "/";
                Touched(s);
                return true;
            }
            if (files.isEmpty())
                return said += " (nothing)", true;
            const QString path = files[int(step.b % files.size())];
            const QString full = On(s, path);
            said += " " + Name(s) + ":" + path.toStdString();
            if (step.kind == Kind::Delete) {
                QFile::remove(full);
            } else {
                const QFileInfo info(full);
                const QByteArray old = ReadFile(full);
                if (step.kind == Kind::EditNewTime)
                    WriteFile(full, Content(int(step.c % 4) + 5, int(old.size()) - 4 + int(step.c % 2)),
                              info.lastModified().addSecs(3 * 3600));
                else
                    WriteFile(full, old + "x", info.lastModified());
            }
            Touched(s);
            return true;
        }
        case Kind::Invalidate: {
            Source* s = SourceAt(step.a);
            said += " " + Name(s);
            Invalidate(s);
            return true;
        }
        case Kind::InvalidateTwo: {
            Source* s = SourceAt(step.a);
            Source* t = SourceAt(step.a + 1);
            said += " " + Name(s) + " " + Name(t);
            Invalidate(s);
            Invalidate(t);
            return true;
        }
        case Kind::InvalidateAll:
            project_.InvalidateAll();
            return true;
        case Kind::Edit: {
            Source* s = SourceAt(step.a);
            said += " " + Name(s);
            switch (step.b % 4) {
            case 0:
                s->Set(SourceOptions::DeleteGhosts, !s->Has(SourceOptions::DeleteGhosts));
                said += s->Has(SourceOptions::DeleteGhosts) ? " ghosts on" : " ghosts off";
                break;
            case 1: {
                const bool on = s->Masks(MaskList::FileExclude).GetText().isEmpty();
                s->SetFileExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, on ? u"*.log" : u""));
                said += on ? " exclude *.log" : " exclude no file";
                break;
            }
            case 2: {
                const bool on = s->Masks(MaskList::FolderExclude).GetText().isEmpty();
                s->SetFolderExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, on ? u"b" : u""));
                said += on ? " exclude folder b" : " exclude no folder";
                break;
            }
            default:
                s->MaxFolderLevel = step.c % 4 == 3 ? 64 : int(step.c % 4);
                said += " depth " + std::to_string(s->MaxFolderLevel);
                break;
            }
            EndEdit(s);
            return true;
        }
        case Kind::Toggle: {
            Source* s = SourceAt(step.a);
            const Project::Toggle done = project_.ToggleDisabled(*s, [] { return true; });
            said = (done == Project::Toggle::Disabled ? "Disable " : "Enable ") + Name(s);
            return true;
        }
        case Kind::Copy: {
            if (sources_.size() >= size_t(kMaxSources))
                return said += " (no room)", true;
            Source* from = SourceAt(step.a);
            Source* d = project_.BeginCopy(*from);
            if (!d)
                return said += " (refused)", true;
            const QString label = QString(QChar('A' + int(sources_.size())));
            const QString folder = dir_.path() + "/" + label;
            // Some of the original's files, as they are, and one of its own.
            const QStringList files = OnDisk(from, false);
            for (qsizetype i = 0; i < files.size(); ++i)
                if ((step.b >> (i % 32)) & 1)
                    WriteFile(folder + "/" + files[i], ReadFile(On(from, files[i])),
                              QFileInfo(On(from, files[i])).lastModified());
            WriteFile(folder + "/only_" + label.toLower() + ".txt", "own");
            d->SetPath(PathRoot::Folder, folder);
            d->SetLabel(label);
            project_.EndEdit(*d, Project::Edit::Copy, true);
            sources_.push_back(d);
            said += " " + Name(from) + " as " + label.toStdString();
            return true;
        }
        case Kind::Move: {
            Source* s = SourceAt(step.a);
            const bool up = step.b % 2 == 0;
            said = (up ? "MoveUp " : "MoveDown ") + Name(s);
            up ? project_.MoveUp(*s) : project_.MoveDown(*s);
            return true;
        }
        case Kind::MarkDeletion:
        case Kind::MarkNewest:
        case Kind::Overwrite:
        case Kind::Flags:
        case Kind::RestoreNewest:
        case Kind::GetVersions:
            Review(step, said);
            return true;
        case Kind::Synchronise:
            return Synchronize(step, said);
        case Kind::CancelledAnalysis: {
            if (!project_.CanAnalyze())
                return said += " (nothing to analyse)", true;
            project_.PrepareAnalysis();
            auto analyzer =
                std::make_shared<TThreadAnalyzer>(std::make_shared<ANALYSISPROGRESS>(), errors_, tree_, nullptr);
            analyzer->Start();
            const bool atOnce = step.a % 2 == 0;
            if (atOnce)
                analyzer->Terminate();
            EXPECT_TRUE(analyzer->WaitFor(60000));
            project_.UndoCancelledAnalysis();
            project_.TaskEnded();
            said += atOnce ? " at once" : " at its end";
            return true;
        }
        case Kind::Analyze:
            if (!project_.CanAnalyze())
                return said += " (nothing to analyse)", true;
            return AnalyzeAndCompare();
        }
        return true;
    }

    bool AnalyzeAndCompare()
    {
        project_.PrepareAnalysis();
        Analyze();
        project_.TaskEnded();
        return Compare();
    }

    // Mark for Deletion and its undoing, Mark Newest, Mark to be Overwritten,
    // Handling Flags and Restore Newest, as the results window of a filled
    // source runs them on one of its rows.
    void Review(const Step& step, std::string& said)
    {
        std::vector<Source*> filled;
        for (Source* s : sources_)
            if (Project::CanViewResults(*s))
                filled.push_back(s);
        if (filled.empty()) {
            said += " (no results)";
            return;
        }
        Source* s = filled[step.a % filled.size()];
        std::vector<StructLink*> rows;
        for (Structure* item = tree_.Next(nullptr, StructTree::AllLevels); item;
             item = tree_.Next(item, StructTree::AllLevels)) {
            StructLink* link = item->FindLink(s);
            if (!link)
                continue;
            item->CheckInSync(); // as the list of its copies does
            const AllowedCommands allowed = CommandsOnCopy(link);
            const bool usable = step.kind == Kind::MarkDeletion   ? allowed.markDeletion
                                : step.kind == Kind::MarkNewest    ? allowed.chooseNewest
                                : step.kind == Kind::Overwrite     ? allowed.overwrite
                                : step.kind == Kind::Flags         ? allowed.setFlags && !item->IsFolder()
                                : step.kind == Kind::GetVersions   ? allowed.readVersions
                                                                   : !item->IsFolder() && !link->IsMissing();
            if (usable)
                rows.push_back(link);
        }
        if (rows.empty()) {
            said += " in " + Name(s) + " (no row)";
            return;
        }
        StructLink* link = rows[step.b % rows.size()];
        Structure* item = link->Item();
        Choice choice{Choice::What::Mark, item->GetPath()};
        said += " " + Name(s) + ":" + choice.target.toStdString() + (item->IsFolder() ? "/" : "");
        switch (step.kind) {
        case Kind::MarkDeletion: {
            const bool mark = !item->IsDeleteMarked();
            choice.what = mark ? Choice::What::Mark : Choice::What::Unmark;
            said += mark ? " mark" : (item->IsGhostMarked() ? " unmark ghost" : " unmark");
            // A mark taken off takes off the marks of the folders above, and
            // so of all they hold.
            const Structure* top = item;
            while (!mark && top->Parent() && top->Parent()->IsDeleteMarked())
                top = top->Parent();
            choice.extent = top->GetPath();
            for (const Structure* s = top; !mark && s; s = tree_.Next(s, StructTree::AllLevels)) {
                const QString path = s->GetPath();
                if (!choice.Within(path))
                    break;
                if (s->IsGhostMarked())
                    choice.ghosts.insert(path);
            }
            item->MarkForDeletion(mark);
            Record(choice);
            return;
        }
        case Kind::MarkNewest: {
            const bool yes = step.c % 2 == 0;
            said += yes ? " Yes" : " No";
            choice.what = Choice::What::Newest;
            choice.source = s;
            ChooseAsNewest(*link, OverwriteAnswer::Ask, [yes](const Structure&) { return Answer(yes); });
            for (const StructLink* l = item->FirstLink(); yes && l; l = l->Next())
                if (l->IsOverwriteMarked())
                    choice.overwritten.insert(l->GetSource());
            Record(choice);
            return;
        }
        case Kind::Overwrite: {
            const bool mark = !link->IsOverwriteMarked();
            said += mark ? " mark" : " unmark";
            choice.what = mark ? Choice::What::Overwrite : Choice::What::Unoverwrite;
            choice.source = s;
            MarkOverwrite(*link, mark);
            Record(choice);
            return;
        }
        case Kind::Flags: {
            choice.what = Choice::What::Flags;
            choice.source = s;
            const FlagChoice given{FlagOperation(step.c % 4), uint8_t((step.c >> 2) % 8)};
            said += " op " + std::to_string(int(given.operation)) + " flags " + std::to_string(given.flags);
            ApplyFlags(*link, given, ChooseNewest::No);
            // The copy's flags as the user left them.
            choice.flags = {FlagOperation::Set, HandlingOf(*link)};
            Record(choice);
            return;
        }
        case Kind::GetVersions: {
            // From the list, the copy; from the tree, every copy of the item.
            // What it reads lasts until the next analysis, as a full one
            // reads none: no choice to keep.
            const bool one = step.c % 2 == 0;
            said += one ? " (the copy)" : " (the item)";
            one ? ReadVersions(*link) : ReadVersions(*item);
            return;
        }
        default:
            choice.what = Choice::What::Restore;
            RestoreNewest(*item);
            Record(choice);
            return;
        }
    }

    static OverwriteAnswer Answer(bool yes) { return yes ? OverwriteAnswer::Yes : OverwriteAnswer::No; }

    // What the filled sources hold of what the choice covers, as the
    // results show it; each of those sources' earlier record goes, or after
    // a synchronisation, that of the copies it deleted.
    void See(Choice& choice, const std::set<std::pair<QString, const Source*>>* deleted = nullptr) const
    {
        for (Source* s : sources_)
            if (s->IsFilled() && !deleted)
                choice.seen.erase(s);
        for (const auto& [path, s] : deleted ? *deleted : std::set<std::pair<QString, const Source*>>{})
            if (const auto of = choice.seen.find(s); of != choice.seen.end())
                of->second.erase(path);
        for (const Structure* item = tree_.Next(nullptr, StructTree::AllLevels); item;
             item = tree_.Next(item, StructTree::AllLevels)) {
            const QString path = item->GetPath();
            if (!choice.Within(path))
                continue;
            for (const StructLink* l = item->FirstLink(); l; l = l->Next())
                if (!l->IsMissing())
                    choice.seen[l->GetSource()][path] =
                        item->IsFolder() ? std::pair<FILETIME, uint64_t>{0, 0} : std::pair{l->Time(), l->Size()};
        }
    }

    void Record(Choice choice)
    {
        See(choice);
        for (Choice& earlier : choices_) {
            earlier.alive = earlier.alive && !choice.Replaces(earlier);
            // An overwrite mark also replaces the one a newest copy chosen
            // made on its copy.
            if ((choice.what == Choice::What::Overwrite || choice.what == Choice::What::Unoverwrite) &&
                earlier.what == Choice::What::Newest && earlier.target == choice.target)
                earlier.overwritten.erase(choice.source);
        }
        choices_.push_back(std::move(choice));
    }

    bool Synchronize(const Step& step, std::string& said)
    {
        project_.PrepareTask();
        project_.MarkReplacedRoots();
        if (project_.AnyChanged()) {
            // The question for changed sources.
            switch (step.a % 3) {
            case 0: said += " (changed: stop)"; return true;
            case 1:
                said += " (changed: invalidate)";
                project_.DropChangedData();
                return true;
            default:
                said += " (changed: invalidate and analyse)";
                project_.DropChangedData();
                return !project_.CanAnalyze() || AnalyzeAndCompare();
            }
        }
        if (!project_.CanSynchronize())
            return said += " (nothing to do)", true;
        // The copies to be overwritten: those of them no longer marked
        // afterwards were written.
        // Also those created there: a copy written is one in step.
        const auto marked = [this](bool missing) {
            std::set<std::pair<QString, const Source*>> out;
            for (const Structure* item = tree_.Next(nullptr, StructTree::AllLevels); item;
                 item = tree_.Next(item, StructTree::AllLevels))
                for (const StructLink* l = item->FirstLink(); l; l = l->Next())
                    if (missing ? l->IsMissing() : l->IsOverwriteMarked())
                        out.insert({item->GetPath(), l->GetSource()});
            return out;
        };
        const auto before = marked(false);
        const auto lacking = marked(true);
        const auto present = [this] {
            std::set<std::pair<QString, const Source*>> out;
            for (const Structure* item = tree_.Next(nullptr, StructTree::AllLevels); item;
                 item = tree_.Next(item, StructTree::AllLevels))
                for (const StructLink* l = item->FirstLink(); l; l = l->Next())
                    if (!l->IsMissing())
                        out.insert({item->GetPath(), l->GetSource()});
            return out;
        };
        const auto presentBefore = present();
        const QStringList errors = PlanProject::Synchronise();
        project_.TaskEnded();
        if (!errors.isEmpty())
            said += " (" + std::to_string(errors.size()) + " errors: " + errors.first().toStdString() + ")";
        const auto after = marked(false);
        const auto lackingAfter = marked(true);
        // Overwrites done are done; what it wrote is no change.
        for (Choice& c : choices_) {
            const auto written = [&](const Source* s) {
                const std::pair<QString, const Source*> copy{c.target, s};
                const Structure* item = FindItem(tree_, c.target);
                const StructLink* l = item ? item->FindLink(s) : nullptr;
                return (before.count(copy) && !after.count(copy)) ||
                       (lacking.count(copy) && !lackingAfter.count(copy) && l && !l->IsMissing());
            };
            if (c.what == Choice::What::Overwrite && written(c.source))
                c.alive = false;
            std::erase_if(c.overwritten, written);
        }
        std::set<std::pair<QString, const Source*>> deleted;
        const auto presentAfter = present();
        std::set_difference(presentBefore.begin(), presentBefore.end(), presentAfter.begin(), presentAfter.end(),
                            std::inserter(deleted, deleted.end()));
        for (Choice& c : choices_)
            See(c, &deleted);
        return true;
    }

    // In the child: the choices a copy read now undid.
    std::vector<int> Undone() const
    {
        std::set<int> undone;
        for (int i = 0; i < int(choices_.size()); ++i) {
            const Choice& c = choices_[size_t(i)];
            if (!c.alive)
                continue;
            // An overwrite mark goes with the copy it was made on.
            if (c.what == Choice::What::Overwrite || c.what == Choice::What::Unoverwrite) {
                const Structure* item = FindItem(tree_, c.target);
                const StructLink* l = item ? item->FindLink(c.source) : nullptr;
                if (c.source->IsFilled() && (!l || l->IsMissing()))
                    undone.insert(i);
            }
            for (const Structure* item = tree_.Next(nullptr, StructTree::AllLevels); item;
                 item = tree_.Next(item, StructTree::AllLevels)) {
                const QString path = item->GetPath();
                if (!c.RestsOn(path))
                    continue;
                for (const StructLink* l = item->FirstLink(); l; l = l->Next()) {
                    if (l->IsMissing())
                        continue;
                    bool same = false;
                    if (const auto of = c.seen.find(l->GetSource()); of != c.seen.end()) {
                        const auto seen = of->second.find(path);
                        same = seen != of->second.end() &&
                               (item->IsFolder() || seen->second == std::pair{l->Time(), l->Size()});
                    }
                    if (!same)
                        undone.insert(i);
                }
            }
        }
        // A folder's mark takes every mark below it along.
        for (int i = 0; i < int(choices_.size()); ++i) {
            const Choice& c = choices_[size_t(i)];
            if (!c.alive || undone.count(i))
                continue;
            for (int j : std::vector<int>(undone.begin(), undone.end())) {
                const Choice& gone = choices_[size_t(j)];
                if (gone.what == Choice::What::Mark && c.IsMark() && gone.RestsOn(c.target))
                    undone.insert(i);
            }
        }
        return {undone.begin(), undone.end()};
    }

    void Replay()
    {
        // Here every mark is a ghost rule's.
        std::set<QString> ghosts;
        for (const Structure* item = tree_.Next(nullptr, StructTree::AllLevels); item;
             item = tree_.Next(item, StructTree::AllLevels))
            if (item->IsDeleteMarked())
                ghosts.insert(item->GetPath());
        for (const Choice& c : choices_) {
            if (!c.alive)
                continue;
            Structure* item = FindItem(tree_, c.target);
            StructLink* link = item && c.source ? item->FindLink(c.source) : nullptr;
            // A mark taken off also holds for what it took off above its
            // item, once the item is gone.
            if (!item && c.what == Choice::What::Unmark)
                item = FindItem(tree_, c.extent);
            if (!item || (c.source && !link))
                continue;
            switch (c.what) {
            case Choice::What::Mark: item->MarkForDeletion(true); break;
            case Choice::What::Unmark:
                // All it took off, as it was then.
                if (Structure* top = FindItem(tree_, c.extent))
                    top->MarkForDeletion(true);
                item->MarkForDeletion(false);
                break;
            case Choice::What::Newest:
                ChooseAsNewest(*link, OverwriteAnswer::Ask,
                               [&c](const Structure&) { return Answer(!c.overwritten.empty()); });
                for (StructLink* l = item->FirstLink(); l; l = l->Next())
                    if (l->IsOverwriteMarked() && !c.overwritten.count(l->GetSource()))
                        MarkOverwrite(*l, false);
                break;
            case Choice::What::Overwrite:
                item->CheckInSync();
                MarkOverwrite(*link, true);
                break;
            case Choice::What::Unoverwrite: MarkOverwrite(*link, false); break;
            case Choice::What::Flags: ApplyFlags(*link, c.flags, ChooseNewest::No); break;
            case Choice::What::Restore: RestoreNewest(*item); break;
            }
        }
        // A ghost mark taken off stays off while its item is as it was;
        // what else a ghost rule marks there now is marked, but a folder
        // holding an item that stays.
        for (const Choice& c : choices_) {
            if (!c.alive || c.what != Choice::What::Unmark)
                continue;
            std::vector<QString> staying;
            for (const QString& path : c.ghosts)
                if (const Structure* item = FindItem(tree_, path); item && !c.NewOrChanged(*item, path))
                    staying.push_back(path);
            for (Structure* item = tree_.Next(nullptr, StructTree::AllLevels); item;
                 item = tree_.Next(item, StructTree::AllLevels)) {
                const QString path = item->GetPath();
                const bool holds = std::any_of(staying.begin(), staying.end(), [&path](const QString& p) {
                    return p == path || p.startsWith(path + '/');
                });
                if (c.Within(path) && ghosts.count(path) && !item->IsDeleteMarked() && !holds)
                    item->MarkForDeletion(true);
            }
        }
    }

    // Flags hold also on the missing copies that a mark taken off later
    // brought.
    void ReplayFlags()
    {
        for (const Choice& c : choices_)
            if (Structure* item = c.alive && c.what == Choice::What::Flags ? FindItem(tree_, c.target) : nullptr)
                if (StructLink* link = item->FindLink(c.source); link && HandlingOf(*link) != c.flags.flags)
                    ApplyFlags(*link, c.flags, ChooseNewest::No);
    }

    // The plan against a full analysis of the same disk with the choices
    // that stay, made in a child that shares nothing with this project
    // after it starts.
    bool Compare()
    {
        const std::string partial = PlanText(tree_);
        const QString answer = dir_.path() + "/full.txt";
        const pid_t child = ::fork();
        if (child == 0) {
            FreshFullAnalysis();
            std::string out;
            for (int i : Undone()) {
                choices_[size_t(i)].alive = false;
                out += std::to_string(i) + " ";
            }
            Replay();
            ReplayFlags();
            out += "\n" + PlanText(tree_);
            QFile file(answer);
            const bool written =
                file.open(QIODevice::WriteOnly) && file.write(out.data(), qint64(out.size())) == qint64(out.size());
            file.close();
            ::_exit(written ? 0 : 1);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            diff_ = "the full analysis failed in its child";
            symptoms_ = "no full analysis";
            return false;
        }
        const QByteArray got = ReadFile(answer);
        QFile::remove(answer);
        const qsizetype split = got.indexOf('\n');
        for (const QByteArray& n : got.left(split).split(' '))
            if (!n.isEmpty())
                choices_[size_t(n.toInt())].alive = false;
        const std::string full = got.mid(split + 1).toStdString();
        if (partial == full)
            return true;
        diff_ = LineDiff(partial, full);
        symptoms_ = Symptoms(partial, full);
        if (qEnvironmentVariableIsSet("TESSAVINE_DIFF_WHOLE"))
            diff_ += "  the plan:\n" + partial + "  the full analysis with the choices that stay:\n" + full;
        return false;
    }

    // Each line of a plan by what it is about: an item's path, the item's
    // path and a source for a copy, a source's label for its counters.
    static std::map<std::string, std::string> Keyed(const std::string& text)
    {
        std::map<std::string, std::string> out;
        std::istringstream in(text);
        std::string item;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("  ", 0) == 0) {
                out[item + " " + line.substr(2, line.find(' ', 2) - 2)] = line;
            } else if (line.find(" newest=") != std::string::npos) {
                item = line.substr(0, line.find(' '));
                out[item] = line;
            } else {
                out["source " + line.substr(0, line.find(' '))] = line;
            }
        }
        return out;
    }

    // What differs, "-" in the plan and "+" in the full analysis, each
    // copy's line under its item's path.
    static std::string LineDiff(const std::string& partial, const std::string& full)
    {
        const auto a = Keyed(partial), b = Keyed(full);
        std::set<std::string> keys;
        for (const auto* side : {&a, &b})
            for (const auto& [key, line] : *side)
                keys.insert(key);
        std::string out;
        for (const std::string& key : keys) {
            const auto x = a.find(key), y = b.find(key);
            const std::string left = x == a.end() ? "(none)" : x->second;
            const std::string right = y == b.end() ? "(none)" : y->second;
            if (left == right)
                continue;
            const bool copy = left.rfind("  ", 0) == 0 || right.rfind("  ", 0) == 0;
            const std::string where = copy ? key.substr(0, key.rfind(' ')) + ": " : "";
            out += "    - " + where + left + "\n    + " + where + right + "\n";
        }
        return out;
    }

    // What kind of difference: marks, newest copies, flags, overwrite
    // marks, copies, statuses, counters.
    static std::string Symptoms(const std::string& partial, const std::string& full)
    {
        const auto a = Keyed(partial), b = Keyed(full);
        std::set<std::string> found;
        const auto field = [](const std::string& line, const std::string& name) {
            const size_t at = line.find(name);
            return at == std::string::npos ? std::string() : line.substr(at, line.find(' ', at) - at);
        };
        const auto flags = [](const std::string& line) {
            const size_t at = line.find('[');
            return at == std::string::npos ? std::string() : line.substr(at, line.find(']') - at);
        };
        for (const auto* side : {&a, &b})
            for (const auto& [key, line] : *side) {
                const auto& other = side == &a ? b : a;
                const auto o = other.find(key);
                if (o == other.end()) {
                    found.insert(key.rfind("source ", 0) == 0 ? "counters" : "items or copies");
                    continue;
                }
                if (o->second == line)
                    continue;
                if (key.rfind("source ", 0) == 0) {
                    found.insert("counters");
                } else if (line.rfind("  ", 0) != 0) {
                    if ((line.find(" DELETE") == std::string::npos) != (o->second.find(" DELETE") == std::string::npos))
                        found.insert("deletion marks");
                    if (field(line, "newest=") != field(o->second, "newest="))
                        found.insert("newest copies");
                } else {
                    std::string f = flags(line), g = flags(o->second);
                    const bool overwrite = (f.find('o') == std::string::npos) != (g.find('o') == std::string::npos);
                    if (overwrite)
                        found.insert("overwrite marks");
                    f.erase(std::remove(f.begin(), f.end(), 'o'), f.end());
                    g.erase(std::remove(g.begin(), g.end(), 'o'), g.end());
                    if (f != g)
                        found.insert("handling flags");
                    if (line.substr(0, line.find('[')) != o->second.substr(0, o->second.find('[')))
                        found.insert("copies");
                }
            }
        if (found.size() > 1)
            found.erase("counters");
        std::string out;
        for (const std::string& s : found)
            out += (out.empty() ? "" : ", ") + s;
        return out.empty() ? "statuses" : out;
    }

    const World& world_;
    std::vector<Source*> sources_;
    std::vector<Choice> choices_;
};

struct Outcome {
    bool failed = false;
    std::string diff;
    std::string symptoms;
    std::vector<std::string> log;
};

Outcome Play(const World& world, const std::vector<Step>& steps, std::vector<Step>* upToFailure = nullptr)
{
    Run run(world);
    Outcome outcome;
    outcome.failed = !run.Play(steps);
    outcome.diff = run.diff_;
    outcome.symptoms = run.symptoms_;
    outcome.log = run.log_;
    if (outcome.failed && upToFailure)
        *upToFailure = std::vector<Step>(steps.begin(), steps.begin() + qsizetype(run.failedAt_) + 1);
    return outcome;
}

// Fewest steps that still fail: chunks taken out, halving their size.
std::vector<Step> Shrink(const World& world, std::vector<Step> steps)
{
    for (size_t chunk = std::max<size_t>(1, steps.size() / 2);; chunk /= 2) {
        for (size_t at = 0; at < steps.size();) {
            std::vector<Step> fewer = steps;
            fewer.erase(fewer.begin() + qsizetype(at), fewer.begin() + qsizetype(std::min(at + chunk, steps.size())));
            std::vector<Step> cut;
            if (!fewer.empty() && Play(world, fewer, &cut).failed)
                steps = cut;
            else
                at += chunk;
        }
        if (chunk == 1)
            return steps;
    }
}

TEST(PlanDifferentialTest, EveryAnalysisPlansAsAFullOneWithTheChoicesThatStay)
{
    const uint64_t sequences = EnvNumber("TESSAVINE_DIFF_SEQUENCES", 60);
    const uint64_t first = EnvNumber("TESSAVINE_DIFF_SEED", 1);
    std::map<std::string, int> kinds;
    int failures = 0;
    size_t steps = 0;
    for (uint64_t seed = first; seed < first + sequences; ++seed) {
        std::mt19937 rng(uint32_t(seed * 2654435761u));
        const World world = MakeWorld(rng);
        const std::vector<Step> all = MakeSteps(rng);
        steps += all.size();
        std::vector<Step> failing;
        if (!Play(world, all, &failing).failed)
            continue;
        ++failures;
        const std::vector<Step> shrunk = Shrink(world, failing);
        const Outcome again = Play(world, shrunk);
        // By what differs, and the user's choices the steps made.
        std::set<std::string> choices;
        for (const Step& s : shrunk)
            if (s.kind >= Kind::MarkDeletion && s.kind <= Kind::GetVersions)
                choices.insert(KindName(s.kind));
        std::string kind = again.symptoms + " | ";
        for (const std::string& n : choices)
            kind += n + " ";
        ++kinds[choices.empty() ? kind + "no choice" : kind];
        std::ostringstream report;
        report << "TESSAVINE_DIFF_SEED=" << seed << ": the plan differs from a full analysis after " << shrunk.size()
               << " of " << all.size() << " steps" << (again.failed ? "" : " (did not fail again once shrunk)")
               << " (" << again.symptoms << "):\n";
        for (const std::string& line : again.log)
            report << "  " << line << "\n";
        report << again.diff;
        ADD_FAILURE() << report.str();
    }
    std::cout << "[ differential ] " << sequences << " sequences, " << steps << " steps, " << failures
              << " failing\n";
    for (const auto& [kind, count] : kinds)
        std::cout << "[ differential ]   " << count << " x " << kind << "\n";
}

} // namespace
