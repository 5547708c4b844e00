// The results window: filters, the tree's nodes and their updates, the file
// list's refresh, the tree's own commands, and the events it hands its input.

#include "ui/SourceResults.h"

#include "filesystem/Filematch.h"
#include "foundation/Miscutils.h"
#include "model/Sources.h"
#include "platform/Text.h"
#include "ui/AppServices.h"
#include "ui/DialogKit.h"
#include "ui/DisableGuard.h"
#include "ui/IconList.h"
#include "ui/SelectMask.h"
#include "ui/SourceNodes.h"
#include "ui/SourceResultsInput.h"
#include "ui/SourceResultsList.h"
#include "ui/SourceResultsPlacement.h"
#include "ui/TreeListView.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// Item data role holding each filter row's last seen check (1 or 0), so lvFilterChange can tell a
// real check change from other item changes.
constexpr int kFilterDataRole = Qt::UserRole + 5;
// The tree is never narrower than a name of this many characters.
constexpr int kTreeLeastChars = 20;

// The source when it is still in the list.
Source* ListedSource(const void* p)
{
    // Walks the source chain to confirm that the pointer still names a listed source; a source
    // gone since the combo box was filled yields null.
    for (Source* s = NextSource(nullptr); s; s = NextSource(s))
        if (s == p)
            return s;
    return nullptr;
}

// lower: a buffer for the names, kept across the calls.
void CollectMatchingNodes(const TfrmSourceResults& form, std::vector<TTreeNode*>& list, TTreeNode* node,
                          const FileMatch& mask, QString& lower)
{
    // Recurses depth first through every descendant of node, never node itself; each name is
    // lowercased before the mask is applied.
    for (int i = 0; i < node->childCount(); ++i) {
        TTreeNode* child = node->Child(i);
        // The name the node shows, read from its copy without a string per
        // node.
        lower.resize(0);
        // Nodes without a link are matched by their column-0 text.
        if (const StructLink* link = form.NodeLink(child))
            lower.append(link->NameView());
        else
            lower.append(child->text(0));
        LowerTextInPlace(lower);
        if (mask.Match(lower))
            list.push_back(child);
        if (child->childCount() > 0)
            CollectMatchingNodes(form, list, child, mask, lower);
    }
}

// Shows the wait cursor for the object's lifetime: the override is pushed in the constructor and
// popped in the destructor, so each instance undoes exactly its own.
class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

} // namespace

// ---------------------------------------------------------------------------
// Construction

