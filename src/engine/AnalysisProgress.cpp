#include "engine/AnalysisProgress.h"

#include "engine/Sritems.h"
#include "filesystem/Fsi.h"
#include "filesystem/Isrcfs.h"
#include "filesystem/Password.h"
#include "filesystem/TargetFile.h"
#include "filesystem/Tchangenotifications.h"
#include "foundation/Errorlist.h"
#include "foundation/Log.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "platform/Folders.h"
#include "platform/Text.h"

#include <algorithm>

namespace {

// Attribute mask of a listing: read-only, hidden, system, folder, archive.
constexpr uint32_t kListingMask = 0x37;

// Progress units: a source to analyse is worth 1 for its reachability test
// and 20 for its scan; every other logged-on source 1 (its attach).
constexpr int32_t kScanUnits = 20;

// out = name lower-cased, reusing out's storage.
void LowerInto(QString& out, const QString& name)
{
    out.resize(name.size());
    QChar* to = out.data();
    const QChar* from = name.constData();
    for (qsizetype i = 0; i < name.size(); ++i)
        to[i] = QChar(LowerCharUnit(from[i].unicode()));
}

} // namespace

// ---------------------------------------------------------------- TThreadAnalyzer

TThreadAnalyzer::TThreadAnalyzer(std::shared_ptr<ANALYSISPROGRESS> progress, std::shared_ptr<ErrorList> errors,
                                 StructTree& tree, const FileMatch* versionMasks, TChangeNotification* watchers)
    : TThreadSynched(true),
      progress_(std::move(progress)),
      errors_(std::move(errors)),
      tree_(tree),
      versionMasks_(versionMasks ? std::optional<FileMatch>(*versionMasks) : std::nullopt),
      watchers_(watchers)
{
}

TThreadAnalyzer::~TThreadAnalyzer()
{
    EndAndWait();
}

ANALYSISPROGRESS TThreadAnalyzer::Progress()
{
    Lock();
    const ANALYSISPROGRESS copy = *progress_;
    Unlock();
    return copy;
}

void TThreadAnalyzer::Execute()
{
    SetPriority(tpLowest);

    // Log-on pass.
    int32_t active = 0;
    int32_t other = 0;
    for (Source* s = NextSource(nullptr); s; s = NextSource(s)) {
        s->Set(SourceState::Evaluated, false);
        if (s->Has(SourceState::Disabled) || s->Has(SourceState::BadCredentials))
            continue;
        if (!s->Credentials().Logon()) {
            s->Set(SourceState::BadCredentials, true);
            continue;
        }
        if (s->Has(SourceState::Unreachable)) {
            s->Set(SourceState::Unreachable, false);
            s->Set(SourceState::Reachable, false);
        }
        if (s->NeedsAnalysis())
            ++active;
        else
            ++other;
    }
    Update([&](ANALYSISPROGRESS& p) { p.total = (kScanUnits + 1) * active + other; });
    if (active == 0)
        return;

    if (watchers_)
        watchers_->StopAll();

    // Verify pass.
    for (Source* s = NextSource(nullptr); s && !Terminated(); s = NextSource(s)) {
        if (!s->NeedsAnalysis())
            continue;
        if (!s->Has(SourceState::Reachable))
            s->Verify();
        const bool unreachable = s->Has(SourceState::Unreachable);
        Update([&](ANALYSISPROGRESS& p) {
            if (unreachable)
                p.total -= kScanUnits + 2;
            else
                p.done += 1;
        });
    }

    // Scan pass.
    std::vector<ScanResult> scans;
    int32_t best = 0;
    for (Source* s = NextSource(nullptr); s && !Terminated(); s = NextSource(s)) {
        if (LogEnabled(5))
            AppLog->Write(5, Format(u"evaluating:\n -\"%s\"\n    \"%s\"", s->DisplayText(40), s->GetPath(false)));
        if (!s->NeedsAnalysis())
            continue;
        s->Set(SourceState::Evaluated, true);
        {
            const TPasswordScope account(s->Credentials());
            if (!account.Active()) {
                s->Set(SourceState::BadCredentials, true);
                continue;
            }
            AnalyzerScan scan(*s, *this);
            scan.SetVersionMasks(s->Has(SourceOptions::VerInfoUse) && versionMasks_ ? &*versionMasks_ : nullptr);
            scan.Run();
            scans.push_back({s, scan.Complete(), scan.RootBlocked(), scan.TakeBlocked(), scan.TakeNonItems()});
        }
        if (LogEnabled(5))
            AppLog->Write(5, Format(u"Struct items: %d\n .idx stats:\n   + bytes: %d\n   + nodes: %d\n   + items: %d\n",
                                    tree_.ItemCount(), tree_.IndexBytes(), tree_.IndexNodes(), tree_.IndexItems()));
        Update([&](ANALYSISPROGRESS& p) {
            p.done += kScanUnits;
            // The largest estimate of the run is the next source's starting estimate.
            if (p.expected > best)
                best = p.expected;
            else
                p.expected = 0;
            p.entries = 0;
        });
    }

    // Attach pass. Only a source scanned completely in this run may mark
    // ghosts: a source that could not be read (or only in part) would
    // otherwise mark everything it lacks for deletion on every source. A
    // source filled by an earlier run only gets its missing copies.
    for (Source* s = NextSource(nullptr); s && !Terminated(); s = NextSource(s)) {
        s->ResetCounters();
        const auto scan = std::find_if(scans.begin(), scans.end(), [s](const ScanResult& r) { return r.source == s; });
        if (scan != scans.end()) {
            if (scan->complete)
                Attach(*s, s->Has(SourceOptions::DeleteGhosts), &*scan);
        } else if (s->IsFilled()) {
            Attach(*s, false, nullptr);
        }
        Update([](ANALYSISPROGRESS& p) { p.done += 1; });
    }

    // Evaluation pass, also after a termination. Every copy is counted here,
    // so the counters start from zero whatever the passes above did.
    for (Source* s = NextSource(nullptr); s; s = NextSource(s))
        s->ResetCounters();
    for (Structure* item = tree_.Next(nullptr, -1); item; item = tree_.Next(item, -1)) {
        item->SetNewest(nullptr, false);
        item->UpdateStatuses(false);
        item->AccountLinks(false);
    }
}

