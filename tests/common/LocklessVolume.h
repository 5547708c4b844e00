#pragma once

#include "Tmpfs.h"

#include <QString>

// A tmpfs mounted at folder for one scope whose files refuse every flock
// with err, as a file system without such locks does (NFS without its lock
// service answers ENOLCK): the program's flock calls go through the test
// program's own flock, which answers so for a file on that volume and
// passes every other call to the system's. One at a time.
class ScopedLocklessVolume {
public:
    ScopedLocklessVolume(const QString& folder, int err);
    ~ScopedLocklessVolume();
    ScopedLocklessVolume(const ScopedLocklessVolume&) = delete;
    ScopedLocklessVolume& operator=(const ScopedLocklessVolume&) = delete;

    bool Mounted() const { return mounted_; }

private:
    ScopedTmpfs volume_;
    bool mounted_ = false;
};
