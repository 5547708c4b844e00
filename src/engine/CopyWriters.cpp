// The copy's writers: each writes its target copy, on its source's ant,
// from the reader's blocks or straight from the reader's open file.

#include "engine/CopyRules.h"
#include "engine/CopyShared.h"
#include "engine/Sritems.h"
#include "filesystem/Isrcfs.h"
#include "filesystem/Password.h"
#include "filesystem/TargetFile.h"
#include "foundation/Log.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "platform/Exception.h"

#include <algorithm>

// ---------------------------------------------------------------- target files

TargetRoute RouteOf(const StructLink& target, bool noUpdate)
{
    // A missing target is never written under its own name: an interrupted
    // copy would leave a partial file there that looks newest. The export's
    // targets are new files too.
    if (noUpdate || target.IsMissing() || target.UseTempFile())
        return {};
    return {false, target.Item()->OldestTime()};
}

std::unique_ptr<TargetFile> NewTargetFile(const QString& path, std::shared_ptr<RootFolder> root,
                                          const CommitPool* pool, const AnalysedCopy& target,
                                          std::shared_ptr<TOwnWrites> journal)
{
    const bool noUpdate = !journal;
    auto file = std::make_unique<TargetFile>(path, std::move(root), pool ? pool->Run() : 0);
    // A copy dated otherwise than the newest copy (later, it would win the
    // next run) never takes the target's name; the newest rule's tolerance
    // lets a file system round it.
    file->CheckTime([](FILETIME set, FILETIME kept) { return StructLink::CompareTimes(kept, set) == 0; });
    if (!noUpdate) {
        if (!target.missing)
            file->ExpectTarget();
        // A target edited, made or removed since the analysis is left for
        // the next analysis to decide on.
        file->CheckTarget([target](const SEARCHENTRY* found) { return AsAnalysed(target, found); });
        file->TellOwnWrites(std::move(journal));
    }
    return file;
}

void CreateTargetFile(TargetFile& file, const std::shared_ptr<RootFolder>& root, CommitPool* pool,
                      const std::vector<uint32_t>& folderModes, const TargetRoute& route)
{
    if (pool)
        pool->Entering(file.Folder(), root);
    file.Create(folderModes);
    if (!route.keep)
        file.EmptyTarget([oldest = route.oldest](FILETIME kept) { return StructLink::CompareTimes(kept, oldest) < 0; });
}

void TouchFolders(const TargetFile& file, const std::shared_ptr<RootFolder>& root, CommitPool* pool)
{
    // Folders made and a target emptied are made durable with the others.
    if (pool)
        for (const QString& folder : file.TouchedFolders())
            pool->Touch(folder, root);
}

std::shared_ptr<CommitPool::Job> FinishTargetFile(TargetFile& file, CommitPool* pool, bool holes, uint64_t size,
                                                  uint32_t mode, FILETIME time)
{
    // A failed flush, close or setting of the time and permissions means the
    // copy may not be what the source holds: it fails like a failed write.
    if (holes)
        file.EndAt(size); // a hole at the end
    file.SetFinal(mode, time);
    // Flushed, renamed and its folder synced by the pool; the copy is done
    // only once that is.
    if (pool)
        return pool->Submit(&file);
    file.Settle(true);
    return nullptr;
}

const QString& FinishStepText(bool closed)
{
    static const QString settling = QStringLiteral("out: settling 'temp' file");
    return closed ? settling : StepText(Step::Write);
}

void DiscardTargetFile(TargetFile& file, QString& message)
{
    file.Discard();
    if (!file.LeftBehind().isEmpty())
        message += QStringLiteral(" The temporary file \"%1\" could not be removed: %2")
                       .arg(file.TemporaryPath().mid(file.TemporaryPath().lastIndexOf(u'/') + 1), file.LeftBehind());
}

void RecordFailedTarget(StructLink& target, const TargetFile* file, bool noUpdate)
{
    if (!file || !file->TargetEmptied() || noUpdate)
        return;
    // The old content is gone; the emptied file keeps its name and the oldest time.
    target.SetEmptied(file->EmptiedTime());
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
      route_(RouteOf(*target, noUpdate)),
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
        Fail(FinishStepText(job->closed), job->message);
        return;
    }
    error_.store(false, std::memory_order_relaxed);
    completed_ = true;
}

void SRFileOut::Fail(const QString& step, const QString& message)
{
    in_.ReportError(link_, message, true, step);
    RecordFailedTarget(*link_, file_.get(), noUpdate_);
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

    IFILESYS& fs = FileSystemOf(link_);
    // The export writes outside every source.
    if (!noUpdate_)
        fs.NoteOwnWrite(path_);
    const std::shared_ptr<RootFolder> root = fs.Root();
    file_ = NewTargetFile(path_, root, pool_, AnalysedCopy::Of(*link_), noUpdate_ ? nullptr : fs.OwnWrites());
    TargetFile& file = *file_;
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
            CreateTargetFile(file, root, pool_, in_.FolderModes(), route_);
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
    TouchFolders(file, root, pool_);
    if (!failed) {
        try {
            job_ = FinishTargetFile(file, pool_, in_.Holes(), in_.SourceSize(), in_.SourceMode(), in_.Link()->Time());
            if (job_) {
                LogWrite(4, QStringLiteral("SRFileOut: handed to the commit pool"));
                return;
            }
        } catch (const Exception& e) {
            step = FinishStepText(file.Closed());
            message = e.Message();
            failed = true;
        }
    }

    if (failed) {
        DiscardTargetFile(file, message);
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
    in_.ReportError(link_, AccountRefusalText(code), true, StepText(Step::Create));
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
    if (!noUpdate_)
        fs.NoteOwnWrite(path_);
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
    reader_.ReportError(link_, AccountRefusalText(code), true, QStringLiteral("out: Creating folder"));
    error_.store(true, std::memory_order_relaxed);
    reader_.RemoveOutput();
}
