#include "engine/Task_Delta.h"

#include "filesystem/Fsi.h"
#include "filesystem/Isrcfs.h"
#include "filesystem/TargetFile.h"
#include "foundation/Log.h"
#include "foundation/Miscutils.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "platform/Exception.h"
#include "platform/Folders.h"
#include "platform/OsError.h"
#include "platform/PosixFile.h"
#include "platform/RootFolder.h"

namespace {

// The copy of one item from its newest copy into the export, through the
// task's output ant. The tree and the counters are not touched.
class TTask_DeltaReplicator : public TaskCopy {
public:
    TTask_DeltaReplicator(TTask_Delta& task, StructLink* copy, const FileDataCache& cache);
};

// The source's copy of an item gets a writer into the export: the item has a
// newest copy to read from, and the copy needs it and may receive it.
bool Exported(const TThreadTask& task, const StructLink* copy)
{
    const StructLink* const newest = copy->Item()->Newest();
    return newest && !task.IsRefused(newest->GetSource()) && copy->NeedsWriter() && copy->CanReceiveCopy();
}

TTask_DeltaReplicator::TTask_DeltaReplicator(TTask_Delta& task, StructLink* copy, const FileDataCache& cache)
    : TaskCopy(task, copy->Item())
{
    StructLink* const newest = item_->Newest();
    if (!Exported(task, copy))
        return;
    BuildReader(newest, cache, 1);
    if (!reader_)
        return;
    // The writer makes the folders the export lacks above the item, with
    // their source folders' modes.
    AddWriter(copy, task.OutputAnt(), true);
    task.Touched(copy->GetPath(PathRoot::Override));
}

// The step of a failed flush: an export that reports success has its
// entries on disk.
QString FlushStepText()
{
    return QStringLiteral("Flushing the export");
}

QString WithoutTrailingDelims(QString path)
{
    while (path.endsWith(PathDelim))
        path.chop(1);
    return path;
}

// The override root to restore: empty when none was set.
QString OverrideRootOf(const Source& source)
{
    const QString& root = source.GetPath(PathRoot::Override);
    return root == source.GetPath(PathRoot::Folder) ? QString() : root;
}

} // namespace

TTask_Delta::TTask_Delta(StructTree* tree, const QString& destination, Source* source)
    : source_(source),
      tree_(tree),
      savedRoot_(OverrideRootOf(*source)),
      destination_(WithoutTrailingDelims(destination)),
      stamp_(QChar(PathDelim) + TimeStampText())
{
    source_->SetPath(PathRoot::Override, ExportFolder());
}

TTask_Delta::~TTask_Delta()
{
    EndAndWait();
    RestoreRoot();
}

void TTask_Delta::RestoreRoot()
{
    if (rootRestored_)
        return;
    source_->SetPath(PathRoot::Override, savedRoot_);
    rootRestored_ = true;
}

QString TTask_Delta::ExportFolder() const
{
    return destination_ + stamp_ + QStringLiteral("_updated_items");
}

QString TTask_Delta::ListFile() const
{
    return destination_ + stamp_ + QStringLiteral("_deleted_items.txt");
}

void TTask_Delta::SetCaption(TaskWindow& window)
{
    window.SetCaption(QStringLiteral("Saving Source delta..."));
}

void TTask_Delta::ComputeTotals()
{
    for (Structure* item = tree_->Next(nullptr, StructTree::AllLevels); item && !Terminated();
         item = tree_->Next(item, StructTree::AllLevels)) {
        if (item->CheckInSync())
            continue;
        const StructLink* copy = item->FindLink(source_);
        if (!copy || copy->IsInSync() || IsKept(item))
            continue;
        AddTotal(*item);
    }
}

