#pragma once

// The base of the two tasks (synchronisation, delta export): a thread that
// acts on the merged tree while the window that runs it shows its progress.
//
// The progress record and the error list belong jointly to the window (or
// whoever runs the task) and the task: a task thread that outlives its
// owner's wait keeps writing into live records, never into freed ones. The
// task's TThreadSynched lock (the task lock) guards both; no other lock is
// taken while it is held, and it is never taken while a reader's or a block's
// lock is held.

#include "engine/Sritems.h"
#include "foundation/TThreadSynched.h"
#include "platform/ProcessPriority.h"
#include "model/Structure.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class ErrorList;
class SmallCopy;
class SmallCopyPool;
class Source;

// What the task writes and its window copies every 500 ms, under the task lock.
struct TASKPROGRESS {
    uint64_t FileDone = 0;  // bytes of the current item copied so far
    uint64_t FileSize = 0;  // size of the current item (1 for a folder or a deletion)
    QString Name;           // the current item's path, lower-cased, shortened to 54
    uint32_t Items = 0;     // items taken in hand so far
    uint64_t TotalDone = 0; // work units done: bytes of files, 1 per deletion step
    uint64_t Total = 0;     // work units to do
    // Set as the run ends. Cancelled: the run was stopped before it had done
    // all it set out to do; what it left undone, failures included: target
    // copies not written and deletions not made (a delta export's deletions
    // are the entries of its list).
    bool Cancelled = false;
    uint64_t CopiesUndone = 0;
    uint64_t DeletionsUndone = 0;
};

// The one line that says a run was cancelled and what it left undone.
// ended: false while the run's thread still runs, so that what it leaves
// undone is not known yet.
QString CancelledText(const TASKPROGRESS& progress, bool ended);

// What a task needs of the window that runs it.
class TaskWindow {
public:
    virtual ~TaskWindow() = default;
    virtual void SetCaption(const QString& caption) = 0;
};

// Hold a task by std::shared_ptr (make_shared): its thread keeps it alive
// while it runs, and may drop the last reference a moment after the thread
// has ended, so the destructor may run on the task thread.
class TaskCopy;

class TThreadTask : public TThreadSynched {
public:
    ~TThreadTask() override;

    // On the user-interface thread: keeps the records, sets the window's
    // caption (window may be null) and starts the thread. Without records
    // the task reports nothing.
    void Run(TaskWindow* window, std::shared_ptr<TASKPROGRESS> progress, std::shared_ptr<ErrorList> errors);

    // The three reports; each takes the task lock.
    void AddError(const StructLink* link, const QString& text);
    void CountItem();
    // Work the run set out to do and did not (failed, dropped on a cancel or
    // never reached): target copies not written, deletions not made. On the
    // task thread.
    void Undone(uint64_t copies, uint64_t deletions);
    // name may be null. A delta other than 0 for the current size adds to the
    // current item; anything else starts the item over with that size. False
    // without records or once the thread is terminated (callers go on).
    bool Progress(const QString* name, uint64_t size, uint64_t delta);
    // OpenRoots refused the source: nothing is done on it in this run.
    bool IsRefused(const Source* source) const;
    // The item's mark for deletion is left in this run (KeepMarksOfRefused):
    // none of its copies is deleted or listed.
    bool IsKept(const Structure* item) const { return kept_.Keeps(item); }
    // The priority of the task's threads, which end with it.
    PriorityGroup& Priority() const { return *priority_; }

protected:
    TThreadTask();

    void Execute() override {}
    virtual void SetCaption(TaskWindow& window) = 0;

    // The item's work units added to the total, under the task lock: 1 for a
    // folder or an item marked for deletion, else its newest copy's size.
    void AddTotal(const Structure& item);
    // An error not tied to a copy: source, a path and the text.
    void AddError(Source* source, const QString& path, const QString& text);

    // On the task thread, at its start: opens the root folder of each source
    // under the source's account, takes the exclusive lock on it and makes
    // it the root of the source's file system, so every path of the task is
    // resolved beneath it. A source whose root cannot be opened, is not the
    // folder its analysis read, or that another run holds, is refused for
    // this run: its error is listed and nothing is done on it. So is a
    // source its last analysis could not reach or log on to. Every filled,
    // enabled source takes part but except (an export's own source).
    void OpenRoots(const Source* except = nullptr);
    // After OpenRoots: the marks for deletion that may stand on what a
    // refused source that marks ghosts lacks are left for this run
    // (KeptMarks). Each such source gets a row with the number of items it
    // lacks of which the run would otherwise delete (or list) a copy, as
    // deletes says.
    void KeepMarksOfRefused(const StructTree& tree, const std::function<bool(const StructLink&)>& deletes);
    // Clears the roots set by OpenRoots, which releases their locks. At the
    // end of the thread body, once no worker uses them.
    void CloseRoots();
    // The sources taking part, each with its open root (OpenRoots).
    const std::vector<std::pair<Source*, std::shared_ptr<RootFolder>>>& Roots() const { return roots_; }
    // At the end of the thread body: whether the run was cancelled, and what
    // it left undone, into the progress record.
    void EndRun();

