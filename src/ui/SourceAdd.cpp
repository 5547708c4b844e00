/*
 * Edits one Source in a modal form covering its folder, label, alternate account, four mask lists,
 * option flags, depth limit and temporary-file threshold. The constructor copies the source into
 * the widgets; btnOKClick copies every field back and sets Tag to 1, and cancelling sets Tag to 0.
 * While the form is open, CheckFolder writes the source's Disabled state and IsUserValid its
 * BadCredentials state. Folder checks run in two steps: each edit reruns the syntax and overlap
 * checks at once, and a two-second timer then checks that the folder exists, under the typed
 * account. bits_ carries the results between these steps. Check-box handlers enforce dependencies
 * between flags by setting other boxes, which fires those boxes' handlers in turn.
 */
#include "ui/SourceAdd.h"

#include "filesystem/Filematch.h"
#include "filesystem/Isrcfs.h"
#include "filesystem/Password.h"
#include "filesystem/Timpersonate.h"
#include "filesystem/Treescan.h"
#include "foundation/Log.h"
#include "foundation/Stringstorage.h"
#include "model/Sources.h"
#include "platform/DriveInfo.h"
#include "platform/Format.h"
#include "platform/OsError.h"
#include "platform/RootFolder.h"
#include "ui/AppServices.h"
#include "ui/Browsefolder.h"
#include "ui/DialogKit.h"
#include "ui/EditMask.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

