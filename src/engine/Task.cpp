/*
 * Runs a task thread's shared work: opening and locking each source's root, leaving out deletions
 * a refused source would need, reporting progress and errors, and running each item's copy. The
 * thread calls OpenRoots first, then KeepMarksOfRefused, then builds each TaskCopy with
 * BuildReader and AddWriter or with BuildSmallCopy. It runs a copy either through Wait or, once
 * copies are deferred, through Defer, which settles finished copies in item order. FinishCopies,
 * EndRun and CloseRoots close the run. The progress and error records are shared with the window
 * under the task lock, while each copy gathers its errors under its own leaf mutex until Report
 * lists them.
 */
#include "engine/Task.h"

#include "filesystem/Isrcfs.h"
#include "filesystem/Password.h"
#include "filesystem/TargetFile.h"
#include "model/Errorlist.h"
#include "foundation/Log.h"
#include "foundation/Miscutils.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "engine/CommitPool.h"
#include "engine/CopyRules.h"
#include "engine/SmallCopy.h"
#include "platform/OpenFiles.h"
#include "platform/OsError.h"

#include <algorithm>

namespace {

// The width of the current item's name in the progress record.
constexpr int kNameWidth = 54;
// The task waits for a copy in steps of this length.
constexpr int kCopyWaitMs = 500;

QString BusyText()
{
    return QStringLiteral("The worker of the source is busy.");
}

QString InUseText()
{
    return QStringLiteral("The source is in use by another synchronisation.");
}

QString NotAnalysedText()
{
    return QStringLiteral("The folder is not the one analysed (is its volume mounted?): analyse it again.");
}

QString LeftOutText()
{
    return QStringLiteral("Its last analysis could not log on to it or reach its folder: analyse it again.");
}

QString KeptMarksText(uint64_t items)
{
    return QStringLiteral("The deletions of %1 items this source lacks were left out: it deletes ghost items and took "
                          "no part in this run.")
        .arg(items);
}

} // namespace

QString CancelledText(const TASKPROGRESS& progress, bool ended)
{
    // With ended false the undone counts are not read, since the thread may still add to them.
    if (!ended)
        return QStringLiteral("Operation cancelled: the task has not ended yet, so what it left undone is not known.");
    return QStringLiteral("Operation cancelled: %1 copies and %2 deletions were not done.")
        .arg(progress.CopiesUndone)
        .arg(progress.DeletionsUndone);
}

TThreadTask::TThreadTask() : TThreadSynched(true), priority_(std::make_shared<PriorityGroup>())
{
    // The task's threads, its workers' and its commit threads take the
    // class chosen for the task, and nobody else does.
    SetPriorityGroup(priority_);
}

TThreadTask::~TThreadTask()
{
    // The thread is ended first so nothing else touches the copies or roots. Copies and pools then
    // settle while the sources' roots are still set, and only then are the roots cleared.
    EndAndWait();
    FinishCopies();
    CloseRoots();
}