TfrmSourceResults::TfrmSourceResults(QWidget* owner, AppServices& services, Source* source)
    : QDialog(owner), Results(services.Tree()), services_(services)
{
    setObjectName(QStringLiteral("frmSourceResults"));
    setWindowTitle(QStringLiteral("Source's Results Viewer"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowContextHelpButtonHint | Qt::WindowCloseButtonHint);
    services_.Kit().ApplyMainFormLook(this);
    // Attach is paired with Detach in the destructor; OnDiscard lets Results clear a node's
    // bookkeeping through tvFilesDelete when it drops a node itself.
    Results.Attach();
    Results.OnDiscard = [this](TTreeNode* node) { tvFilesDelete(node); };

    CreateActions();
    CreateLayout();
    // tree_ wraps tvFiles, so it can only be made after CreateLayout has created the view.
    tree_ = std::make_unique<TResultsTree>(*tvFiles, Results);
    tree_->CurrentReplaced = [this](TTreeNode* row) { tvFilesChange(row); };
    // The site hands TResultsCommands callbacks into this window, so the commands act on the tree
    // and list through them.
    TResultsCommands::Site site;
    site.owner = this;
    site.listCopy = [this] {
        // The list's commands act on the copies of the row the caption
        // names, also when they come before the list has followed it.
        ShowListNow();
        return SelectedListLink();
    };
    // Tree commands act on the first selected node's copy, which is null when nothing is selected.
    site.treeCopy = [this] { return NodeLink(FirstSelectedNode()); };
    site.treeCanExpand = [this] {
        const TTreeNode* node = FirstSelectedNode();
        return node && node->childCount() > 0;
    };
    site.changeSelected = [this](const TResultsCommands::CopyChange& change) { return ChangeSelected(change); };
    site.showChange = [this](StructLink* link, bool reload) { ShowChange(link, reload); };
    site.markDeletion = [this](StructLink* link, bool mark, bool refresh) { MarkDeletion(link, mark, refresh); };
    site.refillSubtree = [this](StructLink* link) { RefillSubtree(link); };
    site.placeQuestion = [this](QWidget& question, const Structure* about) { PlaceQuestion(question, about); };
    site.selectFiles = [this] { aTVSelectFilesExecute(); };
    site.expandSelected = [this](bool expand) { ExpandSelected(expand); };
    Commands = std::make_unique<TResultsCommands>(services_, std::move(site));
    // The keyboard opens the menus too (Menu key, Shift+F10).
    tvFiles->PopupMenu = Commands->ppmTV;
    lvFiles->PopupMenu = Commands->ppmLV;
    // The input handler gets the tree and the list plus callbacks; eventFilter passes every
    // watched event to it first.
    TResultsInput::Site keys;
    keys.tree = tree_.get();
    keys.list = lvFiles;
    keys.openTreeMenu = [this](QPoint globalPos) { Commands->ppmTV->popup(globalPos); };
    keys.selectFiles = [this] { aTVSelectFilesExecute(); };
    keys.nextSelection = [this](bool upward) { tvGetNextSel(upward); };
    // Reports whether a list refresh was still pending, then runs it at once.
    keys.showListNow = [this] {
        const bool pending = tmrLVRefresh->isActive();
        ShowListNow();
        return pending;
    };
    input_ = std::make_unique<TResultsInput>(std::move(keys));

    const TImageList* images = &services_.Icons();
    tvFiles->SetImages(images);
    lvFiles->SetImages(images);

    // Five rows whose counters ShowSourceCounters fills; the fixed height set below counts exactly
    // five rows.
    for (const char* caption : {"Updated", "Outdated", "Missing", "Deleting", "Total Diff."}) {
        auto* row = new QTreeWidgetItem(lvSrcStats);
        row->setText(0, QLatin1String(caption));
    }
    // Each filter row pairs an icon index with its caption; the row order matches kOptions in
    // ReadFilters and the index into FilterChecks.
    static constexpr std::pair<int, const char*> kFilterRows[4] = {
        {16, "Missing"}, {23, "Outdated"}, {21, "Selected"}, {22, "Updated"}};
    for (int row = 0; row < 4; ++row) {
        auto* item = new QListWidgetItem(QLatin1String(kFilterRows[row].second));
        if (images)
            item->setIcon(images->Icon(kFilterRows[row].first));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(FilterChecks[row] ? Qt::Checked : Qt::Unchecked);
        // The stored copy of the check lets lvFilterChange detect a real change later.
        item->setData(kFilterDataRole, FilterChecks[row] ? 1 : 0);
        lvFilter->addItem(item);
    }
    // Apply starts disabled because the first fill reads exactly the checks shown here.
    aView_Apply->setEnabled(false);
    // Tall enough for every row, no more.
    lvSrcStats->setFixedHeight(lvSrcStats->header()->sizeHint().height() + 5 * lvSrcStats->sizeHintForRow(0) +
                               2 * lvSrcStats->frameWidth() + 2);
    lvFilter->setFixedHeight(4 * lvFilter->sizeHintForRow(0) + 2 * lvFilter->frameWidth() + 2);

    // Only filled sources are offered; each item's data is the Source pointer as an integer,
    // checked again through ListedSource before use.
    for (Source* s = NextSource(nullptr); s; s = NextSource(s))
        if (s->IsFilled()) {
            cbxSource->addItem(s->DisplayText(40), QVariant::fromValue(quintptr(s)));
            if (s == source)
                cbxSource->setCurrentIndex(cbxSource->count() - 1);
        }
    // Connected after the items were added, so filling the box triggers no refill; the constructor
    // shows the source once itself.
    connect(cbxSource, &QComboBox::currentIndexChanged, this, [this] { cbxSourceChange(); });
    ShowSource(source);
}

TfrmSourceResults::~TfrmSourceResults()
{
    // Copies the filter checks into FilterChecks, from which the constructor sets the rows.
    for (int row = 0; row < 4 && row < lvFilter->count(); ++row)
        FilterChecks[row] = lvFilter->item(row)->checkState() == Qt::Checked;
    // The timer stops before the nodes go, so no list refresh runs over deleted rows; OnDeletion
    // is cleared only after DeleteAllNodes, which calls tvFilesDelete for each node itself.
    tmrLVRefresh->stop();
    DeleteAllNodes();
    lvFiles->ClearNodes();
    tvFiles->OnDeletion = nullptr;
    // Detach comes last, after every node's link has been cleared.
    Results.Detach();
}

void TfrmSourceResults::CreateActions()
{
    aHelp = new QAction(QStringLiteral("Help"), this);
    aHelp->setObjectName(QStringLiteral("aHelp"));
    aHelp->setShortcut(QKeySequence(Qt::Key_F1));
    connect(aHelp, &QAction::triggered, this, &TfrmSourceResults::aHelpExecute);
    addAction(aHelp);
    // Apply is a window action whose enabled state and text reach btnApplyFilters through its
    // changed signal.
    aView_Apply = new QAction(QStringLiteral("&Apply Filters"), this);
    aView_Apply->setObjectName(QStringLiteral("aView_Apply"));
    connect(aView_Apply, &QAction::triggered, this, &TfrmSourceResults::aView_ApplyExecute);
    addAction(aView_Apply);
}

void TfrmSourceResults::CreateLayout()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    sb = new QStatusBar(this);
    sb->setObjectName(QStringLiteral("sb"));
    sb->setSizeGripEnabled(false);
    sbPanel = new QLabel(sb);
    sbPanel->setObjectName(QStringLiteral("sbPanel"));
    // A long path is cut at the window's edge; it never widens the window.
    sbPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sb->addWidget(sbPanel, 1);
    layout->addWidget(sb);

    splVert = new QSplitter(Qt::Vertical, this);
    splVert->setObjectName(QStringLiteral("splVert"));
    splVert->setChildrenCollapsible(false);
    layout->addWidget(splVert, 1);

    pnlOptions = new QWidget(splVert);
    pnlOptions->setObjectName(QStringLiteral("pnlOptions"));
    auto* options = new QHBoxLayout(pnlOptions);
    options->setContentsMargins(4, 0, 4, 4);

    tvFilesView = new TTreeListView(pnlOptions);
    tvFilesView->setObjectName(QStringLiteral("tvFilesView"));
    tvFilesView->ColumnsSet({{QStringLiteral("Item"), 300}});
    tvFilesView->ColumnsVisibleSet(false);
    tvFiles = tvFilesView->pTreeView;
    tvFiles->setObjectName(QStringLiteral("tvFiles"));
    tvFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tvFiles->setIndentation(19);
    tvFiles->setRootIsDecorated(false);
    // Qt's context-menu event is suppressed on the tree; its menu opens through the input
    // handler's openTreeMenu.
    tvFiles->setContextMenuPolicy(Qt::PreventContextMenu);
    // The splitter keeps the upper pane at least 100 high, the tree at least
    // a short name wide below a folder; the right panel's layout asks for
    // the rest, and the window's least size follows from both.
    tvFilesView->setMinimumSize(tvFiles->indentation() + tvFiles->fontMetrics().averageCharWidth() * kTreeLeastChars,
                                100);
    tvFiles->header()->setStretchLastSection(true);
    // Each removed row clears its link's node and its entries in the selection and expansion
    // records.
    tvFiles->OnDeletion = [this](TTreeNode* node) { tvFilesDelete(node); };
    // Supplies a row's text from its copy's name, empty when the row has no copy.
    tvFiles->OnNodeText = [this](const TTreeNode* node) {
        const StructLink* link = NodeLink(const_cast<TTreeNode*>(node));
        return link ? link->Name() : QString();
    };
    options->addWidget(tvFilesView, 1);

    pnlOptFixed = new QWidget(pnlOptions);
    pnlOptFixed->setObjectName(QStringLiteral("pnlOptFixed"));
    pnlOptFixed->setFixedWidth(377);
    auto* fixed = new QVBoxLayout(pnlOptFixed);
    fixed->setContentsMargins(0, 0, 0, 0);

    gbxSource = new QGroupBox(QStringLiteral("Source"), pnlOptFixed);
    gbxSource->setObjectName(QStringLiteral("gbxSource"));
    auto* source = new QGridLayout(gbxSource);
    lblSelected = new QLabel(QStringLiteral("Current:"), gbxSource);
    lblSelected->setObjectName(QStringLiteral("lblSelected"));
    cbxSource = new QComboBox(gbxSource);
    cbxSource->setObjectName(QStringLiteral("cbxSource"));
    cbxSource->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbxSource->setMinimumContentsLength(20);
    lblStatus = new QLabel(QStringLiteral("Stats:"), gbxSource);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lvSrcStats = new QTreeWidget(gbxSource);
    lvSrcStats->setObjectName(QStringLiteral("lvSrcStats"));
    lvSrcStats->setRootIsDecorated(false);
    lvSrcStats->setSelectionMode(QAbstractItemView::NoSelection);
    lvSrcStats->setFocusPolicy(Qt::NoFocus);
    lvSrcStats->setColumnCount(3);
    lvSrcStats->setHeaderLabels({QStringLiteral("Status"), QStringLiteral("Size"), QStringLiteral("Files")});
    lvSrcStats->header()->setSectionsClickable(false);
    // Status stretches while Size is fixed at 130 and Files at 75; with both scroll bars off, the
    // table never scrolls.
    lvSrcStats->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lvSrcStats->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    lvSrcStats->header()->setStretchLastSection(false);
    lvSrcStats->header()->resizeSection(1, 130);
    lvSrcStats->header()->resizeSection(2, 75);
    lvSrcStats->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lvSrcStats->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    source->addWidget(lblSelected, 0, 0);
    source->addWidget(cbxSource, 0, 1);
    source->addWidget(lblStatus, 1, 0, Qt::AlignTop);
    source->addWidget(lvSrcStats, 1, 1);
    fixed->addWidget(gbxSource);

    gbxFilter = new QGroupBox(QStringLiteral("View Files"), pnlOptFixed);
    gbxFilter->setObjectName(QStringLiteral("gbxFilter"));
    auto* filter = new QGridLayout(gbxFilter);
    edtKey = new QLineEdit(gbxFilter);
    edtKey->setObjectName(QStringLiteral("edtKey"));
    auto* keyLabel = new QLabel(QStringLiteral(": Filename Keyword"), gbxFilter);
    keyLabel->setObjectName(QStringLiteral("edtKeyLabel"));
    keyLabel->setBuddy(edtKey);
    lvFilter = new QListWidget(gbxFilter);
    lvFilter->setObjectName(QStringLiteral("lvFilter"));
    lvFilter->setFocusPolicy(Qt::StrongFocus);
    lvFilter->setIconSize(QSize(16, 16));
    lvFilter->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    btnApplyFilters = new QPushButton(gbxFilter);
    btnApplyFilters->setObjectName(QStringLiteral("btnApplyFilters"));
    btnApplyFilters->setAutoDefault(false);
    // The button mirrors the action's text and enabled state through the changed connection below.
    btnApplyFilters->setText(aView_Apply->text());
    connect(aView_Apply, &QAction::changed, btnApplyFilters, [this] {
        btnApplyFilters->setEnabled(aView_Apply->isEnabled());
        btnApplyFilters->setText(aView_Apply->text());
    });
    connect(btnApplyFilters, &QPushButton::clicked, this, &TfrmSourceResults::aView_ApplyExecute);
    filter->addWidget(edtKey, 0, 0);
    filter->addWidget(keyLabel, 0, 1);
    filter->addWidget(lvFilter, 1, 0, 1, 2);
    filter->addWidget(btnApplyFilters, 2, 1, Qt::AlignRight);
    fixed->addWidget(gbxFilter);
    fixed->addStretch(1);

    btnClose = new QPushButton(QStringLiteral("&Close"), pnlOptFixed);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setAutoDefault(false);
    connect(btnClose, &QPushButton::clicked, this, &TfrmSourceResults::btnCloseClick);
    fixed->addWidget(btnClose, 0, Qt::AlignRight);
    options->addWidget(pnlOptFixed);

    lvFilesView = new TTreeListView(splVert);
    lvFilesView->setObjectName(QStringLiteral("lvFilesView"));
    lvFilesView->ColumnsSet({{QStringLiteral("Status"), 52},
                             {QStringLiteral("Prod. version"), 62, Qt::AlignRight},
                             {QStringLiteral("File version"), 62, Qt::AlignRight},
                             {QStringLiteral("Build"), 62},
                             {QStringLiteral("Updated"), 62},
                             {QStringLiteral("Bytes"), 62, Qt::AlignRight},
                             {QStringLiteral("Attrs"), 62},
                             {QStringLiteral("From"), 62}});
    lvFilesView->ColumnsStyleSet(false);
    // Until the first fill sizes them, every caption shows whole.
    QHeaderView* listHeader = lvFilesView->pTHeader;
    // Each column takes its set width or its caption's size hint, whichever is larger.
    for (int section = 0; section < listHeader->count(); ++section)
        listHeader->resizeSection(section,
                                  std::max(listHeader->sectionSize(section), listHeader->sectionSizeHint(section)));
    // The list's cells show the node's own column texts.
    lvFilesView->OnColumnDataGet = [](TTreeListView*, TTreeNode* node, QString& text, int column) {
        text = node->text(column);
    };
    lvFiles = lvFilesView->pTreeView;
    lvFiles->setObjectName(QStringLiteral("lvFiles"));
    lvFiles->setRootIsDecorated(false);
    lvFiles->setIndentation(0);
    lvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvFiles, &QWidget::customContextMenuRequested, this,
            [this](QPoint pos) { Commands->ppmLV->popup(lvFiles->viewport()->mapToGlobal(pos)); });
    connect(lvFiles, &TNodeTree::itemDoubleClicked, this, [this] { Commands->lvFilesDblClick(); });
    splVert->addWidget(pnlOptions);
    splVert->addWidget(lvFilesView);
    // Extra height goes to the upper pane, and the starting sizes are 420 above 144.
    splVert->setStretchFactor(0, 1);
    splVert->setSizes({420, 144});

    tmrLVRefresh = new QTimer(this);
    tmrLVRefresh->setObjectName(QStringLiteral("tmrLVRefresh"));
    // A 300 ms repeating timer: ArmListRefresh restarts it on every move, so the list fills only
    // once moves pause, and tmrLVRefreshTimer stops it on its first run.
    tmrLVRefresh->setInterval(300);
    tmrLVRefresh->setSingleShot(false);
    connect(tmrLVRefresh, &QTimer::timeout, this, &TfrmSourceResults::tmrLVRefreshTimer);

    // Changes that occur while tree_ is updating are not passed on from here.
    connect(tvFiles, &TNodeTree::currentItemChanged, this, [this](TTreeNode* current) {
        if (!tree_->Updating())
            tvFilesChange(AsTreeNode(current));
    });
    connect(tvFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmSourceResults::SelectionChanged);
    connect(tvFiles, &TNodeTree::itemExpanded, this, [this](TTreeNode* node) { tvFilesExpanded(node); });
    connect(tvFiles, &TNodeTree::itemCollapsed, this, [this](TTreeNode* node) {
        tvFilesCollapsed(node);
        // By its arrow or by the keyboard; an update puts its own rows back.
        if (!collapsingAll_ && !tree_->Updating())
            HiddenRowsGiveWay();
    });
    connect(lvFilter, &QListWidget::itemChanged, this, &TfrmSourceResults::lvFilterChange);
    // itemClicked carries no position, so lvFilterClick uses the one that eventFilter saved at the
    // mouse release, which it sees before the view emits the click.
    connect(lvFilter, &QListWidget::itemClicked, this, [this] { lvFilterClick(filterClickPos_); });
    // Any edit of the keyword only enables Apply; the tree refills on Apply or Enter.
    connect(edtKey, &QLineEdit::textChanged, this, &TfrmSourceResults::aView);
    // The views and their viewports are watched so the input handler sees both key and mouse
    // events of each.
    tvFiles->installEventFilter(this);
    tvFiles->viewport()->installEventFilter(this);
    lvFiles->installEventFilter(this);
    lvFiles->viewport()->installEventFilter(this);
    lvFilter->viewport()->installEventFilter(this);
    edtKey->installEventFilter(this);

    resize(780, 597);
}

