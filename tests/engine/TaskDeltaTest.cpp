// The delta export: what one source lacks goes into a time-stamped folder,
// what it should delete into a list beside it; no source and no record change.
#include "TaskFixture.h"

#include <QRegularExpression>

using namespace taskfixture;

namespace {

// Runs a delta export of one source into a destination, returning the errors RunToEnd collects;
// the folder and list names are read from the task before it runs, so they are known even when the
// run fails.
class TaskDeltaTest : public TaskTest {
protected:
    std::vector<QString> Export(Source* source, const QString& destination, QString* exportFolder = nullptr,
                                QString* listFile = nullptr)
    {
        auto task = std::make_shared<TTask_Delta>(&tree_, destination, source);
        if (exportFolder)
            *exportFolder = task->ExportFolder();
        if (listFile)
            *listFile = task->ListFile();
        return RunToEnd(task);
    }
};

TEST_F(TaskDeltaTest, TheExportHoldsWhatTheSourceLacksAndTheListWhatItShouldDelete)
{
    Source* a = AddSource("a", "always"); // within the threshold, yet exported in place
    AddSource("b");
    QDir().mkpath(Path("out"));
    // b holds the newer old.txt, so the export carries b's content "newer" for a.
    WriteFile(Path("a/old.txt"), "old", kOld);
    WriteFile(Path("b/old.txt"), "newer", kNew);
    WriteFile(Path("a/held/same.txt"), "same", kOld);
    WriteFile(Path("b/held/same.txt"), "same", kOld);
    // held exists in a, so only what lies below it (inner, its file and the empty inner2) is
    // missing from a and exported.
    WriteFile(Path("b/held/inner/new.txt"), "new", kNew);
    QDir().mkpath(Path("b/held/inner2"));
    // Both copies of m1 and m2 are later marked for deletion, so they go into the list and not
    // into the export.
    for (const char* s : {"a", "b"})
        for (const char* f : {"m1.txt", "m2.txt"})
            WriteFile(Path(QString("%1/%2").arg(s, f)), "doomed", kOld);
    ASSERT_TRUE(Analyze().empty());
    Find("m1.txt")->MarkForDeletion(true);
    Find("m2.txt")->MarkForDeletion(true);
    const auto sourceBefore = Snapshot(Path("a"));
    const auto otherBefore = Snapshot(Path("b"));

    QString exportFolder, listFile;
    const std::vector<QString> errors = Export(a, Path("out"), &exportFolder, &listFile);
    EXPECT_TRUE(errors.empty()) << Joined(errors);

    // The folder lies directly under out, named with a twelve-digit stamp followed by
    // _updated_items.
    const QRegularExpression stamp("^/\\d{12}_updated_items$");
    EXPECT_TRUE(stamp.match(exportFolder.mid(Path("out").size())).hasMatch()) << exportFolder.toStdString();
    // The list sits beside the folder: the same stamp S gives S_updated_items and
    // S_deleted_items.txt.
    EXPECT_EQ(listFile, exportFolder.chopped(int(strlen("_updated_items"))) + "_deleted_items.txt");
    // Keys ending in '/' are folders with empty data; held appears even though a has it, as the
    // way down to inner.
    const std::map<QString, QByteArray> expected{
        {"old.txt", "newer"},     {"held/", ""},          {"held/inner/", ""},
        {"held/inner/new.txt", "new"}, {"held/inner2/", ""},
    };
    EXPECT_EQ(Snapshot(exportFolder), expected);
    const QString list = "m1.txt\r\nm2.txt";
    // The expected bytes are the string's raw UTF-16 code units, two bytes each in host byte
    // order, with CRLF between the names and none after the last.
    EXPECT_EQ(ReadFile(listFile), QByteArray(reinterpret_cast<const char*>(list.utf16()), list.size() * 2));

    EXPECT_EQ(Snapshot(Path("a")), sourceBefore);
    EXPECT_EQ(Snapshot(Path("b")), otherBefore);
    // a's record keeps the size of its own "old" (3 bytes), not that of the exported "newer".
    EXPECT_EQ(Find("old.txt")->FindLink(a)->Size(), 3u) << "the source's records stay as they were";
    EXPECT_TRUE(Find("held/inner/new.txt")->FindLink(a)->IsMissing());
    EXPECT_EQ(a->GetPath(PathRoot::Override), a->GetPath(PathRoot::Folder)) << "no override root is left behind";
    EXPECT_EQ(progress_->Items, 6u);
}

TEST_F(TaskDeltaTest, ANothingToExportLeavesAnEmptyFolderAndAnEarlierRootInPlace)
{
    Source* a = AddSource("a");
    AddSource("b");
    QDir().mkpath(Path("out"));
    QDir().mkpath(Path("elsewhere"));
    WriteFile(Path("a/f.txt"), "same", kOld);
    WriteFile(Path("b/f.txt"), "same", kOld);
    ASSERT_TRUE(Analyze().empty());
    // An override root set before the export must still be in place when the export ends.
    a->SetPath(PathRoot::Override, Path("elsewhere"));
    const QString root = a->GetPath(PathRoot::Override);

    QString exportFolder, listFile;
    // A destination given with a trailing slash works as well.
    EXPECT_TRUE(Export(a, Path("out") + "/", &exportFolder, &listFile).empty());

    EXPECT_TRUE(QFileInfo(exportFolder).isDir());
    EXPECT_TRUE(Snapshot(exportFolder).empty());
    // With nothing marked for deletion, no list file is written at all.
    EXPECT_FALSE(QFileInfo::exists(listFile));
    EXPECT_EQ(progress_->Total, 0u);
    EXPECT_EQ(a->GetPath(PathRoot::Override), root);
}

// A list that cannot be written is a failure of the export, not a success.
TEST_F(TaskDeltaTest, AListThatCannotBeWrittenIsListed)
{
    Source* a = AddSource("a");
    AddSource("b");
    QDir().mkpath(Path("out"));
    WriteFile(Path("a/m.txt"), "doomed", kOld);
    WriteFile(Path("b/m.txt"), "doomed", kOld);
    ASSERT_TRUE(Analyze().empty());
    Find("m.txt")->MarkForDeletion(true);

    auto task = std::make_shared<TTask_Delta>(&tree_, Path("out"), a);
    // A folder created at the list's path makes writing the list fail.
    ASSERT_TRUE(QDir().mkpath(task->ListFile())); // a folder stands where the list goes
    const std::vector<QString> errors = RunToEnd(task);

    ASSERT_EQ(errors.size(), 1u) << Joined(errors);
    // The error names source a and the list path, then the step and the error code.
    EXPECT_TRUE(errors[0].startsWith("a " + task->ListFile() + ": [Writing the deleted items list] Error vcl:"))
        << errors[0].toStdString();
}

// Whatever stands at the list's name (planted by another account) is
// neither written through nor replaced: the export reports the list failed.
TEST_F(TaskDeltaTest, NothingPlantedAtTheListsNameIsWrittenOrReplaced)
{
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        const QString out = Path(link ? "out-link" : "out-file");
        QDir().mkpath(out);
        Source* a = AddSource(link ? "a1" : "a2");
        AddSource(link ? "b1" : "b2");
        const QString name = link ? "l.txt" : "f.txt";
        WriteFile(a->GetPath(PathRoot::Folder) + name, "doomed", kOld);
        ASSERT_TRUE(Analyze().empty());
        Find(name)->MarkForDeletion(true);

        auto task = std::make_shared<TTask_Delta>(&tree_, out, a);
        const QString outside = Path("outside-" + name);
        WriteFile(outside, "theirs", kOld);
        // A link to a file outside the export: the export must not write through it.
        if (link) {
            ASSERT_TRUE(QFile::link(outside, task->ListFile()));
        }
        else
            WriteFile(task->ListFile(), "theirs", kOld);
        const std::vector<QString> errors = RunToEnd(task);

        ASSERT_EQ(errors.size(), 1u) << Joined(errors);
        EXPECT_TRUE(errors[0].contains("[Writing the deleted items list] Error vcl:CreateFile.80")) << errors[0].toStdString();
        EXPECT_EQ(ReadFile(outside), "theirs");
        // Whatever was planted stays as it was, a link remaining a link and a plain file keeping
        // its content.
        EXPECT_EQ(QFileInfo(task->ListFile()).isSymLink(), link);
        if (!link) {
            EXPECT_EQ(ReadFile(task->ListFile()), "theirs");
        }
    }
}