void TThreadAnalyzer::Attach(Source& source, bool ghosts, const ScanResult* scan)
{
    if (source.Has(SourceState::Disabled) || source.Has(SourceState::Unreachable))
        return;
    if (source.CanCreate() && !(scan && scan->rootBlocked)) {
        const int32_t limit = source.MaxFolderLevel;
        // The path of the link or special file that holds the item's name on
        // this source, or null.
        QString key;
        const auto nonItemAt = [&](const Structure* item) -> const QString* {
            if (!scan || scan->nonItems.isEmpty())
                return nullptr;
            LowerInto(key, item->Name());
            const auto found = scan->nonItems.constFind({item->Parent(), key});
            return found != scan->nonItems.cend() ? &*found : nullptr;
        };
        for (Structure* item = tree_.Next(nullptr, limit); item;) {
            bool blocked = scan && scan->blocked.count(item) != 0;
            if (!item->IsDeleteMarked() && !item->FindLink(&source)) {
                if (const QString* nonItem = nonItemAt(item)) {
                    // A link or special file holds the name here: nothing is
                    // copied or deleted for it (nor below it) on this source.
                    blocked = true;
                    if (item->MasksAccept(&source))
                        errors_->Add(&source, *nonItem, QStringLiteral("Not a file or folder (link or special file)."));
                } else if (ghosts && item->MasksAccept(&source)) {
                    // An item the source's masks refuse was never looked for there.
                    MarkGhost(item);
                } else {
                    item->AddMissingLink(&source);
                }
            }
            item = tree_.Next(item, blocked ? 0 : limit);
        }
    }
    source.Set(SourceState::Filled, true);
}

void TThreadAnalyzer::MarkGhost(Structure* item)
{
    // The subtree stays out of the counters (and the view) while it is
    // marked: the evaluation pass counts every copy once, afterwards.
    const auto nextWithin = [&](Structure* s) {
        Structure* next = tree_.Next(s, -1);
        return next && next->Level() > item->Level() ? next : nullptr;
    };
    for (Structure* s = item; s; s = nextWithin(s))
        s->LockCounters(true);
    item->MarkForDeletion(true);
    for (Structure* s = item; s; s = nextWithin(s))
        s->LockCounters(false);
}

// ---------------------------------------------------------------- AnalyzerScan

AnalyzerScan::AnalyzerScan(Source& source, TThreadAnalyzer& thread)
    : TreeScan(&source.FileSystem(), source.GetPath(false), source.MaxFolderLevel),
      preCount_(source.IsRamDisk()),
      source_(source),
      tree_(thread.tree_),
      thread_(thread)
{
    source_.Set(SourceState::BadCredentials, false);
    stack_.reserve(size_t(MaxLevel()) + 2);
    stack_.push_back({false, nullptr, TBinIdxCursor()});
    keyName_.reserve(256);
}

