#pragma once

#include "engine/Task.h"

class StructTree;

// The synchronisation: deletes the items marked for deletion on every source
// that holds a writable copy, then copies every item that is out of step from
// its newest copy onto every copy that needs it, one item at a time.
class TTask_Synch : public TThreadTask {
public:
    explicit TTask_Synch(StructTree* tree);
    ~TTask_Synch() override;

    // The work units to do (bytes of files, 1 per folder or deletion), added
    // to the record's total; sets each item's in-step decision, on which both
    // passes rely.
    void ComputeTotals();

protected:
    void Execute() override;
    void SetCaption(TaskWindow& window) override;

private:
    // Targets an interrupted run set aside get their names back (CommitPool::Entering).
    void PutBackSetAside();
    void DeletePass();
    void CopyPass(const FileDataCache& cache);

    StructTree* const tree_; // not owned
};