QFileDevice::Permissions PermissionsOf(uint32_t mode)
{
    // Maps Unix mode bits to Qt flags: owner bits to bits 12 to 14, group bits to 4 to 6, other
    // bits to 0 to 2, and Qt's user flags stay empty; for example, 0750 becomes 0x7000 | 0x50 =
    // 0x7050.
    return QFileDevice::Permissions::fromInt(int(((mode >> 6 & 7) << 12) | ((mode >> 3 & 7) << 4) | (mode & 7)));
}

uint32_t ModeOf(const QString& path)
{
    uint32_t mode = 0;
    EXPECT_TRUE(PathMode(path, mode)) << path.toStdString();
    // Masked to the nine permission bits, leaving out file type and special bits; a failed
    // PathMode counts as a test failure and yields 0.
    return mode & 0777;
}

TEST_F(TaskDeltaTest, TheExportIsPrivateAndItsItemsKeepTheirSourcesModes)
{
    Source* a = AddSource("a");
    AddSource("b");
    QDir().mkpath(Path("out"));
    WriteFile(Path("a/held/same.txt"), "same", kOld);
    WriteFile(Path("b/held/same.txt"), "same", kOld);
    WriteFile(Path("b/priv/deep/secret.txt"), "secret", kNew);
    QDir().mkpath(Path("b/held/x/y"));
    WriteFile(Path("a/doomed.txt"), "doomed", kOld);
    WriteFile(Path("b/doomed.txt"), "doomed", kOld);
    // held is the source's own: in the export it is only the way to x, made
    // with the mode of the folder it stands for.
    const std::map<QString, uint32_t> modes{{"priv", 0700}, {"priv/deep", 0750}, {"priv/deep/secret.txt", 0640},
                                            {"held", 0751}, {"held/x", 0710},    {"held/x/y", 0705}};
    for (const auto& [path, mode] : modes)
        ASSERT_TRUE(QFile::setPermissions(Path("b/" + path), PermissionsOf(mode))) << path.toStdString();
    ASSERT_TRUE(Analyze().empty());
    Find("doomed.txt")->MarkForDeletion(true);

    QString exportFolder, listFile;
    const std::vector<QString> errors = Export(a, Path("out"), &exportFolder, &listFile);
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    // Whatever the source modes, the export folder is owner-only at 0700 and the list is 0600.
    EXPECT_EQ(ModeOf(exportFolder), 0700u);
    EXPECT_EQ(ModeOf(listFile), 0600u);
    for (const auto& [path, mode] : modes)
        EXPECT_EQ(ModeOf(exportFolder + "/" + path), mode) << path.toStdString();
}

} // namespace
