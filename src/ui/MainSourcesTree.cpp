/*
 * Maps the tree view's nodes to sources and shows their counters. Each source has its own node,
 * and its children are counter rows, marked by small integers in the node's Data; SourceOfRow goes
 * up one level to reach the owning source. Rebuilds go through each source's RefreshNode with
 * painting paused, and every rebuild ends in RowsRebuilt, which redraws the status bar and clears
 * the hovered source. The status bar shows the project's pending totals, or the hovered source's
 * line when nothing is pending, and it is redrawn only when the mouse reaches a different source.
 */
#include "ui/MainSourcesTree.h"

#include "foundation/Printxbytes.h"
#include "model/Project.h"
#include "platform/Format.h"
#include "ui/SourceNodes.h"
#include "ui/TreeListView.h"

#include <QLabel>

namespace {

// Node data below this marks a counter row: 1 "Files & Folders:", 2 "Data:".
constexpr uintptr_t kRowMarkerLimit = 0x10000;
constexpr uintptr_t kFilesRow = 1;
constexpr uintptr_t kDataRow = 2;

uintptr_t NodeData(const TTreeNode* node)
{
    // A null node gives 0.
    return node ? reinterpret_cast<uintptr_t>(node->Data) : 0;
}

// Columns 1 to 4 map to the four counters. Any other column gets null, which CounterText treats as
// a value of 0, leaving the text alone.
const SourceCounter* ColumnCounter(const Source& source, int column)
{
    switch (column) {
    case 1: return &source.Updated;
    case 2: return &source.Outdated;
    case 3: return &source.Missing;
    case 4: return &source.Deleting;
    default: return nullptr;
    }
}

// A counter's share of its source's total, rounded half up.
uint32_t PercentOf(uint64_t value, uint64_t total)
{
    // Example: value 1 and total 3 give (100 + 1) / 3 = 33; value 2 and total 3 give (200 + 1) / 3
    // = 67. total must be nonzero, and CounterText checks this first.
    return uint32_t((value * 100 + total / 2) / total);
}

} // namespace

SourcesTree::SourcesTree(TTreeListView& view, QLabel& statusBar)
    : view_(view), statusBar_(statusBar), nodes_(std::make_unique<TSourceNodeView>(*view.pTreeView))
{
}

SourcesTree::~SourcesTree() = default;

TTreeNode* SourcesTree::NodeAtSelection() const
{
    return view_.pTreeView->Selected();
}

Source* SourcesTree::SourceOfRow(TTreeNode* node) const
{
    if (!node)
        return nullptr;
    // A counter row's parent is the source's node, while a top-level node is looked up directly;
    // only the direct parent is tried.
    if (TTreeNode* parent = node->Parent())
        return SourceFromNode(*nodes_, ToHandle(parent));
    return SourceFromNode(*nodes_, ToHandle(node));
}

Source* SourcesTree::SourceAtSelection() const
{
    return SourceOfRow(NodeAtSelection());
}

Source* SourcesTree::OwnSourceAtSelection() const
{
    return SourceFromNode(*nodes_, ToHandle(NodeAtSelection()));
}

void SourcesTree::SelectSource(const Source& source)
{
    if (source.Node())
        view_.pTreeView->Select(FromHandle(source.Node()));
}

void SourcesTree::RefreshAllNodes()
{
    TTreeListViewTree* tree = view_.pTreeView;
    // Painting is paused during the rebuild of every source, so the tree redraws once.
    tree->setUpdatesEnabled(false);
    for (Source* s = NextSource(nullptr); s; s = NextSource(s))
        s->RefreshNode(*nodes_);
    tree->setUpdatesEnabled(true);
    // Only the full rebuild refreshes the columns; RefreshSourceNode does not.
    view_.ColumnsRefresh();
    RowsRebuilt();
}

void SourcesTree::RefreshSourceNode(Source& source)
{
    TTreeListViewTree* tree = view_.pTreeView;
    tree->setUpdatesEnabled(false);
    source.RefreshNode(*nodes_);
    tree->setUpdatesEnabled(true);
    RowsRebuilt();
}

void SourcesTree::RowsRebuilt()
{
    ShowSums(nullptr);
    // The next movement over any row, over the same source too, shows its
    // line again; and a source gone since is never compared.
    lastHovered_ = nullptr;
}

void SourcesTree::DropAllNodes()
{
    // Each source drops its handle first, so no source points at a removed node; RemoveEveryNode
    // then clears the view in one call.
    for (Source* s = NextSource(nullptr); s; s = NextSource(s))
        s->ForgetNode();
    view_.pTreeView->RemoveEveryNode();
}

