/*
 * Implements the data model's SourceNodeView over the main window's tree. Each SourceNode handle
 * is cast to a TTreeNode and back through ToHandle and FromHandle, and every operation forwards to
 * that node or to tree_. Status, counter row and handling each map to an image index of the icon
 * list. DeleteChildren, HasChildren, Data, SetData, SetHandling and SetExpanded accept a null
 * handle, while the other setters expect a real node.
 */
#include "ui/SourceNodes.h"

#include "ui/IconList.h"
#include "ui/TreeListView.h"

namespace {

// Sets the node's expansion, and when recursive is set, the same on every descendant, parent
// before children.
void Expand(TTreeNode* node, bool expanded, bool recursive)
{
    node->setExpanded(expanded);
    if (recursive)
        for (int i = 0; i < node->childCount(); ++i)
            Expand(node->Child(i), expanded, true);
}

} // namespace

SourceNode TSourceNodeView::AddNode(const QString& text)
{
    return ToHandle(AddTreeNode(&tree_, nullptr, text));
}

SourceNode TSourceNodeView::AddChildNode(SourceNode parent, const QString& text)
{
    return ToHandle(AddTreeNode(&tree_, FromHandle(parent), text));
}

SourceNode TSourceNodeView::InsertNodeBefore(SourceNode sibling)
{
    auto* node = new TTreeNode();
    // A null sibling, or one that is not a top-level item (index -1), appends the new node at the
    // end; the new node is always top-level.
    const int at = sibling ? tree_.indexOfTopLevelItem(FromHandle(sibling)) : -1;
    tree_.insertTopLevelItem(at < 0 ? tree_.topLevelItemCount() : at, node);
    return ToHandle(node);
}

void TSourceNodeView::CopyNode(SourceNode target, SourceNode source)
{
    CopyTreeNode(FromHandle(target), FromHandle(source));
}

void TSourceNodeView::DeleteNode(SourceNode node)
{
    // Deleting a QTreeWidgetItem also takes it out of its tree and deletes its children.
    delete FromHandle(node);
}

void TSourceNodeView::DeleteChildren(SourceNode node)
{
    TTreeNode* n = FromHandle(node);
    // Deletes from the last child backwards, so each pass removes the child at the end until the
    // count reaches zero; a null handle is ignored.
    while (n && n->childCount() > 0)
        delete n->child(n->childCount() - 1);
}

bool TSourceNodeView::HasChildren(SourceNode node) const
{
    return node && FromHandle(node)->childCount() > 0;
}

void TSourceNodeView::SetText(SourceNode node, const QString& text)
{
    FromHandle(node)->setText(0, text);
}

void* TSourceNodeView::Data(SourceNode node) const
{
    return node ? FromHandle(node)->Data : nullptr;
}

void TSourceNodeView::SetData(SourceNode node, void* data)
{
    if (node)
        FromHandle(node)->Data = data;
}

namespace {

// The image of a source's status in IconList.
int SourceStatusImage(SourceStatus status)
{
    // NotAnalysed and any value not listed fall through to image 32.
    switch (status) {
    case SourceStatus::Disabled: return 0;
    case SourceStatus::LogonFailed: return 39;
    case SourceStatus::Unreachable: return 35;
    case SourceStatus::Changed: return 36;
    case SourceStatus::NeedsCopies: return 9;
    case SourceStatus::InStep: return 34;
    case SourceStatus::NotAnalysed: break;
    }
    return 32;
}

} // namespace

void TSourceNodeView::SetStatus(SourceNode node, SourceStatus status)
{
    SetNodeImage(FromHandle(node), SourceStatusImage(status));
}

void TSourceNodeView::SetCounterRow(SourceNode node, CounterRow row)
{
    // Files rows get image 28, any other row 29.
    SetNodeImage(FromHandle(node), row == CounterRow::Files ? 28 : 29);
}

void TSourceNodeView::SetHandling(SourceNode node, uint8_t handling)
{
    // The handling's image is stored under StateIndexRole, apart from the image that SetNodeImage
    // sets.
    if (node)
        FromHandle(node)->SetIndex(StateIndexRole, HandlingImage(handling));
}

void TSourceNodeView::SetExpanded(SourceNode node, bool expanded, bool recursive)
{
    if (node)
        Expand(FromHandle(node), expanded, recursive);
}
