#pragma once

// A small file copied whole by one thread: opened and read beneath its
// source's root, then written to each target's temporary file and handed to
// the target's commit pool, without the hand-over between the reader's and
// the writers' ants that costs a small file more than its data. Several
// such files are copied at once by a SmallCopyPool. Only for a copy whose
// reader and writers all act under one account (or the program's own),
// which the copying thread takes on for each side in turn.
//
// The task thread builds the copy, taking from the tree all it needs, and
// later, in item order, reports what it did and updates the records; the
// copying thread reads nothing of the tree.

#include "engine/CommitPool.h"
#include "engine/Sritems.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class RootFolder;
class StructLink;
class TargetFile;
class TPassword;

// Files up to this size are copied whole by one thread: they fit in a few
// of the ring's blocks.
constexpr uint64_t kSmallCopyBytes = 4 * uint64_t(kFileDataBytes);

class SmallCopy {
public:
    // newest and targets are the tree's copies, used on the task thread
    // only; pools: each target's commit pool, in the order of targets.
    SmallCopy(StructLink* newest, const std::vector<StructLink*>& targets, const std::vector<CommitPool*>& pools);
    ~SmallCopy();
    SmallCopy(const SmallCopy&) = delete;
    SmallCopy& operator=(const SmallCopy&) = delete;

    // The copy, on a pool thread.
    void Run();
    // Not begun, and now never will be: nothing is touched or reported.
    void Drop();
    // Run or Drop has ended (task thread).
    bool Copied() const { return copied_.load(std::memory_order_acquire); }
    // A target's file still waits for its commit pool (task thread, once copied).
    bool Pending() const;

    // Once copied, on the task thread: the errors of the copy, in the order
    // they happened, as "[step] message" against their copies.
    struct Report {
        StructLink* link;
        QString text;
    };
    const std::vector<Report>& Reports() const { return reports_; }
    // The source's size on opening, and the bytes every target has from it.
    bool Opened() const { return opened_; }
    uint64_t Size() const { return size_; }
    uint64_t Delivered() const { return delivered_; }
    // Once not pending, on the task thread: each target's outcome reported
    // and its record updated (through report, for the pools' failures). The
    // targets that received the copy.
    size_t Settle(const std::function<void(StructLink*, const QString&)>& report);

private:
    struct Target {
        StructLink* link; // task thread only
        QString path;
        std::shared_ptr<RootFolder> root;
        std::shared_ptr<TPassword> credentials;
        AnalysedCopy recorded;
        TargetRoute route;
        CommitPool* pool = nullptr;
        std::unique_ptr<TargetFile> file;
        std::shared_ptr<CommitPool::Job> job;
        bool failed = false;
    };

    // Reads the whole source into data; step and message of a failure.
    void ReadSource(std::vector<char>& data, QString& step, QString& message);
    // Writes data to one target; false on a failure (reported).
    bool WriteTarget(Target& target, const std::vector<char>& data);
    void ReportError(StructLink* link, const QString& message, const QString& step);

    StructLink* const newest_; // task thread only
    const QString path_;
    const QString sourceFolder_;
    const std::shared_ptr<RootFolder> root_;
    const std::shared_ptr<TPassword> credentials_;
    const AnalysedCopy recorded_;
    std::vector<Target> targets_;
    // Written by the copying thread before copied_ is set:
    std::vector<Report> reports_;
    std::vector<std::pair<uint64_t, uint64_t>> regions_; // the source's data between its holes: [start, stop)
    std::vector<uint32_t> folderModes_;
    uint32_t mode_ = 0;
    bool holes_ = false;
    bool opened_ = false;
    uint64_t size_ = 0;
    uint64_t delivered_ = 0;
    std::atomic<bool> copied_{false};
};

// A few threads copying small files, several at once. Copies are taken in
// the order they come; one that has not begun once stopped() answers true is
// dropped. The threads join the priority group of the thread that makes the
// pool.
class SmallCopyPool {
public:
    // Threads copying at once. A small file's time is mostly the making of
    // its entry, under its folder's lock, and the files of a run come folder
    // by folder: a second thread reads and writes while one makes its file;
    // more only spin on that lock, burning system time for no gain.
    static constexpr int kThreads = 2;

    explicit SmallCopyPool(std::function<bool()> stopped);
    // Waits for every copy handed over, then stops the threads.
    ~SmallCopyPool();
    SmallCopyPool(const SmallCopyPool&) = delete;
    SmallCopyPool& operator=(const SmallCopyPool&) = delete;

    // Hands a copy over; waits while the threads have enough in hand.
    void Submit(std::shared_ptr<SmallCopy> copy);
    // Waits until every copy handed over has been copied or dropped.
    void Drain();

private:
    void Work();

    const std::function<bool()> stopped_;
    std::mutex lock_;
    std::condition_variable work_; // a copy queued, or the end
    std::condition_variable done_; // a copy taken or ended
    std::deque<std::shared_ptr<SmallCopy>> queue_;
    int running_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};
