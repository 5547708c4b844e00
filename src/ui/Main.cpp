#include "ui/Main.h"

#include "engine/Task_Delta.h"
#include "engine/Task_Synch.h"
#include "filesystem/Tchangenotifications.h"
#include "foundation/Log.h"
#include "foundation/Miscutils.h"
#include "foundation/Printxbytes.h"
#include "foundation/Stringstorage.h"
#include "foundation/Tfile_qzfd.h"
#include "foundation/Tmsginterceptor.h"
#include "model/Config_data.h"
#include "model/Project.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "ui/About.h"
#include "ui/AnalysisWindow.h"
#include "ui/Browsefolder.h"
#include "ui/BugReport.h"
#include "ui/Cmdline.h"
#include "ui/Config.h"
#include "ui/Contact.h"
#include "ui/DisableGuard.h"
#include "ui/Htmlhlp.h"
#include "ui/Ishellfiles.h"
#include "ui/LogParam.h"
#include "ui/ProcessSeam.h"
#include "ui/SourceAdd.h"
#include "ui/SourceChanged.h"
#include "ui/SourceNodes.h"
#include "ui/SourceResults.h"
#include "ui/TaskProgressWindow.h"
#include "ui/TreeListView.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

QString CommandLineText;

namespace {

constexpr char kImageIndex[] = "imageIndex";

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

} // namespace

