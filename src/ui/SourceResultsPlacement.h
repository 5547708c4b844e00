#pragma once

// Where a question or dialog that the results window opens about a row
// stands: clear of that row and of the filter list, on the screen.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

class QWidget;
class TTreeListViewTree;
class TTreeNode;

// What a dialog is placed around, in screen coordinates.
struct TDialogRoom {
    // The window's frame, and how thick that frame is: a dialog's frame is
    // taken to be as thick.
    QRect window;
    QMargins frame;
    // The tree with its frame; the row asked about (null when none shows);
    // the filter list.
    QRect tree;
    QRect row;
    QRect filters;
    // The screen's available area; null when unknown.
    QRect screen;
};

// The half of the tree away from the row (the lower half when there is
// none), without any of the row, as far as the screen shows it.
QRect AwayFromRow(const TDialogRoom& room);

// The top-left corner of a dialog's frame of that size: over the tree on the
// half away from the row when it fits there (AwayFromRow); else beside,
// below or above the window; else over the window, clear of the row and the
// filter list; always within the screen.
QPoint DialogPlace(const TDialogRoom& room, QSize frame);

// The room in the window around a row of the tree (none: no row).
TDialogRoom RoomAroundRow(const QWidget& window, const QWidget& tree, const TTreeListViewTree& rows,
                          const TTreeNode* row, const QWidget& filters);

// Has the dialog's frame stand where DialogPlace says as it shows, at its
// real size; room is read then.
void PlaceAsItShows(QWidget& dialog, std::function<TDialogRoom()> room);
