/*
 * Project ties the global source list (walked with NextSource) to the merged StructTree and the
 * optional change watchers, and tracks the project file's name and the modified flag. Source
 * commands change one source, detach or clear its collected data where needed, then set the flag.
 * A task runs in order: PrepareTask or PrepareAnalysis holds the watchers, TaskWritesEnded
 * releases them, and TaskEnded arms them again. ResetAll and SaveFile stop the watchers before
 * touching sources or writing the file.
 */
#include "model/Project.h"

#include "filesystem/Tchangenotifications.h"
#include "foundation/Log.h"
#include "foundation/Miscutils.h"
#include "model/Projectfile.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"

Project::Project(StructTree& tree, TChangeNotification* watchers, std::function<void()> dropNodes)
    : tree_(tree), watchers_(watchers), dropNodes_(std::move(dropNodes))
{
}

void Project::SetModified(bool modified)
{
    // The flag is never set while the list is empty: SetModified(true) with no sources leaves it
    // false.
    modified_ = modified && NextSource(nullptr) != nullptr;
}

void Project::ResetAll()
{
    LogWrite(4, QStringLiteral("resetting all collected data..."));
    // Watchers stop before any source is cleared or destroyed. The tree and dropNodes run before
    // DeleteAllSources, so nodes go in one step rather than source by source.
    StopWatchers();
    for (Source* s = NextSource(nullptr); s; s = NextSource(s))
        s->ClearNodeChildren();
    tree_.Clear();
    if (dropNodes_)
        dropNodes_();
    DeleteAllSources();
    modified_ = false;
}

void Project::StartNew()
{
    ResetAll();
    fileName_.clear();
}

OpenResult Project::OpenFile(const QString& name, QStringList& messages, QString& error)
{
    // Its folder is the base of relative folders, whatever form the name had.
    const QString fileName = ProjectFilePath(name);
    // An empty resolved name returns NotFound before the project is touched.
    if (fileName.isEmpty() || PathExists(fileName, false) != 1)
        return OpenResult::NotFound;
    bool replaced = false;
    try {
        TIniFile ini(fileName);
        ini.CheckReadable();
        // Set only once the file is known to be readable. A throw from the constructor or
        // CheckReadable gives Unreadable with the project intact; any later throw has already
        // reset it, so it is cleared again.
        replaced = true;
        ResetAll();
        // The base path is set before loading because LoadProjectSources resolves relative folders
        // against it.
        tree_.SetBasePath(fileName);
        LoadProjectSources(ini, tree_.BasePath(), &messages);
    } catch (const Exception& e) {
        error = e.Message();
        if (!replaced)
            return OpenResult::Unreadable;
        // Never half a project.
        StartNew();
        return OpenResult::Failed;
    }
    // The name is taken and the flag cleared only when nothing threw.
    fileName_ = fileName;
    modified_ = false;
    return OpenResult::Opened;
}

void Project::SaveFile(const QString& name)
{
    const QString fileName = ProjectFilePath(name);
    // Watchers would see our own write when the file lies in a source.
    StopWatchers();
    // The destructor runs on every exit, so a throwing write still re-arms the watchers.
    struct Rearm {
        Project& project;
        ~Rearm() { project.ArmWatchers(); }
    } rearm{*this};
    LogWrite(4, QStringLiteral("saving data file:\n") + fileName);
    // The whole project reaches the file in one replacement, or nothing
    // does: a failure leaves the previous file whole.
    TIniFile ini(fileName);
    ini.BeginUpdate();
    const QString folder = ProjectFolder(fileName);
    int i = 0;
    for (const Source* s = NextSource(nullptr); s; s = NextSource(s), ++i)
        s->SaveToIni(ini, i, folder);
    // Sections 0..i-1 hold the sources in list order; section i is erased so loading stops there.
    // For example, three sources go to 0..2, and a stale section 3 from an older save is removed.
    EraseSourceSection(ini, i);
    // Reached only after every write succeeded, so a throw leaves the base path, name and flag as
    // they were.
    tree_.SetBasePath(fileName);
    fileName_ = fileName;
    SetModified(false);
}

bool Project::MoveUp(Source& source)
{
    // The source whose next one is this.
    Source* before = nullptr;
    // The loop stops once the predecessor is found. The first source has none, so MoveUp returns
    // false. Moving the predecessor down swaps the two.
    for (Source* s = NextSource(nullptr); s && !before; s = NextSource(s))
        if (NextSource(s) == &source)
            before = s;
    if (!before || !before->MoveDown())
        return false;
    // The tree's links follow the new source order.
    tree_.PlaceLinksInSourceOrder();
    SetModified(true);
    return true;
}