// ---------------------------------------------------------------------------
// Display

Source* TfrmSourceResults::CurrentSource() const
{
    // An empty box yields null; otherwise the stored pointer is returned only when the source is
    // still listed.
    const int index = cbxSource->currentIndex();
    if (index < 0)
        return nullptr;
    return ListedSource(reinterpret_cast<const void*>(cbxSource->itemData(index).value<quintptr>()));
}

void TfrmSourceResults::cbxSourceChange()
{
    // A source gone since the box was filled leaves the tree as it is.
    if (Source* source = CurrentSource())
        ShowSource(source);
}

void TfrmSourceResults::ShowSource(Source* source)
{
    // Refilling from scratch (keep false) with updateRoot also sets the root node's status from
    // the source.
    Refill(source, true, false);
    UpdateStats(source);
}

void TfrmSourceResults::UpdateStats(Source* source)
{
    if (source)
        ShowSourceCounters(*lvSrcStats, *source);
}

void TfrmSourceResults::ReadFilters()
{
    // The keyword is stored lowercased.
    Results.SetKeyword(LowerText(edtKey->text()));
    bool any = false;
    for (int row = 0; row < 4; ++row)
        any = any || lvFilter->item(row)->checkState() == Qt::Checked;
    // With no filter checked, Selected (row 2) is checked, so every fill has at least one Show
    // option.
    if (!any)
        lvFilter->item(2)->setCheckState(Qt::Checked); // through lvFilterChange, like a click
    static constexpr uint32_t kOptions[4] = {TResults::ShowMissing, TResults::ShowOutdated, TResults::ShowSelected,
                                             TResults::ShowUpdated};
    // Clears every option but KeepNodes, then sets one Show bit per checked row in the row order
    // of kFilterRows.
    Results.Options &= TResults::KeepNodes;
    for (int row = 0; row < 4; ++row)
        if (lvFilter->item(row)->checkState() == Qt::Checked)
            Results.Options |= kOptions[row];
}

