/*
 * Builds and runs the settings dialog over a CFGDATA it does not own. The version patterns appear
 * as editable tree nodes, split from the ';'-joined mask text. They are joined back, lowercased,
 * only on OK. The tool fields are written into the matching Tools entry each time an edit
 * finishes, and shownTool_ records which entry that is, so switching the tool type first stores
 * the old tool's text. OK saves the settings file and Cancel reloads it. An event filter turns
 * Ins, Del and F2 on the tree, and a double-click on the file edit, into the pattern actions and
 * the file chooser.
 */
#include "ui/Config.h"

#include "filesystem/Filematch.h"
#include "model/Config_data.h"
#include "platform/Text.h"
#include "ui/AppServices.h"
#include "ui/DialogKit.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Sets the Qt object name and returns the same widget, so creating and naming fit in one
// expression.
template <class W>
W* Named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

} // namespace

TfrmConfig::TfrmConfig(QWidget* owner, AppServices& services, CFGDATA& settings)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), settings_(settings), services_(services)
{
    setObjectName(QStringLiteral("frmConfig"));
    setWindowTitle(QStringLiteral("Tessavine's Settings"));
    services_.Kit().ApplyMainFormLook(this);

    gbVersions = Named(new QGroupBox(QStringLiteral("Version Files"), this), "gbVersions");
    tvVersion = Named(new QTreeWidget(gbVersions), "tvVersion");
    tvVersion->setHeaderHidden(true);
    tvVersion->setRootIsDecorated(false);
    tvVersion->setItemsExpandable(false);
    tvVersion->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked);
    tvVersion->setToolTip(QStringLiteral("Ins adds a pattern, Del removes the selected one, F2 edits it."));
    tvVersion->installEventFilter(this);
    btnVerReset = Named(new QPushButton(QStringLiteral("Reset To Defaults"), gbVersions), "btnVerReset");
    // Not auto-default, so this button never becomes the one Enter presses when it has the focus.
    btnVerReset->setAutoDefault(false);
    connect(btnVerReset, &QPushButton::clicked, this, &TfrmConfig::btnVerResetClick);

    gbTools = Named(new QGroupBox(QStringLiteral("External Tools"), this), "gbTools");
    lbType = Named(new QLabel(QStringLiteral("Type:"), gbTools), "lbType");
    cbxToolType = Named(new QComboBox(gbTools), "cbxToolType");
    lbType->setBuddy(cbxToolType);
    gbToolsParams = Named(new QGroupBox(QStringLiteral("Program Data"), gbTools), "gbToolsParams");
    lbToolFile = Named(new QLabel(QStringLiteral("File:"), gbToolsParams), "lbToolFile");
    edtToolFile = Named(new QLineEdit(gbToolsParams), "edtToolFile");
    edtToolFile->setToolTip(QStringLiteral("Double-click to choose the program."));
    edtToolFile->installEventFilter(this);
    lbToolFile->setBuddy(edtToolFile);
    lbToolParams = Named(new QLabel(QStringLiteral("Extra Parameters:"), gbToolsParams), "lbToolParams");
    edtToolParams = Named(new QLineEdit(gbToolsParams), "edtToolParams");
    lbToolParams->setBuddy(edtToolParams);
    // Leaving an edit (for the tool list, a button or anywhere) stores it.
    connect(edtToolFile, &QLineEdit::editingFinished, this, &TfrmConfig::edtToolFileExit);
    connect(edtToolParams, &QLineEdit::editingFinished, this, &TfrmConfig::edtToolParamsExit);

    auto* buttons = DialogKit::OkCancelButtons(this, btnOk, btnCancel);
    connect(btnOk, &QPushButton::clicked, this, &TfrmConfig::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmConfig::btnCancelClick);

    // A program on Linux has no name extension to filter by: every file is
    // offered and the chosen name is kept as it is.
    odlgToolFile = Named(new QFileDialog(this, QStringLiteral("Tools Files")), "odlgToolFile");
    odlgToolFile->setFileMode(QFileDialog::ExistingFile);
    odlgToolFile->setAcceptMode(QFileDialog::AcceptOpen);
    odlgToolFile->setNameFilter(QStringLiteral("All Files (*)"));

    aHelpMe = Named(new QAction(QStringLiteral("HelpMe"), this), "aHelpMe");
    aHelpMe->setShortcut(QKeySequence(Qt::Key_F1));
    addAction(aHelpMe);
    connect(aHelpMe, &QAction::triggered, this, &TfrmConfig::aHelpMeExecute);

    auto* versionsLayout = new QVBoxLayout(gbVersions);
    versionsLayout->addWidget(tvVersion);
    auto* resetRow = new QHBoxLayout;
    resetRow->addStretch();
    resetRow->addWidget(btnVerReset);
    versionsLayout->addLayout(resetRow);

    auto* paramsLayout = new QGridLayout(gbToolsParams);
    paramsLayout->addWidget(lbToolFile, 0, 0);
    paramsLayout->addWidget(edtToolFile, 0, 1);
    paramsLayout->addWidget(lbToolParams, 1, 0);
    paramsLayout->addWidget(edtToolParams, 1, 1);
    paramsLayout->setColumnStretch(1, 1);

    auto* toolsLayout = new QVBoxLayout(gbTools);
    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(lbType);
    typeRow->addWidget(cbxToolType, 1);
    toolsLayout->addLayout(typeRow);
    toolsLayout->addWidget(gbToolsParams);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gbVersions, 1);
    layout->addWidget(gbTools);
    layout->addWidget(buttons);
    // Sets the width to about 58 average characters, but never less than the layout's own size
    // hint.
    resize(QSize(fontMetrics().averageCharWidth() * 58, sizeHint().height()).expandedTo(sizeHint()));

    cbxToolType->addItem(QStringLiteral("File Difference Viewer"), int(CFGDATA::DiffViewer));
    cbxToolType->addItem(QStringLiteral("Hexadecimal Viewer"), int(CFGDATA::HexViewer));
    cbxToolType->addItem(QStringLiteral("Text Viewer"), int(CFGDATA::TextViewer));
    cbxToolType->setCurrentIndex(0);
    // Connected only after the items and the index are set, so building the list sends no change
    // into the handler; FormShow fills the edits instead.
    connect(cbxToolType, &QComboBox::currentIndexChanged, this, &TfrmConfig::cbxToolTypeChange);
}

