#pragma once

// The results window: for one source at a time, the copies the analysis
// found, filtered by status class and keyword, with the statistics of the
// source, every copy of the focused item, and the commands that change what
// a synchronisation will do (marks, newest copy, handling flags), which
// TResultsCommands holds with the menus.

#include "ui/SourceResultsCommands.h"
#include "ui/SourceResultsUpdate.h"
#include "ui/Tresults.h"

#include <QDialog>
#include <QPoint>

#include <cstdint>
#include <memory>
#include <vector>

class AppServices;
class QAction;
class QItemSelection;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class FileMatch;
class TTreeListView;
class TResultsInput;
class TTreeListViewTree;

class TfrmSourceResults : public QDialog {
    Q_OBJECT

public:
    // UiState bits.
    static constexpr uint8_t ListReload = 1u << 1;

    // The filter rows' checks, kept for the rest of the run.
    static inline bool FilterChecks[4] = {true, true, false, false};

    TfrmSourceResults(QWidget* owner, AppServices& services, Source* source);
    ~TfrmSourceResults() override;

    Source* CurrentSource() const;
    void ShowSource(Source* source);
    void UpdateStats(Source* source);
    void ReadFilters();
    void Refill(Source* source, bool updateRoot, bool keep);
    void RefillSubtree(StructLink* link);
    void RefreshLinkNode(StructLink* link);
    void ArmListRefresh(StructLink* link, bool reload);
    StructLink* SelectedListLink() const;

    // Marks or unmarks the copy's item for deletion; refresh: its node and
    // the file list show it now.
    void MarkDeletion(StructLink* link, bool mark, bool refresh);
    // The copy changed: its node, the file list and the statistics show it.
    void ShowChange(StructLink* link, bool reload);
    // Runs the change on the current source's copy of each selected node's
    // item in selection order, as one update of the nodes; the statistics
    // follow once. Returns the number of items.
    int ChangeSelected(const TResultsCommands::CopyChange& change);

    // The copy of a node of the results tree; null for the root and for
    // nodes whose copy is gone.
    StructLink* NodeLink(TTreeNode* node) const;

    // The tree's selected nodes in the order they were selected.
    std::vector<TTreeNode*> SelectedNodes() const;
    // The first of them; null when none.
    TTreeNode* FirstSelectedNode() const { return tree_->Selection.Front(); }
    // Selects exactly these nodes, in this order.
    void SelectNodes(const std::vector<TTreeNode*>& nodes);
    TTreeNode* FirstNode() const;

    // Display handlers.
    void cbxSourceChange();
    void lvFilterChange(QListWidgetItem* item);
    void lvFilterClick(QPoint pos);
    void aView();
    bool edtKeyKeyUp(int key);
    void aView_ApplyExecute();
    void tmrLVRefreshTimer();
    void tvFilesChange(TTreeNode* node);
    void tvFilesCollapsed(TTreeNode* node);
    void tvFilesExpanded(TTreeNode* node);
    void tvFilesDelete(TTreeNode* node);
    void aHelpExecute();
    void btnCloseClick();

    // The tree's own commands.
    void aTVSelectFilesExecute();
    void ExpandSelected(bool expand);
    void tvGetNextSel(bool upward);

    // The copy the pending list refresh shows (the timer's tag).
    StructLink* PendingListLink() const;
    // A pending list refresh runs now.
    void ShowListNow();

    uint8_t UiState = 0;
    TResults Results;

    // Components.
    QStatusBar* sb = nullptr;
    QLabel* sbPanel = nullptr; // the status bar's one panel
    QWidget* pnlOptions = nullptr;
    TTreeListView* tvFilesView = nullptr;
    TTreeListViewTree* tvFiles = nullptr;
    QWidget* pnlOptFixed = nullptr;
    QGroupBox* gbxSource = nullptr;
    QLabel* lblSelected = nullptr;
    QComboBox* cbxSource = nullptr;
    QLabel* lblStatus = nullptr;
    QTreeWidget* lvSrcStats = nullptr;
    QGroupBox* gbxFilter = nullptr;
    QLineEdit* edtKey = nullptr;
    QListWidget* lvFilter = nullptr;
    QPushButton* btnApplyFilters = nullptr;
    QPushButton* btnClose = nullptr;
    QSplitter* splVert = nullptr;
    TTreeListView* lvFilesView = nullptr;
    TTreeListViewTree* lvFiles = nullptr;
    QTimer* tmrLVRefresh = nullptr;

    QAction* aHelp = nullptr;
    QAction* aView_Apply = nullptr;

    // The commands and the pop-up menus of the tree and the file list.
    std::unique_ptr<TResultsCommands> Commands;

protected:
    void reject() override { btnCloseClick(); }
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void CreateActions();
    void CreateLayout();
    void DeleteAllNodes();
    void SelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void UpdateFolderImages(TTreeNode* node);
    // After a collapse: rows it hid leave the selection, and a current row
    // it hid gives way to the shown row that holds it, so that no command
    // acts on a row out of sight.
    void HiddenRowsGiveWay();
    // Has a question or dialog of a command stand where it hides neither the
    // row of the item it asks about (null: the current row) nor the filter
    // list (DialogPlace).
    void PlaceQuestion(QWidget& question, const Structure* about);

    // The tree as its updates see it: made with the view.
    std::unique_ptr<TResultsTree> tree_;
    // The timer's tag: the copy and its item (the item validates the copy).
    Structure* pendingItem_ = nullptr;
    StructLink* pendingLink_ = nullptr;
    // The item the file list shows; validates its rows' copies.
    Structure* listItem_ = nullptr;
    QPoint filterClickPos_;
    // The keys and the mouse of the tree and of the copies list.
    std::unique_ptr<TResultsInput> input_;
    // Collapse All runs: the rows it hides give way once, at its end.
    bool collapsingAll_ = false;
    AppServices& services_;
};
