#include "engine/AnalysisProgress.h"

#include "engine/Sritems.h"
#include "filesystem/Fsi.h"
#include "filesystem/Isrcfs.h"
#include "filesystem/Password.h"
#include "filesystem/TargetFile.h"
#include "model/Errorlist.h"
#include "foundation/Log.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "platform/Folders.h"
#include "platform/Text.h"

#include <algorithm>

namespace {

// out = name lower-cased, reusing out's storage.
void LowerInto(QString& out, const QString& name)
{
    out.resize(name.size());
    QChar* to = out.data();
    const QChar* from = name.constData();
    for (qsizetype i = 0; i < name.size(); ++i)
        to[i] = QChar(LowerCharUnit(from[i].unicode()));
}

QString CaseTwinsText()
{
    return QStringLiteral("Names differ only in letter case: rename one of them.");
}

} // namespace

// ---------------------------------------------------------------- TThreadAnalyzer

TThreadAnalyzer::TThreadAnalyzer(std::shared_ptr<ANALYSISPROGRESS> progress, std::shared_ptr<ErrorList> errors,
                                 StructTree& tree, const FileMatch* versionMasks)
    : TThreadSynched(true),
      progress_(std::move(progress)),
      errors_(std::move(errors)),
      tree_(tree),
      versionMasks_(versionMasks ? std::optional<FileMatch>(*versionMasks) : std::nullopt)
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
    // A cancelled run is undone with the choices its attach pass dropped.
    tree_.BeginAnalysis();
    // The tree could not hold the copies of them all: sources past its room
    // would look in step while nothing reached them.
    if (const int enabled = EnabledSourceCount(); enabled > kMaxEnabledSources) {
        const QString message =
            Format(u"%d sources are enabled, but at most %d can be analysed at once: nothing was analysed.", enabled,
                   kMaxEnabledSources);
        LogWrite(3, QStringLiteral("ERROR: ") + message);
        errors_->Add(nullptr, QString(), message);
        return;
    }
    if (LogOnPass() == 0)
        return;
    VerifyPass();
    AttachPass(ScanPass());
    // Also after a termination: every item already in the tree is evaluated.
    tree_.Evaluate();
}

int32_t TThreadAnalyzer::LogOnPass()
{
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
        // Its data came from another folder than the one its path opens now
        // (a volume unmounted or swapped since), or its path opens none (a
        // volume unplugged with its mount point): it is read again, and its
        // folder checked again on the way. Kept, its ghost rule would mark
        // what a source it refuses cannot decide.
        if (s->RootReplaced(true))
            tree_.DetachSource(s);
        if (s->NeedsAnalysis())
            ++active;
        else
            ++other;
    }
    Update([&](ANALYSISPROGRESS& p) { p.total = (ANALYSISPROGRESS::kScanUnits + 1) * active + other; });
    return active;
}

void TThreadAnalyzer::VerifyPass()
{
    for (Source* s = NextSource(nullptr); s && !Terminated(); s = NextSource(s)) {
        if (!s->NeedsAnalysis())
            continue;
        // Also a source reachable at an earlier analysis: its volume may have
        // been unmounted since, leaving the bare mount point in its place.
        if (const uint32_t code = s->Verify(); code == Win32::ERROR_CANT_RESOLVE_FILENAME)
            errors_->Add(s, QString(), fsiRootErrorMessage(code));
        const bool unreachable = s->Has(SourceState::Unreachable);
        Update([&](ANALYSISPROGRESS& p) {
            if (unreachable)
                p.total -= ANALYSISPROGRESS::kScanUnits + 2;
            else
                p.done += 1;
        });
    }
}

