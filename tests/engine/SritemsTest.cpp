// The copy pipeline: one reader feeding several writers over the block ring,
// on real ants, between real folders.
#include "engine/Sritems.h"

#include "TaskFixture.h"
#include "TestFiles.h"
#include "Tmpfs.h"
#include "engine/AnalysisProgress.h"
#include "engine/Tant.h"
#include "filesystem/Fsi.h"
#include "model/Errorlist.h"
#include "model/Sources.h"
#include "model/Structure.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using namespace testfiles;
using taskfixture::TempFiles;

// The time starts at 0 and the result of fsiDateGet is not checked, so the caller gets whatever
// the call left in it.
FILETIME TimeOf(const QString& path)
{
    FILETIME time = 0;
    fsiDateGet(path, time);
    return time;
}

// What a task's copy handler receives.
class Recorder : public StructCopy {
public:
    // Stands in for the task's copy handler for one item: the reader and every writer report here,
    // from their own ants' threads, so each member takes the lock.
    explicit Recorder(Structure* item) : StructCopy(item) {}

    // Errors are kept in the order they arrive, paired with the source of the copy that failed, or
    // with nullptr when no link is given. Tests that need a set order, such as the reader's error
    // first, reorder them afterwards.
    void Error(StructLink* link, const QString& text) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        errors_.emplace_back(link ? link->GetSource() : nullptr, text);
    }
    // A report with no bytes moved and a size above 1 marks the reader's open. A 0- or 1-byte file
    // therefore never sets opened_, and only the larger files wait on it. For example,
    // Progress(4194304, 0) sets opened_, then Progress(4194304, 8192) adds 8192 to done_. It
    // returns true on every call.
    bool Progress(uint64_t size, uint64_t delta) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (delta == 0 && size > 1)
            opened_ = true;
        done_ += delta;
        return true;
    }

    // Returns a copy made under the lock, so a test can look through it while the threads are
    // still adding errors.
    std::vector<std::pair<Source*, QString>> Errors()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return errors_;
    }
    // The sum of every delta reported. After a clean copy it equals the file's size, which the
    // size test checks.
    uint64_t Done()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return done_;
    }
    // The reader has opened the newest copy.
    bool Opened()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return opened_;
    }

private:
    // Guards the three fields below against the reader's and writers' threads.
    std::mutex lock_;
    std::vector<std::pair<Source*, QString>> errors_;
    uint64_t done_ = 0;
    bool opened_ = false;
};

// The opened reader waits for its writers: every block of its ring is
// published, or the writers copy straight from its file.
bool WaitsForWriters(SRFileIn& reader)
{
    // A direct reader keeps no blocks for its writers, so there is nothing to wait for.
    if (reader.Direct())
        return true;
    FILEDATA* block = nullptr;
    // Asks for the ring's last block, and a positive answer means every block is filled. With a
    // ring of 128 blocks it asks for index 127.
    uint64_t last = uint64_t(reader.RingLength() - 1);
    return reader.ItemW_Get(block, last) > 0;
}

class SritemsTest : public ::testing::Test {
protected:
    // The ants go first, then the items, then the sources that the items' links refer to.
    void TearDown() override
    {
        FreeSourcesAnts();
        tree_.Clear();
        DeleteAllSources();
    }

    // The threshold goes to SetTmpFileMaxSize. With the default "never" present targets are
    // written in place. The tests use "always" where a present target must be replaced through a
    // temporary file.
    Source* AddSource(const QString& name, const char* threshold = "never")
    {
        const QString folder = dir_.path() + "/" + name;
        QDir().mkpath(folder);
        Source* source = Source::Create(folder);
        source->SetTmpFileMaxSize(QString::fromLatin1(threshold));
        return source;
    }

    static QString PathOn(const Source* source, const QString& relative)
    {
        return source->GetPath(PathRoot::Folder) + relative;
    }

    // A failed ASSERT in this helper leaves only the helper. The calling test goes on, so the
    // calling tests do not rely on a clean analysis for their later checks.
    void Analyze()
    {
        auto analyzer = std::make_shared<TThreadAnalyzer>(std::make_shared<ANALYSISPROGRESS>(),
                                                          std::make_shared<ErrorList>(), tree_, nullptr);
        analyzer->Start();
        ASSERT_TRUE(analyzer->WaitFor(60000));
        ASSERT_EQ(analyzer->Errors()->Count(), 0);
    }

