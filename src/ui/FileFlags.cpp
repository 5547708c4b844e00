/*
 * Shows the create, read and write flags of one StructLink, or all three checked when there is
 * none, and turns the three boxes and an operation into a FlagChoice. Ask builds the dialog, lets
 * the caller place it, runs it modally and returns Chosen. LoadFlags resets Chosen and only
 * StoreChoice fills it, so a cancel yields nothing. With a link, OK also applies the choice to it
 * through ApplyFlags before closing; without a link, the caller applies the returned choice.
 */
#include "ui/FileFlags.h"

#include "model/Structure.h"
#include "ui/AppServices.h"
#include "ui/DialogKit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

std::optional<FlagChoice> TfrmFileFlags::Ask(QWidget* owner, AppServices& services, StructLink* link,
                                             const std::function<void(QWidget&)>& place)
{
    TfrmFileFlags dialog(owner, services, link);
    // place may be empty; the dialog then opens wherever Qt puts it.
    if (place)
        place(dialog);
    dialog.exec();
    return dialog.Chosen;
}

TfrmFileFlags::TfrmFileFlags(QWidget* owner, AppServices& services, StructLink* link)
    : QDialog(owner), pLink(link), services_(services)
{
    setObjectName(QStringLiteral("frmFileFlags"));
    setWindowTitle(QStringLiteral("File Handling Flags"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint);
    services_.Kit().ApplyMainFormLook(this);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    lbContext = new QLabel(this);
    lbContext->setObjectName(QStringLiteral("lbContext"));
    form->addRow(QStringLiteral("Context:"), lbContext);
    cbxOperation = new QComboBox(this);
    cbxOperation->setObjectName(QStringLiteral("cbxOperation"));
    // StoreChoice casts the selected index straight to FlagOperation, so this item order must
    // match it: 0 set, 1 AND, 2 OR, 3 XOR.
    cbxOperation->addItems({QStringLiteral("set"), QStringLiteral("boolean AND"), QStringLiteral("boolean OR"),
                            QStringLiteral("boolean XOR")});
    form->addRow(QStringLiteral("Operation:"), cbxOperation);
    layout->addLayout(form);

    auto* group = new QGroupBox(QStringLiteral("Flags"), this);
    group->setObjectName(QStringLiteral("GroupBox1"));
    auto* flags = new QVBoxLayout(group);
    const auto check = [group, flags](QCheckBox*& box, const char* name, const QString& caption) {
        box = new QCheckBox(caption, group);
        box->setObjectName(QLatin1String(name));
        flags->addWidget(box);
    };
    check(chkRead, "chkRead", QStringLiteral("It can be &Read"));
    check(chkWrite, "chkWrite", QStringLiteral("It can be &Written"));
    check(chkCreate, "chkCreate", QStringLiteral("It can be &Created"));
    layout->addWidget(group);

    auto* buttons = DialogKit::OkCancelButtons(this, btnOk, btnCancel);
    layout->addWidget(buttons);
    connect(btnOk, &QPushButton::clicked, this, &TfrmFileFlags::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmFileFlags::btnCancelClick);

    auto* help = new QAction(QStringLiteral("HelpMe"), this);
    help->setObjectName(QStringLiteral("aHelpMe"));
    help->setShortcut(QKeySequence(Qt::Key_F1));
    connect(help, &QAction::triggered, this, &TfrmFileFlags::aHelpMeExecute);
    addAction(help);

    LoadFlags();
    lbContext->setText(pLink ? QStringLiteral("single item") : QStringLiteral("selected item(s)"));
    // The size is fixed at the layout's hint, but never narrower than 260 pixels.
    setFixedSize(sizeHint().expandedTo(QSize(260, 0)));
}

void TfrmFileFlags::LoadFlags()
{
    Chosen.reset();
    cbxOperation->setCurrentIndex(0);
    if (pLink) {
        // Only a folder's link records its source. For a file the operation combo is disabled and
        // stays at "set", index 0.
        if (pLink->Item()->IsFolder())
            pSource = pLink->GetSource();
        else
            cbxOperation->setEnabled(false);
        chkCreate->setChecked(pLink->CanCreate());
        chkRead->setChecked(pLink->CanRead());
        chkWrite->setChecked(pLink->CanWrite());
    } else {
        // With no link there are no current flags to show, so every flag starts checked.
        for (QCheckBox* box : {chkCreate, chkRead, chkWrite})
            box->setChecked(true);
    }
}

void TfrmFileFlags::StoreChoice()
{
    // Each checked box adds its HandlingFlags bit; with no box checked the flags are 0.
    const uint8_t flags = uint8_t((chkCreate->isChecked() ? HandlingFlags::Create : 0) |
                                  (chkRead->isChecked() ? HandlingFlags::Read : 0) |
                                  (chkWrite->isChecked() ? HandlingFlags::Write : 0));
    Chosen = FlagChoice{FlagOperation(cbxOperation->currentIndex()), flags};
    setResult(QDialog::Accepted);
}

void TfrmFileFlags::btnOkClick()
{
    StoreChoice();
    // ApplyFlags is given ChooseNewest::Yes. Without a link nothing is applied here, and the
    // caller gets only Chosen.
    if (pLink)
        ApplyFlags(*pLink, *Chosen, ChooseNewest::Yes);
    done(QDialog::Accepted);
}

void TfrmFileFlags::btnCancelClick()
{
    done(QDialog::Rejected);
}

void TfrmFileFlags::aHelpMeExecute()
{
    services_.ShowHelpTopic(this, QStringLiteral("fileFlags.htm"));
}
