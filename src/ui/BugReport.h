#pragma once

#include <QDialog>

class AppServices;
class QTextEdit;
class QPushButton;

// How to write a useful problem report; OK opens a new mail message to the
// project with the program's version in its subject.
class TfrmBugReport : public QDialog {
    Q_OBJECT

public:
    TfrmBugReport(QWidget* owner, AppServices& services);

    // Creates the dialog for owner, runs it and frees it.
    static void Execute(QWidget* owner, AppServices& services);

    // The address OK hands to the desktop.
    static QString ReportMailLink();

    QTextEdit* memText;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    void reject() override; // Esc: Cancel

private:
    void btnOkClick();
    void btnCancelClick();
    AppServices& services_;
};