    // A linear walk over every level, matched on the whole relative path. Returns nullptr when no
    // item has that path.
    Structure* Item(const QString& path) const
    {
        for (Structure* item = tree_.Next(nullptr, StructTree::AllLevels); item;
             item = tree_.Next(item, StructTree::AllLevels))
            if (item->GetPath() == path)
                return item;
        return nullptr;
    }

    // Creates the source's ant on first use, with the source's shared credentials, then reuses it
    // for every later copy on that source.
    static std::shared_ptr<TAnt> AntOf(Source* source)
    {
        if (!source->Ant())
            source->SetAnt(TAnt::Create(source->SharedCredentials()));
        return source->Ant();
    }

    // The reader and its writers for one item. Destroying them is what makes the writers update
    // their targets' records (see Finish).
    struct Copy {
        std::shared_ptr<SRItemIn> reader;
        std::vector<std::shared_ptr<SRItemOut>> writers;
    };

    // One copy of the item in the task's calling order: the reader, then a
    // writer for each copy that needs one, each handed to its source's ant.
    Copy Build(Recorder& recorder, Structure* item, bool startWriters = true)
    {
        // Runs before the newest copy and the writers' needs are read, as the overwrite test also
        // does after changing the newest copy.
        item->CheckInSync();
        StructLink* newest = item->Newest();
        // The targets are collected first because the reader is built knowing how many writers
        // will read from it.
        std::vector<StructLink*> targets;
        for (StructLink* link = item->NextLink(nullptr); link; link = item->NextLink(link))
            if (link->NeedsWriter())
                targets.push_back(link);
        Copy copy;
        std::shared_ptr<SRFileIn> fileIn;
        std::shared_ptr<SRFolderIn> folderIn;
        // A folder gets a folder reader. A file gets a file reader that draws its blocks from the
        // fixture's shared cache_.
        if (item->IsFolder())
            copy.reader = folderIn = std::make_shared<SRFolderIn>(&recorder, newest, int(targets.size()));
        else
            copy.reader = fileIn = std::make_shared<SRFileIn>(&recorder, newest, cache_, int(targets.size()));
        // The reader runs on the newest copy's source's ant, and each writer on its own target's
        // ant.
        EXPECT_TRUE(AntOf(newest->GetSource())->SetTask(copy.reader));
        for (StructLink* target : targets) {
            std::shared_ptr<SRItemOut> writer;
            // The writer's kind follows the reader's, since each writer is created from that
            // reader.
            if (fileIn)
                writer = SRFileOut::Create(target, *fileIn, false);
            else
                writer = SRFolderOut::Create(target, *folderIn, false);
            EXPECT_TRUE(AntOf(target->GetSource())->SetTask(writer));
            // Passing false holds the writers back, so a test can let the reader fill its ring,
            // abort or see the file change before any block is written.
            if (startWriters)
                writer->Start();
            copy.writers.push_back(writer);
        }
        return copy;
    }

    static void StartWriters(Copy& copy)
    {
        for (const auto& writer : copy.writers)
            writer->Start();
    }

    // Waits for the whole copy (its reader started) and destroys it (the
    // writers update their targets' records).
    static void Finish(Copy& copy)
    {
        // Waits up to 240 times 500 ms, 120 s in all. The assert after it fails if the reader has
        // still not ended.
        for (int i = 0; i < 240 && !copy.reader->Wait(500); ++i) {
        }
        ASSERT_TRUE(copy.reader->Wait(0));
        // The writers are released before the reader, and releasing them is what updates their
        // records.
        copy.writers.clear();
        copy.reader.reset();
    }

    void CopyItem(Recorder& recorder, Structure* item)
    {
        // The usual case: the writers start as they are built, then the reader starts.
        Copy copy = Build(recorder, item);
        copy.reader->Start();
        Finish(copy);
    }

    QTemporaryDir dir_;
    StructTree tree_;
    // One block cache shared by every file reader the fixture builds.
    FileDataCache cache_ = NewFileDataCache();
};

TEST(FileDataRing, LengthFollowsTheRecordedSize)
{
    // The cases fit the size's 8 KiB blocks plus a margin of eight or a sixth of them, whichever
    // is more, capped at 128. So 48 blocks give 56, 96 give 112, 109 give 127, and 110 give 128.
    const std::pair<uint64_t, int> cases[] = {
        {0, 8},           {1, 9},           {8192, 9},        {8193, 10},     {48 * 8192, 56},
        {96 * 8192, 112}, {109 * 8192, 127}, {110 * 8192, 128}, {1048575, 128}, {1048576, 128},
        {1ull << 40, 128},
    };
    for (const auto& [size, blocks] : cases)
        EXPECT_EQ(FileDataRingLength(size), blocks) << size;
}

