// A copy is dated as the newest copy: a file system that keeps another time
// than the one set (none at all, one wrapped into 32 bits, one clamped to
// its range) gets no copy under the target's name, the failure is listed
// with both times, and the next analysis still takes the newest copy for
// the newest. For each way a file is copied and each route of the target:
// through a temporary file, emptied first, and a new file.
#include "TaskFixture.h"

#include "FuseShares.h"
#include "Tmpfs.h"

#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

using namespace taskfixture;

namespace {

// Copied whole by the small-copy pool, in blocks through the ring, and
// directly between the open files.
struct Way {
    const char* name;
    qsizetype size;
};
constexpr Way kWays[] = {{"whole.bin", 20 << 10}, {"blocks.bin", 200 << 10}, {"direct.bin", 2 << 20}};

// The target sources, each in its own folder: one replacing its old copy
// through a temporary file, one emptying it first, one lacking it.
struct Route {
    const char* name;
    const char* threshold;
    bool holdsOld;
};
constexpr Route kRoutes[] = {{"kept", "always", true}, {"emptied", "never", true}, {"new", "never", false}};

const QString kSettling = QStringLiteral("[out: settling 'temp' file] ");

QDateTime Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// A file's last-write time, and what it holds, as texts a failure shows.
std::string TimeOf(const QString& path)
{
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime).toUTC().toString(Qt::ISODate).toStdString();
}

std::string TimeText(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODate).toStdString();
}

std::string Holds(const QString& path)
{
    const QByteArray data = ReadFile(path);
    return data.size() <= 16 ? data.toStdString() : "<" + std::to_string(data.size()) + " bytes>";
}

// Dates a file with both of its times, as every file system takes it
// (exfat-fuse drops a last-write time set alone).
void Date(const QString& path, const QDateTime& time)
{
    ASSERT_EQ(QProcess::execute("touch", {"-d", "@" + QString::number(time.toSecsSinceEpoch()), path}), 0);
}

