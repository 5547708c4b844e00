#pragma once

// The blocks of the copy ring between a file reader and its writers.

#include "foundation/TSysCriticalSection.h"

#include <cstdint>
#include <memory>
#include <mutex>

// Bytes of one copy block; blocks allocated once per task.
constexpr int kFileDataBytes = 8192;
constexpr int kFileDataCacheItems = 128;

// Holds a reader's lock for one scope.
using ReaderLock = std::lock_guard<TSysCriticalSection>;

// One copy block. Its counters are guarded by the lock of the reader using it.
struct FILEDATA {
    int32_t bytes = 0;  // data held; 0 when free or being filled
    int32_t done = 0;   // writers that have finished it
    int32_t needed = 0; // writers that must finish it before it is reused
    uint64_t seq = 0;   // publication number within its reader
    uint64_t skip = 0;  // bytes of a hole before the data: the writers pass it
    alignas(64) char data[kFileDataBytes];
};

// The task's blocks. Shared: a reader keeps them while it runs.
using FileDataCache = std::shared_ptr<FILEDATA[]>;
FileDataCache NewFileDataCache();
void DeleteFileDataCache(FileDataCache& cache);

// Ring length for a recorded size: 8 blocks for an empty file, at most 128.
int FileDataRingLength(uint64_t size);
// From this size on, a writer acting under the reader's account copies the
// open source itself (in the kernel where it can), a ring's worth at a time,
// instead of taking the reader's blocks.
constexpr uint64_t kDirectCopyBytes = uint64_t(kFileDataBytes) * kFileDataCacheItems;
// Blocks the reader fills with one read when that many are free.
constexpr int kFileDataRun = 32;
// Blocks a writer writes with one call when that many are at hand: larger
// writes into the page cache cost more time per byte, not less.
constexpr int kFileDataWriteRun = 8;

// The ring of one reader: the reader fills and publishes runs of blocks, each
// writer takes them in order, and a block goes back to the reader once every
// writer counted in it is done. Guarded by the reader's lock: each call but
// Length takes the caller's hold of it. It calls nothing outside itself.
class FileDataRing {
public:
    // What ReleaseCompleted freed, handed on once the lock is left.
    struct Released {
        int blocks = 0;
        uint64_t bytes = 0; // data and holes of the freed blocks
    };

    // Uses the first n blocks of the task's cache.
    FileDataRing(FileDataCache cache, int n);

    int Length() const { return n_; }
    // Blocks published so far: the next publication number.
    uint64_t Published(const ReaderLock&) const { return published_; }

    // Up to max consecutive free blocks to fill; their count.
    int GetRun(const ReaderLock&, FILEDATA** blocks, int max);
    // Publishes them in that order (those with bytes > 0), each to be
    // finished by needed writers.
    void CommitRun(const ReaderLock&, FILEDATA* const* blocks, const int32_t* bytes, int n, int32_t needed);
    // The block published as cursor, which then moves on; null when it is
    // not (or no longer) there. index: its place in the ring.
    FILEDATA* Take(const ReaderLock&, uint64_t& cursor, int& index);
    // A writer has finished these blocks.
    void DoneRun(const ReaderLock&, FILEDATA* const* blocks, int n);
    // A leaving writer gives up every block published from firstUnfinished on.
    void GiveUp(const ReaderLock&, uint64_t firstUnfinished);
    // Releases every complete oldest block.
    Released ReleaseCompleted(const ReaderLock&);

private:
    const FileDataCache cache_; // the task's blocks; this ring uses the first n_
    FILEDATA* const ring_;
    const int32_t n_;
    int32_t oldest_ = 0;     // ring index of the oldest unreleased block
    int32_t filled_ = 0;     // blocks published and not yet released
    uint64_t published_ = 0; // blocks published so far: the next publication number
};
