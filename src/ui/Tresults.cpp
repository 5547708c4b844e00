#include "ui/Tresults.h"

#include "foundation/Miscutils.h"
#include "model/Sources.h"
#include "ui/SourceNodes.h"
#include "ui/TreeListView.h"

void TExpansion::Hold(TTreeListViewTree* view)
{
    if (view_ || !view)
        return;
    view_ = view;
    for (TTreeNode* node : view->CollapseAllQuietly())
        expanded_.insert(node);
}

void TExpansion::Release()
{
    if (!view_)
        return;
    std::vector<TTreeNode*> nodes;
    nodes.reserve(expanded_.size());
    for (const TTreeNode* node : expanded_)
        if (node->childCount() > 0)
            nodes.push_back(const_cast<TTreeNode*>(node));
    expanded_.clear();
    TTreeListViewTree* view = std::exchange(view_, nullptr);
    view->ExpandQuietly(nodes);
}

bool TExpansion::IsExpanded(const TTreeNode* node) const
{
    return view_ ? expanded_.count(node) > 0 : node->isExpanded();
}

void TExpansion::Expand(TTreeNode* node)
{
    if (view_)
        expanded_.insert(node);
    else
        node->setExpanded(true);
}

void TResultsNodeView::DeleteNode(LinkNode node)
{
    // Apart from the view a node's deletion raises no event of the view.
    results_.Forget(FromLinkNode(node));
    delete FromLinkNode(node);
}

bool TResultsNodeView::IsExpanded(LinkNode node) const
{
    return results_.Expansion.IsExpanded(FromLinkNode(node));
}

void TResults::SetKeyword(const QString& text)
{
    Keyword = text;
    FillState = text.isEmpty() ? (FillState & ~KeywordOn) : (FillState | KeywordOn);
}

int TResults::IsVisible(StructLink* link, bool force)
{
    const int status = int(link->UpdateStatus());
    if (force)
        return status;
    bool visible = true;
    switch (LinkStatus(status)) {
    case LinkStatus::FileCreate: visible = Options & ShowMissing; break;
    case LinkStatus::FileNewest: visible = Options & ShowSelected; break;
    case LinkStatus::FileUpToDate: visible = Options & ShowUpdated; break;
    case LinkStatus::FileOutdated: visible = Options & ShowOutdated; break;
    default: break;
    }
    if (visible && (FillState & KeywordOn))
        visible = TextPos(link->Item()->NameView(), Keyword) >= 0;
    link->SetVisible(visible);
    return visible ? status : -1;
}

TTreeNode* TResults::FirstNode() const
{
    if (RootApart)
        return RootApart;
    return Nodes && Nodes->topLevelItemCount() > 0 ? AsTreeNode(Nodes->topLevelItem(0)) : nullptr;
}

void TResults::Forget(TTreeNode* node)
{
    for (int i = 0; i < node->childCount(); ++i)
        Forget(node->Child(i));
    if (OnDiscard)
        OnDiscard(node);
}

void TResults::Discard(TTreeNode* start)
{
    const QList<QTreeWidgetItem*> taken = start->takeChildren();
    // Detached nodes raise no deletion event: forget them here, then free
    // them.
    for (QTreeWidgetItem* item : taken)
        if (TTreeNode* node = AsTreeNode(item))
            Forget(node);
    qDeleteAll(taken);
}

TTreeNode* TResults::Build(StructLink* link, Source* source, bool prune, std::vector<TTreeNode*>& folders)
{
    Structure* item = link->Item();
    // The status is computed afresh: keep the source's counters with it.
    link->UpdateCounters(Counting::Subtract);
    int status = IsVisible(link, false);
    link->UpdateCounters(Counting::Add);
    QList<QTreeWidgetItem*> children;
    if (item->HasChildren() && item->Level() + 1 <= source->MaxFolderLevel) {
        for (Structure* child = item->FirstChild(); child; child = child->Next())
            if (StructLink* childLink = child->FindLink(source))
                if (TTreeNode* node = Build(childLink, source, prune, folders))
                    children.append(node);
    }
    if (status < 0 && !children.isEmpty())
        status = IsVisible(link, true);
    if (status < 0)
        return nullptr;
    if (item->IsFolder() && children.isEmpty() && !link->IsMissing()) {
        const bool emptied = (Options & KeepNodes) && hadChildren_.count(link) && !(Options & ShowUpdated) &&
                             !link->IsNewest();
        if (prune || emptied)
            return nullptr;
    }
    // No text of its own: the window's tree names a node by its copy.
    auto* node = new TTreeNode();
    node->Data = link;
    link->SetViewNode(ToLinkNode(node));
    SetNodeImage(node, status);
    node->SetIndex(StateIndexRole, link->PermissionCode());
    if (!children.isEmpty()) {
        node->addChildren(children);
        folders.push_back(node);
    }
    return node;
}

