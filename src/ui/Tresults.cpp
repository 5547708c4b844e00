/*
 * Keeps the results tree in step with the copies of one source. A paged table maps each copy's
 * ordinal to its node, and each node's Data points back at its copy, so lookups run both ways
 * without a search. Fill builds whole subtrees apart from the view and attaches them in one call
 * per start node, while AddLinkNode and RemoveLinkNode adjust single nodes. TExpansion records
 * expand requests while the view is held collapsed and replays them on Release. The hooks set up
 * in the constructor let the merged tree query and change these nodes only between Attach and
 * Detach.
 */
#include "ui/Tresults.h"

#include "foundation/Miscutils.h"
#include "model/Review.h"
#include "model/Sources.h"
#include "ui/SourceNodes.h"
#include "ui/TreeListView.h"

// Does nothing when already held or given no view, so a nested Hold keeps the first view's
// recorded states.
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
    // Only nodes that still have children are re-expanded, since nodes emptied while held would
    // otherwise be expanded as leaves.
    std::vector<TTreeNode*> nodes;
    nodes.reserve(expanded_.size());
    for (const TTreeNode* node : expanded_)
        if (node->childCount() > 0)
            nodes.push_back(const_cast<TTreeNode*>(node));
    expanded_.clear();
    // view_ is cleared before ExpandQuietly runs, so IsHeld is false and Expand acts on the nodes
    // directly during the replay.
    TTreeListViewTree* view = std::exchange(view_, nullptr);
    view->ExpandQuietly(nodes);
}

bool TExpansion::IsExpanded(const TTreeNode* node) const
{
    // While held, the recorded set is the answer because the view shows every node collapsed.
    return view_ ? expanded_.count(node) > 0 : node->isExpanded();
}

void TExpansion::Expand(TTreeNode* node)
{
    if (view_)
        expanded_.insert(node);
    else
        node->setExpanded(true);
}

TResults::TResults(StructTree* tree) : Tree(tree)
{
    // Each hook first resolves the copy to its node, and a copy with no node reads as closed and
    // childless.
    hooks_.isOpen = [this](const StructLink& link) {
        const TTreeNode* node = NodeOf(&link);
        return node && Expansion.IsExpanded(node);
    };
    hooks_.hasChildren = [this](const StructLink& link) {
        const TTreeNode* node = NodeOf(&link);
        return node && node->childCount() > 0;
    };
    // NodeOf may be null here, and SetNodeImage then does nothing.
    hooks_.showStatus = [this](StructLink& link, LinkStatus status) { SetNodeImage(NodeOf(&link), int(status)); };
    hooks_.showPermissions = [this](StructLink& link) {
        if (TTreeNode* node = NodeOf(&link))
            node->SetIndex(StateIndexRole, link.PermissionCode());
    };
    hooks_.dropNode = [this](StructLink& link) { DropNode(link); };
    // Unlinks copy and node both ways but leaves the node in the tree.
    hooks_.forget = [this](const StructLink& link) {
        if (TTreeNode* node = NodeOf(&link)) {
            node->Data = nullptr;
            SetNode(const_cast<StructLink*>(&link), nullptr);
        }
    };
}

TResults::~TResults()
{
    Detach();
}

void TResults::Attach()
{
    if (Tree)
        Tree->SetLinkView(&hooks_);
}

void TResults::Detach()
{
    if (Tree && Tree->LinkView() == &hooks_)
        Tree->SetLinkView(nullptr);
}

TTreeNode** TResults::Place(const StructLink& link) const
{
    // Low kPageBits bits pick the slot and the rest pick the page. For example, ordinal 5000 gives
    // page 1 (5000 >> 12) and slot 904 (5000 - 4096).
    const uint32_t ordinal = link.Ordinal();
    const size_t page = ordinal >> kPageBits;
    return page < pages_.size() && pages_[page] ? &pages_[page][ordinal & ((1u << kPageBits) - 1)] : nullptr;
}

TTreeNode* TResults::NodeOf(const StructLink* link) const
{
    // The shown flag is checked first, so a slot left over from an earlier node is never read for
    // a copy that is not shown.
    if (!link || !link->IsShown())
        return nullptr;
    TTreeNode** place = Place(*link);
    return place ? *place : nullptr;
}

StructLink* TResults::LinkOf(const TTreeNode* node) const
{
    if (!node)
        return nullptr;
    StructLink* link = AsLink(node->Data);
    // The round trip through NodeOf rejects a node whose Data names a copy that is now shown by
    // another node or by none.
    return link && NodeOf(link) == node ? link : nullptr;
}

