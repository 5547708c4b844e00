/*
 * Implements a node tree over Qt's model/view classes. TTreeNode owns its children through a
 * vector created on the first child, keeps image indexes as 16-bit values, and holds any other
 * cells (plus, for the root, its model) in an optional Extra. TNodeModel shows the nodes below its
 * own root node as rows and keeps a map of header values per column. TNodeTree is a QTreeView that
 * owns this model and turns node calls into index calls. Every child change goes through
 * insertChildren, takeChild or takeChildren, which find the model by walking to the branch top, so
 * a detached branch changes without signals. TSelectionOrder keeps nodes in append order.
 */
#include "ui/TreeUtils.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <map>

// What few nodes carry: the texts of further columns and other roles; for
// the root, the model it belongs to.
struct TTreeNode::Extra {
    // One value per column and role pair. EditRole is always stored as DisplayRole.
    struct Cell {
        int column;
        int role;
        QVariant value;
    };
    // Set only on a model's root node. IsRoot and Model() read it.
    TNodeModel* model = nullptr;
    // Searched linearly on every read and write.
    std::vector<Cell> cells;
};

// The model under a TNodeTree: its rows are the nodes below root_.
class TNodeModel : public QAbstractItemModel {
public:
    explicit TNodeModel(TNodeTree* tree) : QAbstractItemModel(tree), tree_(tree)
    {
        // The root's Extra points back to this model. Any node finds its tree by walking up to the
        // root and reading this pointer.
        root_.extra_ = std::make_unique<TTreeNode::Extra>();
        root_.extra_->model = this;
    }
    ~TNodeModel() override { DropAll(); }

    TNodeTree* Tree() const { return tree_; }
    TTreeNode* Root() { return &root_; }

    // Uses the parent's search, which starts from the row the node last had.
    int RowOf(const TTreeNode* node) const { return node->parent_->indexOfChild(node); }
    QModelIndex IndexOf(const TTreeNode* node, int column = 0) const
    {
        // The root and detached nodes map to the invalid index, which Qt treats as the root.
        if (!node || node == &root_ || !node->parent_)
            return {};
        return createIndex(RowOf(node), column, const_cast<TTreeNode*>(node));
    }
    TTreeNode* NodeOf(const QModelIndex& index) const
    {
        // An index from another model yields null.
        return index.isValid() && index.model() == this ? static_cast<TTreeNode*>(index.internalPointer()) : nullptr;
    }
    TTreeNode* NodeOrRoot(const QModelIndex& index) const
    {
        // Only the invalid index means the root. A valid index from another model gives null.
        return index.isValid() ? NodeOf(index) : const_cast<TTreeNode*>(&root_);
    }

    void BeginInsert(TTreeNode* parent, int first, int last) { beginInsertRows(IndexOf(parent), first, last); }
    void EndInsert() { endInsertRows(); }
    void BeginRemove(TTreeNode* parent, int first, int last) { beginRemoveRows(IndexOf(parent), first, last); }
    void EndRemove() { endRemoveRows(); }
    void NodeChanged(TTreeNode* node)
    {
        const QModelIndex first = IndexOf(node);
        if (first.isValid() && columns_ > 0)
            Q_EMIT dataChanged(first, first.siblingAtColumn(columns_ - 1));
    }

    // Takes every node off in one reset and deletes them apart from the
    // tree.
    void DropAll()
    {
        if (root_.childCount() == 0)
            return;
        beginResetModel();
        // The children vector is moved out, so the root is already empty while the reset is
        // announced.
        const std::unique_ptr<std::vector<TTreeNode*>> nodes = std::move(root_.children_);
        for (TTreeNode* node : *nodes)
            node->parent_ = nullptr;
        endResetModel();
        // Deletion waits until after endResetModel, when the view no longer holds indexes to these
        // nodes.
        for (TTreeNode* node : *nodes)
            delete node;
    }

