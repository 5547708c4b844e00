// The copy's reader: opens the newest copy under its source's account, lets
// the writers start, feeds them through the ring (or lets them copy the open
// file directly) and checks at the end that the source did not change.

#include "engine/CopyRules.h"
#include "engine/CopyShared.h"
#include "engine/Sritems.h"
#include "filesystem/Isrcfs.h"
#include "filesystem/Password.h"
#include "foundation/Log.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "platform/Exception.h"

#include <algorithm>

namespace {

// Permission bits of the folders on path below the source's folder,
// innermost first, beginning with path itself when it is a folder; they stop
// at the first one that cannot be read.
std::vector<uint32_t> ReadFolderModes(const QString& root, const RootFolder* beneath, QString folder)
{
    std::vector<uint32_t> modes;
    while (folder.size() >= root.size()) {
        uint32_t mode = 0;
        if (fsiModeGet(folder, mode, beneath) != 0)
            break;
        modes.push_back(mode & 0777);
        folder.truncate(std::max<qsizetype>(folder.lastIndexOf(u'/'), 0));
    }
    return modes;
}

// The last folder's modes a thread read, per run (the root): the files of
// one folder come one after another.
struct FolderModesCache {
    std::weak_ptr<RootFolder> root;
    QString folder;
    std::vector<uint32_t> modes;
};

std::vector<uint32_t> FolderModesOf(const StructLink* link, const QString& path, bool isFolder)
{
    return FolderModesOf(link->GetSource()->GetPath(PathRoot::Folder), FileSystemOf(link).Root(), path, isFolder);
}

} // namespace

std::vector<uint32_t> FolderModesOf(const QString& sourceFolder, const std::shared_ptr<RootFolder>& root,
                                    const QString& path, bool isFolder)
{
    QString folder = path;
    while (folder.endsWith(u'/'))
        folder.chop(1);
    if (!isFolder)
        folder.truncate(std::max<qsizetype>(folder.lastIndexOf(u'/'), 0));
    thread_local FolderModesCache cache;
    if (root && cache.root.lock() == root && cache.folder == folder)
        return cache.modes;
    std::vector<uint32_t> modes = ReadFolderModes(sourceFolder, root.get(), folder);
    cache.root = root;
    cache.folder = folder;
    cache.modes = modes;
    return modes;
}

FileHandle OpenNewest(const QString& path, const RootFolder* root, const AnalysedCopy& recorded, FileStatus& status,
                      QString& step, QString& message)
{
    FileHandle handle = InvalidFileHandle;
    try {
        handle = fsiFileOpen(path, status, root);
        if (LogEnabled(4))
            AppLog->Write(4, QStringLiteral("in: bytes to read: ") + QString::number(status.Size));
        if (!AsAnalysed(recorded, uint64_t(status.Size), status.LastWrite)) {
            step = StepText(Step::Open);
            message = ChangedText();
        }
    } catch (const Exception& e) {
        step = StepText(Step::Open);
        message = e.Message();
    }
    return handle;
}

void CheckReadWhole(FileHandle handle, uint64_t total, const AnalysedCopy& recorded, QString& step,
                    QString& message)
{
    // A file that grew, shrank or was rewritten meanwhile fails the item.
    try {
        const FileStatus status = fsiFileGetInfo(handle);
        if (total != recorded.size || uint64_t(status.Size) != total || status.LastWrite != recorded.time) {
            step = StepText(Step::Read);
            message = ChangedText();
        }
    } catch (const Exception& e) {
        step = StepText(Step::Read);
        message = e.Message();
    }
}

// ---------------------------------------------------------------- SRItemIn

SRItemIn::SRItemIn(StructCopy* owner, StructLink* newest, int writers)
    : SRItem(newest), owner_(owner)
{
    path_ = newest->GetPath(PathRoot::Folder);
    writers_.reserve(size_t(std::max(writers, 0)));
    Progress(1, 0);
}