void TThreadTask::OpenRoots(const Source* except)
{
    // Each call draws a fresh token; CommitPoolOf hands it to every pool it creates.
    run_ = TargetFile::NewRunToken();
    for (Source* source = NextSource(nullptr); source; source = NextSource(source)) {
        // Skipped sources get no error row and are not in refused_, so IsRefused is false for
        // them.
        if (source == except || !source->IsFilled() || source->Has(SourceState::Disabled))
            continue;
        std::shared_ptr<RootFolder> root;
        QString refusal;
        if (source->Has(SourceState::Unreachable) || source->Has(SourceState::BadCredentials)) {
            // Its last analysis could not look at it: what that analysis read
            // may be another folder's now, or one its account no longer may
            // change.
            refusal = LeftOutText();
        } else {
            // Opened as the account sees it: never under the program's own
            // account in the account's place.
            const TPasswordScope account(source->Credentials());
            if (!account.Active()) {
                refusal = AccountRefusalText(account.Refusal());
            } else if (!(root = RootFolder::Open(source->GetPath(PathRoot::Folder)))) {
                // Read right after the failed Open, before any other call can replace the code.
                const uint32_t code = GetLastError();
                refusal = fsiRootErrorMessage(code, GetLastErrorText());
            } else if (!source->IsAnalysedRoot(*root)) {
                // The tree describes another folder: what it would write,
                // read or delete there is not known.
                refusal = NotAnalysedText();
                root.reset();
            } else if (const RootFolder::Lock lock = root->TryLock(); lock == RootFolder::Lock::Busy) {
                // Two runs at once would mix their files into one.
                refusal = InUseText();
                root.reset();
            } else if (lock == RootFolder::Lock::Taken) {
                locked_.push_back(source);
            } else {
                // A share without locks is still synchronised; only the
                // guard against a second run is missing there.
                LogFormat(2, u"Source \"%s\" cannot be locked: %s", source->GetPath(PathRoot::Folder),
                          GetLastErrorText());
            }
        }
        // Every refusal branch leaves root null, so each refused source gets exactly one log line,
        // one refused_ entry and one error row.
        if (!root) {
            LogFormat(2, u"Source \"%s\" refused: %s", source->GetPath(PathRoot::Folder), refusal);
            refused_.push_back(source);
            AddError(source, QString(), refusal);
            continue;
        }
        // Paths of this source now resolve beneath root; roots_ keeps root alive until CloseRoots.
        source->FileSystem().SetRoot(root);
        roots_.emplace_back(source, std::move(root));
    }
}

void TThreadTask::KeepMarksOfRefused(const StructTree& tree,
                                     const std::function<bool(const StructLink&)>& deletes)
{
    kept_ = KeptMarks(tree, std::vector<const Source*>(refused_.begin(), refused_.end()));
    if (kept_.Items().empty())
        return;
    std::vector<uint64_t> left(refused_.size(), 0);
    for (const Structure* item : kept_.Items()) {
        bool deleted = false;
        // An item counts once any one of its links would be deleted; the loop stops at the first
        // such link.
        for (const StructLink* link = item->FirstLink(); link && !deleted; link = link->Next())
            deleted = deletes(*link);
        if (!deleted)
            continue;
        // For example, if deletes is true for one link and refused sources R1 and R2 both mark
        // ghosts and lack the item, left[0] and left[1] each rise by 1.
        for (size_t i = 0; i < refused_.size(); ++i)
            if (refused_[i]->MarksGhosts() && item->LackedBy(refused_[i]))
                ++left[i];
    }
    for (size_t i = 0; i < refused_.size(); ++i) {
        // Refused sources with no such item get no row.
        if (left[i] == 0)
            continue;
        LogFormat(2, u"Source \"%s\": the deletions of %u items it lacks are left out",
                  refused_[i]->GetPath(PathRoot::Folder), unsigned(left[i]));
        AddError(refused_[i], QString(), KeptMarksText(left[i]));
    }
}

void TThreadTask::CloseRoots()
{
    // Each file system's root is cleared before roots_ drops its references, which releases the
    // locks.
    for (auto& [source, root] : roots_)
        source->FileSystem().SetRoot(nullptr);
    roots_.clear();
    locked_.clear();
}

void TThreadTask::EndRun()
{
    // Stopped with nothing left undone, the run did all it set out to do.
    const bool cancelled = Terminated() && (copiesUndone_ > 0 || deletionsUndone_ > 0);
    if (!progress_)
        return;
    TASKPROGRESS outcome;
    {
        std::lock_guard<TThreadSynched> guard(*this);
        progress_->Cancelled = cancelled;
        progress_->CopiesUndone = copiesUndone_;
        progress_->DeletionsUndone = deletionsUndone_;
        // Copied under the lock so the log line is built outside it.
        outcome = *progress_;
    }
    if (cancelled)
        LogWrite(4, CancelledText(outcome, true));
}

bool TThreadTask::IsRefused(const Source* source) const
{
    return std::find(refused_.begin(), refused_.end(), source) != refused_.end();
}

