#include "ui/SourceResultsPlacement.h"

#include "ui/TreeListView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Runs an action once, as the watched window is about to show.
class TBeforeShow : public QObject {
public:
    TBeforeShow(QWidget& window, std::function<void()> action) : QObject(&window), action_(std::move(action))
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && action_) {
            watched->removeEventFilter(this);
            std::exchange(action_, nullptr)();
        }
        return false;
    }

private:
    std::function<void()> action_;
};

QRect OnScreen(const QWidget& widget, QRect rect)
{
    return QRect(widget.mapToGlobal(rect.topLeft()), rect.size());
}

} // namespace

QRect AwayFromRow(const TDialogRoom& room)
{
    const QRect& tree = room.tree;
    const QRect& row = room.row;
    QRect half = tree;
    if (row.isNull() || row.center().y() < tree.center().y())
        half.setTop(std::max(tree.center().y() + 1, row.isNull() ? tree.top() : row.bottom() + 1));
    else
        half.setBottom(std::min(tree.center().y(), row.top() - 1));
    return room.screen.isEmpty() ? half : half.intersected(room.screen);
}

QPoint DialogPlace(const TDialogRoom& room, QSize frame)
{
    const QRect& window = room.window;
    const QRect& tree = room.tree;
    const QRect& row = room.row;
    const QRect& filters = room.filters;
    const QRect& screen = room.screen;
    const bool rowInUpperHalf = row.isNull() || row.center().y() < tree.center().y();
    const int middle = rowInUpperHalf ? tree.top() + tree.height() * 3 / 4 : tree.top() + tree.height() / 4;
    const int away = middle - frame.height() / 2;
    const bool fitsOverTree = frame.width() <= tree.width();
    const int overTree = fitsOverTree ? tree.center().x() - frame.width() / 2 : tree.left();

    // Over the tree on the half away from the row; else beside, below or
    // above the window; else over it, clear of the filter list and the row.
    std::vector<QPoint> places;
    if (const QRect half = AwayFromRow(room); frame.width() <= half.width() && frame.height() <= half.height())
        places.emplace_back(half.left() + (half.width() - frame.width()) / 2,
                            half.top() + (half.height() - frame.height()) / 2);
    places.insert(places.end(), {{window.left() - frame.width(), away},
                                 {window.right() + 1, away},
                                 {overTree, window.bottom() + 1},
                                 {overTree, window.top() - frame.height()},
                                 {overTree, away},
                                 {overTree, filters.bottom() + 1},
                                 {overTree, filters.top() - frame.height()}});
    if (!row.isNull())
        places.insert(places.end(), {{overTree, row.bottom() + 1}, {overTree, row.top() - frame.height()}});

    const int lastLeft = std::max(screen.left(), screen.x() + screen.width() - frame.width());
    const int lastTop = std::max(screen.top(), screen.y() + screen.height() - frame.height());
    const auto onScreen = [&](QPoint place) {
        if (screen.isEmpty())
            return place;
        return QPoint(std::clamp(place.x(), screen.left(), lastLeft), std::clamp(place.y(), screen.top(), lastTop));
    };
    const auto covered = [](const QRect& a, const QRect& b) {
        const QRect both = a.intersected(b);
        return qint64(both.width()) * both.height();
    };
    // The first place that hides nothing where it was meant to be, else the
    // first that hides nothing once pushed onto the screen, else the one
    // that hides least of the row, then of the filters.
    std::optional<QPoint> pushed;
    QPoint best;
    constexpr qint64 kAll = std::numeric_limits<qint64>::max();
    std::pair<qint64, qint64> least{kAll, kAll};
    for (const QPoint& candidate : places) {
        const QPoint place = onScreen(candidate);
        const QRect dialog(place, frame);
        const std::pair<qint64, qint64> hidden{covered(dialog, row), covered(dialog, filters)};
        if (hidden == std::pair<qint64, qint64>{0, 0}) {
            if (place == candidate)
                return place;
            if (!pushed)
                pushed = place;
        } else if (hidden < least) {
            least = hidden;
            best = place;
        }
    }
    return pushed.value_or(best);
}

TDialogRoom RoomAroundRow(const QWidget& window, const QWidget& tree, const TTreeListViewTree& rows,
                          const TTreeNode* row, const QWidget& filters)
{
    TDialogRoom room;
    room.window = window.frameGeometry();
    const QRect inner = window.geometry();
    room.frame = QMargins(inner.left() - room.window.left(), inner.top() - room.window.top(),
                          room.window.right() - inner.right(), room.window.bottom() - inner.bottom());
    room.tree = OnScreen(tree, tree.rect());
    room.filters = OnScreen(filters, filters.rect());
    if (row) {
        const QRect rect = rows.visualItemRect(row);
        if (rect.isValid())
            room.row = OnScreen(*rows.viewport(), QRect(0, rect.top(), rows.viewport()->width(), rect.height()));
    }
    if (const QScreen* screen = window.screen())
        room.screen = screen->availableGeometry();
    return room;
}

void PlaceAsItShows(QWidget& dialog, std::function<TDialogRoom()> room)
{
    // A message box takes its size from its text only as it shows: it is
    // placed then, before it reaches the screen.
    new TBeforeShow(dialog, [&dialog, room = std::move(room)] {
        QEvent layout(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(&dialog, &layout);
        const TDialogRoom around = room();
        const QMargins& m = around.frame;
        const QPoint frame = DialogPlace(around, dialog.size().grownBy(m));
        // Placed by its inside, the frame's thickness added: a window the
        // window manager has not framed yet takes a move for its inside, and
        // its frame would then stand a title bar higher than meant.
        dialog.setGeometry(QRect(frame + QPoint(m.left(), m.top()), dialog.size()));
    });
}
