#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class AppServices;
class DialogKit;
class ProcessSeam;
struct MainActions;
class Project;
class ProjectFiles;
class QWidget;
class Source;
class SourcesTree;

// The main window's source commands: add, edit, copy, delete, move,
// disable, invalidate, open folder, and dropped files. The project holds
// the rules; these ask the user and show the result.
class SourceCommands {
public:
    // window: the owner of the dialogs shown here; services: what they are
    // given.
    SourceCommands(QWidget& window, AppServices& services, const DialogKit& kit, ProcessSeam& seam, Project& project,
                   SourcesTree& tree, ProjectFiles& files, const MainActions& actions);
    SourceCommands(const SourceCommands&) = delete;
    SourceCommands& operator=(const SourceCommands&) = delete;

    // With a text, a new source whose editor starts with that folder text;
    // with null, the selected source. False when a new source was refused
    // (no other source may be enabled): the user was told.
    bool EditDefinition(const QString* folderText);
    // Edits a copy of the selected source as a new source; refused, with a
    // message, like an added one.
    void CopyDefinition();
    // Deletes the source (whose own node was chosen) after a question.
    void RemoveSource(Source* source);
    void MoveSource(bool up);
    void EnableOrDisable();
    void InvalidateSource();
    void InvalidateAllSources();
    void OpenSourceFolder();
    // Dropped files and folders, in their order: a project file is opened,
    // a folder (or a file's folder) offered as a new source.
    void AddDroppedFiles(const QStringList& paths, bool& accept);

private:
    // The user's Yes to a question with Yes and No.
    bool AskYes(const QString& question, uint8_t flags) const;

    QWidget& window_;
    AppServices& services_;
    const DialogKit& kit_;
    ProcessSeam& seam_;
    Project& project_;
    SourcesTree& tree_;
    ProjectFiles& files_;
    const MainActions& actions_;
};
