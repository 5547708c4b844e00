#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Acts on the next modal dialog of type T as soon as it is shown, so that a
// test can drive code that blocks in exec(). Call it before the code that
// opens the dialog. The result turns true once act has run; the watch ends
// by itself after a generous number of polls when no such dialog comes.
template <typename T>
std::shared_ptr<bool> OnNextModal(std::function<void(T*)> act)
{
    auto acted = std::make_shared<bool>(false);
    auto* timer = new QTimer(qApp);
    auto polls = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, acted, polls, act] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget()); dialog && dialog->isVisible()) {
            timer->stop();
            timer->deleteLater();
            *acted = true;
            act(dialog);
            return;
        }
        if (++*polls > 30000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(5);
    return acted;
}
