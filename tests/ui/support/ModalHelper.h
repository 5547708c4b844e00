#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

// Waits for the next modal dialog of type T and acts on it from inside the
// event loop of its exec(), so a test can drive a flow that blocks in exec().
// Create it before the call that opens the dialog; the action must close the
// dialog. Destroying the waiter stops the waiting.
template <class T>
class ModalWaiter {
public:
    explicit ModalWaiter(std::function<void(T&)> act) : act_(std::move(act))
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    ModalWaiter(const ModalWaiter&) = delete;
    ModalWaiter& operator=(const ModalWaiter&) = delete;

    // The dialog appeared and the action ran.
    bool Acted() const { return acted_; }

private:
    void Poll()
    {
        T* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer_.stop();
        acted_ = true;
        act_(*dialog);
    }

    std::function<void(T&)> act_;
    QTimer timer_;
    bool acted_ = false;
};