namespace {

template <class W>
W* Named(W* widget, const char* name)
{
    // Returns the widget so it can be named inside the expression that creates it.
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

void FillFromHistory(QComboBox* combo, const TStringStorage* history)
{
    // A missing history store leaves the list empty.
    if (!history)
        return;
    QStringList items;
    history->GetItems(items);
    combo->addItems(items);
}

void AddToHistory(TStringStorage* history, const QString& text)
{
    if (history)
        history->Add(text);
}

QComboBox* EditableCombo(QWidget* parent, const char* name)
{
    // NoInsert keeps typed text out of the list. The minimum contents length keeps the field about
    // 12 characters wide.
    auto* combo = Named(new QComboBox(parent), name);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(12);
    return combo;
}

QPushButton* SmallButton(QWidget* parent, const QString& caption, const char* name)
{
    auto* button = Named(new QPushButton(caption, parent), name);
    button->setAutoDefault(false);
    // The width is three times that of "...", but at least twice the line height. For example, if
    // "..." is 9 px wide and the line is 16 px high, the button is max(27, 32) = 32 px wide.
    const int width = button->fontMetrics().horizontalAdvance(QStringLiteral("...")) * 3;
    button->setFixedWidth(std::max(width, button->fontMetrics().height() * 2));
    return button;
}

// What the user is told when the typed account does not log on.
QString LogonFailureText(uint32_t code)
{
    return QStringLiteral("User Data Verification: FAILED\n\n ") + FormatOsError(code);
}

// The chosen folder, or an empty text when cancelled.
QString PickFolder(AppServices& services, QWidget* owner, const QString& title, const QString& start)
{
    return services.Picker().BrowseFolder(owner, title, start);
}

// The editor of one ";"-separated mask list: true, with text replaced, when
// the user confirmed it.
bool EditMaskText(const DialogKit& kit, QWidget* owner, const QString& title, QString& text)
{
    TfrmEditMask editor(owner, kit, title);
    editor.SetPatterns(text);
    editor.exec();
    // Tag 1 is the editor's confirmed state. Any other value leaves text unchanged.
    if (editor.Tag != 1)
        return false;
    text = editor.GetPatterns();
    return true;
}

} // namespace

TfrmSourceAdd::TfrmSourceAdd(QWidget* owner, AppServices& services, Source* source)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), source_(source), services_(services)
{
    setObjectName(QStringLiteral("frmSourceAdd"));
    setWindowTitle(QStringLiteral("Add Source"));
    services_.Kit().ApplyMainFormLook(this);
    // Holds the source pointer while the form is open. btnOKClick and btnCancelClick overwrite it
    // with 1 or 0, so Tag read after exec is the result, not the pointer.
    Tag = reinterpret_cast<intptr_t>(source);
    // Remembers the Disabled state at open, so CheckFolder can restore it whenever the folder
    // becomes valid again. All other bits start clear.
    bits_ = source->Has(SourceState::Disabled) ? kWasDisabled : 0;

    // Components.
    Label1 = Named(new QLabel(QStringLiteral("Source Path:"), this), "Label1");
    edtFolder = Named(new QLineEdit(this), "edtFolder");
    Label1->setBuddy(edtFolder);
    btnFolderBrowse = Named(new QPushButton(QStringLiteral("&Browse"), this), "btnFolderBrowse");
    btnFolderBrowse->setAutoDefault(false);
    btnExplore = Named(new QPushButton(QStringLiteral("&Explore"), this), "btnExplore");
    btnExplore->setAutoDefault(false);
    Label4 = Named(new QLabel(QStringLiteral("Label:"), this), "Label4");
    edtLabel = Named(new QLineEdit(this), "edtLabel");
    Label4->setBuddy(edtLabel);

    gbUser = Named(new QGroupBox(QStringLiteral("Alternate Credentials"), this), "gbUser");
    Label5 = Named(new QLabel(QStringLiteral("Username"), gbUser), "Label5");
    cbxUsername = EditableCombo(gbUser, "cbxUsername");
    Label5->setBuddy(cbxUsername);
    Label8 = Named(new QLabel(QStringLiteral("Password"), gbUser), "Label8");
    edtUserPWD = Named(new QLineEdit(gbUser), "edtUserPWD");
    edtUserPWD->setEchoMode(QLineEdit::Password);
    Label8->setBuddy(edtUserPWD);
    btnEditPwdMask = SmallButton(gbUser, QStringLiteral("*"), "btnEditPwdMask");
    btnEditPwdMask->setToolTip(QStringLiteral("Show or hide the password (a stored password is emptied first)."));
    btnVerifyUser = Named(new QPushButton(QStringLiteral("Verify"), gbUser), "btnVerifyUser");
    btnVerifyUser->setAutoDefault(false);

    gbFileMasks = Named(new QGroupBox(QStringLiteral("File Masks"), this), "gbFileMasks");
    Label3 = Named(new QLabel(QStringLiteral("Include:"), gbFileMasks), "Label3");
    cbxFileInclude = EditableCombo(gbFileMasks, "cbxFileInclude");
    btnEditIMI = SmallButton(gbFileMasks, QStringLiteral("..."), "btnEditIMI");
    Label2 = Named(new QLabel(QStringLiteral("Exclude:"), gbFileMasks), "Label2");
    cbxFileExclude = EditableCombo(gbFileMasks, "cbxFileExclude");
    btnEditIME = SmallButton(gbFileMasks, QStringLiteral("..."), "btnEditIME");
    gbFolderMasks = Named(new QGroupBox(QStringLiteral("Folder Masks"), this), "gbFolderMasks");
    Label6 = Named(new QLabel(QStringLiteral("Include:"), gbFolderMasks), "Label6");
    cbxFolderInclude = EditableCombo(gbFolderMasks, "cbxFolderInclude");
    btnEditFMI = SmallButton(gbFolderMasks, QStringLiteral("..."), "btnEditFMI");
    Label7 = Named(new QLabel(QStringLiteral("Exclude:"), gbFolderMasks), "Label7");
    cbxFolderExclude = EditableCombo(gbFolderMasks, "cbxFolderExclude");
    btnEditFME = SmallButton(gbFolderMasks, QStringLiteral("..."), "btnEditFME");
    Label3->setBuddy(cbxFileInclude);
    Label2->setBuddy(cbxFileExclude);
    Label6->setBuddy(cbxFolderInclude);
    Label7->setBuddy(cbxFolderExclude);
    for (QComboBox* combo : {cbxFileInclude, cbxFileExclude, cbxFolderInclude, cbxFolderExclude}) {
        combo->setToolTip(QStringLiteral("Patterns separated by \";\". F2 or a double click opens the list."));
        // Keys go to the combo box (its edit's focus proxy), which hands them
        // to the edit directly; mouse clicks go to the edit.
        combo->installEventFilter(this);
        // eventFilter maps both the combo and its line edit to the same list editor.
        combo->lineEdit()->installEventFilter(this);
    }

    gbFlags = Named(new QGroupBox(QStringLiteral("Flags"), this), "gbFlags");
    chkCreate = Named(new QCheckBox(QStringLiteral("Allow to &CREATE items"), gbFlags), "chkCreate");
    chkRead = Named(new QCheckBox(QStringLiteral("Allow to &READ items"), gbFlags), "chkRead");
    chkWrite = Named(new QCheckBox(QStringLiteral("Allow to &WRITE items"), gbFlags), "chkWrite");
    chkVerInfo_Use = Named(new QCheckBox(QStringLiteral("Version Info - use on &binary files [R]"), gbFlags),
                           "chkVerInfo_Use");
    chkVerInfo_Null = Named(new QCheckBox(QStringLiteral("Version Info - use &NULL"), gbFlags), "chkVerInfo_Null");
    chkVerInfo_UseTS =
        Named(new QCheckBox(QStringLiteral("Version Info - use &time-stamps"), gbFlags), "chkVerInfo_UseTS");
    chkEmptyDyingFldrs =
        Named(new QCheckBox(QStringLiteral("&Empty folders before deletion [W]"), gbFlags), "chkEmptyDyingFldrs");
    chkDeleteGhosts = Named(new QCheckBox(QStringLiteral("Delete &ghost items [C]"), gbFlags), "chkDeleteGhosts");
    chkLFChanges = Named(new QCheckBox(QStringLiteral("&Notify changes"), gbFlags), "chkLFChanges");
    // These defaults are set before the handlers are connected, so they raise no rule. The
    // source's flags overwrite them further down.
    for (QCheckBox* box : {chkCreate, chkRead, chkWrite, chkVerInfo_Use})
        box->setChecked(true);

    gbOther = Named(new QGroupBox(QStringLiteral("Other Options"), this), "gbOther");
    // The "%u" is filled with 64 further down.
    lbMaxLevel = Named(new QLabel(QStringLiteral("Max folder level (0 - %u):"), gbOther), "lbMaxLevel");
    edtMaxLevel = Named(new QLineEdit(gbOther), "edtMaxLevel");
    edtMaxLevel->setMaxLength(2);
    edtMaxLevel->setFixedWidth(edtMaxLevel->fontMetrics().horizontalAdvance(QStringLiteral("0000")) +
                               edtMaxLevel->fontMetrics().height());
    lbMaxLevel->setBuddy(edtMaxLevel);
    lbUseTmp = Named(new QLabel(QStringLiteral("Use temporary files:"), gbOther), "lbUseTmp");
    cbxUseTemp = EditableCombo(gbOther, "cbxUseTemp");
    cbxUseTemp->addItems({QStringLiteral("always"), QStringLiteral("never")});
    cbxUseTemp->setEditText(QStringLiteral("never"));
    cbxUseTemp->setToolTip(QStringLiteral("\"always\", \"never\", or the largest file size replaced through a "
                                          "temporary file (for example 10 M)."));
    lbUseTmp->setBuddy(cbxUseTemp);

    btnOk = Named(new QPushButton(QStringLiteral("OK"), this), "btnOk");
    // The default only while the folder is valid (CheckFolder).
    btnOk->setAutoDefault(false);
    btnOk->setDefault(true);
    btnCancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "btnCancel");
    btnCancel->setAutoDefault(false);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(btnOk, QDialogButtonBox::AcceptRole);
    buttons->addButton(btnCancel, QDialogButtonBox::RejectRole);

    aHelpMe = Named(new QAction(QStringLiteral("HelpMe"), this), "aHelpMe");
    aHelpMe->setShortcut(QKeySequence(Qt::Key_F1));
    addAction(aHelpMe);

    tmrVerifyPath = Named(new QTimer(this), "tmrVerifyPath");
    // Runs once per start, because tmrVerifyPathTimer stops it first thing.
    tmrVerifyPath->setInterval(2000);

    // Layout: the folder and label across the top, the account and masks on
    // the left, the options on the right.
    auto* top = new QGridLayout;
    top->addWidget(Label1, 0, 0);
    top->addWidget(edtFolder, 0, 1);
    top->addWidget(btnFolderBrowse, 0, 2);
    top->addWidget(btnExplore, 0, 3);
    top->addWidget(Label4, 1, 0);
    top->addWidget(edtLabel, 1, 1, 1, 3);
    top->setColumnStretch(1, 1);

    auto* user = new QGridLayout(gbUser);
    user->addWidget(Label5, 0, 0);
    user->addWidget(cbxUsername, 0, 1, 1, 2);
    user->addWidget(btnVerifyUser, 0, 3);
    user->addWidget(Label8, 1, 0);
    user->addWidget(edtUserPWD, 1, 1);
    user->addWidget(btnEditPwdMask, 1, 2);
    user->setColumnStretch(1, 1);

    const auto maskGrid = [](QGroupBox* box, QLabel* l1, QComboBox* c1, QPushButton* b1, QLabel* l2, QComboBox* c2,
                             QPushButton* b2) {
        auto* grid = new QGridLayout(box);
        grid->addWidget(l1, 0, 0);
        grid->addWidget(c1, 0, 1);
        grid->addWidget(b1, 0, 2);
        grid->addWidget(l2, 1, 0);
        grid->addWidget(c2, 1, 1);
        grid->addWidget(b2, 1, 2);
        grid->setColumnStretch(1, 1);
    };
    maskGrid(gbFileMasks, Label3, cbxFileInclude, btnEditIMI, Label2, cbxFileExclude, btnEditIME);
    maskGrid(gbFolderMasks, Label6, cbxFolderInclude, btnEditFMI, Label7, cbxFolderExclude, btnEditFME);

    auto* flags = new QVBoxLayout(gbFlags);
    for (QCheckBox* box : {chkCreate, chkRead, chkWrite, chkVerInfo_Use, chkVerInfo_Null, chkVerInfo_UseTS,
                           chkEmptyDyingFldrs, chkDeleteGhosts, chkLFChanges})
        flags->addWidget(box);
    flags->addStretch();

    auto* other = new QGridLayout(gbOther);
    other->addWidget(lbMaxLevel, 0, 0);
    other->addWidget(edtMaxLevel, 0, 1, Qt::AlignLeft);
    other->addWidget(lbUseTmp, 1, 0);
    other->addWidget(cbxUseTemp, 1, 1);
    other->setColumnStretch(1, 1);

    auto* left = new QVBoxLayout;
    left->addWidget(gbUser);
    left->addWidget(gbFileMasks);
    left->addWidget(gbFolderMasks);
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(gbFlags);
    right->addWidget(gbOther);
    right->addStretch();
    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(columns);
    layout->addWidget(buttons);
    // About 100 average characters wide, but never smaller than the layout's size hint in either
    // direction.
    resize(QSize(fontMetrics().averageCharWidth() * 100, sizeHint().height()).expandedTo(sizeHint()));

    // Events. Check boxes raise their rule on every change of state, also
    // when code sets it, so the rules cascade.
    connect(edtFolder, &QLineEdit::textChanged, this, &TfrmSourceAdd::edtFolderChange);
    // textEdited fires only for typing, not for setText. A folder loaded from the source therefore
    // leaves kFolderChosen clear, and FolderToStore passes that flag on.
    connect(edtFolder, &QLineEdit::textEdited, this, [this] { bits_ |= kFolderChosen; });
    // Editing the label also clears the missing and logon bits and reruns the folder checks.
    connect(edtLabel, &QLineEdit::textChanged, this, &TfrmSourceAdd::edtFolderChange);
    connect(cbxUsername, &QComboBox::editTextChanged, this, &TfrmSourceAdd::cbxUsernameChange);
    connect(btnFolderBrowse, &QPushButton::clicked, this, &TfrmSourceAdd::btnFolderBrowseClick);
    connect(btnExplore, &QPushButton::clicked, this, &TfrmSourceAdd::btnExploreClick);
    connect(btnEditPwdMask, &QPushButton::clicked, this, &TfrmSourceAdd::btnEditPwdMaskClick);
    connect(btnVerifyUser, &QPushButton::clicked, this, &TfrmSourceAdd::btnVerifyUserClick);
    connect(btnEditIMI, &QPushButton::clicked, this, &TfrmSourceAdd::btnEditIMIClick);
    connect(btnEditIME, &QPushButton::clicked, this, &TfrmSourceAdd::btnEditIMEClick);
    connect(btnEditFMI, &QPushButton::clicked, this, &TfrmSourceAdd::btnEditFMIClick);
    connect(btnEditFME, &QPushButton::clicked, this, &TfrmSourceAdd::btnEditFMEClick);
    connect(chkCreate, &QCheckBox::toggled, this, &TfrmSourceAdd::chkCreateClick);
    connect(chkRead, &QCheckBox::toggled, this, &TfrmSourceAdd::chkReadClick);
    connect(chkWrite, &QCheckBox::toggled, this, &TfrmSourceAdd::chkWriteClick);
    connect(chkVerInfo_Use, &QCheckBox::toggled, this, &TfrmSourceAdd::chkVerInfo_UseClick);
    connect(chkVerInfo_Null, &QCheckBox::toggled, this, &TfrmSourceAdd::chkVerInfo_NullClick);
    connect(chkVerInfo_UseTS, &QCheckBox::toggled, this, &TfrmSourceAdd::chkVerInfo_UseTSClick);
    connect(chkEmptyDyingFldrs, &QCheckBox::toggled, this, &TfrmSourceAdd::chkEmptyDyingFldrsClick);
    connect(chkDeleteGhosts, &QCheckBox::toggled, this, &TfrmSourceAdd::chkDeleteGhostsClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmSourceAdd::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmSourceAdd::btnCancelClick);
    connect(aHelpMe, &QAction::triggered, this, &TfrmSourceAdd::aHelpMeExecute);
    connect(tmrVerifyPath, &QTimer::timeout, this, &TfrmSourceAdd::tmrVerifyPathTimer);
    // A click on the dialog's background does nothing: only OK saves.

    // The source's values.
    const bool isNew = source->GetPath(PathRoot::Folder).isEmpty();
    edtLabel->setText(source->Label());
    FillFromHistory(cbxFileInclude, services_.HistoryOf(AppServices::History::SourceInclude));
    FillFromHistory(cbxFileExclude, services_.HistoryOf(AppServices::History::SourceExclude));
    FillFromHistory(cbxFolderInclude, services_.HistoryOf(AppServices::History::SourceFolderInclude));
    FillFromHistory(cbxFolderExclude, services_.HistoryOf(AppServices::History::SourceFolderExclude));
    FillFromHistory(cbxUsername, services_.HistoryOf(AppServices::History::SourceUsername));
    // Cleared after filling, so the fields start empty rather than showing the first history
    // entry. An edited source's values are set just below.
    for (QComboBox* combo : {cbxFileInclude, cbxFileExclude, cbxFolderInclude, cbxFolderExclude, cbxUsername})
        combo->setEditText(QString());
    if (isNew) {
        setWindowTitle(QStringLiteral("Add Source"));
    } else {
        setWindowTitle(QStringLiteral("Edit Source"));
        cbxUsername->setEditText(source->Credentials().GetUser());
        // Masked; unmasking empties the field, so it is never shown in clear.
        edtUserPWD->setText(source->Credentials().Decrypt());
        cbxFileInclude->setEditText(source->MaskText(MaskList::FileInclude, MaskDefault::None));
        cbxFileExclude->setEditText(source->MaskText(MaskList::FileExclude, MaskDefault::None));
        cbxFolderInclude->setEditText(source->MaskText(MaskList::FolderInclude, MaskDefault::None));
        cbxFolderExclude->setEditText(source->MaskText(MaskList::FolderExclude, MaskDefault::None));
    }
    // For a new source the field is already empty, so no textChanged fires and the presence timer
    // does not start. An existing folder starts it through edtFolderChange.
    edtFolder->setText(source->GetPath(PathRoot::Folder));
    edtMaxLevel->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,2}")), edtMaxLevel));

    chkCreate->setChecked(source->Has(SourceState::AllowCreate));
    chkRead->setChecked(source->Has(SourceOptions::AllowRead));
    chkWrite->setChecked(source->Has(SourceOptions::AllowWrite));
    chkVerInfo_Use->setChecked(source->Has(SourceOptions::VerInfoUse));
    chkVerInfo_Null->setChecked(source->Has(SourceOptions::VerInfoNull));
    chkVerInfo_UseTS->setChecked(source->Has(SourceOptions::VerInfoUseTS));
    chkEmptyDyingFldrs->setChecked(source->Has(SourceOptions::EmptyDyingFolders));
    chkLFChanges->setChecked(source->Has(SourceOptions::NotifyChanges));
    chkDeleteGhosts->setChecked(source->Has(SourceOptions::DeleteGhosts));

    // Index -1 selects no list entry, so the field holds exactly the source's threshold text.
    cbxUseTemp->setCurrentIndex(-1);
    cbxUseTemp->setEditText(source->TmpFileMaxSizeText());
    lbMaxLevel->setText(Format(lbMaxLevel->text(), 64u));
    edtMaxLevel->setText(QString::number(source->MaxFolderLevel));

    // Called directly so the Verify button's state is right even if setting the user raised no
    // signal.
    cbxUsernameChange();
    // Silent: opening the form shows no message box.
    CheckFolder(true);
    edtFolder->setFocus();
}

