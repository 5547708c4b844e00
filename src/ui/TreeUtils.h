#pragma once

// Helpers over the windows' tree and list views. A tree node keeps the
// pointer of the record it shows (the data model keeps its own records
// there) and its image indexes in item data roles, so that code and tests
// read indexes, never pixels.

#include <QPoint>
#include <QString>
#include <QTreeWidgetItem>

#include <functional>
#include <list>
#include <unordered_map>
#include <vector>

class QListWidget;
class QListWidgetItem;
class QTreeWidget;
class QTreeView;
class QHeaderView;

// Item data roles of a tree node (column 0).
enum TreeNodeRole : int {
    ImageIndexRole = Qt::UserRole + 1,
    SelectedIndexRole,
    StateIndexRole,
    OverlayIndexRole,
};

// One node of a tree view. When it is destroyed, the tree's deletion event
// (TTreeNode::OnDeletion of its tree, see TNodeTree) runs first, so that a
// record pointing at the node can forget it.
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

private:
    int IndexOf(TreeNodeRole role) const
    {
        const QVariant v = data(0, role);
        return v.isValid() ? v.toInt() : -1;
    }
};

// Nodes in the order they were selected. Adding, removing and finding a node
// take constant time, so that a selection of many nodes costs nothing per
// node when one of them is deleted.
class TSelectionOrder {
public:
    // Appends the node unless it is there already.
    void Append(TTreeNode* node);
    // Nothing when the node is not there.
    void Erase(TTreeNode* node);
    bool Contains(TTreeNode* node) const { return where_.count(node) > 0; }
    void Assign(const std::vector<TTreeNode*>& nodes);
    void Clear();
    size_t Size() const { return order_.size(); }
    bool Empty() const { return order_.empty(); }
    // Null when empty.
    TTreeNode* Front() const { return order_.empty() ? nullptr : order_.front(); }
    std::vector<TTreeNode*> Nodes() const { return {order_.begin(), order_.end()}; }

private:
    std::list<TTreeNode*> order_;
    std::unordered_map<const TTreeNode*, std::list<TTreeNode*>::iterator> where_;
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