    int Columns() const { return columns_; }
    void SetColumns(int columns)
    {
        // Negative counts clamp to 0. header_ is resized at the end, dropping the values of
        // removed sections and adding empty maps for new ones.
        columns = std::max(columns, 0);
        if (columns == columns_)
            return;
        if (columns > columns_) {
            beginInsertColumns(QModelIndex(), columns_, columns - 1);
            columns_ = columns;
            endInsertColumns();
        } else {
            beginRemoveColumns(QModelIndex(), columns, columns_ - 1);
            columns_ = columns;
            endRemoveColumns();
        }
        header_.resize(size_t(columns_));
    }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override
    {
        const TTreeNode* p = NodeOrRoot(parent);
        if (!p || row < 0 || row >= p->childCount() || column < 0 || column >= columns_)
            return {};
        TTreeNode* node = p->child(row);
        // Refreshes the node's cached row, which indexOfChild tries first.
        node->row_ = row;
        return createIndex(row, column, node);
    }
    QModelIndex parent(const QModelIndex& child) const override
    {
        const TTreeNode* node = NodeOf(child);
        // A top-level node's parent_ is the root, which IndexOf maps to the invalid index.
        return node ? IndexOf(node->parent_) : QModelIndex();
    }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        // Only column 0 has children, as Qt's tree views expect.
        if (parent.column() > 0)
            return 0;
        const TTreeNode* p = NodeOrRoot(parent);
        return p ? p->childCount() : 0;
    }
    int columnCount(const QModelIndex& = QModelIndex()) const override { return columns_; }
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override { return rowCount(parent) > 0; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        const TTreeNode* node = NodeOf(index);
        return node ? node->data(index.column(), role) : QVariant();
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // Every valid index is enabled and selectable. None is editable.
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= columns_)
            return {};
        const auto& cell = header_[size_t(section)];
        // EditRole reads the DisplayRole value. A section without display text shows its number
        // counted from 1, so section 0 shows "1".
        if (const auto it = cell.find(role == Qt::EditRole ? int(Qt::DisplayRole) : role); it != cell.end())
            return it->second;
        return role == Qt::DisplayRole ? QVariant(QString::number(section + 1)) : QVariant();
    }
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= columns_)
            return false;
        auto& cell = header_[size_t(section)];
        const int key = role == Qt::EditRole ? int(Qt::DisplayRole) : role;
        // An invalid value erases the key, which restores the default number for DisplayRole.
        // headerDataChanged is emitted even when nothing changed.
        if (value.isValid())
            cell[key] = value;
        else
            cell.erase(key);
        Q_EMIT headerDataChanged(Qt::Horizontal, section, section);
        return true;
    }

private:
    TNodeTree* tree_;
    TTreeNode root_;
    // The model starts with one column and one matching header map.
    int columns_ = 1;
    std::vector<std::map<int, QVariant>> header_ = std::vector<std::map<int, QVariant>>(1);
};

TNodeTree::TNodeTree(QWidget* parent) : QTreeView(parent), model_(new TNodeModel(this))
{
    setModel(model_);
    // Header sections start unclickable. TTreeListView turns clicking back on.
    header()->setSectionsClickable(false);
    // Index-based signals from the view and its selection model are relayed as node signals.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { Q_EMIT itemSelectionChanged(); });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                Q_EMIT currentItemChanged(itemFromIndex(current), itemFromIndex(previous));
            });
    connect(this, &QTreeView::expanded, this,
            [this](const QModelIndex& index) { Q_EMIT itemExpanded(itemFromIndex(index)); });
    connect(this, &QTreeView::collapsed, this,
            [this](const QModelIndex& index) { Q_EMIT itemCollapsed(itemFromIndex(index)); });
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        // A double click outside any row gives an invalid index, and no signal is raised.
        if (TTreeNode* node = itemFromIndex(index))
            Q_EMIT itemDoubleClicked(node, index.column());
    });
}

TNodeTree::~TNodeTree()
{
    // The owner may be gone already: nodes deleted from here on raise nothing.
    OnDeletion = nullptr;
    OnNodeText = nullptr;
    // Runs after the events are cleared, so the nodes are deleted through the silent reset.
    model_->DropAll();
}

