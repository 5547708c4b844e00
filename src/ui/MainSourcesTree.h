#pragma once

#include <QPoint>
#include <QString>

#include <memory>

class QLabel;
class Source;
class TSourceNodeView;
class TTreeListView;
class TTreeNode;

// The main window's sources tree: a node for each source with its counter
// rows, the counters' columns, the status bar's sums and the tree's own
// mouse state. It shows the sources and keeps their node handles; their
// definitions and data it leaves alone.
class SourcesTree {
public:
    // view: the window's tree list; statusBar: the panel the sums go to.
    SourcesTree(TTreeListView& view, QLabel& statusBar);
    ~SourcesTree();
    SourcesTree(const SourcesTree&) = delete;
    SourcesTree& operator=(const SourcesTree&) = delete;

    // The tree as the data model sees it.
    TSourceNodeView& NodesOfSources() const { return *nodes_; }

    TTreeNode* NodeAtSelection() const;
    // The source a node belongs to (its own node or a counter row); null
    // when none.
    Source* SourceOfRow(TTreeNode* node) const;
    // The source of the selected node; null when none.
    Source* SourceAtSelection() const;
    // The source whose own node is selected; null on a counter row.
    Source* OwnSourceAtSelection() const;
    // Selects the source's node, when it has one.
    void SelectSource(const Source& source);

    // Every source's node rebuilt from the source, and the status bar's sums
    // with it. Every command that changes the sources or their data ends
    // here.
    void RefreshAllNodes();
    // One source's node rebuilt, and the status bar's sums with it.
    void RefreshSourceNode(Source& source);
    // Every node gone at once (one by one, each removal would search the
    // whole list of nodes).
    void DropAllNodes();

    // Whether a node shows the counter columns, and the text of one.
    bool RowHasCounters(TTreeNode* node) const;
    void CounterText(TTreeNode* node, QString& text, int column) const;
    // The sums of the sources' counters, or the hovered source's line.
    void ShowSums(const Source* hovered);
    // Selects the next (or previous) source that asks for the user.
    bool SelectNextPending(const Source* from, bool forward);

    // A node is being deleted: its source forgets it.
    void NodeDeleted(TTreeNode* node);
    // The mouse moved over the tree.
    void TrackMouse(QPoint pos);
    // The right button selects on its release, the press only arms it.
    void RightPressed() { rightPress_ = true; }
    void RightReleased(QPoint pos);

private:
    // The bar adds up what the rows show, so it follows every rebuild.
    void RowsRebuilt();

    TTreeListView& view_;
    QLabel& statusBar_;
    std::unique_ptr<TSourceNodeView> nodes_;
    bool rightPress_ = false;
    // The source under the mouse at the last status-bar update it made, until
    // the rows are next rebuilt; only compared, never used to reach a source.
    const Source* lastHovered_ = nullptr;
};