bool Quietly(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString NotKept(const QString& set, const QString& kept)
{
    return "The copy was given up: the file system did not keep the time " + set + ", it kept " + kept + ".";
}

std::vector<QString> Sorted(std::vector<QString> texts)
{
    std::sort(texts.begin(), texts.end());
    return texts;
}

// The source whose folder is folder.
Source* SourceAt(const QString& folder)
{
    for (Source* s = NextSource(nullptr); s; s = NextSource(s))
        if (s->GetPath(PathRoot::Folder) == folder + "/")
            return s;
    return nullptr;
}

class KeptTimeTest : public TaskTest {
protected:
    using Release = ReleaseSources;

    // The newest copies in set/a, the targets in targets/<route>; each
    // old copy "old", dated old. Sources by absolute path, so that a child
    // finds the parent's folders.
    static void Lay(const QString& set, const QString& targets, const QDateTime& newest, const QDateTime& old,
                    bool dateBoth = false)
    {
        for (const Way& w : kWays)
            WriteFile(set + "/a/" + w.name, RandomBytes(w.size, quint32(w.size)), newest);
        for (const Route& r : kRoutes) {
            QDir().mkpath(targets + "/" + r.name);
            if (!r.holdsOld)
                continue;
            for (const Way& w : kWays) {
                WriteFile(targets + "/" + r.name + "/" + w.name, "old", old);
                if (dateBoth)
                    Date(targets + "/" + r.name + "/" + w.name, old);
            }
        }
    }

    Source* AddSources(const QString& set, const QString& targets)
    {
        Source* a = Source::Create(set + "/a");
        for (const Route& r : kRoutes)
            Source::Create(targets + "/" + r.name)->SetTmpFileMaxSize(r.threshold);
        return a;
    }

    // Every failure listed is a copy given up for its time, from set to kept.
    static void ExpectGivenUp(const std::vector<QString>& errors, const QString& set, const QString& kept,
                              size_t count)
    {
        EXPECT_EQ(errors.size(), count) << Joined(errors);
        const QString given = NotKept(set, "@");
        const qsizetype at = given.indexOf('@');
        const QRegularExpression text("^\\w+ \\w+\\.bin: " + QRegularExpression::escape(kSettling + given.left(at)) +
                                      kept + QRegularExpression::escape(given.mid(at + 1)) + "$");
        for (const QString& e : errors)
            EXPECT_TRUE(text.match(e).hasMatch()) << e.toStdString();
    }

    // Where a copy was given up the target is as it was, an emptied one
    // stays the empty stand-in dated standIn (invalid: it was not emptied),
    // and no file of the copy is left.
    static void ExpectNoCopyTookTheName(const QString& targets, const QDateTime& old, const QDateTime& standIn)
    {
        for (const Way& w : kWays) {
            SCOPED_TRACE(w.name);
            EXPECT_EQ(Holds(targets + "/kept/" + w.name), "old");
            EXPECT_EQ(TimeOf(targets + "/kept/" + w.name), TimeText(old));
            const QString emptied = targets + "/emptied/" + w.name;
            EXPECT_EQ(Holds(emptied), standIn.isValid() ? "" : "old");
            EXPECT_EQ(TimeOf(emptied), TimeText(standIn.isValid() ? standIn : old));
            EXPECT_FALSE(QFileInfo::exists(targets + "/new/" + w.name));
        }
        EXPECT_TRUE(TempFiles(targets).isEmpty()) << TempFiles(targets).join(' ').toStdString();
    }

    // A new exFAT image and the arguments that mount it with exfat-fuse;
    // empty (the test skipped) without the tools.
    QStringList ExfatFuseStick(const QString& image)
    {
        if (QStandardPaths::findExecutable("mkfs.exfat").isEmpty() ||
            QStandardPaths::findExecutable("mount.exfat-fuse").isEmpty() || !QFileInfo::exists("/dev/fuse"))
            return {};
        const bool made = QProcess::execute("truncate", {"-s", "32M", image}) == 0 && Quietly("mkfs.exfat", {image});
        return made ? QStringList{"-t", "exfat-fuse", "-o", "loop", image} : QStringList{};
    }

    // The next session's analysis takes a's copies for the newest, and
    // deletes nothing.
    void ExpectTheNewestStays(Source* a)
    {
        const std::vector<QString> errors = AnalyzeAfresh();
        EXPECT_TRUE(errors.empty()) << Joined(errors);
        for (const Way& w : kWays) {
            SCOPED_TRACE(w.name);
            ASSERT_NE(Find(w.name), nullptr);
            EXPECT_EQ(Find(w.name)->Newest(), Find(w.name)->FindLink(a)) << "a copy given up is taken for the newest";
            EXPECT_FALSE(Find(w.name)->IsDeleteMarked());
        }
    }
};

constexpr char kNoTimeChild[] = "TESSAVINE_KEPT_TIME_CHILD";

// strace makes every time set in the child a no-op that succeeds, as a file
// system that keeps no time does: each copy would be dated now, the newest
// for the next run. The emptying is refused too (its empty file would be
// dated now), so every target keeps its content. The export writes copies
// the same way.
TEST_F(KeptTimeTest, AFileSystemThatKeepsNoTimeGetsNoCopyDatedNow)
{
    if (qEnvironmentVariableIsSet(kNoTimeChild)) {
        const QString set = qEnvironmentVariable(kNoTimeChild);
        AddSources(set, set);
        Analyze();
        std::vector<QString> errors = Synchronise();
        for (const Route& r : kRoutes)
            for (const Way& w : kWays) {
                const StructLink* copy = Find(w.name)->FindLink(SourceAt(set + "/" + r.name));
                errors.push_back(QString("record %1 %2 %3 %4")
                                     .arg(r.name, w.name)
                                     .arg(copy->Size())
                                     .arg(copy->IsMissing()));
            }
        QDir().mkpath(set + "/out");
        const std::vector<QString> exported =
            RunToEnd(std::make_shared<TTask_Delta>(&tree_, set + "/out", SourceAt(set + "/new")));
        for (const QString& e : exported)
            errors.push_back("export " + e);
        WriteFile(set + "/child.txt", QByteArray::fromStdString(Joined(errors)), kNew);
        return;
    }
    if (QStandardPaths::findExecutable("strace").isEmpty())
        GTEST_SKIP() << "strace is not installed";
    const QString set = Path("set");
    Lay(set, set, kNew, kOld);

    ASSERT_TRUE(RunThisTestTraced({"-o", "/dev/null", "-e", "trace=utimensat", "-e", "inject=utimensat:retval=0"},
                                  kNoTimeChild, set));

    const QStringList lines = QString::fromUtf8(ReadFile(set + "/child.txt")).split('\n', Qt::SkipEmptyParts);
    std::vector<QString> copies, records, exported;
    for (const QString& line : lines)
        (line.startsWith("record ") ? records : line.startsWith("export ") ? exported : copies).push_back(line);
    const QString now = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC";
    ExpectGivenUp(copies, "2021-06-01 12:00:08 UTC", now, 9);
    for (QString& e : exported)
        e.remove(0, int(strlen("export ")));
    ExpectGivenUp(exported, "2021-06-01 12:00:08 UTC", now, 3);
    // Recorded as they stand: nothing given up counts as copied.
    EXPECT_EQ(Joined(Sorted(records)), Joined(Sorted({"record kept whole.bin 3 0", "record kept blocks.bin 3 0",
                                       "record kept direct.bin 3 0", "record emptied whole.bin 3 0",
                                       "record emptied blocks.bin 3 0", "record emptied direct.bin 3 0",
                                       "record new whole.bin 0 1", "record new blocks.bin 0 1",
                                       "record new direct.bin 0 1"})));
    ExpectNoCopyTookTheName(set, kOld, QDateTime());
    QDir out(set + "/out");
    const QStringList made = out.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    ASSERT_EQ(made.size(), 1) << made.join(' ').toStdString();
    EXPECT_TRUE(Snapshot(out.filePath(made[0])).empty()) << "an exported copy kept a time it was not given";

    // Where times take, the next run copies all.
    Source* a = AddSources(set, set);
    ExpectTheNewestStays(a);
    const std::vector<QString> errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    for (const Route& r : kRoutes)
        for (const Way& w : kWays) {
            EXPECT_TRUE(ReadFile(set + "/" + r.name + "/" + w.name) == ReadFile(set + "/a/" + w.name)) << r.name;
            EXPECT_EQ(TimeOf(set + "/" + r.name + "/" + w.name), TimeText(kNew));
        }
}

// ext4 with 128-byte inodes keeps times from 1901-12-13 to 2038-01-19 only:
// a copy dated 2050 is clamped to 2038, earlier than the newest copy, and
// an emptied stand-in is dated 1901, older than every copy. So the target
// emptied first is left as that stand-in, the others as they were, and the
// next run finds the same.
TEST_F(KeptTimeTest, AClampedTimeLeavesTheEmptiedTargetOlderThanEveryCopy)
{
    const QString image = Path("disk.img");
    const bool made = QProcess::execute("truncate", {"-s", "24M", image}) == 0 &&
                      Quietly("mkfs.ext4", {"-q", "-F", "-I", "128", image});
    const ScopedVolume disk(Path("disk"), made ? QStringList{"-o", "loop", image} : QStringList{});
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot loop-mount an ext4 image (needs root with mount rights)";
    const Release release{tree_};
    const QString set = Path("set");
    const QString targets = Path("disk");
    const QDateTime newest = Utc(2050, 1, 1);
    const QDateTime old = Utc(2000, 1, 1);
    const QDateTime floor = Utc(1901, 12, 13, 20, 45, 52);
    Lay(set, targets, newest, old);
    Source* a = AddSources(set, targets);
    ASSERT_TRUE(Analyze().empty());

    ExpectGivenUp(Synchronise(), "2050-01-01 00:00:00 UTC", "2038-01-19 03:14:07 UTC", 9);

    ExpectNoCopyTookTheName(targets, old, floor);
    for (const Way& w : kWays) {
        const StructLink* emptied = Find(w.name)->FindLink(SourceAt(targets + "/emptied"));
        EXPECT_EQ(emptied->Size(), 0u);
        EXPECT_FALSE(emptied->IsMissing()) << "an emptied target taken for a ghost";
    }
    ExpectTheNewestStays(a);
    ExpectGivenUp(Synchronise(), "2050-01-01 00:00:00 UTC", "2038-01-19 03:14:07 UTC", 9);
    ExpectNoCopyTookTheName(targets, old, floor);
    for (const Way& w : kWays)
        EXPECT_TRUE(ReadFile(set + "/a/" + w.name) == RandomBytes(w.size, quint32(w.size))) << w.name;
}

// exfat-fuse drops a last-write time set without the access time, and says
// nothing: the copies would be dated now, and the next run would take the
// stick's copies for the newest. Set together, the times take, and the
// stick mounted again is in step. The newest copies are dated with a
// fraction of a second, which the stick drops at once: within the newest
// rule's tolerance, the time read back stands for the one set.
TEST_F(KeptTimeTest, CopiesOntoAnExfatFuseStickKeepTheirTimes)
{
    const QStringList mount = ExfatFuseStick(Path("stick.img"));
    const QString stick = Path("stick");
    const QString set = Path("set");
    const QDateTime old = Utc(2020, 1, 1, 10, 0, 0);
    const QDateTime newest = kNew.addMSecs(700);
    {
        const ScopedVolume volume(stick, mount);
        if (!volume.Mounted())
            GTEST_SKIP() << "cannot mount an exFAT image with exfat-fuse (needs exfatprogs, exfat-fuse and root)";
        const Release release{tree_};
        Lay(set, stick, newest, old, true);
        AddSources(set, stick);
        ASSERT_TRUE(Analyze().empty());
        const std::vector<QString> errors = Synchronise();
        EXPECT_TRUE(errors.empty()) << Joined(errors);
    }
    // Mounted again, the stick shows what it keeps, not what its driver
    // remembered.
    const ScopedVolume volume(stick, mount);
    ASSERT_TRUE(volume.Mounted());
    const Release release{tree_};
    for (const Route& r : kRoutes)
        for (const Way& w : kWays) {
            SCOPED_TRACE(QString("%1 %2").arg(r.name, w.name).toStdString());
            const QString copy = stick + "/" + r.name + "/" + w.name;
            EXPECT_TRUE(ReadFile(copy) == ReadFile(set + "/a/" + w.name));
            EXPECT_LE(std::abs(QFileInfo(copy).lastModified().secsTo(newest)), 2) << TimeOf(copy);
        }
    AddSources(set, stick);
    const std::vector<QString> errors = Analyze();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    for (const Way& w : kWays)
        EXPECT_TRUE(Find(w.name)->CheckInSync()) << w.name << ": the next run would copy the stick's copy back";
}

// exfat-fuse answers with the time it was given until the stick is mounted
// again: an emptied target dated oldest would read 1980 after a re-plug,
// later than a copy dated before, and win over it. On a FUSE file system a
// copy cut short (here by a full stick) leaves every target as it was,
// whatever its threshold, also after a re-plug.
TEST_F(KeptTimeTest, ACopyCutShortOnAnExfatFuseStickLeavesTheTargetAsItWas)
{
    const QStringList mount = ExfatFuseStick(Path("stick.img"));
    const QString stick = Path("stick");
    const QString set = Path("set");
    const QDateTime old = Utc(2020, 1, 1, 10, 0, 0);
    {
        const ScopedVolume volume(stick, mount);
        if (!volume.Mounted())
            GTEST_SKIP() << "cannot mount an exFAT image with exfat-fuse (needs exfatprogs, exfat-fuse and root)";
        const Release release{tree_};
        Lay(set, stick, kNew, old, true);
        AddSources(set, stick);
        ASSERT_TRUE(Analyze().empty());
        FillUp(stick + "/filler");

        const std::vector<QString> errors = Synchronise();

        EXPECT_EQ(errors.size(), 9u) << Joined(errors);
        ExpectNoCopyTookTheName(stick, old, QDateTime());
    }
    const ScopedVolume volume(stick, mount);
    ASSERT_TRUE(volume.Mounted());
    const Release release{tree_};
    ExpectNoCopyTookTheName(stick, old, QDateTime());
    ExpectTheNewestStays(AddSources(set, stick));
}

// sshfs against OpenSSH's sftp-server (over a pipe: the ssh transport only
// carries the bytes) sends times in 32 bits: a file dated 1969 lands dated
// 2105. No copy takes the name, and the next analysis takes the source's
// copies for the newest.
TEST_F(KeptTimeTest, ATimeSshfsWrapsIsNeverLeftUnderTheName)
{
    const QString served = Path("served");
    const QString share = Path("share");
    QDir().mkpath(served + "/new");
    const ScopedSshfs mounted(served, share);
    if (!mounted.Mounted())
        GTEST_SKIP() << mounted.Reason().toStdString();
    const Release release{tree_};
    const QString set = Path("set");
    const QDateTime moon = Utc(1969, 7, 20, 20, 17, 40);
    for (const Way& w : kWays)
        WriteFile(set + "/a/" + w.name, RandomBytes(w.size, quint32(w.size)), moon);
    Source* a = Source::Create(set + "/a");
    Source::Create(share + "/new");
    ASSERT_TRUE(Analyze().empty());

    ExpectGivenUp(Synchronise(), "1969-07-20 20:17:40 UTC", "2105-08-27 02:45:56 UTC", 3);

    for (const Way& w : kWays)
        EXPECT_FALSE(QFileInfo::exists(served + "/new/" + w.name));
    EXPECT_TRUE(TempFiles(served).isEmpty());
    ExpectTheNewestStays(a);
}

} // namespace
