// What a synchronisation asks of the disk, seen from outside: a run under
// strace shows each file's data flushed before its rename and each folder
// whose entries changed flushed once after its last change; a run killed at
// each step of writing a target in place never leaves it looking newest.
#include "TaskFixture.h"

#include "TracedChild.h"

#include "filesystem/TargetFile.h"

#include <QRegularExpression>
#include <QStandardPaths>

#include <map>

using namespace taskfixture;

namespace {

// The child of these tests: synchronises the folders it is given.
constexpr char kChildVariable[] = "TESSAVINE_DURABILITY_CHILD";

// One system call as strace -f -y saw it: where it began and ended in the
// trace (a call another thread interrupted spans several lines).
struct Call {
    QString name;
    QString args;
    int start = 0;
    int end = 0;
    bool ok = false;
};

std::vector<Call> ReadTrace(const QString& path)
{
    static const QRegularExpression whole(R"(^(\d+) +(\w+)\((.*)\) += (-?\d+))");
    static const QRegularExpression begun(R"(^(\d+) +(\w+)\((.*) <unfinished \.\.\.>$)");
    static const QRegularExpression resumed(R"(^(\d+) +<\.\.\. (\w+) resumed>(.*)\) += (-?\d+))");
    std::vector<Call> calls;
    std::map<QString, size_t> open; // by thread
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    int line = 0;
    while (!file.atEnd()) {
        const QString text = QString::fromUtf8(file.readLine()).trimmed();
        ++line;
        QRegularExpressionMatch m;
        if ((m = whole.match(text)).hasMatch()) {
            calls.push_back({m.captured(2), m.captured(3), line, line, m.captured(4).toInt() >= 0});
        } else if ((m = begun.match(text)).hasMatch()) {
            open[m.captured(1)] = calls.size();
            calls.push_back({m.captured(2), m.captured(3), line, -1, false});
        } else if ((m = resumed.match(text)).hasMatch() && open.count(m.captured(1))) {
            Call& c = calls[open[m.captured(1)]];
            c.args += m.captured(3);
            c.end = line;
            c.ok = m.captured(4).toInt() >= 0;
            open.erase(m.captured(1));
        }
    }
    return calls;
}

// The folder and name of a *at call's descriptor and name arguments
// ("5</x/b>, \"f.txt\"", or an absolute name beside AT_FDCWD).
std::vector<std::pair<QString, QString>> Entries(const Call& c)
{
    static const QRegularExpression entry(R"re(\w+<([^>]*)>, "([^"]*)")re");
    std::vector<std::pair<QString, QString>> found;
    for (auto it = entry.globalMatch(c.args); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(2);
        if (name.startsWith(u'/'))
            found.emplace_back(QFileInfo(name).path(), QFileInfo(name).fileName());
        else
            found.emplace_back(m.captured(1), name);
    }
    return found;
}

// The path of a flushed descriptor ("7</x/b/f.txt>").
QString Flushed(const Call& c)
{
    static const QRegularExpression fd(R"(^\d+<([^>]*)>$)");
    const QRegularExpressionMatch m = fd.match(c.args);
    return m.hasMatch() ? m.captured(1) : QString();
}

bool IsFlush(const Call& c)
{
    return c.ok && (c.name == "fsync" || c.name == "fdatasync");
}

// The calls to trace for CheckDurable.
const char kDurableCalls[] = "trace=fsync,fdatasync,rename,renameat,renameat2,unlinkat,mkdirat,openat";

// A call that changes a folder's entries.
bool ChangesEntries(const Call& c)
{
    if (c.name == "openat")
        return c.args.contains("O_CREAT");
    return c.name == "renameat" || c.name == "renameat2" || c.name == "rename" || c.name == "unlinkat" ||
           c.name == "mkdirat";
}

// Every temporary file of ours renamed into place was flushed before its
// rename, and every folder below top whose entries changed and that is
// still there was flushed once, after its last change. The number of files
// renamed into place.
int CheckDurable(const std::vector<Call>& calls, const QString& top)
{
    std::map<QString, int> changed; // folder: the end of its last change
    int files = 0;
    for (const Call& call : calls) {
        if (!call.ok || !ChangesEntries(call))
            continue;
        const auto entries = Entries(call);
        if (entries.empty()) {
            ADD_FAILURE() << call.args.toStdString();
            continue;
        }
        for (const auto& [folder, name] : entries) {
            if (folder == top || folder.startsWith(top + "/"))
                changed[folder] = call.end;
            if (call.name == "openat")
                break; // the opened file's folder only
        }
        if (call.name.startsWith("rename") && TargetFile::IsTemporaryName(entries[0].second)) {
            // Its data are on disk before its name is.
            const QString temp = entries[0].first + "/" + entries[0].second;
            const bool flushed = std::any_of(calls.begin(), calls.end(), [&](const Call& f) {
                return IsFlush(f) && Flushed(f) == temp && f.end < call.start;
            });
            EXPECT_TRUE(flushed) << "not flushed before its rename: " << temp.toStdString();
            ++files;
        }
    }
    EXPECT_FALSE(changed.empty());
    for (const auto& [folder, last] : changed) {
        if (!QFileInfo::exists(folder))
            continue; // removed itself: its parent holds the change
        int after = 0, all = 0;
        for (const Call& f : calls) {
            if (IsFlush(f) && Flushed(f) == folder) {
                ++all;
                after += f.start > last;
            }
        }
        EXPECT_EQ(after, 1) << "the folder's changes are not flushed once after the last: " << folder.toStdString();
        EXPECT_EQ(all, 1) << folder.toStdString();
    }
    return files;
}

// Runs this test again in a child under strace; args go before the program.
bool RunTraced(const QStringList& straceArgs, const QString& childValue, bool* killed = nullptr)
{
    return RunThisTestTraced(straceArgs, kChildVariable, childValue, killed);
}

class DurabilityTest : public TaskTest {
protected:
    // In the child: analyses the sources given, marks for deletion what is
    // named after '|', then synchronises or, given a destination after a
    // second '|', exports the first source's delta there; the errors go, one
    // a line, to the file named after a third '|'.
    bool RunAsChild()
    {
        if (!qEnvironmentVariableIsSet(kChildVariable))
            return false;
        const QStringList parts = qEnvironmentVariable(kChildVariable).split(u'|');
        Source* first = nullptr;
        for (const QString& source : parts[0].split(u';')) {
            const QStringList s = source.split(u'=');
            Source* made = Source::Create(s[0]);
            made->SetTmpFileMaxSize(s.value(1, "never"));
            first = first ? first : made;
        }
        Analyze();
        for (const QString& marked : parts.value(1).split(u';', Qt::SkipEmptyParts))
            Find(marked)->MarkForDeletion(true);
        const std::vector<QString> errors = parts.value(2).isEmpty()
                                                ? Synchronise()
                                                : RunToEnd(std::make_shared<TTask_Delta>(&tree_, parts[2], first));
        if (!parts.value(3).isEmpty())
            WriteFile(parts[3], QByteArray::fromStdString(Joined(errors)), kNew);
        return true;
    }
};

TEST_F(DurabilityTest, EveryFileIsFlushedBeforeItsRenameAndEveryChangedFolderOnceAfter)
{
    if (RunAsChild())
        return;
    if (QStandardPaths::findExecutable("strace").isEmpty())
        GTEST_SKIP() << "strace is not installed";
    struct Case {
        const char* name;
        const char* sources;
        const char* marked;
    };
    const Case cases[] = {
        // Files new and replaced (b through temporary files, c in place),
        // a new folder chain.
        {"copies", "a;b=always;c=never", ""},
        // Files and a folder removed, nothing written.
        {"deletions only", "a;b", "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString set = Path(QString::fromLatin1(c.name).replace(' ', '_'));
        const bool deleting = *c.marked != 0;
        if (!deleting) {
            WriteFile(set + "/a/r.txt", "new", kNew);
            WriteFile(set + "/a/x/y/f.txt", "deep", kNew);
            WriteFile(set + "/a/x/n.txt", "beside", kNew);
            for (const char* s : {"b", "c"})
                WriteFile(set + "/" + s + "/r.txt", "older", kOld);
        } else {
            for (const char* s : {"a", "b"})
                for (const char* f : {"d/gone.txt", "d/e/gone.txt", "kept.txt"})
                    WriteFile(set + "/" + s + "/" + f, "same", kOld);
        }
        QStringList sources;
        for (const QString& s : QString::fromLatin1(c.sources).split(u';'))
            sources << set + "/" + s;
        const QString trace = set + "/trace.txt";
        ASSERT_TRUE(RunTraced({"-y", "-e", kDurableCalls, "-o", trace},
                              sources.join(u';') + "|" + QString::fromLatin1(c.marked)));
        const int files = CheckDurable(ReadTrace(trace), set);
        if (!deleting)
            EXPECT_GE(files, 6) << "each new and replaced file is renamed into place";
        else
            EXPECT_EQ(files, 0);
    }
}

// The flush of a target folder after its renames fails: every copy renamed
// into it fails, as its name may not be on disk, and the copies elsewhere
// do not.
TEST_F(DurabilityTest, AFailedFlushOfAFolderFailsTheCopiesRenamedIntoIt)
{
    if (RunAsChild())
        return;
    if (QStandardPaths::findExecutable("strace").isEmpty())
        GTEST_SKIP() << "strace is not installed";
    // Through the ring and whole by the small copy, replaced and new.
    const std::vector<std::pair<QString, QByteArray>> files = {
        {"big.bin", QByteArray(1 << 20, 'n')}, {"new.bin", QByteArray(1 << 20, 'w')},
        {"small.txt", "small"}, {"new.txt", "new"}};
    for (const auto& [name, data] : files)
        WriteFile(Path("a/" + name), data, kNew);
    for (const char* s : {"b", "c"}) {
        WriteFile(Path(QString::fromLatin1(s) + "/big.bin"), "older", kOld);
        WriteFile(Path(QString::fromLatin1(s) + "/small.txt"), "older", kOld);
    }
    const QString report = Path("errors.txt");
    ASSERT_TRUE(RunTraced({"-o", "/dev/null", "-P", Path("b"), "-e", "trace=fsync", "-e", "inject=fsync:error=EIO"},
                          Path("a") + ";" + Path("b") + "=always;" + Path("c") + "=always|||" + report));

    QStringList errors = QString::fromUtf8(ReadFile(report)).split(u'\n', Qt::SkipEmptyParts);
    errors.sort();
    ASSERT_EQ(errors.size(), qsizetype(files.size())) << errors.join(u'\n').toStdString();
    for (const QString& e : errors)
        EXPECT_TRUE(e.startsWith("b ") && e.contains(": [out: settling 'temp' file] Error vcl:ReplaceFile."))
            << e.toStdString();
    for (const auto& [name, data] : files)
        EXPECT_EQ(ReadFile(Path("c/" + name)), data) << name.toStdString();
}

// The delta export alike: each file it writes is flushed before its rename,
// and each folder it made or changed (the destination, the export's own
// folders) once after its last change.
TEST_F(DurabilityTest, TheDeltaExportFlushesEveryFileBeforeItsRenameAndEveryFolderOnceAfter)
{
    if (RunAsChild())
        return;
    if (QStandardPaths::findExecutable("strace").isEmpty())
        GTEST_SKIP() << "strace is not installed";
    WriteFile(Path("a/r.txt"), "older", kOld);
    WriteFile(Path("b/r.txt"), "new", kNew);
    WriteFile(Path("b/x/y/f.txt"), "deep", kNew);
    WriteFile(Path("b/x/n.txt"), "beside", kNew);
    for (const char* s : {"a", "b"})
        WriteFile(Path(QString(s) + "/gone.txt"), "same", kOld);
    QDir().mkpath(Path("out"));

    const QString trace = Path("trace.txt");
    ASSERT_TRUE(RunTraced({"-y", "-e", kDurableCalls, "-o", trace},
                          Path("a") + ";" + Path("b") + "|gone.txt|" + Path("out")));

    const QStringList made = QDir(Path("out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    ASSERT_EQ(made.size(), 2) << made.join(", ").toStdString() << ": the export's folder and its list";
    EXPECT_EQ(CheckDurable(ReadTrace(trace), Path("out")), 3) << "each exported file is renamed into place";
}

// Killed at each step of writing a target in place (emptying it, giving the
// copy its time, renaming), the target is whole or no analysis takes it for
// the newest copy.
TEST_F(DurabilityTest, ATargetWrittenInPlaceNeverLooksNewestWhereverTheRunIsKilled)
{
    if (RunAsChild())
        return;
    if (QStandardPaths::findExecutable("strace").isEmpty())
        GTEST_SKIP() << "strace is not installed";
    const QByteArray newData(1 << 20, 'n');
    const QByteArray oldData(2 << 20, 'o');
    WriteFile(Path("a/big.bin"), newData, kNew);
    int kills = 0;
    for (int step = 1; step <= 4; ++step) {
        SCOPED_TRACE(step);
        WriteFile(Path("b/big.bin"), oldData, kOld);
        bool killed = false;
        ASSERT_TRUE(RunTraced({"-o", "/dev/null", "-e",
                               QString("inject=utimensat,ftruncate,renameat,renameat2:signal=SIGKILL:when=%1").arg(step)},
                              Path("a") + ";" + Path("b") + "=never|", &killed));
        kills += killed;

        Source* a = Source::Create(Path("a"));
        Source::Create(Path("b"));
        ASSERT_TRUE(Analyze().empty());
        const Structure* item = Find("big.bin");
        ASSERT_NE(item, nullptr);
        if (ReadFile(Path("b/big.bin")) != newData) {
            EXPECT_EQ(item->Newest(), item->FindLink(a)) << "a part-way target looks newest";
        }
        tree_.Clear();
        DeleteAllSources();
        for (const QString& f : TempFiles(Path("b")))
            QFile::remove(f);
    }
    EXPECT_GT(kills, 0) << "no step killed the run";
}

} // namespace
