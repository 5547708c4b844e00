#include "engine/CommitPool.h"

#include "engine/CopyRules.h"
#include "engine/PoolThreads.h"
#include "filesystem/Fsi.h"
#include "filesystem/Password.h"
#include "filesystem/TargetFile.h"
#include "foundation/Log.h"
#include "platform/Exception.h"
#include "platform/OsError.h"
#include "platform/PosixFile.h"

#include <algorithm>
#include <utility>

namespace {

// Syncs in flight: the disk takes several at once far faster than one
// after another; more threads gain little.
constexpr int kThreads = 8;
// Threads renaming into one folder at a time: more only wait for its lock,
// spinning on it, and burn the time the others' flushes need.
constexpr int kRenamers = 2;
// Renamed files a folder collects before it is synced anyway.
constexpr size_t kFolderBatch = 32;
// Files handed over before their flushes start, all at once: files written
// one after another share blocks of the file system's own records (a block
// of inodes holds several), which one flush then writes for them all.
constexpr size_t kFlushBatch = 16;
// Descriptors a run keeps open besides the files in flight: the program's
// own, and per target its root, its reader's and writer's files and a
// folder per pool thread.
constexpr uint64_t kReservedFiles = 64;
constexpr uint64_t kFilesPerTarget = 3 + kThreads;

} // namespace

int CommitPool::WindowFor(uint64_t limit, size_t targets)
{
    const uint64_t n = std::max<uint64_t>(targets, 1);
    const uint64_t kept = kReservedFiles + kFilesPerTarget * n;
    const uint64_t free = limit > kept ? limit - kept : 0;
    return int(std::clamp<uint64_t>(free / n, 1, kMaxInFlight));
}

CommitPool::CommitPool(std::shared_ptr<TPassword> credentials, int window)
    : credentials_(std::move(credentials)), window_(std::max(window, 1))
{
    threads_ = StartPoolThreads(kThreads, [this] { Work(); });
}

CommitPool::~CommitPool()
{
    Drain();
    StopPoolThreads(lock_, stop_, work_, threads_);
}

std::shared_ptr<CommitPool::Job> CommitPool::Submit(TargetFile* file)
{
    auto job = std::make_shared<Job>();
    job->file = file;
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (file->Folder() != lastFolder_) {
            // Files come folder by folder: the last one gets no more.
            ReleaseStaged();
            MarkDue(lastFolder_);
            lastFolder_ = file->Folder();
        }
        while (inFlight_ >= window_) {
            ReleaseStaged();
            MarkAllDue();
            done_.wait(guard);
        }
        ++inFlight_;
        ++folders_[file->Folder()].pending;
        staged_.push_back(job);
        if (staged_.size() >= kFlushBatch)
            ReleaseStaged();
    }
    return job;
}

void CommitPool::ReleaseStaged()
{
    if (staged_.empty())
        return;
    for (std::shared_ptr<Job>& job : staged_)
        queue_.push_back(std::move(job));
    staged_.clear();
    work_.notify_all();
}

bool CommitPool::Done(const Job& job) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return job.done;
}

void CommitPool::Drain()
{
    std::unique_lock<std::mutex> guard(lock_);
    ReleaseStaged();
    MarkAllDue();
    done_.wait(guard, [this] { return inFlight_ == 0 && syncs_.empty() && syncing_ == 0; });
}

void CommitPool::Touch(const QString& folder, const std::shared_ptr<RootFolder>& root)
{
    std::lock_guard<std::mutex> guard(lock_);
    Folder& f = folders_[folder];
    f.touched = true;
    if (!f.root)
        f.root = root;
}

std::vector<CommitPool::FolderError> CommitPool::TakeFolderErrors()
{
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(folderErrors_, {});
}

void CommitPool::SetRun(uint32_t run, bool sweep)
{
    std::lock_guard<std::mutex> guard(lock_);
    run_ = run;
    removeLeftovers_ = sweep;
}

uint32_t CommitPool::Run() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return run_;
}

void CommitPool::Entering(const QString& folder, const std::shared_ptr<RootFolder>& root)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!removeLeftovers_ || !entered_.insert(folder).second)
            return;
    }
    Sweep(folder, root, false);
}

void CommitPool::Deleting(const QString& folder, const std::shared_ptr<RootFolder>& root)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!removeLeftovers_)
            return;
    }
    Sweep(folder, root, true);
}

void CommitPool::Sweep(const QString& folder, const std::shared_ptr<RootFolder>& root, bool toDelete)
{
    const TargetFile::Leftovers left = TargetFile::RemoveLeftovers(folder, Run(), root.get(), toDelete);
    // A folder deleted next needs no sync: its parent's is the one that counts.
    if (left.removed > 0 && !toDelete)
        Touch(folder, root);
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [path, message] : left.failed)
        folderErrors_.push_back({path, message});
}

void CommitPool::MarkDue(const QString& folder)
{
    const auto it = folders_.find(folder);
    if (it == folders_.end())
        return;
    it->second.due = true;
    if (it->second.pending > 0) {
        // Its flushed files, held back, are renamed now; its last rename syncs it.
        for (int i = it->second.renaming; i < kRenamers && size_t(i) < it->second.toRename.size(); ++i) {
            renames_.push_back(folder);
            work_.notify_one();
        }
        return;
    }
    if (it->second.renamed.empty() && !it->second.touched) {
        folders_.erase(it);
        return;
    }
    syncs_.push_back(folder);
    work_.notify_one();
}

