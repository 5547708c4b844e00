// The results window's commands and menus: the marks, the newest copy and
// the handling flags of the selected copies (by the model's review rules),
// the viewers, and the selection commands of the tree.

#include "ui/SourceResultsCommands.h"

#include "filesystem/Filematch.h"
#include "filesystem/Password.h"
#include "foundation/Miscutils.h"
#include "model/Config_data.h"
#include "model/Sources.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "ui/DisableGuard.h"
#include "ui/FileFlags.h"
#include "ui/AppServices.h"
#include "ui/ProcessSeam.h"
#include "ui/SelectMask.h"
#include "ui/SourceNodes.h"
#include "ui/TreeListView.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>
#include <optional>

namespace {

// lower: a buffer for the names, kept across the calls.
void CollectMatchingNodes(const TfrmSourceResults& form, std::vector<TTreeNode*>& list, TTreeNode* node,
                          const FileMatch& mask, QString& lower)
{
    for (int i = 0; i < node->childCount(); ++i) {
        TTreeNode* child = node->Child(i);
        // The name the node shows, read from its copy without a string per
        // node.
        lower.resize(0);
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

} // namespace

void TfrmSourceResults::CreateActions()
{
    const auto make = [this](QAction*& action, const char* name, const QString& caption, QKeySequence shortcut,
                             void (TfrmSourceResults::*handler)()) {
        action = new QAction(caption, this);
        action->setObjectName(QLatin1String(name));
        if (!shortcut.isEmpty())
            action->setShortcut(shortcut);
        connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
        addAction(action);
    };
    make(aHelp, "aHelp", QStringLiteral("Help"), QKeySequence(Qt::Key_F1), &TfrmSourceResults::aHelpExecute);
    make(aLVSetNewest, "aLVSetNewest", QStringLiteral("Set &Newest"), {}, &TfrmSourceResults::lvFilesDblClick);
    make(aLVOverwrite, "aLVOverwrite", QStringLiteral("<overwrite>"), {}, &TfrmSourceResults::aLVOverwriteExecute);
    make(aLVDelete, "aLVDelete", QStringLiteral("<delete>"), {}, &TfrmSourceResults::aLVDeleteExecute);
    make(aLVGetVersionInfos, "aLVGetVersionInfos", QStringLiteral("Get &Version Information"), {},
         &TfrmSourceResults::aLVGetVersionInfosExecute);
    make(aLVSetFlags, "aLVSetFlags", QStringLiteral("Handling &Flags"), {}, &TfrmSourceResults::aLVSetFlagsExecute);
    make(aLVExplore, "aLVExplore", QStringLiteral("&Explore"), QKeySequence(Qt::Key_F2),
         &TfrmSourceResults::aLVExploreExecute);
    make(aLVOpenFile, "aLVOpenFile", QStringLiteral("&Open"), {}, &TfrmSourceResults::aLVOpenFileExecute);
    make(aLVToolTView, "aLVToolTView", QStringLiteral("&Text Viewer"), {}, &TfrmSourceResults::aLVToolTViewExecute);
    make(aLVToolHView, "aLVToolHView", QStringLiteral("&Hex. Viewer"), {}, &TfrmSourceResults::aLVToolHViewExecute);
    make(aLVToolDView, "aLVToolDView", QStringLiteral("&Diff. Viewer"), {}, &TfrmSourceResults::aLVToolDViewExecute);
    aLVToolDView->setCheckable(true);
    make(aTVSelect, "aTVSelect", QStringLiteral("&Select Files..."), QKeySequence(Qt::Key_F3),
         &TfrmSourceResults::aTVSelectFilesExecute);
    make(aTVSetNewest, "aTVSetNewest", QStringLiteral("Mark &Newest"), {}, &TfrmSourceResults::aTVSetNewestExecute);
    make(aTVOverwrite, "aTVOverwrite", QStringLiteral("<overwrite>"), {}, &TfrmSourceResults::aTVOverwriteExecute);
    make(aTVDelete, "aTVDelete", QStringLiteral("<delete>"), {}, &TfrmSourceResults::aTVDeleteExecute);
    make(aTVGetVersionInfos, "aTVGetVersionInfos", QStringLiteral("Get &Version Information"), {},
         &TfrmSourceResults::aTVGetVersionInfosExecute);
    make(aTVSetFlags, "aTVSetFlags", QStringLiteral("Handling &Flags"), {}, &TfrmSourceResults::aTVSetFlagsExecute);
    make(aTVRestoreNewest, "aTVRestoreNewest", QStringLiteral("&Restore Newest"), {},
         &TfrmSourceResults::aTVRestoreNewestExecute);
    make(aTVAllExpand, "aTVAllExpand", QStringLiteral("&Expand All"), {}, &TfrmSourceResults::aTVAllExpandExecute);
    make(aTVAllCollapse, "aTVAllCollapse", QStringLiteral("&Collapse All"), {},
         &TfrmSourceResults::aTVAllCollapseExecute);
    make(aView_Apply, "aView_Apply", QStringLiteral("&Apply Filters"), {}, &TfrmSourceResults::aView_ApplyExecute);
}

void TfrmSourceResults::CreateMenus()
{
    ppmLV = new QMenu(this);
    ppmLV->setObjectName(QStringLiteral("ppmLV"));
    ppmLV->addActions({aLVSetNewest, aLVOverwrite, aLVDelete, aLVGetVersionInfos, aLVSetFlags});
    ppmLV->addSeparator()->setObjectName(QStringLiteral("N2"));
    ppmLV->addActions({aLVExplore, aLVOpenFile});
    ppmLVSendTo = ppmLV->addMenu(QStringLiteral("Send To..."));
    ppmLVSendTo->setObjectName(QStringLiteral("ppmLVSendTo"));
    ppmLVSendTo->addActions({aLVToolTView, aLVToolHView, aLVToolDView});
    connect(ppmLV, &QMenu::aboutToShow, this, &TfrmSourceResults::ppmLVOnPopup);

    ppmTV = new QMenu(this);
    ppmTV->setObjectName(QStringLiteral("ppmTV"));
    ppmTV->addAction(aTVSelect);
    ppmTV->addSeparator()->setObjectName(QStringLiteral("N1"));
    ppmTV->addActions({aTVSetNewest, aTVOverwrite, aTVDelete, aTVGetVersionInfos, aTVSetFlags, aTVRestoreNewest});
    ppmTV->addSeparator()->setObjectName(QStringLiteral("N3"));
    ppmTV->addActions({aTVAllExpand, aTVAllCollapse});
    connect(ppmTV, &QMenu::aboutToShow, this, &TfrmSourceResults::ppmTVOnPopup);
    // The keyboard opens them too (Menu key, Shift+F10).
    tvFiles->PopupMenu = ppmTV;
    lvFiles->PopupMenu = ppmLV;
}

// ---------------------------------------------------------------------------
// Mark operations

void TfrmSourceResults::MarkDeletion(StructLink* link, bool mark, bool refresh)
{
    if (!link)
        return;
    Structure* item = link->Item();
    StructLink* p = nullptr;
    {
        // Marking a folder may drop the nodes of many missing copies.
        std::optional<TNodesUpdate> update;
        if (item->IsFolder())
            update.emplace(*this, TNodesUpdate::Nodes::Apart);
        item->MarkForDeletion(mark);
        p = item->FindLink(CurrentSource());
        RefillSubtree(p);
    }
    if (refresh) {
        if (p)
            RefreshLinkNode(p);
        else // the source's copy was dropped: its counters changed all the same
            UpdateStats(CurrentSource());
        ArmListRefresh(p ? p : item->FirstLink(), true);
    }
}

void TfrmSourceResults::GetVersionInfo(StructLink* link, bool refresh)
{
    if (!link || link->HasVersionInfo())
        return;
    {
        TPasswordScope account(link->GetSource()->Credentials());
        if (!account.Active() || !link->ReadVersionInfo())
            return;
    }
    Structure* item = link->Item();
    if (!item->IsFolder() && (refresh || !link->Next()))
        item->SetNewest(nullptr, WithCounters::Yes);
    if (refresh) {
        RefreshLinkNode(link);
        ArmListRefresh(link, true);
    }
}

void TfrmSourceResults::SetOverwriteMark(StructLink* link, bool mark, bool refresh)
{
    if (!link || !MarkOverwrite(*link, mark))
        return;
    if (refresh) {
        RefreshLinkNode(link);
        ArmListRefresh(link, false);
    }
}

OverwriteAnswer TfrmSourceResults::AskOverwrite(QWidget* owner, const Structure& item)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"),
                    Format(u"\"*%s\"\n\nSome files seems to be already updated.\nDo you want to overwrite them all?",
                           ShortenPath(item.GetPath(), 110)),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::NoToAll | QMessageBox::YesToAll, owner);
    box.setObjectName(QStringLiteral("NewestQuestion"));
    box.setEscapeButton(QMessageBox::No);
    box.exec();
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Yes: return OverwriteAnswer::Yes;
    case QMessageBox::NoToAll: return OverwriteAnswer::NoToAll;
    case QMessageBox::YesToAll: return OverwriteAnswer::YesToAll;
    default: return OverwriteAnswer::No;
    }
}

