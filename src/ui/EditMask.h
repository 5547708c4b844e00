#pragma once

#include <QDialog>

class DialogKit;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// Edits one ";"-separated pattern list as one pattern per line.
class TfrmEditMask : public QDialog {
    Q_OBJECT

public:
    // title: "File Include", "File Exclude", "Folder Include" or
    // "Folder Exclude".
    TfrmEditMask(QWidget* owner, const DialogKit& kit, const QString& title);

    // Each ";" becomes a line break.
    void SetPatterns(const QString& text);
    // Each line followed by ";", lower-cased; "" for an empty memo.
    QString GetPatterns() const;

    void btnOkClick();
    void btnCancelClick();

    int Tag = 0; // 1 after OK, 0 after Cancel

    QLabel* lblType = nullptr;
    QPlainTextEdit* mmPatterns = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void reject() override { btnCancelClick(); }

private:
    void LimitLength();
};
