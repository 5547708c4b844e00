#pragma once

#include "platform/FileTime.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class RootFolder;
class TargetFile;
class TPassword;

// The last steps of a target source's copies, many at a time: each file
// written to its temporary file is flushed, closed and renamed by one of a
// few threads, and each folder is synced once after the last of its pending
// renames, once files go to another folder (or the pool is full, or
// drained), and after every few renames while more come. Files are let go
// to the threads in groups, so their flushes run together; their renames
// into one folder wait until files go to another folder (making files there
// takes the folder's lock too), then go at most two at a time, taken over by
// whichever thread renames there, while the others flush. The threads act
// under the source's account, as its ant does; a file counts as done only
// once its data, its name and its folder are on disk, so the disk sees
// several syncs at once instead of one after another. Folders whose entries
// changed otherwise (a folder made, an entry removed) are synced with them,
// once, when due, at the latest when the pool is drained.
//
// Locks: one lock of its own, a leaf, never held across a file call.
class CommitPool {
public:
    // The outcome of one file, read once Done().
    struct Job {
        TargetFile* file = nullptr;
        bool done = false;   // guarded by the pool's lock
        bool failed = false; // written before done is set
        bool closed = false; // the failure came after the file was closed
        QString message;
    };

    // Files handed over and not yet done, at most; a writer waits beyond.
    // Room for a whole folder of files flushed while it is written.
    static constexpr int kMaxInFlight = 512;
    // The files in flight of each of targets pools, so that all of them
    // together, with what else a run keeps open, stay within limit
    // descriptors: at least 1, at most kMaxInFlight.
    static int WindowFor(uint64_t limit, size_t targets);

    // A sync of a folder without files of its own that failed.
    struct FolderError {
        QString folder;
        QString message;
    };

    // window: files in flight at most.
    explicit CommitPool(std::shared_ptr<TPassword> credentials, int window = kMaxInFlight);
    // Finishes every job, then stops the threads.
    ~CommitPool();
    CommitPool(const CommitPool&) = delete;
    CommitPool& operator=(const CommitPool&) = delete;

    // Hands over a file whose data, mode and time are written; waits while
    // too many are in flight. file lives until the job is done; a failed
    // file is discarded by the pool.
    std::shared_ptr<Job> Submit(TargetFile* file);
    bool Done(const Job& job) const;
    // Waits until every job handed over is done and every folder synced.
    void Drain();
    // An entry of folder was made or removed; root stays open until then.
    void Touch(const QString& folder, const std::shared_ptr<RootFolder>& root);
    // The folder syncs without files that failed since the last call.
    std::vector<FolderError> TakeFolderErrors();
    // The run whose files the pool settles: their names carry its token
    // (TargetFile::NewRunToken). With sweep (the target's file system holds
    // locks), temporary files of other runs that no live run holds are
    // leftovers: removed from each folder written into or deleted.
    void SetRun(uint32_t run, bool sweep);
    uint32_t Run() const;
    // A writer is about to write in folder, on the caller's thread and
    // account: the first time, the folder's leftovers are removed.
    void Entering(const QString& folder, const std::shared_ptr<RootFolder>& root);
    // folder is about to be deleted, on the caller's thread and account:
    // its leftovers go first, never beneath a mount. A leftover that
    // stays is listed among the folder errors.
    void Deleting(const QString& folder, const std::shared_ptr<RootFolder>& root);

private:
    struct Folder {
        int pending = 0; // handed over, not yet renamed
        int renaming = 0; // threads renaming into the folder
        std::deque<std::shared_ptr<Job>> toRename; // flushed, waiting for a renamer
        bool due = false; // no more files are waited for: sync after the last rename
        bool touched = false; // an entry changed by other means than a rename
        std::shared_ptr<RootFolder> root; // of a touched folder
        std::vector<std::shared_ptr<Job>> renamed;
    };

    // The caller holds lock_ for these three.
    void MarkDue(const QString& folder);
    void MarkAllDue();
    // Lets the threads take the files handed over since the last release.
    void ReleaseStaged();
    // Syncs the folder and finishes its renamed jobs; called with guard
    // held, returns with it held.
    void SyncFolder(std::unique_lock<std::mutex>& guard, std::map<QString, Folder>::iterator it);
    void Work();
    // Flushes the job's file, or with rename renames it.
    void Settle(Job& job, uint32_t refusal, bool rename) const;
    // The job's flush and rename are over; with guard held, as SyncFolder.
    void Settled(std::unique_lock<std::mutex>& guard, std::map<QString, Folder>::iterator it,
                 std::shared_ptr<Job> job);
    // Renames job, then the folder's files waiting for a renamer; the
    // caller took one of the folder's renamers. With guard held.
    void Rename(std::unique_lock<std::mutex>& guard, std::shared_ptr<Job> job, uint32_t refusal);
    // The caller holds lock_.
    void Finish(const std::shared_ptr<Job>& job);
    // Removes the leftovers of folder; the caller does not hold lock_.
    void Sweep(const QString& folder, const std::shared_ptr<RootFolder>& root, bool toDelete);

    const std::shared_ptr<TPassword> credentials_;
    mutable std::mutex lock_;
    std::condition_variable work_; // a job queued, or the end
    std::condition_variable done_; // a job done
    std::deque<std::shared_ptr<Job>> queue_;
    std::vector<std::shared_ptr<Job>> staged_; // handed over, not yet in queue_
    std::deque<QString> syncs_; // folders due with nothing pending
    std::deque<QString> renames_; // folders due whose flushed files wait for a renamer
    std::map<QString, Folder> folders_;
    QString lastFolder_; // of the last file handed over
    const int window_;
    int inFlight_ = 0;
    int syncing_ = 0; // folder syncs under way
    std::vector<FolderError> folderErrors_;
    uint32_t run_ = 0;
    bool removeLeftovers_ = false;
    std::set<QString> entered_; // folders whose leftovers were looked for
    bool stop_ = false;
    std::vector<std::thread> threads_;
};