bool TResults::Fill(TTreeListViewTree* view, Structure* item, Source* source, bool prune)
{
    Nodes = view;
    TTreeNode* start = nullptr;
    if (item) {
        StructLink* link = item->FindLink(source);
        if (!link || !link->ViewNode())
            return false;
        start = FromLinkNode(link->ViewNode());
    } else {
        start = FirstNode();
        if (!start) {
            TSourceNodeView nodes(*view);
            start = FromHandle(source->UpdateNode(nodes, nullptr));
        }
    }
    const bool keep = Options & KeepNodes;
    if (item && !item->HasChildren() && start->childCount() == 0) {
        // A file's node: nothing below it to fill (a command refills each
        // of many such nodes).
        if (keep)
            FillState &= ~InsertMode;
        return item->Level() + 1 <= source->MaxFolderLevel;
    }
    if (!hadChildren_.empty())
        hadChildren_.clear();
    if (keep) {
        FillState = start->childCount() > 0 ? (FillState | InsertMode) : (FillState & ~InsertMode);
        const auto note = [this](TTreeNode* node, auto&& self) -> void {
            if (node->childCount() == 0)
                return;
            if (StructLink* link = LinkFromNode(*Tree->NodeView(), ToLinkNode(node)))
                hadChildren_.insert(link);
            for (int i = 0; i < node->childCount(); ++i)
                self(node->Child(i), self);
        };
        if (Tree->NodeView())
            note(start, note);
    }
    Discard(start);

    const int level = item ? item->Level() + 1 : 0;
    if (level > source->MaxFolderLevel)
        return false;
    std::vector<TTreeNode*> folders;
    QList<QTreeWidgetItem*> children;
    for (Structure* child = item ? item->FirstChild() : Tree->FirstRoot(); child; child = child->Next())
        if (StructLink* link = child->FindLink(source))
            if (TTreeNode* node = Build(link, source, prune, folders))
                children.append(node);
    hadChildren_ = {}; // a clear() would leave its buckets for every later fill to wipe
    start->addChildren(children);
    // A leaf is never expanded: the view would keep a persistent index for
    // it, and each later removal of a row walks all of them.
    if (start->childCount() > 0)
        Expansion.Expand(start);
    for (TTreeNode* folder : folders) {
        Expansion.Expand(folder);
        // The expanded folder images (13 to 15).
        if (StructLink* link = LinkFromNode(*Tree->NodeView(), ToLinkNode(folder)))
            SetNodeImage(folder, int(link->UpdateStatus()));
    }
    return true;
}

void TResults::RemoveLinkNode(StructLink* link)
{
    if (!link->ViewNode())
        return;
    TTreeNode* parent = FromLinkNode(link->ViewNode())->Parent();
    link->DeleteNode();
    if ((Options & ShowUpdated) || (parent && parent->childCount() > 0))
        return;
    Structure* parentItem = link->Item()->Parent();
    if (!parentItem)
        return;
    StructLink* p = parentItem->FindLink(link->GetSource());
    if (p && !p->IsNewest())
        RemoveLinkNode(p);
}

TTreeNode* TResults::ParentNode(StructLink* link)
{
    if (link->ViewNode())
        return FromLinkNode(link->ViewNode())->Parent();
    Structure* parentItem = link->Item()->Parent();
    if (!parentItem)
        return FirstNode();
    StructLink* p = parentItem->FindLink(link->GetSource());
    if (!p)
        return nullptr;
    if (p->ViewNode())
        return FromLinkNode(p->ViewNode());
    TTreeNode* q = ParentNode(p);
    return q ? AddLinkNode(p, q, true) : nullptr;
}

TTreeNode* TResults::AddLinkNode(StructLink* link, TTreeNode* parent, bool force)
{
    const int status = IsVisible(link, force);
    if (status < 0) {
        RemoveLinkNode(link);
        return nullptr;
    }
    TTreeNode* node = link->ViewNode() ? FromLinkNode(link->ViewNode()) : nullptr;
    if (!node) {
        if (!parent)
            parent = ParentNode(link);
        if (!parent)
            return nullptr;
        // Before the node of the first following sibling that has one, so
        // that the nodes stay in the items' order.
        TTreeNode* before = nullptr;
        for (Structure* next = link->Item()->Next(); next && !before; next = next->Next())
            if (StructLink* nextLink = next->FindLink(link->GetSource()); nextLink && nextLink->ViewNode())
                if (FromLinkNode(nextLink->ViewNode())->Parent() == parent)
                    before = FromLinkNode(nextLink->ViewNode());
        node = new TTreeNode();
        if (before)
            parent->insertChild(parent->indexOfChild(before), node);
        else
            parent->addChild(node);
        Expansion.Expand(parent);
        node->Data = link;
        link->SetViewNode(ToLinkNode(node));
    }
    SetNodeImage(node, status);
    link->UpdateStateImage(ChooseNewest::No);
    return node;
}

void TResults::RefreshNode(TTreeListViewTree* view, StructLink* link, Source* source)
{
    if (!link)
        return;
    Nodes = view;
    Structure* item = link->Item();
    item->AccountLinks(Counting::Subtract);
    if (StructLink* p = item->FindLink(source)) {
        TTreeNode* parent = ParentNode(p);
        if (!parent)
            parent = FirstNode();
        AddLinkNode(p, parent, false);
    }
    item->AccountLinks(Counting::Add);
}
