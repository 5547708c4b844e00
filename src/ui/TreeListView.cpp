/*
 * Implements the tree with extra columns. TTreeListViewTree adds single-row selection, bulk
 * selection, collapsing and expanding without signals, and a keyboard pop-up menu on top of
 * TNodeTree. TTreeListView wraps that tree in a frameless QFrame, keeps the header sections and
 * their image indexes, and refits a column whenever its header is clicked. TTreeListDelegate
 * paints each row: for column 0 it builds a paired icon from the tree's image list, and for the
 * other columns it asks the owner for texts through CellText, which consults OnColumnDataAdd and
 * then OnColumnDataGet. Both image lists are borrowed pointers that must outlive their use.
 */
#include "ui/TreeListView.h"

#include "ui/IconList.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QIconEngine>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_set>

namespace {

// Two images of 16 by 16 side by side, each drawn at the painter's own scale.
class TPairIconEngine : public QIconEngine {
public:
    TPairIconEngine(QIcon first, QIcon second) : first_(std::move(first)), second_(std::move(second)) {}

    // Each non-null image gets a 16 by 16 cell, centred vertically in rect. The cell moves 18
    // pixels right only after an image has been drawn, so a null first image lets the second start
    // at the left edge. For example, a rect 20 pixels high puts the cell's top at rect.top() + 2.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        QRect cell(rect.topLeft(), QSize(16, 16));
        cell.moveTop(rect.top() + (rect.height() - 16) / 2);
        for (const QIcon* icon : {&first_, &second_}) {
            if (icon->isNull())
                continue;
            icon->paint(painter, cell, Qt::AlignCenter, mode, state);
            cell.translate(18, 0);
        }
    }
    // Ignores the size asked for and returns the size of both images together, so the view
    // reserves room for the pair.
    QSize actualSize(const QSize&, QIcon::Mode, QIcon::State) override { return Size(first_, second_); }
    QIconEngine* clone() const override { return new TPairIconEngine(first_, second_); }
    // Renders through paint into a transparent pixmap of the requested size, so a pixmap drawn by
    // the style matches direct painting.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    // Each image is 16 pixels wide, with a 2-pixel gap between two images. One image gives 16x16
    // and two give 34x16. None gives the invalid QSize(), which is empty, so initStyleOption then
    // adds no decoration.
    static QSize Size(const QIcon& first, const QIcon& second)
    {
        const int count = int(!first.isNull()) + int(!second.isNull());
        return count == 0 ? QSize() : QSize(16 * count + 2 * (count - 1), 16);
    }

private:
    QIcon first_, second_;
};

// The width ColumnFit falls back to when its minimum is negative.
constexpr int kDefaultMinimum = 29;

} // namespace

TTreeListViewTree::TTreeListViewTree(QWidget* parent) : TNodeTree(parent)
{
    setObjectName(QStringLiteral("pTreeView"));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setUniformRowHeights(true);
    setIconSize(QSize(16, 16));
    setExpandsOnDoubleClick(false); // the owner decides what a double click does
}

// Repaints at once because the delegate reads the list each time it paints a row.
void TTreeListViewTree::SetImages(const TImageList* images)
{
    images_ = images;
    viewport()->update();
}

// selectedItems holds only column-0 entries, so a selected full row counts once. Single selection
// leaves at most one entry.
TTreeNode* TTreeListViewTree::Selected() const
{
    const QList<TTreeNode*> items = selectedItems();
    return items.isEmpty() ? nullptr : items.first();
}

