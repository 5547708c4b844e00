#pragma once

#include <QString>

class DialogKit;
struct MainActions;
class Project;
class QFileDialog;
class QWidget;
class SourcesTree;

// The main window's project commands: asking to save, New, Open, reading and
// saving a project file, and the window's title. The project does the work;
// this asks the user and shows the result.
class ProjectFiles {
public:
    // window: disabled while a file is read or written, titled after the
    // project, parent of the open and save dialogs made here.
    ProjectFiles(QWidget& window, Project& project, const DialogKit& kit, SourcesTree& tree, const MainActions& actions);
    ProjectFiles(const ProjectFiles&) = delete;
    ProjectFiles& operator=(const ProjectFiles&) = delete;

    // True when the caller may drop the current project.
    bool MayDropProject();
    // An empty, untitled project that is not modified.
    void StartEmpty();
    // A new project read from the file; false when it could not be read.
    bool OpenProjectFile(const QString& fileName);
    // Reads the file in place of the project; false when nothing was read.
    bool LoadProjectFile(const QString& fileName);
    // False when nothing was written: the dialog was cancelled or the file
    // could not be written (the message was shown).
    bool WriteProjectFile(bool asNew);
    // The project takes the name; the title shows it.
    void SetTitle(const QString& fileName);
    void SetProjectModified(bool modified);
    // The commands of the "&Project" menu that ask first.
    void NewAsked();
    void OpenAsked();
    // The folder the last project was opened from or saved to; empty when none.
    QString DialogFolder() const;

private:
    QWidget& window_;
    Project& project_;
    const DialogKit& kit_;
    SourcesTree& tree_;
    const MainActions& actions_;
    QFileDialog* openDialog_;
    QFileDialog* saveDialog_;
};