void CommitPool::MarkAllDue()
{
    std::vector<QString> names;
    for (const auto& [name, folder] : folders_)
        if (!folder.due)
            names.push_back(name);
    for (const QString& name : names)
        MarkDue(name);
}

void CommitPool::Finish(const std::shared_ptr<Job>& job)
{
    job->done = true;
    --inFlight_;
}

void CommitPool::Settle(Job& job, uint32_t refusal, bool rename) const
{
    if (refusal != 0) {
        // Nothing is touched without the account; the temporary file stays
        // for a later run to find.
        job.failed = true;
        job.message = AccountRefusalText(refusal);
        return;
    }
    try {
        if (rename)
            job.file->Settle(false);
        else
            job.file->Flush();
    } catch (const Exception& e) {
        job.failed = true;
        job.closed = job.file->Closed();
        job.message = e.Message();
        DiscardTargetFile(*job.file, job.message);
    }
}

void CommitPool::SyncFolder(std::unique_lock<std::mutex>& guard, std::map<QString, Folder>::iterator it)
{
    const QString path = it->first;
    std::vector<std::shared_ptr<Job>> renamed = std::move(it->second.renamed);
    it->second.renamed.clear();
    const bool touched = std::exchange(it->second.touched, false);
    const std::shared_ptr<RootFolder> touchedRoot = it->second.root;
    // A folder with files still to rename stays for their own sync.
    if (it->second.pending == 0)
        folders_.erase(it);
    if (renamed.empty() && !touched)
        return;
    // A job's root is alive until the job is done.
    const RootFolder* root = renamed.empty() ? touchedRoot.get() : renamed.front()->file->Root();
    ++syncing_;
    guard.unlock();
    QString message;
    uint32_t mode = 0;
    try {
        // A folder removed since it was touched is left out: its parent,
        // touched by that removal, holds what is to be made durable.
        if (!renamed.empty() || PathMode(path.isEmpty() ? QStringLiteral("/") : path, mode, root))
            TargetFile::SyncFolder(path, root);
    } catch (const Exception& e) {
        message = e.Message();
    }
    guard.lock();
    --syncing_;
    if (!message.isEmpty() && renamed.empty())
        folderErrors_.push_back({path, message});
    for (const std::shared_ptr<Job>& j : renamed) {
        if (!message.isEmpty()) {
            j->failed = true;
            j->closed = true;
            j->message = message;
        }
        Finish(j);
    }
}

void CommitPool::Settled(std::unique_lock<std::mutex>& guard, std::map<QString, Folder>::iterator it,
                         std::shared_ptr<Job> job)
{
    Folder& folder = it->second;
    --folder.pending;
    if (job->failed)
        Finish(job);
    else
        folder.renamed.push_back(std::move(job));
    // One sync for the folder's renamed files: after its last pending
    // rename, or once enough have collected, while the others go on.
    if (folder.renamed.size() >= kFolderBatch || (folder.pending == 0 && folder.due))
        SyncFolder(guard, it);
}

void CommitPool::Rename(std::unique_lock<std::mutex>& guard, std::shared_ptr<Job> job, uint32_t refusal)
{
    const QString path = job->file->Folder();
    while (job) {
        guard.unlock();
        Settle(*job, refusal, true);
        guard.lock();
        // The folder stays while a file of it is pending: this one, or the next.
        const auto it = folders_.find(path);
        Folder& folder = it->second;
        std::shared_ptr<Job> next;
        if (folder.toRename.empty()) {
            --folder.renaming;
        } else {
            next = std::move(folder.toRename.front());
            folder.toRename.pop_front();
        }
        Settled(guard, it, std::move(job));
        job = std::move(next);
        done_.notify_all();
    }
}

void CommitPool::Work()
{
    // Every file call of this thread acts under the target source's account.
    const TPasswordScope account(credentials_.get());
    const uint32_t refusal = account.Refusal();
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        work_.wait(guard, [this] { return stop_ || !queue_.empty() || !syncs_.empty() || !renames_.empty(); });
        if (!renames_.empty()) {
            const QString name = std::move(renames_.front());
            renames_.pop_front();
            const auto it = folders_.find(name);
            if (it == folders_.end() || it->second.toRename.empty() || it->second.renaming >= kRenamers)
                continue;
            std::shared_ptr<Job> job = std::move(it->second.toRename.front());
            it->second.toRename.pop_front();
            ++it->second.renaming;
            Rename(guard, std::move(job), refusal);
            done_.notify_all();
            continue;
        }
        if (!syncs_.empty()) {
            const QString name = std::move(syncs_.front());
            syncs_.pop_front();
            const auto it = folders_.find(name);
            if (it != folders_.end() && it->second.pending == 0 && it->second.due)
                SyncFolder(guard, it);
            done_.notify_all();
            continue;
        }
        if (queue_.empty())
            break;
        std::shared_ptr<Job> job = std::move(queue_.front());
        queue_.pop_front();
        guard.unlock();
        Settle(*job, refusal, false);
        guard.lock();
        const auto it = folders_.find(job->file->Folder());
        if (!job->failed && (it->second.renaming >= kRenamers || !it->second.due)) {
            // Renames into one folder wait for its lock: the file waits for
            // one of the folder's renamers, this thread flushes the next.
            // Nor is it renamed while files are still made in its folder,
            // which takes the same lock.
            it->second.toRename.push_back(std::move(job));
            continue;
        }
        if (job->failed) {
            Settled(guard, it, std::move(job));
        } else {
            ++it->second.renaming;
            Rename(guard, std::move(job), refusal);
        }
        done_.notify_all();
    }
    guard.unlock();
}
