/*
 * Builds and runs the commands of the results window's two pop-up menus: one for the copy the file
 * list shows, one for the tree's selected nodes. The constructor makes the actions, then the menus
 * that hold them, then gives six of them icons. Each time a menu opens, its actions are enabled
 * and captioned from the copy or selection under it at that moment. The Site hands in the window's
 * side (the copies, the selection loop, refresh and placement calls), so list commands act on one
 * copy and refresh it through showChange, while tree commands run per selected copy through
 * changeSelected.
 */
#include "ui/SourceResultsCommands.h"

#include "foundation/Miscutils.h"
#include "model/Config_data.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "platform/Format.h"
#include "ui/AppServices.h"
#include "ui/FileFlags.h"
#include "ui/IconList.h"
#include "ui/ProcessSeam.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>

TResultsCommands::TResultsCommands(AppServices& services, Site site) : services_(services), site_(std::move(site))
{
    // The actions must exist before the icon loop below, which dereferences their pointers, and
    // before MakeMenus, which adds them to the menus.
    MakeActions();
    MakeMenus();
    const TImageList& images = services_.Icons();
    // Each list command and its tree twin take the same image index, so the pair shows one icon in
    // both menus.
    for (auto [action, index] : {std::pair{aLVDelete, 17}, {aLVOverwrite, 20}, {aLVSetNewest, 21}, {aTVDelete, 17},
                                 {aTVOverwrite, 20}, {aTVSetNewest, 21}})
        action->setIcon(images.Icon(index));
}

void TResultsCommands::MakeActions()
{
    // Each action is parented to the owner and added to it, so its shortcut (F2 Explore, F3 Select
    // Files) fires while the window has focus, not only while a menu is open.
    QWidget* owner = site_.owner;
    const auto make = [owner](QAction*& action, const char* name, const QString& caption, QKeySequence shortcut,
                              std::function<void()> handler) {
        action = new QAction(caption, owner);
        action->setObjectName(QLatin1String(name));
        if (!shortcut.isEmpty())
            action->setShortcut(shortcut);
        // The action itself is the connection's context, so the handler is disconnected when the
        // action is destroyed.
        QObject::connect(action, &QAction::triggered, action, std::move(handler));
        owner->addAction(action);
    };
    // Wraps a member-function pointer in a lambda bound to this, so member handlers fit make's
    // std::function parameter.
    const auto call = [this](void (TResultsCommands::*handler)()) { return [this, handler] { (this->*handler)(); }; };
    make(aLVSetNewest, "aLVSetNewest", QStringLiteral("Set &Newest"), {}, call(&TResultsCommands::lvFilesDblClick));
    // The placeholder captions of Overwrite and Delete are replaced with Mark or Unmark text each
    // time the menu opens.
    make(aLVOverwrite, "aLVOverwrite", QStringLiteral("<overwrite>"), {}, call(&TResultsCommands::aLVOverwriteExecute));
    make(aLVDelete, "aLVDelete", QStringLiteral("<delete>"), {}, call(&TResultsCommands::aLVDeleteExecute));
    make(aLVGetVersionInfos, "aLVGetVersionInfos", QStringLiteral("Get &Version Information"), {},
         call(&TResultsCommands::aLVGetVersionInfosExecute));
    make(aLVSetFlags, "aLVSetFlags", QStringLiteral("Handling &Flags"), {}, call(&TResultsCommands::aLVSetFlagsExecute));
    make(aLVExplore, "aLVExplore", QStringLiteral("&Explore"), QKeySequence(Qt::Key_F2),
         call(&TResultsCommands::aLVExploreExecute));
    make(aLVOpenFile, "aLVOpenFile", QStringLiteral("&Open"), {}, call(&TResultsCommands::aLVOpenFileExecute));
    make(aLVToolTView, "aLVToolTView", QStringLiteral("&Text Viewer"), {}, call(&TResultsCommands::aLVToolTViewExecute));
    make(aLVToolHView, "aLVToolHView", QStringLiteral("&Hex. Viewer"), {}, call(&TResultsCommands::aLVToolHViewExecute));
    make(aLVToolDView, "aLVToolDView", QStringLiteral("&Diff. Viewer"), {}, call(&TResultsCommands::aLVToolDViewExecute));
    // Its check shows whether the settings have a diff-viewer run pending; the list menu's popup
    // sets it each time.
    aLVToolDView->setCheckable(true);
    make(aTVSelect, "aTVSelect", QStringLiteral("&Select Files..."), QKeySequence(Qt::Key_F3),
         [this] { site_.selectFiles(); });
    make(aTVSetNewest, "aTVSetNewest", QStringLiteral("Mark &Newest"), {}, call(&TResultsCommands::aTVSetNewestExecute));
    make(aTVOverwrite, "aTVOverwrite", QStringLiteral("<overwrite>"), {}, call(&TResultsCommands::aTVOverwriteExecute));
    make(aTVDelete, "aTVDelete", QStringLiteral("<delete>"), {}, call(&TResultsCommands::aTVDeleteExecute));
    make(aTVGetVersionInfos, "aTVGetVersionInfos", QStringLiteral("Get &Version Information"), {},
         call(&TResultsCommands::aTVGetVersionInfosExecute));
    make(aTVSetFlags, "aTVSetFlags", QStringLiteral("Handling &Flags"), {}, call(&TResultsCommands::aTVSetFlagsExecute));
    make(aTVRestoreNewest, "aTVRestoreNewest", QStringLiteral("&Restore Newest"), {},
         call(&TResultsCommands::aTVRestoreNewestExecute));
    make(aTVAllExpand, "aTVAllExpand", QStringLiteral("&Expand All"), {}, [this] { site_.expandSelected(true); });
    make(aTVAllCollapse, "aTVAllCollapse", QStringLiteral("&Collapse All"), {},
         [this] { site_.expandSelected(false); });
}