void TfrmSourceResults::lvFilterChange(QListWidgetItem* item)
{
    if (!item)
        return;
    // Comparing with the stored check keeps other item changes (text, icon) from enabling Apply;
    // the setData below fires itemChanged again, and that call finds both equal and stops.
    const int check = item->checkState() == Qt::Checked ? 1 : 0;
    if (check != item->data(kFilterDataRole).toInt()) {
        item->setData(kFilterDataRole, check);
        aView_Apply->setEnabled(true);
    }
}

void TfrmSourceResults::lvFilterClick(QPoint pos)
{
    // A click on the check box itself is left to Qt, which toggles it and reaches lvFilterChange;
    // a click elsewhere on the row toggles the check here.
    bool onCheck = false;
    QListWidgetItem* item = ListItemUnderCursor(lvFilter, pos, &onCheck);
    if (!item || onCheck)
        return;
    const int check = item->checkState() == Qt::Checked ? 1 : 0;
    // Toggles only while the check still equals the stored value, that is, when Qt has not already
    // toggled it during this click.
    if (check == item->data(kFilterDataRole).toInt())
        item->setCheckState(check ? Qt::Unchecked : Qt::Checked);
}

void TfrmSourceResults::aView()
{
    aView_Apply->setEnabled(true);
}

bool TfrmSourceResults::edtKeyKeyUp(int key)
{
    // Enter in the keyword box applies at once, even when nothing changed, and consumes the key;
    // other keys pass on to the editor.
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    aView_Apply->setEnabled(true);
    aView_ApplyExecute();
    return true;
}