TfrmConfig::~TfrmConfig()
{
    // The edits end their editing when they go, after this object's part is
    // gone: their handlers must not run then.
    edtToolFile->disconnect(this);
    edtToolParams->disconnect(this);
}

void TfrmConfig::Execute(QWidget* owner, AppServices& services, CFGDATA& settings)
{
    TfrmConfig dialog(owner, services, settings);
    dialog.exec();
}

void TfrmConfig::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only a show the program asks for, not one the window system sends on restore, refills the
    // tree and the edits, so unsaved edits in the dialog are not overwritten.
    if (!event->spontaneous())
        FormShow();
}

void TfrmConfig::FormShow()
{
    FillVersionTree();
    cbxToolTypeChange();
}

void TfrmConfig::FillVersionTree()
{
    tvVersion->clear();
    // For example, "*.a;;*.b;" splits into "*.a", "", "*.b" and "", which gives three nodes.
    QStringList pieces = settings_.VersionMasks().GetText().split(u';');
    // A trailing separator adds no node; one between two separators does.
    if (!pieces.isEmpty() && pieces.last().isEmpty())
        pieces.removeLast();
    for (const QString& piece : pieces) {
        auto* node = new QTreeWidgetItem(tvVersion, {piece});
        node->setFlags(node->flags() | Qt::ItemIsEditable);
    }
}

int TfrmConfig::CurrentTool() const
{
    const QVariant tool = cbxToolType->currentData();
    // Returns -1 when the list has no current item, which disables both edits.
    return tool.isValid() ? tool.toInt() : -1;
}

void TfrmConfig::cbxToolTypeChange()
{
    // Whatever the edits hold still belongs to the tool they were filled from.
    edtToolFileExit();
    edtToolParamsExit();
    const int tool = CurrentTool();
    edtToolFile->setEnabled(tool >= 0);
    edtToolParams->setEnabled(tool >= 0);
    // shownTool_ changes only after the old values are stored and before the new ones are loaded;
    // setText does not emit editingFinished, so loading stores nothing back.
    shownTool_ = tool;
    if (tool >= 0) {
        edtToolFile->setText(settings_.Tools[tool].File);
        edtToolParams->setText(settings_.Tools[tool].Params);
    }
}

