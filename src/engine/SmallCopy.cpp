/*
 * Copies one small file on a pool thread without reading the tree. The constructor runs on the
 * task thread and takes everything Run needs: paths, roots, credentials, the analysed records,
 * each target's route and each target's commit pool. Run reads the whole source under the source's
 * account, then writes each target under that target's own account and hands each finished file to
 * its pool. copied_ is set when Run or Drop ends, after which the task thread may check Pending
 * and call Settle. SmallCopyPool feeds SmallCopy objects to kThreads workers through a queue;
 * Submit blocks while the queue is full, and Drain waits until the queue is empty and no worker is
 * busy.
 */
#include "engine/SmallCopy.h"

#include "engine/CopyRules.h"
#include "engine/CopyShared.h"
#include "engine/PoolThreads.h"
#include "filesystem/Isrcfs.h"
#include "filesystem/Password.h"
#include "filesystem/TargetFile.h"
#include "foundation/Log.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "platform/Exception.h"

// ---------------------------------------------------------------- SmallCopy

SmallCopy::SmallCopy(StructLink* newest, const std::vector<StructLink*>& targets,
                     const std::vector<CommitPool*>& pools)
    : newest_(newest),
      path_(newest->GetPath(PathRoot::Folder)),
      sourceFolder_(newest->GetSource()->GetPath(PathRoot::Folder)),
      root_(FileSystemOf(newest).Root()),
      credentials_(newest->GetSource()->SharedCredentials()),
      recorded_(AnalysedCopy::Of(*newest))
{
    targets_.reserve(targets.size());
    // pools[i] belongs to targets[i], so pools must have at least as many entries as targets.
    for (size_t i = 0; i < targets.size(); ++i) {
        StructLink* link = targets[i];
        Target t;
        t.link = link;
        t.path = link->GetPath(PathRoot::Override);
        IFILESYS& fs = FileSystemOf(link);
        fs.NoteOwnWrite(t.path);
        t.root = fs.Root();
        t.credentials = link->GetSource()->SharedCredentials();
        t.recorded = AnalysedCopy::Of(*link);
        t.route = RouteOf(*link, false);
        t.pool = pools[i];
        targets_.push_back(std::move(t));
    }
}

SmallCopy::~SmallCopy() = default;

void SmallCopy::Drop()
{
    // After Drop no target has a job or a failure, so Pending is false, Reports is empty and
    // Settle returns 0.
    copied_.store(true, std::memory_order_release);
}

void SmallCopy::ReportError(StructLink* link, const QString& message, const QString& step)
{
    Report report{link, FormatStepError(message, step)};
    // Runs on the copying thread; reports_ reaches the task thread through the release store to
    // copied_.
    LogCopyError(path_, report.text);
    reports_.push_back(std::move(report));
}

void SmallCopy::Run()
{
    // Whatever happens, the task learns the copy has ended.
    struct Ended {
        std::atomic<bool>& copied;
        // Runs on every exit from Run, including the early return and an escaping exception; the
        // release pairs with the acquire in Copied, so reports_, size_ and delivered_ are visible
        // to the task thread.
        ~Ended() { copied.store(true, std::memory_order_release); }
    } ended{copied_};

    // Reused by every copy on this pool thread; ReadSource resizes it for each source, and only
    // the bytes inside regions_ are ever written out.
    thread_local std::vector<char> data;
    QString step, message;
    {
        const TPasswordScope account(credentials_.get());
        if (!account.Active()) {
            step = StepText(Step::Open);
            message = AccountRefusalText(account.Refusal());
        } else {
            ReadSource(data, step, message);
        }
    }
    // A non-empty step is the only sign of failure; each target then gets an aborted write report
    // and is marked failed, so Settle records it.
    if (!step.isEmpty()) {
        // As when the pipeline's reader fails: each target is left as it was.
        ReportError(newest_, message, step);
        for (Target& t : targets_) {
            ReportError(t.link, QStringLiteral("Operation aborted!"), StepText(Step::Write));
            t.failed = true;
        }
        return;
    }
    bool anyWritten = false;
    for (Target& t : targets_)
        anyWritten = WriteTarget(t, data) || anyWritten;
    if (anyWritten)
        delivered_ = size_;
}

void SmallCopy::ReadSource(std::vector<char>& data, QString& step, QString& message)
{
    FileStatus status;
    FileHandle handle = OpenNewest(path_, root_.get(), recorded_, status, step, message);
    // Closes the handle on every return, including after a caught read exception.
    FsiHandleGuard guard(handle);
    if (!step.isEmpty())
        return;
    opened_ = true;
    size_ = uint64_t(status.Size); // the recorded size, so a small one
    // Keeps only the nine permission bits.
    mode_ = status.Mode & 0777;
    // For example, size 8192 with 4096 allocated means the source may have holes.
    holes_ = status.Allocated < size_;
    folderModes_ = FolderModesOf(sourceFolder_, root_, path_, false);
    data.resize(size_t(size_));
    uint64_t total = 0; // bytes read or passed as holes
    try {
        while (total < size_) {
            uint64_t start = total;
            uint64_t stop = size_;
            if (holes_) {
                // If PosixDataRegion puts start at or past the size, only a trailing hole remains.
                PosixDataRegion(handle, total, size_, start, stop);
                if (start >= size_) {
                    total = size_; // a hole at the end
                    break;
                }
            }
            const FileSpan span{data.data() + start, uint32_t(stop - start)};
            // Without holes, a 3000-byte file is one read into [0, 3000); if only 2000 bytes come
            // back, the region is [0, 2000) and total is 2000.
            const uint64_t got = fsiFileReadSpans(handle, &span, 1);
            if (got > 0)
                regions_.emplace_back(start, start + got);
            total = start + got;
            // A read stops short only at the end of the file.
            if (got < span.count)
                break;
        }
    } catch (const Exception& e) {
        step = StepText(Step::Read);
        message = e.Message();
        return;
    }
    // total counts read bytes and skipped holes together, and is checked against the recorded
    // analysis.
    CheckReadWhole(handle, total, recorded_, step, message);
}

