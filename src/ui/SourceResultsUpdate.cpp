#include "ui/SourceResultsUpdate.h"

#include "model/Structure.h"
#include "ui/TreeListView.h"
#include "ui/Tresults.h"

#include <QAbstractItemView>

#include <algorithm>
#include <optional>
#include <utility>

TTreeNode* TResultsTree::Root() const
{
    return View.topLevelItemCount() > 0 ? AsTreeNode(View.topLevelItem(0)) : nullptr;
}

void TResultsTree::Select(const std::vector<TTreeNode*>& nodes)
{
    Selection.Assign(nodes);
    View.SelectNodes(nodes);
}

void TResultsTree::Asking(bool asking)
{
    if (open_)
        open_->ShowWhileAsking(asking);
}

void TResultsTree::CurrentOntoSelection()
{
    TTreeNode* first = Selection.Front();
    TTreeNode* current = AsTreeNode(View.currentItem());
    if (first && !(current && current->isSelected()))
        View.setCurrentItem(first, 0, QItemSelectionModel::NoUpdate);
}

TNodesUpdate::TNodesUpdate(TResultsTree& tree, Source* shown, Nodes nodes) : tree_(tree), outer_(tree.depth_ == 0)
{
    ++tree_.depth_;
    if (!outer_)
        return;
    tree_.open_ = this;
    tree_.FiltersRead = false;
    TTreeNode* root = tree_.Root();
    order_.reserve(tree_.Selection.Size());
    for (TTreeNode* node : tree_.Selection.Nodes()) {
        StructLink* link = tree_.Results.LinkOf(node);
        if (link && !source_)
            source_ = link->GetSource();
        if (link || node == root)
            order_.push_back(link ? link->Item() : nullptr);
    }
    if (!source_)
        source_ = shown;
    current_ = AsTreeNode(tree_.View.currentItem());
    currentItem_ = ItemOf(current_);
    tree_.Select({});
    if (nodes == Nodes::Apart && root)
        TakeApart();
}

TNodesUpdate::~TNodesUpdate()
{
    TTreeNode* inPlace = nullptr;
    if (outer_) {
        const bool wasApart = apart_;
        if (apart_)
            PutBack();
        inPlace = ShowSelection(wasApart, true);
        tree_.open_ = nullptr;
    }
    --tree_.depth_;
    // Told once the update is over, so that the window follows it like any
    // other move of the current row.
    if (inPlace && tree_.CurrentReplaced)
        tree_.CurrentReplaced(inPlace);
}

void TNodesUpdate::ShowWhileAsking(bool asking)
{
    if (!outer_ || asking == asking_)
        return;
    asking_ = asking;
    if (asking) {
        lentApart_ = apart_;
        if (apart_) {
            PutBack();
            ShowSelection(true, false);
        }
        // The command may hold the view's painting: the rows show all the same.
        updatesBeforeAsking_ = tree_.View.updatesEnabled();
        tree_.View.setUpdatesEnabled(true);
    } else {
        tree_.View.setUpdatesEnabled(updatesBeforeAsking_);
        if (std::exchange(lentApart_, false) && tree_.Root()) {
            tree_.Select({});
            TakeApart();
        }
    }
}

void TNodesUpdate::TakeApart()
{
    top_ = tree_.View.TopItem();
    topItem_ = ItemOf(top_);
    tree_.Results.Expansion.Hold(&tree_.View);
    rootApart_ = AsTreeNode(tree_.View.takeTopLevelItem(0));
    tree_.Results.RootApart = rootApart_;
    apart_ = true;
}

void TNodesUpdate::PutBack()
{
    tree_.Results.RootApart = nullptr;
    tree_.View.insertTopLevelItem(0, std::exchange(rootApart_, nullptr));
    tree_.Results.Expansion.Release();
    apart_ = false;
}

TTreeNode* TNodesUpdate::ShowSelection(bool scrollBack, bool ending)
{
    TTreeNode* current = NodeOf(currentItem_, current_ && !currentItem_);
    TTreeNode* inPlace = !current && currentItem_ ? RowInPlaceOf(currentItem_) : nullptr;
    std::vector<TTreeNode*> nodes;
    nodes.reserve(order_.size() + 1);
    std::optional<size_t> currentAt; // where the current row stood in the selection
    for (Structure* item : order_) {
        if (item && item == currentItem_)
            currentAt = nodes.size();
        if (TTreeNode* node = NodeOf(item, !item))
            nodes.push_back(node);
    }
    // The row in place of a selected current row takes its place in the
    // selection too, once the command is over (while it asks, the rows it
    // acts on are what is selected).
    if (ending && inPlace && currentAt && std::find(nodes.begin(), nodes.end(), inPlace) == nodes.end())
        nodes.insert(nodes.begin() + std::ptrdiff_t(*currentAt), inPlace);
    tree_.Select(nodes);
    if (inPlace)
        current = inPlace;
    if (current && current != tree_.View.currentItem())
        tree_.View.setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    if (TTreeNode* node = NodeOf(topItem_, top_ && !topItem_); scrollBack && node)
        tree_.View.scrollToItem(node, QAbstractItemView::PositionAtTop);
    return inPlace;
}

TTreeNode* TNodesUpdate::RowInPlaceOf(const Structure* gone) const
{
    // The nodes stand in the merged tree's order: the first item after it
    // that has one is the next row (its folders have nodes, so it is in view).
    const StructTree& items = *tree_.Results.Tree;
    for (Structure* item = items.Next(gone, StructTree::AllLevels); item;
         item = items.Next(item, StructTree::AllLevels))
        if (TTreeNode* node = NodeOf(item, false))
            return node;
    TTreeNode* last = tree_.Root();
    while (last && last->isExpanded() && last->childCount() > 0)
        last = last->Child(last->childCount() - 1);
    return last;
}

Structure* TNodesUpdate::ItemOf(TTreeNode* node) const
{
    StructLink* link = tree_.Results.LinkOf(node);
    return link ? link->Item() : nullptr;
}

TTreeNode* TNodesUpdate::NodeOf(Structure* item, bool root) const
{
    if (root)
        return tree_.Root();
    StructLink* link = item && source_ ? item->FindLink(source_) : nullptr;
    return tree_.Results.NodeOf(link);
}