// ---------------------------------------------------------------------------
// Checks

void TfrmSourceAdd::CheckFolder(bool silent)
{
    const QString text = edtFolder->text();
    const bool syntaxRight = FolderSyntaxRight(text);
    const bool missing = (bits_ & kFolderMissing) != 0;
    QString reason;
    // Reasons are tried in order, and the first one that applies wins. A missing folder whose
    // account failed to log on reports the logon error instead of "Invalid Folder Name". A folder
    // that exists but lies under another source reports the overlap.
    if (!syntaxRight)
        reason = QStringLiteral("Folder Syntax Error");
    else if (missing && (bits_ & kLogonFailed))
        reason = LogonFailureText(logonError_);
    else if (missing)
        reason = QStringLiteral("Invalid Folder Name");
    else if (!IsPathFreeOfSources(text, source_))
        reason = QStringLiteral("This folder is already included in another source!");

    // Explore depends only on syntax and presence, so it stays usable for a folder that overlaps
    // another source.
    btnExplore->setEnabled(syntaxRight && !missing);
    const bool valid = reason.isEmpty();
    if (valid) {
        // A valid folder restores the Disabled state the source had at open, undoing any earlier
        // non-silent check.
        source_->Set(SourceState::Disabled, (bits_ & kWasDisabled) != 0);
    } else if (!silent) {
        services_.Kit().ShowMsg(Format(u"%s\n\nThis source will be saved and disabled.", reason), 0x10);
        source_->Set(SourceState::Disabled, true);
    }
    btnOk->setDefault(valid);
    // OK stays enabled even on an invalid folder, captioned "Close", so the form can always be
    // left through it. btnOKClick still saves.
    btnOk->setText(valid ? QStringLiteral("OK") : QStringLiteral("Close"));
    btnOk->setEnabled(true);
}

