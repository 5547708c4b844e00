#pragma once

#include "UiTest.h"
#include "ui/AppServices.h"
#include "ui/Browsefolder.h"
#include "ui/DialogKit.h"
#include "ui/IconList.h"

#include <QStringList>

// The application's services for a dialog built without a main window: the
// process seam and the help topics recorded, folders picked from a list, no
// settings, histories or structure.
class RecordingServices : public AppServices {
public:
    struct ListPicker : FolderPicker {
        QString BrowseFolder(QWidget*, const QString&, const QString&) override
        {
            return folders.isEmpty() ? QString() : folders.takeFirst();
        }
        QStringList folders;
    };

    ProcessSeam& Seam() const override { return seam; }
    FolderPicker& Picker() const override { return picker; }
    int ShowHelpTopic(QWidget*, const QString& topic) override
    {
        helpTopics.append(topic);
        return 0;
    }
    bool OpenExplorer(const QString& folder) override
    {
        openedFolders.append(folder);
        return true;
    }
    const TImageList& Icons() const override { return icons; }
    CFGDATA* Settings() const override { return nullptr; }
    TStringStorage* HistoryOf(History) const override { return nullptr; }
    StructTree* Tree() const override { return nullptr; }
    QString ProjectDialogFolder() const override { return QString(); }
    const DialogKit& Kit() const override { return kit; }

    mutable RecordingProcessSeam seam;
    mutable ListPicker picker;
    TImageList icons;
    DialogKit kit;
    QStringList helpTopics;
    QStringList openedFolders;
};
