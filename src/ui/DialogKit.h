#pragma once

#include <QString>

#include <cstdint>

class QDialog;
class QDialogButtonBox;
class QFileDialog;
class QPushButton;
class QWidget;

// What every dialog shares: the message box, the main window's look, the
// OK/Cancel buttons and the way a file dialog is run.
class DialogKit {
public:
    // mainWindow (may be null) lends its font and parents a message shown
    // while no dialog is open.
    explicit DialogKit(QWidget* mainWindow = nullptr) : mainWindow_(mainWindow) {}

    // A modal message box; flags as the message-box styles (icon in
    // flags & 0x70, buttons in flags & 7). 0 for OK or Yes, -1 for Cancel in
    // a Yes/No/Cancel box, 1 otherwise.
    int ShowMsg(const QString& text, uint8_t flags) const;
    // Gives a dialog the main window's font and scaling; true.
    bool ApplyMainFormLook(QWidget* form) const;

    // The OK and Cancel buttons of a dialog ("btnOk", "btnCancel") in a button
    // box of the desktop's order: OK the default, neither auto-default (Enter in
    // a field must not press a button the dialog has not made the default).
    static QDialogButtonBox* OkCancelButtons(QDialog* dialog, QPushButton*& btnOk, QPushButton*& btnCancel);

    // Runs a file dialog modally and returns its result. Once it is closed
    // nothing of it stays on screen: the completions of a typed name, a
    // window of their own, would otherwise outlive the dialog confirmed
    // with Enter and take the next keys.
    static int ExecFileDialog(QFileDialog& dialog);

private:
    QWidget* mainWindow_;
};