std::vector<TThreadAnalyzer::ScanResult> TThreadAnalyzer::ScanPass()
{
    std::vector<ScanResult> scans;
    // Every source's folders are listed ahead, each on a thread of its own
    // under its account, while the walk below merges them source by source.
    struct Ahead {
        Source* source;
        std::shared_ptr<RootFolder> root;
        std::unique_ptr<TreeReadAhead> listings;
        uint32_t code; // why root is null
    };
    std::vector<Ahead> ahead;
    // The roots of every source in the tree or to be read, as this run opens
    // them, and what the walks meet: a folder met twice is an overlap.
    SourceRoots roots;
    for (Source* s = NextSource(nullptr); s && !Terminated(); s = NextSource(s)) {
        if (!s->NeedsAnalysis() && !s->IsFilled())
            continue;
        // Read again now: what its earlier walk met is past.
        if (s->NeedsAnalysis())
            s->SetLastWalk({});
        const TPasswordScope account(s->Credentials());
        if (!account.Active())
            continue;
        std::shared_ptr<RootFolder> root = RootFolder::Open(s->GetPath(PathRoot::Folder));
        const uint32_t code = root ? 0 : GetLastError();
        FolderId id;
        if (root && root->Identity(id))
            roots.Add(s, id);
        ahead.push_back({s, std::move(root), nullptr, code});
    }
    // A source read in an earlier run was never compared with a root added
    // since, which may lie in its tree: it is read again. What the walk of
    // one kept met is looked for in this run's.
    for (Source* s = NextSource(nullptr); s && !Terminated(); s = NextSource(s)) {
        if (s->IsFilled() && roots.MayBeInTreeOf(*s)) {
            tree_.DetachSource(s);
            Update([](ANALYSISPROGRESS& p) { p.total += ANALYSISPROGRESS::kScanUnits; });
        }
        if (s->IsFilled())
            roots.Keep(*s);
    }
    std::erase_if(ahead, [](const Ahead& a) { return !a.source->NeedsAnalysis(); });
    for (Ahead& a : ahead) {
        const TPasswordScope account(a.source->Credentials());
        if (a.root && account.Active())
            a.listings = std::make_unique<TreeReadAhead>(a.source->GetPath(PathRoot::Folder), a.source->MaxFolderLevel,
                                                         a.root, &a.source->Credentials());
    }
    std::vector<Source*> overlapping;
    int32_t best = 0;
    for (Source* s = NextSource(nullptr); s && !Terminated(); s = NextSource(s)) {
        if (LogEnabled(5))
            AppLog->Write(5, Format(u"evaluating:\n -\"%s\"\n    \"%s\"", s->DisplayText(40),
                                    s->GetPath(PathRoot::Folder)));
        if (!s->NeedsAnalysis())
            continue;
        s->Set(SourceState::Evaluated, true);
        {
            const TPasswordScope account(s->Credentials());
            if (!account.Active()) {
                s->Set(SourceState::BadCredentials, true);
                continue;
            }
            // The walk and the version reader stay beneath the source folder,
            // opened once: a folder swapped for a link is refused, never followed.
            const auto early = std::find_if(ahead.begin(), ahead.end(), [s](const Ahead& a) { return a.source == s; });
            std::shared_ptr<RootFolder> root =
                early != ahead.end() ? early->root : RootFolder::Open(s->GetPath(PathRoot::Folder));
            if (!root) {
                const uint32_t code = early != ahead.end() ? early->code : GetLastError();
                if (code == Win32::ERROR_ACCESS_DENIED)
                    s->Set(SourceState::BadCredentials, true);
                if (code == Win32::ERROR_CANT_RESOLVE_FILENAME) {
                    // A link put into the path since the reachability test.
                    s->Set(SourceState::Unreachable, true);
                    s->Set(SourceState::Reachable, false);
                    errors_->Add(s, QString(), fsiRootErrorMessage(code));
                } else {
                    errors_->Add(s, QString(), fsiErrorMessage(u"FindFirst", code));
                }
                scans.push_back({s, {false, true, {}, {}}});
            } else {
                s->SetAnalysedRoot(*root);
                const ScopedRoot scoped(s->FileSystem(), std::move(root));
                AnalyzerScan scan(*s, *this);
                scan.SetVersionMasks(s->Has(SourceOptions::VerInfoUse) && versionMasks_ ? &*versionMasks_ : nullptr);
                scan.SetReadAhead(early != ahead.end() ? early->listings.get() : nullptr);
                // Its root opened only now: the walk must know it too.
                if (FolderId rootId; early == ahead.end() && s->FileSystem().Root()->Identity(rootId))
                    roots.Add(s, rootId);
                scan.SetRoots(&roots);
                scan.Run();
                if (early != ahead.end())
                    early->listings.reset(); // its thread and what it still holds go now
                s->SetLastWalk(scan.TakeWalked(roots.RootsBut(s)));
                if (scan.MetAgain())
                    overlapping.push_back(s);
                scans.push_back({s, {scan.Complete(), scan.RootBlocked(), scan.TakeBlocked(), scan.TakeNonItems(),
                                      scan.NoFile()}});
            }
        }
        if (LogEnabled(5))
            AppLog->Write(5, Format(u"Struct items: %d\n .idx stats:\n   + bytes: %d\n   + nodes: %d\n   + items: %d\n",
                                    tree_.ItemCount(), tree_.IndexBytes(), tree_.IndexNodes(), tree_.IndexItems()));
        Update([&](ANALYSISPROGRESS& p) {
            p.done += ANALYSISPROGRESS::kScanUnits;
            // The largest estimate of the run is the next source's starting estimate.
            if (p.expected > best)
                best = p.expected;
            else
                p.expected = 0;
            p.entries = 0;
        });
    }
    const std::vector<Source*> shared = roots.Overlapping();
    overlapping.insert(overlapping.end(), shared.begin(), shared.end());
    LeaveOut(overlapping, scans);
    return scans;
}