int TNodeTree::columnCount() const
{
    return model_->Columns();
}

void TNodeTree::setColumnCount(int columns)
{
    model_->SetColumns(columns);
}

QVariant TNodeTree::HeaderData(int section, int role) const
{
    return model_->headerData(section, Qt::Horizontal, role);
}

void TNodeTree::SetHeaderData(int section, int role, const QVariant& value)
{
    model_->setHeaderData(section, Qt::Horizontal, value, role);
}

TTreeNode* TNodeTree::invisibleRootItem() const
{
    // The model's root node. Its children are the top-level nodes, and parent() hides it.
    return model_->Root();
}

int TNodeTree::topLevelItemCount() const
{
    return model_->Root()->childCount();
}

TTreeNode* TNodeTree::topLevelItem(int row) const
{
    return model_->Root()->child(row);
}

int TNodeTree::indexOfTopLevelItem(const TTreeNode* node) const
{
    return model_->Root()->indexOfChild(node);
}

void TNodeTree::addTopLevelItem(TTreeNode* node)
{
    model_->Root()->addChild(node);
}

void TNodeTree::insertTopLevelItem(int row, TTreeNode* node)
{
    model_->Root()->insertChild(row, node);
}

TTreeNode* TNodeTree::takeTopLevelItem(int row)
{
    return model_->Root()->takeChild(row);
}

void TNodeTree::RemoveEveryNode()
{
    // One model reset, with no OnDeletion raised for any node.
    model_->DropAll();
}

TTreeNode* TNodeTree::itemFromIndex(const QModelIndex& index) const
{
    return model_->NodeOf(index);
}

QModelIndex TNodeTree::indexFromItem(const TTreeNode* node, int column) const
{
    // A null node, a detached node or a node of another tree gives the invalid index.
    return node && node->treeWidget() == this ? model_->IndexOf(node, column) : QModelIndex();
}

TTreeNode* TNodeTree::currentItem() const
{
    return itemFromIndex(currentIndex());
}

void TNodeTree::setCurrentItem(TTreeNode* node, int column)
{
    // The command widens to whole rows or columns according to the selection behaviour.
    QItemSelectionModel::SelectionFlags command = QItemSelectionModel::ClearAndSelect;
    if (selectionBehavior() == SelectRows)
        command |= QItemSelectionModel::Rows;
    else if (selectionBehavior() == SelectColumns)
        command |= QItemSelectionModel::Columns;
    setCurrentItem(node, column, command);
}

void TNodeTree::setCurrentItem(TTreeNode* node, int column, QItemSelectionModel::SelectionFlags command)
{
    selectionModel()->setCurrentIndex(indexFromItem(node, column), command);
}

QList<TTreeNode*> TNodeTree::selectedItems() const
{
    QList<TTreeNode*> nodes;
    // Only column-0 indexes are read, so each selected row yields its node once.
    for (const QModelIndex& index : selectionModel()->selectedIndexes())
        if (index.column() == 0)
            nodes.append(itemFromIndex(index));
    return nodes;
}

TTreeNode* TNodeTree::itemAt(QPoint pos) const
{
    return itemFromIndex(indexAt(pos));
}

TTreeNode* TNodeTree::itemBelow(const TTreeNode* node) const
{
    return itemFromIndex(indexBelow(indexFromItem(node)));
}

QRect TNodeTree::visualItemRect(const TTreeNode* node) const
{
    const QModelIndex base = indexFromItem(node);
    // The first and last sections visible in the header, taking its scroll offset into account.
    // The union of their rectangles spans the row across every visible column.
    const int first = header()->logicalIndexAt(-header()->offset());
    const int last = header()->logicalIndexAt(header()->length() - header()->offset() - 1);
    return visualRect(base.sibling(base.row(), first)) | visualRect(base.sibling(base.row(), last));
}

void TNodeTree::scrollToItem(const TTreeNode* node, QAbstractItemView::ScrollHint hint)
{
    scrollTo(indexFromItem(node), hint);
}

