// The results window's input: the keys and the mouse of the tree and of the
// copies list.

#include "ui/SourceResultsInput.h"

#include "ui/SourceResults.h"
#include "ui/SourceResultsCommands.h"
#include "ui/TreeListView.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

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

void TfrmSourceResults::PopupTreeMenu(QPoint globalPos)
{
    Commands->ppmTV->popup(globalPos);
}

void TfrmSourceResults::tvFilesDblClick()
{
    if (!tree_->Selection.Empty())
        SelectNodes({});
    else
        aTVSelectFilesExecute();
}

void TfrmSourceResults::CurrentOntoSelection()
{
    TTreeNode* first = FirstSelectedNode();
    TTreeNode* current = AsTreeNode(tvFiles->currentItem());
    if (first && !(current && current->isSelected()))
        tvFiles->setCurrentItem(first, 0, QItemSelectionModel::NoUpdate);
}

bool TfrmSourceResults::tvFilesKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    TTreeNode* n = FirstSelectedNode();
    if ((key == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
        (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        // The menu stands beside the current row, one of the rows it acts
        // on; with none selected it offers no command on a row, and stands
        // at the top, where Select Files starts from.
        CurrentOntoSelection();
        if (n)
            return false; // the view opens it at its current row
        PopupTreeMenu(tvFiles->viewport()->mapToGlobal(QPoint(0, 0)));
        return true;
    }
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && (modifiers & Qt::ControlModifier)) {
        if (n)
            tvGetNextSel(key == Qt::Key_Up);
        // Only the selection turns: the view must not move its current node
        // as well.
        return true;
    }
    return false;
}

void TfrmSourceResults::tvFilesKeyUp(TResultsKeys::Completed completed)
{
    if (completed == TResultsKeys::Completed::PlainSpace) {
        // Ctrl+Space toggles the current row's selection and stays in the
        // tree, also when Ctrl is let go before Space.
        lvFiles->setFocus();
        return;
    }
    if (completed != TResultsKeys::Completed::LoneAlt)
        return;
    TTreeNode* n = FirstSelectedNode();
    QPoint point;
    if (n) {
        tvFiles->setCurrentItem(n, 0, QItemSelectionModel::NoUpdate);
        const QRect r = tvFiles->visualItemRect(n);
        point = QPoint(r.left() + (r.right() - r.left()) / 2, r.top() + (r.bottom() - r.top()) / 2);
    }
    PopupTreeMenu(tvFiles->viewport()->mapToGlobal(point));
}

void TfrmSourceResults::lvFilesKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    // The menu opens beside the list's selected row, whose copy its commands
    // take: the rows of the row the caption names are there first.
    if ((key == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
        (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier))
        ShowListNow();
}

void TfrmSourceResults::lvFilesKeyUp(TResultsKeys::Completed completed)
{
    if (completed == TResultsKeys::Completed::PlainSpace)
        tvFiles->setFocus();
}

void TfrmSourceResults::tvFilesMouseDown(Qt::MouseButton button)
{
    if (button == Qt::RightButton)
        UiState |= RightButtonDown;
}

void TfrmSourceResults::tvFilesMouseUp(Qt::MouseButton button, QPoint pos, QPoint globalPos)
{
    if (button != Qt::RightButton)
        return;
    if (UiState & RightButtonDown) {
        if (tree_->Selection.Size() < 2) {
            TTreeNode* node = SelectNodeUnderCursor(tvFiles, pos);
            SelectNodes(node ? std::vector<TTreeNode*>{node} : std::vector<TTreeNode*>{});
        }
        UiState &= ~RightButtonDown;
    }
    PopupTreeMenu(globalPos);
}

bool TfrmSourceResults::lvFilesMouse(const QEvent& event)
{
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // The rows under the pointer are about to give way to the copies of
        // the row the caption names: the click was aimed at a copy no longer
        // shown, and a command would act on another one. So is the double
        // click whose first press came so (press, release, double click).
        staleListClick_ = tmrLVRefresh->isActive() || (event.type() == QEvent::MouseButtonDblClick && staleListClick_);
        ShowListNow();
        return staleListClick_;
    case QEvent::MouseButtonRelease: return staleListClick_;
    case QEvent::ContextMenu:
        return staleListClick_ && static_cast<const QContextMenuEvent&>(event).reason() == QContextMenuEvent::Mouse;
    default: return false;
    }
}

bool TfrmSourceResults::event(QEvent* event)
{
    // A command that asks a question blocks this window while it runs.
    if (tree_ && (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowUnblocked))
        tree_->Asking(event->type() == QEvent::WindowBlocked);
    return QDialog::event(event);
}

bool TfrmSourceResults::eventFilter(QObject* watched, QEvent* event)
{
    const auto keyEvent = [event] { return static_cast<QKeyEvent*>(event); };
    if ((watched == tvFiles || watched == lvFiles) &&
        (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        // A key that a shortcut takes goes no further than its override:
        // it is seen there, so that Alt with it is no lone Alt.
        keys_.Pressed(watched, keyEvent()->key(), keyEvent()->modifiers(), keyEvent()->isAutoRepeat());
    } else if ((watched == tvFiles || watched == lvFiles) && event->type() == QEvent::FocusOut) {
        keys_.Interrupted();
    }
    if (watched == tvFiles) {
        if (event->type() == QEvent::KeyPress)
            return tvFilesKeyDown(keyEvent()->key(), keyEvent()->modifiers());
        if (event->type() == QEvent::KeyRelease)
            tvFilesKeyUp(keys_.Released(watched, keyEvent()->key(), keyEvent()->isAutoRepeat()));
    } else if (watched == tvFiles->viewport()) {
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
    } else if (watched == lvFiles->viewport()) {
        if (lvFilesMouse(*event))
            return true;
    } else if (watched == lvFiles && event->type() == QEvent::KeyPress) {
        lvFilesKeyDown(keyEvent()->key(), keyEvent()->modifiers());
    } else if (watched == lvFiles && event->type() == QEvent::KeyRelease) {
        lvFilesKeyUp(keys_.Released(watched, keyEvent()->key(), keyEvent()->isAutoRepeat()));
    } else if (watched == lvFilter->viewport() && event->type() == QEvent::MouseButtonRelease) {
        filterClickPos_ = static_cast<QMouseEvent*>(event)->position().toPoint();
    } else if (watched == edtKey && event->type() == QEvent::KeyPress) {
        return edtKeyKeyUp(static_cast<QKeyEvent*>(event)->key());
    }
    return QDialog::eventFilter(watched, event);
}
