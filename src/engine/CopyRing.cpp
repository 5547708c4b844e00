// The ring of FILEDATA blocks between a file reader and its writers: the
// reader fills and publishes runs of blocks, each writer takes them in order,
// and a block goes back to the reader once every writer counted in it is done.

#include "engine/CopyShared.h"
#include "engine/Sritems.h"
#include "foundation/Log.h"
#include "model/Structure.h"

#include <algorithm>

namespace {

void ResetBlock(FILEDATA& block)
{
    block.bytes = 0;
    block.done = 0;
    block.needed = 0;
    block.skip = 0;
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