TTreeNode::TTreeNode() = default;

TTreeNode::~TTreeNode()
{
    // Children first, each while it still belongs to the tree, so that every
    // deleted node raises the deletion event.
    while (childCount() > 0)
        delete children_->back();
    // Raised after the children have gone, while this node is still attached to the tree.
    if (TNodeTree* tree = treeWidget(); tree && tree->OnDeletion)
        tree->OnDeletion(this);
    // Taking itself off the parent last sends the row removal to the model.
    if (parent_)
        parent_->takeChild(parent_->indexOfChild(this));
}

bool TTreeNode::IsRoot() const
{
    return extra_ && extra_->model;
}

TNodeModel* TTreeNode::Model() const
{
    const TTreeNode* top = this;
    // A detached branch's top has no Extra, so the result is null.
    while (top->parent_)
        top = top->parent_;
    return top->extra_ ? top->extra_->model : nullptr;
}

TNodeTree* TTreeNode::treeWidget() const
{
    const TNodeModel* model = Model();
    return model ? model->Tree() : nullptr;
}

TTreeNode* TTreeNode::parent() const
{
    // Top-level nodes report null, because their real parent is the invisible root.
    return parent_ && !parent_->IsRoot() ? parent_ : nullptr;
}

int TTreeNode::indexOfChild(const TTreeNode* node) const
{
    if (!node || node->parent_ != this)
        return -1;
    // Where it last was, or a row beside it after one insertion or removal;
    // else from the end, where children are deleted.
    const int count = childCount();
    // For example, after one node is inserted above it, the node sits at row_ + 1.
    for (const int row : {node->row_, node->row_ + 1, node->row_ - 1})
        if (row >= 0 && row < count && (*children_)[size_t(row)] == node)
            return node->row_ = row;
    const auto at = std::find(children_->rbegin(), children_->rend(), node);
    // Converts the reverse iterator to a forward index: the last of 5 children gives 5 − 0 − 1 =
    // 4. The node is always found, because its parent_ was checked.
    return node->row_ = int32_t(children_->rend() - at) - 1;
}

void TTreeNode::addChild(TTreeNode* node)
{
    insertChildren(childCount(), {node});
}

void TTreeNode::addChildren(const QList<TTreeNode*>& nodes)
{
    insertChildren(childCount(), nodes);
}

void TTreeNode::insertChild(int row, TTreeNode* node)
{
    insertChildren(row, {node});
}

void TTreeNode::insertChildren(int row, const QList<TTreeNode*>& nodes)
{
    // A row outside 0 to childCount() ignores the whole call.
    if (row < 0 || row > childCount())
        return;
    // Only nodes apart from any parent, once each, and never the top of
    // this node's own branch.
    const TTreeNode* top = this;
    while (top->parent_)
        top = top->parent_;
    std::vector<TTreeNode*> taken;
    taken.reserve(size_t(nodes.size()));
    for (TTreeNode* node : nodes)
        if (node && node != top && !node->parent_ && !node->IsRoot()) {
            node->parent_ = this;
            // The final rows are set before the model hears of the change. For example, three
            // nodes inserted at row 2 get rows 2, 3 and 4, announced as BeginInsert(this, 2, 4).
            node->row_ = row + int32_t(taken.size());
            taken.push_back(node);
        }
    if (taken.empty())
        return;
    // Only a branch that hangs under a model's root announces the insertion.
    TNodeModel* model = top->extra_ ? top->extra_->model : nullptr;
    if (model)
        model->BeginInsert(this, row, row + int(taken.size()) - 1);
    if (!children_)
        children_ = std::make_unique<std::vector<TTreeNode*>>();
    children_->insert(children_->begin() + row, taken.begin(), taken.end());
    if (model)
        model->EndInsert();
}