bool SmallCopy::WriteTarget(Target& t, const std::vector<char>& data)
{
    // Held only for this target and released on return.
    const TPasswordScope account(t.credentials.get());
    if (!account.Active()) {
        ReportError(t.link, AccountRefusalText(account.Refusal()), StepText(Step::Create));
        t.failed = true;
        return false;
    }
    // Kept on the Target so Settle can pass it to RecordFailedTarget later.
    t.file = NewTargetFile(t.path, t.root, t.pool, t.recorded, FileSystemOf(t.link).OwnWrites());
    TargetFile& file = *t.file;
    QString step, message;
    try {
        CreateTargetFile(file, t.root, t.pool, folderModes_, t.route);
    } catch (const Exception& e) {
        step = StepText(Step::Create);
        message = e.Message();
    }
    if (step.isEmpty()) {
        try {
            uint64_t at = 0;
            // For regions [0,4096) and [8192,10000): write 4096 bytes, skip 4096, then write 1808.
            for (const auto& [start, stop] : regions_) {
                if (start > at)
                    file.Skip(start - at);
                file.Write(data.data() + start, uint32_t(stop - start));
                at = stop;
            }
        } catch (const Exception& e) {
            step = StepText(Step::Write);
            message = e.Message();
        }
    }
    const bool written = step.isEmpty();
    // Called whether or not the write failed.
    TouchFolders(file, t.root, t.pool);
    if (written) {
        try {
            // t.job is set only here, and Pending and Settle depend on it.
            t.job = FinishTargetFile(file, t.pool, holes_, size_, mode_, recorded_.time);
        } catch (const Exception& e) {
            step = FinishStepText(file.Closed());
            message = e.Message();
        }
    }
    if (step.isEmpty())
        return true;
    DiscardTargetFile(file, message);
    ReportError(t.link, message, step);
    t.failed = true;
    return written;
}

bool SmallCopy::Pending() const
{
    for (const Target& t : targets_)
        if (t.job && !t.pool->Done(*t.job))
            return true;
    return false;
}

size_t SmallCopy::Settle(const std::function<void(StructLink*, const QString&)>& report)
{
    size_t completed = 0;
    for (Target& t : targets_) {
        // Run's own failures are already in reports_; only the record is updated here.
        if (t.failed) {
            RecordFailedTarget(*t.link, t.file.get(), false);
            continue;
        }
        if (!t.job)
            continue; // not begun
        // The pool's failure goes through the callback, not into reports_.
        if (t.job->failed) {
            const QString text = FormatStepError(t.job->message, FinishStepText(t.job->closed));
            LogCopyError(path_, text);
            report(t.link, text);
            RecordFailedTarget(*t.link, t.file.get(), false);
            continue;
        }
        LogWrite(4, QStringLiteral("- update item data."));
        t.link->CopyFrom(*newest_);
        ++completed;
    }
    return completed;
}

// ---------------------------------------------------------------- SmallCopyPool

SmallCopyPool::SmallCopyPool(std::function<bool()> stopped) : stopped_(std::move(stopped))
{
    threads_ = StartPoolThreads(kThreads, [this] { Work(); });
}

SmallCopyPool::~SmallCopyPool()
{
    Drain();
    StopPoolThreads(lock_, stop_, work_, threads_);
}

void SmallCopyPool::Submit(std::shared_ptr<SmallCopy> copy)
{
    std::unique_lock<std::mutex> guard(lock_);
    // Enough to keep every thread busy; more would only hold files the
    // task could not yet settle.
    done_.wait(guard, [this] { return queue_.size() < size_t(kThreads); });
    queue_.push_back(std::move(copy));
    work_.notify_one();
}

void SmallCopyPool::Drain()
{
    std::unique_lock<std::mutex> guard(lock_);
    done_.wait(guard, [this] { return queue_.empty() && running_ == 0; });
}

void SmallCopyPool::Work()
{
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        work_.wait(guard, [this] { return stop_ || !queue_.empty(); });
        // A worker exits only when stop_ is set and the queue is empty, so copies already queued
        // still run.
        if (queue_.empty())
            break;
        std::shared_ptr<SmallCopy> copy = std::move(queue_.front());
        queue_.pop_front();
        // running_ is raised before the lock is dropped, so Drain never sees an empty queue with
        // zero running while a copy is still being handled.
        ++running_;
        // Wakes a Submit waiting for room and a Drain waiting for the queue to empty.
        done_.notify_all();
        guard.unlock();
        // Nothing more begins once the task is cancelled.
        if (stopped_ && stopped_()) {
            copy->Drop();
        } else {
            try {
                copy->Run();
            } catch (const Exception& e) {
                // A copy reports its own failures; one that escapes must not
                // end the program.
                LogWrite(2, QStringLiteral("Small copy failed: ") + e.Message());
            }
        }
        // Released outside lock_, so the SmallCopy is destroyed without the lock held if this was
        // its last reference.
        copy.reset();
        guard.lock();
        --running_;
        done_.notify_all();
    }
}
