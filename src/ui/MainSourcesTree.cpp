// The sources tree: its rows and counters, the status bar, the actions'
// update, and the tree's mouse and key events.

#include "ui/Main.h"

#include "foundation/Log.h"
#include "foundation/Printxbytes.h"
#include "model/Project.h"
#include "ui/SourceNodes.h"
#include "ui/TreeListView.h"

#include <QLabel>
#include <QMenu>
#include <QMouseEvent>

namespace {

// Node data below this marks a counter row: 1 "Files & Folders:", 2 "Data:".
constexpr uintptr_t kRowMarkerLimit = 0x10000;
constexpr uintptr_t kFilesRow = 1;
constexpr uintptr_t kDataRow = 2;

uintptr_t NodeData(const TTreeNode* node)
{
    return node ? reinterpret_cast<uintptr_t>(node->Data) : 0;
}

const SourceCounter* ColumnCounter(const Source& source, int column)
{
    switch (column) {
    case 1: return &source.Updated;
    case 2: return &source.Outdated;
    case 3: return &source.Missing;
    case 4: return &source.Deleting;
    default: return nullptr;
    }
}

// A counter's share of its source's total, rounded half up.
uint32_t PercentOf(uint64_t value, uint64_t total)
{
    return uint32_t((value * 100 + total / 2) / total);
}

} // namespace

void TfrmMain::RefreshSourceNodes()
{
    TTreeListViewTree* tree = tlvReport->pTreeView;
    tree->setUpdatesEnabled(false);
    for (Source* s = NextSource(nullptr); s; s = NextSource(s))
        s->RefreshNode(*sourceNodes_);
    tree->setUpdatesEnabled(true);
    tlvReport->ColumnsRefresh();
}

bool TfrmMain::tlvReportColumnDataAdd(TTreeListView*, TTreeNode* pNode)
{
    return NodeData(pNode) < kRowMarkerLimit;
}

void TfrmMain::tlvReportColumnDataGet(TTreeListView*, TTreeNode* pNode, QString& asText, int column)
{
    const Source* source = SourceOfNode(pNode);
    if (!source)
        return;
    const SourceCounter* counter = ColumnCounter(*source, column);
    const uintptr_t row = NodeData(pNode);
    if (row == kFilesRow) {
        const uint32_t value = counter ? counter->files : 0;
        const uint64_t total = uint64_t(source->Deleting.files) + source->Outdated.files + source->Missing.files
                               + source->Updated.files;
        if (value != 0 && total != 0)
            asText = Format(u"%u (%u%%)", value, PercentOf(value, total));
    } else if (row == kDataRow) {
        const uint64_t value = counter ? counter->bytes : 0;
        const uint64_t total = source->Deleting.bytes + source->Outdated.bytes + source->Missing.bytes + source->Updated.bytes;
        if (value != 0 && total != 0)
            asText = Format(u"%s (%u%%)", PrintXBytes(value), PercentOf(value, total));
    }
}

void TfrmMain::UpdateStatusBar(Source* hovered)
{
    SourceCounter sums[3];
    for (Source* s = NextSource(nullptr); s; s = NextSource(s)) {
        const SourceCounter* counters[3] = {&s->Outdated, &s->Missing, &s->Deleting};
        for (int i = 0; i < 3; ++i)
            if (counters[i]->bytes > 0) {
                sums[i].bytes += counters[i]->bytes;
                sums[i].files += counters[i]->files;
            }
    }
    QString text;
    if (sums[0].bytes == 0 && sums[1].bytes == 0 && sums[2].bytes == 0) {
        if (hovered)
            text = hovered->DebugText();
    } else {
        static const char16_t* const prefixes[3] = {u"Outdated (", u"Missing (", u"Deleting ("};
        QStringList parts;
        for (int i = 0; i < 3; ++i)
            if (sums[i].bytes != 0)
                parts << QString::fromUtf16(prefixes[i]) + PrintXBytes(sums[i].bytes) + QStringLiteral(", ") +
                             QString::number(sums[i].files) + QLatin1Char(')');
        text = parts.join(QStringLiteral(", "));
    }
    StatusBar->setText(text);
}

void TfrmMain::ppMenuPopup()
{
    Source* s = SelectedSource();
    const bool exists = s != nullptr;
    for (QAction* a : {aProperties, aSrcCopy, aSrcDelete, aSrcDisable, aSrcOpenFolder})
        a->setEnabled(exists);
    aSrcInvalidate->setEnabled(exists && Project::CanInvalidate(*s));
    aViewResults->setEnabled(exists && Project::CanViewResults(*s));
    aSrcDelta_exp->setEnabled(exists && Project::CanExportDelta(*s));
    aSrcMoveDown->setEnabled(exists && Project::CanMoveDown(*s));
    aSrcMoveUp->setEnabled(exists && Project::CanMoveUp(*s));
    aReset->setEnabled(project_->CanReset());
    aSrcAnalyze->setEnabled(project_->CanAnalyze());
    aSrcSynchronize->setEnabled(project_->CanSynchronize());
    for (QAction* a : {aSrcAdd, aLogLevel, aHelpMe})
        a->setEnabled(true);
    ppmProperties->setEnabled(aProperties->isEnabled());
    aSrcDisableUpdate();
    aLogLevelUpdate();
}

