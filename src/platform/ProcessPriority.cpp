#include "platform/ProcessPriority.h"

#include "platform/OsError.h"

#include <QDir>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace {

struct ClassNice {
    uint32_t priorityClass;
    int nice;
};
constexpr ClassNice kClasses[] = {{PriorityClass::High, -10},
                                  {PriorityClass::AboveNormal, -5},
                                  {PriorityClass::Normal, 0},
                                  {PriorityClass::BelowNormal, 5}};

// getpriority may return -1 as a value: errno tells.
bool NiceOf(id_t tid, int& nice)
{
    errno = 0;
    const int value = ::getpriority(PRIO_PROCESS, tid);
    if (value == -1 && errno != 0)
        return false;
    nice = value;
    return true;
}

} // namespace

bool NiceOfPriorityClass(uint32_t priorityClass, int& nice)
{
    for (const ClassNice& c : kClasses)
        if (c.priorityClass == priorityClass) {
            nice = c.nice;
            return true;
        }
    return false;
}

uint32_t GetProcessPriorityClass()
{
    int nice = 0;
    if (!NiceOf(id_t(::getpid()), nice))
        return 0;
    for (const ClassNice& c : kClasses)
        if (c.nice == nice)
            return c.priorityClass;
    return 0;
}

bool SetProcessPriorityClass(uint32_t priorityClass)
{
    int target = 0;
    if (!NiceOfPriorityClass(priorityClass, target)) {
        SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return false;
    }
    int base = 0;
    if (!NiceOf(id_t(::getpid()), base)) {
        CaptureLastError();
        return false;
    }
    const int delta = target - base;
    if (delta == 0)
        return true;
    bool ok = true;
    uint32_t firstError = 0;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : tasks) {
        bool isNumber = false;
        const id_t tid = id_t(name.toUInt(&isNumber));
        int nice = 0;
        if (!isNumber || !NiceOf(tid, nice))
            continue; // the thread has ended meanwhile
        const int wanted = std::clamp(nice + delta, -20, 19);
        if (wanted == nice)
            continue;
        if (::setpriority(PRIO_PROCESS, tid, wanted) != 0 && errno != ESRCH) {
            const uint32_t code = CaptureLastError();
            if (ok)
                firstError = code;
            ok = false;
        }
    }
    if (!ok)
        SetLastError(firstError);
    return ok;
}