bool SourcesTree::RowHasCounters(TTreeNode* node) const
{
    // Data below the limit marks a row that shows counters; this includes 0, which a null node
    // also gives.
    return NodeData(node) < kRowMarkerLimit;
}

void SourcesTree::CounterText(TTreeNode* pNode, QString& asText, int column) const
{
    const Source* source = SourceOfRow(pNode);
    if (!source)
        return;
    const SourceCounter* counter = ColumnCounter(*source, column);
    const uintptr_t row = NodeData(pNode);
    // The file total adds the four counters' file counts, widened to 64 bits before the sum.
    // Example: with Updated 30, Outdated 10, Missing 0 and Deleting 0, column 1 shows "30 (75%)",
    // because (3000 + 20) / 40 = 75.
    if (row == kFilesRow) {
        const uint32_t value = counter ? counter->files : 0;
        const uint64_t total = uint64_t(source->Deleting.files) + source->Outdated.files + source->Missing.files
                               + source->Updated.files;
        // A zero value or a zero total leaves asText as the caller passed it, so empty counters
        // show no text.
        if (value != 0 && total != 0)
            asText = Format(u"%u (%u%%)", value, PercentOf(value, total));
    } else if (row == kDataRow) {
        const uint64_t value = counter ? counter->bytes : 0;
        const uint64_t total = source->Deleting.bytes + source->Outdated.bytes + source->Missing.bytes + source->Updated.bytes;
        if (value != 0 && total != 0)
            asText = Format(u"%s (%u%%)", PrintXBytes(value), PercentOf(value, total));
    }
}

void SourcesTree::ShowSums(const Source* hovered)
{
    const Project::Pending pending = Project::PendingTotals();
    // Only Outdated, Missing and Deleting are summed, in the same order as the prefixes below;
    // Updated is not shown on the bar.
    const SourceCounter sums[3] = {pending.outdated, pending.missing, pending.deleting};
    QString text;
    // Only the byte counts decide whether anything is pending. When all three are zero, the bar
    // shows the hovered source's line, or empty text when there is none.
    if (sums[0].bytes == 0 && sums[1].bytes == 0 && sums[2].bytes == 0) {
        if (hovered)
            text = hovered->DebugText();
    } else {
        static const char16_t* const prefixes[3] = {u"Outdated (", u"Missing (", u"Deleting ("};
        QStringList parts;
        // Example: if only Missing holds 2048 bytes in 3 files, the text is "Missing (" +
        // PrintXBytes(2048) + ", 3)".
        for (int i = 0; i < 3; ++i)
            if (sums[i].bytes != 0)
                parts << QString::fromUtf16(prefixes[i]) + PrintXBytes(sums[i].bytes) + QStringLiteral(", ") +
                             QString::number(sums[i].files) + QLatin1Char(')');
        text = parts.join(QStringLiteral(", "));
    }
    statusBar_.setText(text);
}

bool SourcesTree::SelectNextPending(const Source* from, bool forward)
{
    // A source counts only when it has a node and the project says it needs attention.
    const auto pending = [](const Source* s) { return s->Node() && Project::NeedsAttention(*s); };
    Source* found = nullptr;
    if (forward) {
        // Forward starts after from, or at the first source when from is null, and stops at the
        // first match.
        for (Source* s = NextSource(from); s && !found; s = NextSource(s))
            if (pending(s))
                found = s;
    } else {
        // Backward scans from the start up to, but not including, from and keeps the last match,
        // which is the nearest one before it; with a null from, it finds the last pending source.
        for (Source* s = NextSource(nullptr); s && s != from; s = NextSource(s))
            if (pending(s))
                found = s;
    }
    // There is no wrap-around: nothing past the end, or before the start, is searched.
    if (!found)
        return false;
    TTreeNode* node = FromHandle(found->Node());
    view_.pTreeView->Select(node);
    view_.pTreeView->scrollToItem(node);
    return true;
}

void SourcesTree::NodeDeleted(TTreeNode* node)
{
    if (Source* source = SourceFromNode(*nodes_, ToHandle(node)))
        source->ForgetNode();
}

void SourcesTree::TrackMouse(QPoint pos)
{
    TTreeNode* node = AsTreeNode(view_.pTreeView->itemAt(pos));
    // Over empty space, the bar keeps its text and lastHovered_ is unchanged.
    if (!node)
        return;
    const Source* source = SourceOfRow(node);
    // Rows of the same source map to one source, so moving between them does not redraw the bar.
    if (source != lastHovered_) {
        ShowSums(source);
        lastHovered_ = source;
    }
}

void SourcesTree::RightReleased(QPoint pos)
{
    // A release with no press first selects nothing, and the flag is cleared after each use.
    if (rightPress_) {
        SelectNodeUnderCursor(view_.pTreeView, pos);
        rightPress_ = false;
    }
}
