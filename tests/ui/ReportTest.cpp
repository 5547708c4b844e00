// The report window: its verdicts, the saved text and the folder a double
// click opens.

#include "MainWindowFixture.h"
#include "TestFiles.h"
#include "model/Errorlist.h"
#include "model/Sources.h"
#include "ui/Report.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// Each test builds a TfrmReport over the fixture's main window and then reads its widgets and
// methods directly.
class ReportTest : public MainWindowFixture {
protected:
    // Holds the source folders and the saved report; QTemporaryDir removes it when the fixture is
    // destroyed.
    QTemporaryDir dir_;
};

TEST_F(ReportTest, WithoutErrorsItGivesTheVerdictAndTheTime)
{
    // Both verdicts are checked: with no error list, the one row's text depends only on
    // nothingDone.
    for (const bool nothingDone : {true, false}) {
        TfrmReport report(window.get(), *window, nothingDone, 3723456, nullptr);
        // The time is given in milliseconds: 3723456 ms is 1 h 2 min 3.456 s, shown as 1:02:03, so
        // the fraction is dropped.
        EXPECT_EQ(report.lbTime->text(), "Task Completion Time:  1:02:03");
        ASSERT_EQ(report.tvError->topLevelItemCount(), 1);
        EXPECT_EQ(report.tvError->topLevelItem(0)->text(0),
                  nothingDone ? "Sources are already updated!" : "Operation completed successfully");
        // With no errors and no cancel line there is nothing to save.
        EXPECT_FALSE(report.btnSave->isEnabled());
    }
}

// A cancelled run is never given a verdict: its line comes first, then its
// errors, whether it did anything or not.
TEST_F(ReportTest, ACancelledRunShowsItsLineBeforeItsErrorsAndNoVerdict)
{
    const QString line = "Operation cancelled: 3 copies and 1 deletions were not done.";
    for (const bool withError : {false, true}) {
        for (const bool nothingDone : {true, false}) {
            SCOPED_TRACE(std::string(withError ? "an error" : "no error") + (nothingDone ? ", nothing done" : ""));
            ErrorList errors;
            if (withError)
                errors.Add(nullptr, "big.bin", "[in: Reading file] Aborted");
            TfrmReport report(window.get(), *window, nothingDone, 0, &errors, line);
            // There is one row for the cancel line, plus one for big.bin when the error was added.
            ASSERT_EQ(report.tvError->topLevelItemCount(), withError ? 2 : 1);
            EXPECT_EQ(report.tvError->topLevelItem(0)->text(0).toStdString(), line.toStdString());
            // The cancel line is a plain row with no detail lines under it.
            EXPECT_EQ(report.tvError->topLevelItem(0)->childCount(), 0);
            if (withError) {
                EXPECT_EQ(report.tvError->topLevelItem(1)->text(0), "big.bin");
            }
            // Save is enabled for a cancelled run even when no error was listed, since the cancel
            // line is itself saved.
            EXPECT_TRUE(report.btnSave->isEnabled());
        }
    }
}

TEST_F(ReportTest, TheSavedFileHoldsTwoErrorsInUtf16WithoutAMark)
{
    QDir().mkpath(dir_.path() + "/Src");
    Source* source = Source::Create(dir_.path() + "/Src");
    ErrorList errors;
    errors.Add(source, "Docs/Plan.TXT", "Error vcl:ReadFile.5: Permission denied");
    errors.Add(nullptr, "x", "no source");
    TfrmReport report(window.get(), *window, false, 1000, &errors);
    // The constructor takes the entries out of the list it is given, leaving it with a count of 0.
    EXPECT_EQ(errors.Count(), 0);
    EXPECT_TRUE(report.btnSave->isEnabled());
    const QString file = dir_.path() + "/report.txt";
    ASSERT_TRUE(report.SaveToFile(file));
    // Each entry opens with a dash line and its path, then an [error] line; the [source] line
    // appears only for the entry with a source, and every line ends in CRLF.
    const QString expected = "----------\r\nDocs/Plan.TXT\r\n [error]: Error vcl:ReadFile.5: Permission denied\r\n"
                             " [source]: " + source->DisplayText(60) + "\r\n\r\n\r\n"
                             "----------\r\nx\r\n [error]: no source\r\n\r\n";
    QByteArray bytes;
    // Builds UTF-16 little-endian by hand, low byte then high byte, so the expected bytes start
    // with no byte-order mark.
    for (const QChar c : expected) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    EXPECT_EQ(testfiles::ReadFile(file), bytes);
}

TEST_F(ReportTest, ADoubleClickOpensTheItemsFolderOnItsSource)
{
    QDir().mkpath(dir_.path() + "/Src/Docs/Sub");
    Source* source = Source::Create(dir_.path() + "/Src");
    ErrorList errors;
    errors.Add(source, "Docs/Sub/Plan.TXT", "failed");
    errors.Add(source, "Top.txt", "failed");
    TfrmReport report(window.get(), *window, false, 0, &errors);
    ASSERT_EQ(report.tvError->topLevelItemCount(), 2);
    // The first row needs a detail child so that the double click on a detail line below has a
    // target.
    ASSERT_GT(report.tvError->topLevelItem(0)->childCount(), 0);
    // Clears the recorded calls so that only the three double clicks below can add to them.
    calls->calls.clear();
    report.tvErrorDblClick(report.tvError->topLevelItem(0));
    report.tvErrorDblClick(report.tvError->topLevelItem(1));
    report.tvErrorDblClick(report.tvError->topLevelItem(0)->child(0)); // a detail line: nothing
    ASSERT_EQ(calls->calls.size(), 2u);
    // A file in Docs/Sub opens that subfolder under the source's folder; Top.txt, at the top,
    // opens the source's folder itself.
    EXPECT_EQ(calls->calls[0].arguments, QStringList{source->GetPath(PathRoot::Folder) + "Docs/Sub/"});
    EXPECT_EQ(calls->calls[1].arguments, QStringList{source->GetPath(PathRoot::Folder)});
}

} // namespace
