#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>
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

// While it lives, a modal dialog of none of the Expected types fails the test
// and is closed unanswered: a flow that asks what the test did not foresee
// then ends at once, where its waiters would wait for ever.
template <class... Expected>
class OnlyModals {
public:
    OnlyModals()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [] { Poll(); });
        timer_.start();
    }
    OnlyModals(const OnlyModals&) = delete;
    OnlyModals& operator=(const OnlyModals&) = delete;

private:
    static void Poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || (dynamic_cast<Expected*>(modal) || ...))
            return;
        // A box's text says what went wrong; its title seldom does.
        const auto* box = qobject_cast<QMessageBox*>(modal);
        ADD_FAILURE() << "an unexpected dialog came up: " << modal->metaObject()->className() << " \""
                      << modal->windowTitle().toStdString() << "\""
                      << (box ? " saying \"" + box->text().toStdString() + "\"" : std::string());
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }

    QTimer timer_;
};