void TfrmMain::aSrcDisableUpdate()
{
    const Source* s = SelectedSource();
    aSrcDisable->setText(s && s->Has(SourceState::Disabled) ? QStringLiteral("&Enable") : QStringLiteral("&Disable"));
}

void TfrmMain::aLogLevelUpdate()
{
    aLogLevel->setChecked(AppLog && AppLog->Level() > 0);
}

bool TfrmMain::SelectNextPendingSource(Source* from, bool forward)
{
    const auto pending = [](const Source* s) { return s->Node() && Project::NeedsAttention(*s); };
    Source* found = nullptr;
    if (forward) {
        for (Source* s = NextSource(from); s && !found; s = NextSource(s))
            if (pending(s))
                found = s;
    } else {
        for (Source* s = NextSource(nullptr); s && s != from; s = NextSource(s))
            if (pending(s))
                found = s;
    }
    if (!found)
        return false;
    TTreeNode* node = FromHandle(found->Node());
    tlvReport->pTreeView->Select(node);
    tlvReport->pTreeView->scrollToItem(node);
    return true;
}

void TfrmMain::miOnChange(TChangeNotification*, Source* source)
{
    if (!source || source->Has(SourceState::Changed))
        return;
    source->Set(SourceState::Changed, true);
    if (source->Node() && source->NodeView())
        source->UpdateNode(*source->NodeView(), source->Node());
    ppMenuPopup();
}

void TfrmMain::tlvReportChange()
{
    ppMenuPopup();
}

void TfrmMain::tlvReportDblClick()
{
    TTreeNode* node = tlvReport->pTreeView->Selected();
    if (!node)
        return;
    node->setExpanded(!node->isExpanded());
    const Source* own = SourceFromNode(*sourceNodes_, ToHandle(node));
    if (!own)
        return;
    switch (own->Status()) {
    case SourceStatus::Disabled: aSrcDisableExecute(); break;
    case SourceStatus::NeedsCopies: aViewResultsExecute(); break;
    case SourceStatus::NotAnalysed:
    case SourceStatus::Unreachable:
    case SourceStatus::LogonFailed: aPropertiesExecute(); break;
    case SourceStatus::InStep:
    case SourceStatus::Changed: aSrcInvalidateExecute(); break;
    }
}

bool TfrmMain::tlvReportKeyDown(int key)
{
    TTreeNode* node = tlvReport->pTreeView->Selected();
    if (!node)
        return false;
    const auto expandAll = [](TTreeNode* n, bool expanded, auto&& self) -> void {
        n->setExpanded(expanded);
        for (int i = 0; i < n->childCount(); ++i)
            self(n->Child(i), expanded, self);
    };
    Source* own = SourceFromNode(*sourceNodes_, ToHandle(node));
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        aPropertiesExecute();
        return false;
    case Qt::Key_Space:
        tlvReportDblClick();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        expandAll(node, !node->isExpanded(), expandAll);
        return true;
    case Qt::Key_Delete:
        if (own)
            DeleteSource(own);
        return false;
    case Qt::Key_F11:
        SelectNextPendingSource(own, false);
        return false;
    case Qt::Key_F12:
        SelectNextPendingSource(own, true);
        return false;
    default:
        return false;
    }
}

void TfrmMain::tlvReportMouseDown(Qt::MouseButton button)
{
    if (button == Qt::RightButton)
        TreeRightPress = true;
}

void TfrmMain::tlvReportMouseUp(Qt::MouseButton button, QPoint pos, QPoint globalPos)
{
    if (button != Qt::RightButton)
        return;
    if (TreeRightPress) {
        SelectNodeUnderCursor(tlvReport->pTreeView, pos);
        TreeRightPress = false;
    }
    ppMenu->popup(globalPos);
}

void TfrmMain::tlvReportNodeDelete(TTreeNode* node)
{
    if (Source* source = SourceFromNode(*sourceNodes_, ToHandle(node)))
        source->ForgetNode();
}

void TfrmMain::tlvReportNodeTracking(QPoint pos)
{
    TTreeNode* node = AsTreeNode(tlvReport->pTreeView->itemAt(pos));
    if (!node)
        return;
    Source* source = SourceOfNode(node);
    if (source != LastHoveredSource) {
        UpdateStatusBar(source);
        LastHoveredSource = source;
    }
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    TTreeListViewTree* tree = tlvReport ? tlvReport->pTreeView : nullptr;
    if (tree && watched == tree && event->type() == QEvent::KeyPress)
        return tlvReportKeyDown(static_cast<QKeyEvent*>(event)->key());
    if (tree && watched == tree->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            tlvReportMouseDown(e->button());
            // The right button selects on its release, and keeps the
            // selection until then.
            return e->button() == Qt::RightButton;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::RightButton)
                break;
            tlvReportMouseUp(e->button(), e->position().toPoint(), e->globalPosition().toPoint());
            return true;
        }
        case QEvent::MouseMove:
            tlvReportNodeTracking(static_cast<QMouseEvent*>(event)->position().toPoint());
            break;
        default: break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
