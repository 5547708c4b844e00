#pragma once

// A tree view with extra columns: the first column is the tree itself, every
// further column is painted from texts its owner supplies per node through
// OnColumnDataGet. A click on a column header fits that column to its widest
// text among the rows on screen.

#include "ui/TreeUtils.h"

#include <QFrame>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>
#include <vector>

class QHeaderView;
class QMenu;
class TImageList;
class TTreeListView;

// Whether the extra columns of a row are painted (true) or left blank.
using TColumnDataAddEvent = std::function<bool(TTreeListView* pCtl, TTreeNode* pNode)>;
// The text of one cell; asText comes in empty. column is 1 or more.
using TColumnDataGetEvent = std::function<void(TTreeListView* pCtl, TTreeNode* pNode, QString& asText, int column)>;

// The tree inside a TTreeListView: read-only, row select, single selection.
// Its nodes are TTreeNode; each node's image and state image come from one
// image list and are drawn side by side (state image first).
class TTreeListViewTree : public TNodeTree {
    Q_OBJECT

public:
    explicit TTreeListViewTree(QWidget* parent = nullptr);

    // Images and state images; not owned; null draws none.
    void SetImages(const TImageList* images);
    const TImageList* Images() const { return images_; }

    // The selected node; null when none.
    TTreeNode* Selected() const;
    // Selects node alone (null clears the selection) and makes it current.
    void Select(TTreeNode* node);
    // Selects exactly these nodes in one change of the selection, one range
    // per run of adjacent siblings, whatever their number; the current node
    // stays. Raises no selection signal: the caller knows what it selected.
    void SelectNodes(const std::vector<TTreeNode*>& nodes);
    // Collapses every node without a signal; returns the nodes that were
    // expanded (those with children).
    std::vector<TTreeNode*> CollapseAllQuietly();
    // Expands these nodes without a signal, in one layout.
    void ExpandQuietly(const std::vector<TTreeNode*>& nodes);
    TTreeNode* NodeFromIndex(const QModelIndex& index) const { return itemFromIndex(index); }
    QModelIndex IndexOfNode(TTreeNode* node) const { return indexFromItem(node); }
    // The first row on screen; null for an empty tree.
    TTreeNode* TopItem() const;
    // Deletes every node, each with its deletion event.
    void ClearNodes();

    // The pop-up menu that the Menu key and Shift+F10 open at the current
    // node, as a right click opens it at the mouse; none when null.
    QPointer<QMenu> PopupMenu;
    // Where the keyboard opens the pop-up menu, in viewport coordinates: at
    // the current node, or at the top of the view when there is none.
    QPoint PopupPosition() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    const TImageList* images_ = nullptr;
};

class TTreeListView : public QFrame {
    Q_OBJECT

public:
    // One header section.
    struct TColumn {
        QString Text;
        int Width = 50;
        Qt::Alignment Alignment = Qt::AlignLeft;
        int ImageIndex = -1;
    };

    explicit TTreeListView(QWidget* parent = nullptr);
    ~TTreeListView() override;

    TTreeListViewTree* const pTreeView;
    QHeaderView* const pTHeader;
    TColumnDataAddEvent OnColumnDataAdd;
    TColumnDataGetEvent OnColumnDataGet;

    std::vector<TColumn> ColumnsGet() const;
    void ColumnsSet(const std::vector<TColumn>& columns);
    const TImageList* ColumnsIListGet() const { return columnImages_; }
    void ColumnsIListSet(const TImageList* images);
    // Buttons (sections can be clicked) or flat.
    void ColumnsStyleSet(bool buttons);
    bool ColumnsVisibleGet() const;
    void ColumnsVisibleSet(bool visible);

    // Paints every row again, columns included.
    void ColumnsRefresh();
    // Fits the section to its widest text among the rows on screen; a
    // negative minimum stands for 29.
    void ColumnFit(int section, int minimum);
    // Header events: a click fits the section, a resize repaints.
    void AdjustColumn(int section);
    void ResizeColumn(int section);

    // What the events give for the cell; empty when OnColumnDataAdd refuses
    // the row or no event is set. column >= 1.
    QString CellText(TTreeNode* node, int column);
    // The row's extra columns are painted.
    bool RowHasColumns(TTreeNode* node);

private:
    const TImageList* columnImages_ = nullptr;
    std::vector<int> imageIndexes_;
};

// Draws a row of a TTreeListView: state image and image beside the label in
// the first column, the owner's texts in the others.
class TTreeListDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit TTreeListDelegate(TTreeListView* owner);

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    TTreeListView* owner_;
};
