#pragma once

// The project the user works on: the global source list and the merged tree
// (both held by reference: the list is global, the tree belongs to the main
// window), the project file's name and whether the project changed since it
// was read or saved. The windows ask it and show the answer.

#include "model/Sources.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class StructTree;
class TChangeNotification;

// How reading a project file ended.
enum class OpenResult : uint8_t {
    Opened,
    NotFound,   // no such file: the project is as it was
    Unreadable, // the file cannot be read: the project is as it was
    Failed,     // the file failed while it replaced the project: the project is new
};

class Project {
public:
    // watchers: the change watchers of the sources (null: none).
    // dropNodes: called before the sources are destroyed, so that their
    // nodes go at once rather than one by one.
    Project(StructTree& tree, TChangeNotification* watchers, std::function<void()> dropNodes);

    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;

    // The merged tree the analysis fills and the tasks work on.
    StructTree& MergedTree() const { return tree_; }
    // Null when the project has none.
    TChangeNotification* Watchers() const { return watchers_; }

    // The project file's absolute path; empty for an untitled project.
    const QString& FileName() const { return fileName_; }
    void SetFileName(const QString& fileName) { fileName_ = fileName; }
    bool IsModified() const { return modified_; }
    // A project without sources is never modified.
    void SetModified(bool modified);

    // Every source and all collected data gone, unmodified; the name kept.
    void ResetAll();
    // ResetAll, untitled.
    void StartNew();
    // Reads the project file in place of the project. error: the message of
    // Unreadable and Failed; messages: one line for each source loaded
    // disabled because its folder overlaps an earlier one's, and one for the
    // sources loaded disabled past the limit of enabled sources.
    OpenResult OpenFile(const QString& name, QStringList& messages, QString& error);
    // Writes every source to the file in one replacement and takes its name
    // (absolute); the project is then unmodified. Throws Exception when it
    // cannot be written: the previous file is left whole, the project as it
    // was.
    void SaveFile(const QString& name);

    // Source commands; each leaves the project modified when it changed it.
    // Swaps the source with its neighbour; false when there is none.
    bool MoveUp(Source& source);
    bool MoveDown(Source& source);
    // The source, its collected data and its node are gone.
    void DeleteSource(Source& source);
    // Out of analysis and synchronisation: loses its collected data.
    void Disable(Source& source);
    // False, changing nothing, while its folder overlaps another source's or
    // no other source may be enabled (RoomToEnableSource).
    bool Enable(Source& source);

    // What ToggleDisabled did.
    enum class Toggle : uint8_t { Enabled, Disabled, Refused, NoRoom, Kept };
    // Enables a disabled source, disables an enabled one. A filled source is
    // disabled only when confirm() agrees (Kept: nothing changed). A refused
    // enable (Refused: an overlap; NoRoom: as many sources as may be are
    // enabled) leaves the source disabled; the user asked for a change, so
    // the project is modified all the same.
    Toggle ToggleDisabled(Source& source, const std::function<bool()>& confirm);
    // The user invalidates one source: a failed logon is forgotten at once,
    // even when the question that follows is answered No; a filled source
    // loses its collected data only when confirm() agrees. False when nothing
    // was dropped (also when CanInvalidate is false).
    bool Invalidate(Source& source, const std::function<bool()>& confirm);
    // A change watcher saw the source's folder change: it stays Changed, its
    // data kept, until the next Analyze, Invalidate or Synchronize. False when
    // it was Changed already.
    bool MarkChanged(Source& source);

    // Editing a source's definition: the editor writes into the source on OK
    // only. BeginAdd's source is new, without a folder, at the end of the
    // list; BeginCopy's is a copy of another one there, holding no collected
    // data yet. Null, adding nothing, when the new source would be enabled
    // and no other source may be (RoomToEnableSource).
    enum class Edit : uint8_t { Add, Change, Copy };
    Source* BeginAdd();
    Source* BeginCopy(const Source& source);
    // The end of an edit. accepted: the definition changed, so the source's
    // collected data are dropped and the project is modified. Otherwise an
    // added or copied source goes again. An add or change starts the watchers
    // again, whatever the answer. The source must not be used afterwards.
    void EndEdit(Source& source, Edit kind, bool accepted);

    // A source loses the data its analysis collected.
    void DropCollectedData(Source& source);
    // Every changed source loses its collected data and is no longer changed.
    void DropChangedData();
    bool AnyChanged() const;
    // Before every task (an analysis, a synchronisation, an export) and its
    // questions, on the window's thread before the task's thread starts: the
    // watchers are held (they keep watching, tell the task's own writes from
    // the user's and keep what they see for TaskWritesEnded), and the changes
    // they had posted reach the window first (which marks their sources
    // changed), so that no watcher changes a source's state while the task
    // runs.
    void PrepareTask();
    // Before an analysis: PrepareTask, then changed sources (a change the
    // watchers had posted included) lose their data and sources that will be
    // scanned lose their counter rows.
    void PrepareAnalysis();
    // After a cancelled analysis (ended): the sources it visited lose what it
    // put into the tree.
    void UndoCancelledAnalysis();
    // Every source back to not analysed; the definitions kept.
    void InvalidateAll();
    // Before a synchronisation, on the window's thread: a source whose folder
    // is no longer the one its analysis read (a volume unmounted since) is
    // marked changed, so that the question for changed sources comes up; the
    // run refuses it whatever the answer.
    void MarkReplacedRoots();
    // Once the task's threads have ended (before its report): a change the
    // held watchers saw that was not the task's marks its source changed, and
    // a later one does as at rest.
    void TaskWritesEnded();
    // After a task's window closed, however it ended (an analysis's before
    // its report): TaskWritesEnded if still due, and the watchers start
    // again.
    void TaskEnded();

    void StopWatchers();
    // Starts the change watchers of the sources that need one.
    void ArmWatchers();

    // The rules that enable the commands.
    // A source not analysed yet and not disabled, or a filled one changed.
    bool CanAnalyze() const;
    // A filled source changed or needing copies.
    bool CanSynchronize() const;
    // A filled source.
    bool CanReset() const;
    // Modified and titled.
    bool CanSave() const { return modified_ && !fileName_.isEmpty(); }
    // Some source to write.
    bool CanSaveAs() const;
    // Right after Open, Analyze is offered for more than one source only,
    // until the commands are next updated.
    bool CanAnalyzeOpened() const;
    static bool CanMoveUp(const Source& source);
    static bool CanMoveDown(const Source& source);
    static bool CanInvalidate(const Source& source);
    static bool CanViewResults(const Source& source);
    static bool CanExportDelta(const Source& source);
    // A source that asks for the user: copies to make, unreachable, changed.
    static bool NeedsAttention(const Source& source);
    // The differences of the sources that show their counters added up:
    // their Outdated, Missing and Deleting counters; a counter without bytes
    // adds nothing, not even its files.
    struct Pending {
        SourceCounter outdated, missing, deleting;
    };
    static Pending PendingTotals();

private:
    StructTree& tree_;
    TChangeNotification* watchers_;
    std::function<void()> dropNodes_;
    QString fileName_;
    bool modified_ = false;
};
