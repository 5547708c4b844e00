/*
 * Builds the window shown at the end of a run: a completion-time line, a tree of results, and
 * buttons to save that tree as text or to close. The constructor pops every error off the list as
 * it fills the tree. Each error becomes a top-level node with an "[error]" child line and, when
 * the error has a source, a "[source]" child line. The node's item data holds the source folder
 * and the stored path, and the double-click handler reads them back. SaveToFile writes what the
 * tree holds, and ShowReport runs the dialog modally on the stack.
 */
#include "ui/Report.h"

#include "filesystem/Fsi.h"
#include "foundation/Miscutils.h"
#include "model/Errorlist.h"
#include "model/Sources.h"
#include "platform/Exception.h"
#include "ui/AppServices.h"
#include "ui/DialogKit.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

TfrmReport::TfrmReport(QWidget* owner, AppServices& services, bool nothingDone, uint32_t elapsedMs, ErrorList* errors,
                       const QString& cancelled)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), services_(services)
{
    setObjectName(QStringLiteral("frmReport"));
    setWindowTitle(QStringLiteral("Operation's Results"));
    services_.Kit().ApplyMainFormLook(this);

    lbTime = new QLabel(this);
    lbTime->setObjectName(QStringLiteral("lbTime"));
    tvError = new QTreeWidget(this);
    tvError->setObjectName(QStringLiteral("tvError"));
    tvError->setHeaderHidden(true);
    tvError->setIndentation(19);
    tvError->setEditTriggers(QAbstractItemView::NoEditTriggers);
    btnSave = new QPushButton(QStringLiteral("&Save to File"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setAutoDefault(false);
    btnClose = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("&Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setDefault(true);
    dlgSave = new QFileDialog(this, QStringLiteral("Saving Results"));
    dlgSave->setObjectName(QStringLiteral("dlgSave"));
    dlgSave->setAcceptMode(QFileDialog::AcceptSave);
    dlgSave->setDefaultSuffix(QStringLiteral("txt"));
    dlgSave->setNameFilters(
        {QStringLiteral("Text Files (*.txt)"), QStringLiteral("Log Files (*.log)"), QStringLiteral("All Files (*)")});

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnSave);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbTime);
    layout->addWidget(tvError, 1);
    layout->addLayout(buttons);
    resize(560, 340);

    connect(btnClose, &QPushButton::clicked, this, &TfrmReport::btnCloseClick);
    connect(btnSave, &QPushButton::clicked, this, &TfrmReport::btnSaveClick);
    connect(tvError, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { tvErrorDblClick(item); });

    // Seconds are truncated before formatting: 2999 ms reaches DurationText as 2.
    lbTime->setText(QStringLiteral("Task Completion Time: ") + DurationText(elapsedMs / 1000));
    // A null list counts as empty. A cancelled run always takes the second branch, even with no
    // errors, so its line is shown and Save stays enabled.
    nothingToReport_ = cancelled.isEmpty() && (!errors || errors->Count() < 1);
    if (nothingToReport_) {
        // nothingDone only chooses between the two verdict texts and is not read when there is
        // anything to report.
        new QTreeWidgetItem(tvError, {nothingDone ? QStringLiteral("Sources are already updated!")
                                                  : QStringLiteral("Operation completed successfully")});
    } else {
        if (!cancelled.isEmpty())
            new QTreeWidgetItem(tvError, {cancelled});
        ERRORITEM e;
        while (errors && errors->PopFront(e)) {
            auto* root = new QTreeWidgetItem(tvError, {e.path});
            // An error without a source stores an empty folder, which tvErrorDblClick treats as
            // nothing to open.
            root->setData(0, FolderRole, e.source ? e.source->GetPath(PathRoot::Folder) : QString());
            root->setData(0, PathRole, e.path);
            new QTreeWidgetItem(root, {QStringLiteral("[error]: ") + e.message});
            if (e.source)
                new QTreeWidgetItem(root, {QStringLiteral("[source]: ") + e.source->DisplayText(60)});
        }
        tvError->expandAll();
    }
    // With only the verdict line there is nothing worth saving.
    btnSave->setEnabled(!nothingToReport_);
}

void TfrmReport::btnCloseClick()
{
    accept();
}

void TfrmReport::tvErrorDblClick(QTreeWidgetItem* item)
{
    // Only error roots have children, so double clicks on child lines or on the verdict or cancel
    // line end here.
    if (!item || item->childCount() == 0)
        return;
    // The item's own folder on its source, as the path was stored (case kept).
    const QString folder = item->data(0, FolderRole).toString();
    if (folder.isEmpty())
        return;
    const QString path = item->data(0, PathRole).toString();
    // The file name is cut off after its last slash. With folder "/data/" and path
    // "sub/dir/a.txt", "/data/sub/dir/" opens. A path with no slash opens the folder itself.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    services_.OpenExplorer(folder + (slash < 0 ? QString() : path.left(slash + 1)));
}

void TfrmReport::btnSaveClick()
{
    const QString start = services_.ProjectDialogFolder();
    // Without a project folder, the dialog keeps the directory from its previous use in this
    // window.
    if (!start.isEmpty())
        dlgSave->setDirectory(start);
    // Cancelling or selecting nothing writes nothing. SaveToFile's result is not needed here
    // because it shows its own messages.
    if (DialogKit::ExecFileDialog(*dlgSave) != QDialog::Accepted || dlgSave->selectedFiles().isEmpty())
        return;
    SaveToFile(dlgSave->selectedFiles().first());
}

bool TfrmReport::SaveToFile(const QString& fileName)
{
    FileHandle file = InvalidFileHandle;
    try {
        file = fsiFileCreate(fileName);
    } catch (const Exception& e) {
        // Creation failed, so there is no handle to flush or close: return at once.
        services_.Kit().ShowMsg(e.Message(), 0x10);
        return false;
    }
    bool whole = true;
    try {
        const QString crlf = QStringLiteral("\r\n");
        for (int i = 0; i < tvError->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* root = tvError->topLevelItem(i);
            // Each root becomes a block: a dashed line, the root text, up to two child lines
            // indented by one space, then an empty line. Every block but the last gets a second
            // empty line, so the final block ends with a single blank line. All lines end in CRLF.
            QString block = QStringLiteral("----------") + crlf + root->text(0) + crlf;
            for (int c = 0; c < root->childCount() && c < 2; ++c)
                block += QLatin1Char(' ') + root->child(c)->text(0) + crlf;
            block += crlf;
            if (i + 1 < tvError->topLevelItemCount())
                block += crlf;
            // Each block is written as soon as it is built, so a failing write leaves the earlier
            // blocks in the file.
            fsiFileWriteText(file, block);
        }
    } catch (const Exception& e) {
        // The first write error leaves the loop, and the remaining blocks are skipped.
        whole = false;
        services_.Kit().ShowMsg(e.Message(), 0x10);
    }
    // Flushed and closed as usual also after a failed write.
    for (const bool flush : {true, false}) {
        try {
            if (flush)
                fsiFileFlush(file);
            else
                fsiFileClose(file);
        } catch (const Exception& e) {
            if (whole)
                services_.Kit().ShowMsg(e.Message(), 0x10);
            whole = false;
        }
    }
    // True only when creation, every write, the flush and the close all succeeded.
    return whole;
}

bool ShowReport(QWidget* owner, AppServices& services, ErrorList* errors, uint32_t elapsedMs, bool nothingDone,
                const QString& cancelled)
{
    TfrmReport report(owner, services, nothingDone, elapsedMs, errors, cancelled);
    report.exec();
    // The result does not depend on how the dialog was closed.
    return true;
}