TEST(FileDataRing, StepErrorPutsTheStepFirst)
{
    EXPECT_EQ(FormatStepError(QStringLiteral("Operation aborted!"), QStringLiteral("out: Writing File")),
              QStringLiteral("[out: Writing File] Operation aborted!"));
}

TEST_F(SritemsTest, EverySizeReachesEveryTargetInPlaceOrThroughItsTemporaryFile)
{
    Source* a = AddSource("a");
    Source* b = AddSource("b", "always"); // present targets replaced, kept until then
    Source* c = AddSource("c");           // targets missing
    Source* d = AddSource("d");           // present targets above the threshold: emptied first
    // Empty, one byte, exactly one 8 KiB block, one byte over it, and just over 1 MiB.
    const qsizetype sizes[] = {0, 1, 8192, 8193, 1048576 + 5};
    for (const qsizetype size : sizes) {
        const QString name = QStringLiteral("f%1.bin").arg(size);
        WriteFile(PathOn(a, name), RandomBytes(size, quint32(size)), kNew);
        WriteFile(PathOn(b, name), "old", kOld);
        WriteFile(PathOn(d, name), "old", kOld);
    }
    // An unusual mode on one source file, so the check at the end proves the writers copy the mode
    // onto every target.
    QFile::setPermissions(PathOn(a, "f1.bin"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner | QFileDevice::ReadOther);
    Analyze();

    for (const qsizetype size : sizes) {
        const QString name = QStringLiteral("f%1.bin").arg(size);
        Structure* item = Item(name);
        ASSERT_NE(item, nullptr);
        Recorder recorder(item);
        CopyItem(recorder, item);
        EXPECT_TRUE(recorder.Errors().empty()) << recorder.Errors().front().second.toStdString();
        EXPECT_EQ(recorder.Done(), uint64_t(size));
        const QByteArray expected = ReadFile(PathOn(a, name));
        // b replaces its old copies, c creates missing ones, and d overwrites old ones. All three
        // must end with the bytes, the time and a record equal to the newest copy.
        for (Source* target : {b, c, d}) {
            EXPECT_EQ(ReadFile(PathOn(target, name)), expected) << name.toStdString();
            EXPECT_EQ(TimeOf(PathOn(target, name)), TimeOf(PathOn(a, name)));
            // Whichever route a target took, no temporary file is left behind.
            EXPECT_TRUE(TempFiles(target->GetPath(PathRoot::Folder)).isEmpty());
            const StructLink* link = item->FindLink(target);
            EXPECT_FALSE(link->IsMissing());
            EXPECT_EQ(link->Size(), uint64_t(size));
            EXPECT_EQ(link->Time(), item->Newest()->Time());
        }
    }
    for (Source* target : {b, c, d})
        EXPECT_EQ(QFile::permissions(PathOn(target, "f1.bin")), QFile::permissions(PathOn(a, "f1.bin")));
}

TEST_F(SritemsTest, OneTargetFailingFastLeavesTheOthersByteExact)
{
    Source* a = AddSource("a");
    Source* b = AddSource("b");
    Source* c = AddSource("c");
    Source* d = AddSource("d");
    // d fails part-way when it can be a tiny file system, else at creation.
    const QString dFolder = d->GetPath(PathRoot::Folder);
    // A 256 KiB tmpfs over d's folder cannot hold the 8 MiB file, so d fails while it is writing.
    const bool mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=256k", "tmpfs", dFolder}) == 0;
    // Its destructor runs even when the test skips or an assertion returns early. It unmounts and
    // gives the owner full rights again, so the temporary folder can be removed.
    struct Unmount {
        bool mounted;
        QString folder;
        ~Unmount()
        {
            if (mounted)
                UnmountWaiting("umount", {folder}, folder, {"-l", folder});
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    } unmount{mounted, dFolder};
    if (!mounted) {
        // The fallback makes d's folder read-only so that creating the file fails. The probe
        // catches a user who can write there anyway, such as root, and then the test skips.
        QFile::setPermissions(dFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QFile probe(dFolder + "probe");
        if (probe.open(QIODevice::WriteOnly))
            GTEST_SKIP() << "cannot mount a small file system nor take write permission away (not root, or root "
                            "without mount rights)";
    }
    const QByteArray content = RandomBytes(8 << 20, 7);
    WriteFile(PathOn(a, "big.bin"), content, kNew);
    Analyze();

    Structure* item = Item("big.bin");
    ASSERT_NE(item, nullptr);
    Recorder recorder(item);
    // d runs alone on a full ring and fails part-way (or at once) while b and
    // c have not taken a single block: d must give up exactly the blocks it
    // has not written, none twice, or b and c lose blocks.
    Copy copy = Build(recorder, item, false);
    copy.reader->Start();
    // First the open, then a full ring, so d starts only once the reader is waiting on blocks that
    // every writer still has to take.
    ASSERT_TRUE(WaitUntil([&] { return recorder.Opened(); }));
    ASSERT_TRUE(WaitUntil([&] { return WaitsForWriters(static_cast<SRFileIn&>(*copy.reader)); }));
    for (const auto& writer : copy.writers)
        if (writer->Link()->GetSource() == d)
            writer->Start();
    // b and c start only after d has reported its failure. They must then find every block d gave
    // up.
    ASSERT_TRUE(WaitUntil([&] { return !recorder.Errors().empty(); }));
    for (const auto& writer : copy.writers)
        if (writer->Link()->GetSource() != d)
            writer->Start();
    Finish(copy);

    EXPECT_EQ(ReadFile(PathOn(b, "big.bin")), content);
    EXPECT_EQ(ReadFile(PathOn(c, "big.bin")), content);
    EXPECT_FALSE(item->FindLink(b)->IsMissing());
    EXPECT_FALSE(item->FindLink(c)->IsMissing());
    const auto errors = recorder.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, d);
    // The expected message depends on which way d was made to fail: out of space while writing, or
    // denied at creation.
    EXPECT_TRUE(errors[0].second.startsWith(mounted ? "[out: Writing File] Error vcl:WriteFile.112: "
                                                    : "[out: Creating File] Error vcl:CreateFile.5: "))
        << errors[0].second.toStdString();
    EXPECT_FALSE(QFile::exists(PathOn(d, "big.bin")));
    EXPECT_TRUE(item->FindLink(d)->IsMissing());
}

TEST_F(SritemsTest, SourceThatCannotBeOpenedLeavesEveryTargetAsItWas)
{
    Source* a = AddSource("a");
    Source* b = AddSource("b");           // in place
    Source* c = AddSource("c", "always"); // through a temporary file
    WriteFile(PathOn(a, "doc.txt"), "new content", kNew);
    WriteFile(PathOn(b, "doc.txt"), "old b", kOld);
    WriteFile(PathOn(c, "doc.txt"), "old c", kOld);
    Analyze();
    // The source file disappears after the analysis, so the reader fails to open it, and neither
    // target may be touched.
    ASSERT_TRUE(QFile::remove(PathOn(a, "doc.txt")));

    Structure* item = Item("doc.txt");
    Recorder recorder(item);
    CopyItem(recorder, item);

    EXPECT_EQ(ReadFile(PathOn(b, "doc.txt")), "old b");
    EXPECT_EQ(ReadFile(PathOn(c, "doc.txt")), "old c");
    EXPECT_TRUE(TempFiles(c->GetPath(PathRoot::Folder)).isEmpty());
    const auto errors = recorder.Errors();
    // One error from the reader, then one aborted writer for each of the two targets.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].first, a);
    EXPECT_TRUE(errors[0].second.startsWith("[in: Opening file] Error vcl:CreateFile (open).2: "))
        << errors[0].second.toStdString();
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(errors[i].second, "[out: Writing File] Operation aborted!");
    for (Source* target : {b, c}) {
        EXPECT_FALSE(item->FindLink(target)->IsMissing());
        // The records still match the old files on disk.
        EXPECT_EQ(item->FindLink(target)->Time(), TimeOf(PathOn(target, "doc.txt")));
    }
}

TEST_F(SritemsTest, FailedSettleFailsOnlyThatTargetAndLeavesNoTemporaryFile)
{
    Source* a = AddSource("a");
    Source* b = AddSource("b", "always");
    Source* c = AddSource("c", "always");
    WriteFile(PathOn(a, "doc.txt"), "new content", kNew);
    WriteFile(PathOn(b, "doc.txt"), "old b", kOld);
    // b's old file loses its write permission. Settling b's temporary file then fails, while c's
    // succeeds.
    QFile::setPermissions(PathOn(b, "doc.txt"), QFileDevice::ReadOwner | QFileDevice::ReadOther);
    WriteFile(PathOn(c, "doc.txt"), "old c", kOld);
    Analyze();
    // A user's own file that merely looks temporary: never touched by the copy.
    WriteFile(PathOn(c, "doc.txt.tessavine.tmp"), "the user's", kOld);

    Structure* item = Item("doc.txt");
    Recorder recorder(item);
    CopyItem(recorder, item);

    const auto errors = recorder.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, b);
    EXPECT_TRUE(errors[0].second.startsWith("[out: settling 'temp' file] Error vcl:ReplaceFile.5: "))
        << errors[0].second.toStdString();
    EXPECT_EQ(ReadFile(PathOn(b, "doc.txt")), "old b");
    EXPECT_EQ(item->FindLink(b)->Time(), TimeOf(PathOn(b, "doc.txt")));
    EXPECT_EQ(ReadFile(PathOn(c, "doc.txt")), "new content");
    EXPECT_EQ(item->FindLink(c)->Time(), item->Newest()->Time());
    for (Source* target : {b, c})
        EXPECT_TRUE(TempFiles(target->GetPath(PathRoot::Folder)).isEmpty());
    EXPECT_EQ(ReadFile(PathOn(c, "doc.txt.tessavine.tmp")), "the user's");
}

TEST_F(SritemsTest, SourceRewrittenSinceTheAnalysisFailsTheItem)
{
    Source* a = AddSource("a");
    Source* b = AddSource("b", "always");
    WriteFile(PathOn(a, "doc.txt"), "new content", kNew);
    WriteFile(PathOn(b, "doc.txt"), "old b", kOld);
    Analyze();
    // Same size but a time 60 s later. The reader notices the change when it opens the file and
    // fails the whole item.
    WriteFile(PathOn(a, "doc.txt"), "NEW CONTENT", kNew.addSecs(60)); // same size

    Structure* item = Item("doc.txt");
    Recorder recorder(item);
    CopyItem(recorder, item);

    const auto errors = recorder.Errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].second, "[in: Opening file] The file has changed since the analysis.");
    EXPECT_EQ(errors[1].second, "[out: Writing File] Operation aborted!");
    EXPECT_EQ(ReadFile(PathOn(b, "doc.txt")), "old b");
    EXPECT_TRUE(TempFiles(b->GetPath(PathRoot::Folder)).isEmpty());
}