SRItemIn::~SRItemIn()
{
    AwaitWriters();
    writers_.clear();
}

void SRItemIn::AwaitWriters()
{
    // The abort is repeated because an ant clears it when it wakes for the unit.
    for (const auto& writer : writers_) {
        while (!writer->Wait(50) && !writer->Ant()->Finished()) {
            writer->Abort();
            writer->Start();
        }
    }
}

bool SRItemIn::WritersPending() const
{
    for (const auto& writer : writers_)
        if (writer->Pending())
            return true;
    return false;
}

void SRItemIn::SettleWriters()
{
    for (const auto& writer : writers_)
        writer->Settle();
}

int SRItemIn::WritersCompleted() const
{
    return int(std::count_if(writers_.begin(), writers_.end(),
                             [](const std::shared_ptr<SRItemOut>& writer) { return writer->Completed(); }));
}

void SRItemIn::AddOutput(std::shared_ptr<SRItemOut> writer)
{
    writers_.push_back(std::move(writer));
    ReaderLock guard(lock_);
    live_.fetch_add(1, std::memory_order_release);
}

void SRItemIn::RemoveOutput()
{
    ReaderLock guard(lock_);
    live_.fetch_sub(1, std::memory_order_release);
}

void SRItemIn::SetStarted()
{
    started_.Set(true);
}

bool SRItemIn::WaitStarted(const TAntTask& waiter)
{
    while (!started_.WaitFor(100)) {
        if (waiter.IsAborted())
            return false;
    }
    return true;
}

void SRItemIn::SignalOutputs()
{
    for (const auto& writer : writers_)
        writer->Signal();
}

void SRItemIn::WaitOutputs()
{
    // Start again from the first writer whenever one has not ended; a writer
    // found done answers at once from then on.
    for (;;) {
        bool all = true;
        for (const auto& writer : writers_) {
            // A writer whose ant has ended will not run any more.
            if (!writer->Wait(50) && !writer->Ant()->Finished()) {
                all = false;
                break;
            }
        }
        if (all)
            return;
    }
}

void SRItemIn::Progress(uint64_t size, uint64_t delta)
{
    if (owner_)
        owner_->Progress(size, delta);
}

void SRItemIn::ReportError(StructLink* link, const QString& message, bool error, const QString& step)
{
    // A later report with error false must not clear an earlier failure.
    const QString text = SetError(message, step, error || Error());
    LogCopyError(path_, text);
    if (owner_)
        owner_->Error(link, text);
}

// ---------------------------------------------------------------- SRFileIn

SRFileIn::SRFileIn(StructCopy* owner, StructLink* newest, FileDataCache cache, int writers)
    : SRItemIn(owner, newest, writers),
      ring_(std::move(cache), FileDataRingLength(newest->Size())),
      free_(ring_.Length(), ring_.Length())
{
    LogFormat(4, u"SRFileIn: cache items = %i", ring_.Length());
}

SRFileIn::~SRFileIn()
{
    // Before the ring and the free semaphore go: a writer still running uses them.
    AwaitWriters();
}

bool SRFileIn::Failed() const
{
    ReaderLock guard(lock_);
    return (flags_ & kError) != 0;
}

int SRFileIn::ItemR_GetRun(FILEDATA** blocks, int max)
{
    ReaderLock guard(lock_);
    return ring_.GetRun(guard, blocks, max);
}

void SRFileIn::ItemR_CommitRun(FILEDATA* const* blocks, const int32_t* bytes, int n)
{
    {
        // Counting the live writers and publishing is one step with respect
        // to a writer leaving (LeaveRing).
        ReaderLock guard(lock_);
        ring_.CommitRun(guard, blocks, bytes, n, live_.load(std::memory_order_relaxed));
    }
    SignalOutputs();
}

