/*
 * Checks the log level dialog: its combo opens on the level the settings hold, or on no entry for
 * one beyond its seven; OK sets the chosen level on AppLog at once and a later settings save
 * writes it; OK with no choice keeps an out-of-list level; Cancel and Esc change nothing. The
 * Execute entry point runs the dialog modally, and F1 in it opens the log topic.
 */
#include "MainWindowFixture.h"
#include "ModalHelper.h"
#include "foundation/Log.h"
#include "platform/IniFile.h"
#include "ui/LogParam.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class LogParamDialog : public MainWindowFixture {
protected:
    // The level the settings file holds once the settings are saved.
    int SavedLevel()
    {
        window->Settings()->Save();
        // The -100 default tells a missing key apart from any real level.
        return TIniFile(CFGDATA::SettingsIni()).ReadInteger(QStringLiteral("Log"), QStringLiteral("level"), -100);
    }
};

TEST_F(LogParamDialog, OpensOnTheLogsLevelOrOnNothingForALevelOutsideTheList)
{
    // Level written, then combo index expected: 0, 4 and 6 show at their own index; 9 lies past
    // the seven entries, so nothing is selected (-1).
    const std::pair<int, int> cases[] = {{0, 0}, {4, 4}, {6, 6}, {9, -1}};
    for (const auto& [level, shown] : cases) {
        SCOPED_TRACE(level);
        TIniFile(CFGDATA::SettingsIni()).WriteInteger(QStringLiteral("Log"), QStringLiteral("level"), level);
        // Reloaded so the written level is in effect before the dialog reads it.
        window->Settings()->Load();
        TfrmLogParam dialog(window.get(), *window);
        EXPECT_EQ(dialog.cbxLevel->currentIndex(), shown);
        EXPECT_EQ(dialog.cbxLevel->count(), 7);
    }
}

TEST_F(LogParamDialog, OkSetsTheChosenLevelAtOnceAndTheSettingsSaveIt)
{
    AppLog->SetLevel(0);
    TfrmLogParam dialog(window.get(), *window);
    dialog.show();
    // Index 6 must become level 6.
    dialog.cbxLevel->setCurrentIndex(6);
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(AppLog->Level(), 6);
    EXPECT_TRUE(AppLog->IsEnabled(6));
    EXPECT_EQ(SavedLevel(), 6);
}

TEST_F(LogParamDialog, OkWithoutAChoiceKeepsALevelOutsideTheList)
{
    TIniFile(CFGDATA::SettingsIni()).WriteInteger(QStringLiteral("Log"), QStringLiteral("level"), 9);
    window->Settings()->Load();
    TfrmLogParam dialog(window.get(), *window);
    dialog.show();
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    // An index of -1 is not taken as a level; the 9 read from the settings stays.
    EXPECT_EQ(AppLog->Level(), 9);
    EXPECT_EQ(SavedLevel(), 9);
}

TEST_F(LogParamDialog, CancelAndEscKeepTheLevel)
{
    for (const bool esc : {false, true}) {
        SCOPED_TRACE(esc ? "Esc" : "Cancel");
        AppLog->SetLevel(3);
        TfrmLogParam dialog(window.get(), *window);
        dialog.show();
        // A different entry is picked first, so an unchanged level shows the pick was dropped.
        dialog.cbxLevel->setCurrentIndex(5);
        if (esc)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(AppLog->Level(), 3);
        EXPECT_EQ(SavedLevel(), 3);
    }
}

TEST_F(LogParamDialog, TheEntryPointRunsTheDialogModally)
{
    AppLog->SetLevel(1);
    // Return in the combo accepts the dialog with entry 4.
    ModalWaiter<TfrmLogParam> choose([](TfrmLogParam& dialog) {
        dialog.cbxLevel->setCurrentIndex(4);
        QTest::keyClick(dialog.cbxLevel, Qt::Key_Return);
    });
    TfrmLogParam::Execute(window.get(), *window);
    EXPECT_TRUE(choose.Acted());
    EXPECT_EQ(AppLog->Level(), 4);
}

TEST_F(LogParamDialog, F1ShowsTheLogTopic)
{
    UseHelpFolder();
    TfrmLogParam dialog(window.get(), *window);
    dialog.show();
    // The dialog must be active for the F1 key to reach it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClick(&dialog, Qt::Key_F1);
    EXPECT_EQ(OpenedPage(), std::make_pair(QStringLiteral("log.htm"), QString()));
}

} // namespace