void TTask_Delta::Execute()
{
    SetPriority(tpLower);
    // A folder of its own, new: a name taken already (a link planted there
    // included) fails the export before anything is written, and every write
    // of the export stays beneath the folder opened here.
    // Only the program's account may look into it, whatever the source's
    // modes: what lies inside keeps its own.
    const std::shared_ptr<RootFolder> exportRoot = RootFolder::CreateNew(source_->GetPath(PathRoot::Override), 0700);
    if (!exportRoot) {
        const uint32_t code = GetLastError();
        const QString text = GetLastErrorText();
        AddError(source_, ExportFolder(),
                 fsiErrorMessage(u"CreateDir", code, text.isEmpty() ? fsiErrorText(code) : text));
        RestoreRoot();
        return;
    }
    const ScopedRoot exportScope(source_->FileSystem(), exportRoot);
    OpenRoots(source_);
    // The list names the items the source holds that are marked for deletion.
    KeepMarksOfRefused(*tree_,
                       [this](const StructLink& link) { return link.GetSource() == source_ && link.NeedsDeletion(); });

    QString list;
    uint32_t listed = 0;
    ComputeTotals();
    FileDataCache cache = NewFileDataCache();
    outputAnt_ = TAnt::Create(nullptr);

    // Exactly the items on which a synchronisation would act for this source.
    // Once cancelled, the walk only counts what is left, deciding afresh what
    // is in step, as the count of the totals may have been cut short.
    for (Structure* item = tree_->Next(nullptr, StructTree::AllLevels); item;
         item = tree_->Next(item, StructTree::AllLevels)) {
        const bool cancelled = Terminated();
        if (cancelled ? item->CheckInSync() : item->InSync())
            continue;
        StructLink* const copy = item->FindLink(source_);
        if (!copy || copy->IsInSync() || IsKept(item))
            continue;
        if (cancelled) {
            if (item->IsDeleteMarked())
                Undone(0, 1);
            else
                Undone(Exported(*this, copy) ? 1 : 0, 0);
            continue;
        }
        CountItem();
        if (item->IsDeleteMarked()) {
            if (listed > 0)
                list += QStringLiteral("\r\n");
            list += item->GetPath();
            ++listed;
            continue;
        }
        TTask_DeltaReplicator(*this, copy, cache).Wait();
    }
    SyncTouched(*exportRoot);

    outputAnt_.reset();
    FreeSourcesAnts();
    DeleteFileDataCache(cache);
    CloseRoots();
    if (!list.isEmpty())
        WriteList(list);
    // The export folder's and the list's names.
    try {
        TargetFile::SyncFolder(destination_, nullptr);
    } catch (const Exception& e) {
        AddError(source_, destination_, FormatStepError(e.Message(), FlushStepText()));
    }
    RestoreRoot();
    EndRun();
}

void TTask_Delta::Touched(const QString& path)
{
    // The item's folder and every folder above it in the export were made
    // or changed by the export.
    const QString top = ExportFolder();
    QString folder = WithoutTrailingDelims(path);
    for (;;) {
        const qsizetype slash = folder.lastIndexOf(PathDelim);
        if (slash < top.size())
            break;
        folder.truncate(slash);
        if (!touched_.insert(folder).second)
            break; // the folders above are in already
    }
}

void TTask_Delta::SyncTouched(const RootFolder& root)
{
    // Once per folder, at the end of the run.
    for (const QString& folder : touched_) {
        try {
            TargetFile::SyncFolder(folder, &root);
        } catch (const Exception& e) {
            AddError(source_, folder, FormatStepError(e.Message(), FlushStepText()));
        }
    }
    touched_.clear();
}

void TTask_Delta::WriteList(const QString& text)
{
    const QString name = ListFile();
    FileHandle handle = InvalidFileHandle;
    const FsiHandleGuard guard(handle);
    try {
        // New beside the new export folder: a file or link planted at the
        // name is neither written through nor replaced.
        handle = fsiFileCreateNew(name, nullptr, 0600);
        fsiFileWriteText(handle, text);
        fsiFileFlush(handle);
        fsiFileClose(handle);
    } catch (const Exception& e) {
        // A list that could not be written is a failed export, not a success.
        AddError(source_, name, FormatStepError(e.Message(), QStringLiteral("Writing the deleted items list")));
    }
}
