#include "engine/Task_Synch.h"

#include "filesystem/Isrcfs.h"
#include "filesystem/Password.h"
#include "filesystem/TargetFile.h"
#include "foundation/Log.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "platform/Exception.h"
#include "platform/OsError.h"
#include "platform/PathEntry.h"

#include <vector>

namespace {

// The copy of one item from its newest copy onto every copy that needs it.
class TTask_SynchReplicator : public TaskCopy {
public:
    // Builds the reader and the writers and hands them to the ants; only the
    // writers are started.
    TTask_SynchReplicator(TTask_Synch& task, Structure* item, const FileDataCache& cache);
    // The item's statuses and counters after the copy.
    ~TTask_SynchReplicator() override;
};

// The deletion of one item marked for deletion, contents before their folder,
// on every source that holds a writable copy, under each source's account on
// the task thread.
class TTask_SynchTerminator : public StructDelete {
public:
    TTask_SynchTerminator(TTask_Synch& task, Structure* item) : StructDelete(item), task_(task), path_(item->GetPath())
    {
    }

    bool Run() { return DeleteItem(item_); }
    bool DeleteItem(Structure* item);
    bool DeleteLinks(Structure* item);

    void Error(StructLink* link, const QString& text) override { task_.AddError(link, text); }
    bool Progress(Structure* item, uint32_t done, uint32_t units) override;

private:
    TTask_Synch& task_;
    // The name the reports show: the path of the item the walk began with.
    // It stays the current name for the whole walk, so it is handed over once.
    const QString path_;
    bool pathSent_ = false;
    // The sources whose copies of the item in hand are to go; kept for the
    // whole walk so that its items allocate nothing.
    std::vector<Source*> sources_;
};

// A copy that gets a writer: out of step (or marked for overwriting),
// permitted on its source, and its source taking part in this run.
bool NeedsTarget(const TThreadTask& task, const StructLink* link)
{
    return link->NeedsWriter() && link->CanReceiveCopy() && !task.IsRefused(link->GetSource());
}

// The copies of the item the run writes from its newest copy; none without
// a newest copy to read from.
std::vector<StructLink*> CopyTargets(const TThreadTask& task, const Structure* item)
{
    std::vector<StructLink*> targets;
    const StructLink* const newest = item->Newest();
    if (!newest || task.IsRefused(newest->GetSource()))
        return targets;
    for (StructLink* link = item->FirstLink(); link; link = link->Next())
        if (NeedsTarget(task, link))
            targets.push_back(link);
    return targets;
}

// The run deletes the copy when its item's mark is carried out.
bool DeletesCopy(const TThreadTask& task, const StructLink& link)
{
    return link.NeedsDeletion() && !task.IsRefused(link.GetSource());
}

// The copies of the item the run deletes; with below, those of everything
// below it too.
uint64_t Deletions(const TThreadTask& task, const Structure* item, bool below)
{
    uint64_t n = 0;
    if (!task.IsKept(item))
        for (const StructLink* link = item->FirstLink(); link; link = link->Next())
            if (DeletesCopy(task, *link))
                ++n;
    if (below)
        for (const Structure* child = item->FirstChild(); child; child = child->Next())
            n += Deletions(task, child, true);
    return n;
}

TTask_SynchReplicator::TTask_SynchReplicator(TTask_Synch& task, Structure* item, const FileDataCache& cache)
    : TaskCopy(task, item)
{
    item->AccountLinks(Counting::Subtract);
    const std::vector<StructLink*> targets = CopyTargets(task, item);
    StructLink* const newest = item->Newest();
    if (targets.empty() || BuildSmallCopy(newest, targets))
        return;
    BuildReader(newest, cache, int(targets.size()));
    if (!reader_)
        return;
    for (StructLink* link : targets)
        AddWriter(link, SourceAnt(*link->GetSource()), false);
}

TTask_SynchReplicator::~TTask_SynchReplicator()
{
    item_->UpdateStatuses(WithImages::No);
    item_->AccountLinks(Counting::Add);
}

bool TTask_SynchTerminator::Progress(Structure* item, uint32_t done, uint32_t units)
{
    const bool withName = item && !pathSent_;
    pathSent_ = pathSent_ || withName;
    return task_.Progress(withName ? &path_ : nullptr, units, done);
}

bool TTask_SynchTerminator::DeleteItem(Structure* item)
{
    // A kept item's copies stay, and it is no work of the run; the other
    // contents of a kept folder still go.
    const bool kept = task_.IsKept(item);
    if (!kept)
        Progress(item, 0, 1);
    bool result = true;
    const Structure* left = nullptr; // the first child not attempted
    if (item->IsFolder()) {
        for (Structure* child = item->FirstChild(); child; child = child->Next()) {
            // A cancelled walk stops between items, keeping the folders above.
            if (task_.Terminated()) {
                left = child;
                result = false;
                break;
            }
            if (!DeleteItem(child)) {
                left = child->Next();
                result = false;
                break;
            }
        }
    }
    if (!result) {
        uint64_t undone = Deletions(task_, item, false);
        for (; left; left = left->Next())
            undone += Deletions(task_, left, true);
        task_.Undone(0, undone);
    } else if (!kept) {
        result = DeleteLinks(item);
    }
    if (!kept)
        Progress(item, 1, 1);
    return result;
}

bool TTask_SynchTerminator::DeleteLinks(Structure* item)
{
    bool result = true;
    item->AccountLinks(Counting::Subtract);
    // Removing a copy may remove others (the missing copies of an item left
    // without a newest one), so the copies are found again by their sources.
    sources_.clear();
    for (const StructLink* link = item->FirstLink(); link; link = link->Next())
        if (DeletesCopy(task_, *link))
            sources_.push_back(link->GetSource());
    for (Source* source : sources_) {
        StructLink* const link = item->FindLink(source);
        if (!link || !link->NeedsDeletion())
            continue;
        const QString path = link->GetPath(PathRoot::Override);
        try {
            const TPasswordScope account(source->Credentials());
            if (!account.Active()) {
                // Never under the program's own account in the account's place.
                throw Exception(AccountRefusalText(account.Refusal()));
            }
            IFILESYS& fs = source->FileSystem();
            fs.NoteOwnWrite(path, true);
            // Looked at under the account, beneath the root, just before it
            // goes: an entry edited or replaced since the analysis stays.
            TargetFile::CheckEntry(path, fs.Root().get(),
                                   [link](const SEARCHENTRY* found) { return !found || AsAnalysed(*link, found); });
            CommitPool* const pool = task_.CommitPoolOf(source);
            // Hidden from the walk, a leftover of an earlier run would keep
            // the folder from going for ever.
            if (pool && item->IsFolder())
                pool->Deleting(path, fs.Root());
            if (fs.Delete(path, source->Has(SourceOptions::EmptyDyingFolders))) {
                item->Tree()->NoteDeleted(*item, source);
                item->RemoveLink(source);
                // Its folder's entry is made durable with the run's others.
                if (pool)
                    pool->Touch(TargetFile::ParentOf(path), fs.Root());
            }
        } catch (const Exception& e) {
            result = false;
            Error(link, FormatStepError(e.Message(), QStringLiteral("Deleting")));
        }
    }
    uint64_t kept = 0;
    for (Source* source : sources_)
        if (const StructLink* link = item->FindLink(source); link && link->NeedsDeletion())
            ++kept;
    task_.Undone(0, kept);
    item->UpdateStatuses(WithImages::No);
    item->AccountLinks(Counting::Add);
    return result;
}

} // namespace

