// The results window's tree held still while its nodes change: the
// selection, the current node and the scroll position kept by item across
// the change, and the nodes taken out of the view while it runs (put back
// while a question of the command is on screen).

#include "ui/SourceResults.h"

#include "model/Sources.h"
#include "ui/TreeListView.h"

#include <QAbstractItemView>

#include <utility>

TfrmSourceResults::TNodesUpdate::TNodesUpdate(TfrmSourceResults& form, Nodes nodes)
    : form_(form), outer_(form.updateDepth_ == 0)
{
    ++form_.updateDepth_;
    if (!outer_)
        return;
    form_.openUpdate_ = this;
    form_.filtersRead_ = false;
    TTreeNode* root = form_.FirstNode();
    order_.reserve(form_.selOrder_.Size());
    for (TTreeNode* node : form_.selOrder_.Nodes()) {
        StructLink* link = form_.NodeLink(node);
        if (link && !source_)
            source_ = link->GetSource();
        if (link || node == root)
            order_.push_back(link ? link->Item() : nullptr);
    }
    if (!source_)
        source_ = form_.CurrentSource();
    current_ = AsTreeNode(form_.tvFiles->currentItem());
    currentItem_ = ItemOf(current_);
    form_.SelectNodes({});
    if (nodes == Nodes::Apart && root)
        TakeApart();
}

TfrmSourceResults::TNodesUpdate::~TNodesUpdate()
{
    if (outer_) {
        const bool wasApart = apart_;
        if (apart_)
            PutBack();
        ShowSelection(wasApart);
        form_.openUpdate_ = nullptr;
    }
    --form_.updateDepth_;
}

void TfrmSourceResults::TNodesUpdate::ShowWhileAsking(bool asking)
{
    if (!outer_ || asking == asking_)
        return;
    asking_ = asking;
    if (asking) {
        lentApart_ = apart_;
        if (apart_) {
            PutBack();
            ShowSelection(true);
        }
        // The command may hold the view's painting: the rows show all the same.
        updatesBeforeAsking_ = form_.tvFiles->updatesEnabled();
        form_.tvFiles->setUpdatesEnabled(true);
    } else {
        form_.tvFiles->setUpdatesEnabled(updatesBeforeAsking_);
        if (std::exchange(lentApart_, false) && form_.FirstNode()) {
            form_.SelectNodes({});
            TakeApart();
        }
    }
}

void TfrmSourceResults::TNodesUpdate::TakeApart()
{
    top_ = form_.tvFiles->TopItem();
    topItem_ = ItemOf(top_);
    form_.Results.Expansion.Hold(form_.tvFiles);
    rootApart_ = AsTreeNode(form_.tvFiles->takeTopLevelItem(0));
    form_.Results.RootApart = rootApart_;
    apart_ = true;
}

void TfrmSourceResults::TNodesUpdate::PutBack()
{
    form_.Results.RootApart = nullptr;
    form_.tvFiles->insertTopLevelItem(0, std::exchange(rootApart_, nullptr));
    form_.Results.Expansion.Release();
    apart_ = false;
}

void TfrmSourceResults::TNodesUpdate::ShowSelection(bool scrollBack)
{
    std::vector<TTreeNode*> nodes;
    nodes.reserve(order_.size());
    for (Structure* item : order_)
        if (TTreeNode* node = NodeOf(item, !item))
            nodes.push_back(node);
    form_.SelectNodes(nodes);
    if (TTreeNode* node = NodeOf(currentItem_, current_ && !currentItem_);
        node && node != form_.tvFiles->currentItem())
        form_.tvFiles->setCurrentItem(node, 0, QItemSelectionModel::NoUpdate);
    if (TTreeNode* node = NodeOf(topItem_, top_ && !topItem_); scrollBack && node)
        form_.tvFiles->scrollToItem(node, QAbstractItemView::PositionAtTop);
}

Structure* TfrmSourceResults::TNodesUpdate::ItemOf(TTreeNode* node) const
{
    StructLink* link = form_.NodeLink(node);
    return link ? link->Item() : nullptr;
}

TTreeNode* TfrmSourceResults::TNodesUpdate::NodeOf(Structure* item, bool root) const
{
    if (root)
        return form_.FirstNode();
    StructLink* link = item && source_ ? item->FindLink(source_) : nullptr;
    return form_.Results.NodeOf(link);
}