void TResultsCommands::MakeMenus()
{
    // Both menus are parented to the owner; the named separators split the menu into marking
    // commands, opening commands and tree expansion.
    ppmLV = new QMenu(site_.owner);
    ppmLV->setObjectName(QStringLiteral("ppmLV"));
    ppmLV->addActions({aLVSetNewest, aLVOverwrite, aLVDelete, aLVGetVersionInfos, aLVSetFlags});
    ppmLV->addSeparator()->setObjectName(QStringLiteral("N2"));
    ppmLV->addActions({aLVExplore, aLVOpenFile});
    ppmLVSendTo = ppmLV->addMenu(QStringLiteral("Send To..."));
    ppmLVSendTo->setObjectName(QStringLiteral("ppmLVSendTo"));
    ppmLVSendTo->addActions({aLVToolTView, aLVToolHView, aLVToolDView});
    QObject::connect(ppmLV, &QMenu::aboutToShow, ppmLV, [this] { ppmLVOnPopup(); });

    ppmTV = new QMenu(site_.owner);
    ppmTV->setObjectName(QStringLiteral("ppmTV"));
    ppmTV->addAction(aTVSelect);
    ppmTV->addSeparator()->setObjectName(QStringLiteral("N1"));
    ppmTV->addActions({aTVSetNewest, aTVOverwrite, aTVDelete, aTVGetVersionInfos, aTVSetFlags, aTVRestoreNewest});
    ppmTV->addSeparator()->setObjectName(QStringLiteral("N3"));
    ppmTV->addActions({aTVAllExpand, aTVAllCollapse});
    QObject::connect(ppmTV, &QMenu::aboutToShow, ppmTV, [this] { ppmTVOnPopup(); });
}

// ---------------------------------------------------------------------------
// Mark operations

void TResultsCommands::SetOverwriteMark(StructLink* link, bool mark, bool refresh)
{
    // Nothing refreshes when there is no copy or MarkOverwrite reports no change.
    if (!link || !MarkOverwrite(*link, mark))
        return;
    if (refresh)
        site_.showChange(link, false);
}

OverwriteAnswer TResultsCommands::AskOverwrite(const Structure& item) const
{
    // The item's path is shortened to 110 characters before it is put into the question.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"),
                    Format(u"\"*%s\"\n\nSome files seems to be already updated.\nDo you want to overwrite them all?",
                           ShortenPath(item.GetPath(), 110)),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::NoToAll | QMessageBox::YesToAll, site_.owner);
    box.setObjectName(QStringLiteral("NewestQuestion"));
    // Escape answers No, and any other way of closing the box also falls through to No in the
    // switch below.
    box.setEscapeButton(QMessageBox::No);
    if (site_.placeQuestion)
        site_.placeQuestion(box, &item);
    box.exec();
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Yes: return OverwriteAnswer::Yes;
    case QMessageBox::NoToAll: return OverwriteAnswer::NoToAll;
    case QMessageBox::YesToAll: return OverwriteAnswer::YesToAll;
    default: return OverwriteAnswer::No;
    }
}

OverwriteAnswer TResultsCommands::SetNewestLink(StructLink* link, bool refresh, OverwriteAnswer answer)
{
    // With no copy, or one that may not be newest, the incoming answer is returned untouched, so a
    // selection loop keeps the answer it had.
    if (!link || !MayBeNewest(*link))
        return answer;
    // AskOverwrite is passed as the way to ask, so the box appears only when ChooseAsNewest calls
    // it.
    answer = ChooseAsNewest(*link, answer, [this](const Structure& item) { return AskOverwrite(item); });
    if (refresh)
        site_.showChange(link, false);
    return answer;
}

