#include "engine/CommitPool.h"

#include "filesystem/Fsi.h"
#include "filesystem/Password.h"
#include "filesystem/TargetFile.h"
#include "foundation/Log.h"
#include "platform/Exception.h"
#include "platform/OsError.h"

namespace {

// Syncs in flight: the disk takes several at once far faster than one
// after another; more threads gain little.
constexpr int kThreads = 8;
// Files written and not yet settled: bounds the open descriptors.
constexpr int kMaxInFlight = 64;

} // namespace

CommitPool::CommitPool(std::shared_ptr<TPassword> credentials) : credentials_(std::move(credentials))
{
    threads_.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i)
        threads_.emplace_back([this] { Work(); });
}

CommitPool::~CommitPool()
{
    Drain();
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

std::shared_ptr<CommitPool::Job> CommitPool::Submit(TargetFile* file)
{
    auto job = std::make_shared<Job>();
    job->file = file;
    {
        std::unique_lock<std::mutex> guard(lock_);
        done_.wait(guard, [this] { return inFlight_ < kMaxInFlight; });
        ++inFlight_;
        ++folders_[file->Folder()].pending;
        queue_.push_back(job);
    }
    work_.notify_one();
    return job;
}

bool CommitPool::Done(const Job& job) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return job.done;
}

void CommitPool::Drain()
{
    std::unique_lock<std::mutex> guard(lock_);
    done_.wait(guard, [this] { return inFlight_ == 0; });
}

void CommitPool::Finish(const std::shared_ptr<Job>& job)
{
    job->done = true;
    --inFlight_;
}

void CommitPool::Settle(Job& job, uint32_t refusal) const
{
    if (refusal != 0) {
        // Nothing is touched without the account; the temporary file stays
        // for a later run to find.
        job.failed = true;
        job.message = Format(u"Error vcl:%s.%u: %s", u"ImpersonateLoggedOnUser", refusal, fsiErrorText(refusal));
        return;
    }
    try {
        job.file->Settle(false);
    } catch (const Exception& e) {
        job.failed = true;
        job.closed = job.file->Closed();
        job.message = e.Message();
        job.file->Discard();
    }
}

void CommitPool::Work()
{
    // Every file call of this thread acts under the target source's account.
    uint32_t refusal = 0;
    const bool impersonating = credentials_ && credentials_->Begin();
    if (credentials_ && !impersonating) {
        refusal = GetLastError();
        if (refusal == 0)
            refusal = Win32::ERROR_LOGON_FAILURE;
    }
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        work_.wait(guard, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty())
            break;
        std::shared_ptr<Job> job = std::move(queue_.front());
        queue_.pop_front();
        const QString folderPath = job->file->Folder();
        guard.unlock();
        Settle(*job, refusal);
        guard.lock();

        auto it = folders_.find(folderPath);
        Folder& folder = it->second;
        --folder.pending;
        if (job->failed)
            Finish(job);
        else
            folder.renamed.push_back(std::move(job));
        if (folder.pending > 0) {
            done_.notify_all();
            continue;
        }
        // The folder's last pending rename: one sync makes every name durable.
        std::vector<std::shared_ptr<Job>> renamed = std::move(folder.renamed);
        folders_.erase(it);
        if (!renamed.empty()) {
            const RootFolder* root = renamed.front()->file->Root(); // alive until its job is done
            guard.unlock();
            QString message;
            try {
                TargetFile::SyncFolder(folderPath, root);
            } catch (const Exception& e) {
                message = e.Message();
            }
            guard.lock();
            for (const std::shared_ptr<Job>& j : renamed) {
                if (!message.isEmpty()) {
                    j->failed = true;
                    j->closed = true;
                    j->message = message;
                }
                Finish(j);
            }
        }
        done_.notify_all();
    }
    guard.unlock();
    if (impersonating)
        credentials_->End();
}
