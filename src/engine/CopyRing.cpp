// The ring of FILEDATA blocks between a file reader and its writers: the
// reader fills and publishes runs of blocks, each writer takes them in order,
// and a block goes back to the reader once every writer counted in it is done.

#include "engine/CopyRing.h"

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

// ---------------------------------------------------------------- FileDataRing

FileDataRing::FileDataRing(FileDataCache cache, int n)
    : cache_(std::move(cache)),
      ring_(cache_.get()),
      n_(n)
{
    for (int i = 0; i < n_; ++i)
        ResetBlock(ring_[i]);
}

int FileDataRing::GetRun(const ReaderLock&, FILEDATA** blocks, int max)
{
    int k = 0;
    // Blocks past the filled ones are free: only the reader takes them.
    while (k < max && filled_ + k < n_) {
        FILEDATA* block = &ring_[(oldest_ + filled_ + k) % n_];
        ResetBlock(*block);
        blocks[k++] = block;
    }
    return k;
}

void FileDataRing::CommitRun(const ReaderLock&, FILEDATA* const* blocks, const int32_t* bytes, int n,
                             int32_t needed)
{
    for (int i = 0; i < n && bytes[i] > 0; ++i) {
        FILEDATA* block = blocks[i];
        block->bytes = bytes[i];
        block->done = 0;
        block->needed = needed;
        block->seq = published_++;
        ++filled_;
    }
}

FILEDATA* FileDataRing::Take(const ReaderLock&, uint64_t& cursor, int& index)
{
    index = int(cursor % uint64_t(n_));
    FILEDATA* candidate = &ring_[index];
    // Published for this writer and not released without it: a writer's
    // unfinished blocks can be released only by its leaving.
    if (candidate->seq != cursor || candidate->bytes <= 0)
        return nullptr;
    ++cursor;
    return candidate;
}

void FileDataRing::DoneRun(const ReaderLock&, FILEDATA* const* blocks, int n)
{
    for (int i = 0; i < n; ++i)
        ++blocks[i]->done;
}

void FileDataRing::GiveUp(const ReaderLock&, uint64_t firstUnfinished)
{
    // Every block from firstUnfinished on was published while the writer was
    // live, so each counts it and none has been released.
    for (uint64_t seq = firstUnfinished; seq < published_; ++seq)
        ++ring_[seq % uint64_t(n_)].done;
}

FileDataRing::Released FileDataRing::ReleaseCompleted(const ReaderLock&)
{
    Released released;
    while (filled_ > 0) {
        FILEDATA& block = ring_[oldest_];
        if (block.done < block.needed)
            break;
        // A hole counts as copied once its writers have passed it.
        released.bytes += uint64_t(block.bytes) + block.skip;
        ResetBlock(block);
        --filled_;
        oldest_ = (oldest_ + 1) % n_;
        ++released.blocks;
    }
    return released;
}
