/*
 * Lets the user pick the log's detail level, 0 to 6, from a combo whose index is the level itself.
 * The constructor selects AppLog's current level, and OK writes the selected index back with
 * SetLevel. Cancel, Esc and closing all end in QDialog::reject without touching the log. Execute
 * runs the dialog modally as a local object.
 */
#include "ui/LogParam.h"

#include "foundation/Log.h"
#include "ui/AppServices.h"
#include "ui/DialogKit.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TfrmLogParam::TfrmLogParam(QWidget* owner, AppServices& services)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), services_(services)
{
    setObjectName(QStringLiteral("frmLogParam"));
    setWindowTitle(QStringLiteral("Log Settings"));
    services_.Kit().ApplyMainFormLook(this);

    Label1 = new QLabel(QStringLiteral("Detail Level:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    cbxLevel = new QComboBox(this);
    cbxLevel->setObjectName(QStringLiteral("cbxLevel"));
    cbxLevel->addItems({QStringLiteral("0 - disabled"), QStringLiteral("1 - main events, fatal errors"),
                        QStringLiteral("2 - os failures"), QStringLiteral("3 - errors"), QStringLiteral("4 - essential"),
                        QStringLiteral("5 - detailed (default)"), QStringLiteral("6 - paranoid")});
    Label1->setBuddy(cbxLevel);
    Label2 = new QLabel(QStringLiteral("Files will be saved in your desktop."), this);
    Label2->setObjectName(QStringLiteral("Label2"));

    auto* buttons = DialogKit::OkCancelButtons(this, btnOk, btnCancel);
    connect(btnOk, &QPushButton::clicked, this, &TfrmLogParam::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmLogParam::btnCancelClick);

    aHelpMe = new QAction(QStringLiteral("Help Me"), this);
    aHelpMe->setObjectName(QStringLiteral("aHelpMe"));
    aHelpMe->setShortcut(QKeySequence(Qt::Key_F1));
    addAction(aHelpMe);
    connect(aHelpMe, &QAction::triggered, this, &TfrmLogParam::aHelpMeExecute);

    auto* grid = new QGridLayout;
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(cbxLevel, 0, 1);
    grid->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(Label2);
    layout->addSpacing(layout->spacing());
    layout->addStretch();
    layout->addWidget(buttons);
    // The dialog takes the layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // A level outside the list (one read from the file) selects nothing.
    const int level = AppLog ? AppLog->Level() : 0;
    cbxLevel->setCurrentIndex(level >= 0 && level < cbxLevel->count() ? level : -1);
}

void TfrmLogParam::Execute(QWidget* owner, AppServices& services)
{
    TfrmLogParam dialog(owner, services);
    dialog.exec();
}

void TfrmLogParam::btnOkClick()
{
    // No selection (-1) leaves the level as it is.
    if (AppLog)
        AppLog->SetLevel(cbxLevel->currentIndex());
    accept();
}

void TfrmLogParam::btnCancelClick()
{
    // QDialog::reject is called directly: the reject override calls this method, so calling the
    // override here would loop.
    QDialog::reject();
}

void TfrmLogParam::reject()
{
    btnCancelClick();
}

void TfrmLogParam::aHelpMeExecute()
{
    services_.ShowHelpTopic(this, QStringLiteral("log.htm"));
}
