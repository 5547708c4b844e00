// The changed-sources dialog: each way out hands back its own answer.

#include "MainWindowFixture.h"
#include "ModalHelper.h"
#include "model/Sources.h"
#include "ui/SourceChanged.h"

#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

using SourceChangedTest = MainWindowFixture;

TEST_F(SourceChangedTest, EachWayOutHandsBackItsAnswer)
{
    const struct {
        const char* name;
        QPushButton* TSourceChanged::*button; // null: Escape
        TSourceChanged::Answer answer;
    } cases[] = {
        {"invalidate, analyze", &TSourceChanged::btnOpt1, TSourceChanged::Answer::InvalidateAndAnalyse},
        {"invalidate", &TSourceChanged::btnOpt2, TSourceChanged::Answer::Invalidate},
        {"ignore", &TSourceChanged::btnOpt3, TSourceChanged::Answer::Continue},
        {"cancel", &TSourceChanged::btnCancel, TSourceChanged::Answer::Stop},
        {"Escape", nullptr, TSourceChanged::Answer::Stop},
    };
    QTemporaryDir folder;
    Source* source = Source::Create(folder.path());
    ASSERT_NE(source, nullptr);
    source->Set(SourceState::Changed, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSourceChanged dialog(window.get(), *window);
        ModalWaiter<TSourceChanged> answer([&c](TSourceChanged& d) {
            if (c.button) {
                (d.*c.button)->click();
                return;
            }
            QWidget* focused = QApplication::focusWidget();
            QTest::keyClick(focused ? focused : &d, Qt::Key_Escape);
        });
        dialog.exec();
        EXPECT_TRUE(answer.Acted());
        EXPECT_EQ(dialog.lbxSources->count(), 1);
        EXPECT_EQ(dialog.Choice, c.answer);
    }
}

} // namespace