// The writers start only after the reader has filled its ring (it waits for a
// free block), so the file is changed, or the copy aborted, part-way for sure.
TEST_F(SritemsTest, SourceGrownOrCopyAbortedPartWayKeepsTheOldTarget)
{
    Source* a = AddSource("a");
    Source* b = AddSource("b", "always");
    Source* c = AddSource("c"); // in place, missing
    WriteFile(PathOn(a, "grown.bin"), RandomBytes(4 << 20, 1), kNew);
    WriteFile(PathOn(a, "aborted.bin"), RandomBytes(4 << 20, 2), kNew);
    for (const char* name : {"grown.bin", "aborted.bin"})
        WriteFile(PathOn(b, name), "old b", kOld);
    Analyze();

    // The same setup twice: first the source grows while the reader waits, then the copy is
    // aborted at the same point.
    for (const bool abort : {false, true}) {
        const QString name = abort ? "aborted.bin" : "grown.bin";
        Structure* item = Item(name);
        Recorder recorder(item);
        Copy copy = Build(recorder, item, false);
        copy.reader->Start();
        ASSERT_TRUE(WaitUntil([&] { return recorder.Opened(); }));
        if (abort) {
            // The abort comes before any writer has started.
            copy.reader->Abort();
        } else {
            QFile file(PathOn(a, name));
            ASSERT_TRUE(file.open(QIODevice::Append));
            // Appending four bytes makes the file larger than the analysed size, and the reader
            // notices this while reading.
            file.write("more");
        }
        StartWriters(copy);
        Finish(copy);

        // The writers may see an abort before the reader reports it.
        const QString readerError = abort ? QStringLiteral("[in: Reading file] Aborted")
                                          : QStringLiteral("[in: Reading file] The file has changed since the analysis.");
        const QString writerError = QStringLiteral("[out: Writing File] Operation aborted!");
        auto errors = recorder.Errors();
        // Moves a's error to the front and keeps the writers' errors in their order.
        std::stable_partition(errors.begin(), errors.end(), [a](const auto& e) { return e.first == a; });
        ASSERT_EQ(errors.size(), 3u) << name.toStdString();
        EXPECT_EQ(errors[0], std::make_pair(a, readerError));
        EXPECT_EQ(errors[1].second, writerError);
        EXPECT_EQ(errors[2].second, writerError);
        EXPECT_EQ(ReadFile(PathOn(b, name)), "old b");
        EXPECT_TRUE(TempFiles(b->GetPath(PathRoot::Folder)).isEmpty());
        // The missing target c is not created either, and its record stays missing.
        EXPECT_FALSE(QFile::exists(PathOn(c, name)));
        EXPECT_TRUE(item->FindLink(c)->IsMissing());
    }
}