QString TfrmSourceAdd::FolderToStore() const
{
    return source_->FolderFromText(edtFolder->text(), (bits_ & kFolderChosen) != 0);
}

bool TfrmSourceAdd::IsFolderPresent()
{
    // A syntax failure returns without touching kLogonFailed.
    if (!FolderSyntaxRight(edtFolder->text()))
        return false;
    const QString path = FolderToStore();

    TImpersonate impersonate;
    const QString user = cbxUsername->currentText();
    // Credentials are passed only when a user name was typed.
    if (!user.isEmpty())
        impersonate.Init(user, edtUserPWD->text());
    // An account that did not log on leaves the folder unlooked-at: never
    // the program's own account in its place. The user is told that the
    // logon failed, not that the folder is wrong.
    bits_ &= uint8_t(~kLogonFailed);
    if (!impersonate.Begin()) {
        // Read right after the failing Begin, before any other call can change the error code.
        logonError_ = GetLastError();
        bits_ |= kLogonFailed;
        return false;
    }
    // Looked at as a run opens it: from "/" with no link at any depth.
    const bool found = RootFolder::Open(path) != nullptr;
    // End is reached only after a successful Begin.
    impersonate.End();
    return found;
}

uint32_t TfrmSourceAdd::IsUserValid(const QString& user, const QString& password)
{
    // No user means no alternate account: the BadCredentials flag is cleared and the check passes
    // with 0.
    if (user.isEmpty()) {
        source_->Set(SourceState::BadCredentials, false);
        return 0;
    }
    TImpersonate impersonate;
    uint32_t result = impersonate.Verify(user, password);
    // An account of another domain reaches a network folder with its own
    // credentials: the folder itself must answer to it.
    const QString folder = NormalizeFolder(edtFolder->text());
    // The second check runs only if the account was verified and a backslash appears after the
    // first character, as in "DOMAIN\\name" where it is at index 6. The folder must also be
    // syntactically right and on a remote drive.
    if (result == 0 && user.indexOf(u'\\', 1) > 0 && FolderSyntaxRight(folder) &&
        GetDriveType(folder) == DRIVE_REMOTE) {
        if (!impersonate.Init(user, password) || !impersonate.Begin()) {
            result = GetLastError();
        } else {
            TSearchRec rec;
            QString path = folder;
            // A trailing slash is dropped except on "/" itself: "//srv/share/" becomes
            // "//srv/share".
            if (path.size() > 1 && path.endsWith(u'/'))
                path.chop(1);
            result = source_->FileSystem().Exists(rec, path) ? 0 : GetLastError();
            impersonate.End();
        }
    }
    // The result is 0 on success, otherwise an OS error code, which is logged and marks the
    // source.
    source_->Set(SourceState::BadCredentials, result != 0);
    if (result != 0)
        LogError(u"TfrmSourceAdd.IsUserValid", result);
    return result;
}