void TResults::SetNode(StructLink* link, TTreeNode* node)
{
    // A page is made only when storing a node, so clearing a copy on an unmade page only resets
    // its shown flag.
    if (node && !Place(*link)) {
        const size_t page = link->Ordinal() >> kPageBits;
        if (page >= pages_.size())
            pages_.resize(page + 1);
        pages_[page] = std::make_unique<TTreeNode*[]>(size_t(1) << kPageBits);
    }
    if (TTreeNode** place = Place(*link))
        *place = node;
    link->SetShown(node != nullptr);
    if (node)
        node->Data = link;
}

void TResults::DropNode(StructLink& link)
{
    TTreeNode* node = NodeOf(&link);
    if (!node)
        return;
    // The table entry and the back pointer are cleared before Forget and delete, so handlers
    // called from OnDiscard find no link for the node.
    SetNode(&link, nullptr);
    node->Data = nullptr;
    // Apart from the view a node's deletion raises no event of the view.
    Forget(node);
    delete node;
}

void TResults::SetKeyword(const QString& text)
{
    Keyword = text;
    // An empty keyword turns the keyword filter off rather than matching everything.
    FillState = text.isEmpty() ? (FillState & ~KeywordOn) : (FillState | KeywordOn);
}

int TResults::IsVisible(StructLink* link, bool force)
{
    const int status = int(link->UpdateStatus());
    // With force, neither the options nor the keyword can hide the copy.
    if (force)
        return status;
    bool visible = true;
    switch (LinkStatus(status)) {
    case LinkStatus::FileCreate: visible = Options & ShowMissing; break;
    case LinkStatus::FileNewest: visible = Options & ShowSelected; break;
    case LinkStatus::FileUpToDate: visible = Options & ShowUpdated; break;
    case LinkStatus::FileOutdated: visible = Options & ShowOutdated; break;
    // Statuses other than the four listed are shown unless the keyword filter rejects them.
    default: break;
    }
    if (visible && (FillState & KeywordOn))
        visible = TextPos(link->Item()->NameView(), Keyword) >= 0;
    return visible ? status : -1;
}

TTreeNode* TResults::FirstNode() const
{
    // While nodes are kept apart, RootApart is the source root even though the view has no
    // top-level node.
    if (RootApart)
        return RootApart;
    return Nodes && Nodes->topLevelItemCount() > 0 ? Nodes->topLevelItem(0) : nullptr;
}

void TResults::Forget(TTreeNode* node)
{
    // Descendants are reported before the node itself.
    for (int i = 0; i < node->childCount(); ++i)
        Forget(node->Child(i));
    if (OnDiscard)
        OnDiscard(node);
}

void TResults::Discard(TTreeNode* start)
{
    // The start node stays, and only its descendants are freed.
    const QList<TTreeNode*> taken = start->takeChildren();
    // Detached nodes raise no deletion event: forget them here, then free
    // them.
    for (TTreeNode* node : taken)
        Forget(node);
    qDeleteAll(taken);
}

