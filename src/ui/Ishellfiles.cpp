/*
 * Filters the drag and drop events of one window and turns a drop of local files into a queued
 * callback with their paths. Drops count only while accepting_ is on, which SetAccept allows only
 * with a callback set. A drop turns accepting_ off until the callback has run and its accept
 * answer comes back.
 */
#include "ui/Ishellfiles.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace {

QStringList LocalPaths(const QMimeData* data)
{
    QStringList paths;
    // Non-local URLs are left out; a drop made only of them counts as empty and is refused.
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths << url.toLocalFile();
    return paths;
}

} // namespace

// The window is the QObject parent, so this filter is deleted together with it.
IShellFile::IShellFile(QWidget* window) : QObject(window), window_(window)
{
    window_->installEventFilter(this);
}

IShellFile::~IShellFile()
{
    window_->removeEventFilter(this);
}

void IShellFile::SetAccept(bool on)
{
    const bool effective = on && callback_ != nullptr;
    // An unchanged state returns early, so setAcceptDrops is called only on a change.
    if (effective == accepting_)
        return;
    accepting_ = effective;
    window_->setAcceptDrops(effective);
}

bool IShellFile::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* e = static_cast<QDropEvent*>(event);
        if (accepting_ && !LocalPaths(e->mimeData()).isEmpty())
            e->acceptProposedAction();
        else
            e->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        const QStringList paths = accepting_ ? LocalPaths(e->mimeData()) : QStringList();
        if (paths.isEmpty()) {
            e->ignore();
            return true;
        }
        e->acceptProposedAction();
        // Turned off before the queued call runs, so a second drop that arrives in the meantime is
        // refused.
        SetAccept(false);
        QMetaObject::invokeMethod(this, [this, paths] { HandleDropFiles(paths); }, Qt::QueuedConnection);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

void IShellFile::HandleDropFiles(const QStringList& paths)
{
    window_->activateWindow();
    window_->raise();
    bool accept = true;
    if (callback_)
        callback_(paths, accept);
    SetAccept(accept);
}
