/*
 * Holds the helpers the dialogs share. A message box maps style flags to an icon, a caption and
 * buttons, and maps the pressed button to 0, -1 or 1. New dialogs take the main window's font, and
 * a standard OK/Cancel button box is built. A file-dialog runner hides completion popups left on
 * screen.
 */
#include "ui/DialogKit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFont>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

int DialogKit::ShowMsg(const QString& text, uint8_t flags) const
{
    QMessageBox::Icon icon = QMessageBox::Critical;
    QString caption = QStringLiteral("Error");
    // Icon bits 0x10, and any value not listed, give the Critical icon with the "Error" caption;
    // for example, flags 0x24 give a Question box with Yes and No.
    switch (flags & 0x70) {
    case 0x20: icon = QMessageBox::Question; caption = QStringLiteral("Confirm"); break;
    case 0x30: icon = QMessageBox::Warning; caption = QStringLiteral("Warning"); break;
    case 0x40: icon = QMessageBox::Information; caption = QStringLiteral("Information"); break;
    default: break;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton first = QMessageBox::Ok, second = QMessageBox::NoButton, escape = QMessageBox::Ok;
    switch (flags & 7) {
    case 1:
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        escape = QMessageBox::Cancel;
        break;
    case 3:
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        first = QMessageBox::Yes;
        second = escape = QMessageBox::Cancel;
        break;
    case 4:
        buttons = QMessageBox::Yes | QMessageBox::No;
        first = QMessageBox::Yes;
        escape = QMessageBox::No;
        break;
    default: break;
    }
    // An open modal dialog parents the box so that it stays above it; otherwise the main window
    // does, which may be null.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent)
        parent = mainWindow_;
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setObjectName(QStringLiteral("ShowMsg"));
    box.setEscapeButton(escape);
    box.setDefaultButton(first);
    box.exec();
    // Closing with Esc counts as the escape button. For example, a Yes/No/Cancel box gives 0 for
    // Yes, -1 for Cancel or Esc, and 1 for No.
    const auto answer = box.standardButton(box.clickedButton());
    if (answer == first)
        return 0;
    if (second != QMessageBox::NoButton && answer == second)
        return -1;
    return 1;
}

bool DialogKit::ApplyMainFormLook(QWidget* form) const
{
    // Scaling is the application's in Qt: only the font is copied.
    if (mainWindow_ && form)
        form->setFont(QFont(mainWindow_->font()));
    // Always true, whether or not the font was copied.
    return true;
}

QDialogButtonBox* DialogKit::OkCancelButtons(QDialog* dialog, QPushButton*& btnOk, QPushButton*& btnCancel)
{
    auto* buttons = new QDialogButtonBox(dialog);
    btnOk = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnOk->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
    btnOk->setDefault(true);
    return buttons;
}

int DialogKit::ExecFileDialog(QFileDialog& dialog)
{
    const int result = dialog.exec();
    for (const QLineEdit* edit : dialog.findChildren<QLineEdit*>())
        if (const QCompleter* completer = edit->completer(); completer && completer->popup())
            completer->popup()->hide();
    return result;
}
