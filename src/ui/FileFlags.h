#pragma once

#include "model/Review.h"

#include <QDialog>

#include <cstdint>

class AppServices;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class Source;
class StructLink;

// Changes the handling flags (create, read, write) of copies: of one copy,
// applied on OK, or, without a copy, recorded for the results window to
// apply to every selected copy. A folder's copy passes the choice on to the
// copies of the same source below it.
class TfrmFileFlags : public QDialog {
    Q_OBJECT

public:
    TfrmFileFlags(QWidget* owner, AppServices& services, StructLink* link);

    void LoadFlags();
    void StoreChoice();
    bool IsCancelled() const { return Operation == -1; }
    // The recorded choice, for the model's ApplyFlags.
    FlagChoice Choice() const { return {FlagOperation(Operation), Flags}; }

    void btnOkClick();
    void btnCancelClick();
    void aHelpMeExecute();

    int32_t Operation = -1; // 0 set, 1 AND, 2 OR, 3 XOR
    uint8_t Flags = 0; // HandlingFlags
    Source* pSource = nullptr;
    StructLink* pLink = nullptr;

    QLabel* lbContext = nullptr;
    QComboBox* cbxOperation = nullptr;
    QCheckBox* chkRead = nullptr;
    QCheckBox* chkWrite = nullptr;
    QCheckBox* chkCreate = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void reject() override { btnCancelClick(); }

private:
    AppServices& services_;
};
