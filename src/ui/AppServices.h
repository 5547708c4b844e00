#pragma once

#include <QString>

class CFGDATA;
class DialogKit;
class FolderPicker;
class ProcessSeam;
class QWidget;
class StructTree;
class TImageList;
class TStringStorage;

// What the dialogs need of the application: the histories of the text
// fields, the settings, the folder picker, the way to other programs, help,
// the images and the project's structure. The main window implements it;
// a test may hand a dialog a recording one.
class AppServices {
public:
    // The histories the dialogs' text fields offer.
    enum class History { Select, SourceInclude, SourceExclude, SourceFolderInclude, SourceFolderExclude, SourceUsername };

    virtual ~AppServices() = default;

    virtual ProcessSeam& Seam() const = 0;
    virtual FolderPicker& Picker() const = 0;
    // Shows a help topic for a window; what the help returns.
    virtual int ShowHelpTopic(QWidget* form, const QString& topic) = 0;
    // Opens the file manager on a folder; true when it was started.
    virtual bool OpenExplorer(const QString& folder) = 0;
    virtual const TImageList& Icons() const = 0;
    // Null while there are none.
    virtual CFGDATA* Settings() const = 0;
    virtual TStringStorage* HistoryOf(History which) const = 0;
    // The project's structure; null while there is none.
    virtual StructTree* Tree() const = 0;
    // The folder the last project was opened from or saved to; empty when none.
    virtual QString ProjectDialogFolder() const = 0;
    virtual const DialogKit& Kit() const = 0;

protected:
    AppServices() = default;
    AppServices(const AppServices&) = default;
    AppServices& operator=(const AppServices&) = default;
};
