#pragma once

#include "filesystem/Filematch.h"

#include <QDialog>

#include <memory>

class AppServices;
class QComboBox;
class QLabel;
class QPushButton;

// Asks for one pattern text, with the history "Select", and turns it into
// an include list.
class TfrmSelectMask : public QDialog {
    Q_OBJECT

public:
    // folder: the folder the selection starts from, shown shortened.
    TfrmSelectMask(QWidget* owner, AppServices& services, const QString& folder);

    void btnOKClick();
    void btnCancelClick();

    // Set on OK; the caller takes it over.
    std::unique_ptr<FileMatch> SelectedMask;

    QLabel* lblFrom = nullptr;
    QComboBox* cbxMask = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void reject() override { btnCancelClick(); }

private:
    AppServices& services_;
};
