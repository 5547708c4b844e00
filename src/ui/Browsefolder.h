#pragma once

#include <QString>

class QWidget;

// Asks the user for one existing folder. The program's form is a folder
// dialog; tests hand the main window a form that answers without one.
class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // The chosen folder's full path; empty when cancelled. The dialog is
    // modal to owner's window and opens at start when that folder exists.
    virtual QString BrowseFolder(QWidget* owner, const QString& title, const QString& start) = 0;
};

// The folder dialog of the program.
class DialogFolderPicker : public FolderPicker {
public:
    QString BrowseFolder(QWidget* owner, const QString& title, const QString& start) override;
};