void TfrmSourceResults::SetNewestLink(StructLink* link, bool refresh, int32_t* answer)
{
    if (!link || !MayBeNewest(*link))
        return;
    const OverwriteAnswer a = ChooseAsNewest(*link, answer ? OverwriteAnswer(*answer) : OverwriteAnswer::Ask,
                                             [this](const Structure& item) { return AskOverwrite(this, item); });
    if (answer)
        *answer = int32_t(a);
    if (refresh) {
        RefreshLinkNode(link);
        ArmListRefresh(link, false);
    }
}

// ---------------------------------------------------------------------------
// Command objects

StructLink* TTVSelected::FirstSelectedLink() const
{
    return Form->NodeLink(Form->FirstSelectedNode());
}

bool TTVSelected::Visit(StructLink*&)
{
    return false;
}

int TTVSelected::Run()
{
    TTreeListViewTree* tree = Form->tvFiles;
    Source* source = Form->CurrentSource();
    std::vector<Structure*> items;
    {
        TDisableGuard disabled(tree);
        tree->setUpdatesEnabled(false);
        const TfrmSourceResults::TNodesUpdate update(*Form, TfrmSourceResults::TNodesUpdate::Nodes::Apart);
        items.reserve(update.Order().size());
        for (Structure* item : update.Order())
            if (item)
                items.push_back(item);
        for (size_t i = 0; i < items.size(); ++i) {
            StructLink* c = items[i]->FindLink(source);
            if (!Form->Results.NodeOf(c))
                continue;
            const bool reload = Visit(c);
            if (c) {
                Form->RefreshLinkNode(c);
                if (i == 0)
                    Form->ArmListRefresh(c, reload);
            }
        }
    }
    tree->setUpdatesEnabled(true);
    // Also when every visited copy was dropped: what the next
    // synchronisation does shows in the window the user acts in.
    Form->UpdateStats(source);
    return int(items.size());
}