void SRFileIn::ItemW_DoneRun(FILEDATA* const* blocks, int n)
{
    Released released;
    {
        ReaderLock guard(lock_);
        ring_.DoneRun(guard, blocks, n);
        released = ReleaseCompleted(guard);
    }
    AfterRelease(released);
}

int SRFileIn::ItemW_Get(FILEDATA*& block, uint64_t& cursor)
{
    block = nullptr;
    const int n = ring_.Length();
    // The ring index of the writer's last block, for the log lines.
    const int last = cursor == 0 ? -1 : int((cursor - 1) % uint64_t(n));
    if (IsAborted()) {
        LogFormat(3, u"ERROR: [SRItemIn::ItemW_Get] object terminated or invalid index (%i)", last);
        return -1;
    }
    int bytes = 0;
    int index = last;
    {
        ReaderLock guard(lock_);
        if (flags_ & kError)
            return -1;
        if (cursor >= ring_.Published(guard))
            bytes = (flags_ & kEnded) ? -1 : 0;
        else {
            block = ring_.Take(guard, cursor, index);
            bytes = block ? block->bytes : -2;
        }
    }
    if (bytes == -2) {
        LogFormat(3, u"ERROR: [SRItemIn::ItemW_Get] object terminated or invalid index (%i)", index);
        return -1;
    }
    if (bytes >= 0) {
        const int level = bytes > 0 ? 6 : 4;
        if (LogEnabled(level))
            AppLog->Write(level, Format(u"SRItemIn::ItemW_Get -> %i bytes, %i/%i idx\n  sem: %i", bytes, index, n,
                                        free_.GetCount()));
    }
    return bytes;
}

bool SRFileIn::WaitData(const TAntTask& writer, TSysSemaphore& data, uint64_t cursor)
{
    for (;;) {
        {
            ReaderLock guard(lock_);
            if (flags_ & kError)
                return false;
            if (cursor < ring_.Published(guard) || (flags_ & kEnded))
                return true;
        }
        if (writer.IsAborted() || IsAborted())
            return false;
        data.WaitFor(100);
    }
}

bool SRFileIn::LeaveRing(uint64_t firstUnfinished, uint64_t cursor)
{
    bool whole;
    bool direct;
    Released released;
    {
        ReaderLock guard(lock_);
        direct = direct_;
        whole = (flags_ & kEnded) && !(flags_ & kError) && cursor == ring_.Published(guard);
        ring_.GiveUp(guard, firstUnfinished);
        live_.fetch_sub(1, std::memory_order_release);
        released = ReleaseCompleted(guard);
    }
    AfterRelease(released);
    if (direct)
        free_.ReleaseOne(); // a direct reader waits for its writers to leave or copy
    return whole;
}

SRFileIn::Released SRFileIn::ReleaseCompleted(const ReaderLock& guard)
{
    const FileDataRing::Released freed = ring_.ReleaseCompleted(guard);
    released_ += freed.bytes;
    return Released{freed.blocks, freed.bytes, size_};
}

void SRFileIn::AfterRelease(const Released& released)
{
    if (released.blocks == 0)
        return;
    free_.Release(released.blocks);
    if (released.bytes > 0)
        Progress(released.size, released.bytes);
}

void SRFileIn::Execute()
{
    LogWrite(4, QStringLiteral("SRFileIn: Started"));
    IFILESYS& fs = FileSystemOf(link_);
    QString step, message;
    FileStatus status;
    FileHandle handle = OpenNewest(path_, fs.Root().get(), AnalysedCopy::Of(*link_), status, step, message);
    const uint64_t size = uint64_t(status.Size);
    try {
        if (step.isEmpty()) {
            folderModes_ = FolderModesOf(link_, path_, false);
            const bool direct = size >= kDirectCopyBytes && SameAccountAsWriters();
            ReaderLock guard(lock_);
            released_ = 0;
            size_ = size;
            mode_ = status.Mode & 0777;
            holes_ = status.Allocated < size;
            direct_ = direct;
            handle_ = handle;
            directSize_ = size;
            if (direct)
                copied_.assign(writers_.size(), kGone);
        }
    } catch (const Exception& e) {
        step = StepText(Step::Open);
        message = e.Message();
    }

    if (step.isEmpty()) {
        Progress(size, 0);
        // Only now may the writers create their targets: a source that cannot
        // be opened leaves every target as it was.
        SetStarted();
        if (direct_)
            AwaitCopies(handle, step, message);
        else
            ReadBlocks(handle, step, message);
    }
    Finish(step, message);
    // Closed only once every writer has ended: a direct writer reads it.
    if (handle != InvalidFileHandle) {
        try {
            fs.FileClose(handle);
        } catch (const Exception&) {
            // A file opened for reading: its data are already copied.
        }
    }
}

