#include "ui/TreeUtils.h"

#include <QApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QStyle>
#include <QStyleOptionViewItem>

TNodeTree::~TNodeTree()
{
    // The owner may be gone already: nodes deleted from here on raise nothing.
    OnDeletion = nullptr;
    OnNodeText = nullptr;
}

TTreeNode::~TTreeNode()
{
    // Children first, each while it still belongs to the tree, so that every
    // deleted node raises the deletion event.
    while (childCount() > 0)
        delete child(childCount() - 1);
    if (auto* tree = qobject_cast<TNodeTree*>(treeWidget()); tree && tree->OnDeletion)
        tree->OnDeletion(this);
}

QVariant TTreeNode::data(int column, int role) const
{
    if (const int slot = IndexSlot(column, role); slot >= 0 && indexes_[slot] != kNoIndex)
        return int(indexes_[slot]);
    QVariant value = QTreeWidgetItem::data(column, role);
    if (column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole) && !value.isValid())
        if (auto* tree = qobject_cast<TNodeTree*>(treeWidget()); tree && tree->OnNodeText)
            return tree->OnNodeText(this);
    return value;
}

void TTreeNode::setData(int column, int role, const QVariant& value)
{
    const int slot = IndexSlot(column, role);
    if (slot < 0) {
        QTreeWidgetItem::setData(column, role, value);
        return;
    }
    // An index that does not fit goes to the item's data; no value there
    // costs nothing.
    const bool fits = value.typeId() == QMetaType::Int && value.toInt() > kNoIndex && value.toInt() <= INT16_MAX;
    const int16_t stored = fits ? int16_t(value.toInt()) : kNoIndex;
    if (fits || !value.isValid()) {
        if (QTreeWidgetItem::data(column, role).isValid())
            QTreeWidgetItem::setData(column, role, QVariant());
        if (indexes_[slot] != stored) {
            indexes_[slot] = stored;
            emitDataChanged();
        }
        return;
    }
    indexes_[slot] = kNoIndex;
    QTreeWidgetItem::setData(column, role, value);
}

void TSelectionOrder::Append(TTreeNode* node)
{
    if (!node || node->selectionSlot_ >= 0)
        return;
    if (live_ == 0)
        head_ = slots_.size();
    node->selectionSlot_ = qsizetype(slots_.size());
    slots_.push_back(node);
    ++live_;
}

void TSelectionOrder::Erase(TTreeNode* node)
{
    if (!node || node->selectionSlot_ < 0)
        return;
    slots_[size_t(node->selectionSlot_)] = nullptr;
    node->selectionSlot_ = -1;
    if (--live_ == 0) {
        slots_.clear();
        head_ = 0;
        return;
    }
    while (!slots_[head_])
        ++head_;
    if (live_ < slots_.size() / 2)
        Pack();
}

void TSelectionOrder::Pack()
{
    size_t used = 0;
    for (TTreeNode* node : slots_)
        if (node) {
            node->selectionSlot_ = qsizetype(used);
            slots_[used++] = node;
        }
    slots_.resize(used);
    head_ = 0;
}

void TSelectionOrder::Assign(const std::vector<TTreeNode*>& nodes)
{
    Clear();
    slots_.reserve(nodes.size());
    for (TTreeNode* node : nodes)
        Append(node);
}

void TSelectionOrder::Clear()
{
    for (TTreeNode* node : slots_)
        if (node)
            node->selectionSlot_ = -1;
    slots_.clear();
    live_ = 0;
    head_ = 0;
}

std::vector<TTreeNode*> TSelectionOrder::Nodes() const
{
    std::vector<TTreeNode*> nodes;
    nodes.reserve(live_);
    for (TTreeNode* node : slots_)
        if (node)
            nodes.push_back(node);
    return nodes;
}

TTreeNode* AddTreeNode(QTreeWidget* tree, TTreeNode* parent, const QString& text)
{
    auto* node = new TTreeNode();
    node->setText(0, text);
    if (parent)
        parent->addChild(node);
    else
        tree->addTopLevelItem(node);
    return node;
}

void CopyTreeNode(TTreeNode* target, const TTreeNode* source)
{
    if (!target || !source)
        return;
    target->setText(0, source->text(0));
    target->Data = source->Data;
    for (TreeNodeRole role : {ImageIndexRole, SelectedIndexRole, StateIndexRole, OverlayIndexRole})
        target->setData(0, role, source->data(0, role));
    for (int i = 0; i < source->childCount(); ++i) {
        auto* child = new TTreeNode();
        target->addChild(child);
        CopyTreeNode(child, source->Child(i));
    }
    target->setExpanded(source->isExpanded());
}

TTreeNode* SelectNodeUnderCursor(QTreeWidget* tree, QPoint pos)
{
    TTreeNode* node = AsTreeNode(tree->itemAt(pos));
    if (node)
        tree->setCurrentItem(node, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        tree->clearSelection();
    return node;
}

void SetNodeImage(TTreeNode* node, int image)
{
    if (!node)
        return;
    node->SetIndex(ImageIndexRole, image);
    node->SetIndex(SelectedIndexRole, image);
}

void ClearNodeData(TTreeNode* node)
{
    if (node)
        node->Data = nullptr;
}

void AutoSizeListColumn(QHeaderView* header, int section, bool allowNarrower)
{
    auto* view = qobject_cast<QAbstractItemView*>(header->parentWidget());
    int content = 0;
    if (view && view->model()) {
        const int rows = view->model()->rowCount(view->rootIndex());
        for (int row = 0; row < rows; ++row)
            content = std::max(content, view->sizeHintForIndex(view->model()->index(row, section, view->rootIndex())).width());
    }
    const int headerWidth = header->sectionSizeHint(section);
    header->resizeSection(section, allowNarrower ? content : std::max(content, headerWidth));
}

QListWidgetItem* ListItemUnderCursor(QListWidget* list, QPoint pos, bool* onCheck)
{
    QListWidgetItem* item = list->itemAt(pos);
    if (!onCheck)
        return item;
    bool checkable = false;
    for (int i = 0; i < list->count() && !checkable; ++i)
        checkable = list->item(i)->flags().testFlag(Qt::ItemIsUserCheckable);
    if (!checkable)
        return item;
    *onCheck = false;
    if (item && item->flags().testFlag(Qt::ItemIsUserCheckable)) {
        QStyleOptionViewItem option;
        option.initFrom(list);
        option.rect = list->visualItemRect(item);
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
        *onCheck = box.contains(pos);
    }
    return item;
}