void TThreadTask::Run(TaskWindow* window, std::shared_ptr<TASKPROGRESS> progress, std::shared_ptr<ErrorList> errors)
{
    // Stored before Start, so the thread reads the pointers without the lock.
    progress_ = std::move(progress);
    errors_ = std::move(errors);
    if (window)
        SetCaption(*window);
    Start();
}

void TThreadTask::AddError(const StructLink* link, const QString& text)
{
    if (!errors_)
        return;
    std::lock_guard<TThreadSynched> guard(*this);
    errors_->AddLink(link, text);
}

void TThreadTask::AddError(Source* source, const QString& path, const QString& text)
{
    if (!errors_)
        return;
    std::lock_guard<TThreadSynched> guard(*this);
    errors_->Add(source, path, text);
}

void TThreadTask::CountItem()
{
    if (!progress_)
        return;
    std::lock_guard<TThreadSynched> guard(*this);
    ++progress_->Items;
}

void TThreadTask::Undone(uint64_t copies, uint64_t deletions)
{
    // Not locked: only the task thread adds, and EndRun reads the totals into the record.
    copiesUndone_ += copies;
    deletionsUndone_ += deletions;
}

void TThreadTask::AddTotal(const Structure& item)
{
    // A folder or marked item adds 1, and a file whose newest copy is 4096 bytes adds 4096. A file
    // without a newest copy adds 0, so nothing changes.
    uint64_t amount = 1;
    if (!item.IsFolder() && !item.IsDeleteMarked())
        amount = item.Newest() ? item.Newest()->Size() : 0;
    if (!progress_ || amount == 0)
        return;
    std::lock_guard<TThreadSynched> guard(*this);
    progress_->Total += amount;
}

bool TThreadTask::Progress(const QString* name, uint64_t size, uint64_t delta)
{
    if (!progress_)
        return false;
    // Shortened before the lock: the window's timer waits for it.
    QString shortName = name ? ShortenPath(*name, kNameWidth) : QString();
    {
        std::lock_guard<TThreadSynched> guard(*this);
        TASKPROGRESS& p = *progress_;
        if (name)
            p.Name = std::move(shortName);
        // With FileSize 1000, a call with size 1000 and delta 200 raises FileDone by 200. A call
        // with size 2000 resets FileDone to 0 and sets FileSize to 2000, yet TotalDone still gains
        // the delta.
        if (delta != 0 && size == p.FileSize) {
            p.FileDone += delta;
        } else {
            p.FileDone = 0;
            p.FileSize = size;
        }
        p.TotalDone += delta;
    }
    return !Terminated();
}

TAnt& SourceAnt(Source& source)
{
    // Created on first use and then kept in the source, so later items reuse the same thread.
    if (!source.Ant())
        source.SetAnt(TAnt::Create(source.SharedCredentials()));
    return *source.Ant();
}

void TaskCopy::BuildReader(StructLink* newest, const FileDataCache& cache, int writers)
{
    // Set before the hand-over: if the ant refuses, Report later counts all writers undone since
    // completed is 0.
    targets_ = size_t(writers);
    if (item_->IsFolder())
        reader_ = std::make_shared<SRFolderIn>(this, newest, writers);
    else
        reader_ = std::make_shared<SRFileIn>(this, newest, cache, writers);
    if (SourceAnt(*newest->GetSource()).SetTask(reader_))
        return;
    // Ants are idle between items, so this means a fault in the hand-over.
    LogWrite(2, QStringLiteral("ERROR: a copy reader was refused by its worker."));
    reader_->ReportError(newest, BusyText(), true, QStringLiteral("in: Opening file"));
    reader_.reset();
}

