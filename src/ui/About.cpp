/*
 * Builds and runs the about dialog: a picture panel with a bold text title when no picture is
 * available, a group with the version, a credit line and an acknowledgement list, and an OK
 * button. The credit line has no double-click signal, so eventFilter catches its double-click and
 * opens a mail link. Each acknowledgement row keeps its address in a hidden column, which
 * lvThanksDblClick reads. Every address is opened through services_.Seam().OpenAddress.
 */
#include "ui/About.h"

#include "foundation/Procutils.h"
#include "ui/Contact.h"
#include "ui/IconList.h"
#include "ui/AppServices.h"
#include "ui/DialogKit.h"
#include "ui/ProcessSeam.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Index of the hidden third column of lvThanks, where each row keeps the address lvThanksDblClick
// opens; it must match the order of the texts given to each QTreeWidgetItem.
constexpr int kAddressColumn = 2;

// Rows under the mouse read as links: underlined.
class HotTrackDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base fills the option from the index first; the underline is added only while the mouse
    // is over the row, which needs mouse tracking on the view.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (option->state & QStyle::State_MouseOver)
            option->font.setUnderline(true);
    }
};

struct ThanksRow {
    const char* who;
    const char* why;
    const char* address; // empty: nothing to open
};

// Rows with an empty address stay in the list but open nothing on double-click.
const ThanksRow kThanks[] = {
    {"Tessavine", "home page, news and new versions", "https://tessavine.example/"},
    {"Our users", "every clear and careful bug report", ""},
    {"Our testers", "trying each build on real folders", ""},
};

// Sets the Qt object name and returns the same widget, so creating and naming fit in one
// assignment.
template <class W>
W* Named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* owner, AppServices& services)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), services_(services)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("Tessavine's About"));
    services_.Kit().ApplyMainFormLook(this);

    pnlImage = Named(new QFrame(this), "pnlImage");
    pnlImage->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    imgTitle = Named(new QLabel(pnlImage), "imgTitle");
    imgTitle->setAlignment(Qt::AlignCenter);
    const QPixmap picture = AboutPicture();
    if (!picture.isNull()) {
        imgTitle->setPixmap(picture);
    } else {
        // Without its picture the box still says what it is about.
        QFont big = imgTitle->font();
        big.setPointSizeF(big.pointSizeF() * 2);
        big.setBold(true);
        imgTitle->setFont(big);
        imgTitle->setText(QStringLiteral("Tessavine"));
        // A margin of one line height keeps the text title off the panel edges.
        imgTitle->setMargin(fontMetrics().height());
    }
    auto* imageLayout = new QVBoxLayout(pnlImage);
    imageLayout->setContentsMargins(2, 2, 2, 2);
    imageLayout->addWidget(imgTitle);

    gbxData = Named(new QGroupBox(QStringLiteral("The File Synchronizer"), this), "gbxData");
    lblVersion = Named(new QLabel(QStringLiteral("Version %1").arg(GetVersionText()), gbxData), "lblVersion");
    lblVersion->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblEMail = Named(new QLabel(QStringLiteral("Written by the Tessavine developers, %1").arg(ContactAddress()), gbxData),
                     "lblEMail");
    lblEMail->setToolTip(QStringLiteral("double-click to send an eMail"));
    lblEMail->setCursor(Qt::PointingHandCursor);
    // QLabel has no double-click signal, so the label's events pass through eventFilter.
    lblEMail->installEventFilter(this);

    lvThanks = Named(new QTreeWidget(gbxData), "lvThanks");
    lvThanks->setColumnCount(3);
    lvThanks->setHeaderLabels({QStringLiteral("Thanks to ..."), QStringLiteral("Reason"), QString()});
    lvThanks->setColumnHidden(kAddressColumn, true);
    lvThanks->setRootIsDecorated(false);
    lvThanks->setItemsExpandable(false);
    lvThanks->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvThanks->setSelectionMode(QAbstractItemView::SingleSelection);
    lvThanks->setFocusPolicy(Qt::NoFocus);
    lvThanks->header()->setSectionsClickable(false);
    lvThanks->header()->setSectionsMovable(false);
    lvThanks->setToolTip(QStringLiteral("double-click to go to the Home Pages"));
    // Mouse tracking makes the view report hovering without a pressed button, which
    // HotTrackDelegate needs to see State_MouseOver.
    lvThanks->setMouseTracking(true);
    lvThanks->viewport()->setCursor(Qt::PointingHandCursor);
    lvThanks->setItemDelegate(new HotTrackDelegate(lvThanks));
    for (const ThanksRow& row : kThanks)
        new QTreeWidgetItem(lvThanks, {QString::fromUtf8(row.who), QString::fromUtf8(row.why), QString::fromUtf8(row.address)});
    lvThanks->resizeColumnToContents(0);
    // Widens column 0 by two average characters but to at least 15 characters: with a 7-pixel
    // average and a 60-pixel fit, max(74, 105) gives 105.
    lvThanks->setColumnWidth(0, std::max(lvThanks->columnWidth(0) + fontMetrics().averageCharWidth() * 2,
                                         fontMetrics().averageCharWidth() * 15));
    lvThanks->resizeColumnToContents(1);
    const int rowHeight = lvThanks->sizeHintForRow(0);
    // Room for the header, every row plus one spare row, and both frame edges: a 24-pixel header,
    // three 20-pixel rows and a 1-pixel frame give 24 + 80 + 2 = 106.
    lvThanks->setFixedHeight(lvThanks->header()->sizeHint().height() + rowHeight * (int(std::size(kThanks)) + 1) +
                             2 * lvThanks->frameWidth());
    connect(lvThanks, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row) { lvThanksDblClick(row); });

    auto* dataLayout = new QVBoxLayout(gbxData);
    dataLayout->addWidget(lblVersion);
    dataLayout->addWidget(lblEMail);
    dataLayout->addWidget(lvThanks);

    btnOk = Named(new QPushButton(QStringLiteral("OK"), this), "btnOk");
    btnOk->setDefault(true);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(btnOk, QDialogButtonBox::AcceptRole);
    buttons->setCenterButtons(true);
    connect(btnOk, &QPushButton::clicked, this, &TfrmAbout::btnOkClick);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pnlImage);
    layout->addWidget(gbxData);
    layout->addWidget(buttons);
    // SetFixedSize holds the dialog at its layout's size hint, so it cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // At least both visible columns plus six average characters wide.
    setMinimumWidth(lvThanks->columnWidth(0) + lvThanks->columnWidth(1) + 6 * fontMetrics().averageCharWidth());
}

void TfrmAbout::Execute(QWidget* owner, AppServices& services)
{
    // The dialog lives on the stack, so it is freed as soon as exec returns.
    TfrmAbout dialog(owner, services);
    dialog.exec();
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* event)
{
    // Only the credit label's double-click is consumed; every other event goes to the base filter.
    if (watched == lblEMail && event->type() == QEvent::MouseButtonDblClick) {
        lblEMailDblClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmAbout::btnOkClick()
{
    accept();
}

void TfrmAbout::lblEMailDblClick()
{
    services_.Seam().OpenAddress(ContactMailLink(QStringLiteral("Tessavine"), false));
}

void TfrmAbout::lvThanksDblClick(QTreeWidgetItem* row)
{
    // Empty space, or a row without an address, opens nothing.
    if (!row)
        return;
    // The hidden column holds an empty text for rows without an address.
    const QString address = row->text(kAddressColumn);
    if (!address.isEmpty())
        services_.Seam().OpenAddress(address);
}