// Stores into the tool last shown, not the one now selected in the list. It stores nothing while
// shownTool_ is -1, that is, before the first show and after Cancel.
void TfrmConfig::edtToolFileExit()
{
    // A program's path keeps its case: Linux names are case-sensitive.
    if (shownTool_ >= 0)
        settings_.Tools[shownTool_].File = edtToolFile->text();
}

void TfrmConfig::edtToolParamsExit()
{
    if (shownTool_ >= 0)
        settings_.Tools[shownTool_].Params = edtToolParams->text();
}

// Lets the user pick the program in the file dialog, starting at the edit's current name. The
// choice is stored as well as shown, because setText does not finish the edit.
void TfrmConfig::edtToolFileDblClick()
{
    if (shownTool_ < 0)
        return;
    odlgToolFile->selectFile(edtToolFile->text());
    if (DialogKit::ExecFileDialog(*odlgToolFile) != QDialog::Accepted)
        return;
    const QStringList chosen = odlgToolFile->selectedFiles();
    if (chosen.isEmpty())
        return;
    settings_.Tools[shownTool_].File = chosen.first();
    edtToolFile->setText(chosen.first());
}

bool TfrmConfig::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true consumes the double-click, so the edit does not also select a word.
    if (watched == edtToolFile && event->type() == QEvent::MouseButtonDblClick) {
        edtToolFileDblClick();
        return true;
    }
    // Keys released inside a node's editor reach the tree too; only the
    // tree's own keys count.
    if (watched == tvVersion && event->type() == QEvent::KeyRelease && tvVersion->hasFocus()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Auto-repeated releases are skipped, so holding Ins down adds one node, not one per
        // repeat.
        if (!key->isAutoRepeat())
            tvVersionKeyUp(key->key());
    }
    // Key releases are passed on rather than consumed, so the tree still handles them.
    return QDialog::eventFilter(watched, event);
}

void TfrmConfig::tvVersionKeyUp(int key)
{
    switch (key) {
    case Qt::Key_Insert: {
        // The new node goes after the last one, whatever is selected. It becomes current and its
        // editor opens, so the pattern can be typed straight away.
        auto* node = new QTreeWidgetItem(tvVersion, {QStringLiteral("*.")});
        node->setFlags(node->flags() | Qt::ItemIsEditable);
        tvVersion->setCurrentItem(node);
        tvVersion->scrollToItem(node);
        tvVersion->editItem(node);
        break;
    }
    case Qt::Key_Delete:
        // Only a node that is both current and selected is removed or edited, so a current node
        // the user has deselected is left alone.
        if (QTreeWidgetItem* node = tvVersion->currentItem(); node && node->isSelected())
            delete node;
        break;
    case Qt::Key_F2:
        if (QTreeWidgetItem* node = tvVersion->currentItem(); node && node->isSelected())
            tvVersion->editItem(node);
        break;
    default:
        break;
    }
}

void TfrmConfig::btnVerResetClick()
{
    // Replaces the masks in the settings object at once; Cancel still undoes this by reloading the
    // file.
    settings_.SetVersionMasks(CFGDATA::DefaultVersionFiles());
    FillVersionTree();
}

void TfrmConfig::btnOkClick()
{
    // A shortcut or Enter may confirm without the focus leaving an edit.
    edtToolFileExit();
    edtToolParamsExit();
    QStringList patterns;
    for (int i = 0; i < tvVersion->topLevelItemCount(); ++i)
        patterns << LowerText(tvVersion->topLevelItem(i)->text(0));
    settings_.SetVersionMasks(patterns.join(u';'));
    QString why;
    if (!settings_.Save(&why)) {
        services_.Kit().ShowMsg(QStringLiteral("The settings were not saved:\n\n") + why +
                                    QStringLiteral("\n\nThe changes hold until the program ends."),
                                0x10);
        // Uses done(Rejected) rather than reject(), since the overridden reject() would reload the
        // file and lose the changes kept in memory.
        done(QDialog::Rejected);
        return;
    }
    accept();
}

void TfrmConfig::btnCancelClick()
{
    // Hiding the dialog ends the edit in progress: what it holds is not
    // stored after the settings were read again.
    shownTool_ = -1;
    // Load reads the file back over every change, both the tool fields stored when an edit was
    // left and the masks set by Reset.
    settings_.Load();
    QDialog::reject();
}

void TfrmConfig::reject()
{
    btnCancelClick();
}

void TfrmConfig::aHelpMeExecute()
{
    services_.ShowHelpTopic(this, QStringLiteral("settings.htm"));
}
