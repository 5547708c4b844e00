#pragma once

#include <QDialog>

class AppServices;
class QLabel;
class QListWidget;
class QPushButton;

// Lists the sources changed since their analysis and asks how the
// synchronisation goes on.
class TSourceChanged : public QDialog {
    Q_OBJECT

public:
    enum class Answer {
        Stop,
        Continue,            // go on with the data as it is
        Invalidate,          // drop the changed sources' data, stop
        InvalidateAndAnalyse // drop it and analyse them again
    };
    // Stop without showing anything when no source changed.
    static Answer Ask(QWidget* owner, AppServices& services);

    TSourceChanged(QWidget* owner, AppServices& services);

    void btnOpt1Click();
    void btnOpt2Click();
    void btnOpt3Click();
    void reject() override;
    // With no changed source the dialog closes at once.
    int exec() override;

    Answer Choice = Answer::Stop;

    QLabel* Label1 = nullptr;
    QListWidget* lbxSources = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* btnOpt1 = nullptr;
    QPushButton* btnOpt2 = nullptr;
    QPushButton* btnOpt3 = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    AppServices& services_;
};