void TaskCopy::AddWriter(StructLink* target, TAnt& ant, bool noUpdate)
{
    std::shared_ptr<SRItemOut> writer;
    if (item_->IsFolder())
        writer = SRFolderOut::Create(target, static_cast<SRFolderIn&>(*reader_), noUpdate,
                                     task_.CommitPoolOf(target->GetSource()));
    else
        writer = SRFileOut::Create(target, static_cast<SRFileIn&>(*reader_), noUpdate,
                                   task_.CommitPoolOf(target->GetSource()));
    // Started only once the ant holds the writer; a writer that is never handed over never starts.
    if (ant.SetTask(writer)) {
        writer->Start();
        return;
    }
    // The target is not written, and the reader must not wait for it.
    LogWrite(2, QStringLiteral("ERROR: a copy writer was refused by its worker."));
    // A folder reader drops one output and a file reader leaves its ring, so the reader does not
    // wait for a writer that never runs.
    if (item_->IsFolder())
        reader_->RemoveOutput();
    else
        static_cast<SRFileIn&>(*reader_).LeaveRing(0, 0);
    reader_->ReportError(target, BusyText(), true, QStringLiteral("out: Creating File"));
}

bool TaskCopy::Wait()
{
    size_t completed = 0;
    if (reader_) {
        reader_->Start();
        // While the task is terminated, Abort is repeated after every 500 ms step until the reader
        // ends.
        while (!reader_->Wait(kCopyWaitMs)) {
            if (task_.Terminated())
                reader_->Abort();
        }
        // Read before the reader is destroyed; destroying it destroys its writers.
        completed = size_t(reader_->WritersCompleted());
        reader_.reset();
    }
    Report(completed);
    return true;
}

void TaskCopy::Error(StructLink* link, const QString& text)
{
    const std::lock_guard<std::mutex> guard(errorsLock_);
    errors_.emplace_back(link, text);
}

void TaskCopy::Report(size_t completed)
{
    std::vector<std::pair<StructLink*, QString>> errors;
    {
        const std::lock_guard<std::mutex> guard(errorsLock_);
        // Swapped out under the leaf lock; AddError then takes the task lock with no other lock
        // held.
        errors.swap(errors_);
    }
    for (const auto& [link, text] : errors)
        task_.AddError(link, text);
    // With 3 targets and 2 completed, 1 copy is undone. Clearing targets_ makes the destructor's
    // Report(0) add nothing more.
    task_.Undone(targets_ - std::min(completed, targets_), 0);
    targets_ = 0;
}

bool TaskCopy::Progress(uint64_t size, uint64_t delta)
{
    // Only the first caller, on whichever thread, sends the path; later reports pass no name.
    if (pathSent_.exchange(true, std::memory_order_relaxed))
        return task_.Progress(nullptr, size, delta);
    const QString path = item_->GetPath();
    return task_.Progress(&path, size, delta);
}

bool TaskCopy::BuildSmallCopy(StructLink* newest, const std::vector<StructLink*>& targets)
{
    // Every check runs before the Progress call below, so a false answer leaves the progress
    // record untouched.
    if (item_->IsFolder() || targets.empty() || newest->Size() > kSmallCopyBytes)
        return false;
    for (const StructLink* target : targets)
        if (!SameAccount(*newest, *target))
            return false;
    if (!task_.SmallCopies())
        return false;
    std::vector<CommitPool*> pools;
    pools.reserve(targets.size());
    for (StructLink* target : targets)
        pools.push_back(task_.CommitPoolOf(target->GetSource()));
    // The item becomes the current name, as a reader's construction makes it.
    Progress(1, 0);
    small_ = std::make_shared<SmallCopy>(newest, targets, pools);
    targets_ = targets.size();
    return true;
}

TaskCopy::~TaskCopy()
{
    // A copy never waited for nor settled wrote nothing; its errors still show.
    Report(0);
}

bool TaskCopy::Copied() const
{
    // True without a small copy, so SettleDone collects reader-based copies at once.
    return !small_ || small_->Copied();
}