TEST_F(SritemsTest, OverwriteMarkWithoutWritePermissionTouchesNothing)
{
    Source* a = AddSource("a");
    Source* b = AddSource("b");
    WriteFile(PathOn(a, "doc.txt"), "aaaa", kNew);
    WriteFile(PathOn(b, "doc.txt"), "bbbb", kNew); // equal time and size: in step
    Analyze();
    Structure* item = Item("doc.txt");
    // The two copies have equal time and size. Marking a as newest and b for overwrite still gives
    // b a writer.
    ASSERT_TRUE(item->SetNewest(item->FindLink(a), WithCounters::Yes));
    item->CheckInSync();
    StructLink* target = item->FindLink(b);
    target->SetOverwrite(true);
    ASSERT_TRUE(target->IsOverwriteMarked());
    // Without write permission the writer must do nothing: no error, no change on disk, and the
    // overwrite mark stays.
    target->SetCanWrite(false);
    ASSERT_TRUE(target->NeedsWriter());

    Recorder recorder(item);
    CopyItem(recorder, item);

    EXPECT_TRUE(recorder.Errors().empty());
    EXPECT_EQ(ReadFile(PathOn(b, "doc.txt")), "bbbb");
    EXPECT_TRUE(target->IsOverwriteMarked()); // the record was not updated
}