TTVSelDelete::TTVSelDelete(TfrmSourceResults* form) : TTVSelected(form)
{
    const StructLink* first = FirstSelectedLink();
    Mark = !(first && first->Item()->IsDeleteMarked());
}

bool TTVSelDelete::Visit(StructLink*& link)
{
    Source* source = link->GetSource();
    Structure* item = link->Item();
    Form->MarkDeletion(link, Mark, false);
    if (Mark)
        link = item->FindLink(source);
    return true;
}

bool TTVSelGetVersionInfos::Visit(StructLink*& link)
{
    for (StructLink* c = link->Item()->FirstLink(); c; c = c->Next())
        Form->GetVersionInfo(c, false);
    return true;
}

TTVSelOverwrite::TTVSelOverwrite(TfrmSourceResults* form) : TTVSelected(form)
{
    const StructLink* first = FirstSelectedLink();
    Mark = !(first && first->IsOverwriteMarked());
}

bool TTVSelOverwrite::Visit(StructLink*& link)
{
    Form->SetOverwriteMark(link, Mark, false);
    return false;
}

bool TTVSelRestoreNewest::Visit(StructLink*& link)
{
    if (!link->Item()->IsFolder())
        link->Item()->SetNewest(nullptr, WithCounters::Yes);
    return true;
}

bool TTVSelSetFlags::Visit(StructLink*& link)
{
    ApplyFlags(*link, Dialog->Choice(), ChooseNewest::No);
    Form->RefillSubtree(link);
    return false;
}