void TaskCopy::Collect()
{
    // The flag makes Collect run once, even when Settle calls it again.
    if (!small_ || std::exchange(collected_, true))
        return;
    if (small_->Opened()) {
        // A size with delta 0 starts the item over, and the delivered bytes are then added to it.
        Progress(small_->Size(), 0);
        if (small_->Delivered() > 0)
            Progress(small_->Size(), small_->Delivered());
    }
    for (const SmallCopy::Report& report : small_->Reports())
        Error(report.link, report.text);
}

void TaskCopy::AwaitReader()
{
    if (small_) {
        // Only handed to the pool here; Copied and Pending report when its thread is done.
        task_.SmallCopies()->Submit(small_);
        return;
    }
    if (!reader_)
        return;
    reader_->Start();
    // Same loop as Wait, but the reader is kept so Settle can wait for its writers' commits.
    while (!reader_->Wait(kCopyWaitMs)) {
        if (task_.Terminated())
            reader_->Abort();
    }
}

bool TaskCopy::Pending() const
{
    // A small copy is pending until its own copy is done and its pools have settled its files.
    if (small_)
        return !small_->Copied() || small_->Pending();
    return reader_ && reader_->WritersPending();
}

void TaskCopy::Settle()
{
    size_t completed = 0;
    if (small_) {
        // Collect is idempotent, so copies settled by FinishCopies without collection still report
        // their progress and errors.
        Collect();
        completed = small_->Settle([this](StructLink* link, const QString& text) { Error(link, text); });
        small_.reset();
    } else if (reader_) {
        reader_->SettleWriters();
        completed = size_t(reader_->WritersCompleted());
        reader_.reset();
    }
    Report(completed);
}

CommitPool* TThreadTask::CommitPoolOf(Source* source)
{
    // Null when copies are not deferred, so each writer settles its own file.
    if (!deferring_)
        return nullptr;
    std::unique_ptr<CommitPool>& pool = pools_[source];
    if (!pool) {
        // Created lazily per source. The window comes from the process's open-file limit and the
        // number of roots, so all pools together stay within the limit.
        pool = std::make_unique<CommitPool>(source->SharedCredentials(),
                                            CommitPool::WindowFor(OpenFileLimit(), roots_.size()));
        // Where the root could not be locked, no lock tells a live run's
        // file from a leftover either.
        pool->SetRun(run_, std::find(locked_.begin(), locked_.end(), source) != locked_.end());
    }
    return pool.get();
}

SmallCopyPool* TThreadTask::SmallCopies()
{
    if (!deferring_)
        return nullptr;
    // Its threads stop asking for work once the task thread is terminated.
    if (!small_)
        small_ = std::make_unique<SmallCopyPool>([this] { return Terminated(); });
    return small_.get();
}

void TThreadTask::Defer(std::unique_ptr<TaskCopy> copy)
{
    // The reader runs first; the copy is then queued, and any earlier copies now finished are
    // settled.
    copy->AwaitReader();
    pending_.push_back(std::move(copy));
    SettleDone();
}

void TThreadTask::SettleDone()
{
    // Reported and settled in the order the items came; both stop at the
    // first copy not that far, as the later ones wait for it anyway.
    while (collected_ < pending_.size() && pending_[collected_]->Copied())
        pending_[collected_++]->Collect();
    while (collected_ > 0 && !pending_.front()->Pending()) {
        pending_.front()->Settle();
        pending_.pop_front();
        --collected_;
    }
}

void TThreadTask::FinishCopies()
{
    // The small copies hand their files to the pools: they end first.
    if (small_)
        small_->Drain();
    for (auto& [source, pool] : pools_)
        pool->Drain();
    // Runs after the pools drain, so no copy is left pending and all are settled in order.
    while (!pending_.empty()) {
        pending_.front()->Settle();
        pending_.pop_front();
    }
    collected_ = 0;
    small_.reset();
    // Folder errors are listed after every copy's own errors, with paths relative to the source.
    for (auto& [source, pool] : pools_)
        for (const CommitPool::FolderError& e : pool->TakeFolderErrors())
            AddError(source, source->RelativePath(e.folder), e.message);
    pools_.clear();
}
