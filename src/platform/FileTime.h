#pragma once

#include <cstdint>
#include <ctime>

// FILETIME: 100-ns ticks since 1601-01-01 UTC, as the model keeps times.
using FILETIME = uint64_t;

constexpr uint64_t kFileTimeUnixEpoch = 11644473600ull; // seconds from 1601 to 1970
constexpr uint64_t kFileTimeTicksPerSecond = 10000000ull;

// Times beyond the range of FILETIME clamp to its ends.
FILETIME FileTimeFromTimespec(const struct timespec& ts);
struct timespec TimespecFromFileTime(FILETIME ft);
FILETIME FileTimeNow();
// The clock the file system stamps its entries with (coarser than
// FileTimeNow and a little behind it): an entry changed after this call
// carries a change time not before its result.
FILETIME FileSystemTimeNow();

// a - b in ticks as a signed 64-bit value, clamped to its range: a time past
// the year 30828 is later than any time before it, never earlier.
int64_t FileTimeDifference(FILETIME a, FILETIME b);