bool TTVSelSetNewest::Visit(StructLink*& link)
{
    int32_t a = Answer;
    Form->SetNewestLink(link, false, &a);
    if (a > 1)
        Answer = a;
    return true;
}

void TfrmSourceResults::aTVDeleteExecute()
{
    TTVSelDelete(this).Run();
}

void TfrmSourceResults::aTVGetVersionInfosExecute()
{
    TTVSelGetVersionInfos(this).Run();
}

void TfrmSourceResults::aTVOverwriteExecute()
{
    TTVSelOverwrite(this).Run();
}

void TfrmSourceResults::aTVRestoreNewestExecute()
{
    TTVSelRestoreNewest(this).Run();
}

void TfrmSourceResults::aTVSetNewestExecute()
{
    TTVSelSetNewest(this).Run();
}

void TfrmSourceResults::aTVSetFlagsExecute()
{
    TfrmFileFlags dialog(this, services_, nullptr);
    dialog.exec();
    if (!dialog.IsCancelled())
        TTVSelSetFlags(this, &dialog).Run();
}

// ---------------------------------------------------------------------------
// Menus

void TfrmSourceResults::ppmLVOnPopup()
{
    StructLink* c = SelectedListLink();
    Structure* i = c ? c->Item() : nullptr;
    const bool present = c && !c->IsMissing();
    const bool presentFile = present && !i->IsFolder();
    aLVSetFlags->setEnabled(c);
    aLVExplore->setEnabled(present);
    for (QAction* a : {aLVGetVersionInfos, aLVOpenFile, aLVToolTView, aLVToolHView, aLVToolDView})
        a->setEnabled(presentFile);
    CFGDATA* settings = services_.Settings();
    aLVToolDView->setChecked(settings && settings->IsToolPending(CFGDATA::DiffViewer));
    const bool choosable = presentFile && !i->IsDeleteMarked() && !c->IsNewest();
    aLVSetNewest->setEnabled(choosable && MayBeNewest(*c));
    aLVOverwrite->setEnabled(choosable && c->CanWrite() && (c->IsOverwriteMarked() || MayBeOverwritten(*c)));
    aLVOverwrite->setText(aLVOverwrite->isEnabled() && c->IsOverwriteMarked() ? QStringLiteral("Unmark to be &Overwritten")
                                                                             : QStringLiteral("Mark to be &Overwritten"));
    aLVDelete->setEnabled(c);
    aLVDelete->setText(i && i->IsDeleteMarked() ? QStringLiteral("Unmark for &Deletion")
                                                : QStringLiteral("Mark for &Deletion"));
}

void TfrmSourceResults::ppmTVOnPopup()
{
    TTreeNode* n = FirstSelectedNode();
    StructLink* c = NodeLink(n);
    Source* s = c ? c->GetSource() : nullptr;
    const bool selected = c != nullptr;
    aTVDelete->setEnabled(selected);
    aTVSetFlags->setEnabled(selected);
    aTVOverwrite->setEnabled(selected && s->CanWrite());
    aTVRestoreNewest->setEnabled(selected && s->CanRead());
    aTVSetNewest->setEnabled(selected && s->CanRead());
    aTVAllExpand->setEnabled(n && n->childCount() > 0);
    aTVAllCollapse->setEnabled(n && n->childCount() > 0);
    aTVGetVersionInfos->setEnabled(c && !c->Item()->IsFolder() && !c->IsMissing());
    aTVSelect->setEnabled(true);
    aTVDelete->setText(c && c->Item()->IsDeleteMarked() ? QStringLiteral("Unmark for &Deletion")
                                                        : QStringLiteral("Mark for &Deletion"));
    aTVOverwrite->setText(c && c->IsOverwriteMarked() ? QStringLiteral("Unmark to be &Overwritten")
                                                      : QStringLiteral("Mark to be &Overwritten"));
}

// ---------------------------------------------------------------------------
// File-list commands

void TfrmSourceResults::lvFilesDblClick()
{
    if (StructLink* c = SelectedListLink())
        SetNewestLink(c, true, nullptr);
}

void TfrmSourceResults::aLVOverwriteExecute()
{
    if (StructLink* c = SelectedListLink())
        SetOverwriteMark(c, !c->IsOverwriteMarked(), true);
}

