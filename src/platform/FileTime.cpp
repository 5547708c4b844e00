/*
 * Converts between POSIX timespecs and FILETIME ticks, reads the wall clock in both fine and
 * coarse form, and subtracts tick counts with saturation, so no conversion or difference wraps
 * around.
 */
#include "platform/FileTime.h"

#include <cstdint>

FILETIME FileTimeFromTimespec(const struct timespec& ts)
{
    // Times before 1601 cannot be expressed; they clamp to the epoch.
    const int64_t sec = int64_t(ts.tv_sec) + int64_t(kFileTimeUnixEpoch);
    if (sec < 0)
        return 0;
    constexpr uint64_t kMax = UINT64_MAX;
    // The bound leaves room for the sub-second ticks added below, which are always fewer than one
    // second's.
    if (uint64_t(sec) > (kMax - kFileTimeTicksPerSecond) / kFileTimeTicksPerSecond)
        return kMax;
    // tv_sec 0 gives 11644473600 s, so 116444736000000000 ticks.
    return uint64_t(sec) * kFileTimeTicksPerSecond + uint64_t(ts.tv_nsec) / 100u;
}

struct timespec TimespecFromFileTime(FILETIME ft)
{
    struct timespec ts {};
    ts.tv_sec = time_t(int64_t(ft / kFileTimeTicksPerSecond) - int64_t(kFileTimeUnixEpoch));
    ts.tv_nsec = long(ft % kFileTimeTicksPerSecond) * 100;
    return ts;
}

int64_t FileTimeDifference(FILETIME a, FILETIME b)
{
    if (a >= b) {
        const uint64_t d = a - b;
        return d > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(d);
    }
    const uint64_t d = b - a;
    // Saturates at both ends instead of wrapping.
    return d > uint64_t(INT64_MAX) ? INT64_MIN : -int64_t(d);
}

FILETIME FileTimeNow()
{
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return FileTimeFromTimespec(ts);
}

FILETIME FileSystemTimeNow()
{
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return FileTimeFromTimespec(ts);
}
