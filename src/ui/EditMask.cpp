/*
 * Edits a pattern list in a plain-text memo, one pattern per line: SetPatterns turns each ";" into
 * a line break, and GetPatterns joins the lines back with ";" and passes the result through
 * LowerText. LimitLength runs on every edit and holds the memo at kMaxLength characters at most.
 * OK sets Tag to 1; Cancel, Esc and closing all clear the memo and set Tag to 0, so GetPatterns
 * yields "" after a cancel.
 */
#include "ui/EditMask.h"

#include "platform/Text.h"
#include "ui/DialogKit.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kMaxLength = 250;

} // namespace

TfrmEditMask::TfrmEditMask(QWidget* owner, const DialogKit& kit, const QString& title) : QDialog(owner)
{
    setObjectName(QStringLiteral("frmEditMask"));
    setWindowTitle(QStringLiteral("Mask Editor"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint);
    kit.ApplyMainFormLook(this);

    auto* layout = new QVBoxLayout(this);
    lblType = new QLabel(title + QStringLiteral(" patterns list:"), this);
    lblType->setObjectName(QStringLiteral("lblType"));
    layout->addWidget(lblType);
    mmPatterns = new QPlainTextEdit(this);
    mmPatterns->setObjectName(QStringLiteral("mmPatterns"));
    mmPatterns->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmPatterns->setTabChangesFocus(true);
    layout->addWidget(mmPatterns);
    connect(mmPatterns, &QPlainTextEdit::textChanged, this, &TfrmEditMask::LimitLength);

    auto* buttons = DialogKit::OkCancelButtons(this, btnOk, btnCancel);
    btnOk->setDefault(false); // Enter starts a new pattern line
    layout->addWidget(buttons);
    connect(btnOk, &QPushButton::clicked, this, &TfrmEditMask::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmEditMask::btnCancelClick);
    resize(300, 260);
}

void TfrmEditMask::LimitLength()
{
    const QString text = mmPatterns->toPlainText();
    // setPlainText below fires textChanged again and re-enters this method. The shortened text
    // then passes this check, so the method nests only once.
    if (text.size() <= kMaxLength)
        return;
    QTextCursor cursor = mmPatterns->textCursor();
    // The cursor is clamped to the new end: at 260 in a 262-character text it lands at 250.
    const int position = std::min(cursor.position(), kMaxLength);
    mmPatterns->setPlainText(text.left(kMaxLength));
    cursor = mmPatterns->textCursor();
    cursor.setPosition(position);
    mmPatterns->setTextCursor(cursor);
}

void TfrmEditMask::SetPatterns(const QString& text)
{
    QString lines = text;
    lines.replace(QLatin1Char(';'), QLatin1Char('\n'));
    mmPatterns->setPlainText(lines);
}

QString TfrmEditMask::GetPatterns() const
{
    const QString text = mmPatterns->toPlainText();
    if (text.isEmpty())
        return QString();
    QString patterns;
    // A trailing line break leaves an empty last line, so "a\nb\n" becomes "a;b;;".
    for (const QString& line : text.split(QLatin1Char('\n')))
        patterns += line + QLatin1Char(';');
    return LowerText(patterns);
}

void TfrmEditMask::btnOkClick()
{
    Tag = 1;
    done(QDialog::Accepted);
}

void TfrmEditMask::btnCancelClick()
{
    // Cleared so that a caller reading GetPatterns after a cancel gets "".
    mmPatterns->clear();
    Tag = 0;
    done(QDialog::Rejected);
}