void TfrmSourceResults::aView_ApplyExecute()
{
    // Runs only when something changed since the last apply; disabling first makes a repeated
    // click a no-op.
    if (!aView_Apply->isEnabled())
        return;
    aView_Apply->setEnabled(false);
    // A null source means the current one; keep makes the refill run inside an update that keeps
    // the nodes in view.
    Refill(nullptr, false, true);
}

void TfrmSourceResults::DeleteAllNodes()
{
    // Apart from the view first: one removal, not one per node.
    while (tvFiles->topLevelItemCount() > 0) {
        // Taken from the end, so each take leaves the indices of the remaining items unchanged.
        TTreeNode* top = AsTreeNode(tvFiles->takeTopLevelItem(tvFiles->topLevelItemCount() - 1));
        if (!top)
            continue;
        // Children are forgotten before their parent, then the detached subtree is deleted in one
        // go.
        const auto forget = [this](TTreeNode* node, auto&& self) -> void {
            for (int i = 0; i < node->childCount(); ++i)
                self(node->Child(i), self);
            tvFilesDelete(node);
        };
        forget(top, forget);
        delete top;
    }
    // Clears whatever the per-node erases left in the selection record.
    tree_->Selection.Clear();
}

void TfrmSourceResults::Refill(Source* source, bool updateRoot, bool keep)
{
    // Called with null (on Apply), the current source is used; with none, or one not filled, the
    // tree is simply emptied.
    if (!source) {
        source = CurrentSource();
        if (!source || !source->IsFilled()) {
            DeleteAllNodes();
            return;
        }
    }
    // The window stays disabled under a wait cursor until the function returns; painting of the
    // tree is turned off here and back on explicitly below.
    TDisableGuard disabled(this);
    TWaitCursor wait;
    tvFiles->setUpdatesEnabled(false);
    // A fresh fill clears the selection first; a kept fill leaves it to the update.
    if (!keep)
        SelectNodes({});
    {
        // The optional update lives only in the inner scope, so it ends before painting resumes
        // and before the caption and list follow the current row.
        std::optional<TNodesUpdate> update;
        if (keep)
            update.emplace(*tree_, source, TNodesUpdate::Nodes::InView);
        ReadFilters();
        // ReadFilters kept KeepNodes as it was; this sets it to match keep.
        Results.Options = keep ? (Results.Options | TResults::KeepNodes) : (Results.Options & ~TResults::KeepNodes);
        // prune is passed to Fill when neither Updated nor Selected is checked, e.g. only Missing
        // and Outdated.
        const bool prune = !(Results.Options & (TResults::ShowUpdated | TResults::ShowSelected));
        {
            // Signals are blocked during the fill so node changes do not reach tvFilesChange or
            // SelectionChanged one by one.
            const QSignalBlocker block(tvFiles);
            Results.Fill(tvFiles, nullptr, source, prune);
        }
        // Only the root node gets the source's own status, and only when updateRoot is set.
        if (TTreeNode* first = FirstNode(); updateRoot && first) {
            TSourceNodeView nodes(*tvFiles);
            source->UpdateNode(nodes, ToHandle(first));
        }
    }
    tvFiles->setUpdatesEnabled(true);
    // The caption and list follow whatever row is current once the fill is done.
    tvFilesChange(AsTreeNode(tvFiles->currentItem()));
}

