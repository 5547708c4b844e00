/*
 * Builds the main window, made of a tree list of sources with counter columns, actions, menus, a
 * tool bar and a status label, and creates the program-wide services. Almost every command is
 * handed to one of four helpers: SourcesTree for the tree and status bar, ProjectFiles for project
 * files, SourceCommands for source edits and drops, and TaskLauncher for analysis,
 * synchronisation, deltas and results. The helpers reach back through actions_, whose callbacks
 * refresh the action states. ppMenuPopup recomputes which actions are enabled from the selected
 * source and the project. The constructor creates the services in dependency order and the
 * destructor frees them in reverse.
 */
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
#include "ui/Ishellfiles.h"
#include "ui/LogParam.h"
#include "ui/MainProject.h"
#include "ui/MainSourceCommands.h"
#include "ui/MainSourcesTree.h"
#include "ui/MainTasks.h"
#include "ui/ProcessSeam.h"
#include "ui/SourceNodes.h"
#include "ui/TreeListView.h"

#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

// Read once by ProcessCommandLine at the end of the constructor, so it must hold the command line
// before the window is built.
QString CommandLineText;

namespace {

// The name of the dynamic property that holds each action's image index into IconList;
// ImageIndexOf reads it.
constexpr char kImageIndex[] = "imageIndex";

} // namespace

