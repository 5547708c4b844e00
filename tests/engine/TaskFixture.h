#pragma once

// Real folders analysed into a real tree, and the tasks run on real threads.

#include "TreeItems.h"
#include "TestFiles.h"
#include "TracedChild.h"
#include "ThrowawayUser.h"
#include "WaitFor.h"
#include "engine/AnalysisProgress.h"
#include "engine/Task_Delta.h"
#include "engine/Task_Synch.h"
#include "filesystem/Password.h"
#include "filesystem/TargetFile.h"
#include "foundation/Tfile_qzfd.h"
#include "model/Errorlist.h"
#include "model/Sources.h"
#include "model/Structure.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace taskfixture {

using namespace testfiles;

// Every file and folder below folder (folders as "name/" with no content).
inline std::map<QString, QByteArray> Snapshot(const QString& folder)
{
    std::map<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(folder.size() + 1);
        if (it.fileInfo().isDir())
            entries[relative + "/"] = QByteArray();
        else
            entries[relative] = ReadFile(path);
    }
    return entries;
}

// The paths of the temporary files of copies below folder.
inline QStringList TempFiles(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (TargetFile::IsTemporaryName(it.fileName()))
            found << path;
    }
    return found;
}

// Fills the file system of path with a file at path until a write fails.
inline void FillUp(const QString& path)
{
    QFile filler(path);
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    while (filler.write(QByteArray(4096, 'f')) == 4096 && filler.flush()) {
    }
}

// The program-wide data protection, for an account's password, for one test.
struct Protection {
    Protection() { CryptoApi = &crypto; }
    ~Protection() { CryptoApi = nullptr; }
    TCryptoApi crypto;
};

// The source is read and written under the account. The account must reach
// the test's folders; root ignores permissions, the account does not.
inline void UseAccount(Source* source, const QString& name, const QString& password, const QString& testFolder)
{
    QFile::setPermissions(testFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                          QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    source->Credentials().SetUser(name);
    ASSERT_TRUE(source->Credentials().Encrypt(password));
}

inline void UseAccount(Source* source, const ThrowawayUser& user, const QString& testFolder)
{
    UseAccount(source, user.Name(), user.Password(), testFolder);
}

// "source-folder-name path: message", for messages that say where it failed.
inline std::vector<QString> Texts(ErrorList& errors)
{
    std::vector<QString> texts;
    ERRORITEM e;
    while (errors.PopFront(e))
        texts.push_back((e.source ? QDir(e.source->GetPath(PathRoot::Folder)).dirName() : QString()) + " " + e.path +
                        ": " + e.message);
    return texts;
}

inline std::string Joined(const std::vector<QString>& texts)
{
    QString all;
    for (const QString& t : texts)
        all += t + "\n";
    return all.toStdString();
}

// Declared after a volume, lets go of every source, and of what it holds
// open there, before the volume is unmounted, whatever failed.
struct ReleaseSources {
    StructTree& tree;
    ~ReleaseSources()
    {
        FreeSourcesAnts();
        tree.Clear();
        DeleteAllSources();
    }
};

class TaskTest : public ::testing::Test {
protected:
    ~TaskTest() override
    {
        FreeSourcesAnts();
        tree_.Clear(); // copies point at their sources: the tree goes first
        DeleteAllSources();
    }

    QString Path(const QString& relative) const { return dir_.path() + "/" + relative; }

    Source* AddSource(const QString& name, const char* threshold = "never")
    {
        QDir().mkpath(Path(name));
        Source* source = Source::Create(Path(name));
        source->SetTmpFileMaxSize(QString::fromLatin1(threshold));
        return source;
    }

    // Analyses every source; the analysis' own errors.
    std::vector<QString> Analyze()
    {
        auto errors = std::make_shared<ErrorList>();
        auto analyzer = std::make_shared<TThreadAnalyzer>(std::make_shared<ANALYSISPROGRESS>(), errors, tree_,
                                                          nullptr);
        analyzer->Start();
        EXPECT_TRUE(analyzer->WaitFor(60000));
        return Texts(*errors);
    }

    // Analyses every source again from nothing, as the next session would:
    // each one scanned whole, its ghosts marked.
    std::vector<QString> AnalyzeAfresh()
    {
        tree_.Clear();
        for (Source* s = NextSource(nullptr); s; s = NextSource(s))
            s->Set(SourceState::Filled, false);
        return Analyze();
    }

    Structure* Find(const QString& path) const
    {
        return FindItem(tree_, path);
    }

    // Runs the task with fresh records; the records are kept for the test.
    void Start(const std::shared_ptr<TThreadTask>& task)
    {
        progress_ = std::make_shared<TASKPROGRESS>();
        errors_ = std::make_shared<ErrorList>();
        task->Run(nullptr, progress_, errors_);
    }

    // Runs the task to its end; its errors.
    std::vector<QString> RunToEnd(const std::shared_ptr<TThreadTask>& task)
    {
        Start(task);
        EXPECT_TRUE(task->WaitFor(120000)) << "the task did not end";
        return Texts(*errors_);
    }

    std::vector<QString> Synchronise() { return RunToEnd(std::make_shared<TTask_Synch>(&tree_)); }

    // Takes the task lock, as the window's timer does, and keeps it once the
    // first bytes of a copy are done: the copy then stalls in flight at its
    // next progress report until the lock is released.
    bool StallAtFirstBytes(TThreadTask& task)
    {
        task.Lock();
        if (progress_->FileDone > 0)
            return true;
        task.Unlock();
        return false;
    }

    // A copy of the record, taken under the task lock as the window does.
    TASKPROGRESS ProgressOf(TThreadTask& task)
    {
        task.Lock();
        TASKPROGRESS copy = *progress_;
        task.Unlock();
        return copy;
    }

    QTemporaryDir dir_;
    StructTree tree_;
    std::shared_ptr<TASKPROGRESS> progress_;
    std::shared_ptr<ErrorList> errors_;
};

} // namespace taskfixture
