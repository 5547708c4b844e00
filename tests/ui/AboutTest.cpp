/*
 * Drives the About box, the bug report dialog and the log parameter dialog with real clicks and
 * keys, and checks what each one asks the outside world to do. The fixture's recording process
 * seam collects the program starts the dialogs request, so no desktop handler is launched. A test
 * reads the single expected call back through OnlyAddress. Fixture tests pass the main window as
 * both parent and services. The last test passes a bare RecordingServices and no parent, to show
 * that the dialogs need nothing more.
 */
#include "MainWindowFixture.h"
#include "ModalHelper.h"
#include "RecordingServices.h"
#include "foundation/Procutils.h"
#include "ui/About.h"
#include "ui/BugReport.h"
#include "ui/LogParam.h"

#include <QLabel>
#include <QTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using AboutBox = MainWindowFixture;

// The one address handed to the desktop so far, or an empty text.
QString OnlyAddress(const RecordingProcessSeam& seam)
{
    // Anything other than exactly one xdg-open call with exactly one argument gives an empty text.
    // A second call or a different program therefore fails the comparisons that follow instead of
    // being read past.
    if (seam.calls.size() != 1 || seam.calls[0].program != "xdg-open" || seam.calls[0].arguments.size() != 1)
        return {};
    return seam.calls[0].arguments[0];
}

TEST_F(AboutBox, ShowsTheProgramsVersion)
{
    // The main window serves both as the parent and as the services the dialog talks to.
    TfrmAbout about(window.get(), *window);
    EXPECT_TRUE(about.lblVersion->text().contains(GetVersionText()));
}

TEST_F(AboutBox, ADoubleClickOnTheCreditLineWritesToTheProjectThroughTheSeam)
{
    TfrmAbout about(window.get(), *window);
    about.show();
    // The credit line reacts to a double click, and the address it hands out is read back from the
    // recorded call.
    DoubleClick(about.lblEMail, about.lblEMail->rect().center());
    const QUrl mail(OnlyAddress(*calls));
    EXPECT_EQ(mail.scheme(), "mailto");
    EXPECT_EQ(mail.path(), "bugs@tessavine.example");
    // The subject is compared fully decoded, so escaped characters in the query do not change the
    // match.
    EXPECT_EQ(QUrlQuery(mail).queryItemValue("subject", QUrl::FullyDecoded), "Tessavine");
}

TEST_F(AboutBox, ARowWithAnAddressOpensItAndNothingElseOpensAnything)
{
    TfrmAbout about(window.get(), *window);
    about.show();
    // Row rectangles are only meaningful once the box is laid out and exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    QTreeWidget* list = about.lvThanks;
    QTreeWidgetItem* withAddress = nullptr;
    QTreeWidgetItem* without = nullptr;
    // Rows are sorted by whether their third column holds an address, keeping the last row of each
    // kind; the test needs at least one of each.
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        (row->text(2).isEmpty() ? without : withAddress) = row;
    }
    ASSERT_TRUE(withAddress && without);
    // The address sits in column 2 but is never shown to the user.
    EXPECT_TRUE(list->isColumnHidden(2));

    DoubleClick(list->viewport(), list->visualItemRect(without).center());
    const QRect last = list->visualItemRect(list->topLevelItem(list->topLevelItemCount() - 1));
    // Half a row below the last row, plus one pixel, lies outside every row. For example, a row
    // with top 40 and height 20 has bottom 59, so y = 59 + 10 + 1 = 70. The next assertion makes
    // sure the tree really has empty space there.
    const QPoint emptySpace(last.center().x(), last.bottom() + last.height() / 2 + 1);
    ASSERT_EQ(list->itemAt(emptySpace), nullptr);
    DoubleClick(list->viewport(), emptySpace);
    // Neither the row without an address nor the empty space may start any program.
    EXPECT_TRUE(calls->calls.empty());

    DoubleClick(list->viewport(), list->visualItemRect(withAddress).center());
    EXPECT_EQ(OnlyAddress(*calls), "https://tessavine.example/");
}

TEST_F(AboutBox, TheEntryPointRunsTheBoxUntilOk)
{
    // The callback clicks OK on the box that Execute shows; Acted confirms that it ran.
    ModalWaiter<TfrmAbout> close([](TfrmAbout& about) { QTest::mouseClick(about.btnOk, Qt::LeftButton); });
    TfrmAbout::Execute(window.get(), *window);
    EXPECT_TRUE(close.Acted());
    // Closing with OK starts nothing.
    EXPECT_TRUE(calls->calls.empty());
}

using BugReport = MainWindowFixture;

TEST_F(BugReport, OkOpensAMailToTheProjectWithTheVersionInItsSubject)
{
    ModalWaiter<TfrmBugReport> confirm([](TfrmBugReport& dialog) {
        // The report text is read-only and ends with the sign-off after three line breaks.
        EXPECT_TRUE(dialog.memText->isReadOnly());
        EXPECT_TRUE(dialog.memText->toPlainText().endsWith("\n\n\nThank you"));
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    });
    TfrmBugReport::Execute(window.get(), *window);
    ASSERT_TRUE(confirm.Acted());
    // Strict parsing makes a badly escaped address invalid, so the next assertion catches it.
    const QUrl mail(OnlyAddress(*calls), QUrl::StrictMode);
    ASSERT_TRUE(mail.isValid());
    EXPECT_EQ(mail.scheme(), "mailto");
    EXPECT_EQ(mail.path(), "bugs@tessavine.example");
    const QUrlQuery query(mail);
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded),
              QStringLiteral("Tessavine: Bug Report [v%1]").arg(GetVersionText()));
    EXPECT_TRUE(query.hasQueryItem("body"));
    EXPECT_EQ(query.queryItemValue("body"), QString());
    // An empty body, written out: "&body" alone is no key and value pair.
    EXPECT_TRUE(OnlyAddress(*calls).endsWith("&body=")) << OnlyAddress(*calls).toStdString();
}

TEST_F(BugReport, CancelAndEscOpenNoMail)
{
    for (const bool esc : {false, true}) {
        // Failures are labelled with the way the dialog was closed.
        SCOPED_TRACE(esc ? "Esc" : "Cancel");
        // A fresh dialog each round means the first close leaves nothing behind for the second.
        TfrmBugReport dialog(window.get(), *window);
        dialog.show();
        if (esc)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
        // Either way of closing hides the dialog and starts no mail.
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_TRUE(calls->calls.empty());
    }
}

} // namespace

// The dialogs need no main window: a recording service is enough.
TEST(DialogsWithoutMainWindow, ReachTheApplicationOnlyThroughTheirServices)
{
    // RecordingServices keeps both the program starts in its seam and the help topics asked for.
    RecordingServices services;
    {
        TfrmAbout about(nullptr, services);
        about.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
        DoubleClick(about.lblEMail, about.lblEMail->rect().center());
        ASSERT_EQ(services.seam.calls.size(), 1u);
        EXPECT_EQ(QUrl(services.seam.calls[0].arguments.value(0)).scheme(), "mailto");
    }
    {
        TfrmLogParam dialog(nullptr, services);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // F1 goes to the focused widget when there is one, otherwise to the dialog itself.
        QTest::keyClick(dialog.focusWidget() ? dialog.focusWidget() : &dialog, Qt::Key_F1);
        // Exactly one topic is requested, and it is log.htm.
        EXPECT_EQ(services.helpTopics, QStringList{"log.htm"});
    }
}
