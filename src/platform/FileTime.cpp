#include "platform/FileTime.h"

FILETIME FileTimeFromTimespec(const struct timespec& ts)
{
    // Times before 1601 cannot be expressed; they clamp to the epoch.
    const int64_t sec = int64_t(ts.tv_sec) + int64_t(kFileTimeUnixEpoch);
    if (sec < 0)
        return 0;
    return uint64_t(sec) * kFileTimeTicksPerSecond + uint64_t(ts.tv_nsec) / 100u;
}

struct timespec TimespecFromFileTime(FILETIME ft)
{
    struct timespec ts {};
    ts.tv_sec = time_t(int64_t(ft / kFileTimeTicksPerSecond) - int64_t(kFileTimeUnixEpoch));
    ts.tv_nsec = long(ft % kFileTimeTicksPerSecond) * 100;
    return ts;
}

FILETIME FileTimeNow()
{
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return FileTimeFromTimespec(ts);
}