void TThreadAnalyzer::LeaveOut(const std::vector<Source*>& overlapping, std::vector<ScanResult>& scans)
{
    for (Source* s = NextSource(nullptr); s; s = NextSource(s)) {
        if (std::find(overlapping.begin(), overlapping.end(), s) == overlapping.end())
            continue;
        // Neither is read, written or deleted in as a part of the other: its
        // copies go, and with no result it is not attached.
        tree_.DetachSource(s);
        std::erase_if(scans, [s](const ScanResult& r) { return r.source == s; });
        const QString message =
            OverlapText(s->GetPath(PathRoot::Folder)) + QStringLiteral("; it was left out of the analysis.");
        LogWrite(3, QStringLiteral("ERROR: ") + message);
        errors_->Add(s, QString(), message);
    }
}

void TThreadAnalyzer::AttachPass(const std::vector<ScanResult>& scans)
{
    if (Terminated())
        return;
    std::vector<const Source*> readNow;
    for (const ScanResult& r : scans)
        if (r.scan.complete)
            readNow.push_back(r.source);
    tree_.BeginAttach(readNow);
    // Run to its end once begun: the ghost marks undone above are made
    // again only here.
    for (Source* s = NextSource(nullptr); s; s = NextSource(s)) {
        s->ResetCounters();
        const auto scan = std::find_if(scans.begin(), scans.end(), [s](const ScanResult& r) { return r.source == s; });
        tree_.AttachSource(s, scan != scans.end() ? &scan->scan : nullptr, errors_.get());
        Update([](ANALYSISPROGRESS& p) { p.done += 1; });
    }
    // Copies equal within the time tolerance are not ordered alike in every
    // order of insertion: those of sources read before are placed again
    // with the new ones as an analysis of every source places them.
    for (const Source* s = NextSource(nullptr); s; s = NextSource(s))
        if (s->IsFilled() && std::find(readNow.begin(), readNow.end(), s) == readNow.end()) {
            tree_.PlaceLinksInSourceOrder();
            break;
        }
}

// ---------------------------------------------------------------- AnalyzerScan

AnalyzerScan::AnalyzerScan(Source& source, TThreadAnalyzer& thread)
    : TreeScan(&source.FileSystem(), source.GetPath(PathRoot::Folder), source.MaxFolderLevel),
      preCount_(source.IsRamDisk()),
      source_(source),
      tree_(thread.tree_),
      thread_(thread)
{
    source_.Set(SourceState::BadCredentials, false);
    stack_.reserve(size_t(MaxLevel()) + 2);
    stack_.push_back({false, nullptr, TBinIdxCursor(), false});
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
    uint32_t e = FileSystem()->FindFirst(rec, path, kListEveryEntry);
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
    Report(path, fsiErrorMessage(u"FindFirst", code));
}

