// A source's folder holds no link once stored: a link is resolved when the
// person chooses the folder, never when a project is loaded. A link another
// account puts into the stored path later (the folder itself, or one above
// it, swapped for a link) is never followed: the project loads the path as
// stored, the analysis leaves the source unreachable and says why, and
// nothing is read, written or deleted through the link.
#include "TaskFixture.h"

#include "model/Project.h"

using namespace taskfixture;

namespace {

const QString kLinkReason = "A : Error vcl:OpenRoot.1921: The folder's path passes through a link";

class StoredPathLinkTest : public TaskTest {};

TEST_F(StoredPathLinkTest, ALinkPutIntoAStoredFolderPathIsNeverFollowed)
{
    // Where the link stands: in the path the person chose (resolved then),
    // or put in after the save at the source's folder or the folder above.
    enum class Link { Chosen, AtFolder, AboveFolder };
    struct Case {
        const char* name;
        Link link;
        bool ghosts;   // A deletes on the others what it lacks
        bool relative; // the project file lies above A: stored as "./pub/A"
    };
    const Case cases[] = {
        {"link at the folder", Link::AtFolder, false, false},
        {"link at the folder, ghosts deleted, stored relative", Link::AtFolder, true, true},
        {"link above the folder, stored relative", Link::AboveFolder, false, true},
        {"link above the folder, ghosts deleted", Link::AboveFolder, true, false},
        {"link chosen in the editor", Link::Chosen, false, false},
        {"link chosen in the editor, ghosts deleted, stored relative", Link::Chosen, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString base = Path(QString::number(n++));
        // Another account's folder (root's own, say) the link leads to.
        WriteFile(base + "/elsewhere/A/planted.txt", "root's private", kNew);
        const QString target = base + "/elsewhere/A";
        WriteFile(base + "/pub/A/a.txt", "a's", kOld);
        WriteFile(base + "/B/b.txt", "b's", kNew);

        Project project(tree_, nullptr, [] {});
        QString stored = base + "/pub/A/";
        if (c.link == Link::Chosen) {
            ASSERT_TRUE(QFile::link(target, base + "/pub/chosen"));
            stored = ChosenFolder(base + "/pub/chosen");
            EXPECT_EQ(stored, target + "/");
        }
        Source* a = Source::Create(stored);
        a->Set(SourceOptions::DeleteGhosts, c.ghosts);
        Source::Create(base + "/B");
        const QString file = (c.relative ? base : base + "/project") + "/p.qzv";
        QDir().mkpath(QFileInfo(file).path());
        project.SaveFile(file);

        if (c.link == Link::AtFolder) {
            ASSERT_TRUE(QDir().rename(base + "/pub/A", base + "/pub/A.old"));
            ASSERT_TRUE(QFile::link(target, base + "/pub/A"));
        } else if (c.link == Link::AboveFolder) {
            ASSERT_TRUE(QDir().rename(base + "/pub", base + "/pub.old"));
            ASSERT_TRUE(QFile::link(base + "/elsewhere", base + "/pub"));
        }
        const auto targetBefore = Snapshot(target);
        const auto bBefore = Snapshot(base + "/B");

        QStringList messages;
        QString error;
        ASSERT_EQ(project.OpenFile(file, messages, error), OpenResult::Opened) << error.toStdString();
        a = NextSource(nullptr);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->GetPath(PathRoot::Folder), stored) << "loading keeps the stored path";

        const std::vector<QString> analysis = Analyze();
        const std::vector<QString> sync = Synchronise();

        if (c.link == Link::Chosen) {
            // Chosen through the link: its target is the source, and works.
            EXPECT_TRUE(analysis.empty()) << Joined(analysis);
            EXPECT_TRUE(sync.empty()) << Joined(sync);
            EXPECT_EQ(Snapshot(base + "/B"), Snapshot(target));
            EXPECT_EQ(Snapshot(target).count("b.txt"), c.ghosts ? 0u : 1u);
        } else {
            EXPECT_EQ(analysis.size(), 1u) << Joined(analysis);
            EXPECT_TRUE(!analysis.empty() && analysis[0].startsWith(kLinkReason)) << Joined(analysis);
            EXPECT_EQ(a->Status(), SourceStatus::Unreachable);
            EXPECT_TRUE(sync.empty()) << Joined(sync);
            EXPECT_EQ(Snapshot(target), targetBefore) << "nothing written through the link";
            EXPECT_EQ(Snapshot(base + "/B"), bBefore) << "nothing read or deleted through the link";
        }
        FreeSourcesAnts();
        tree_.Clear();
        DeleteAllSources();
    }
}

} // namespace