AnalyzerScan::~AnalyzerScan()
{
    LogFormat(5, u"TBinIdx: items: %d, bytes: %d", tree_.IndexItems(), tree_.IndexBytes());
}

bool AnalyzerScan::IsRunning() const
{
    return !thread_.Terminated();
}

void AnalyzerScan::OnEnter(const QString& path)
{
    if (!preCount_)
        return;
    // On a RAM disk a second listing is cheap and gives the bar a true scale.
    // The count includes "." and "..", as the system's own listing gives them.
    TSearchRec rec;
    uint32_t e = FileSystem()->FindFirst(rec, path, kListingMask);
    int32_t count = 0;
    if (e == 0 || e == Win32::ERROR_FILE_NOT_FOUND) {
        count = 2;
        for (; e == 0; e = FileSystem()->FindNext(rec))
            ++count;
    }
    FileSystem()->FindClose(rec);
    thread_.Update([&](ANALYSISPROGRESS& p) { p.expected += count; });
}

int AnalyzerScan::OnLeave(int)
{
    stack_.pop_back();
    return 1;
}

void AnalyzerScan::OnError(const QString& path, uint32_t code)
{
    if (code == Win32::ERROR_INVALID_NAME) {
        Report(path, QStringLiteral("Invalid item name."));
        return;
    }
    // A folder that cannot be listed: what lies below it on this source is
    // unknown, so nothing is added or marked there.
    Structure* folder = stack_.back().folder;
    if (!folder) {
        rootFailed_ = true;
        if (code == Win32::ERROR_ACCESS_DENIED)
            source_.Set(SourceState::BadCredentials, true);
    }
    Block(folder);
    Report(path, Format(u"Error vcl:%s.%u: %s", u"FindFirst", code, fsiErrorText(code)));
}

int AnalyzerScan::OnItem(const TSearchRec& rec, int)
{
    thread_.Update([](ANALYSISPROGRESS& p) {
        ++p.items;
        ++p.entries;
        p.expected = std::max(p.expected, p.entries);
    });

    const bool isFolder = rec.IsFolder();
    // Left by an interrupted copy: not an item.
    if (!isFolder && TargetFile::IsTemporaryName(rec.Name))
        return 0;
    const tag_AnalyzerScan_DATA top = stack_.back();
    LowerInto(keyName_, rec.Name);
    if (!source_.Matches(isFolder, top.inherited, keyName_))
        return 0;
    if (!IsRunning())
        return -1;

    TBinIdxCursor cursor = top.cursor;
    Structure* item = tree_.AddItem(cursor, top.folder, isFolder, keyName_, rec.Name);
    if (!item) {
        // The rest of this folder's listing is skipped on this source.
        Report(FullPath(rec.Name), QStringLiteral("Item type collision (file/folder)."));
        Block(top.folder);
        return -1;
    }
    if (item->IsCaseTwin(&source_, rec.Name)) {
        Report(FullPath(rec.Name), QStringLiteral("Item name collision (letter case)."));
        // The twin folder's contents are not read: an item the source holds
        // only there must not look like a ghost.
        if (isFolder)
            Block(item);
        return 0;
    }
    const bool readVersion = !isFolder && versionMasks_ && versionMasks_->Match(keyName_);
    if (!item->AddLink(&source_, &rec, readVersion))
        return -1;
    // The walker descends into exactly these folders (its depth limit is the
    // source's), and leaves each through OnLeave.
    if (isFolder && item->Level() < source_.MaxFolderLevel)
        stack_.push_back({top.inherited || !source_.Masks(true, false).IsEmpty(), item, cursor});
    return 1;
}

void AnalyzerScan::OnNonItem(const TSearchRec& rec, int)
{
    // Another source may hold a file or folder of this name; the attach pass
    // then leaves that item alone on this source.
    QString key;
    LowerInto(key, rec.Name);
    nonItems_.insert({stack_.back().folder, key}, RelativePath(FullPath(rec.Name)));
}

void AnalyzerScan::Block(Structure* folder)
{
    if (folder)
        blocked_.insert(folder);
    else
        rootBlocked_ = true;
}

void AnalyzerScan::Report(const QString& fullPath, const QString& message)
{
    thread_.errors_->Add(&source_, RelativePath(fullPath), message);
}

QString AnalyzerScan::RelativePath(const QString& fullPath) const
{
    QString path = fullPath.mid(source_.GetPath(false).size());
    if (path.endsWith(PathDelim))
        path.chop(1);
    return path;
}
