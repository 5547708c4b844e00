#pragma once

class AppServices;
class CFGDATA;
class DialogKit;
class FolderPicker;
class ProcessSeam;
struct MainActions;
class Project;
class QWidget;
class SourcesTree;

// The long work launched from the main window: the analysis, the
// synchronisation, the delta export and the results window, each around its
// modal window. The project says what comes before and after; this shows
// the windows and the tree afterwards.
class TaskLauncher {
public:
    // window: the owner of the windows shown here; services: what they are
    // given; settings: the version-file patterns of the analysis.
    TaskLauncher(QWidget& window, AppServices& services, const DialogKit& kit, ProcessSeam& seam, const CFGDATA& settings,
                 Project& project, SourcesTree& tree, const MainActions& actions);
    TaskLauncher(const TaskLauncher&) = delete;
    TaskLauncher& operator=(const TaskLauncher&) = delete;

    void Analyze();
    // True when Synchronize may go on.
    bool ChangedSourcesResolved();
    void Synchronize();
    // picker: how the folder is asked for.
    void ExportDelta(FolderPicker& picker);
    void ViewResults();

private:
    QWidget& window_;
    AppServices& services_;
    const DialogKit& kit_;
    ProcessSeam& seam_;
    const CFGDATA& settings_;
    Project& project_;
    SourcesTree& tree_;
    const MainActions& actions_;
};