bool Project::MoveDown(Source& source)
{
    if (!source.MoveDown())
        return false;
    tree_.PlaceLinksInSourceOrder();
    SetModified(true);
    return true;
}

void Project::DeleteSource(Source& source)
{
    LogWrite(4, QStringLiteral("deleting source:\n") + source.GetPath(PathRoot::Folder));
    if (watchers_)
        watchers_->Stop(&source);
    DropCollectedData(source);
    tree_.ForgetSource(&source);
    // A node is deleted only when both it and its view exist.
    if (source.Node() && source.NodeView())
        source.NodeView()->DeleteNode(source.Node());
    Source::Destroy(&source);
    // This runs after Destroy, so deleting the last source leaves the project unmodified.
    SetModified(true);
}

void Project::Disable(Source& source)
{
    // Only a filled source has its watcher stopped and its data dropped; the Disabled state is set
    // either way.
    if (source.IsFilled()) {
        if (watchers_)
            watchers_->Stop(&source);
        DropCollectedData(source);
    }
    source.Set(SourceState::Disabled, true);
    SetModified(true);
}

bool Project::Enable(Source& source)
{
    if (!RoomToEnableSource() || !IsPathFreeOfSources(source.GetPath(PathRoot::Folder), &source))
        return false;
    source.Set(SourceState::Disabled, false);
    SetModified(true);
    return true;
}

Project::Toggle Project::ToggleDisabled(Source& source, const std::function<bool()>& confirm)
{
    if (source.Has(SourceState::Disabled)) {
        // Room is sampled before Enable. A refusal while there was room is therefore an overlap
        // (Refused), and a refusal without room is NoRoom.
        const bool room = RoomToEnableSource();
        const bool enabled = Enable(source);
        SetModified(true);
        return enabled ? Toggle::Enabled : room ? Toggle::Refused : Toggle::NoRoom;
    }
    // confirm() is asked only for a filled source; an unfilled one is disabled without a question.
    if (source.IsFilled() && !confirm())
        return Toggle::Kept;
    Disable(source);
    return Toggle::Disabled;
}

bool Project::Invalidate(Source& source, const std::function<bool()>& confirm)
{
    if (!CanInvalidate(source))
        return false;
    // The failed logon is cleared before the question, so it stays cleared on No.
    source.Set(SourceState::BadCredentials, false);
    // A source that is not filled returns false here after the flag is cleared, since it has no
    // data to drop.
    if (source.IsFilled() && !confirm())
        return false;
    DropCollectedData(source);
    return true;
}

bool Project::MarkChanged(Source& source)
{
    if (source.Has(SourceState::Changed))
        return false;
    source.Set(SourceState::Changed, true);
    return true;
}

Source* Project::BeginAdd()
{
    return RoomToEnableSource() ? Source::Create() : nullptr;
}

Source* Project::BeginCopy(const Source& source)
{
    // The copy is enabled when its original is.
    if (!source.Has(SourceState::Disabled) && !RoomToEnableSource())
        return nullptr;
    Source* clone = source.Clone();
    // Detached at once, so the clone holds nothing in the tree.
    tree_.DetachSource(clone);
    return clone;
}

void Project::EndEdit(Source& source, Edit kind, bool accepted)
{
    // Accepted: a copy only loses its node rows, while an add or change drops its data. Rejected:
    // an add or copy is destroyed, and a change keeps its source.
    if (accepted) {
        // A copy holds nothing in the tree: only its node's rows go.
        if (kind == Edit::Copy)
            source.ClearNodeChildren();
        else
            DropCollectedData(source);
        SetModified(true);
    } else if (kind != Edit::Change) {
        Source::Destroy(&source);
    }
    if (kind != Edit::Copy)
        ArmWatchers();
}

void Project::DropCollectedData(Source& source)
{
    // The tree lets go of the source's data before its node rows are cleared.
    tree_.DetachSource(&source);
    source.ClearNodeChildren();
}

void Project::DropChangedData()
{
    for (Source* s = NextSource(nullptr); s; s = NextSource(s))
        if (s->Has(SourceState::Changed)) {
            DropCollectedData(*s);
            // Cleared only after the data are gone.
            s->Set(SourceState::Changed, false);
        }
}