void TfrmSourceResults::RefillSubtree(StructLink* link)
{
    Source* source = CurrentSource();
    // Nothing is refilled when the link has no node in the tree or no source is chosen.
    if (!Results.NodeOf(link) || !source)
        return;
    const TNodesUpdate update(*tree_, source, TNodesUpdate::Nodes::InView);
    // The checks cannot change while an update runs: a command refilling
    // many nodes reads them once.
    if (!tree_->FiltersRead) {
        ReadFilters();
        tree_->FiltersRead = true;
    }
    // KeepNodes is forced on, so only the link's item subtree is refilled with its existing nodes
    // kept.
    Results.Options |= TResults::KeepNodes;
    const QSignalBlocker block(tvFiles);
    Results.Fill(tvFiles, link->Item(), source);
}

void TfrmSourceResults::RefreshLinkNode(StructLink* link)
{
    if (!link)
        return;
    Source* source = CurrentSource();
    // A command over the selection updates them once, at its end.
    const bool stats = !tree_->Updating();
    {
        // The node may leave the view: the current row goes on from the row
        // in its place.
        const TNodesUpdate update(*tree_, source, TNodesUpdate::Nodes::InView);
        Results.RefreshNode(tvFiles, link, source);
    }
    if (stats)
        UpdateStats(source);
}

void TfrmSourceResults::ArmListRefresh(StructLink* link, bool reload)
{
    // Restarting the timer pushes the refresh back a full interval, so quick moves through the
    // tree list only the last row.
    tmrLVRefresh->stop();
    // A call with reload sets ListReload and one without clears it, even if an earlier pending
    // call had set it.
    UiState = reload ? (UiState | ListReload) : (UiState & ~ListReload);
    pendingLink_ = link;
    // The item is kept beside the link because the link may be dropped before the timer fires;
    // PendingListLink then falls back on the item.
    pendingItem_ = link ? link->Item() : nullptr;
    tmrLVRefresh->start();
}

StructLink* TfrmSourceResults::PendingListLink() const
{
    StructLink* link = CopyOfItem(pendingItem_, pendingLink_);
    // A copy dropped since: the item's first copy stands for it.
    return link ? link : (pendingItem_ ? pendingItem_->FirstLink() : nullptr);
}

void TfrmSourceResults::tmrLVRefreshTimer()
{
    // Reached from the timer or from ShowListNow; an inactive timer means nothing is pending, so a
    // second call does nothing.
    const bool wasActive = tmrLVRefresh->isActive();
    tmrLVRefresh->stop();
    if (!wasActive)
        return;
    StructLink* link = PendingListLink();
    // With no copy to show, the list is emptied and forgets its item.
    if (!link) {
        lvFiles->ClearNodes();
        listItem_ = nullptr;
        return;
    }
    lvFiles->setUpdatesEnabled(false);
    // Rows are rebuilt on a reload or when the item changed; otherwise only their images are
    // refreshed.
    if (UiState & ListReload || listItem_ != link->Item()) {
        listItem_ = link->Item();
        FillCopyRows(*lvFiles, link);
    }
    ShowCopyImages(*lvFiles, link->Item());
    lvFiles->setUpdatesEnabled(true);
}

void TfrmSourceResults::ShowListNow()
{
    if (tmrLVRefresh->isActive())
        tmrLVRefreshTimer();
}

StructLink* TfrmSourceResults::SelectedListLink() const
{
    TTreeNode* row = AsTreeNode(lvFiles->currentItem());
    // Only a current row that is also selected counts; its Data is looked up among the listed
    // item's copies.
    if (!row || !row->isSelected())
        return nullptr;
    return CopyOfItem(listItem_, row->Data);
}

void TfrmSourceResults::tvFilesChange(TTreeNode* node)
{
    StructLink* link = NodeLink(node);
    // Every change of the current row asks for a full reload of the list.
    ArmListRefresh(link, true);
    QString text = QStringLiteral("<Src>/");
    // The path goes through ShortenPath with 150 after the fixed prefix; with no copy, the caption
    // shows only the prefix.
    if (link)
        text += ShortenPath(link->Item()->GetPath(), 150);
    sbPanel->setText(text);
}

void TfrmSourceResults::UpdateFolderImages(TTreeNode* node)
{
    if (!node)
        return;
    // Rows with children or a copy get the image for their expansion state, and the walk continues
    // through every child.
    if (node->childCount() > 0 || NodeLink(node))
        node->isExpanded() ? tvFilesExpanded(node) : tvFilesCollapsed(node);
    for (int i = 0; i < node->childCount(); ++i)
        UpdateFolderImages(node->Child(i));
}

void TfrmSourceResults::tvFilesCollapsed(TTreeNode* node)
{
    StructLink* link = NodeLink(node);
    if (!link) {
        // The root node stays expanded.
        if (node && node == FirstNode())
            node->setExpanded(true);
        return;
    }
    if (!link->Item()->IsFolder())
        return;
    // Files keep their image; a collapsed folder shows delete-marked 12, missing 10 or plain 11,
    // and an expanded one 15, 13 or 14.
    SetNodeImage(node, link->Item()->IsDeleteMarked() ? 12 : link->IsMissing() ? 10 : 11);
}

void TfrmSourceResults::tvFilesExpanded(TTreeNode* node)
{
    StructLink* link = NodeLink(node);
    if (!link || !link->Item()->IsFolder())
        return;
    SetNodeImage(node, link->Item()->IsDeleteMarked() ? 15 : link->IsMissing() ? 13 : 14);
}

void TfrmSourceResults::tvFilesDelete(TTreeNode* node)
{
    // Clears both ends of the link between node and copy, then drops the node from the selection
    // and expansion records, so none of them keeps a pointer to a removed row.
    if (StructLink* link = NodeLink(node))
        Results.SetNode(link, nullptr);
    if (node)
        node->Data = nullptr;
    tree_->Selection.Erase(node);
    Results.Expansion.Forget(node);
}

