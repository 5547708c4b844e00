#pragma once

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

// Lists the sources changed since their analysis and asks how the
// synchronisation goes on. Tag, a bit set: 1 go on, 2 invalidate the changed
// sources, 4 analyse them again; 0 stop.
class TSourceChanged : public QDialog {
    Q_OBJECT

public:
    explicit TSourceChanged(QWidget* owner);

    void btnOpt1Click();
    void btnOpt2Click();
    void btnOpt3Click();
    void reject() override;
    // With no changed source the dialog closes at once.
    int exec() override;

    int Tag = 0;

    QLabel* Label1 = nullptr;
    QListWidget* lbxSources = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* btnOpt1 = nullptr;
    QPushButton* btnOpt2 = nullptr;
    QPushButton* btnOpt3 = nullptr;
    QPushButton* btnCancel = nullptr;
};