TTask_Synch::TTask_Synch(StructTree* tree) : tree_(tree)
{
}

TTask_Synch::~TTask_Synch()
{
    EndAndWait();
}

void TTask_Synch::SetCaption(TaskWindow& window)
{
    window.SetCaption(QStringLiteral("Synchronizing Folders..."));
}

void TTask_Synch::ComputeTotals()
{
    for (Structure* item = tree_->Next(nullptr, StructTree::AllLevels); item && !Terminated();
         item = tree_->Next(item, StructTree::AllLevels)) {
        if (!item->CheckInSync() && !IsKept(item))
            AddTotal(*item);
    }
}

void TTask_Synch::Execute()
{
    SetPriority(tpLower);
    OpenRoots();
    KeepMarksOfRefused(*tree_, [this](const StructLink& link) { return DeletesCopy(*this, link); });
    ComputeTotals();
    tree_->NoteSynchronising();
    // From here on every entry made, renamed or removed is made durable by
    // its target's commit pool.
    DeferCopies();
    PutBackSetAside();
    DeletePass();
    FileDataCache cache = NewFileDataCache();
    CopyPass(cache);
    FreeSourcesAnts();
    tree_->NoteSynchronised();
    DeleteFileDataCache(cache);
    CloseRoots();
    EndRun();
}

void TTask_Synch::PutBackSetAside()
{
    // What an interrupted run set aside goes back to its name, or goes where
    // its name holds a file again, before anything else is decided there.
    for (const auto& [source, root] : Roots()) {
        const std::vector<QString> paths = tree_->SetAsideOn(*source);
        if (paths.empty() || !source->CanCreate())
            continue;
        const TPasswordScope account(source->Credentials());
        if (!account.Active())
            continue;
        CommitPool* const pool = CommitPoolOf(source);
        if (!pool)
            continue;
        for (const QString& path : paths)
            pool->Entering(TargetFile::ParentOf(source->GetPath(PathRoot::Folder) + path), root);
    }
}

void TTask_Synch::DeletePass()
{
    // The walk does not descend into an item it deletes: the terminator
    // handles the whole subtree. Once cancelled, it only counts what is left.
    for (Structure* item = tree_->Next(nullptr, StructTree::AllLevels); item;) {
        if (!item->IsDeleteMarked() || !item->FirstLink()) {
            item = tree_->Next(item, StructTree::AllLevels);
            continue;
        }
        if (Terminated()) {
            Undone(0, Deletions(*this, item, true));
        } else if (!IsKept(item) || Deletions(*this, item, true) > 0) {
            CountItem();
            TTask_SynchTerminator(*this, item).Run();
        }
        item = tree_->Next(item, StructTree::SkipBelow);
    }
}

void TTask_Synch::CopyPass(const FileDataCache& cache)
{
    // Parents come before their children, so a folder to create exists
    // before its contents are written. Files settle in their targets' pools
    // while the next items are copied. Once cancelled, the walk only counts
    // what is left, deciding afresh what is in step, as the count of the
    // totals may have been cut short.
    for (Structure* item = tree_->Next(nullptr, StructTree::AllLevels); item;) {
        if (item->IsDeleteMarked()) {
            item = tree_->Next(item, StructTree::SkipBelow);
            continue;
        }
        if (Terminated()) {
            if (!item->CheckInSync())
                Undone(CopyTargets(*this, item).size(), 0);
        } else if (!item->InSync()) {
            CountItem();
            Defer(std::make_unique<TTask_SynchReplicator>(*this, item, cache));
        }
        item = tree_->Next(item, StructTree::AllLevels);
    }
    FinishCopies();
}
