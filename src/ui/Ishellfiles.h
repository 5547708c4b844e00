#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

class QWidget;

// The drop target of a window: file and folder drops from the desktop reach
// the owner's callback as local paths, in their order. The paths are copied
// out of the drop and handed over in a queued call, so the drop's source is
// never blocked; while the callback runs (it may open modal dialogs) the
// window takes no further drop.
class IShellFile : public QObject {
    Q_OBJECT

public:
    // paths; accept: whether drops are taken again afterwards.
    using Callback = std::function<void(const QStringList& paths, bool& accept)>;

    explicit IShellFile(QWidget* window);
    ~IShellFile() override;

    void SetCallback(Callback callback) { callback_ = std::move(callback); }
    // Drops are taken only while on and a callback is set.
    void SetAccept(bool on);
    bool Accepting() const { return accepting_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void HandleDropFiles(const QStringList& paths);

    QWidget* window_;
    bool accepting_ = false;
    Callback callback_;
};
