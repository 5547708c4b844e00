#include "engine/Sritems.h"

#include "filesystem/Isrcfs.h"
#include "filesystem/Password.h"
#include "filesystem/TargetFile.h"
#include "foundation/Log.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "platform/Exception.h"

#include <algorithm>

namespace {

// The steps a copy's errors name.
enum class Step { Open, Read, Create, Write };

const QString& StepText(Step step)
{
    static const QString texts[] = {
        QStringLiteral("in: Opening file"),
        QStringLiteral("in: Reading file"),
        QStringLiteral("out: Creating File"),
        QStringLiteral("out: Writing File"),
    };
    return texts[int(step)];
}

// The source is no longer what the analysis recorded: copying it would give
// the target new content under the recorded time and size.
QString ChangedText()
{
    return QStringLiteral("The file has changed since the analysis.");
}

// The unit's ant could not act under its source's account.
QString RefusalText(uint32_t code)
{
    return Format(u"Error vcl:%s.%u: %s", u"ImpersonateLoggedOnUser", code, fsiErrorText(code));
}

IFILESYS& FileSystemOf(const StructLink* link)
{
    return link->GetSource()->FileSystem();
}

void ResetBlock(FILEDATA& block)
{
    block.bytes = 0;
    block.done = 0;
    block.needed = 0;
    block.skip = 0;
}

// Holds a reader's lock for one scope.
using ReaderLock = std::lock_guard<TSysCriticalSection>;

// Permission bits of the folders on path below the source's folder,
// innermost first, beginning with path itself when it is a folder; they stop
// at the first one that cannot be read.
std::vector<uint32_t> ReadFolderModes(const StructLink* link, QString folder)
{
    std::vector<uint32_t> modes;
    const QString& root = link->GetSource()->GetPath(PathRoot::Folder); // ends with the separator
    while (folder.size() >= root.size()) {
        uint32_t mode = 0;
        if (fsiModeGet(folder, mode, FileSystemOf(link).Root().get()) != 0)
            break;
        modes.push_back(mode & 0777);
        folder.truncate(std::max<qsizetype>(folder.lastIndexOf(u'/'), 0));
    }
    return modes;
}

// The last folder's modes a reader's ant read, per run (the root): the
// files of one folder come one after another.
struct FolderModesCache {
    std::weak_ptr<RootFolder> root;
    QString folder;
    std::vector<uint32_t> modes;
};

std::vector<uint32_t> FolderModesOf(const StructLink* link, const QString& path, bool isFolder)
{
    QString folder = path;
    while (folder.endsWith(u'/'))
        folder.chop(1);
    if (!isFolder)
        folder.truncate(std::max<qsizetype>(folder.lastIndexOf(u'/'), 0));
    thread_local FolderModesCache cache;
    const std::shared_ptr<RootFolder> root = FileSystemOf(link).Root();
    if (root && cache.root.lock() == root && cache.folder == folder)
        return cache.modes;
    std::vector<uint32_t> modes = ReadFolderModes(link, folder);
    cache.root = root;
    cache.folder = folder;
    cache.modes = modes;
    return modes;
}

} // namespace

FileDataCache NewFileDataCache()
{
    return std::make_shared<FILEDATA[]>(kFileDataCacheItems);
}

void DeleteFileDataCache(FileDataCache& cache)
{
    cache.reset();
}

int FileDataRingLength(uint64_t size)
{
    if (size >= 1048576)
        return kFileDataCacheItems;
    const uint64_t blocks = (size + kFileDataBytes - 1) / kFileDataBytes;
    const uint64_t extra = std::clamp<uint64_t>(blocks / 6, 8, 32);
    return int(std::min<uint64_t>(blocks + extra, kFileDataCacheItems));
}

QString FormatStepError(const QString& message, const QString& step)
{
    return Format(u"[%s] %s", step, message);
}

bool AsAnalysed(const StructLink& link, uint64_t size, FILETIME time)
{
    return !link.IsMissing() && size == link.Size() && time == link.Time();
}

bool AsAnalysed(const StructLink& link, const SEARCHENTRY* found)
{
    if (link.IsMissing() || !found)
        return link.IsMissing() && !found;
    // A link or special entry is neither a file nor a folder of the tree.
    constexpr uint32_t kFolder = 0x10, kLink = 0x400;
    if (found->attributes & kLink)
        return false;
    if (link.Item()->IsFolder())
        return (found->attributes & kFolder) != 0;
    return (found->attributes & kFolder) == 0 && AsAnalysed(link, found->size, found->time);
}

