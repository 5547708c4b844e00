#pragma once

// The results window's tree held still while its nodes change: the
// selection, the current node and the scroll position kept by item across
// the change, and the nodes taken out of the view while it runs (put back
// while a question of the command is on screen). An update sees the window
// only through what the window lends it here: the view, its table of nodes
// and the order of the selection.

#include "ui/TreeUtils.h"

#include <functional>
#include <vector>

class Source;
class Structure;
class TNodesUpdate;
class TResults;
class TTreeListViewTree;

// The results tree as its updates and the window's input see it; the window
// owns one.
class TResultsTree {
public:
    TResultsTree(TTreeListViewTree& view, TResults& results) : View(view), Results(results) {}
    TResultsTree(const TResultsTree&) = delete;
    TResultsTree& operator=(const TResultsTree&) = delete;

    // The source's root node; null when none.
    TTreeNode* Root() const;
    // Selects exactly these nodes, in this order.
    void Select(const std::vector<TTreeNode*>& nodes);
    // While an update is open the view's selection and current-node signals
    // are not followed.
    bool Updating() const { return depth_ > 0; }
    // A modal question opens or closes over the window: the open update, if
    // any, shows its nodes while the person is asked.
    void Asking(bool asking);
    // The tree's commands act on the selected rows: when the current row is
    // not one of them, the first selected row becomes current, so that the
    // menu, the caption and the list show a row the command acts on.
    void CurrentOntoSelection();

    TTreeListViewTree& View;
    TResults& Results;
    // The selected nodes in the order they were selected.
    TSelectionOrder Selection;
    // The filter rows were read within the open update (cleared as one
    // opens): a command refilling many nodes reads them once.
    bool FiltersRead = false;
    // As an update ends that took the current row's node away: the row it
    // made current (and selected, when the gone row was) in its place.
    std::function<void(TTreeNode* row)> CurrentReplaced;

private:
    friend class TNodesUpdate;
    int depth_ = 0;
    // The outermost open update; null when none.
    TNodesUpdate* open_ = nullptr;
};

// One update of the tree's nodes, for a command or a refill. The selection
// is taken off the view and put back once at the end, on the nodes that then
// show the same copies, in the same order, with the current node: no
// selection signal is raised per node, and a node deleted or rebuilt in
// between costs nothing per selected node. Apart, the nodes themselves leave
// the view (with their expanded states and the scrolled position) until the
// end: a command over many nodes then deletes and creates them without a
// signal each, and without the walk of every persistent index the view ever
// held that each row removal makes. An update within an update does nothing
// of its own.
class TNodesUpdate {
public:
    enum class Nodes : bool { InView, Apart };
    // shown: the window's source, whose copies the nodes show when no
    // selected node tells.
    TNodesUpdate(TResultsTree& tree, Source* shown, Nodes nodes);
    ~TNodesUpdate();
    TNodesUpdate(const TNodesUpdate&) = delete;
    TNodesUpdate& operator=(const TNodesUpdate&) = delete;

    // The items of the selected nodes' copies in selection order; null
    // stands for the root node.
    const std::vector<Structure*>& Order() const { return order_; }

private:
    friend class TResultsTree;
    // A modal question of the command opens or closes: while it is open,
    // nodes taken apart are back in the (disabled) view with their
    // selection, so that the person sees what is asked about.
    void ShowWhileAsking(bool asking);
    void TakeApart();
    void PutBack();
    // Selects the nodes of the remembered items and makes the remembered
    // current node (or the row in its place) current again; scrollBack: the
    // node that was at the top before the nodes left the view is there
    // again; ending: the update is over. Returns the row in place of the
    // current one, null when that one is still there.
    TTreeNode* ShowSelection(bool scrollBack, bool ending);
    TTreeNode* NodeOf(Structure* item, bool root) const;
    // The row that takes the place of the current node when the update
    // removed it: the next one the view shows, else the last one.
    TTreeNode* RowInPlaceOf(const Structure* gone) const;
    // The item of a node's copy; null for the root node.
    Structure* ItemOf(TTreeNode* node) const;

    TResultsTree& tree_;
    const bool outer_;
    TTreeNode* rootApart_ = nullptr;
    Source* source_ = nullptr;
    std::vector<Structure*> order_;
    TTreeNode* current_ = nullptr;
    Structure* currentItem_ = nullptr;
    TTreeNode* top_ = nullptr;
    Structure* topItem_ = nullptr;
    bool apart_ = false; // the nodes are out of the view
    bool asking_ = false; // a question of the command is open
    bool lentApart_ = false; // put back while the question is open
    bool updatesBeforeAsking_ = true;
};
