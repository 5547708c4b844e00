#include "LocklessVolume.h"

#include <QFile>

#include <atomic>
#include <cerrno>

#include <dlfcn.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

// The device whose files refuse locks (0: none), and with what.
std::atomic<dev_t> lockless{0};
std::atomic<int> refusal{0};

} // namespace

// Defined here, it stands in front of the C library's for the whole test
// program that links this file.
extern "C" int flock(int fd, int operation) noexcept
{
    using Flock = int (*)(int, int);
    static const Flock system = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
    const dev_t device = lockless.load();
    struct stat st {};
    if (device != 0 && ::fstat(fd, &st) == 0 && st.st_dev == device) {
        errno = refusal.load();
        return -1;
    }
    return system(fd, operation);
}

ScopedLocklessVolume::ScopedLocklessVolume(const QString& folder, int err) : volume_(folder, "64M")
{
    struct stat st {};
    if (!volume_.Mounted() || ::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return;
    refusal = err;
    lockless = st.st_dev;
    mounted_ = true;
}

ScopedLocklessVolume::~ScopedLocklessVolume()
{
    if (mounted_)
        lockless = 0;
}
