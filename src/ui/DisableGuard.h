#pragma once

#include <QPointer>
#include <QWidget>

// Disables a window for its scope and gives it back the enabled state it had,
// also when an exception leaves the scope. Nested guards keep the window
// disabled until the outermost one ends.
class TDisableGuard {
public:
    explicit TDisableGuard(QWidget* window) : window_(window), wasEnabled_(window && window->isEnabled())
    {
        if (window_)
            window_->setEnabled(false);
    }
    ~TDisableGuard()
    {
        if (window_ && wasEnabled_)
            window_->setEnabled(true);
    }
    TDisableGuard(const TDisableGuard&) = delete;
    TDisableGuard& operator=(const TDisableGuard&) = delete;

private:
    QPointer<QWidget> window_;
    bool wasEnabled_;
};
