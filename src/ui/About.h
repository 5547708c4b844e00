#pragma once

#include <QDialog>

class AppServices;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The about box: the program's picture and version, the credit line with a
// mail link and the acknowledgements with their web links. Every link goes to
// the desktop through the main window's process seam.
class TfrmAbout : public QDialog {
    Q_OBJECT

public:
    TfrmAbout(QWidget* owner, AppServices& services);

    // Creates the about box for owner, runs it and frees it.
    static void Execute(QWidget* owner, AppServices& services);

    QFrame* pnlImage;
    QLabel* imgTitle;
    QGroupBox* gbxData;
    QLabel* lblVersion;
    QLabel* lblEMail;
    QTreeWidget* lvThanks; // columns: who, why, and a hidden web address
    QPushButton* btnOk;

    void lvThanksDblClick(QTreeWidgetItem* row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void btnOkClick();
    void lblEMailDblClick();
    AppServices& services_;
};
