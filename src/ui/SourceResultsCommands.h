#pragma once

// The results window's commands and menus: the marks, the newest copy, the
// handling flags and the version information of copies (by the model's
// review rules), the viewers, and the pop-up menus of the tree and the file
// list, enabled by what the model allows. The window lends what they act on
// (its selection, its source, its refreshes) through a Site; the commands
// know nothing else of it.

#include "model/Review.h"

#include <cstdint>
#include <functional>

class AppServices;
class QAction;
class QMenu;
class QWidget;
class StructLink;
class Structure;

class TResultsCommands {
public:
    // A change of one copy; returns whether the file list's rows must be
    // built again. It may replace the copy (null: the copy was dropped).
    using CopyChange = std::function<bool(StructLink*& link)>;

    // What the window lends the commands.
    struct Site {
        // The parent of the actions, menus and dialogs.
        QWidget* owner = nullptr;
        // The copy of the file list's selected row; null when none.
        std::function<StructLink*()> listCopy;
        // The copy of the tree's first selected node; null when none.
        std::function<StructLink*()> treeCopy;
        // Whether the tree's first selected node has children.
        std::function<bool()> treeCanExpand;
        // Runs the change on the shown source's copy of each selected
        // node's item, in selection order, as one update of the tree;
        // returns the number of items.
        std::function<int(const CopyChange&)> changeSelected;
        // The copy changed: its node and the file list show it.
        std::function<void(StructLink* link, bool reload)> showChange;
        // Marks or unmarks the copy's item for deletion; refresh: its node
        // and the file list show it now.
        std::function<void(StructLink* link, bool mark, bool refresh)> markDeletion;
        // The nodes below the copy's node are built again.
        std::function<void(StructLink* link)> refillSubtree;
        // Places a question of a command before it opens, where it hides
        // neither the row asked about nor the filters. about: the item
        // whose row it asks about; null: the current row's.
        std::function<void(QWidget& question, const Structure* about)> placeQuestion;
        std::function<void()> selectFiles;
        std::function<void(bool expand)> expandSelected;
    };

    TResultsCommands(AppServices& services, Site site);
    TResultsCommands(const TResultsCommands&) = delete;
    TResultsCommands& operator=(const TResultsCommands&) = delete;

    // Mark operations on one copy; refresh: its node and the list show it.
    void SetOverwriteMark(StructLink* link, bool mark, bool refresh);
    // Chooses the copy as its item's newest; the other copies in step are
    // overwritten as answer says (Ask: the question is asked). Returns the
    // answer given.
    OverwriteAnswer SetNewestLink(StructLink* link, bool refresh, OverwriteAnswer answer);
    // Whether the item's copies already in step are overwritten too.
    OverwriteAnswer AskOverwrite(const Structure& item) const;

    // Menus.
    void ppmLVOnPopup();
    void ppmTVOnPopup();

    // File-list commands.
    void lvFilesDblClick();
    void aLVOverwriteExecute();
    void aLVDeleteExecute();
    void aLVGetVersionInfosExecute();
    void aLVSetFlagsExecute();
    void aLVExploreExecute();
    void aLVOpenFileExecute();
    void aLVToolTViewExecute();
    void aLVToolHViewExecute();
    void aLVToolDViewExecute();
    void SendToTool(uint32_t tool);

    // Tree commands over the selected nodes.
    void aTVDeleteExecute();
    void aTVOverwriteExecute();
    void aTVSetNewestExecute();
    void aTVRestoreNewestExecute();
    void aTVGetVersionInfosExecute();
    void aTVSetFlagsExecute();

    QMenu* ppmLV = nullptr;
    QMenu* ppmTV = nullptr;
    QMenu* ppmLVSendTo = nullptr;

    QAction* aLVSetNewest = nullptr;
    QAction* aLVOverwrite = nullptr;
    QAction* aLVDelete = nullptr;
    QAction* aLVGetVersionInfos = nullptr;
    QAction* aLVSetFlags = nullptr;
    QAction* aLVExplore = nullptr;
    QAction* aLVOpenFile = nullptr;
    QAction* aLVToolTView = nullptr;
    QAction* aLVToolHView = nullptr;
    QAction* aLVToolDView = nullptr;
    QAction* aTVSelect = nullptr;
    QAction* aTVSetNewest = nullptr;
    QAction* aTVOverwrite = nullptr;
    QAction* aTVDelete = nullptr;
    QAction* aTVGetVersionInfos = nullptr;
    QAction* aTVSetFlags = nullptr;
    QAction* aTVRestoreNewest = nullptr;
    QAction* aTVAllExpand = nullptr;
    QAction* aTVAllCollapse = nullptr;

private:
    void MakeActions();
    void MakeMenus();

    AppServices& services_;
    const Site site_;
};
