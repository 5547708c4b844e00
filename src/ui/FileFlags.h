#pragma once

#include "model/Review.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>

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
    // Shows the dialog: the choice made, nothing when cancelled. With a
    // copy, OK has applied the choice to it already. place, when given,
    // places the dialog before it opens.
    static std::optional<FlagChoice> Ask(QWidget* owner, AppServices& services, StructLink* link,
                                         const std::function<void(QWidget&)>& place = {});

    TfrmFileFlags(QWidget* owner, AppServices& services, StructLink* link);

    void LoadFlags();
    void StoreChoice();

    void btnOkClick();
    void btnCancelClick();
    void aHelpMeExecute();

    // The choice recorded by OK, for the model's ApplyFlags.
    std::optional<FlagChoice> Chosen;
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