// ---------------------------------------------------------------- SRItem

SRItem::SRItem(StructLink* link) : link_(link)
{
}

QString SRItem::SetError(const QString& message, const QString& step, bool error)
{
    error_.store(error, std::memory_order_relaxed);
    return FormatStepError(message, step);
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
    if (LogEnabled(2))
        AppLog->Write(2, Format(u"\"%s\" is sending the following error:\n\n%s", path_, text));
    if (owner_)
        owner_->Error(link, text);
}

// ---------------------------------------------------------------- SRFileIn

SRFileIn::SRFileIn(StructCopy* owner, StructLink* newest, FileDataCache cache, int writers)
    : SRItemIn(owner, newest, writers),
      cache_(std::move(cache)),
      ring_(cache_.get()),
      n_(FileDataRingLength(newest->Size())),
      free_(n_, n_)
{
    LogFormat(4, u"SRFileIn: cache items = %i", n_);
    for (int i = 0; i < n_; ++i)
        ResetBlock(ring_[i]);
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
    int k = 0;
    // Blocks past the filled ones are free: only this reader takes them.
    while (k < max && filled_ + k < n_) {
        FILEDATA* block = &ring_[(oldest_ + filled_ + k) % n_];
        ResetBlock(*block);
        blocks[k++] = block;
    }
    return k;
}

void SRFileIn::ItemR_CommitRun(FILEDATA* const* blocks, const int32_t* bytes, int n)
{
    {
        // Counting the live writers and publishing is one step with respect
        // to a writer leaving (LeaveRing).
        ReaderLock guard(lock_);
        const int32_t needed = live_.load(std::memory_order_relaxed);
        for (int i = 0; i < n && bytes[i] > 0; ++i) {
            FILEDATA* block = blocks[i];
            block->bytes = bytes[i];
            block->done = 0;
            block->needed = needed;
            block->seq = published_++;
            ++filled_;
        }
    }
    SignalOutputs();
}

void SRFileIn::ItemW_DoneRun(FILEDATA* const* blocks, int n)
{
    Released released;
    {
        ReaderLock guard(lock_);
        for (int i = 0; i < n; ++i)
            ++blocks[i]->done;
        released = ReleaseCompleted();
    }
    AfterRelease(released);
}