bool Project::AnyChanged() const
{
    for (const Source* s = NextSource(nullptr); s; s = NextSource(s))
        if (s->Has(SourceState::Changed))
            return true;
    return false;
}

void Project::PrepareTask()
{
    if (watchers_)
        watchers_->HoldAll();
}

void Project::PrepareAnalysis()
{
    // Watchers are held first, so no change arrives between dropping changed data and clearing the
    // rows of sources to scan.
    PrepareTask();
    DropChangedData();
    for (Source* s = NextSource(nullptr); s; s = NextSource(s))
        if (s->NeedsAnalysis())
            s->ClearNodeChildren();
}

void Project::UndoCancelledAnalysis()
{
    // Choices are restored before every source marked Evaluated is detached.
    tree_.RestoreChoicesBeforeAttach();
    for (Source* s = NextSource(nullptr); s; s = NextSource(s))
        if (s->Has(SourceState::Evaluated))
            tree_.DetachSource(s);
}

void Project::InvalidateAll()
{
    StopWatchers();
    // Every copy goes from the tree. Each source loses Changed and Filled, and Disabled and the
    // definitions stay.
    tree_.DropAllCopies();
    for (Source* s = NextSource(nullptr); s; s = NextSource(s)) {
        s->Set(SourceState::Changed, false);
        s->Set(SourceState::Filled, false);
    }
}

void Project::MarkReplacedRoots()
{
    // Unreachable sources are skipped; MarkChanged ignores sources already changed.
    for (Source* s = NextSource(nullptr); s; s = NextSource(s))
        if (!s->Has(SourceState::Unreachable) && s->RootReplaced())
            MarkChanged(*s);
}

void Project::TaskWritesEnded()
{
    if (watchers_)
        watchers_->ReleaseAll();
}

void Project::TaskEnded()
{
    TaskWritesEnded();
    ArmWatchers();
}

void Project::StopWatchers()
{
    if (watchers_)
        watchers_->StopAll();
}

void Project::ArmWatchers()
{
    if (watchers_)
        watchers_->ArmAll(ChangeWatchTargets());
}

bool Project::CanAnalyze() const
{
    for (const Source* s = NextSource(nullptr); s; s = NextSource(s))
        if (s->IsFilled() ? s->Has(SourceState::Changed) : !s->Has(SourceState::Disabled))
            return true;
    return false;
}

bool Project::CanSynchronize() const
{
    for (const Source* s = NextSource(nullptr); s; s = NextSource(s))
        if (s->IsFilled() && (s->Has(SourceState::Changed) || s->Status() == SourceStatus::NeedsCopies))
            return true;
    return false;
}

bool Project::CanReset() const
{
    for (const Source* s = NextSource(nullptr); s; s = NextSource(s))
        if (s->IsFilled())
            return true;
    return false;
}

bool Project::CanSaveAs() const
{
    return NextSource(nullptr) != nullptr;
}

bool Project::CanAnalyzeOpened() const
{
    return SourceCount(false) > 1;
}

bool Project::CanMoveUp(const Source& source)
{
    // True for every source but the first.
    return NextSource(nullptr) != &source;
}

bool Project::CanMoveDown(const Source& source)
{
    // True for every source that has a successor.
    return NextSource(&source) != nullptr;
}

bool Project::CanInvalidate(const Source& source)
{
    return source.IsFilled() || source.Has(SourceState::BadCredentials);
}

bool Project::CanViewResults(const Source& source)
{
    return source.IsFilled();
}

bool Project::CanExportDelta(const Source& source)
{
    return source.IsFilled() && !source.IsInSync();
}

Project::Pending Project::PendingTotals()
{
    Pending sums;
    const auto add = [](SourceCounter& sum, const SourceCounter& counter) {
        // A counter with zero bytes is skipped whole: bytes 0 with files 5 adds no files.
        if (counter.bytes == 0)
            return;
        sum.bytes += counter.bytes;
        sum.files += counter.files;
    };
    for (const Source* s = NextSource(nullptr); s; s = NextSource(s)) {
        // What the sources tree shows, and no other source's old counters.
        if (!s->ShowsCounters())
            continue;
        add(sums.outdated, s->Outdated);
        add(sums.missing, s->Missing);
        add(sums.deleting, s->Deleting);
    }
    return sums;
}

bool Project::NeedsAttention(const Source& source)
{
    const SourceStatus status = source.Status();
    return status == SourceStatus::NeedsCopies || status == SourceStatus::Unreachable ||
           status == SourceStatus::Changed;
}
