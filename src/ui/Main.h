#pragma once

#include "ui/AppServices.h"
#include "ui/DialogKit.h"
#include "ui/IconList.h"
#include "ui/MainActions.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <memory>

class CFGDATA;
class IShellFile;
class Project;
class ProjectFiles;
class FolderPicker;
class ProcessSeam;
class QAction;
class QLabel;
class QMenu;
class QToolBar;
class Source;
class SourceCommands;
class SourcesTree;
class StructTree;
class TaskLauncher;
class TChangeNotification;
class THtmlHelpX;
class TMsgInterceptor;
class TSourceNodeView;
class TStringStorage;
class TTreeListView;
class TTreeNode;

// The main window: owner of the program-wide services for the whole run, of
// the project it shows, of the sources tree and of the actions. Its commands
// are done by its parts (ProjectFiles, SourceCommands, TaskLauncher over the
// SourcesTree), which tell it through MainActions what to show.
class TfrmMain : public QMainWindow, public AppServices {
    Q_OBJECT

public:
    // seam: how the program reaches other programs (tests pass a recorder).
    // Creates the services, starts an empty project and applies the command
    // line (CommandLineText).
    explicit TfrmMain(std::unique_ptr<ProcessSeam> seam, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // --- Shared routines other windows use ---

    // The dialog kit's message box, over this window.
    int ShowMsg(const QString& text, uint8_t flags) const { return kit_.ShowMsg(text, flags); }
    int ShowHelpTopic(QWidget* form, const QString& topic) override;
    bool OpenExplorer(const QString& folder) override;
    // The source of the selected node; null when none.
    Source* SelectedSource() const;

    // --- The services the dialogs are given ---
    ProcessSeam& Seam() const override { return *seam_; }
    // How the windows ask for a folder (tests hand in a form without a dialog).
    FolderPicker& Picker() const override { return *folderPicker_; }
    const TImageList& Icons() const override { return IconList; }
    CFGDATA* Settings() const override { return pConfig; }
    TStringStorage* HistoryOf(History which) const override;
    StructTree* Tree() const override { return pStructTree; }
    QString ProjectDialogFolder() const override;
    const DialogKit& Kit() const override { return kit_; }
    void SetFolderPicker(std::unique_ptr<FolderPicker> picker);
    // Puts another help in place (tests point it at a folder of their own);
    // the previous one, which the caller then answers for.
    THtmlHelpX* ReplaceHelp(THtmlHelpX* help);

    // --- Project (the window's side of the project commands) ---
    Project& CurrentProject() const { return *project_; }
    bool AskSave();
    void NewProject();
    bool OpenProject(const QString& fileName);
    // False when nothing was written: the dialog was cancelled or the file
    // could not be written (the message was shown).
    bool SaveProject(bool asNew);
    // The project takes the name; the title shows it.
    void UpdateTitle(const QString& fileName);
    void SetModified(bool modified);
    bool IsModified() const;
    // The project's file name; empty for an untitled project.
    const QString& ProjectFileName() const;

    // --- Sources tree ---
    void RefreshSourceNodes();
    void UpdateStatusBar(const Source* hovered);
    bool SelectNextPendingSource(Source* from, bool forward);
    void miOnChange(TChangeNotification* sender, Source* source);
    // The update of the actions; also the pop-up menu's and "&Source" menu's
    // opening event.
    void ppMenuPopup();
    void aSrcDisableUpdate();
    void aLogLevelUpdate();
    bool tlvReportColumnDataAdd(TTreeListView* pCtl, TTreeNode* pNode);
    void tlvReportColumnDataGet(TTreeListView* pCtl, TTreeNode* pNode, QString& asText, int column);
    void tlvReportChange();
    void tlvReportDblClick();
    // The key is not consumed except where the tree's own handling would
    // repeat what was done (Space, Left, Right).
    bool tlvReportKeyDown(int key);
    void tlvReportMouseDown(Qt::MouseButton button);
    void tlvReportMouseUp(Qt::MouseButton button, QPoint pos, QPoint globalPos);
    void tlvReportNodeDelete(TTreeNode* node);
    void tlvReportNodeTracking(QPoint pos);

    bool ProcessCommandLine();

    // --- Command handlers ---
    void mnFileNewClick();
    void mnFileOpenClick();
    void mnFileSaveClick();
    void mnFileSaveAsClick();
    void mnFileExitClick();
    void mnConfigClick();
    void mnHelpHelpClick();
    void mnHelpSendBugClick();
    void mnHelpOpenApplDataFolderClick();
    void mnHelpHomePageClick();
    void mnHelpAboutClick();
    void aHelpMeExecute();
    void aLogLevelExecute();
    void aPropertiesExecute();
    void aResetExecute();
    void aSrcAddExecute();
    void aSrcAnalyzeExecute();
    void aSrcCopyExecute();
    void aSrcDeleteExecute();
    void aSrcDelta_expExecute();
    void aSrcDisableExecute();
    void aSrcInvalidateExecute();
    void aSrcMoveDownExecute();
    void aSrcMoveUpExecute();
    void MoveSelectedSource(bool up);
    void aSrcOpenFolderExecute();
    void aSrcSynchronizeExecute();
    void aViewResultsExecute();
    // Deletes the source (whose own node was chosen) after a question.
    void DeleteSource(Source* source);

    // --- Source definitions ---
    // With a text, a new source whose editor starts with that folder text;
    // with null, the selected source.
    void EditSource(const QString* folderText);
    // Edits a copy of the selected source as a new source.
    void CopySource();
    // Dropped files and folders, in their order: a project file is opened,
    // a folder (or a file's folder) offered as a new source.
    void DropFiles(const QStringList& paths, bool& accept);
    // The drop target; null before the constructor made it.
    IShellFile* ShellFile() const { return pShellFile; }

    // --- Components ---
    QToolBar* ToolBar = nullptr;
    QLabel* StatusBar = nullptr; // the status bar's one panel
    TTreeListView* tlvReport = nullptr;
    QMenu* subFile = nullptr;
    QMenu* subView = nullptr;
    QMenu* subSources = nullptr;
    QMenu* subHelp = nullptr;
    QMenu* ppMenu = nullptr;

    QAction* mnFileNew = nullptr;
    QAction* mnFileOpen = nullptr;
    QAction* mnFileSave = nullptr;
    QAction* mnFileSaveAs = nullptr;
    QAction* mnFileExit = nullptr;
    QAction* mnConfig = nullptr;
    QAction* mnHelpHelp = nullptr;
    QAction* mnHelpSendBug = nullptr;
    QAction* mnHelpOpenApplDataFolder = nullptr;
    QAction* mnHelpHomePage = nullptr;
    QAction* mnHelpAbout = nullptr;
    QAction* ppmProperties = nullptr; // aProperties under the caption "&Properties"

    QAction* aHelpMe = nullptr;
    QAction* aLogLevel = nullptr;
    QAction* aProperties = nullptr;
    QAction* aReset = nullptr;
    QAction* aSrcAdd = nullptr;
    QAction* aSrcAnalyze = nullptr;
    QAction* aSrcCopy = nullptr;
    QAction* aSrcDelete = nullptr;
    QAction* aSrcDelta_exp = nullptr;
    QAction* aSrcDisable = nullptr;
    QAction* aSrcInvalidate = nullptr;
    QAction* aSrcMoveDown = nullptr;
    QAction* aSrcMoveUp = nullptr;
    QAction* aSrcOpenFolder = nullptr;
    QAction* aSrcSynchronize = nullptr;
    QAction* aViewResults = nullptr;

    // The action's image index in IconList; -1 without one.
    static int ImageIndexOf(const QAction* action);

    // The sources tree as the data model sees it.
    TSourceNodeView& SourceNodes() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the parts tell the window (MainActions).
    void UpdateSaveActions();
    void DisableSourceActions();

    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void SetActionImages();
    // The drop target, made after the interceptor and released before it.
    void CreateDropTarget();
    void ReleaseDropTarget();
    // The close event: true when the window may close.
    bool FormClose();

    DialogKit kit_{this};
    std::unique_ptr<ProcessSeam> seam_;
    IShellFile* pShellFile = nullptr;
    std::unique_ptr<FolderPicker> folderPicker_;

    // --- Services ---
    TImageList IconList;
    CFGDATA* pConfig = nullptr;
    THtmlHelpX* pHelp = nullptr;
    StructTree* pStructTree = nullptr;
    TMsgInterceptor* pMsgInterceptor = nullptr;
    TChangeNotification* pChangeNotification = nullptr;
    TStringStorage* pHistSelect = nullptr;
    TStringStorage* pHistSourceExclude = nullptr;
    TStringStorage* pHistSourceInclude = nullptr;
    TStringStorage* pHistSourceFolderExclude = nullptr;
    TStringStorage* pHistSourceFolderInclude = nullptr;
    TStringStorage* pHistSourceUsername = nullptr;

    // --- Parts ---
    MainActions actions_;
    std::unique_ptr<SourcesTree> sources_;
    std::unique_ptr<Project> project_;
    std::unique_ptr<ProjectFiles> files_;
    std::unique_ptr<SourceCommands> commands_;
    std::unique_ptr<TaskLauncher> tasks_;
};

// The command line after the program name, as the entry received it; read
// once by the main window's constructor.
extern QString CommandLineText;
