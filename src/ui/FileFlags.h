#pragma once

#include <QDialog>

#include <cstdint>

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
    static constexpr uint8_t FlagCreate = 1u << 0;
    static constexpr uint8_t FlagRead = 1u << 1;
    static constexpr uint8_t FlagWrite = 1u << 2;

    TfrmFileFlags(QWidget* owner, StructLink* link);

    void LoadFlags();
    void StoreChoice();
    bool IsCancelled() const { return Operation == -1; }
    // Applies the recorded choice to the copy and, on its source, to the
    // copies of every item below it; with updateImages the view's nodes show
    // the new permissions and items choose their newest copy again.
    void ApplyFlags(StructLink* link, bool updateImages);

    void btnOkClick();
    void btnCancelClick();
    void aHelpMeExecute();

    int32_t Operation = -1; // 0 set, 1 AND, 2 OR, 3 XOR
    uint8_t Flags = 0;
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
};