// ---------------------------------------------------------------------------
// Events

void TfrmSourceAdd::edtFolderChange()
{
    // These bits described the previous text, so they are cleared before the quick check.
    bits_ &= uint8_t(~(kFolderMissing | kLogonFailed));
    // Started only when idle, not restarted. During continuous typing, the presence check runs two
    // seconds after the first change of each burst.
    if (!tmrVerifyPath->isActive())
        tmrVerifyPath->start();
    CheckFolder(true);
}

void TfrmSourceAdd::tmrVerifyPathTimer()
{
    // Stopped first so that the check runs once per start.
    tmrVerifyPath->stop();
    if (IsFolderPresent())
        bits_ &= uint8_t(~kFolderMissing);
    else
        bits_ |= kFolderMissing;
    // Silent, so a folder found missing by the timer shows no message while the user is typing.
    CheckFolder(true);
}

void TfrmSourceAdd::cbxUsernameChange()
{
    btnVerifyUser->setEnabled(!cbxUsername->currentText().isEmpty());
}

void TfrmSourceAdd::btnFolderBrowseClick()
{
    const QString folder = PickFolder(services_, this, QStringLiteral("Select the source's folder"), edtFolder->text());
    if (folder.isEmpty())
        return;
    bits_ |= kFolderChosen;
    edtFolder->setText(folder);
    // Not silent: a folder picked from the browser warns at once if it is invalid.
    CheckFolder(false);
}