void TfrmSourceResults::aLVDeleteExecute()
{
    if (StructLink* c = SelectedListLink())
        MarkDeletion(c, !c->Item()->IsDeleteMarked(), true);
}

void TfrmSourceResults::aLVGetVersionInfosExecute()
{
    if (StructLink* c = SelectedListLink())
        GetVersionInfo(c, true);
}

void TfrmSourceResults::aLVSetFlagsExecute()
{
    StructLink* c = SelectedListLink();
    if (!c)
        return;
    {
        TfrmFileFlags dialog(this, services_, c);
        dialog.exec();
    }
    RefreshLinkNode(c);
    ArmListRefresh(c, false);
}

void TfrmSourceResults::aLVExploreExecute()
{
    StructLink* c = SelectedListLink();
    if (!c)
        return;
    // The copy's own folder, named as this source names it (case kept).
    QString folder;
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

void TfrmSourceResults::aLVOpenFileExecute()
{
    StructLink* c = SelectedListLink();
    if (!c || c->IsMissing() || c->Item()->IsFolder())
        return;
    // By its type, through the desktop's opener: the file is never run.
    services_.OpenExplorer(c->GetPath(PathRoot::Folder));
}

void TfrmSourceResults::aLVToolTViewExecute()
{
    SendToTool(CFGDATA::TextViewer);
}

void TfrmSourceResults::aLVToolHViewExecute()
{
    SendToTool(CFGDATA::HexViewer);
}

void TfrmSourceResults::aLVToolDViewExecute()
{
    SendToTool(CFGDATA::DiffViewer);
}

void TfrmSourceResults::SendToTool(uint32_t tool)
{
    StructLink* c = SelectedListLink();
    CFGDATA* settings = services_.Settings();
    if (!c || !settings)
        return;
    TPassword& account = c->GetSource()->Credentials();
    ProcessSeam& seam = services_.Seam();
    settings->RunTool(tool, c->GetPath(PathRoot::Folder),
                      [&seam, &account](const QString& program, const QStringList& arguments) {
                          return seam.StartAs(program, arguments, account);
                      });
}

// ---------------------------------------------------------------------------
// Tree commands

void TfrmSourceResults::aTVSelectFilesExecute()
{
    TTreeNode* n = FirstSelectedNode() ? FirstSelectedNode() : FirstNode();
    if (!n)
        return;
    if (StructLink* c = NodeLink(n); c && !c->Item()->IsFolder() && n->Parent())
        n = n->Parent();
    StructLink* c = NodeLink(n);
    const QString folder = c ? c->Item()->GetPath() : QString();
    std::unique_ptr<FileMatch> mask;
    {
        TfrmSelectMask dialog(this, services_, folder);
        dialog.exec();
        mask = std::move(dialog.SelectedMask);
    }
    if (!mask)
        return;
    std::vector<TTreeNode*> found;
    QString lower;
    CollectMatchingNodes(*this, found, n, *mask, lower);
    SelectNodes(found);
}

void TfrmSourceResults::ExpandSelected(bool expand)
{
    TTreeNode* n = FirstSelectedNode();
    if (!n || n->childCount() == 0)
        return;
    const auto apply = [expand](TTreeNode* node, auto&& self) -> void {
        for (int i = 0; i < node->childCount(); ++i)
            self(node->Child(i), self);
        if (node->childCount() > 0)
            node->setExpanded(expand);
    };
    tvFiles->setUpdatesEnabled(false);
    apply(n, apply);
    if (n == FirstNode())
        n->setExpanded(true);
    UpdateFolderImages(n);
    tvFiles->setUpdatesEnabled(true);
}

void TfrmSourceResults::aTVAllExpandExecute()
{
    ExpandSelected(true);
}

void TfrmSourceResults::aTVAllCollapseExecute()
{
    ExpandSelected(false);
}

void TfrmSourceResults::tvGetNextSel(bool upward)
{
    std::vector<TTreeNode*> nodes = SelectedNodes();
    if (nodes.size() < 2)
        return;
    if (upward)
        std::rotate(nodes.rbegin(), nodes.rbegin() + 1, nodes.rend());
    else
        std::rotate(nodes.begin(), nodes.begin() + 1, nodes.end());
    SelectNodes(nodes);
}

