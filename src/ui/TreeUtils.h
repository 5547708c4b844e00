#pragma once

// Helpers over the windows' tree and list views. A tree node keeps the
// pointer of the record it shows (the data model keeps its own records
// there) and its image indexes in item data roles, so that code and tests
// read indexes, never pixels.

#include <QItemSelectionModel>
#include <QPoint>
#include <QString>
#include <QTreeView>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QListWidget;
class QListWidgetItem;
class QTreeView;
class QHeaderView;
class TTreeNode;

// Item data roles of a tree node (column 0).
enum TreeNodeRole : int {
    ImageIndexRole = Qt::UserRole + 1,
    SelectedIndexRole,
    StateIndexRole,
    OverlayIndexRole,
};

class TNodeModel;

// A tree of TTreeNode over its own item model: the nodes are the model's
// rows, a few dozen bytes each (a tree may hold a node per copy of a large
// source). It offers the item calls of a tree widget, in nodes.
class TNodeTree : public QTreeView {
    Q_OBJECT

public:
    explicit TNodeTree(QWidget* parent = nullptr);
    ~TNodeTree() override;

    // Raised for every node deleted while it belongs to this tree (children
    // first), before it is gone.
    std::function<void(TTreeNode* node)> OnDeletion;
    // The text of a node that stores none in column 0 (the owner's nodes
    // then keep no copy of it).
    std::function<QString(const TTreeNode* node)> OnNodeText;

    int columnCount() const;
    void setColumnCount(int columns);
    // A header section's data (text, alignment, icon).
    QVariant HeaderData(int section, int role) const;
    void SetHeaderData(int section, int role, const QVariant& value);

    // The hidden parent of the top-level nodes.
    TTreeNode* invisibleRootItem() const;
    int topLevelItemCount() const;
    TTreeNode* topLevelItem(int row) const;
    int indexOfTopLevelItem(const TTreeNode* node) const;
    void addTopLevelItem(TTreeNode* node);
    void insertTopLevelItem(int row, TTreeNode* node);
    // The node leaves the tree with its children; null for no such row.
    TTreeNode* takeTopLevelItem(int row);
    // Deletes every node in one reset of the view; none raises the deletion
    // event.
    void RemoveEveryNode();

    TTreeNode* itemFromIndex(const QModelIndex& index) const;
    QModelIndex indexFromItem(const TTreeNode* node, int column = 0) const;
    TTreeNode* currentItem() const;
    void setCurrentItem(TTreeNode* node, int column = 0);
    void setCurrentItem(TTreeNode* node, int column, QItemSelectionModel::SelectionFlags command);
    QList<TTreeNode*> selectedItems() const;
    TTreeNode* itemAt(QPoint pos) const;
    TTreeNode* itemBelow(const TTreeNode* node) const;
    // The row's rectangle across its visible columns.
    QRect visualItemRect(const TTreeNode* node) const;
    void scrollToItem(const TTreeNode* node, QAbstractItemView::ScrollHint hint = EnsureVisible);

Q_SIGNALS:
    void itemSelectionChanged();
    void currentItemChanged(TTreeNode* current, TTreeNode* previous);
    void itemExpanded(TTreeNode* node);
    void itemCollapsed(TTreeNode* node);
    void itemDoubleClicked(TTreeNode* node, int column);

private:
    TNodeModel* model_;
};

// One node of a tree view. When it is destroyed, the tree's deletion event
// (OnDeletion of its TNodeTree) runs first, so that a
// record pointing at the node can forget it. Its image indexes lie in the
// node itself; a node that stores no text in column 0 shows what its tree's
// OnNodeText gives. Other data (texts of further columns, indexes that do
// not fit) lies apart, made when first set.
class TTreeNode {
public:
    TTreeNode();
    ~TTreeNode();
    TTreeNode(const TTreeNode&) = delete;
    TTreeNode& operator=(const TTreeNode&) = delete;

    void* Data = nullptr;

    int ImageIndex() const { return IndexOf(ImageIndexRole); }
    int SelectedIndex() const { return IndexOf(SelectedIndexRole); }
    int StateIndex() const { return IndexOf(StateIndexRole); }
    int OverlayIndex() const { return IndexOf(OverlayIndexRole); }
    void SetIndex(TreeNodeRole role, int index) { setData(0, role, index); }