TfrmMain::TfrmMain(std::unique_ptr<ProcessSeam> seam, QWidget* parent) : QMainWindow(parent), seam_(std::move(seam)), folderPicker_(std::make_unique<DialogFolderPicker>())
{
    setObjectName(QStringLiteral("frmMain"));
    resize(782, 458);

    // Components.
    tlvReport = new TTreeListView(this);
    tlvReport->setObjectName(QStringLiteral("tlvReport"));
    tlvReport->setFocusPolicy(Qt::NoFocus);
    tlvReport->ColumnsSet({{QStringLiteral("Sources"), 200},
                           {QStringLiteral("Updated Files"), 120},
                           {QStringLiteral("Outdated Files"), 120},
                           {QStringLiteral("Missing Files"), 120},
                           {QStringLiteral("Deleting Files"), 120}});
    TTreeListViewTree* tree = tlvReport->pTreeView;
    tree->setIndentation(19);
    tree->SetImages(&IconList);
    tree->setContextMenuPolicy(Qt::PreventContextMenu);
    tree->viewport()->setMouseTracking(true);
    tlvReport->OnColumnDataAdd = [this](TTreeListView* c, TTreeNode* n) { return tlvReportColumnDataAdd(c, n); };
    tlvReport->OnColumnDataGet = [this](TTreeListView* c, TTreeNode* n, QString& t, int col) {
        tlvReportColumnDataGet(c, n, t, col);
    };
    setCentralWidget(tlvReport);
    sourceNodes_ = std::make_unique<TSourceNodeView>(*tree);

    StatusBar = new QLabel(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setMinimumWidth(200);
    statusBar()->addWidget(StatusBar, 1);

    CreateActions();
    CreateMenus();
    CreateToolBar();

    OpenDialog = new QFileDialog(this, QStringLiteral("Open Project File"));
    OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
    OpenDialog->setNameFilters({QStringLiteral("Tessavine project files (*.qzv)"), QStringLiteral("All Files (*)")});
    OpenDialog->setDefaultSuffix(QStringLiteral("qzv"));
    OpenDialog->setFileMode(QFileDialog::ExistingFile);
    OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
    SaveDialog = new QFileDialog(this, QStringLiteral("Save Project File"));
    SaveDialog->setObjectName(QStringLiteral("SaveDialog"));
    SaveDialog->setNameFilters(OpenDialog->nameFilters());
    SaveDialog->setDefaultSuffix(QStringLiteral("qzv"));
    SaveDialog->setAcceptMode(QFileDialog::AcceptSave);

    // Services, in the order their users rely on.
    AppLog = new TLog();
    pConfig = new CFGDATA();
    LoadWithIconRes(IconList, MainIconIds());
    SetActionImages();
    pMsgInterceptor = new TMsgInterceptor(this);
    CreateDropTarget();
    InitTimeTolerance();
    pStructTree = new StructTree();
    pHelp = new THtmlHelpX(THtmlHelpX::ProgramHelpFolder(), Seam());
    CryptoApi = new TCryptoApi();
    TIniFile& ini = pConfig->GetIni();
    pHistSelect = new TStringStorage(ini, QStringLiteral("Select"));
    pHistSourceExclude = new TStringStorage(ini, QStringLiteral("SourceExclude"));
    pHistSourceInclude = new TStringStorage(ini, QStringLiteral("SourceInclude"));
    pHistSourceFolderExclude = new TStringStorage(ini, QStringLiteral("SourceFolderExclude"));
    pHistSourceFolderInclude = new TStringStorage(ini, QStringLiteral("SourceFolderInclude"));
    pHistSourceUsername = new TStringStorage(ini, QStringLiteral("SourceUsername"));
    pChangeNotification = new TChangeNotification(*pMsgInterceptor);
    pChangeNotification->OnChange = [this](TChangeNotification* sender, Source* source) { miOnChange(sender, source); };
    // The tree holds only the sources' nodes: it is emptied at once (one by
    // one, each removal would search the whole list of nodes).
    project_ = std::make_unique<Project>(*pStructTree, pChangeNotification, [this] {
        for (Source* s = NextSource(nullptr); s; s = NextSource(s))
            s->ForgetNode();
        tlvReport->pTreeView->clear();
    });

    LogWrite(1, QStringLiteral("======================================================\nStarting up..."));
    NewProject();
    ppMenuPopup();
    if (pConfig->ShowHelp)
        ShowHelpTopic(this, QStringLiteral("firstTime.htm"));
    // A refused settings file would otherwise lose every setting without a
    // word but the log's: tell the user once, when the window is up.
    if (const QString advice = pConfig->RefusedFileAdvice(); !advice.isEmpty())
        QTimer::singleShot(0, this, [this, advice] { ShowMsg(advice, 0x30); });

    // Tree events.
    connect(tree, &QTreeWidget::itemSelectionChanged, this, &TfrmMain::tlvReportChange);
    connect(tree, &QTreeWidget::itemDoubleClicked, this, [this] { tlvReportDblClick(); });
    tree->OnDeletion = [this](TTreeNode* node) { tlvReportNodeDelete(node); };
    tree->PopupMenu = ppMenu;
    tree->installEventFilter(this);
    tree->viewport()->installEventFilter(this);

    ProcessCommandLine();
}

TfrmMain::~TfrmMain()
{
    LogWrite(4, QStringLiteral("Destroying main form...\n- Resetting any collected data..."));
    NewProject();
    tlvReport->pTreeView->OnDeletion = nullptr;
    tlvReport->pTreeView->SetImages(nullptr);
    IconList.Clear();
    LogWrite(4, QStringLiteral("- Destroying used objects..."));
    project_.reset();
    delete pStructTree;
    pStructTree = nullptr;
    delete pChangeNotification;
    pChangeNotification = nullptr;
    for (TStringStorage** history : {&pHistSelect, &pHistSourceExclude, &pHistSourceInclude, &pHistSourceFolderExclude,
                                     &pHistSourceFolderInclude, &pHistSourceUsername}) {
        delete *history;
        *history = nullptr;
    }
    delete pHelp;
    pHelp = nullptr;
    ReleaseDropTarget();
    delete pMsgInterceptor;
    pMsgInterceptor = nullptr;
    delete CryptoApi;
    CryptoApi = nullptr;
    LogWrite(1, QStringLiteral("Shutting down...\n======================================================"));
    delete pConfig;
    pConfig = nullptr;
    TLog* log = AppLog;
    AppLog = nullptr;
    delete log;
    sourceNodes_.reset();
}

// ---------------------------------------------------------------------------
// Components

void TfrmMain::CreateActions()
{
    const auto make = [this](QAction*& action, const char* name, const QString& caption, const QString& hint,
                             QKeySequence shortcut, void (TfrmMain::*handler)()) {
        action = new QAction(caption, this);
        action->setObjectName(QLatin1String(name));
        action->setProperty(kImageIndex, -1);
        if (!hint.isEmpty()) {
            action->setToolTip(hint);
            action->setStatusTip(hint);
        }
        if (!shortcut.isEmpty())
            action->setShortcut(shortcut);
        connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
        addAction(action); // shortcuts work without a menu open
    };
    make(aHelpMe, "aHelpMe", QStringLiteral("Help Me"), {}, QKeySequence(Qt::Key_F1), &TfrmMain::aHelpMeExecute);
    make(aLogLevel, "aLogLevel", QStringLiteral("&Log Settings"), {}, {}, &TfrmMain::aLogLevelExecute);
    aLogLevel->setCheckable(true);
    make(aProperties, "aProperties", QStringLiteral("Item &Properties"), QStringLiteral("View item properties"), {},
         &TfrmMain::aPropertiesExecute);
    aProperties->setEnabled(false);
    make(aReset, "aReset", QStringLiteral("In&validate All"), QStringLiteral("invalidate all sources' results"), {},
         &TfrmMain::aResetExecute);
    make(aSrcAdd, "aSrcAdd", QStringLiteral("&Add"), QStringLiteral("add a source folder"),
         QKeySequence(Qt::Key_Insert), &TfrmMain::aSrcAddExecute);
    // The menu item "A&nalyze" carries F5.
    make(aSrcAnalyze, "aSrcAnalyze", QStringLiteral("A&nalyze"), QStringLiteral("analyze sources"),
         QKeySequence(Qt::Key_F5), &TfrmMain::aSrcAnalyzeExecute);
    make(aSrcCopy, "aSrcCopy", QStringLiteral("&Copy"), {}, QKeySequence(Qt::CTRL | Qt::Key_C),
         &TfrmMain::aSrcCopyExecute);
    make(aSrcDelete, "aSrcDelete", QStringLiteral("&Delete"), QStringLiteral("delete a source folder"),
         QKeySequence(Qt::Key_Delete), &TfrmMain::aSrcDeleteExecute);
    make(aSrcDelta_exp, "aSrcDelta_exp", QStringLiteral("Export Delta"), QStringLiteral("create a source delta"), {},
         &TfrmMain::aSrcDelta_expExecute);
    make(aSrcDisable, "aSrcDisable", QStringLiteral("<disable>"), {}, {}, &TfrmMain::aSrcDisableExecute);
    make(aSrcInvalidate, "aSrcInvalidate", QStringLiteral("&Invalidate"), {}, {}, &TfrmMain::aSrcInvalidateExecute);
    make(aSrcMoveDown, "aSrcMoveDown", QStringLiteral("Move &Down"), QStringLiteral("move source down"), {},
         &TfrmMain::aSrcMoveDownExecute);
    make(aSrcMoveUp, "aSrcMoveUp", QStringLiteral("Move &Up"), QStringLiteral("move source up"), {},
         &TfrmMain::aSrcMoveUpExecute);
    make(aSrcOpenFolder, "aSrcOpenFolder", QStringLiteral("&Open Folder"), {}, {}, &TfrmMain::aSrcOpenFolderExecute);
    make(aSrcSynchronize, "aSrcSynchronize", QStringLiteral("S&ynchronize"),
         QStringLiteral("synchronize sources with selected items"), QKeySequence(Qt::Key_F6),
         &TfrmMain::aSrcSynchronizeExecute);
    aSrcSynchronize->setEnabled(false);
    make(aViewResults, "aViewResults", QStringLiteral("View Results"), QStringLiteral("view analysis' results"),
         QKeySequence(Qt::Key_F4), &TfrmMain::aViewResultsExecute);

    make(mnFileNew, "mnFileNew", QStringLiteral("&New"), {}, {}, &TfrmMain::mnFileNewClick);
    make(mnFileOpen, "mnFileOpen", QStringLiteral("&Open"), {}, QKeySequence(Qt::Key_F3), &TfrmMain::mnFileOpenClick);
    make(mnFileSave, "mnFileSave", QStringLiteral("&Save"), {}, QKeySequence(Qt::Key_F2), &TfrmMain::mnFileSaveClick);
    make(mnFileSaveAs, "mnFileSaveAs", QStringLiteral("Save &As"), {}, {}, &TfrmMain::mnFileSaveAsClick);
    make(mnFileExit, "mnFileExit", QStringLiteral("E&xit"), {}, {}, &TfrmMain::mnFileExitClick);
    make(mnConfig, "mnConfig", QStringLiteral("&Settings"), {}, {}, &TfrmMain::mnConfigClick);
    make(mnHelpHelp, "mnHelpHelp", QStringLiteral("&Help"), {}, {}, &TfrmMain::mnHelpHelpClick);
    make(mnHelpSendBug, "mnHelpSendBug", QStringLiteral("&Bug Report"), {}, {}, &TfrmMain::mnHelpSendBugClick);
    make(mnHelpOpenApplDataFolder, "mnHelpOpenApplDataFolder", QStringLiteral("&Open Appl. Data Folder"), {}, {},
         &TfrmMain::mnHelpOpenApplDataFolderClick);
    make(mnHelpHomePage, "mnHelpHomePage", QStringLiteral("Home Page"), {}, {}, &TfrmMain::mnHelpHomePageClick);
    make(mnHelpAbout, "mnHelpAbout", QStringLiteral("&About"), {}, {}, &TfrmMain::mnHelpAboutClick);
    make(ppmProperties, "ppmProperties", QStringLiteral("&Properties"), {}, {}, &TfrmMain::aPropertiesExecute);
}

void TfrmMain::CreateMenus()
{
    const auto menu = [this](QMenu*& m, const char* name, const QString& title) {
        m = menuBar()->addMenu(title);
        m->setObjectName(QLatin1String(name));
    };
    menu(subFile, "subFile", QStringLiteral("&Project"));
    subFile->addActions({mnFileNew, mnFileOpen, mnFileSave, mnFileSaveAs});
    subFile->addSeparator();
    subFile->addAction(mnFileExit);

    menu(subView, "subView", QStringLiteral("&View"));
    subView->addActions({aProperties, mnConfig});

    menu(subSources, "subSources", QStringLiteral("&Source"));
    subSources->addActions({aSrcAdd, aSrcDelete, aSrcCopy});
    subSources->addSeparator();
    subSources->addActions({aSrcDisable, aSrcInvalidate, aReset});
    subSources->addSeparator();
    subSources->addActions({aSrcAnalyze, aViewResults, aSrcSynchronize});
    subSources->addSeparator();
    subSources->addAction(aSrcDelta_exp);
    connect(subSources, &QMenu::aboutToShow, this, &TfrmMain::ppMenuPopup);

    menu(subHelp, "subHelp", QStringLiteral("&Help"));
    subHelp->addAction(mnHelpHelp);
    subHelp->addSeparator();
    subHelp->addActions({mnHelpSendBug, aLogLevel, mnHelpOpenApplDataFolder});
    subHelp->addSeparator();
    subHelp->addActions({mnHelpHomePage, mnHelpAbout});
    connect(subHelp, &QMenu::aboutToShow, this, &TfrmMain::aLogLevelUpdate);

    ppMenu = new QMenu(this);
    ppMenu->setObjectName(QStringLiteral("ppMenu"));
    ppMenu->addActions({aSrcDelete, aSrcCopy});
    ppMenu->addSeparator();
    ppMenu->addActions({aSrcDisable, aSrcInvalidate});
    ppMenu->addSeparator();
    ppMenu->addActions({aViewResults, ppmProperties});
    ppMenu->addSeparator();
    ppMenu->addActions({aSrcOpenFolder, aSrcDelta_exp});
    connect(ppMenu, &QMenu::aboutToShow, this, &TfrmMain::ppMenuPopup);
}

void TfrmMain::CreateToolBar()
{
    ToolBar = addToolBar(QStringLiteral("Tools"));
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->setIconSize(QSize(16, 16));
    ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar->toggleViewAction()->setEnabled(false);
    const auto button = [this](QAction* action, const char* name) {
        ToolBar->addAction(action);
        if (QWidget* w = ToolBar->widgetForAction(action))
            w->setObjectName(QLatin1String(name));
    };
    button(aSrcAdd, "btnAddFolder");
    button(aSrcDelete, "btnDeleteFolder");
    button(aSrcMoveUp, "btnMoveUp");
    button(aSrcMoveDown, "btnMoveDown");
    ToolBar->addSeparator()->setObjectName(QStringLiteral("btnSep1"));
    button(aSrcAnalyze, "btnAnalyze");
    button(aViewResults, "btnViewResults");
    button(aSrcSynchronize, "btnSynchronize");
    ToolBar->addSeparator()->setObjectName(QStringLiteral("btnSep2"));
    button(aReset, "btnInvAll");
}

void TfrmMain::SetActionImages()
{
    const std::pair<QAction*, int> images[] = {
        {aReset, 40},       {aSrcAdd, 24},       {aSrcCopy, 37},        {aSrcDelete, 25},
        {aSrcDisable, 0},   {aSrcInvalidate, 32}, {aSrcMoveDown, 30},    {aSrcMoveUp, 31},
        {aSrcAnalyze, 26},  {aSrcSynchronize, 27}, {aProperties, 38},    {aViewResults, 33},
    };
    for (const auto& [action, index] : images) {
        action->setProperty(kImageIndex, index);
        action->setIcon(IconList.Icon(index));
    }
    ppmProperties->setProperty(kImageIndex, 38);
    ppmProperties->setIcon(IconList.Icon(38));
}

int TfrmMain::ImageIndexOf(const QAction* action)
{
    const QVariant v = action ? action->property(kImageIndex) : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

// ---------------------------------------------------------------------------
// Shared routines

int TfrmMain::ShowHelpTopic(QWidget* form, const QString& topic)
{
    return pHelp ? pHelp->ShowTopic(form, topic) : 0;
}

TStringStorage* TfrmMain::HistoryOf(History which) const
{
    switch (which) {
    case History::Select: return pHistSelect;
    case History::SourceInclude: return pHistSourceInclude;
    case History::SourceExclude: return pHistSourceExclude;
    case History::SourceFolderInclude: return pHistSourceFolderInclude;
    case History::SourceFolderExclude: return pHistSourceFolderExclude;
    case History::SourceUsername: return pHistSourceUsername;
    }
    return nullptr;
}

QString TfrmMain::ProjectDialogFolder() const
{
    const QString folder = OpenDialog->directory().absolutePath();
    return folder.isEmpty() ? SaveDialog->directory().absolutePath() : folder;
}

bool TfrmMain::OpenExplorer(const QString& folder)
{
    // A relative or empty text is no folder; an absolute path is never read
    // as an option or an address by the opener.
    if (!QDir::isAbsolutePath(folder))
        return false;
    return seam_->OpenAddress(folder);
}

Source* TfrmMain::SourceOfNode(TTreeNode* node) const
{
    if (!node)
        return nullptr;
    if (TTreeNode* parent = node->Parent())
        return SourceFromNode(*sourceNodes_, ToHandle(parent));
    return SourceFromNode(*sourceNodes_, ToHandle(node));
}

Source* TfrmMain::SelectedSource() const
{
    return SourceOfNode(tlvReport->pTreeView->Selected());
}

// ---------------------------------------------------------------------------
// Project

bool TfrmMain::AskSave()
{
    if (!IsModified())
        return true;
    switch (ShowMsg(QStringLiteral("You may loose the actual program data.\nDo you like to save them?"), 35)) {
    case 0:
        // A save that wrote nothing keeps the project: the caller stops.
        return SaveProject(false);
    case -1:
        return false;
    default:
        return true;
    }
}

void TfrmMain::NewProject()
{
    {
        TDisableGuard disabled(this);
        project_->StartNew();
        for (QAction* a : {aSrcDelete, aSrcMoveDown, aSrcMoveUp, aSrcAnalyze, aViewResults, aSrcSynchronize})
            a->setEnabled(false);
        SetModified(false);
    }
    UpdateTitle(QString());
    UpdateStatusBar(nullptr);
}

bool TfrmMain::OpenProject(const QString& fileName)
{
    NewProject();
    // Titled there, with the file's absolute path.
    if (!ReadProjectFile(fileName))
        return false;
    if (Source* first = NextSource(nullptr); first && first->Node()) {
        tlvReport->pTreeView->Select(FromHandle(first->Node()));
        aSrcAnalyze->setEnabled(SourceCount(false) > 1);
    }
    SetModified(false);
    return true;
}

bool TfrmMain::ReadProjectFile(const QString& name)
{
    LogWrite(4, QStringLiteral("opening data file:\n") + name);
    QStringList messages;
    QString error;
    OpenResult result;
    {
        TDisableGuard disabled(this);
        result = project_->OpenFile(name, messages, error);
        if (result == OpenResult::Opened)
            for (Source* s = NextSource(nullptr); s; s = NextSource(s))
                s->RefreshNode(*sourceNodes_);
    }
    switch (result) {
    case OpenResult::Opened: break;
    case OpenResult::NotFound:
        LogWrite(2, QStringLiteral("File not found!!"));
        ShowMsg(QStringLiteral("File not found!!"), 16);
        return false;
    case OpenResult::Failed:
        // Wherever the name came from (the command line too): the message,
        // then the window goes on, with an empty project once the previous
        // one is gone.
        NewProject();
        [[fallthrough]];
    case OpenResult::Unreadable:
        ShowMsg(error, 16);
        return false;
    }
    UpdateTitle(project_->FileName());
    ppMenuPopup();
    SetModified(false);
    if (!messages.isEmpty())
        ShowMsg(messages.join(QStringLiteral("\n")), 0x30);
    return true;
}

bool TfrmMain::SaveProject(bool asNew)
{
    QString name = asNew ? QString() : project_->FileName();
    if (name.isEmpty()) {
        if (SaveDialog->exec() != QDialog::Accepted || SaveDialog->selectedFiles().isEmpty())
            return false;
        name = SaveDialog->selectedFiles().first();
    }
    try {
        const TDisableGuard disabled(this);
        project_->SaveFile(name);
    } catch (const Exception& e) {
        ShowMsg(e.Message(), 16);
        return false;
    }
    // The title and the actions follow what was written.
    UpdateTitle(project_->FileName());
    SetModified(false);
    return true;
}

void TfrmMain::UpdateTitle(const QString& fileName)
{
    project_->SetFileName(fileName);
    SaveDialog->selectFile(fileName);
    const QString name =
        fileName.isEmpty() ? QStringLiteral("(untitled)") : QLatin1Char('\'') + ShortenPath(fileName, 40) + QLatin1Char('\'');
    setWindowTitle(QStringLiteral("Tessavine - ") + name);
}

void TfrmMain::SetModified(bool modified)
{
    project_->SetModified(modified);
    mnFileSaveAs->setEnabled(NextSource(nullptr) != nullptr);
    mnFileSave->setEnabled(IsModified() && !ProjectFileName().isEmpty());
}

bool TfrmMain::IsModified() const
{
    return project_->IsModified();
}

const QString& TfrmMain::ProjectFileName() const
{
    return project_->FileName();
}

// ---------------------------------------------------------------------------
// Sources tree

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
        uint32_t total = source->Deleting.files + source->Outdated.files + source->Missing.files + source->Updated.files;
        uint32_t value = counter ? counter->files : 0;
        if (total == 0) {
            value = 0;
            total = 1;
        }
        if (value != 0)
            asText = Format(u"%u (%u%%)", value, uint32_t((uint64_t(value) * 100 + total / 2) / total));
    } else if (row == kDataRow) {
        uint64_t total = source->Deleting.bytes + source->Outdated.bytes + source->Missing.bytes + source->Updated.bytes;
        uint64_t value = counter ? counter->bytes : 0;
        if (total == 0) {
            value = 0;
            total = 1;
        }
        if (value != 0)
            asText = Format(u"%s (%u%%)", PrintXBytes(value), uint32_t((value * 100 + total / 2) / total));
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

// ---------------------------------------------------------------------------
// Command line and closing

bool TfrmMain::ProcessCommandLine()
{
    const cmdLine line(CommandLineText);
    if (line.Action == 0)
        return true;
    if (!OpenProject(line.FileName))
        return false;
    if (line.Action == 2)
        aSrcAnalyzeExecute();
    return true;
}

bool TfrmMain::FormClose()
{
    if (!AskSave())
        return false;
    NewProject();
    return true;
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (FormClose())
        event->accept();
    else
        event->ignore();
}

// ---------------------------------------------------------------------------
// Commands

void TfrmMain::mnFileExitClick()
{
    close();
}

void TfrmMain::mnHelpHelpClick()
{
    ShowHelpTopic(this, QStringLiteral("index.htm"));
}

void TfrmMain::aHelpMeExecute()
{
    ShowHelpTopic(this, QStringLiteral("icons.htm#sources"));
}

void TfrmMain::mnHelpOpenApplDataFolderClick()
{
    OpenExplorer(GetAppDataFolder());
}

void TfrmMain::mnHelpHomePageClick()
{
    seam_->OpenAddress(HomePageAddress());
}

// The dialogs of the help and view menus: wired by the dialogs' work.
void TfrmMain::mnHelpSendBugClick()
{
    TfrmBugReport::Execute(this, *this);
}

void TfrmMain::mnHelpAboutClick()
{
    TfrmAbout::Execute(this, *this);
}

void TfrmMain::aLogLevelExecute()
{
    TfrmLogParam::Execute(this, *this);
    aLogLevelUpdate();
}

void TfrmMain::mnConfigClick()
{
    TfrmConfig::Execute(this, *this, *pConfig);
}

// ---------------------------------------------------------------------------
// Project commands

void TfrmMain::SetFolderPicker(std::unique_ptr<FolderPicker> picker)
{
    if (picker)
        folderPicker_ = std::move(picker);
}

void TfrmMain::ArmChangeWatchers()
{
    project_->ArmWatchers();
}

void TfrmMain::mnFileNewClick()
{
    if (AskSave()) {
        NewProject();
        ppMenuPopup();
    }
}

void TfrmMain::mnFileOpenClick()
{
    if (!AskSave())
        return;
    if (OpenDialog->exec() != QDialog::Accepted || OpenDialog->selectedFiles().isEmpty())
        return;
    OpenProject(OpenDialog->selectedFiles().first());
}

void TfrmMain::mnFileSaveClick()
{
    SaveProject(false);
}

void TfrmMain::mnFileSaveAsClick()
{
    SaveProject(true);
}

// ---------------------------------------------------------------------------
// Analysis and tasks

void TfrmMain::aSrcAnalyzeExecute()
{
    project_->PrepareAnalysis();
    {
        TfrmAnalyze window(this, &pConfig->VersionMasks());
        window.Run();
    }
    ArmChangeWatchers();
    RefreshSourceNodes();
    SelectNextPendingSource(nullptr, true);
    ppMenuPopup();
    UpdateStatusBar(nullptr);
}

bool TfrmMain::ResolveChangedSources()
{
    if (!project_->AnyChanged())
        return true;
    const TSourceChanged::Answer answer = TSourceChanged::Ask(this, *this);
    if (answer == TSourceChanged::Answer::Stop)
        return false;
    if (answer == TSourceChanged::Answer::Continue)
        return true;
    project_->DropChangedData();
    RefreshSourceNodes();
    ppMenuPopup();
    if (answer == TSourceChanged::Answer::InvalidateAndAnalyse)
        aSrcAnalyzeExecute();
    return false;
}

void TfrmMain::aSrcSynchronizeExecute()
{
    project_->StopWatchers();
    if (ResolveChangedSources() &&
        ShowMsg(QStringLiteral("You are about merging files from the present sources.\nSome of them may be "
                               "overwritten and lost forever.\nAre you really sure to go on?"),
                52) == 0)
        TfrmTask::Execute(this, *this, std::make_shared<TTask_Synch>(pStructTree));
    ArmChangeWatchers();
    RefreshSourceNodes();
    ppMenuPopup();
    UpdateStatusBar(nullptr);
}

void TfrmMain::aSrcDelta_expExecute()
{
    Source* source = SourceFromNode(*sourceNodes_, ToHandle(tlvReport->pTreeView->Selected()));
    if (!source || !Project::CanViewResults(*source))
        return;
    QString folder;
    for (;;) {
        folder = Picker().BrowseFolder(this, QStringLiteral("Select a folder to save Source Delta"), folder);
        if (folder.isEmpty())
            return;
        if (IsPathFreeOfSources(folder, nullptr))
            break;
        if (ShowMsg(QStringLiteral("This path is included in a defined source.\n\n"), 17) != 0)
            return;
    }
    const int tag = TfrmTask::Execute(this, *this, std::make_shared<TTask_Delta>(pStructTree, folder, source));
    if (tag == 0)
        OpenExplorer(folder);
}

// Results.
void TfrmMain::aViewResultsExecute()
{
    Source* source = SourceOfNode(tlvReport->pTreeView->Selected());
    if (!source || !Project::CanViewResults(*source))
        return;
    {
        TfrmSourceResults results(this, *this, source);
        results.exec();
    }
    // Marks change the counters.
    RefreshSourceNodes();
}

// ---------------------------------------------------------------------------
// Source commands

void TfrmMain::aSrcAddExecute()
{
    const QString empty;
    EditSource(&empty);
}

void TfrmMain::aPropertiesExecute()
{
    EditSource(nullptr);
}

void TfrmMain::aSrcCopyExecute()
{
    CopySource();
}

void TfrmMain::aSrcDeleteExecute()
{
    DeleteSource(SourceFromNode(*sourceNodes_, ToHandle(tlvReport->pTreeView->Selected())));
}

void TfrmMain::EditSource(const QString* folderText)
{
    const bool adding = folderText != nullptr;
    Source* source = adding ? Source::Create() : SelectedSource();
    if (!source)
        return;
    bool accepted = false;
    {
        TfrmSourceAdd editor(this, *this, source);
        if (adding)
            editor.edtFolder->setText(*folderText);
        editor.exec();
        accepted = editor.Tag != 0;
    }
    if (accepted) {
        project_->DropCollectedData(*source);
        RefreshSourceNodes();
        SetModified(true);
    } else if (adding) {
        Source::Destroy(source);
    }
    ArmChangeWatchers();
    ppMenuPopup();
}

void TfrmMain::CopySource()
{
    Source* source = SelectedSource();
    if (!source)
        return;
    Source* clone = source->Clone();
    pStructTree->DetachSource(clone);
    bool accepted = false;
    {
        TfrmSourceAdd editor(this, *this, clone);
        editor.exec();
        accepted = editor.Tag != 0;
    }
    if (accepted) {
        clone->ClearNodeChildren();
        RefreshSourceNodes();
        SetModified(true);
    } else {
        Source::Destroy(clone);
    }
    ppMenuPopup();
}

void TfrmMain::DeleteSource(Source* source)
{
    if (!source)
        return;
    if (ShowMsg(QStringLiteral("By deleting the selected source folder, you will destroy every file's data collected "
                               "too.\nAre you really sure to continue?"),
                36) != 0)
        return;
    project_->DeleteSource(*source);
    ppMenuPopup();
    SetModified(true);
}

void TfrmMain::aSrcMoveUpExecute()
{
    Source* source = SelectedSource();
    if (!source || !project_->MoveUp(*source))
        return;
    if (source->Node())
        tlvReport->pTreeView->Select(FromHandle(source->Node()));
    SetModified(true);
    ppMenuPopup();
}

void TfrmMain::aSrcMoveDownExecute()
{
    Source* source = SelectedSource();
    if (!source || !project_->MoveDown(*source))
        return;
    if (source->Node())
        tlvReport->pTreeView->Select(FromHandle(source->Node()));
    SetModified(true);
    ppMenuPopup();
}

void TfrmMain::aSrcDisableExecute()
{
    Source* source = SelectedSource();
    if (!source)
        return;
    if (source->Has(SourceState::Disabled)) {
        if (!project_->Enable(*source))
            ShowMsg(QStringLiteral("The used folder in this source folder is conflicting with another defined "
                                   "source.\n\nYou need to fix it in order to use it"),
                    16);
    } else {
        if (source->IsFilled() &&
            ShowMsg(QStringLiteral("You are about to disable this (filled) source.\n\nDo you want to continue?"), 36) != 0)
            return;
        project_->Disable(*source);
    }
    TTreeListViewTree* tree = tlvReport->pTreeView;
    tree->setUpdatesEnabled(false);
    source->RefreshNode(*sourceNodes_);
    tree->setUpdatesEnabled(true);
    SetModified(true);
    ppMenuPopup();
}

void TfrmMain::aSrcInvalidateExecute()
{
    Source* source = SelectedSource();
    if (!source || !Project::CanInvalidate(*source))
        return;
    source->Set(SourceState::BadCredentials, false);
    if (source->IsFilled() &&
        ShowMsg(QStringLiteral("You are about to invalidate source collected data.\nDo you want to continue?"), 36) != 0)
        return;
    project_->DropCollectedData(*source);
    RefreshSourceNodes();
    ppMenuPopup();
}

void TfrmMain::aResetExecute()
{
    if (ShowMsg(QStringLiteral("You are about to invalidate all sources.\nDo you want to continue?"), 52) != 0)
        return;
    project_->InvalidateAll();
    RefreshSourceNodes();
    ppMenuPopup();
}

void TfrmMain::aSrcOpenFolderExecute()
{
    if (const Source* source = SelectedSource())
        OpenExplorer(source->GetPath(PathRoot::Folder));
}

// ---------------------------------------------------------------------------
// Dropped files

void TfrmMain::CreateDropTarget()
{
    pShellFile = new IShellFile(this);
    pShellFile->SetCallback([this](const QStringList& paths, bool& accept) { DropFiles(paths, accept); });
    pShellFile->SetAccept(true);
}

void TfrmMain::ReleaseDropTarget()
{
    delete pShellFile;
    pShellFile = nullptr;
}

void TfrmMain::DropFiles(const QStringList& paths, bool& accept)
{
    for (const QString& path : paths) {
        const int kind = PathExists(path, true);
        if (kind == 0)
            continue;
        QString folder = path;
        if (kind != 1) {
            if (path.size() > 3 && LowerText(path.right(4)) == u".qzv") {
                // The rest of the drop goes with the project it replaces.
                if (AskSave())
                    ReadProjectFile(path);
                break;
            }
            folder = ExtractFolder(path);
        }
        if (IsPathFreeOfSources(folder, nullptr))
            EditSource(&folder);
    }
    accept = true;
}