int SRFileIn::ItemW_Get(FILEDATA*& block, uint64_t& cursor)
{
    block = nullptr;
    // The ring index of the writer's last block, for the log lines.
    const int last = cursor == 0 ? -1 : int((cursor - 1) % uint64_t(n_));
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
        if (cursor >= published_)
            bytes = (flags_ & kEnded) ? -1 : 0;
        else {
            index = int(cursor % uint64_t(n_));
            FILEDATA* candidate = &ring_[index];
            // Published for this writer and not released without it: a
            // writer's unfinished blocks can be released only by its leaving.
            if (candidate->seq != cursor || candidate->bytes <= 0) {
                bytes = -2;
            } else {
                bytes = candidate->bytes;
                block = candidate;
                ++cursor;
            }
        }
    }
    if (bytes == -2) {
        LogFormat(3, u"ERROR: [SRItemIn::ItemW_Get] object terminated or invalid index (%i)", index);
        return -1;
    }
    if (bytes >= 0) {
        const int level = bytes > 0 ? 6 : 4;
        if (LogEnabled(level))
            AppLog->Write(level, Format(u"SRItemIn::ItemW_Get -> %i bytes, %i/%i idx\n  sem: %i", bytes, index, n_,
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
            if (cursor < published_ || (flags_ & kEnded))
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
        whole = (flags_ & kEnded) && !(flags_ & kError) && cursor == published_;
        // Every block from firstUnfinished on was published while this writer
        // was live, so each counts it and none has been released.
        for (uint64_t seq = firstUnfinished; seq < published_; ++seq)
            ++ring_[seq % uint64_t(n_)].done;
        live_.fetch_sub(1, std::memory_order_release);
        released = ReleaseCompleted();
    }
    AfterRelease(released);
    if (direct)
        free_.ReleaseOne(); // a direct reader waits for its writers to leave or copy
    return whole;
}

SRFileIn::Released SRFileIn::ReleaseCompleted()
{
    Released released;
    while (filled_ > 0) {
        FILEDATA& block = ring_[oldest_];
        if (block.done < block.needed)
            break;
        // A hole counts as copied once its writers have passed it.
        released.bytes += uint64_t(block.bytes) + block.skip;
        released_ += uint64_t(block.bytes) + block.skip;
        ResetBlock(block);
        --filled_;
        oldest_ = (oldest_ + 1) % n_;
        ++released.blocks;
    }
    released.size = size_;
    return released;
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
    FileHandle handle = InvalidFileHandle;
    QString step, message;
    uint64_t size = 0;
    try {
        FileStatus status;
        handle = fsiFileOpen(path_, status, fs.Root().get());
        size = uint64_t(status.Size);
        if (LogEnabled(4))
            AppLog->Write(4, QStringLiteral("in: bytes to read: ") + QString::number(size));
        if (!AsAnalysed(*link_, size, status.LastWrite)) {
            step = StepText(Step::Open);
            message = ChangedText();
        } else {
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

bool SRFileIn::SameAccountAsWriters() const
{
    const QString user = link_->GetSource()->Credentials().GetUser();
    for (const auto& writer : writers_)
        if (writer->Link()->GetSource()->Credentials().GetUser() != user)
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

    // The copy must be the file the analysis recorded: a file that grew,
    // shrank or was rewritten meanwhile fails the item.
    try {
        const FileStatus status = FileSystemOf(link_).FileGetInfo(handle);
        if (total != link_->Size() || uint64_t(status.Size) != total || status.LastWrite != link_->Time()) {
            step = StepText(Step::Read);
            message = ChangedText();
        }
    } catch (const Exception& e) {
        step = StepText(Step::Read);
        message = e.Message();
    }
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
    Finish(StepText(Step::Open), RefusalText(code));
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

// ---------------------------------------------------------------- SRItemOut

SRItemOut::SRItemOut(StructLink* target, SRItemIn& reader, bool noUpdate)
    : SRItem(target), reader_(reader), noUpdate_(noUpdate)
{
    path_ = target->GetPath(PathRoot::Override);
}

SRItemOut::~SRItemOut()
{
    if (noUpdate_ || !completed_)
        return;
    LogWrite(4, QStringLiteral("- update item data."));
    link_->CopyFrom(*reader_.Link());
}

bool SRItemOut::Permitted() const
{
    return link_->CanReceiveCopy();
}

// ---------------------------------------------------------------- SRFileOut

std::shared_ptr<SRFileOut> SRFileOut::Create(StructLink* target, SRFileIn& reader, bool noUpdate, CommitPool* pool)
{
    auto writer = std::make_shared<SRFileOut>(target, reader, noUpdate, pool);
    reader.AddOutput(writer);
    return writer;
}

SRFileOut::SRFileOut(StructLink* target, SRFileIn& reader, bool noUpdate, CommitPool* pool)
    : SRItemOut(target, reader, noUpdate),
      in_(reader),
      // A missing target is never written under its own name: an interrupted
      // copy would leave a partial file there that looks newest. The export's
      // targets are new files too.
      keepTarget_(noUpdate || target->IsMissing() || target->UseTempFile()),
      data_(0, reader.RingLength()),
      pool_(pool)
{
}

SRFileOut::~SRFileOut() = default;

void SRFileOut::Signal()
{
    data_.ReleaseOne();
}

bool SRFileOut::Pending() const
{
    return job_ && !pool_->Done(*job_);
}

void SRFileOut::Settle()
{
    if (!job_)
        return;
    const std::shared_ptr<CommitPool::Job> job = std::move(job_);
    if (job->failed) {
        Fail(job->closed ? QStringLiteral("out: settling 'temp' file") : StepText(Step::Write), job->message);
        return;
    }
    error_.store(false, std::memory_order_relaxed);
    completed_ = true;
}

void SRFileOut::Fail(const QString& step, const QString& message)
{
    in_.ReportError(link_, message, true, step);
    if (file_ && file_->TargetEmptied() && !noUpdate_) {
        // The old content is gone; the emptied file keeps the oldest time.
        link_->SetSize(0);
        link_->SetProductVersion(0);
        link_->SetFileVersion(0);
        link_->SetMissing(true);
    }
    error_.store(true, std::memory_order_relaxed);
    completed_ = false;
}

void SRFileOut::Execute()
{
    LogWrite(4, QStringLiteral("SRFileOut: started"));
    if (!Permitted()) {
        // An overwrite mark may outlive the Write permission: leave the target alone.
        LogWrite(4, QStringLiteral("SRFileOut: target may not be written"));
        in_.LeaveRing(0, 0);
        LogWrite(4, QStringLiteral("SRFileOut: ended"));
        return;
    }

    const std::shared_ptr<RootFolder> root = FileSystemOf(link_).Root();
    file_ = std::make_unique<TargetFile>(path_, root);
    TargetFile& file = *file_;
    if (!noUpdate_) {
        if (!link_->IsMissing())
            file.ExpectTarget();
        // A target edited, made or removed since the analysis is left for
        // the next analysis to decide on.
        file.CheckTarget([link = link_](const SEARCHENTRY* found) { return AsAnalysed(*link, found); });
    }
    bool failed = false;
    QString step, message;
    uint64_t cursor = 0;          // publication number of the next block to take
    uint64_t firstUnfinished = 0; // the block in hand when a write fails

    // The reader starts the writers once the source is open; when it could
    // not be opened the target stays as it was.
    if (!in_.WaitStarted(*this) || in_.Failed()) {
        failed = true;
    } else {
        try {
            if (pool_)
                pool_->Entering(file.Folder(), root);
            file.Create(in_.FolderModes());
            if (!keepTarget_)
                file.EmptyTarget();
        } catch (const Exception& e) {
            step = StepText(Step::Create);
            message = e.Message();
            failed = true;
        }
    }

    if (!failed && in_.Direct()) {
        failed = !CopyDirect(file, step, message);
    } else if (!failed) {
        uint64_t written = 0;
        FILEDATA* run[kFileDataWriteRun];
        FileSpan spans[kFileDataWriteRun];
        while (in_.WaitData(*this, data_, cursor)) {
            // The blocks ready in order, written with one call.
            int k = 0;
            int r = 0;
            uint64_t bytes = 0;
            while (k < kFileDataWriteRun) {
                FILEDATA* block = nullptr;
                r = in_.ItemW_Get(block, cursor);
                if (r <= 0)
                    break;
                run[k] = block;
                spans[k].data = block->data;
                spans[k].count = uint32_t(r);
                bytes += uint64_t(r);
                ++k;
            }
            if (k == 0) {
                if (r < 0)
                    break;
                Sleep(0);
                continue;
            }
            try {
                // A block after a hole begins past it.
                int from = 0;
                for (int i = 0; i <= k; ++i) {
                    if (i < k && run[i]->skip == 0)
                        continue;
                    if (i > from)
                        file.Write(spans + from, i - from);
                    if (i < k)
                        file.Skip(run[i]->skip);
                    from = i;
                }
            } catch (const Exception& e) {
                step = StepText(Step::Write);
                message = e.Message();
                failed = true;
                break;
            }
            written += bytes;
            in_.ItemW_DoneRun(run, k);
            firstUnfinished = cursor;
        }
        if (LogEnabled(4))
            AppLog->Write(4, QStringLiteral("out: written bytes: ") + QString::number(written));
    }

    // Leave the pipeline at once, giving up what is left, so that a failed
    // writer never holds up the reader or the other writers.
    if (!in_.LeaveRing(firstUnfinished, cursor))
        failed = true; // the reader failed or was aborted before this writer had the whole file

    if (failed && step.isEmpty()) {
        step = StepText(Step::Write);
        message = QStringLiteral("Operation aborted!");
    }
    // Folders made and a target emptied are made durable with the others.
    if (pool_)
        for (const QString& folder : file.TouchedFolders())
            pool_->Touch(folder, root);
    // A failed flush, close or setting of the time and permissions means the
    // copy may not be what the source holds: it fails like a failed write.
    if (!failed) {
        try {
            if (in_.Holes())
                file.EndAt(in_.SourceSize()); // a hole at the end
            file.SetFinal(in_.SourceMode(), in_.Link()->Time());
            if (pool_) {
                // Flushed, renamed and its folder synced by the pool; the
                // copy is done only once that is.
                job_ = pool_->Submit(&file);
                LogWrite(4, QStringLiteral("SRFileOut: handed to the commit pool"));
                return;
            }
            file.Settle(true);
        } catch (const Exception& e) {
            step = file.Closed() ? QStringLiteral("out: settling 'temp' file") : StepText(Step::Write);
            message = e.Message();
            failed = true;
        }
    }

    if (failed) {
        file.Discard();
        Fail(step, message);
    } else {
        error_.store(false, std::memory_order_relaxed);
        completed_ = true;
    }
    LogWrite(4, QStringLiteral("SRFileOut: ended"));
}

bool SRFileOut::CopyDirect(TargetFile& file, QString& step, QString& message)
{
    const int slot = in_.WriterSlot(this);
    const uint64_t size = in_.SourceSize();
    uint64_t copied = 0;
    in_.DirectProgress(slot, 0);
    while (copied < size) {
        if (IsAborted() || in_.IsAborted()) {
            in_.DirectProgress(slot, SRFileIn::kGone);
            return false;
        }
        uint64_t got = 0;
        bool sourceFailed = false;
        try {
            got = file.CopyFrom(in_.SourceHandle(), copied, std::min(size - copied, kDirectCopyBytes), sourceFailed,
                                in_.Holes());
        } catch (const Exception& e) {
            in_.DirectProgress(slot, SRFileIn::kGone);
            // A failed read is the reader's to report, as when it reads the
            // blocks itself; this writer then ends as aborted.
            if (sourceFailed) {
                in_.DirectReadFailed(e.Message());
                return false;
            }
            step = StepText(Step::Write);
            message = e.Message();
            return false;
        }
        if (got == 0)
            break; // shorter than on opening: the reader's check fails the item
        copied += got;
        in_.DirectProgress(slot, copied);
    }
    if (LogEnabled(4))
        AppLog->Write(4, QStringLiteral("out: copied bytes: ") + QString::number(copied));
    in_.DirectCopied();
    // The copy counts only once the reader has found the source unchanged.
    return in_.WaitData(*this, data_, 0);
}

void SRFileOut::Refuse(uint32_t code)
{
    in_.LeaveRing(0, 0);
    in_.ReportError(link_, RefusalText(code), true, StepText(Step::Create));
    error_.store(true, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- SRFolderOut

std::shared_ptr<SRFolderOut> SRFolderOut::Create(StructLink* target, SRFolderIn& reader, bool noUpdate,
                                                 CommitPool* pool)
{
    auto writer = std::make_shared<SRFolderOut>(target, reader, noUpdate, pool);
    reader.AddOutput(writer);
    return writer;
}

SRFolderOut::SRFolderOut(StructLink* target, SRFolderIn& reader, bool noUpdate, CommitPool* pool)
    : SRItemOut(target, reader, noUpdate), pool_(pool)
{
}

void SRFolderOut::Execute()
{
    if (!Permitted() || !reader_.WaitStarted(*this)) {
        reader_.RemoveOutput();
        return;
    }
    IFILESYS& fs = FileSystemOf(link_);
    QString step, message;
    bool created = false;
    try {
        const std::vector<uint32_t>& modes = reader_.FolderModes();
        // The export holds only what the source lacks: the folders above may
        // be missing there, and take their source folders' modes.
        if (noUpdate_ && modes.size() > 1) {
            QString parent = path_;
            while (parent.endsWith(u'/'))
                parent.chop(1);
            parent.truncate(std::max<qsizetype>(parent.lastIndexOf(u'/'), 0));
            fsiFolderPathCreate(parent, {modes.begin() + 1, modes.end()}, fs.Root().get());
        }
        if (modes.empty())
            fs.FolderCreate(path_);
        else
            fs.FolderCreate(path_, modes.front());
        created = true;
        if (pool_)
            pool_->Touch(TargetFile::ParentOf(path_), fs.Root());
    } catch (const Exception& e) {
        step = QStringLiteral("out: Creating folder");
        message = e.Message();
        error_.store(true, std::memory_order_relaxed);
    }
    const uint32_t attr = reader_.Link()->Attributes();
    if (attr != 0 && attr != link_->Attributes()) {
        try {
            fs.AttrSet(path_, attr);
        } catch (const Exception& e) {
            step = QStringLiteral("out: Setting folder attrs");
            message = e.Message();
        }
    }
    if (!step.isEmpty())
        reader_.ReportError(link_, message, Error(), step);
    completed_ = created;
    reader_.RemoveOutput();
}

void SRFolderOut::Refuse(uint32_t code)
{
    reader_.ReportError(link_, RefusalText(code), true, QStringLiteral("out: Creating folder"));
    error_.store(true, std::memory_order_relaxed);
    reader_.RemoveOutput();
}
