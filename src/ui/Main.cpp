#include "ui/Main.h"

#include "filesystem/Tchangenotifications.h"
#include "foundation/Log.h"
#include "foundation/Miscutils.h"
#include "foundation/Stringstorage.h"
#include "foundation/Tfile_qzfd.h"
#include "foundation/Tmsginterceptor.h"
#include "model/Config_data.h"
#include "model/Project.h"
#include "model/Structure.h"
#include "ui/About.h"
#include "ui/Browsefolder.h"
#include "ui/BugReport.h"
#include "ui/Cmdline.h"
#include "ui/Config.h"
#include "ui/Contact.h"
#include "ui/Htmlhlp.h"
#include "ui/LogParam.h"
#include "ui/ProcessSeam.h"
#include "ui/SourceNodes.h"
#include "ui/TreeListView.h"

#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

QString CommandLineText;

namespace {

constexpr char kImageIndex[] = "imageIndex";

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