void TfrmSourceAdd::btnExploreClick()
{
    services_.OpenExplorer(NormalizeFolder(edtFolder->text()));
}

void TfrmSourceAdd::btnEditPwdMaskClick()
{
    if (edtUserPWD->echoMode() == QLineEdit::Password) {
        // Unmasking a non-empty field empties it, so a stored password is never shown in clear.
        // Masking again keeps whatever was typed.
        if (!edtUserPWD->text().isEmpty())
            edtUserPWD->clear();
        edtUserPWD->setEchoMode(QLineEdit::Normal);
    } else {
        edtUserPWD->setEchoMode(QLineEdit::Password);
    }
}

void TfrmSourceAdd::btnVerifyUserClick()
{
    // Also updates the source's BadCredentials state as a side effect. A code of 0 means passed.
    const uint32_t code = IsUserValid(cbxUsername->currentText(), edtUserPWD->text());
    if (code == 0)
        services_.Kit().ShowMsg(QStringLiteral("User Data Verification: Passed"), 0x40);
    else
        services_.Kit().ShowMsg(LogonFailureText(code), 0x10);
}

void TfrmSourceAdd::EditMaskList(QComboBox* combo, const QString& title)
{
    QString text = combo->currentText();
    // Edits the combo's current text and writes it back only when the editor was confirmed.
    if (EditMaskText(services_.Kit(), this, title, text))
        combo->setEditText(text);
}

