#pragma once

// The copy pipeline of one item: one reader (the newest copy) hands every
// block it reads to the writers of the copies that need the item, through a
// ring of FILEDATA blocks. Each side is a unit of work on the ant of the
// source it touches, so it acts under that source's account. A large file
// whose writers all act under the reader's account is copied by each writer
// from the reader's open file instead (a direct copy); the reader only
// checks it is unchanged at the end.
//
// Locks: the reader's lock guards the ring (its indexes, flags, the blocks'
// counters) and the count of live writers. The semaphores' locks are taken
// inside it or alone; no lock of this unit is held across a file call, a
// semaphore wait, or a call into the copy handler (StructCopy), which takes
// the task's lock.
//
// Blocks carry their publication number. A writer takes blocks strictly by
// number and, when it leaves (done, failed or aborted), gives up exactly the
// blocks published for it that it has not finished, under the reader's lock
// and together with its removal: publishing a block (which counts the live
// writers) and a writer leaving never interleave.

#include "engine/CommitPool.h"
#include "engine/CopyRing.h"
#include "engine/Tant.h"
#include "filesystem/Fsi.h"
#include "foundation/TSysCriticalSection.h"
#include "foundation/TSysEvent.h"
#include "foundation/TSysSemaphore.h"
#include "platform/PathEntry.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class StructCopy;
class StructLink;
class SRItemOut;
class TargetFile;

// "[%s] %s": the step first, then the message.
QString FormatStepError(const QString& message, const QString& step);

// What the analysis recorded of a copy, taken on the task thread for a
// thread that copies beside it and reads nothing of the tree.
struct AnalysedCopy {
    bool missing = true;
    bool folder = false;
    uint64_t size = 0;
    FILETIME time = 0;
    static AnalysedCopy Of(const StructLink& link);
};

// How a target's old content goes, decided on the task thread: kept until
// the commit, or emptied first to save space. An emptied target must be
// older than every copy of the item (oldest: the oldest one's time), or the
// next analysis could take it for the newest: when its file system dates it
// later, it is kept after all.
struct TargetRoute {
    bool keep = true;
    FILETIME oldest = 0;
};

// A copy is still what the analysis recorded of it: the entry found at its
// name (null: none) is of its kind and, for a file, of its size and time; a
// missing copy is still missing. The one rule by which a source is read and
// a target written over or deleted only as the analysis saw it.
bool AsAnalysed(const AnalysedCopy& copy, const SEARCHENTRY* found);
bool AsAnalysed(const StructLink& link, const SEARCHENTRY* found);
// The same for a file found open with this size and time.
bool AsAnalysed(const AnalysedCopy& copy, uint64_t size, FILETIME time);
bool AsAnalysed(const StructLink& link, uint64_t size, FILETIME time);

// One side of one copy of one item.
class SRItem : public TAntTask {
public:
    explicit SRItem(StructLink* link);

    // Stores the error value and returns FormatStepError of step and message.
    QString SetError(const QString& message, const QString& step, bool error);
    bool Error() const { return error_.load(std::memory_order_relaxed); }
    StructLink* Link() const { return link_; }

protected:
    void Run() override { Execute(); }
    virtual void Execute() {}

    std::atomic<bool> error_{false}; // set by the writers' reports too, from their ants
    StructLink* const link_;
    QString path_;
};

// The reader base: knows its writers, lets them start, collects their end and
// passes progress and errors to the copy handler.
class SRItemIn : public SRItem {
public:
    // Announces the item to the owner (size 1, delta 0).
    SRItemIn(StructCopy* owner, StructLink* newest, int writers);
    // Makes sure no writer still runs, then destroys them (a writer's
    // destructor may update the item's data). On the task thread.
    ~SRItemIn() override;

