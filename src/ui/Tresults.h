#pragma once

// The filler of the results window's tree: one root node for the source and
// below it one node per shown copy of that source, nested like the items and
// in the merged tree's order. A node's image is the copy's status, its state
// image the copy's permission code. It keeps which node shows which copy and
// hands the merged tree the hooks through which the tree reaches the nodes.

#include "model/Structure.h"
#include "ui/TreeUtils.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

class Source;
class TTreeListViewTree;

// The expanded states of a tree's nodes. While held, they are kept here and
// the view has every node collapsed, so that the nodes can be taken apart
// from the view and put back without losing them.
class TExpansion {
public:
    // Takes the expanded states off the view; nothing when held already.
    void Hold(TTreeListViewTree* view);
    // Gives the view the expanded states back in one layout.
    void Release();
    bool IsHeld() const { return view_ != nullptr; }

    bool IsExpanded(const TTreeNode* node) const;
    void Expand(TTreeNode* node);
    // A node being deleted.
    void Forget(const TTreeNode* node) { expanded_.erase(node); }

private:
    TTreeListViewTree* view_ = nullptr;
    std::unordered_set<const TTreeNode*> expanded_;
};

class TResults {
public:
    // FillState bits.
    static constexpr uint8_t InsertMode = 1u << 0;
    static constexpr uint8_t KeywordOn = 1u << 1;
    // Options bits.
    static constexpr uint32_t KeepNodes = 1u << 0;
    static constexpr uint32_t ShowMissing = 1u << 1;  // status 16
    static constexpr uint32_t ShowSelected = 1u << 2; // status 21
    static constexpr uint32_t ShowUpdated = 1u << 3;  // status 22
    static constexpr uint32_t ShowOutdated = 1u << 4; // status 23

    explicit TResults(StructTree* tree);
    ~TResults();
    TResults(const TResults&) = delete;
    TResults& operator=(const TResults&) = delete;

    // Hands the tree the hooks to this view's nodes (while the window shows
    // them), and takes them back.
    void Attach();
    void Detach();
    // The node that shows the copy; null when none does.
    TTreeNode* NodeOf(const StructLink* link) const;
    // The copy whose own node this is, else null.
    StructLink* LinkOf(const TTreeNode* node) const;
    // The node now shows the copy; null: no node does.
    void SetNode(StructLink* link, TTreeNode* node);

    void SetKeyword(const QString& text);

    // Fills the whole view (item null) or the children of the item's node.
    // A fill builds the nodes apart from the view and hands them to it in one
    // insertion per start node, then expands every node that has children:
    // no per-node relayout, whatever the number of copies. In keep mode a
    // folder emptied by the filter loses its node as a removal would take it
    // (ShowUpdated off, not the folder's newest copy). With prune, present
    // folders left without children get no node. False when the item has no
    // node on the source or its children lie beyond the source's depth.
    bool Fill(TTreeListViewTree* view, Structure* item, Source* source, bool prune = false);
    // Re-evaluates the node of the item's copy on the source after a mark or
    // flag changed, keeping the source's counters consistent.
    void RefreshNode(TTreeListViewTree* view, StructLink* link, Source* source);

    // The copy's status when shown, else -1; stores Visible.
    int IsVisible(StructLink* link, bool force);

    // Raised for every node deleted apart from the view (the view's own
    // deletion event does not see them), children first, before it is
    // freed.
    std::function<void(TTreeNode* node)> OnDiscard;
    // Raises OnDiscard for the node and its descendants.
    void Forget(TTreeNode* node);
    // Every expansion a fill or a refresh makes goes through here.
    TExpansion Expansion;
    // The source's root node while its nodes are kept apart from the view
    // (a command that deletes many nodes: each row removal from the view
    // walks every persistent index the view ever held); null otherwise.
    TTreeNode* RootApart = nullptr;

    uint8_t FillState = 0;
    QString Keyword;
    StructTree* Tree;
    TTreeListViewTree* Nodes = nullptr;
    uint32_t Options = 0;

private:
    // Forgets the copy's node, then removes it and its children.
    void DropNode(StructLink& link);
    // The copy's place in the table of nodes; null while its page is not made.
    TTreeNode** Place(const StructLink& link) const;
    TTreeNode* Build(StructLink* link, Source* source, bool prune, std::vector<TTreeNode*>& folders);
    void Discard(TTreeNode* start);
    TTreeNode* AddLinkNode(StructLink* link, TTreeNode* parent, bool force);
    void RemoveLinkNode(StructLink* link);
    TTreeNode* ParentNode(StructLink* link);
    TTreeNode* FirstNode() const;

    // Copies whose nodes had children before a keep-mode fill.
    std::unordered_set<const StructLink*> hadChildren_;
    LinkViewHooks hooks_;
    // The node of each shown copy by the copy's ordinal, in pages made when
    // first needed: a few bytes a copy, found without a search.
    static constexpr uint32_t kPageBits = 12;
    std::vector<std::unique_ptr<TTreeNode*[]>> pages_;
};