void TfrmSourceAdd::btnEditIMIClick()
{
    EditMaskList(cbxFileInclude, QStringLiteral("File Include"));
}

void TfrmSourceAdd::btnEditIMEClick()
{
    EditMaskList(cbxFileExclude, QStringLiteral("File Exclude"));
}

void TfrmSourceAdd::btnEditFMIClick()
{
    EditMaskList(cbxFolderInclude, QStringLiteral("Folder Include"));
}

void TfrmSourceAdd::btnEditFMEClick()
{
    EditMaskList(cbxFolderExclude, QStringLiteral("Folder Exclude"));
}

void TfrmSourceAdd::chkCreateClick()
{
    // Ghost deletion needs Create, so unchecking Create also unchecks DeleteGhosts, and checking
    // DeleteGhosts checks Create.
    if (!chkCreate->isChecked())
        chkDeleteGhosts->setChecked(false);
}

void TfrmSourceAdd::chkDeleteGhostsClick()
{
    if (chkDeleteGhosts->isChecked())
        chkCreate->setChecked(true);
}

void TfrmSourceAdd::chkWriteClick()
{
    // The same pairing as Create and DeleteGhosts: emptying dying folders needs Write.
    if (!chkWrite->isChecked())
        chkEmptyDyingFldrs->setChecked(false);
}

void TfrmSourceAdd::chkEmptyDyingFldrsClick()
{
    if (chkEmptyDyingFldrs->isChecked())
        chkWrite->setChecked(true);
}

void TfrmSourceAdd::chkReadClick()
{
    if (chkRead->isChecked())
        return;
    // Without Read, VerInfo_Null and VerInfo_Use are turned off. VerInfo_UseTS is left as it is.
    chkVerInfo_Null->setChecked(false);
    chkVerInfo_Use->setChecked(false);
}

uint8_t TfrmSourceAdd::VerInfoOptions() const
{
    // Builds the three version-info flags from the boxes into one mask.
    return (chkVerInfo_Use->isChecked() ? uint8_t(SourceOptions::VerInfoUse) : 0) |
           (chkVerInfo_Null->isChecked() ? uint8_t(SourceOptions::VerInfoNull) : 0) |
           (chkVerInfo_UseTS->isChecked() ? uint8_t(SourceOptions::VerInfoUseTS) : 0);
}

void TfrmSourceAdd::CoupleVerInfo(SourceOptions changed)
{
    // Setting a box fires its handler only when its state changes, so the chain of handlers stops
    // once the three values settle.
    const uint8_t options = CoupledVerInfoOptions(VerInfoOptions(), changed);
    chkVerInfo_Use->setChecked((options & uint8_t(SourceOptions::VerInfoUse)) != 0);
    chkVerInfo_Null->setChecked((options & uint8_t(SourceOptions::VerInfoNull)) != 0);
    chkVerInfo_UseTS->setChecked((options & uint8_t(SourceOptions::VerInfoUseTS)) != 0);
}

void TfrmSourceAdd::chkVerInfo_UseClick()
{
    // Checking Use also checks Read. Unchecking Use still recouples the other two.
    if (chkVerInfo_Use->isChecked())
        chkRead->setChecked(true);
    CoupleVerInfo(SourceOptions::VerInfoUse);
}

void TfrmSourceAdd::chkVerInfo_NullClick()
{
    // Unchecking Null or UseTS leaves the other boxes alone. Only checking them raises the rules.
    if (!chkVerInfo_Null->isChecked())
        return;
    chkRead->setChecked(true);
    CoupleVerInfo(SourceOptions::VerInfoNull);
}

void TfrmSourceAdd::chkVerInfo_UseTSClick()
{
    if (!chkVerInfo_UseTS->isChecked())
        return;
    chkRead->setChecked(true);
    CoupleVerInfo(SourceOptions::VerInfoUseTS);
}

