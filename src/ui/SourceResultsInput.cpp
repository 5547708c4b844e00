#include "ui/SourceResultsInput.h"

#include "ui/SourceResultsUpdate.h"
#include "ui/TreeListView.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include <utility>
#include <vector>

void TResultsKeys::Pressed(const QObject* in, int key, Qt::KeyboardModifiers modifiers, bool autoRepeat)
{
    // A key held down repeats: it neither starts nor ends anything.
    if (autoRepeat)
        return;
    altIn_ = key == Qt::Key_Alt && (modifiers & ~Qt::AltModifier) == Qt::NoModifier ? in : nullptr;
    if (key == Qt::Key_Space)
        spaceIn_ = modifiers == Qt::NoModifier ? in : nullptr;
}

TResultsKeys::Completed TResultsKeys::Released(const QObject* in, int key, bool autoRepeat)
{
    if (autoRepeat)
        return Completed::Nothing;
    if (key == Qt::Key_Alt) {
        const bool lone = altIn_ && altIn_ == in;
        altIn_ = nullptr;
        return lone ? Completed::LoneAlt : Completed::Nothing;
    }
    if (key == Qt::Key_Space) {
        const bool plain = spaceIn_ && spaceIn_ == in;
        spaceIn_ = nullptr;
        return plain ? Completed::PlainSpace : Completed::Nothing;
    }
    return Completed::Nothing;
}

void TResultsKeys::Interrupted()
{
    altIn_ = nullptr;
    spaceIn_ = nullptr;
}

// ---------------------------------------------------------------------------
// The window's input

TResultsInput::TResultsInput(Site site) : site_(std::move(site)) {}

void TResultsInput::tvFilesDblClick()
{
    if (!site_.tree->Selection.Empty())
        site_.tree->Select({});
    else
        site_.selectFiles();
}

bool TResultsInput::tvFilesKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    TTreeListViewTree& view = site_.tree->View;
    TTreeNode* n = site_.tree->Selection.Front();
    if ((key == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
        (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        // The menu stands beside the current row, one of the rows it acts
        // on; with none selected it offers no command on a row, and stands
        // at the top, where Select Files starts from.
        site_.tree->CurrentOntoSelection();
        if (n)
            return false; // the view opens it at its current row
        site_.openTreeMenu(view.viewport()->mapToGlobal(QPoint(0, 0)));
        return true;
    }
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && (modifiers & Qt::ControlModifier)) {
        if (n)
            site_.nextSelection(key == Qt::Key_Up);
        // Only the selection turns: the view must not move its current node
        // as well.
        return true;
    }
    return false;
}

void TResultsInput::tvFilesKeyUp(TResultsKeys::Completed completed)
{
    if (completed == TResultsKeys::Completed::PlainSpace) {
        // Ctrl+Space toggles the current row's selection and stays in the
        // tree, also when Ctrl is let go before Space.
        site_.list->setFocus();
        return;
    }
    if (completed != TResultsKeys::Completed::LoneAlt)
        return;
    TTreeListViewTree& view = site_.tree->View;
    TTreeNode* n = site_.tree->Selection.Front();
    QPoint point;
    if (n) {
        view.setCurrentItem(n, 0, QItemSelectionModel::NoUpdate);
        const QRect r = view.visualItemRect(n);
        point = QPoint(r.left() + (r.right() - r.left()) / 2, r.top() + (r.bottom() - r.top()) / 2);
    }
    site_.openTreeMenu(view.viewport()->mapToGlobal(point));
}

void TResultsInput::lvFilesKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    // The menu opens beside the list's selected row, whose copy its commands
    // take: the rows of the row the caption names are there first.
    if ((key == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
        (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier))
        site_.showListNow();
}

void TResultsInput::lvFilesKeyUp(TResultsKeys::Completed completed)
{
    if (completed == TResultsKeys::Completed::PlainSpace)
        site_.tree->View.setFocus();
}

void TResultsInput::tvFilesMouseDown(Qt::MouseButton button)
{
    if (button == Qt::RightButton)
        rightButtonDown_ = true;
}

void TResultsInput::tvFilesMouseUp(Qt::MouseButton button, QPoint pos, QPoint globalPos)
{
    if (button != Qt::RightButton)
        return;
    if (rightButtonDown_) {
        if (site_.tree->Selection.Size() < 2) {
            TTreeNode* node = SelectNodeUnderCursor(&site_.tree->View, pos);
            site_.tree->Select(node ? std::vector<TTreeNode*>{node} : std::vector<TTreeNode*>{});
        }
        rightButtonDown_ = false;
    }
    site_.openTreeMenu(globalPos);
}

bool TResultsInput::lvFilesMouse(const QEvent& event)
{
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // The rows under the pointer are about to give way to the copies of
        // the row the caption names: the click was aimed at a copy no longer
        // shown, and a command would act on another one. So is the double
        // click whose first press came so (press, release, double click).
        const bool pending = site_.showListNow();
        staleListClick_ = pending || (event.type() == QEvent::MouseButtonDblClick && staleListClick_);
        return staleListClick_;
    }
    case QEvent::MouseButtonRelease: return staleListClick_;
    case QEvent::ContextMenu:
        return staleListClick_ && static_cast<const QContextMenuEvent&>(event).reason() == QContextMenuEvent::Mouse;
    default: return false;
    }
}

bool TResultsInput::Filter(QObject* watched, QEvent* event)
{
    TTreeListViewTree* tree = &site_.tree->View;
    TTreeListViewTree* list = site_.list;
    const auto keyEvent = [event] { return static_cast<QKeyEvent*>(event); };
    if ((watched == tree || watched == list) &&
        (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        // A key that a shortcut takes goes no further than its override:
        // it is seen there, so that Alt with it is no lone Alt.
        keys_.Pressed(watched, keyEvent()->key(), keyEvent()->modifiers(), keyEvent()->isAutoRepeat());
    } else if ((watched == tree || watched == list) && event->type() == QEvent::FocusOut) {
        keys_.Interrupted();
    }
    if (watched == tree) {
        if (event->type() == QEvent::KeyPress)
            return tvFilesKeyDown(keyEvent()->key(), keyEvent()->modifiers());
        if (event->type() == QEvent::KeyRelease)
            tvFilesKeyUp(keys_.Released(watched, keyEvent()->key(), keyEvent()->isAutoRepeat()));
    } else if (watched == tree->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            keys_.Interrupted(); // Alt with a click is no lone Alt
            tvFilesMouseDown(e->button());
            return e->button() == Qt::RightButton; // the selection changes on the release
        }
        case QEvent::Wheel: keys_.Interrupted(); break; // nor is Alt with the wheel
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::RightButton)
                break;
            tvFilesMouseUp(e->button(), e->position().toPoint(), e->globalPosition().toPoint());
            return true;
        }
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                tvFilesDblClick();
                return true;
            }
            break;
        default: break;
        }
    } else if (watched == list->viewport()) {
        return lvFilesMouse(*event);
    } else if (watched == list && event->type() == QEvent::KeyPress) {
        lvFilesKeyDown(keyEvent()->key(), keyEvent()->modifiers());
    } else if (watched == list && event->type() == QEvent::KeyRelease) {
        lvFilesKeyUp(keys_.Released(watched, keyEvent()->key(), keyEvent()->isAutoRepeat()));
    }
    return false;
}
