#pragma once

#include "engine/Task.h"

#include <set>

class RootFolder;
class Source;
class StructTree;

// The delta export of one analysed source: every item the source lacks or
// holds outdated is copied from its newest copy into a new time-stamped
// folder "<stamp>_updated_items" inside the destination, and the items
// marked for deletion that the source holds are listed in
// "<stamp>_deleted_items.txt" beside it. No source and no record of the tree
// is changed.
//
// While the task runs, the source's override root points into the export
// folder, so that the path of the source's own copy of an item is its place
// in the export. It is set by the constructor and put back at the end of the
// thread body, so it is back once the thread has ended (the thread may hold
// the last reference to the task for a moment after that), or by the
// destructor when the thread never ran.
class TTask_Delta : public TThreadTask {
public:
    // Points the source's override root at the export folder, which the
    // thread body creates (new: an existing name fails the export).
    TTask_Delta(StructTree* tree, const QString& destination, Source* source);
    // Puts the source's override root back when the thread never ran.
    ~TTask_Delta() override;

    void ComputeTotals();

    // destination + stamp + "_updated_items"
    QString ExportFolder() const;
    // destination + stamp + "_deleted_items.txt"
    QString ListFile() const;

    // The worker that writes the export, under the program's own account.
    TAnt& OutputAnt() const { return *outputAnt_; }
    // An item is written at path in the export: its folders are flushed at
    // the end of the run. On the task thread.
    void Touched(const QString& path);

protected:
    void Execute() override;
    void SetCaption(TaskWindow& window) override;

private:
    void WriteList(const QString& text);
    void SyncTouched(const RootFolder& root);
    void RestoreRoot();

    Source* const source_;     // not owned
    StructTree* const tree_;   // not owned
    std::shared_ptr<TAnt> outputAnt_;
    const QString savedRoot_;  // the source's override root before the export
    QString destination_;      // without a trailing '/'
    QString stamp_;            // '/' followed by the time stamp
    bool rootRestored_ = false;
    std::set<QString> touched_; // export folders to flush, on the task thread
};
