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
        int tag;
    } cases[] = {
        {"invalidate, analyze", &TSourceChanged::btnOpt1, 6},
        {"invalidate", &TSourceChanged::btnOpt2, 2},
        {"ignore", &TSourceChanged::btnOpt3, 1},
        {"cancel", &TSourceChanged::btnCancel, 0},
        {"Escape", nullptr, 0},
    };
    QTemporaryDir folder;
    Source* source = Source::Create(folder.path());
    ASSERT_NE(source, nullptr);
    source->Set(SourceState::Changed, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSourceChanged dialog(window.get());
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
        EXPECT_EQ(dialog.Tag, c.tag);
    }
}

} // namespace
