#pragma once

#include "UiTest.h"
#include "model/Config_data.h"
#include "ui/Htmlhlp.h"
#include "ui/Main.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

// A double click as the user makes it: press, release, then the second press
// (the views act on the second press only after a first one on the same row).
inline void DoubleClick(QWidget* widget, QPoint pos)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, pos);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, pos);
}

// A main window on a fresh settings file with a recording process seam, and
// help pages in a folder of the test's own.
class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(CFGDATA::SettingsIni());
        auto seam = std::make_unique<RecordingProcessSeam>();
        calls = seam.get();
        window = std::make_unique<TfrmMain>(std::move(seam));
        calls->calls.clear();
    }
    void TearDown() override
    {
        if (window && help)
            ownHelpSlot_ = window->ReplaceHelp(ownHelpSlot_);
        window.reset();
    }

    // Points the main window's help at a folder of this test.
    void UseHelpFolder()
    {
        ASSERT_TRUE(helpRoot_.isValid());
        const QString folder = helpRoot_.path() + QStringLiteral("/tessavine-help");
        ASSERT_TRUE(QDir().mkpath(folder));
        help = std::make_unique<THtmlHelpX>(folder, *calls);
        ownHelpSlot_ = help.get();
        ownHelpSlot_ = window->ReplaceHelp(ownHelpSlot_);
    }

    // The local file and the anchor of the one help page opened so far.
    std::pair<QString, QString> OpenedPage() const
    {
        if (calls->calls.size() != 1 || calls->calls[0].arguments.size() != 1)
            return {};
        const QUrl url(calls->calls[0].arguments[0]);
        return {QDir(help->File()).relativeFilePath(url.toLocalFile()), url.fragment()};
    }

    RecordingProcessSeam* calls = nullptr;
    std::unique_ptr<TfrmMain> window;
    std::unique_ptr<THtmlHelpX> help;

private:
    QTemporaryDir helpRoot_;
    THtmlHelpX* ownHelpSlot_ = nullptr;
};