bool SameAccount(const StructLink& a, const StructLink& b)
{
    return a.GetSource()->Credentials().GetUser() == b.GetSource()->Credentials().GetUser();
}

bool SRFileIn::SameAccountAsWriters() const
{
    for (const auto& writer : writers_)
        if (!SameAccount(*link_, *writer->Link()))
            return false;
    return true;
}

int SRFileIn::WriterSlot(const SRItemOut* writer) const
{
    for (size_t i = 0; i < writers_.size(); ++i)
        if (writers_[i].get() == writer)
            return int(i);
    return -1;
}

void SRFileIn::DirectProgress(int slot, uint64_t copied)
{
    uint64_t delta = 0;
    uint64_t size = 0;
    {
        ReaderLock guard(lock_);
        if (slot < 0 || size_t(slot) >= copied_.size())
            return;
        copied_[size_t(slot)] = copied;
        const uint64_t least = *std::min_element(copied_.begin(), copied_.end());
        if (least != kGone && least > released_) {
            delta = least - released_;
            released_ = least;
        }
        size = size_;
    }
    if (delta > 0)
        Progress(size, delta);
}

void SRFileIn::DirectReadFailed(const QString& message)
{
    {
        ReaderLock guard(lock_);
        if (readError_.isEmpty())
            readError_ = message;
    }
    free_.ReleaseOne();
}

void SRFileIn::DirectCopied()
{
    {
        ReaderLock guard(lock_);
        ++directDone_;
    }
    free_.ReleaseOne();
}

void SRFileIn::AwaitCopies(FileHandle handle, QString& step, QString& message)
{
    for (;;) {
        {
            ReaderLock guard(lock_);
            if (directDone_ >= live_.load(std::memory_order_relaxed))
                break;
        }
        free_.WaitFor(100);
        if (IsAborted())
            break;
    }
    if (IsAborted()) {
        step = StepText(Step::Read);
        message = QStringLiteral("Aborted");
        return;
    }
    {
        ReaderLock guard(lock_);
        if (!readError_.isEmpty()) {
            step = StepText(Step::Read);
            message = readError_;
            return;
        }
    }
    // The copies must be the file the analysis recorded.
    try {
        const FileStatus status = FileSystemOf(link_).FileGetInfo(handle);
        if (uint64_t(status.Size) != link_->Size() || status.LastWrite != link_->Time()) {
            step = StepText(Step::Read);
            message = ChangedText();
            return;
        }
    } catch (const Exception& e) {
        step = StepText(Step::Read);
        message = e.Message();
        return;
    }
    uint64_t delta = 0;
    {
        ReaderLock guard(lock_);
        if (released_ < size_) {
            delta = size_ - released_;
            released_ = size_;
        }
    }
    if (delta > 0)
        Progress(size_, delta);
}

