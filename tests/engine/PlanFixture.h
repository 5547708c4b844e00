#pragma once

// What the tests of the plan share: the text of a whole plan, and a project
// of sources in real folders, analysed and synchronised as the windows do.

#include "engine/AnalysisProgress.h"
#include "engine/Task_Synch.h"

#include "TestFiles.h"
#include "model/Errorlist.h"
#include "model/Project.h"
#include "model/Sources.h"
#include "model/Structure.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

// Everything a plan rests on, one line per item and per copy, then each
// source's state and counters. A folder's time is not: a synchronisation
// changes it on sources it does not read again.
inline std::string PlanText(const StructTree& tree)
{
    std::string out;
    for (const Structure* item = tree.Next(nullptr, StructTree::AllLevels); item;
         item = tree.Next(item, StructTree::AllLevels)) {
        const StructLink* newest = item->Newest();
        out += item->GetPath().toStdString() + (item->IsFolder() ? "/" : "") +
               (item->IsDeleteMarked() ? " DELETE" : "") + " newest=" +
               (newest ? newest->GetSource()->Label().toStdString() : "-") + "\n";
        std::map<uint32_t, std::string> copies; // by source, in list order
        for (const StructLink* l = item->FirstLink(); l; l = l->Next()) {
            const std::string flags = std::string(l->CanCreate() ? "c" : "") + (l->CanRead() ? "r" : "") +
                                      (l->CanWrite() ? "w" : "") + (l->IsOverwriteMarked() ? "o" : "");
            copies[l->GetSource()->DisplayNumber()] =
                "  " + l->GetSource()->Label().toStdString() +
                (l->IsMissing()  ? " missing"
                 : item->IsFolder() ? " present"
                                    : " t=" + std::to_string(l->Time()) + " s=" + std::to_string(l->Size())) +
                " [" + flags + "] status=" + std::to_string(int(l->Status())) + "\n";
        }
        for (const auto& [number, line] : copies)
            out += line;
    }
    for (const Source* s = NextSource(nullptr); s; s = NextSource(s)) {
        out += s->Label().toStdString() + (s->IsFilled() ? " filled" : " empty");
        for (const SourceCounter* c : {&s->Deleting, &s->Missing, &s->Outdated, &s->Updated})
            out += " " + std::to_string(c->files) + "/" + std::to_string(c->bytes);
        out += "\n";
    }
    return out;
}

// Sources in folders of a temporary folder, the merged tree and the project
// over them. Sources are global: one such project at a time.
class PlanProject {
public:
    PlanProject() = default;
    PlanProject(const PlanProject&) = delete;
    PlanProject& operator=(const PlanProject&) = delete;
    ~PlanProject() { Close(); }

    // Every source and item gone.
    void Close()
    {
        tree_.Clear();
        DeleteAllSources();
    }

    Source* AddSource(const QString& label)
    {
        const QString folder = dir_.path() + "/" + label;
        QDir().mkpath(folder);
        Source* s = Source::Create(folder);
        s->SetLabel(label);
        return s;
    }
    static QString On(const Source* s, const QString& relative) { return s->GetPath(PathRoot::Folder) + relative; }

    // The analysis thread run to its end; its errors are dropped.
    void Analyze()
    {
        auto analyzer =
            std::make_shared<TThreadAnalyzer>(std::make_shared<ANALYSISPROGRESS>(), errors_, tree_, nullptr);
        analyzer->Start();
        ASSERT_TRUE(analyzer->WaitFor(60000));
        DropErrors();
    }
    // A full analysis of a tree that knows nothing of the user's choices,
    // as a project opened afresh has it.
    void FreshFullAnalysis()
    {
        project_.InvalidateAll();
        tree_.Clear();
        Analyze();
    }
    // A synchronisation of the tree as it is; the errors it listed.
    QStringList Synchronise()
    {
        auto task = std::make_shared<TTask_Synch>(&tree_);
        task->Run(nullptr, std::make_shared<TASKPROGRESS>(), errors_);
        EXPECT_TRUE(task->WaitFor(60000));
        FreeSourcesAnts();
        return DropErrors();
    }
    // The source editor's OK: the new settings are in the source already.
    void EndEdit(Source* s) { project_.EndEdit(*s, Project::Edit::Change, true); }
    bool Invalidate(Source* s)
    {
        return project_.Invalidate(*s, [] { return true; });
    }

    QTemporaryDir dir_;
    StructTree tree_;
    Project project_{tree_, nullptr, {}};
    std::shared_ptr<ErrorList> errors_ = std::make_shared<ErrorList>();

private:
    QStringList DropErrors()
    {
        QStringList messages;
        ERRORITEM e;
        while (errors_->PopFront(e))
            messages << e.message;
        return messages;
    }
};