TTreeNode* TTreeNode::takeChild(int row)
{
    // An out-of-range row returns null and changes nothing.
    if (row < 0 || row >= childCount())
        return nullptr;
    TNodeModel* model = Model();
    if (model)
        model->BeginRemove(this, row, row);
    TTreeNode* node = (*children_)[size_t(row)];
    children_->erase(children_->begin() + row);
    // The vector is freed when it empties, so a leaf carries none.
    if (children_->empty())
        children_.reset();
    node->parent_ = nullptr;
    if (model)
        model->EndRemove();
    // The caller now owns the returned node.
    return node;
}

QList<TTreeNode*> TTreeNode::takeChildren()
{
    QList<TTreeNode*> taken;
    if (childCount() == 0)
        return taken;
    TNodeModel* model = Model();
    // All children leave in one removal, and the caller owns them.
    if (model)
        model->BeginRemove(this, 0, childCount() - 1);
    taken.reserve(childCount());
    for (TTreeNode* node : *children_) {
        node->parent_ = nullptr;
        taken.append(node);
    }
    children_.reset();
    if (model)
        model->EndRemove();
    return taken;
}

QVariant TTreeNode::data(int column, int role) const
{
    // A stored image index answers first. The extra cells come next, with EditRole read as
    // DisplayRole.
    if (const int slot = IndexSlot(column, role); slot >= 0 && indexes_[slot] != kNoIndex)
        return int(indexes_[slot]);
    if (role == Qt::EditRole)
        role = Qt::DisplayRole;
    if (extra_)
        for (const Extra::Cell& cell : extra_->cells)
            if (cell.column == column && cell.role == role)
                return cell.value;
    // Column-0 text falls back to the tree's OnNodeText when no text cell is set.
    if (column == 0 && role == Qt::DisplayRole)
        if (TNodeTree* tree = treeWidget(); tree && tree->OnNodeText)
            return tree->OnNodeText(this);
    return {};
}

void TTreeNode::setData(int column, int role, const QVariant& value)
{
    if (column < 0)
        return;
    if (role == Qt::EditRole)
        role = Qt::DisplayRole;
    const int slot = IndexSlot(column, role);
    // An index that fits lies in the node; one that does not goes to the
    // extra cells.
    const bool fits = slot >= 0 && value.typeId() == QMetaType::Int && value.toInt() > kNoIndex &&
                      value.toInt() <= INT16_MAX;
    bool changed = false;
    if (slot >= 0) {
        // A value that does not fit clears the slot, so the cell holds the only copy.
        const int16_t stored = fits ? int16_t(value.toInt()) : kNoIndex;
        changed = indexes_[slot] != stored;
        indexes_[slot] = stored;
    }
    // A value that fits removes any cell with the same key. An invalid value clears both the slot
    // and the cell.
    const QVariant cellValue = fits ? QVariant() : value;
    std::vector<Extra::Cell>* cells = extra_ ? &extra_->cells : nullptr;
    auto at = cells ? std::find_if(cells->begin(), cells->end(),
                                   [&](const Extra::Cell& c) { return c.column == column && c.role == role; })
                    : std::vector<Extra::Cell>::iterator();
    if (cells && at != cells->end()) {
        if (!cellValue.isValid()) {
            cells->erase(at);
            changed = true;
        } else if (at->value != cellValue) {
            at->value = cellValue;
            changed = true;
        }
    } else if (cellValue.isValid()) {
        if (!extra_)
            extra_ = std::make_unique<Extra>();
        extra_->cells.push_back({column, role, cellValue});
        changed = true;
    }
    // Changed runs only on an actual difference, so writing an equal value emits nothing.
    if (changed)
        Changed();
}

void TTreeNode::Changed()
{
    if (TNodeModel* model = Model())
        model->NodeChanged(this);
}

bool TTreeNode::isExpanded() const
{
    TNodeTree* tree = treeWidget();
    // False for a node outside any tree.
    return tree && tree->isExpanded(tree->indexFromItem(this));
}

void TTreeNode::setExpanded(bool expanded)
{
    if (TNodeTree* tree = treeWidget())
        tree->setExpanded(tree->indexFromItem(this), expanded);
}

bool TTreeNode::isSelected() const
{
    TNodeTree* tree = treeWidget();
    return tree && tree->selectionModel()->isSelected(tree->indexFromItem(this));
}

