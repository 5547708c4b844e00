#pragma once

// The one way a test waits for what another thread or process does: on the
// condition itself, never for a time that assumes a speed.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

// Long enough for a loaded machine; a wait this long is a hang.
constexpr int kWaitMs = 60000;

// Whether the waiting thread handles its posted events between looks (a
// window's or a watcher's messages reach it only so).
enum class Events { Left, Handled };

// Looks at done() until it holds, every millisecond, for at most timeoutMs.
// A time-out is a test failure of its own, so that no caller passes it by.
// done()'s last answer.
inline bool WaitUntil(const std::function<bool()>& done, Events events = Events::Left, int timeoutMs = kWaitMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() >= timeoutMs) {
            if (done())
                return true;
            ADD_FAILURE() << "waited " << timeoutMs << " ms in vain";
            return false;
        }
        if (events == Events::Handled)
            QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return true;
}