int AnalyzerScan::OnItem(const TSearchRec& rec, int)
{
    thread_.Update([](ANALYSISPROGRESS& p) {
        ++p.items;
        ++p.entries;
        p.expected = std::max(p.expected, p.entries);
    });

    const bool isFolder = rec.IsFolder();
    // A folder met again (a source's root, a bind mount): never read twice,
    // nor as a part of this source.
    if (isFolder && roots_) {
        const FolderId id{rec.Identity.Device, rec.Identity.Inode};
        walked_.folders.push_back(id);
        if (rec.MountRoot)
            walked_.mounts.push_back(id);
        if (roots_->MetAgain(source_, id, rec.MountRoot, stack_.back().belowMount)) {
            metAgain_ = true;
            return 0;
        }
    }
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
    Structure* other = nullptr;
    Structure* item = tree_.AddItem(cursor, top.folder, isFolder, keyName_, rec.Name, &other);
    if (!item && other && other->IsCaseTwin(&source_, rec.Name)) {
        // A file and a folder of this source whose names differ only in case.
        ReportCaseTwins(*other, rec.Name);
        return 0;
    }
    if (!item) {
        // The rest of this folder's listing is skipped on this source.
        Report(FullPath(rec.Name), QStringLiteral("Item type collision (file/folder)."));
        Block(top.folder);
        return -1;
    }
    if (item->IsCaseTwin(&source_, rec.Name)) {
        ReportCaseTwins(*item, rec.Name);
        // The twin folder's contents are not read: an item the source holds
        // only there must not look like a ghost.
        if (isFolder)
            Block(item);
        return 0;
    }
    const bool readVersion = !isFolder && versionMasks_ && versionMasks_->Match(keyName_);
    if (!item->AddLink(&source_, &rec, readVersion))
        return -1;
    fileFound_ = fileFound_ || !isFolder;
    // The walker descends into exactly these folders (its depth limit is the
    // source's), and leaves each through OnLeave.
    if (isFolder && item->Level() < source_.MaxFolderLevel)
        stack_.push_back({top.inherited || !source_.Masks(MaskList::FolderInclude).IsEmpty(), item, cursor,
                          top.belowMount || rec.MountRoot});
    return 1;
}

Source::Walked AnalyzerScan::TakeWalked(std::vector<FolderId> roots)
{
    walked_.roots = std::move(roots);
    // Kept as long as the source's copies are: sorted for the look-ups, and
    // no larger than it needs.
    for (std::vector<FolderId>* ids : {&walked_.folders, &walked_.mounts}) {
        std::sort(ids->begin(), ids->end());
        ids->shrink_to_fit();
    }
    return std::move(walked_);
}

void AnalyzerScan::OnNonItem(const TSearchRec& rec, int)
{
    // Another source may hold a file or folder of this name; the attach pass
    // then leaves that item alone on this source. A folder the volume keeps
    // for itself is never listed: it goes without a path.
    QString key;
    LowerInto(key, rec.Name);
    nonItems_.insert({stack_.back().folder, key}, rec.IsFolder() ? QString() : RelativePath(FullPath(rec.Name)));
}

void AnalyzerScan::Block(Structure* folder)
{
    if (folder)
        blocked_.insert(folder);
    else
        rootBlocked_ = true;
}

void AnalyzerScan::ReportCaseTwins(Structure& item, const QString& name)
{
    // Every twin is listed once: the one merged when the first other turns up.
    if (item.MarkCaseTwins(&source_))
        Report(FullPath(item.FindLink(&source_)->NameView()), CaseTwinsText());
    Report(FullPath(name), CaseTwinsText());
}

void AnalyzerScan::Report(const QString& fullPath, const QString& message)
{
    thread_.errors_->Add(&source_, RelativePath(fullPath), message);
}

QString AnalyzerScan::RelativePath(const QString& fullPath) const
{
    return source_.RelativePath(fullPath);
}
