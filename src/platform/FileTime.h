#pragma once

#include <cstdint>
#include <ctime>

// FILETIME: 100-ns ticks since 1601-01-01 UTC, as the model keeps times.
using FILETIME = uint64_t;

constexpr uint64_t kFileTimeUnixEpoch = 11644473600ull; // seconds from 1601 to 1970
constexpr uint64_t kFileTimeTicksPerSecond = 10000000ull;

FILETIME FileTimeFromTimespec(const struct timespec& ts);
struct timespec TimespecFromFileTime(FILETIME ft);
FILETIME FileTimeNow();