TTreeNode* TResults::Build(StructLink* link, Source* source, bool prune, std::vector<TTreeNode*>& folders)
{
    Structure* item = link->Item();
    // The status is computed afresh: keep the source's counters with it.
    link->UpdateCounters(Counting::Subtract);
    // Children are built before deciding on this copy, so that a hidden copy with a shown
    // descendant is kept under its forced status.
    int status = IsVisible(link, false);
    link->UpdateCounters(Counting::Add);
    QList<TTreeNode*> children;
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
    // A present folder left without child nodes is dropped when pruning, or in keep mode when the
    // filter emptied it and it is not the newest copy.
    if (item->IsFolder() && children.isEmpty() && !link->IsMissing()) {
        const bool emptied = (Options & KeepNodes) && hadChildren_.count(link) && !(Options & ShowUpdated) &&
                             !link->IsNewest();
        if (prune || emptied)
            return nullptr;
    }
    // No text of its own: the window's tree names a node by its copy.
    auto* node = new TTreeNode();
    // Each node is registered as it is built, so LinkOf works on the finished subtree and on the
    // collected folders.
    SetNode(link, node);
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
        // A given item must already have a node on this source, or nothing is filled.
        start = NodeOf(item->FindLink(source));
        if (!start)
            return false;
    } else {
        start = FirstNode();
        if (!start) {
            // With nothing to start from, the source creates its root node in the view.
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
        // In keep mode, every copy whose node has children is noted before Discard frees them, so
        // Build can tell which folders the filter emptied.
        FillState = start->childCount() > 0 ? (FillState | InsertMode) : (FillState & ~InsertMode);
        const auto note = [this](TTreeNode* node, auto&& self) -> void {
            if (node->childCount() == 0)
                return;
            if (StructLink* link = LinkOf(node))
                hadChildren_.insert(link);
            for (int i = 0; i < node->childCount(); ++i)
                self(node->Child(i), self);
        };
        note(start, note);
    }
    Discard(start);

    // Discard has already run, so a start node beyond the source's depth ends up with no children
    // and Fill returns false.
    const int level = item ? item->Level() + 1 : 0;
    if (level > source->MaxFolderLevel)
        return false;
    std::vector<TTreeNode*> folders;
    QList<TTreeNode*> children;
    for (Structure* child = item ? item->FirstChild() : Tree->FirstRoot(); child; child = child->Next())
        if (StructLink* link = child->FindLink(source))
            if (TTreeNode* node = Build(link, source, prune, folders))
                children.append(node);
    hadChildren_ = {}; // a clear() would leave its buckets for every later fill to wipe
    // A single addChildren hands the view the whole built subtree at once.
    start->addChildren(children);
    // A leaf is never expanded: the view would keep a persistent index for
    // it, and each later removal of a row walks all of them.
    if (start->childCount() > 0)
        Expansion.Expand(start);
    // Folders reach this list after their descendants, and each folder's image is set again after
    // its expansion is requested.
    for (TTreeNode* folder : folders) {
        Expansion.Expand(folder);
        // The expanded folder images (13 to 15).
        if (StructLink* link = LinkOf(folder))
            SetNodeImage(folder, int(link->UpdateStatus()));
    }
    return true;
}

void TResults::RemoveLinkNode(StructLink* link)
{
    TTreeNode* node = NodeOf(link);
    if (!node)
        return;
    TTreeNode* parent = node->Parent();
    DropNode(*link);
    // After the node goes, the parent copy's node is removed as well once it has no children left,
    // unless ShowUpdated is on or the parent copy is the newest one. This repeats up the items'
    // parents.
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
    if (TTreeNode* node = NodeOf(link))
        return node->Parent();
    Structure* parentItem = link->Item()->Parent();
    // A top-level item hangs under the source's root node.
    if (!parentItem)
        return FirstNode();
    StructLink* p = parentItem->FindLink(link->GetSource());
    if (!p)
        return nullptr;
    if (TTreeNode* node = NodeOf(p))
        return node;
    // A missing parent node is created by force, recursing upward until an ancestor with a node or
    // the root is reached.
    TTreeNode* q = ParentNode(p);
    return q ? AddLinkNode(p, q, true) : nullptr;
}

TTreeNode* TResults::AddLinkNode(StructLink* link, TTreeNode* parent, bool force)
{
    const int status = IsVisible(link, force);
    // A copy that fails the filter loses any node it has, along with childless ancestors, via
    // RemoveLinkNode.
    if (status < 0) {
        RemoveLinkNode(link);
        return nullptr;
    }
    TTreeNode* node = NodeOf(link);
    if (!node) {
        if (!parent)
            parent = ParentNode(link);
        if (!parent)
            return nullptr;
        // Before the node of the first following sibling that has one, so
        // that the nodes stay in the items' order.
        TTreeNode* before = nullptr;
        for (Structure* next = link->Item()->Next(); next && !before; next = next->Next())
            if (TTreeNode* nextNode = NodeOf(next->FindLink(link->GetSource())))
                if (nextNode->Parent() == parent)
                    before = nextNode;
        node = new TTreeNode();
        if (before)
            parent->insertChild(parent->indexOfChild(before), node);
        else
            parent->addChild(node);
        // The parent is expanded so that the new child shows, and the request goes through
        // Expansion so a held view records it.
        Expansion.Expand(parent);
        SetNode(link, node);
    }
    // An existing node gets its status and permission image updated in place.
    SetNodeImage(node, status);
    node->SetIndex(StateIndexRole, link->PermissionCode());
    return node;
}

void TResults::RefreshNode(TTreeListViewTree* view, StructLink* link, Source* source)
{
    if (!link)
        return;
    Nodes = view;
    Structure* item = link->Item();
    // The refresh runs as the callback of RecountStatuses on the item. It resolves the copy on the
    // given source through FindLink and, when no parent node is found, falls back to the source
    // root.
    RecountStatuses(*item, [&] {
        if (StructLink* p = item->FindLink(source)) {
            TTreeNode* parent = ParentNode(p);
            if (!parent)
                parent = FirstNode();
            AddLinkNode(p, parent, false);
        }
    });
}