    // Null for a top-level node, as for one outside any tree.
    TTreeNode* parent() const;
    TTreeNode* Parent() const { return parent(); }
    int childCount() const { return children_ ? int(children_->size()) : 0; }
    TTreeNode* child(int i) const { return i >= 0 && i < childCount() ? (*children_)[size_t(i)] : nullptr; }
    TTreeNode* Child(int i) const { return child(i); }
    int indexOfChild(const TTreeNode* node) const;
    // A node that has a parent already is left alone.
    void addChild(TTreeNode* node);
    void addChildren(const QList<TTreeNode*>& nodes);
    void insertChild(int row, TTreeNode* node);
    void insertChildren(int row, const QList<TTreeNode*>& nodes);
    TTreeNode* takeChild(int row);
    QList<TTreeNode*> takeChildren();

    // The tree the node belongs to; null while apart from any.
    TNodeTree* treeWidget() const;

    QString text(int column) const { return data(column, Qt::DisplayRole).toString(); }
    void setText(int column, const QString& text) { setData(column, Qt::DisplayRole, text); }
    QVariant data(int column, int role) const;
    void setData(int column, int role, const QVariant& value);

    bool isExpanded() const;
    void setExpanded(bool expanded);
    bool isSelected() const;

private:
    friend class TSelectionOrder;
    friend class TNodeModel;
    struct Extra;

    int IndexOf(TreeNodeRole role) const
    {
        const QVariant v = data(0, role);
        return v.isValid() ? v.toInt() : -1;
    }
    // The place in indexes_ of an index role of column 0; -1 for any other.
    static int IndexSlot(int column, int role)
    {
        return column == 0 && role >= ImageIndexRole && role <= OverlayIndexRole ? role - ImageIndexRole : -1;
    }
    bool IsRoot() const;
    // The model of the tree the node belongs to; null while apart.
    TNodeModel* Model() const;
    void Changed();

    TTreeNode* parent_ = nullptr; // the model's root for a top-level node
    // Made for the first child: most nodes have none.
    std::unique_ptr<std::vector<TTreeNode*>> children_;
    std::unique_ptr<Extra> extra_;
    // The node's place in its tree's selection order; -1 when not in it.
    int32_t selectionSlot_ = -1;
    // Where the node last was among its parent's children.
    mutable int32_t row_ = 0;
    // Index roles set to a value that fits; kNoIndex when not set here.
    static constexpr int16_t kNoIndex = INT16_MIN;
    int16_t indexes_[4] = {kNoIndex, kNoIndex, kNoIndex, kNoIndex};
};

// Nodes in the order they were selected. Adding, removing and finding a
// node take constant time (each node keeps its place), so that a selection
// of many nodes costs nothing per node when one of them is deleted. A node
// is in one order at most; a node being deleted must be erased first.
class TSelectionOrder {
public:
    // Appends the node unless it is there already.
    void Append(TTreeNode* node);
    // Nothing when the node is not there.
    void Erase(TTreeNode* node);
    bool Contains(const TTreeNode* node) const { return node && node->selectionSlot_ >= 0; }
    void Assign(const std::vector<TTreeNode*>& nodes);
    void Clear();
    size_t Size() const { return live_; }
    bool Empty() const { return live_ == 0; }
    // Null when empty.
    TTreeNode* Front() const { return live_ ? slots_[head_] : nullptr; }
    std::vector<TTreeNode*> Nodes() const;

private:
    // Erased nodes leave a null slot; the slots are packed again once
    // more than half of them are empty.
    void Pack();

    std::vector<TTreeNode*> slots_;
    size_t live_ = 0;
    size_t head_ = 0; // the first slot in use, while any is
};

// Every item of a TNodeTree is a TTreeNode.
inline TTreeNode* AsTreeNode(TTreeNode* node)
{
    return node;
}

// A new last child of parent; without a parent a new last root node. Data
// and images at their defaults (null, -1).
TTreeNode* AddTreeNode(TNodeTree* tree, TTreeNode* parent, const QString& text);
// Copies text, data, image indexes, children (recursively, in order) and
// expanded state of source into target.
void CopyTreeNode(TTreeNode* target, const TTreeNode* source);
// The node at pos (viewport coordinates), which becomes the selected one;
// on empty space the selection is cleared and null returned.
TTreeNode* SelectNodeUnderCursor(TNodeTree* tree, QPoint pos);
// Sets image and selected index together; nothing for a null node.
void SetNodeImage(TTreeNode* node, int image);
// Nothing for a null node.
void ClearNodeData(TTreeNode* node);
// Sizes a section to its content; unless narrower is allowed, never below
// the width its header text needs.
void AutoSizeListColumn(QHeaderView* header, int section, bool allowNarrower);
// The list item at pos (viewport coordinates), null when none. When onCheck
// is given and the list shows check boxes, *onCheck says whether pos lies
// on the item's check box; without check boxes *onCheck is left alone.
QListWidgetItem* ListItemUnderCursor(QListWidget* list, QPoint pos, bool* onCheck);
