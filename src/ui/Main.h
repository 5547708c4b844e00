#pragma once

#include "ui/IconList.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <memory>

class CFGDATA;
class ProcessSeam;
class THtmlHelpX;

// The main window: owner of the program-wide services for the whole run.
class TfrmMain : public QMainWindow {
    Q_OBJECT

public:
    // seam: how the program reaches other programs (tests pass a recorder).
    explicit TfrmMain(std::unique_ptr<ProcessSeam> seam, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // A modal message box; flags as the message-box styles (icon in
    // flags & 0x70, buttons in flags & 7). 0 for OK or Yes, -1 for Cancel in
    // a Yes/No/Cancel box, 1 otherwise.
    static int ShowMsg(const QString& text, uint8_t flags);
    // Shows a help topic for a window; what the help object returns.
    int ShowHelpTopic(QWidget* form, const QString& topic);
    // Opens the file manager on a folder; true when it was started.
    bool OpenExplorer(const QString& folder);

    ProcessSeam& Seam() const { return *seam_; }

    TImageList IconList;
    CFGDATA* pConfig = nullptr;
    THtmlHelpX* pHelp = nullptr;

private:
    std::unique_ptr<ProcessSeam> seam_;
};

// The main window, while it exists.
extern TfrmMain* frmMain;

// Gives a dialog the main window's font and scaling; true.
bool ApplyMainFormLook(QWidget* form);
