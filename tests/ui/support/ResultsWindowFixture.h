#pragma once

#include "MainWindowFixture.h"
#include "engine/AnalysisProgress.h"
#include "model/Errorlist.h"
#include "model/Sources.h"
#include "ui/SourceNodes.h"
#include "ui/SourceResults.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A main window whose sources are folders of the test's own, analysed by a
// real analysis thread, and the results window a test opens on one of them
// (closed before the main window goes).
class ResultsWindowFixture : public MainWindowFixture {
protected:
    void TearDown() override
    {
        form.reset();
        MainWindowFixture::TearDown();
    }

    QString Path(const QString& relative) const { return dir_.path() + "/" + relative; }

    // A source of a new folder of that name, with its node.
    Source* AddSource(const QString& name)
    {
        QDir().mkpath(Path(name));
        Source* source = Source::Create(Path(name));
        source->RefreshNode(window->SourceNodes());
        return source;
    }

    void Analyze()
    {
        auto analyzer = std::make_shared<TThreadAnalyzer>(std::make_shared<ANALYSISPROGRESS>(),
                                                          std::make_shared<ErrorList>(), *window->Tree(), nullptr);
        analyzer->Start();
        ASSERT_TRUE(analyzer->WaitFor(60000));
        window->RefreshSourceNodes();
    }

    QTemporaryDir dir_;
    std::unique_ptr<TfrmSourceResults> form;
};