// folderPicker_ starts as a DialogFolderPicker; SetFolderPicker may replace it.
TfrmMain::TfrmMain(std::unique_ptr<ProcessSeam> seam, QWidget* parent) : QMainWindow(parent), seam_(std::move(seam)), folderPicker_(std::make_unique<DialogFolderPicker>())
{
    setObjectName(QStringLiteral("frmMain"));
    resize(782, 458);

    // Components.
    tlvReport = new TTreeListView(this);
    tlvReport->setObjectName(QStringLiteral("tlvReport"));
    // Only the outer tree list refuses focus. Key presses are taken from its inner tree view in
    // eventFilter.
    tlvReport->setFocusPolicy(Qt::NoFocus);
    tlvReport->ColumnsSet({{QStringLiteral("Sources"), 200},
                           {QStringLiteral("Updated Files"), 120},
                           {QStringLiteral("Outdated Files"), 120},
                           {QStringLiteral("Missing Files"), 120},
                           {QStringLiteral("Deleting Files"), 120}});
    TTreeListViewTree* tree = tlvReport->pTreeView;
    tree->setIndentation(19);
    // The list is registered while it is still empty; LoadWithIconRes fills it further down.
    tree->SetImages(&IconList);
    tree->setContextMenuPolicy(Qt::PreventContextMenu);
    // Mouse tracking makes the viewport send MouseMove even with no button pressed, and
    // eventFilter passes these moves on to hover tracking.
    tree->viewport()->setMouseTracking(true);
    tlvReport->OnColumnDataAdd = [this](TTreeListView* c, TTreeNode* n) { return tlvReportColumnDataAdd(c, n); };
    tlvReport->OnColumnDataGet = [this](TTreeListView* c, TTreeNode* n, QString& t, int col) {
        tlvReportColumnDataGet(c, n, t, col);
    };
    setCentralWidget(tlvReport);

    StatusBar = new QLabel(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setMinimumWidth(200);
    statusBar()->addWidget(StatusBar, 1);
    // SourcesTree keeps references to the tree list and the status label, so both are created
    // before it.
    sources_ = std::make_unique<SourcesTree>(*tlvReport, *StatusBar);

    // The actions come first because the menus, the tool bar and SetActionImages all use them.
    CreateActions();
    CreateMenus();
    CreateToolBar();

    // Services, in the order their users rely on.
    AppLog = new TLog();
    pConfig = new CFGDATA();
    // The icons must be loaded before SetActionImages, which looks them up by index.
    LoadWithIconRes(IconList, MainIconIds());
    SetActionImages();
    pMsgInterceptor = new TMsgInterceptor(this);
    CreateDropTarget();
    // pStructTree and pChangeNotification must exist before project_, which is built with both;
    // pChangeNotification in turn is built on pMsgInterceptor.
    pStructTree = new StructTree();
    pHelp = new THtmlHelpX(THtmlHelpX::ProgramHelpFolder(), Seam());
    CryptoApi = new TCryptoApi();
    // The six history stores are built on pConfig's ini, so pConfig must outlive them; the
    // destructor keeps that order.
    TIniFile& ini = pConfig->GetIni();
    pHistSelect = new TStringStorage(ini, QStringLiteral("Select"));
    pHistSourceExclude = new TStringStorage(ini, QStringLiteral("SourceExclude"));
    pHistSourceInclude = new TStringStorage(ini, QStringLiteral("SourceInclude"));
    pHistSourceFolderExclude = new TStringStorage(ini, QStringLiteral("SourceFolderExclude"));
    pHistSourceFolderInclude = new TStringStorage(ini, QStringLiteral("SourceFolderInclude"));
    pHistSourceUsername = new TStringStorage(ini, QStringLiteral("SourceUsername"));
    pChangeNotification = new TChangeNotification(*pMsgInterceptor);
    pChangeNotification->OnChange = [this](TChangeNotification* sender, Source* source) { miOnChange(sender, source); };
    // project_ gets a callback that drops every node of the sources tree.
    project_ = std::make_unique<Project>(*pStructTree, pChangeNotification, [this] { sources_->DropAllNodes(); });
    // actions_ is filled before the three helpers that take it, since they call back through it to
    // refresh the actions.
    actions_.update = [this] { ppMenuPopup(); };
    actions_.updateSave = [this] { UpdateSaveActions(); };
    actions_.disableSourceActions = [this] { DisableSourceActions(); };
    actions_.setAnalyzeEnabled = [this](bool enabled) { aSrcAnalyze->setEnabled(enabled); };
    files_ = std::make_unique<ProjectFiles>(*this, *project_, kit_, *sources_, actions_);
    commands_ = std::make_unique<SourceCommands>(*this, *this, kit_, *seam_, *project_, *sources_, *files_, actions_);
    tasks_ = std::make_unique<TaskLauncher>(*this, *this, kit_, *seam_, *pConfig, *project_, *sources_, actions_);

    LogWrite(1, QStringLiteral("======================================================\nStarting up..."));
    // An empty project is set up before the first ppMenuPopup, so the first action states match
    // it.
    NewProject();
    ppMenuPopup();
    if (pConfig->ShowHelp)
        ShowHelpTopic(this, QStringLiteral("firstTime.htm"));
    // A refused settings file would otherwise lose every setting without a
    // word but the log's: tell the user once, when the window is up.
    if (const QString advice = pConfig->RefusedFileAdvice(); !advice.isEmpty())
        QTimer::singleShot(0, this, [this, advice] { ShowMsg(advice, 0x30); });

    // Tree events.
    connect(tree, &TNodeTree::itemSelectionChanged, this, &TfrmMain::tlvReportChange);
    connect(tree, &TNodeTree::itemDoubleClicked, this, [this] { tlvReportDblClick(); });
    tree->OnDeletion = [this](TTreeNode* node) { tlvReportNodeDelete(node); };
    tree->PopupMenu = ppMenu;
    // The tree view's key presses and its viewport's mouse events both reach this window's
    // eventFilter.
    tree->installEventFilter(this);
    tree->viewport()->installEventFilter(this);

    // Runs last, once ProjectFiles and TaskLauncher exist, because it may open a project and start
    // an analysis.
    ProcessCommandLine();
}

TfrmMain::~TfrmMain()
{
    LogWrite(4, QStringLiteral("Destroying main form...\n- Resetting any collected data..."));
    // The project is emptied first, while the log, the settings and the helpers still exist.
    NewProject();
    // From here on, node deletions no longer reach sources_.
    tlvReport->pTreeView->OnDeletion = nullptr;
    // The tree lets go of the image list before the list is cleared.
    tlvReport->pTreeView->SetImages(nullptr);
    IconList.Clear();
    LogWrite(4, QStringLiteral("- Destroying used objects..."));
    // The helpers hold references to project_, so they go first. project_ goes before pStructTree
    // and pChangeNotification, which it was built with.
    tasks_.reset();
    commands_.reset();
    files_.reset();
    project_.reset();
    delete pStructTree;
    pStructTree = nullptr;
    delete pChangeNotification;
    pChangeNotification = nullptr;
    // The histories are freed before pConfig because they were built on its ini.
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
    // The last message is written while the log and the settings still exist.
    LogWrite(1, QStringLiteral("Shutting down...\n======================================================"));
    delete pConfig;
    pConfig = nullptr;
    TLog* log = AppLog;
    // AppLog is cleared first, so it is already null while the log is being destroyed.
    AppLog = nullptr;
    delete log;
    // sources_ goes last. The widgets it refers to still exist here, because Qt deletes child
    // widgets only after this destructor body.
    sources_.reset();
}

// ---------------------------------------------------------------------------
// Components

void TfrmMain::CreateActions()
{
    const auto make = [this](QAction*& action, const char* name, const QString& caption, const QString& hint,
                             QKeySequence shortcut, void (TfrmMain::*handler)()) {
        action = new QAction(caption, this);
        action->setObjectName(QLatin1String(name));
        // -1 marks an action without an image until SetActionImages gives it one.
        action->setProperty(kImageIndex, -1);
        // An empty hint leaves both the tool tip and the status tip unset.
        if (!hint.isEmpty()) {
            action->setToolTip(hint);
            action->setStatusTip(hint);
        }
        if (!shortcut.isEmpty())
            action->setShortcut(shortcut);
        // handler is a member pointer, called on this window when the action triggers.
        connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
        addAction(action); // shortcuts work without a menu open
    };
    make(aHelpMe, "aHelpMe", QStringLiteral("Help Me"), {}, QKeySequence(Qt::Key_F1), &TfrmMain::aHelpMeExecute);
    make(aLogLevel, "aLogLevel", QStringLiteral("&Log Settings"), {}, {}, &TfrmMain::aLogLevelExecute);
    // Checkable so that the check mark can show whether logging is on; aLogLevelUpdate sets it.
    aLogLevel->setCheckable(true);
    make(aProperties, "aProperties", QStringLiteral("Item &Properties"), QStringLiteral("View item properties"), {},
         &TfrmMain::aPropertiesExecute);
    // aProperties and aSrcSynchronize start disabled; ppMenuPopup sets their real state later.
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
    // ppmProperties runs the same handler as aProperties, and ppMenuPopup copies aProperties'
    // enabled state onto it.
    make(ppmProperties, "ppmProperties", QStringLiteral("&Properties"), {}, {}, &TfrmMain::aPropertiesExecute);
}

void TfrmMain::CreateMenus()
{
    const auto menu = [this](QMenu*& m, const char* name, const QString& title) {
        m = menuBar()->addMenu(title);
        m->setObjectName(QLatin1String(name));
    };
    menu(subFile, "subFile", QStringLiteral("&Project"));
    // The menus, the popup and the tool bar share the same QAction objects, so one setEnabled
    // covers every place an action appears.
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
    // The Source menu and the popup both refresh every action state just before they open.
    connect(subSources, &QMenu::aboutToShow, this, &TfrmMain::ppMenuPopup);

    menu(subHelp, "subHelp", QStringLiteral("&Help"));
    subHelp->addAction(mnHelpHelp);
    subHelp->addSeparator();
    subHelp->addActions({mnHelpSendBug, aLogLevel, mnHelpOpenApplDataFolder});
    subHelp->addSeparator();
    subHelp->addActions({mnHelpHomePage, mnHelpAbout});
    // The Help menu refreshes only the log check mark.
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
    // With its toggle action disabled, the tool bar cannot be hidden from the context menu.
    ToolBar->toggleViewAction()->setEnabled(false);
    const auto button = [this](QAction* action, const char* name) {
        ToolBar->addAction(action);
        // widgetForAction gives the tool button made for the action; when it is null, no name is
        // set.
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
    // The indexes are positions in MainIconIds, as kIconFiles' comments show: 40 is
    // "invalidate-all", 24 is "source-add" and 0 is "source-disabled".
    const std::pair<QAction*, int> images[] = {
        {aReset, 40},       {aSrcAdd, 24},       {aSrcCopy, 37},        {aSrcDelete, 25},
        {aSrcDisable, 0},   {aSrcInvalidate, 32}, {aSrcMoveDown, 30},    {aSrcMoveUp, 31},
        {aSrcAnalyze, 26},  {aSrcSynchronize, 27}, {aProperties, 38},    {aViewResults, 33},
    };
    for (const auto& [action, index] : images) {
        action->setProperty(kImageIndex, index);
        // An index with no loaded image gives a null icon.
        action->setIcon(IconList.Icon(index));
    }
    ppmProperties->setProperty(kImageIndex, 38);
    ppmProperties->setIcon(IconList.Icon(38));
}

int TfrmMain::ImageIndexOf(const QAction* action)
{
    // A null action, or one without the property, gives -1, the same value CreateActions stores
    // for an action without an image.
    const QVariant v = action ? action->property(kImageIndex) : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

// ---------------------------------------------------------------------------
// Shared routines

int TfrmMain::ShowHelpTopic(QWidget* form, const QString& topic)
{
    // With no help installed, or with help replaced by null, the result is 0, the same as when a
    // page cannot be shown.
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
    // Reached only for a value outside the enum, and gives nullptr.
    return nullptr;
}

QString TfrmMain::ProjectDialogFolder() const
{
    return files_->DialogFolder();
}

void TfrmMain::SetFolderPicker(std::unique_ptr<FolderPicker> picker)
{
    // A null picker is ignored, so folderPicker_ is never null.
    if (picker)
        folderPicker_ = std::move(picker);
}

THtmlHelpX* TfrmMain::ReplaceHelp(THtmlHelpX* help)
{
    // Returns the previous help object to the caller. The destructor deletes whichever object is
    // installed at that time.
    std::swap(pHelp, help);
    return help;
}

bool TfrmMain::OpenExplorer(const QString& folder)
{
    return OpenFolderView(*seam_, folder);
}

Source* TfrmMain::SelectedSource() const
{
    return sources_->SourceAtSelection();
}

// ---------------------------------------------------------------------------
// Command line and closing

bool TfrmMain::ProcessCommandLine()
{
    const cmdLine line(CommandLineText);
    // Action 0 means there is nothing to do, and counts as success.
    if (line.Action == 0)
        return true;
    if (!OpenProject(line.FileName))
        return false;
    // Action 2 also analyses the opened project; any other non-zero Action only opens it.
    if (line.Action == 2)
        aSrcAnalyzeExecute();
    return true;
}

bool TfrmMain::FormClose()
{
    // If the current project may not be dropped, the window stays open.
    if (!AskSave())
        return false;
    // The project is emptied as soon as the close is allowed.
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
    // close goes through closeEvent, so an unsaved project is still asked about.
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
    // The dialog may change the level, so the check mark is refreshed afterwards.
    aLogLevelUpdate();
}

void TfrmMain::mnConfigClick()
{
    TfrmConfig::Execute(this, *this, *pConfig);
}

// ---------------------------------------------------------------------------
// Project (ProjectFiles does the work)

bool TfrmMain::AskSave()
{
    return files_->MayDropProject();
}

void TfrmMain::NewProject()
{
    files_->StartEmpty();
}

bool TfrmMain::OpenProject(const QString& fileName)
{
    return files_->OpenProjectFile(fileName);
}

bool TfrmMain::SaveProject(bool asNew)
{
    return files_->WriteProjectFile(asNew);
}

void TfrmMain::UpdateTitle(const QString& fileName)
{
    files_->SetTitle(fileName);
}

void TfrmMain::SetModified(bool modified)
{
    files_->SetProjectModified(modified);
}

bool TfrmMain::IsModified() const
{
    return project_->IsModified();
}

const QString& TfrmMain::ProjectFileName() const
{
    return project_->FileName();
}

void TfrmMain::mnFileNewClick()
{
    files_->NewAsked();
}

void TfrmMain::mnFileOpenClick()
{
    files_->OpenAsked();
}

void TfrmMain::mnFileSaveClick()
{
    // false saves to the current file; Save As passes true.
    SaveProject(false);
}

void TfrmMain::mnFileSaveAsClick()
{
    SaveProject(true);
}

// ---------------------------------------------------------------------------
// Actions

void TfrmMain::ppMenuPopup()
{
    Source* s = SelectedSource();
    // Each Can* test below runs only when a source is selected, so *s is never read through null.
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
    // These three are enabled whatever the selection and the project state.
    for (QAction* a : {aSrcAdd, aLogLevel, aHelpMe})
        a->setEnabled(true);
    // The popup's Properties item follows the main aProperties.
    ppmProperties->setEnabled(aProperties->isEnabled());
    aSrcDisableUpdate();
    aLogLevelUpdate();
}

void TfrmMain::aSrcDisableUpdate()
{
    const Source* s = SelectedSource();
    // The caption follows the selected source's Disabled state; with nothing selected it reads
    // "&Disable".
    aSrcDisable->setText(s && s->Has(SourceState::Disabled) ? QStringLiteral("&Enable") : QStringLiteral("&Disable"));
}

void TfrmMain::aLogLevelUpdate()
{
    // Checked only when a log exists and its level is above 0.
    aLogLevel->setChecked(AppLog && AppLog->Level() > 0);
}

void TfrmMain::UpdateSaveActions()
{
    mnFileSaveAs->setEnabled(project_->CanSaveAs());
    mnFileSave->setEnabled(project_->CanSave());
}

void TfrmMain::DisableSourceActions()
{
    // Called through actions_. The next ppMenuPopup enables these again as far as the state
    // allows.
    for (QAction* a : {aSrcDelete, aSrcMoveDown, aSrcMoveUp, aSrcAnalyze, aViewResults, aSrcSynchronize})
        a->setEnabled(false);
}

// ---------------------------------------------------------------------------
// Sources tree (SourcesTree shows it)

TSourceNodeView& TfrmMain::SourceNodes() const
{
    return sources_->NodesOfSources();
}

void TfrmMain::RefreshSourceNodes()
{
    sources_->RefreshAllNodes();
}

bool TfrmMain::tlvReportColumnDataAdd(TTreeListView*, TTreeNode* pNode)
{
    return sources_->RowHasCounters(pNode);
}

void TfrmMain::tlvReportColumnDataGet(TTreeListView*, TTreeNode* pNode, QString& asText, int column)
{
    sources_->CounterText(pNode, asText, column);
}

void TfrmMain::UpdateStatusBar(const Source* hovered)
{
    sources_->ShowSums(hovered);
}

bool TfrmMain::SelectNextPendingSource(Source* from, bool forward)
{
    return sources_->SelectNextPending(from, forward);
}

void TfrmMain::miOnChange(TChangeNotification*, Source* source)
{
    // Nothing happens for a null source or when MarkChanged returns false.
    if (!source || !project_->MarkChanged(*source))
        return;
    // The node is updated only when the source has both a node and a node view.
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
    TTreeNode* node = sources_->NodeAtSelection();
    if (!node)
        return;
    // Any selected node opens or closes; the command below runs only when the selection has a
    // source of its own.
    node->setExpanded(!node->isExpanded());
    const Source* own = sources_->OwnSourceAtSelection();
    if (!own)
        return;
    // The status picks the command: Disabled toggles the disabled state, NeedsCopies opens the
    // results, NotAnalysed, Unreachable and LogonFailed open the properties, and InStep and
    // Changed invalidate the source.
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
    TTreeNode* node = sources_->NodeAtSelection();
    if (!node)
        return false;
    // The lambda receives itself as self so that it can recurse into every child.
    const auto expandAll = [](TTreeNode* n, bool expanded, auto&& self) -> void {
        n->setExpanded(expanded);
        for (int i = 0; i < n->childCount(); ++i)
            self(n->Child(i), expanded, self);
    };
    Source* own = sources_->OwnSourceAtSelection();
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        aPropertiesExecute();
        // The properties open, but returning false lets the tree see the key as well.
        return false;
    case Qt::Key_Space:
        tlvReportDblClick();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // The whole subtree takes the opposite of the node's own state: a collapsed node opens
        // together with all its descendants, and an expanded one closes them all.
        expandAll(node, !node->isExpanded(), expandAll);
        return true;
    case Qt::Key_Delete:
        if (own)
            DeleteSource(own);
        return false;
    case Qt::Key_F11:
        // F11 searches backward from the selection's own source and F12 searches forward; own may
        // be null.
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
    // Only the right button is passed on here.
    if (button == Qt::RightButton)
        sources_->RightPressed();
}

void TfrmMain::tlvReportMouseUp(Qt::MouseButton button, QPoint pos, QPoint globalPos)
{
    if (button != Qt::RightButton)
        return;
    // SourcesTree gets the viewport position, while the popup opens at the screen position.
    sources_->RightReleased(pos);
    ppMenu->popup(globalPos);
}

void TfrmMain::tlvReportNodeDelete(TTreeNode* node)
{
    sources_->NodeDeleted(node);
}

void TfrmMain::tlvReportNodeTracking(QPoint pos)
{
    sources_->TrackMouse(pos);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    TTreeListViewTree* tree = tlvReport ? tlvReport->pTreeView : nullptr;
    // A key press on the tree view is consumed exactly when tlvReportKeyDown returns true.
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
            // Releases of any button other than the right one go on to the tree unchanged.
            if (e->button() != Qt::RightButton)
                break;
            tlvReportMouseUp(e->button(), e->position().toPoint(), e->globalPosition().toPoint());
            return true;
        }
        case QEvent::MouseMove:
            // Moves are tracked but not consumed, so the tree still sees them.
            tlvReportNodeTracking(static_cast<QMouseEvent*>(event)->position().toPoint());
            break;
        default: break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Source commands (SourceCommands does the work)

void TfrmMain::aSrcAddExecute()
{
    // Add and Properties differ only in this argument: Add passes a pointer to an empty folder
    // text, and Properties passes nullptr.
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
    // The selection's own source, which may be null.
    DeleteSource(sources_->OwnSourceAtSelection());
}

void TfrmMain::EditSource(const QString* folderText)
{
    commands_->EditDefinition(folderText);
}

void TfrmMain::CopySource()
{
    commands_->CopyDefinition();
}

void TfrmMain::DeleteSource(Source* source)
{
    commands_->RemoveSource(source);
}

void TfrmMain::aSrcMoveUpExecute()
{
    MoveSelectedSource(true);
}

void TfrmMain::aSrcMoveDownExecute()
{
    MoveSelectedSource(false);
}

void TfrmMain::MoveSelectedSource(bool up)
{
    commands_->MoveSource(up);
}

void TfrmMain::aSrcDisableExecute()
{
    commands_->EnableOrDisable();
}

void TfrmMain::aSrcInvalidateExecute()
{
    commands_->InvalidateSource();
}

void TfrmMain::aResetExecute()
{
    commands_->InvalidateAllSources();
}

void TfrmMain::aSrcOpenFolderExecute()
{
    commands_->OpenSourceFolder();
}

void TfrmMain::CreateDropTarget()
{
    pShellFile = new IShellFile(this);
    // The callback is set before SetAccept, which turns drops on only when a callback is set.
    pShellFile->SetCallback([this](const QStringList& paths, bool& accept) { DropFiles(paths, accept); });
    pShellFile->SetAccept(true);
}

void TfrmMain::ReleaseDropTarget()
{
    // Deleting the drop target also removes its event filter from this window.
    delete pShellFile;
    pShellFile = nullptr;
}

void TfrmMain::DropFiles(const QStringList& paths, bool& accept)
{
    // Through accept, SourceCommands decides whether drops are taken again afterwards.
    commands_->AddDroppedFiles(paths, accept);
}

// ---------------------------------------------------------------------------
// Long work (TaskLauncher does the work)

void TfrmMain::aSrcAnalyzeExecute()
{
    tasks_->Analyze();
}

void TfrmMain::aSrcSynchronizeExecute()
{
    tasks_->Synchronize();
}

void TfrmMain::aSrcDelta_expExecute()
{
    // The delta export is handed the current folder picker.
    tasks_->ExportDelta(Picker());
}

void TfrmMain::aViewResultsExecute()
{
    tasks_->ViewResults();
}
