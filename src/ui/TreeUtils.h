#pragma once

// Helpers over the windows' tree and list views. A tree node keeps the
// pointer of the record it shows (the data model keeps its own records
// there) and its image indexes in item data roles, so that code and tests
// read indexes, never pixels.

#include <QPoint>
#include <QString>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <cstdint>
#include <functional>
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

// A tree of TTreeNode: what its nodes ask of it.
class TNodeTree : public QTreeWidget {
    Q_OBJECT

public:
    using QTreeWidget::QTreeWidget;
    ~TNodeTree() override;

    // Raised for every node deleted while it belongs to this tree (children
    // first), before it is gone.
    std::function<void(TTreeNode* node)> OnDeletion;
    // The text of a node that stores none in column 0 (the owner's nodes
    // then keep no copy of it).
    std::function<QString(const TTreeNode* node)> OnNodeText;
};

// One node of a tree view. When it is destroyed, the tree's deletion event
// (OnDeletion of its TNodeTree) runs first, so that a
// record pointing at the node can forget it. Its image indexes lie in the
// node itself, not in item data (a tree may hold a node per copy of a large
// source); a node that stores no text in column 0 shows what its tree's
// OnNodeText gives.
class TTreeNode : public QTreeWidgetItem {
public:
    static constexpr int Type = QTreeWidgetItem::UserType + 1;

    TTreeNode() : QTreeWidgetItem(Type) {}
    ~TTreeNode() override;

    void* Data = nullptr;

    int ImageIndex() const { return IndexOf(ImageIndexRole); }
    int SelectedIndex() const { return IndexOf(SelectedIndexRole); }
    int StateIndex() const { return IndexOf(StateIndexRole); }
    int OverlayIndex() const { return IndexOf(OverlayIndexRole); }
    void SetIndex(TreeNodeRole role, int index) { setData(0, role, index); }

    TTreeNode* Parent() const { return static_cast<TTreeNode*>(parent()); }
    TTreeNode* Child(int i) const { return static_cast<TTreeNode*>(child(i)); }

    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant& value) override;

private:
    friend class TSelectionOrder;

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

    // The node's place in its tree's selection order; -1 when not in it.
    qsizetype selectionSlot_ = -1;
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

// The node as a TTreeNode, or null for another kind of item.
inline TTreeNode* AsTreeNode(QTreeWidgetItem* item)
{
    return item && item->type() == TTreeNode::Type ? static_cast<TTreeNode*>(item) : nullptr;
}

// A new last child of parent; without a parent a new last root node. Data
// and images at their defaults (null, -1).
TTreeNode* AddTreeNode(QTreeWidget* tree, TTreeNode* parent, const QString& text);
// Copies text, data, image indexes, children (recursively, in order) and
// expanded state of source into target.
void CopyTreeNode(TTreeNode* target, const TTreeNode* source);
// The node at pos (viewport coordinates), which becomes the selected one;
// on empty space the selection is cleared and null returned.
TTreeNode* SelectNodeUnderCursor(QTreeWidget* tree, QPoint pos);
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