    // Runs a copy whose files settle in its targets' commit pools: the next
    // copy starts while they settle; finished copies are settled and
    // destroyed (the item's record updated) here, on the task thread.
    void Defer(std::unique_ptr<TaskCopy> copy);
    // From now on copies' files settle in commit pools (see Defer).
    void DeferCopies() { deferring_ = true; }
    // Waits for every pool to finish, settles every copy, lists the pools'
    // own failures, ends the pools.
    void FinishCopies();

public:
    // The commit pool of a target source while copies are deferred; null
    // otherwise (each writer then settles its own file). The pools of all
    // sources together keep no more files open than the process may.
    CommitPool* CommitPoolOf(Source* source);
    // The threads that copy small files whole while copies are deferred;
    // null otherwise.
    SmallCopyPool* SmallCopies();

private:
    // Settles the copies whose files are done, in the order they came.
    void SettleDone();

    // Task thread only.
    bool deferring_ = false;
    std::map<Source*, std::unique_ptr<CommitPool>> pools_;
    std::unique_ptr<SmallCopyPool> small_; // ends before the pools it writes into
    std::deque<std::unique_ptr<TaskCopy>> pending_;
    size_t collected_ = 0; // copies at the front of pending_ whose reports are in
    // Written by Run before the thread starts; the records' fields under the task lock.
    std::shared_ptr<TASKPROGRESS> progress_;
    std::shared_ptr<ErrorList> errors_;
    // Task thread only.
    std::vector<std::pair<Source*, std::shared_ptr<RootFolder>>> roots_;
    std::vector<Source*> refused_;
    KeptMarks kept_;
    const std::shared_ptr<PriorityGroup> priority_;
    std::vector<const Source*> locked_; // no other run writes there
    uint32_t run_ = 0; // the token in the names of this run's files
    uint64_t copiesUndone_ = 0;
    uint64_t deletionsUndone_ = 0;
};

// The source's worker, created on first use under the source's account and
// kept in the source until FreeSourcesAnts.
TAnt& SourceAnt(Source& source);

// The copy of one item for a task: one reader on the ant of the newest copy's
// source, one writer per target on the target's ant. Subclasses build them;
// the reader's ant reports progress and the writers' ants errors through it.
class TaskCopy : public StructCopy {
public:
    // Runs the copy on the task thread: starts the reader, waits for it in
    // 500 ms steps, asking it to abort after every step while the task is
    // terminated, then destroys it, which destroys its writers, and reports
    // the copy. True; at once without a reader.
    bool Wait();
    // Wait in two halves for copies whose files settle in the commit pools:
    // AwaitReader runs the copy up to the pools (a small file's copy is only
    // handed to the small-copy pool); once Copied(), Collect takes what the
    // copy did, and once Pending() is false, Settle takes what the pools did,
    // destroys the reader and writers and reports the copy. Both in item
    // order, so the errors are listed in item order.
    void AwaitReader();
    bool Copied() const;
    void Collect();
    bool Pending() const;
    void Settle();
    ~TaskCopy() override;

    // Kept until the copy is reported (from any thread).
    void Error(StructLink* link, const QString& text) override;
    // The item's path is the current name with the first report only.
    bool Progress(uint64_t size, uint64_t delta) override;

protected:
    TaskCopy(TThreadTask& task, Structure* item) : StructCopy(item), task_(task) {}

    // Builds the reader for newest, for writers targets, and hands it to its
    // source's ant. A refused reader is reported and dropped: nothing is
    // copied (reader_ stays null), and its targets are counted undone.
    void BuildReader(StructLink* newest, const FileDataCache& cache, int writers);
    // Builds a writer for target, hands it to ant and starts it (it waits for
    // its reader). A refused writer leaves the reader's pipeline at once.
    void AddWriter(StructLink* target, TAnt& ant, bool noUpdate);
    // A small file whose reader and writers all act under one account is
    // copied whole by one thread of the task's small-copy pool instead:
    // builds that copy (no reader) and answers true, else false.
    bool BuildSmallCopy(StructLink* newest, const std::vector<StructLink*>& targets);

    std::shared_ptr<SRItemIn> reader_;
    TThreadTask& task_;

private:
    // Lists the copy's errors and counts the targets it did not write, of
    // completed that received it. On the task thread.
    void Report(size_t completed);

    std::shared_ptr<SmallCopy> small_;
    bool collected_ = false;
    size_t targets_ = 0; // target copies the copy sets out to write
    std::atomic<bool> pathSent_{false}; // the reader's ant reports after the task thread
    // The copy's errors in the order they came, listed when it is reported:
    // so copies settled in item order list theirs in item order, whichever
    // thread found them. A leaf lock.
    std::mutex errorsLock_;
    std::vector<std::pair<StructLink*, QString>> errors_;
};
