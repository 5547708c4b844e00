/*
 * Asks for one mask text with a history list. On OK, the text is added to the "Select" history and
 * turned into an include FileMatch held in SelectedMask. Cancel, and reject through the override,
 * leave SelectedMask untouched.
 */
#include "ui/SelectMask.h"

#include "filesystem/Filematch.h"
#include "foundation/Miscutils.h"
#include "foundation/Stringstorage.h"
#include "ui/AppServices.h"
#include "ui/DialogKit.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

TfrmSelectMask::TfrmSelectMask(QWidget* owner, AppServices& services, const QString& folder)
    : QDialog(owner), services_(services)
{
    setObjectName(QStringLiteral("frmSelectMask"));
    setWindowTitle(QStringLiteral("Input Select Mask"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint);
    services_.Kit().ApplyMainFormLook(this);

    auto* layout = new QGridLayout(this);
    lblFrom = new QLabel(QStringLiteral("From:  ") + ShortenPath(folder, 100), this);
    lblFrom->setObjectName(QStringLiteral("lblFrom"));
    layout->addWidget(lblFrom, 0, 0, 1, 2);
    auto* lbl1 = new QLabel(QStringLiteral("Mask:"), this);
    lbl1->setObjectName(QStringLiteral("lbl1"));
    layout->addWidget(lbl1, 1, 0);
    cbxMask = new QComboBox(this);
    cbxMask->setObjectName(QStringLiteral("cbxMask"));
    cbxMask->setEditable(true);
    // NoInsert keeps typed text out of the list, so the history grows only through btnOKClick.
    cbxMask->setInsertPolicy(QComboBox::NoInsert);
    cbxMask->setMinimumWidth(220);
    // Without a history store the list stays empty, but the field can still be typed in.
    if (TStringStorage* history = services_.HistoryOf(AppServices::History::Select)) {
        QStringList items;
        history->GetItems(items);
        cbxMask->addItems(items);
    }
    // Set after the items are added, so the field starts at "*" rather than at the first history
    // entry.
    cbxMask->setEditText(QStringLiteral("*"));
    layout->addWidget(cbxMask, 1, 1);
    layout->setColumnStretch(1, 1);
    lbl1->setBuddy(cbxMask);

    auto* buttons = DialogKit::OkCancelButtons(this, btnOk, btnCancel);
    layout->addWidget(buttons, 2, 0, 1, 2);
    connect(btnOk, &QPushButton::clicked, this, &TfrmSelectMask::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmSelectMask::btnCancelClick);
    // The dialog takes its layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TfrmSelectMask::btnOKClick()
{
    // Taken as typed, even when empty, and recorded in the history before the mask is built.
    const QString text = cbxMask->currentText();
    if (TStringStorage* history = services_.HistoryOf(AppServices::History::Select))
        history->Add(text);
    // Replaces any mask set by an earlier OK.
    SelectedMask = std::make_unique<FileMatch>(FileMatch::Include, text);
    done(QDialog::Accepted);
}

void TfrmSelectMask::btnCancelClick()
{
    done(QDialog::Rejected);
}