void TfrmSourceAdd::btnOKClick()
{
    // Not silent: an invalid folder is reported and the source is disabled, but saving goes on.
    CheckFolder(false);
    source_->SetPath(PathRoot::Folder, FolderToStore());
    source_->SetLabel(edtLabel->text());

    TPassword& credentials = source_->Credentials();
    const QString user = cbxUsername->currentText();
    const QString password = edtUserPWD->text();
    credentials.SetUser(user);
    AddToHistory(services_.HistoryOf(AppServices::History::SourceUsername), user);
    // Nothing is stored without a user name.
    (void)credentials.Encrypt(password);
    // Run for its side effect of setting BadCredentials and logging a failure; the code is not
    // shown here.
    IsUserValid(user, password);

    struct MaskField {
        QComboBox* combo;
        TStringStorage* history;
        uint8_t kind;
        void (Source::*set)(std::unique_ptr<FileMatch>);
    };
    // Each mask combo is paired with its history store, its include or exclude kind, and the
    // Source setter that receives it.
    const MaskField masks[] = {
        {cbxFileInclude, services_.HistoryOf(AppServices::History::SourceInclude), FileMatch::Include,
         &Source::SetFileIncludeMasks},
        {cbxFileExclude, services_.HistoryOf(AppServices::History::SourceExclude), FileMatch::Exclude,
         &Source::SetFileExcludeMasks},
        {cbxFolderInclude, services_.HistoryOf(AppServices::History::SourceFolderInclude), FileMatch::Include,
         &Source::SetFolderIncludeMasks},
        {cbxFolderExclude, services_.HistoryOf(AppServices::History::SourceFolderExclude), FileMatch::Exclude,
         &Source::SetFolderExcludeMasks},
    };
    for (const MaskField& m : masks) {
        const QString text = m.combo->currentText();
        // Every text, even empty, goes to its history and replaces the source's mask list.
        AddToHistory(m.history, text);
        (source_->*m.set)(std::make_unique<FileMatch>(m.kind, text));
    }

    bool number = false;
    const int level = edtMaxLevel->text().toInt(&number);
    // A field that is empty or not a number falls back to 64 before clamping: "" gives 64, and "7"
    // gives ClampFolderLevel(7).
    source_->MaxFolderLevel = ClampFolderLevel(number ? level : 64);
    // A text that is no threshold keeps the previous one.
    source_->SetTmpFileMaxSize(cbxUseTemp->currentText());

    source_->Set(SourceState::AllowCreate, chkCreate->isChecked());
    source_->Set(SourceOptions::AllowRead, chkRead->isChecked());
    source_->Set(SourceOptions::AllowWrite, chkWrite->isChecked());
    source_->Set(SourceOptions::DeleteGhosts, chkDeleteGhosts->isChecked());
    source_->Set(SourceOptions::EmptyDyingFolders, chkEmptyDyingFldrs->isChecked());
    source_->Set(SourceOptions::NotifyChanges, chkLFChanges->isChecked());
    // The same coupling as the boxes use, with Use as the changed option, so the saved flags
    // follow one rule whatever order the boxes were clicked in.
    const uint8_t verInfo = CoupledVerInfoOptions(VerInfoOptions(), SourceOptions::VerInfoUse);
    for (const SourceOptions option :
         {SourceOptions::VerInfoUse, SourceOptions::VerInfoNull, SourceOptions::VerInfoUseTS})
        source_->Set(option, (verInfo & uint8_t(option)) != 0);

    // Stopped so a pending presence check cannot run after the form has closed.
    tmrVerifyPath->stop();
    Tag = 1;
    accept();
}

void TfrmSourceAdd::btnCancelClick()
{
    tmrVerifyPath->stop();
    Tag = 0;
    // Calls the base class directly, since the override below would call back into this method.
    QDialog::reject();
}

void TfrmSourceAdd::reject()
{
    // Escape and other reject paths go through Cancel, so Tag becomes 0 and the timer stops.
    btnCancelClick();
}

void TfrmSourceAdd::aHelpMeExecute()
{
    services_.ShowHelpTopic(this, QStringLiteral("sources.htm"));
}

void TfrmSourceAdd::showEvent(QShowEvent* event)
{
    // The button box makes its OK button the default as it shows when none
    // is: Enter would then press "Close" on a folder that is not valid.
    QDialog::showEvent(event);
    // Run after the base class shows the dialog so OK is the default only when the folder is
    // valid.
    CheckFolder(true);
}

bool TfrmSourceAdd::eventFilter(QObject* watched, QEvent* event)
{
    const auto editorOf = [this](QObject* object) -> void (TfrmSourceAdd::*)() {
        // Returns the list editor for a mask combo or its line edit, or null for any other object.
        for (auto [combo, handler] : {std::pair{cbxFileInclude, &TfrmSourceAdd::btnEditIMIClick},
                                      std::pair{cbxFileExclude, &TfrmSourceAdd::btnEditIMEClick},
                                      std::pair{cbxFolderInclude, &TfrmSourceAdd::btnEditFMIClick},
                                      std::pair{cbxFolderExclude, &TfrmSourceAdd::btnEditFMEClick}})
            if (object == combo || object == combo->lineEdit())
                return handler;
        return nullptr;
    };
    const bool dblClick = event->type() == QEvent::MouseButtonDblClick;
    // F2 is handled on key release.
    const bool f2 = event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2;
    if (dblClick || f2) {
        if (auto handler = editorOf(watched)) {
            (this->*handler)();
            // The event is consumed, so the combo does not also act on the double click or F2.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