// ---------------------------------------------------------------------------
// Menus

void TResultsCommands::ppmLVOnPopup()
{
    // Recomputed on every opening from the copy the list shows then; tools need an open
    // permission, and the diff check stays off when there are no settings.
    const AllowedCommands allowed = CommandsOnCopy(site_.listCopy());
    aLVSetFlags->setEnabled(allowed.setFlags);
    aLVExplore->setEnabled(allowed.explore);
    aLVGetVersionInfos->setEnabled(allowed.readVersions);
    for (QAction* a : {aLVOpenFile, aLVToolTView, aLVToolHView, aLVToolDView})
        a->setEnabled(allowed.open);
    CFGDATA* settings = services_.Settings();
    aLVToolDView->setChecked(settings && settings->IsToolPending(CFGDATA::DiffViewer));
    aLVSetNewest->setEnabled(allowed.chooseNewest);
    aLVOverwrite->setEnabled(allowed.overwrite);
    aLVOverwrite->setText(allowed.overwriteMarked ? QStringLiteral("Unmark to be &Overwritten")
                                                  : QStringLiteral("Mark to be &Overwritten"));
    aLVDelete->setEnabled(allowed.markDeletion);
    aLVDelete->setText(allowed.deletionMarked ? QStringLiteral("Unmark for &Deletion")
                                              : QStringLiteral("Mark for &Deletion"));
}

void TResultsCommands::ppmTVOnPopup()
{
    // Expand and Collapse All follow whether the tree can expand, not the copy; Select Files is
    // enabled on every opening.
    const AllowedCommands allowed = CommandsOnSelection(site_.treeCopy());
    aTVDelete->setEnabled(allowed.markDeletion);
    aTVSetFlags->setEnabled(allowed.setFlags);
    aTVOverwrite->setEnabled(allowed.overwrite);
    aTVRestoreNewest->setEnabled(allowed.restoreNewest);
    aTVSetNewest->setEnabled(allowed.chooseNewest);
    const bool expandable = site_.treeCanExpand();
    aTVAllExpand->setEnabled(expandable);
    aTVAllCollapse->setEnabled(expandable);
    aTVGetVersionInfos->setEnabled(allowed.readVersions);
    aTVSelect->setEnabled(true);
    aTVDelete->setText(allowed.deletionMarked ? QStringLiteral("Unmark for &Deletion")
                                              : QStringLiteral("Mark for &Deletion"));
    aTVOverwrite->setText(allowed.overwriteMarked ? QStringLiteral("Unmark to be &Overwritten")
                                                  : QStringLiteral("Mark to be &Overwritten"));
}

// ---------------------------------------------------------------------------
// File-list commands

void TResultsCommands::lvFilesDblClick()
{
    // Double-click and Set Newest both start from Ask and refresh the copy at once.
    if (StructLink* c = site_.listCopy())
        SetNewestLink(c, true, OverwriteAnswer::Ask);
}

void TResultsCommands::aLVOverwriteExecute()
{
    // The overwrite toggle reads the copy's own mark, while the delete toggle below reads the mark
    // of the copy's item.
    if (StructLink* c = site_.listCopy())
        SetOverwriteMark(c, !c->IsOverwriteMarked(), true);
}

void TResultsCommands::aLVDeleteExecute()
{
    if (StructLink* c = site_.listCopy())
        site_.markDeletion(c, !c->Item()->IsDeleteMarked(), true);
}

void TResultsCommands::aLVGetVersionInfosExecute()
{
    // The copy is reloaded only when ReadVersions returns true.
    if (StructLink* c = site_.listCopy(); c && ReadVersions(*c))
        site_.showChange(c, true);
}

void TResultsCommands::aLVSetFlagsExecute()
{
    StructLink* c = site_.listCopy();
    if (!c)
        return;
    // OK applies the choice to the copy and below.
    TfrmFileFlags::Ask(site_.owner, services_, c, [this, c](QWidget& dialog) {
        if (site_.placeQuestion)
            site_.placeQuestion(dialog, c->Item());
    });
    // Refreshes whether the dialog ended with OK or was cancelled.
    site_.showChange(c, false);
}

