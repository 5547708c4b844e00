#pragma once

#include <QDialog>

class AppServices;
class CFGDATA;
class QAction;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// The program settings: the version-file patterns and the three external
// viewers. Tool edits go straight into the settings object; OK writes the
// settings file, Cancel reads it again and so discards every change. An OK
// whose save failed says why and ends the dialog as Rejected: the changes
// hold in the settings object, not in the file.
class TfrmConfig : public QDialog {
    Q_OBJECT

public:
    // settings: not owned, outlives the dialog.
    TfrmConfig(QWidget* owner, AppServices& services, CFGDATA& settings);
    ~TfrmConfig() override;

    // Creates the dialog for owner and settings, runs it and frees it.
    static void Execute(QWidget* owner, AppServices& services, CFGDATA& settings);

    QGroupBox* gbVersions;
    QTreeWidget* tvVersion;
    QPushButton* btnVerReset;
    QGroupBox* gbTools;
    QLabel* lbType;
    QComboBox* cbxToolType;
    QGroupBox* gbToolsParams;
    QLabel* lbToolFile;
    QLineEdit* edtToolFile;
    QLabel* lbToolParams;
    QLineEdit* edtToolParams;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    QFileDialog* odlgToolFile;
    QAction* aHelpMe;

    void reject() override; // Esc: Cancel

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    void FillVersionTree();
    // The tool whose File and Params the edits show; -1 for none.
    int CurrentTool() const;
    void cbxToolTypeChange();
    void edtToolFileExit();
    void edtToolParamsExit();
    void edtToolFileDblClick();
    void tvVersionKeyUp(int key);
    void btnVerResetClick();
    void btnOkClick();
    void btnCancelClick();
    void aHelpMeExecute();

    CFGDATA& settings_;
    // The tool the edits were last filled from: an edit is stored into it
    // even when the tool list has already moved on.
    int shownTool_ = -1;
    AppServices& services_;
};