void TfrmSourceResults::aHelpExecute()
{
    services_.ShowHelpTopic(this, QStringLiteral("srv.htm"));
}

void TfrmSourceResults::btnCloseClick()
{
    // Nodes go before the dialog closes, each one through tvFilesDelete.
    tmrLVRefresh->stop();
    DeleteAllNodes();
    done(QDialog::Rejected);
}

// ---------------------------------------------------------------------------
// Selection

StructLink* TfrmSourceResults::NodeLink(TTreeNode* node) const
{
    return Results.LinkOf(node);
}

TTreeNode* TfrmSourceResults::FirstNode() const
{
    return tree_->Root();
}

std::vector<TTreeNode*> TfrmSourceResults::SelectedNodes() const
{
    return tree_->Selection.Nodes();
}

void TfrmSourceResults::SelectNodes(const std::vector<TTreeNode*>& nodes)
{
    tree_->Select(nodes);
}

void TfrmSourceResults::SelectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    // During an update these signals are not recorded here.
    if (tree_->Updating())
        return;
    // Only what changed is looked at: a click beside a large selection
    // costs what it changes.
    const auto each = [this](const QItemSelection& ranges, auto&& apply) {
        for (const QItemSelectionRange& range : ranges)
            for (int row = range.top(); row <= range.bottom(); ++row)
                if (TTreeNode* node = tvFiles->NodeFromIndex(tvFiles->model()->index(row, 0, range.parent())))
                    apply(node);
    };
    // Erases run before appends, so a row reported in both ranges ends up recorded as selected.
    each(deselected, [this](TTreeNode* node) { tree_->Selection.Erase(node); });
    each(selected, [this](TTreeNode* node) { tree_->Selection.Append(node); });
}

// ---------------------------------------------------------------------------
// Changes of copies, and the tree's own commands

void TfrmSourceResults::MarkDeletion(StructLink* link, bool mark, bool refresh)
{
    if (!link)
        return;
    Structure* item = link->Item();
    Source* source = CurrentSource();
    {
        // The mark drops the missing copies and their nodes at once (a
        // folder's, many): within one update, a current row that goes gives
        // way to the row in its place, which the caption and the list then
        // show.
        const TNodesUpdate update(*tree_, source,
                                  item->IsFolder() ? TNodesUpdate::Nodes::Apart : TNodesUpdate::Nodes::InView);
        // The mark is set on the item, covering all its copies; p is looked up only after it,
        // since the mark may drop the source's copy.
        item->MarkForDeletion(mark);
        StructLink* p = item->FindLink(source);
        RefillSubtree(p);
        if (refresh) {
            // When the source's copy is gone, the list shows the item's first copy instead.
            ArmListRefresh(p ? p : item->FirstLink(), true);
            RefreshLinkNode(p);
        }
    }
    // Also when the source's copy was dropped: its counters changed all the
    // same.
    if (refresh)
        UpdateStats(source);
}

void TfrmSourceResults::ShowChange(StructLink* link, bool reload)
{
    Source* source = CurrentSource();
    {
        // Should the node leave the view, the row in its place takes the
        // list as the update ends, after the list was pointed at the copy.
        const TNodesUpdate update(*tree_, source, TNodesUpdate::Nodes::InView);
        ArmListRefresh(link, reload);
        RefreshLinkNode(link);
    }
    UpdateStats(source);
}

int TfrmSourceResults::ChangeSelected(const TResultsCommands::CopyChange& change)
{
    Source* source = CurrentSource();
    std::vector<Structure*> items;
    bool reload = false;
    {
        // The tree stays disabled and unpainted while the change runs over the selection; painting
        // resumes only after the update object has ended.
        TDisableGuard disabled(tvFiles);
        tvFiles->setUpdatesEnabled(false);
        const TNodesUpdate update(*tree_, source, TNodesUpdate::Nodes::Apart);
        // The items are copied out of the update's order first, skipping nulls, so the loop walks
        // a fixed list while the changes refresh nodes.
        items.reserve(update.Order().size());
        for (Structure* item : update.Order())
            if (item)
                items.push_back(item);
        for (size_t i = 0; i < items.size(); ++i) {
            StructLink* c = items[i]->FindLink(source);
            if (!Results.NodeOf(c))
                continue;
            // change runs first, so it is called even when reload is already true; any change
            // asking for a reload makes the list reload.
            reload = change(c) || reload;
            if (c)
                RefreshLinkNode(c);
        }
    }
    tvFiles->setUpdatesEnabled(true);
    // The file list shows the current row's copies as the command left them
    // (a row put in place of a current one gone is listed anew: the list
    // held another item).
    ArmListRefresh(NodeLink(AsTreeNode(tvFiles->currentItem())), reload);
    // Also when every changed copy was dropped: what the next
    // synchronisation does shows in the window the user acts in.
    UpdateStats(source);
    // Returns how many non-null items the update held, not how many copies were changed.
    return int(items.size());
}