void TTreeListViewTree::Select(TTreeNode* node)
{
    if (!node) {
        clearSelection();
        return;
    }
    // ClearAndSelect with Rows both moves the current node and replaces the whole selection with
    // its row.
    setCurrentItem(node, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TTreeListViewTree::SelectNodes(const std::vector<TTreeNode*>& nodes)
{
    // One walk over the children of each parent concerned finds the runs:
    // no node's row is searched for on its own.
    std::unordered_set<const TTreeNode*> wanted;
    // wanted gives constant-time membership tests while the children of each parent are walked.
    wanted.reserve(nodes.size());
    wanted.insert(nodes.begin(), nodes.end());
    // Parents already walked are skipped, so siblings that are both wanted produce their ranges
    // only once.
    std::unordered_set<TTreeNode*> seen;
    QItemSelection selection;
    for (TTreeNode* node : nodes) {
        // Null nodes and nodes of another tree are ignored.
        if (!node || node->treeWidget() != this)
            continue;
        // A top-level node reports no parent(), so the invisible root stands in for it. The root's
        // index is the invalid QModelIndex.
        TTreeNode* parent = node->parent() ? node->parent() : invisibleRootItem();
        if (!seen.insert(parent).second)
            continue;
        const QModelIndex parentIndex = parent == invisibleRootItem() ? QModelIndex() : indexFromItem(parent);
        const int count = parent->childCount();
        // The walk runs one row past the last child, where in is false, so a run that reaches the
        // last child is still closed. For example, if children 0 to 4 are wanted at {1, 2, 4}, it
        // yields the ranges 1–2 and 4–4.
        for (int row = 0, first = -1; row <= count; ++row) {
            const bool in = row < count && wanted.count(parent->child(row));
            if (in && first < 0)
                first = row;
            if (!in && first >= 0) {
                // Each range spans every column, so the full row is selected, as SelectRows
                // expects.
                selection.append(QItemSelectionRange(model()->index(first, 0, parentIndex),
                                                     model()->index(row - 1, columnCount() - 1, parentIndex)));
                first = -1;
            }
        }
    }
    {
        // Blocking the selection model's signals keeps TNodeTree from relaying
        // itemSelectionChanged for this bulk change.
        const QSignalBlocker block(selectionModel());
        selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }
    // The view is not told of the change while the signals are blocked, so it is repainted here.
    viewport()->update();
}

std::vector<TTreeNode*> TTreeListViewTree::CollapseAllQuietly()
{
    std::vector<TTreeNode*> expanded;
    // The lambda passes itself as self because a lambda cannot name itself. Leaves are skipped,
    // but collapsed parents are still descended into, so expanded nodes below them are recorded
    // too.
    const auto walk = [&expanded](TTreeNode* item, auto&& self) -> void {
        for (int i = 0; i < item->childCount(); ++i) {
            TTreeNode* child = item->child(i);
            if (child->childCount() == 0)
                continue;
            if (child->isExpanded())
                expanded.push_back(child);
            self(child, self);
        }
    };
    // The nodes are recorded before collapsing, because isExpanded reads the view state that
    // collapseAll clears.
    walk(invisibleRootItem(), walk);
    const QSignalBlocker block(this);
    collapseAll();
    return expanded;
}

void TTreeListViewTree::ExpandQuietly(const std::vector<TTreeNode*>& nodes)
{
    const QSignalBlocker block(this);
    // With a layout pending, each expansion is only recorded.
    scheduleDelayedItemsLayout();
    // Nodes that have meanwhile been moved to another tree or detached are skipped.
    for (TTreeNode* node : nodes)
        if (node->treeWidget() == this)
            expand(indexFromItem(node));
}

TTreeNode* TTreeListViewTree::TopItem() const
{
    // The node drawn at the viewport's origin. It is null when that point lies on no row.
    return itemAt(QPoint(0, 0));
}

void TTreeListViewTree::ClearNodes()
{
    // Deletes from the last top-level node back to the first. Each node's destructor takes it off
    // the root and raises OnDeletion for it and its descendants, unlike RemoveEveryNode.
    while (topLevelItemCount() > 0)
        delete topLevelItem(topLevelItemCount() - 1);
}

QPoint TTreeListViewTree::PopupPosition() const
{
    // Uses the column-0 rectangle of the current row. The menu point is one row height in from the
    // row's left edge, on its bottom line. Without a current node, or with the row scrolled out of
    // view, the viewport's origin is used.
    const QRect row = visualRect(currentIndex().siblingAtColumn(0));
    if (!currentIndex().isValid() || !row.intersects(viewport()->rect()))
        return QPoint(0, 0);
    return QPoint(row.left() + row.height(), row.bottom());
}

void TTreeListViewTree::keyPressEvent(QKeyEvent* event)
{
    const bool menuKey = event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier;
    const bool shiftF10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
    // Only the plain Menu key and Shift+F10 open the menu. The popup point is mapped from viewport
    // to global coordinates, and every other key goes to TNodeTree.
    if (PopupMenu && (menuKey || shiftF10)) {
        PopupMenu->popup(viewport()->mapToGlobal(PopupPosition()));
        event->accept();
        return;
    }
    TNodeTree::keyPressEvent(event);
}

bool TTreeListViewTree::event(QEvent* event)
{
    // The window system follows the Menu key's press with a keyboard context
    // menu event: the press has opened the menu already.
    if (PopupMenu && event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
        // Swallowing the keyboard context event keeps the menu from opening a second time. Mouse
        // context events still pass on.
        event->accept();
        return true;
    }
    return TNodeTree::event(event);
}

TTreeListView::TTreeListView(QWidget* parent)
    : QFrame(parent), pTreeView(new TTreeListViewTree(this)), pTHeader(pTreeView->header())
{
    setFrameStyle(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pTreeView);

    pTHeader->setObjectName(QStringLiteral("pTHeader"));
    pTHeader->setSectionsClickable(true);
    pTHeader->setSectionsMovable(false);
    pTHeader->setStretchLastSection(false);
    pTHeader->setSectionResizeMode(QHeaderView::Interactive);
    // The delegate is a child of this object and reads cell texts through it.
    pTreeView->setItemDelegate(new TTreeListDelegate(this));
    // A section click fits that column. A resize only repaints, because the delegate already clips
    // texts at the cell's edge.
    connect(pTHeader, &QHeaderView::sectionClicked, this, &TTreeListView::AdjustColumn);
    connect(pTHeader, &QHeaderView::sectionResized, this, [this](int section, int, int) { ResizeColumn(section); });
}

TTreeListView::~TTreeListView()
{
    // The tree's delegate and its views ask this object for cell texts: the
    // tree goes while this object is still whole.
    OnColumnDataAdd = nullptr;
    OnColumnDataGet = nullptr;
    delete pTreeView;
}

// Alignment is masked to its horizontal part because ColumnsSet stores it with AlignVCenter added.
// A missing alignment reads as 0 and becomes AlignLeft. Sections with no stored image index report
// -1.
std::vector<TTreeListView::TColumn> TTreeListView::ColumnsGet() const
{
    std::vector<TColumn> columns;
    for (int i = 0; i < pTreeView->columnCount(); ++i) {
        TColumn c;
        c.Text = pTreeView->HeaderData(i, Qt::DisplayRole).toString();
        c.Width = pTHeader->sectionSize(i);
        c.Alignment = Qt::Alignment(pTreeView->HeaderData(i, Qt::TextAlignmentRole).toInt()) & Qt::AlignHorizontal_Mask;
        if (!c.Alignment)
            c.Alignment = Qt::AlignLeft;
        c.ImageIndex = i < int(imageIndexes_.size()) ? imageIndexes_[size_t(i)] : -1;
        columns.push_back(c);
    }
    return columns;
}

void TTreeListView::ColumnsSet(const std::vector<TColumn>& columns)
{
    // setColumnCount adds or drops sections. imageIndexes_ is then rebuilt to one entry per
    // section.
    pTreeView->setColumnCount(int(columns.size()));
    imageIndexes_.clear();
    for (int i = 0; i < int(columns.size()); ++i) {
        const TColumn& c = columns[size_t(i)];
        pTreeView->SetHeaderData(i, Qt::DisplayRole, c.Text);
        pTreeView->SetHeaderData(i, Qt::TextAlignmentRole, int(c.Alignment | Qt::AlignVCenter));
        pTHeader->resizeSection(i, c.Width);
        imageIndexes_.push_back(c.ImageIndex);
    }
    // The current column image list is reapplied, so the new image indexes get their icons.
    ColumnsIListSet(columnImages_);
}

void TTreeListView::ColumnsIListSet(const TImageList* images)
{
    // A null list clears the icon of every section.
    columnImages_ = images;
    for (int i = 0; i < int(imageIndexes_.size()); ++i)
        pTreeView->SetHeaderData(i, Qt::DecorationRole, images ? images->Icon(imageIndexes_[size_t(i)]) : QIcon());
}

void TTreeListView::ColumnsStyleSet(bool buttons)
{
    pTHeader->setSectionsClickable(buttons);
}

bool TTreeListView::ColumnsVisibleGet() const
{
    // isHidden rather than isVisible, so the answer holds before the control is shown.
    return !pTHeader->isHidden();
}

void TTreeListView::ColumnsVisibleSet(bool visible)
{
    if (visible != ColumnsVisibleGet())
        pTHeader->setHidden(!visible);
}

void TTreeListView::ColumnsRefresh()
{
    pTreeView->viewport()->update();
}

bool TTreeListView::RowHasColumns(TTreeNode* node)
{
    // With fewer than two columns there are no extra columns. With no OnColumnDataAdd set, every
    // row has them.
    if (pTreeView->columnCount() < 2)
        return false;
    return !OnColumnDataAdd || OnColumnDataAdd(this, node);
}

QString TTreeListView::CellText(TTreeNode* node, int column)
{
    QString text;
    // Column 0 always gives empty text here, because the tree draws its own label.
    if (column >= 1 && RowHasColumns(node) && OnColumnDataGet)
        OnColumnDataGet(this, node, text, column);
    return text;
}

void TTreeListView::ColumnFit(int section, int minimum)
{
    if (section < 0 || section >= pTreeView->columnCount())
        return;
    // The margin around texts in the extra columns is twice the style's focus-frame margin plus
    // one.
    const QFontMetrics metrics(pTreeView->font());
    const int margin = 2 * (pTreeView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, pTreeView) + 1);
    const QRect screen = pTreeView->viewport()->rect();
    int widest = 0;
    // Rows are walked from the top row on screen until the first later row that is empty or off
    // screen, so only the visible rows are measured.
    for (TTreeNode* node = pTreeView->TopItem(); node; node = pTreeView->itemBelow(node)) {
        const QRect row = pTreeView->visualItemRect(node);
        if (node != pTreeView->TopItem() && (row.isEmpty() || !row.intersects(screen)))
            break;
        int width;
        if (section == 0) {
            const QModelIndex index = pTreeView->IndexOfNode(node);
            QStyleOptionViewItem option;
            option.initFrom(pTreeView);
            // Column-0 width is the row's left edge (its indentation), plus the horizontal scroll
            // offset to undo scrolling, plus the delegate's hint (icons and label), plus the
            // frame.
            width = pTreeView->visualRect(index).left() + pTreeView->horizontalScrollBar()->value() +
                    pTreeView->itemDelegate()->sizeHint(option, index).width() + pTreeView->frameWidth();
        } else {
            QString text;
            if (OnColumnDataGet)
                OnColumnDataGet(this, node, text, section);
            // Empty texts count as 0.
            width = text.isEmpty() ? 0 : metrics.horizontalAdvance(text) + margin;
        }
        widest = std::max(widest, width);
    }
    if (minimum < 0)
        minimum = kDefaultMinimum;
    // The result is max(widest, minimum) + 1. For example, widest 40 with a minimum of -1 (which
    // becomes 29) gives 41. A column of blank texts gets 30.
    pTHeader->resizeSection(section, std::max(widest, minimum) + 1);
    ColumnsRefresh();
}

void TTreeListView::AdjustColumn(int section)
{
    // -1 selects kDefaultMinimum.
    ColumnFit(section, -1);
}

void TTreeListView::ResizeColumn(int)
{
    // Any resize repaints the whole viewport.
    ColumnsRefresh();
}

TTreeListDelegate::TTreeListDelegate(TTreeListView* owner) : QStyledItemDelegate(owner), owner_(owner) {}

// Column 0 keeps the model's label and gains a paired icon. The other columns get the owner's text
// and the header's alignment.
void TTreeListDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    TTreeListViewTree* tree = owner_->pTreeView;
    if (index.column() == 0) {
        const TImageList* images = tree->Images();
        if (!images)
            return;
        const bool selected = option->state & QStyle::State_Selected;
        // Selected rows use SelectedIndexRole for the image and other rows use ImageIndexRole. The
        // state image is drawn only when StateIndexRole is set, and the second image only when
        // ImageIndexRole is set.
        const int image = index.data(selected ? SelectedIndexRole : ImageIndexRole).toInt();
        const QVariant state = index.data(StateIndexRole);
        const QIcon first = state.isValid() ? images->Icon(state.toInt()) : QIcon();
        const QIcon second = index.data(ImageIndexRole).isValid() ? images->Icon(image) : QIcon();
        const QSize size = TPairIconEngine::Size(first, second);
        // With no image at all, the option is left exactly as the base class set it.
        if (size.isEmpty())
            return;
        option->icon = QIcon(new TPairIconEngine(first, second));
        option->decorationSize = size;
        option->features |= QStyleOptionViewItem::HasDecoration;
        return;
    }
    // Texts are looked up by the row's column-0 node, since the owner supplies them per node.
    TTreeNode* node = tree->NodeFromIndex(index.siblingAtColumn(0));
    option->text = owner_->CellText(node, index.column());
    // HasDisplay is set only for non-empty text, so a blank cell draws no text.
    if (!option->text.isEmpty())
        option->features |= QStyleOptionViewItem::HasDisplay;
    const QVariant align = tree->HeaderData(index.column(), Qt::TextAlignmentRole);
    option->displayAlignment = Qt::Alignment(align.isValid() ? align.toInt() : int(Qt::AlignLeft)) | Qt::AlignVCenter;
    option->textElideMode = Qt::ElideNone; // clipped at the cell's edge, as the header shows it
}