void TSelectionOrder::Append(TTreeNode* node)
{
    // A node already in the order keeps its place. The slot stored in the node makes Erase
    // constant-time.
    if (!node || node->selectionSlot_ >= 0)
        return;
    // When the order holds no live node, head_ starts at the new slot.
    if (live_ == 0)
        head_ = slots_.size();
    node->selectionSlot_ = int32_t(slots_.size());
    slots_.push_back(node);
    ++live_;
}

void TSelectionOrder::Erase(TTreeNode* node)
{
    if (!node || node->selectionSlot_ < 0)
        return;
    // The slot is nulled rather than shifted, which keeps the other nodes' slots valid.
    slots_[size_t(node->selectionSlot_)] = nullptr;
    node->selectionSlot_ = -1;
    if (--live_ == 0) {
        slots_.clear();
        head_ = 0;
        return;
    }
    // head_ moves past leading holes to the first live node.
    while (!slots_[head_])
        ++head_;
    // Compacts once fewer than half the slots are live. For example, 4 live nodes among 10 slots
    // are packed into 4.
    if (live_ < slots_.size() / 2)
        Pack();
}

void TSelectionOrder::Pack()
{
    // Keeps the order and renumbers every live node's slot.
    size_t used = 0;
    for (TTreeNode* node : slots_)
        if (node) {
            node->selectionSlot_ = int32_t(used);
            slots_[used++] = node;
        }
    slots_.resize(used);
    head_ = 0;
}

void TSelectionOrder::Assign(const std::vector<TTreeNode*>& nodes)
{
    Clear();
    slots_.reserve(nodes.size());
    // A node listed twice keeps only its first position.
    for (TTreeNode* node : nodes)
        Append(node);
}

void TSelectionOrder::Clear()
{
    // Resets each live node's slot, so the node can be appended again later.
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

TTreeNode* AddTreeNode(TNodeTree* tree, TTreeNode* parent, const QString& text)
{
    auto* node = new TTreeNode();
    node->setText(0, text);
    // With a null parent the node becomes top-level, so tree must then be non-null.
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
    // Copies column 0's text, Data and four index roles. Cells of other columns and other roles
    // are not copied.
    for (TreeNodeRole role : {ImageIndexRole, SelectedIndexRole, StateIndexRole, OverlayIndexRole})
        target->setData(0, role, source->data(0, role));
    for (int i = 0; i < source->childCount(); ++i) {
        auto* child = new TTreeNode();
        // Each child is attached before its own copy runs.
        target->addChild(child);
        CopyTreeNode(child, source->Child(i));
    }
    // Expansion is set last, once the children are in place.
    target->setExpanded(source->isExpanded());
}

TTreeNode* SelectNodeUnderCursor(TNodeTree* tree, QPoint pos)
{
    TTreeNode* node = tree->itemAt(pos);
    // A point on no row clears the selection and returns null.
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
    // The same image is used both normally and when the node is selected.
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
    // Measures every row directly under the view's root, visible or not, but no deeper rows.
    if (view && view->model()) {
        const int rows = view->model()->rowCount(view->rootIndex());
        for (int row = 0; row < rows; ++row)
            content = std::max(content, view->sizeHintForIndex(view->model()->index(row, section, view->rootIndex())).width());
    }
    const int headerWidth = header->sectionSizeHint(section);
    // Unless allowNarrower is set, the header's own hint is the lower bound.
    header->resizeSection(section, allowNarrower ? content : std::max(content, headerWidth));
}

QListWidgetItem* ListItemUnderCursor(QListWidget* list, QPoint pos, bool* onCheck)
{
    QListWidgetItem* item = list->itemAt(pos);
    if (!onCheck)
        return item;
    bool checkable = false;
    // When no item in the list is checkable, onCheck is left untouched.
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
        // The style's check-indicator rectangle for this item decides whether pos is on the box.
        const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
        *onCheck = box.contains(pos);
    }
    return item;
}