    // Registers a writer; the writers' factories call it, on the task thread,
    // before the reader starts.
    void AddOutput(std::shared_ptr<SRItemOut> writer);
    // A folder writer has left.
    void RemoveOutput();
    // The writers may start: the source is open (or the reader has failed).
    void SetStarted();
    // Waits for the start; false when waiter's ant is asked to stop first.
    bool WaitStarted(const TAntTask& waiter);
    void SignalOutputs();
    // Waits until every writer's unit has ended, at a lower priority.
    void WaitOutputs();
    // size: the item's bytes; delta: bytes finished since the last report.
    void Progress(uint64_t size, uint64_t delta);
    // Records the error on the reader, logs it and hands "[step] message" to
    // the owner against link. Called by the writers too, from their ants.
    void ReportError(StructLink* link, const QString& message, bool error, const QString& step);
    // A writer's file still waits for its commit pool. On the task thread,
    // once the reader's unit has ended.
    bool WritersPending() const;
    // Reports what the commit pools did with the writers' files. On the task
    // thread, once nothing is pending.
    void SettleWriters();
    // The writers whose target received the copy. On the task thread, once
    // the reader's unit has ended and, with commit pools, once settled.
    int WritersCompleted() const;
    // Writers registered and not yet left.
    int Live() const { return live_.load(std::memory_order_acquire); }
    // Permission bits of the folders on the newest copy's path below its
    // source folder, innermost first: a folder's own first, a file's folder
    // first. Known once the reader has started; empty when they could not be
    // read.
    const std::vector<uint32_t>& FolderModes() const { return folderModes_; }

protected:
    // Makes every writer's unit end (a writer whose reader never ran still
    // waits for its start, or was never started): called by the destructors
    // while the members the writers use are still there.
    void AwaitWriters();

    StructCopy* const owner_;
    mutable TSysCriticalSection lock_; // the reader's lock
    // Writers registered and not yet left: changed under lock_, so that a
    // block published counts exactly the writers still live; read without it.
    std::atomic<int32_t> live_{0};
    TSysEvent started_{false, true};
    std::vector<std::shared_ptr<SRItemOut>> writers_;
    // Read before the start under the reader's account, for the writers.
    std::vector<uint32_t> folderModes_;
};

// The file reader with its ring of blocks.
class SRFileIn : public SRItemIn {
public:
    SRFileIn(StructCopy* owner, StructLink* newest, FileDataCache cache, int writers);
    ~SRFileIn() override;

    int RingLength() const { return ring_.Length(); }
    // Permission bits of the open source (valid once started).
    uint32_t SourceMode() const { return mode_; }
    // The source may have holes (valid once started): only its data is read
    // or copied, and the writers leave its holes as holes.
    bool Holes() const { return holes_; }
    // The reader failed (could not open, read, or the file changed) or was aborted.
    bool Failed() const;

    // Reader side: up to max consecutive free blocks to fill (their count),
    // then published in that order (those with bytes > 0) in one step,
    // waking the writers.
    int ItemR_GetRun(FILEDATA** blocks, int max);
    void ItemR_CommitRun(FILEDATA* const* blocks, const int32_t* bytes, int n);

    // Writer side. cursor: the publication number of the writer's next
    // block. A block and its bytes (> 0), 0 when none is ready, -1 when the
    // reader failed, was aborted or has ended and nothing is left.
    int ItemW_Get(FILEDATA*& block, uint64_t& cursor);
    // The writer has written these blocks, in one step.
    void ItemW_DoneRun(FILEDATA* const* blocks, int n);
    // True when ItemW_Get has an answer for cursor (a block, or the end);
    // false when the reader failed or an abort was asked.
    bool WaitData(const TAntTask& writer, TSysSemaphore& data, uint64_t cursor);
    // The source's size on opening (valid once started).
    uint64_t SourceSize() const { return directSize_; }
    // Direct copy (known once started): every writer copies the source
    // itself from SourceHandle(), SourceSize() bytes; the reader reads no
    // block and ends once every writer has copied (or left) and the source
    // is found unchanged.
    bool Direct() const { return direct_; }
    FileHandle SourceHandle() const { return handle_; }
    // The writer's place among the writers, for DirectProgress.
    int WriterSlot(const SRItemOut* writer) const;
    // A direct writer has copied bytes so far; kGone when it gives up. The
    // item's progress is what every writer still copying has reached.
    static constexpr uint64_t kGone = ~uint64_t(0);
    void DirectProgress(int slot, uint64_t copied);
    // A direct writer has copied all it will; it then waits for the end.
    void DirectCopied();
    // A direct writer could not read the source: the reader fails with this
    // message, as if its own read had.
    void DirectReadFailed(const QString& message);

    // A file writer leaves: gives up every block from firstUnfinished on that
    // was published for it, and stops counting among the live writers, in
    // one step. True when the writer received the whole file: the reader
    // ended without error and cursor has reached the last block.
    bool LeaveRing(uint64_t firstUnfinished, uint64_t cursor);

protected:
    void Execute() override;
    void Refuse(uint32_t code) override;

private:
    // What ReleaseCompleted freed, handed on once lock_ is left.
    struct Released {
        int blocks = 0;
        uint64_t bytes = 0;
        uint64_t size = 0; // the file's size, for the progress report
    };
    // Releases every complete oldest block of the ring.
    Released ReleaseCompleted(const ReaderLock& guard);
    // Gives released blocks back to the reader and reports their bytes.
    void AfterRelease(const Released& released);
    // Reads the open file through the ring; the step and message of a failure.
    void ReadBlocks(FileHandle handle, QString& step, QString& message);
    // Direct copy: waits for the writers, then checks the source.
    void AwaitCopies(FileHandle handle, QString& step, QString& message);
    // Every writer acts under the reader's account.
    bool SameAccountAsWriters() const;
    void Finish(const QString& step, const QString& message);

