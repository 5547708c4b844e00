#pragma once

#include <QDialog>

class AppServices;
class QAction;
class QComboBox;
class QLabel;
class QPushButton;

// The log's detail level. The level takes effect at once; it reaches the
// settings file with the next save of the settings.
class TfrmLogParam : public QDialog {
    Q_OBJECT

public:
    TfrmLogParam(QWidget* owner, AppServices& services);

    // Creates the dialog for owner, runs it and frees it.
    static void Execute(QWidget* owner, AppServices& services);

    QLabel* Label1;
    QComboBox* cbxLevel;
    QLabel* Label2;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    QAction* aHelpMe;

    void reject() override; // Esc: Cancel

private:
    void btnOkClick();
    void btnCancelClick();
    void aHelpMeExecute();
    AppServices& services_;
};