TEST_F(SritemsTest, FolderWritersCreateOneLevelAtATime)
{
    Source* a = AddSource("a");
    Source* b = AddSource("b");
    QDir().mkpath(PathOn(a, "top/sub"));
    Analyze();
    Structure* top = Item("top");
    Structure* sub = Item("top/sub");
    ASSERT_TRUE(top && sub);

    {
        // Copying the subfolder before its parent fails on b with a folder-creation error, and b's
        // record for it stays missing.
        Recorder recorder(sub);
        CopyItem(recorder, sub);
        const auto errors = recorder.Errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].second.startsWith("[out: Creating folder] Error vcl:CreateDir.3: "))
            << errors[0].second.toStdString();
        EXPECT_TRUE(sub->FindLink(b)->IsMissing());
    }
    // Parent first, then child, succeeds for both.
    for (Structure* item : {top, sub}) {
        Recorder recorder(item);
        CopyItem(recorder, item);
        EXPECT_TRUE(recorder.Errors().empty());
        EXPECT_FALSE(item->FindLink(b)->IsMissing());
    }
    EXPECT_TRUE(QFileInfo(PathOn(b, "top/sub")).isDir());
}

// A file whose folders are missing on the target makes them on the way, each
// with the mode of its source folder.
TEST_F(SritemsTest, FoldersMadeOnTheWayTakeTheirSourceFoldersModes)
{
    Source* a = AddSource("a");
    Source* b = AddSource("b");
    WriteFile(PathOn(a, "p/q/f.txt"), "f", kNew);
    // Distinct modes on each source folder, so the check below proves each folder made on b took
    // its own source folder's mode.
    QFile::setPermissions(PathOn(a, "p/q"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ExeGroup);
    QFile::setPermissions(PathOn(a, "p"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup);
    Analyze();
    Structure* item = Item("p/q/f.txt");
    ASSERT_NE(item, nullptr);

    Recorder recorder(item); // the file alone, before its folders
    CopyItem(recorder, item);

    EXPECT_TRUE(recorder.Errors().empty()) << recorder.Errors().front().second.toStdString();
    EXPECT_EQ(ReadFile(PathOn(b, "p/q/f.txt")), "f");
    // Both levels were created while the file was copied, each with the mode of its own source
    // folder.
    for (const char* folder : {"p", "p/q"})
        EXPECT_EQ(QFile::permissions(PathOn(b, folder)), QFile::permissions(PathOn(a, folder))) << folder;
}

} // namespace