void TResultsCommands::aLVExploreExecute()
{
    StructLink* c = site_.listCopy();
    if (!c)
        return;
    // The copy's own folder, named as this source names it (case kept).
    QString folder;
    // A folder opens itself; a file opens its parent item's copy in the same source; an item with
    // no parent opens the source's folder. If the parent has no copy in this source, the folder
    // stays empty and nothing opens.
    if (c->Item()->IsFolder()) {
        folder = c->GetPath(PathRoot::Folder);
    } else if (Structure* parent = c->Item()->Parent()) {
        StructLink* holder = parent->FindLink(c->GetSource());
        folder = holder ? holder->GetPath(PathRoot::Folder) : QString();
    } else {
        folder = c->GetSource()->GetPath(PathRoot::Folder);
    }
    if (!folder.isEmpty())
        services_.OpenExplorer(folder);
}

void TResultsCommands::aLVOpenFileExecute()
{
    StructLink* c = site_.listCopy();
    // Missing copies and folders are skipped.
    if (!c || c->IsMissing() || c->Item()->IsFolder())
        return;
    // By its type, through the desktop's opener: the file is never run.
    services_.OpenExplorer(c->GetPath(PathRoot::Folder));
}

void TResultsCommands::aLVToolTViewExecute()
{
    SendToTool(CFGDATA::TextViewer);
}

void TResultsCommands::aLVToolHViewExecute()
{
    SendToTool(CFGDATA::HexViewer);
}

void TResultsCommands::aLVToolDViewExecute()
{
    SendToTool(CFGDATA::DiffViewer);
}

void TResultsCommands::SendToTool(uint32_t tool)
{
    StructLink* c = site_.listCopy();
    CFGDATA* settings = services_.Settings();
    if (!c || !settings)
        return;
    // The tool is started under the source's own credentials through the process seam.
    TPassword& account = c->GetSource()->Credentials();
    ProcessSeam& seam = services_.Seam();
    settings->RunTool(tool, c->GetPath(PathRoot::Folder),
                      [&seam, &account](const QString& program, const QStringList& arguments) {
                          return seam.StartAs(program, arguments, account);
                      });
}

// ---------------------------------------------------------------------------
// Tree commands: the first selected copy decides which way a toggle goes.

void TResultsCommands::aTVDeleteExecute()
{
    // The direction is read once from the tree's copy, so a mixed selection is all marked or all
    // unmarked together.
    const bool mark = !CommandsOnSelection(site_.treeCopy()).deletionMarked;
    site_.changeSelected([this, mark](StructLink*& link) {
        // Source and item are read before markDeletion, so they do not rest on the link after
        // marking; when marking, the link handed back to changeSelected is the item's copy in that
        // source, looked up afresh.
        Source* source = link->GetSource();
        Structure* item = link->Item();
        site_.markDeletion(link, mark, false);
        if (mark)
            link = item->FindLink(source);
        return true;
    });
}

void TResultsCommands::aTVGetVersionInfosExecute()
{
    site_.changeSelected([](StructLink*& link) {
        // Reads versions for the whole item, unlike the list command, which reads them for one
        // copy.
        ReadVersions(*link->Item());
        return true;
    });
}

void TResultsCommands::aTVOverwriteExecute()
{
    // One direction for the whole selection, decided from the first selected copy.
    const bool mark = !CommandsOnSelection(site_.treeCopy()).overwriteMarked;
    site_.changeSelected([this, mark](StructLink*& link) {
        SetOverwriteMark(link, mark, false);
        return false;
    });
}

void TResultsCommands::aTVRestoreNewestExecute()
{
    site_.changeSelected([](StructLink*& link) {
        RestoreNewest(*link->Item());
        return true;
    });
}

void TResultsCommands::aTVSetNewestExecute()
{
    // One answer is shared across the selection: it starts at Ask, and each item's result goes
    // through NextItemsAnswer before the next item, so an answer given on one item can carry over
    // to the following ones.
    OverwriteAnswer answer = OverwriteAnswer::Ask;
    site_.changeSelected([this, &answer](StructLink*& link) {
        answer = NextItemsAnswer(SetNewestLink(link, false, answer));
        return true;
    });
}

void TResultsCommands::aTVSetFlagsExecute()
{
    // Asked about the whole selection: clear of the current row.
    const auto place = [this](QWidget& dialog) {
        if (site_.placeQuestion)
            site_.placeQuestion(dialog, nullptr);
    };
    // The dialog is asked once with no copy; a cancel leaves every selected copy unchanged.
    const std::optional<FlagChoice> choice = TfrmFileFlags::Ask(site_.owner, services_, nullptr, place);
    if (!choice)
        return;
    site_.changeSelected([this, &choice](StructLink*& link) {
        // The one choice goes to each selected copy without choosing a newest copy, and each
        // copy's subtree is refilled at once.
        ApplyFlags(*link, *choice, ChooseNewest::No);
        site_.refillSubtree(link);
        return false;
    });
}