void SRFileIn::ReadBlocks(FileHandle handle, QString& step, QString& message)
{
    uint64_t total = 0; // bytes read or passed as holes
    // The size found on opening: a file that grew shows in the check at the
    // end, so nothing past it is read.
    const uint64_t expected = size_;
    // The data region being read ends here; a file with holes is read one
    // region at a time, and the hole before a region goes to the writers as
    // the skip of its first block.
    uint64_t regionEnd = holes_ ? 0 : expected;
    uint64_t skip = 0;
    FILEDATA* run[kFileDataRun];
    FileSpan spans[kFileDataRun];
    int32_t bytes[kFileDataRun];
    while (total < expected) {
        if (total >= regionEnd) {
            uint64_t start = 0;
            PosixDataRegion(handle, total, expected, start, regionEnd);
            skip += start - total;
            total = start;
            if (total >= expected) {
                Progress(size_, skip); // the hole at the end, which the writers leave by the file's length
                break;
            }
        }
        for (;;) {
            const bool taken = free_.WaitFor(100);
            if (IsAborted()) {
                step = StepText(Step::Read);
                message = QStringLiteral("Aborted");
                return;
            }
            if (Live() == 0)
                return; // every writer has left: end quietly
            if (taken)
                break;
        }
        // As many more free blocks as are at hand, up to what is left to read.
        const uint64_t left = regionEnd - total;
        const int wanted = int(std::min<uint64_t>((left + kFileDataBytes - 1) / kFileDataBytes, kFileDataRun));
        int units = 1;
        while (units < wanted && free_.WaitFor(0))
            ++units;
        const int k = ItemR_GetRun(run, units);
        if (k < units)
            free_.Release(units - k);
        if (k == 0) {
            if (LogEnabled(4))
                AppLog->Write(4, Format(u"in: unable to alloc an item.\n  (sem: %i)", free_.GetCount()));
            Sleep(0);
            continue;
        }
        run[0]->skip = skip;
        skip = 0;
        uint64_t asked = 0;
        for (int i = 0; i < k; ++i) {
            spans[i].data = run[i]->data;
            spans[i].count = uint32_t(std::min<uint64_t>(kFileDataBytes, left - asked));
            asked += spans[i].count;
        }
        uint64_t got = 0;
        try {
            got = fsiFileReadSpans(handle, spans, k);
        } catch (const Exception& e) {
            step = StepText(Step::Read);
            message = e.Message();
        }
        uint64_t rest = got;
        for (int i = 0; i < k; ++i) {
            bytes[i] = int32_t(std::min<uint64_t>(rest, spans[i].count));
            rest -= uint64_t(bytes[i]);
        }
        if (LogEnabled(6))
            AppLog->Write(6, Format(u"SRFileIn: read %i blocks, %i bytes", k, int(got)));
        ItemR_CommitRun(run, bytes, k);
        total += got;
        if (!step.isEmpty())
            return;
        // A read stops short only at the end of the file.
        if (got < asked)
            break;
    }

    // The copy must be the file the analysis recorded.
    CheckReadWhole(handle, total, AnalysedCopy::Of(*link_), step, message);
}

void SRFileIn::Finish(const QString& step, const QString& message)
{
    if (!step.isEmpty()) {
        ReportError(link_, message, true, step);
        ReaderLock guard(lock_);
        flags_ |= kError;
    }
    {
        ReaderLock guard(lock_);
        flags_ |= kEnded;
    }
    // After a failed open the writers learn of it here: they touch nothing.
    SetStarted();
    LogWrite(4, QStringLiteral("SRFileIn: Shutting down..."));
    SignalOutputs();
    WaitOutputs();
    LogWrite(4, QStringLiteral("SRFileIn: ended"));
}

void SRFileIn::Refuse(uint32_t code)
{
    Finish(StepText(Step::Open), AccountRefusalText(code));
}

// ---------------------------------------------------------------- SRFolderIn

void SRFolderIn::Execute()
{
    folderModes_ = FolderModesOf(link_, path_, true);
    LetWritersRun();
}

void SRFolderIn::Refuse(uint32_t)
{
    LetWritersRun();
}

void SRFolderIn::LetWritersRun()
{
    SetStarted();
    WaitOutputs();
}
