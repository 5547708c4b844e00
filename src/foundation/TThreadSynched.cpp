/*
 * Dispatches Qt events at most once per tick, and extends TThread with sleeping, yielding,
 * stopping and a wait that keeps a UI responsive. WaitWithUI disables the form's parent while it
 * waits and restores that parent's previous enabled state afterwards.
 */
#include "foundation/TThreadSynched.h"

#include "foundation/Log.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVariant>

#include <atomic>
#include <thread>

namespace {

// The tick of the last PumpMessages that dispatched.
std::atomic<uint32_t> lastPumpTick{0};

constexpr int kWaitSliceMs = 500;

} // namespace

void PumpMessages()
{
    const uint32_t now = GetTickCount();
    // The exchange both records this tick and reveals whether an earlier call already used it. If
    // the previous value equals now, the events were pumped within this tick, so it returns.
    if (lastPumpTick.exchange(now, std::memory_order_relaxed) == now)
        return;
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

TThreadSynched::TThreadSynched(bool createSuspended) : TThread(createSuspended)
{
}

TThreadSynched::~TThreadSynched()
{
    // The thread may still take the lock: it goes only after the thread ended.
    EndAndWait();
}

void TThreadSynched::Sleep(int ms)
{
    ::Sleep(ms > 0 ? uint32_t(ms) : 0u);
}

void TThreadSynched::Yield()
{
    std::this_thread::yield();
}

bool TThreadSynched::Stop(int ms)
{
    Terminate();
    // Stop asks the thread to end and then only waits for it. On time-out it logs and returns
    // false and does not force the thread to end.
    if (WaitFor(ms))
        return true;
    LogFormat(2, u"Thread %X did not end within %d ms; it is left to end by itself.", ThreadID(), ms);
    return false;
}

bool TThreadSynched::WaitWithUI(QObject* form, uint32_t ms)
{
    // The parent may go away while events are dispatched: QPointer notices.
    QPointer<QObject> control = form ? form->parent() : nullptr;
    // A parent without an enabled property is left untouched.
    if (control && !control->property("enabled").isValid())
        control = nullptr;
    bool wasEnabled = false;
    if (control) {
        wasEnabled = control->property("enabled").toBool();
        control->setProperty("enabled", false);
    }

    bool result = true;
    PumpMessages();
    const uint32_t start = GetTickCount();
    while (!WaitFor(kWaitSliceMs)) {
        PumpMessages();
        Yield();
        // Elapsed time is checked only after each 500 ms slice, so the wait can overrun. For
        // example, with ms = 1200 the wait gives up after about 1500 ms.
        if (GetTickCount() - start > ms) {
            result = false;
            break;
        }
    }

    if (control)
        control->setProperty("enabled", wasEnabled);
    return result;
}