void TfrmSourceResults::aTVSelectFilesExecute()
{
    tree_->CurrentOntoSelection();
    // The search starts from the first selected row after CurrentOntoSelection, or from the root
    // when nothing is selected.
    TTreeNode* n = FirstSelectedNode() ? FirstSelectedNode() : FirstNode();
    if (!n)
        return;
    // A file row is replaced by its parent folder, so the mask searches the folder holding it; a
    // file row without a parent is searched as it is.
    if (StructLink* c = NodeLink(n); c && !c->Item()->IsFolder() && n->Parent())
        n = n->Parent();
    StructLink* c = NodeLink(n);
    // The folder's path goes to the mask dialog; it is empty when the row has no copy.
    const QString folder = c ? c->Item()->GetPath() : QString();
    std::unique_ptr<FileMatch> mask;
    {
        TfrmSelectMask dialog(this, services_, folder);
        dialog.exec();
        mask = std::move(dialog.SelectedMask);
    }
    // When no mask was chosen, the selection stays as it was.
    if (!mask)
        return;
    std::vector<TTreeNode*> found;
    QString lower;
    // Only descendants of n are tested, and the matches replace the whole selection.
    CollectMatchingNodes(*this, found, n, *mask, lower);
    SelectNodes(found);
}

void TfrmSourceResults::ExpandSelected(bool expand)
{
    TTreeNode* n = FirstSelectedNode();
    // Only the first selected row is expanded or collapsed, together with all its descendant
    // folders.
    if (!n || n->childCount() == 0)
        return;
    // Children are handled before their parent, and only rows with children change state.
    const auto apply = [expand](TTreeNode* node, auto&& self) -> void {
        for (int i = 0; i < node->childCount(); ++i)
            self(node->Child(i), self);
        if (node->childCount() > 0)
            node->setExpanded(expand);
    };
    tvFiles->setUpdatesEnabled(false);
    {
        // collapsingAll_ stays true during the pass so each collapse skips HiddenRowsGiveWay,
        // which then runs once afterwards.
        const QScopedValueRollback<bool> once(collapsingAll_, true);
        apply(n, apply);
        // The root stays expanded even when everything is collapsed.
        if (n == FirstNode())
            n->setExpanded(true);
    }
    if (!expand)
        HiddenRowsGiveWay();
    // Folder images are brought in line with the new states across the whole subtree.
    UpdateFolderImages(n);
    tvFiles->setUpdatesEnabled(true);
}

void TfrmSourceResults::HiddenRowsGiveWay()
{
    // The shown row a row lies hidden under: its highest collapsed folder;
    // null when it shows.
    const auto hiddenUnder = [](TTreeNode* node) {
        TTreeNode* under = nullptr;
        // Walks every ancestor and keeps the highest collapsed one; e.g. root expanded, A
        // collapsed, B under A collapsed: a row under B lies hidden under A.
        for (TTreeNode* above = node ? node->Parent() : nullptr; above; above = above->Parent())
            if (!above->isExpanded())
                under = above;
        return under;
    };
    // The caption and the file list follow the new current row, which stays
    // out of the selection: a command then acts on no more than is shown.
    if (TTreeNode* shown = hiddenUnder(AsTreeNode(tvFiles->currentItem())))
        tvFiles->setCurrentItem(shown, 0, QItemSelectionModel::NoUpdate);
    std::vector<TTreeNode*> selected = SelectedNodes();
    // Hidden rows are removed from the selection; nothing is reselected when none was hidden.
    const auto hidden = std::remove_if(selected.begin(), selected.end(),
                                       [&hiddenUnder](TTreeNode* node) { return hiddenUnder(node) != nullptr; });
    if (hidden == selected.end())
        return;
    selected.erase(hidden, selected.end());
    SelectNodes(selected);
}

void TfrmSourceResults::tvGetNextSel(bool upward)
{
    std::vector<TTreeNode*> nodes = SelectedNodes();
    // Cycling needs at least two selected rows.
    if (nodes.size() < 2)
        return;
    // Rotates the selection order by one: downward moves the first row to the end, upward moves
    // the last row to the front; e.g. A,B,C becomes B,C,A or C,A,B.
    if (upward)
        std::rotate(nodes.rbegin(), nodes.rbegin() + 1, nodes.rend());
    else
        std::rotate(nodes.begin(), nodes.begin() + 1, nodes.end());
    SelectNodes(nodes);
}

void TfrmSourceResults::PlaceQuestion(QWidget& question, const Structure* about)
{
    // The rows come back into the view as the question opens: placed before
    // that, it would be placed without the row it is asked about.
    tree_->Asking(true);
    PlaceAsItShows(question, [this, about] {
        // A command over the selection asks about one row after another,
        // each away from the current row.
        TTreeNode* row = about ? Results.NodeOf(about->FindLink(CurrentSource())) : nullptr;
        // With no item, or no node for its copy, the question is placed beside the current row.
        if (!row)
            row = AsTreeNode(tvFiles->currentItem());
        return RoomAroundRow(*this, *tvFilesView, *tvFiles, row, *lvFilter);
    });
}

// ---------------------------------------------------------------------------
// Events

bool TfrmSourceResults::event(QEvent* event)
{
    // A command that asks a question blocks this window while it runs.
    if (tree_ && (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowUnblocked))
        tree_->Asking(event->type() == QEvent::WindowBlocked);
    return QDialog::event(event);
}

bool TfrmSourceResults::eventFilter(QObject* watched, QEvent* event)
{
    // The input handler sees every watched event first and may consume it.
    if (input_ && input_->Filter(watched, event))
        return true;
    // The release position is only recorded, not consumed, so the list still handles the click and
    // emits itemClicked.
    if (watched == lvFilter->viewport() && event->type() == QEvent::MouseButtonRelease)
        filterClickPos_ = static_cast<QMouseEvent*>(event)->position().toPoint();
    else if (watched == edtKey && event->type() == QEvent::KeyPress)
        return edtKeyKeyUp(static_cast<QKeyEvent*>(event)->key());
    return QDialog::eventFilter(watched, event);
}