    enum : uint8_t { kEnded = 1, kError = 2 };

    FileDataRing ring_;  // guarded by lock_
    TSysSemaphore free_; // blocks the reader may still fill
    // Guarded by lock_:
    uint8_t flags_ = 0;
    uint64_t size_ = 0;     // found on opening
    uint64_t released_ = 0; // bytes of the blocks released so far
    std::vector<uint64_t> copied_; // per writer slot, direct copy
    int32_t directDone_ = 0;       // direct writers that have copied all they will
    QString readError_;            // the first failed read of a direct writer
    // Written before the start, read by the writers after it:
    uint32_t mode_ = 0;
    bool direct_ = false;
    bool holes_ = false;
    FileHandle handle_ = InvalidFileHandle;
    uint64_t directSize_ = 0;
};

// The folder reader: only lets its writers start and waits for them.
class SRFolderIn : public SRItemIn {
public:
    using SRItemIn::SRItemIn;

protected:
    void Execute() override;
    // Nothing is read from a folder: the writers go ahead under their own
    // accounts, creating the folder with the default mode.
    void Refuse(uint32_t code) override;

private:
    void LetWritersRun();
};

// The writer base: one per target copy.
class SRItemOut : public SRItem {
public:
    // Updates the target's data from the newest copy when the copy succeeded
    // and the target is the source's real copy. On the task thread.
    ~SRItemOut() override;

    // A block was published or the reader has ended.
    virtual void Signal() {}
    // The writer's file is still in its commit pool.
    virtual bool Pending() const { return false; }
    // Takes the pool's outcome, on the task thread, once not pending.
    virtual void Settle() {}
    // The target received the copy (known once the unit has ended and the
    // pool's outcome is taken).
    bool Completed() const { return completed_; }

protected:
    SRItemOut(StructLink* target, SRItemIn& reader, bool noUpdate);
    // The target may be written: created when missing, overwritten when
    // present (an overwrite mark never outlives the Write permission).
    bool Permitted() const;

    SRItemIn& reader_;
    const bool noUpdate_;
    // The copy succeeded: only then is the target's data updated. Written by
    // the writer's ant, read after its unit has ended.
    bool completed_ = false;
};

// Writes the blocks of its reader into a TargetFile, which then replaces the
// target. A present target above its source's threshold is emptied first, so
// that the copy needs no room for a second one.
class SRFileOut : public SRItemOut {
public:
    // Builds the writer and registers it with reader.
    // pool: where the file is flushed and renamed; null: by the writer itself.
    static std::shared_ptr<SRFileOut> Create(StructLink* target, SRFileIn& reader, bool noUpdate,
                                             CommitPool* pool = nullptr);

    SRFileOut(StructLink* target, SRFileIn& reader, bool noUpdate, CommitPool* pool);
    ~SRFileOut() override;
    void Signal() override;
    bool Pending() const override;
    void Settle() override;

protected:
    void Execute() override;
    void Refuse(uint32_t code) override;

private:
    SRFileIn& in_;
    const TargetRoute route_;
    TSysSemaphore data_; // one count per signal
    // Reports a failed copy and gives the target its state; the file is
    // already discarded.
    void Fail(const QString& step, const QString& message);

    // Copies the source straight from the reader's open file; false on a
    // failure (step and message set) or an abort.
    bool CopyDirect(TargetFile& file, QString& step, QString& message);

    CommitPool* const pool_;
    std::unique_ptr<TargetFile> file_;
    std::shared_ptr<CommitPool::Job> job_; // set when the file went to the pool
};

// Creates the target folder and copies its attributes.
class SRFolderOut : public SRItemOut {
public:
    // pool: where the new folder's entry in its parent is made durable;
    // null: nowhere.
    static std::shared_ptr<SRFolderOut> Create(StructLink* target, SRFolderIn& reader, bool noUpdate,
                                               CommitPool* pool = nullptr);

    SRFolderOut(StructLink* target, SRFolderIn& reader, bool noUpdate, CommitPool* pool = nullptr);

protected:
    void Execute() override;
    void Refuse(uint32_t code) override;

private:
    CommitPool* const pool_;
};
