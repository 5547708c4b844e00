/*
 * Builds and runs the dialog that lists the sources marked Changed and turns the button the person
 * presses into an Answer. The constructor fills the list by walking the source chain. Ask makes
 * the dialog, runs exec and returns Choice. exec skips showing the dialog when the list is empty,
 * so Choice keeps its Stop default. Each option button sets Choice before accepting, while Cancel
 * and Esc both go through reject, which sets Stop.
 */
#include "ui/SourceChanged.h"

#include "model/Sources.h"
#include "ui/AppServices.h"
#include "ui/DialogKit.h"
#include "ui/IconList.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

// These flags keep a title bar but no close or system buttons, so the dialog ends only through its
// buttons or Esc.
TSourceChanged::TSourceChanged(QWidget* owner, AppServices& services)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), services_(services)
{
    setObjectName(QStringLiteral("SourceChanged"));
    setWindowTitle(QStringLiteral("Source Changed"));
    services_.Kit().ApplyMainFormLook(this);

    Label1 = new QLabel(QStringLiteral("The following folders seem to be  changed:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    lbxSources = new QListWidget(this);
    lbxSources->setObjectName(QStringLiteral("lbxSources"));
    Label2 = new QLabel(QStringLiteral("In order to continue the synchronization you can:"), this);
    Label2->setObjectName(QStringLiteral("Label2"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(lbxSources, 1);
    layout->addWidget(Label2);
    // Full-width buttons, image on the left, text after it.
    const auto button = [this, layout](QPushButton*& b, const char* name, const QString& text, int image) {
        b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        // No button takes Enter by focus; btnOpt1 is made the default below, so Enter picks the
        // recommended option.
        b->setAutoDefault(false);
        b->setIcon(services_.Icons().Icon(image));
        b->setStyleSheet(QStringLiteral("text-align: left; padding: 4px 8px;"));
        layout->addWidget(b);
    };
    button(btnOpt1, "btnOpt1", QStringLiteral("invalidate, analyze them, and try again. (recommended)"), 26);
    button(btnOpt2, "btnOpt2", QStringLiteral("invalidate them, and try again."), 32);
    button(btnOpt3, "btnOpt3", QStringLiteral("ignore them, and continue. (deprecated)"), 27);
    button(btnCancel, "btnCancel", QStringLiteral("cancel."), 25);
    btnOpt1->setDefault(true);
    setMinimumWidth(480);

    connect(btnOpt1, &QPushButton::clicked, this, &TSourceChanged::btnOpt1Click);
    connect(btnOpt2, &QPushButton::clicked, this, &TSourceChanged::btnOpt2Click);
    connect(btnOpt3, &QPushButton::clicked, this, &TSourceChanged::btnOpt3Click);
    connect(btnCancel, &QPushButton::clicked, this, &TSourceChanged::reject);

    // Only sources in the Changed state are listed, each by its DisplayText(60); with none listed,
    // exec returns at once.
    for (Source* s = NextSource(nullptr); s; s = NextSource(s))
        if (s->Has(SourceState::Changed))
            lbxSources->addItem(s->DisplayText(60));
}

TSourceChanged::Answer TSourceChanged::Ask(QWidget* owner, AppServices& services)
{
    TSourceChanged dialog(owner, services);
    dialog.exec();
    return dialog.Choice;
}

int TSourceChanged::exec()
{
    // Rejected without showing and without calling reject, so Choice keeps its initial Stop.
    if (lbxSources->count() == 0)
        return QDialog::Rejected;
    return QDialog::exec();
}

void TSourceChanged::btnOpt1Click()
{
    Choice = Answer::InvalidateAndAnalyse;
    accept();
}

void TSourceChanged::btnOpt2Click()
{
    Choice = Answer::Invalidate;
    accept();
}

void TSourceChanged::btnOpt3Click()
{
    Choice = Answer::Continue;
    accept();
}

// Cancel's click and Esc both arrive here, so every way out other than the three option buttons
// answers Stop.
void TSourceChanged::reject()
{
    Choice = Answer::Stop;
    QDialog::reject();
}
