#pragma once

#include <QDialog>

#include <cstdint>

class AppServices;
class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class Source;
enum class SourceOptions : uint8_t;

// The editor of one source: its folder, label, account, masks, depth,
// temporary-file threshold and options. It reads the source when created and
// writes it back on OK; only the Disabled and BadCredentials states change
// while it is open. Tag: the source on entry, then 1 after OK, 0 after
// Cancel.
//
// The folder is tested as it is typed (syntax and overlap at once) and, 2000
// ms after a change, for its presence under the account typed in the dialog.
// An account that does not log on makes the folder missing: it is never
// looked at under the program's own account in its place.
class TfrmSourceAdd : public QDialog {
    Q_OBJECT

public:
    // source: not owned, outlives the dialog.
    TfrmSourceAdd(QWidget* owner, AppServices& services, Source* source);

    intptr_t Tag = 0;

    QLabel* Label1;
    QLineEdit* edtFolder;
    QLabel* Label4;
    QLineEdit* edtLabel;
    QPushButton* btnFolderBrowse;
    QPushButton* btnExplore;
    QGroupBox* gbUser;
    QLabel* Label5;
    QComboBox* cbxUsername;
    QLabel* Label8;
    QLineEdit* edtUserPWD;
    QPushButton* btnEditPwdMask;
    QPushButton* btnVerifyUser;
    QGroupBox* gbFileMasks;
    QLabel* Label3;
    QComboBox* cbxFileInclude;
    QPushButton* btnEditIMI;
    QLabel* Label2;
    QComboBox* cbxFileExclude;
    QPushButton* btnEditIME;
    QGroupBox* gbFolderMasks;
    QLabel* Label6;
    QComboBox* cbxFolderInclude;
    QPushButton* btnEditFMI;
    QLabel* Label7;
    QComboBox* cbxFolderExclude;
    QPushButton* btnEditFME;
    QGroupBox* gbFlags;
    QCheckBox* chkCreate;
    QCheckBox* chkRead;
    QCheckBox* chkWrite;
    QCheckBox* chkVerInfo_Use;
    QCheckBox* chkVerInfo_Null;
    QCheckBox* chkVerInfo_UseTS;
    QCheckBox* chkEmptyDyingFldrs;
    QCheckBox* chkDeleteGhosts;
    QCheckBox* chkLFChanges;
    QGroupBox* gbOther;
    QLabel* lbMaxLevel;
    QLineEdit* edtMaxLevel;
    QLabel* lbUseTmp;
    QComboBox* cbxUseTemp;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    QAction* aHelpMe;
    QTimer* tmrVerifyPath;

    // Validates the folder text and sets the buttons; not silent, an invalid
    // folder is reported and the source disabled.
    void CheckFolder(bool silent);
    // The folder OK stores: "~/" expanded; a link resolved when the person
    // chose the text, never in the stored folder shown again.
    QString FolderToStore() const;
    // The folder text names a folder, looked up under the typed account.
    bool IsFolderPresent();
    // 0 when the typed account logs on (or none is typed), else the system
    // error code; sets or clears the source's BadCredentials.
    uint32_t IsUserValid(const QString& user, const QString& password);
    void EditMaskList(QComboBox* combo, const QString& title);

    void edtFolderChange();
    void tmrVerifyPathTimer();
    void cbxUsernameChange();
    void btnFolderBrowseClick();
    void btnExploreClick();
    void btnEditPwdMaskClick();
    void btnVerifyUserClick();
    void btnEditIMIClick();
    void btnEditIMEClick();
    void btnEditFMIClick();
    void btnEditFMEClick();
    void chkCreateClick();
    void chkReadClick();
    void chkWriteClick();
    void chkVerInfo_UseClick();
    void chkVerInfo_NullClick();
    void chkVerInfo_UseTSClick();
    void chkEmptyDyingFldrsClick();
    void chkDeleteGhostsClick();
    void btnOKClick();
    void btnCancelClick();
    void aHelpMeExecute();

    void reject() override; // Esc: Cancel

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The version-information boxes' options (SourceOptions bits).
    uint8_t VerInfoOptions() const;
    // Sets the version-information boxes as the model couples them after
    // changed was checked or cleared.
    void CoupleVerInfo(SourceOptions changed);

    static constexpr uint8_t kWasDisabled = 1;  // the source's Disabled state on entry
    static constexpr uint8_t kFolderMissing = 2; // the last presence test failed
    static constexpr uint8_t kLogonFailed = 4;   // ... because the typed account did not log on
    static constexpr uint8_t kFolderChosen = 8;  // the person typed the folder text or browsed to it

    Source* source_;
    uint8_t bits_ = 0;
    uint32_t logonError_ = 0; // the system's code of that failed logon
    AppServices& services_;
};
