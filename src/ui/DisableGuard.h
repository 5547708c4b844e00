#pragma once

#include <QPointer>
#include <QWidget>

// Disables a window for its scope and gives it back the enabled state it had,
// also when an exception leaves the scope. Nested guards keep the window
// disabled until the outermost one ends.
//
// Disabling the widget that has the keyboard focus moves the focus on to the
// next enabled widget of its window, or drops it, and enabling it again does
// not bring it back: the guard gives the focus back to the widget that had it
// when the scope began, so that a keyboard user goes on where they were.
class TDisableGuard {
public:
    explicit TDisableGuard(QWidget* window) : window_(window), wasEnabled_(window && window->isEnabled())
    {
        if (!window_)
            return;
        if (QWidget* focus = window_->window()->focusWidget();
            wasEnabled_ && focus && (focus == window_ || window_->isAncestorOf(focus)))
            focus_ = focus;
        window_->setEnabled(false);
    }
    ~TDisableGuard()
    {
        if (!window_ || !wasEnabled_)
            return;
        window_->setEnabled(true);
        if (focus_ && focus_->isEnabled() && focus_->isVisible() && focus_->window()->focusWidget() != focus_)
            focus_->setFocus(Qt::OtherFocusReason);
    }
    TDisableGuard(const TDisableGuard&) = delete;
    TDisableGuard& operator=(const TDisableGuard&) = delete;

private:
    QPointer<QWidget> window_;
    bool wasEnabled_;
    QPointer<QWidget> focus_; // had the keyboard focus when the scope began
};
