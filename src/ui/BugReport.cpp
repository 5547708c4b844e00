/*
 * Shows fixed advice on writing a problem report in a read-only text box sized to fit it. On OK it
 * hands a mailto address, whose subject carries the program's version, to the desktop through the
 * services' process seam. The constructor builds the whole dialog, and Execute runs one instance
 * modally on the stack. Esc and Cancel both end in QDialog::reject.
 */
#include "ui/BugReport.h"

#include "foundation/Procutils.h"
#include "ui/Contact.h"
#include "ui/AppServices.h"
#include "ui/DialogKit.h"
#include "ui/ProcessSeam.h"

#include <QDialogButtonBox>
#include <QTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Each entry is one shown line; an empty string gives a blank line, since the lines are joined
// with newlines.
const char* const kInstructions[] = {
    "This report is used to help me to track down the problems you may find ",
    "by using this program, and (hopefully) fix them.",
    "",
    "Before you begin, you have to keep in mind just few things:",
    "",
    "- this is useful, if you have clear what is occurred and you can describe it.",
    "Something like \"It's dead\" is completly useless.",
    "If you have found how to cause the problem, write it.",
    "",
    "- don't attach screenshots for nothing.  If you have to, the images must be ",
    "smaller than 100 Kb in (.jpg or .png).  Bigger files or different formats will ",
    "delete the report.",
    "",
    "",
    "Thank you",
};

} // namespace

// These window flags give a title bar without the system buttons, so the dialog ends only through
// its buttons or Esc.
TfrmBugReport::TfrmBugReport(QWidget* owner, AppServices& services)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), services_(services)
{
    setObjectName(QStringLiteral("frmBugReport"));
    setWindowTitle(QStringLiteral("Bug Report Instructions"));
    services_.Kit().ApplyMainFormLook(this);

    QStringList lines;
    for (const char* line : kInstructions)
        lines << QString::fromUtf8(line);
    memText = new QTextEdit(this);
    memText->setObjectName(QStringLiteral("memText"));
    memText->setReadOnly(true);
    memText->setAcceptRichText(false);
    memText->setFocusPolicy(Qt::NoFocus);
    memText->setLineWrapMode(QTextEdit::NoWrap);
    memText->setPlainText(lines.join(u'\n'));
    // Room for every line as written, without scroll bars.
    memText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With NoWrap, the document's width is that of its longest line. Adding both frame sides and
    // one average character keeps the last glyphs from being clipped.
    const QSize text = memText->document()->size().toSize();
    const int frame = 2 * memText->frameWidth();
    memText->setFixedSize(text.width() + frame + memText->fontMetrics().averageCharWidth(), text.height() + frame);

    auto* buttons = DialogKit::OkCancelButtons(this, btnOk, btnCancel);
    connect(btnOk, &QPushButton::clicked, this, &TfrmBugReport::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmBugReport::btnCancelClick);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(memText);
    layout->addWidget(buttons);
    // SetFixedSize makes the dialog take its layout's size hint and keeps the user from resizing
    // it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TfrmBugReport::Execute(QWidget* owner, AppServices& services)
{
    TfrmBugReport dialog(owner, services);
    dialog.exec();
}

QString TfrmBugReport::ReportMailLink()
{
    return ContactMailLink(QStringLiteral("Tessavine: Bug Report [v%1]").arg(GetVersionText()), true);
}

void TfrmBugReport::btnOkClick()
{
    // The desktop reports a missing mail client itself; the box closes anyway.
    services_.Seam().OpenAddress(ReportMailLink());
    accept();
}

void TfrmBugReport::btnCancelClick()
{
    QDialog::reject();
}

void TfrmBugReport::reject()
{
    btnCancelClick();
}
