/*
 * Declares the tree-backed SourceNodeView and the casts between the model's opaque SourceNode
 * handles and TTreeNode pointers. A handle is simply the node's address, so it stays usable only
 * while that node exists, and ToHandle and FromHandle are the only conversion. The view holds a
 * reference to one tree and forwards each model request to its nodes.
 */
#pragma once

// The sources tree's nodes as the data model sees them: a node handle is a
// TTreeNode of the main window's tree.

#include "model/Sources.h"
#include "ui/TreeUtils.h"

class TTreeListViewTree;

inline SourceNode ToHandle(TTreeNode* node)
{
    return reinterpret_cast<SourceNode>(node);
}
inline TTreeNode* FromHandle(SourceNode node)
{
    return reinterpret_cast<TTreeNode*>(node);
}

// Holds only a reference to the tree, so the tree must outlive the view.
class TSourceNodeView : public SourceNodeView {
public:
    explicit TSourceNodeView(TTreeListViewTree& tree) : tree_(tree) {}

    SourceNode AddNode(const QString& text) override;
    SourceNode AddChildNode(SourceNode parent, const QString& text) override;
    SourceNode InsertNodeBefore(SourceNode sibling) override;
    void CopyNode(SourceNode target, SourceNode source) override;
    void DeleteNode(SourceNode node) override;
    void DeleteChildren(SourceNode node) override;
    bool HasChildren(SourceNode node) const override;

    void SetText(SourceNode node, const QString& text) override;
    void* Data(SourceNode node) const override;
    void SetData(SourceNode node, void* data) override;
    void SetStatus(SourceNode node, SourceStatus status) override;
    void SetCounterRow(SourceNode node, CounterRow row) override;
    void SetHandling(SourceNode node, uint8_t handling) override;
    void SetExpanded(SourceNode node, bool expanded, bool recursive) override;

private:
    TTreeListViewTree& tree_;
};
