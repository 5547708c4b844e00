#pragma once

// The blocks of the copy ring between a file reader and its writers.

#include <cstdint>
#include <memory>

// Bytes of one copy block; blocks allocated once per task.
constexpr int kFileDataBytes = 8192;
constexpr int kFileDataCacheItems = 128;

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
