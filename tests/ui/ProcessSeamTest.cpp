/*
 * Builds a main window over a recording process seam and checks that opening a folder whose name
 * holds spaces, a semicolon and quotes records one call to xdg-open, with that name as its single
 * argument.
 */
#include "UiTest.h"
#include "ui/Main.h"

#include <gtest/gtest.h>

namespace {

TEST(MainWindow, TheFileManagerIsReachedThroughTheSeamWithTheFolderAsOneArgument)
{
    auto seam = std::make_unique<RecordingProcessSeam>();
    RecordingProcessSeam& calls = *seam;
    TfrmMain window(std::move(seam));
    EXPECT_TRUE(window.OpenExplorer("/tmp/a folder; rm -rf \"x\""));
    ASSERT_EQ(calls.calls.size(), 1u);
    EXPECT_EQ(calls.calls[0].program, "xdg-open");
    EXPECT_EQ(calls.calls[0].arguments, QStringList{"/tmp/a folder; rm -rf \"x\""});
}

} // namespace
