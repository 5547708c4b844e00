// Names that differ only in letter case in one folder of one source ("case
// twins"): the merged tree matches names without regard to case, so such
// names are never copied, replaced or deleted on any source, nor anything
// below a twin folder. Real folders, a real analysis, delta exports and a
// synchronisation; the files are checked on disk byte by byte.
#include "TaskFixture.h"
#include "model/Review.h"

using namespace taskfixture;

namespace {

constexpr char kTwinsText[] = "Names differ only in letter case: rename one of them.";

// A file of one source: its path below the source folder, its bytes and
// whether it is the newer copy.
struct File {
    const char* source;
    const char* path;
    const char* text;
    bool newer = false;
};

struct Case {
    const char* name;
    std::vector<File> files;
    // The analysis's errors, "source path".
    std::vector<const char*> twins;
    // Items whose copies the results show as not to be acted on.
    std::vector<const char*> left;
    // A source that deletes ghost items.
    const char* ghosts = nullptr;
};

const Case kCases[] = {
    {"two files on a, a newer one on b",
     {{"a", "README", "a's README"}, {"a", "Readme", "a's Readme"}, {"b", "Readme", "b's newer Readme", true}},
     {"a README", "a Readme"},
     {"README"}},
    {"two files on b only, a newer one on a",
     {{"a", "Readme", "a's newer Readme", true}, {"b", "README", "b's README"}, {"b", "Readme", "b's Readme"}},
     {"b README", "b Readme"},
     {"Readme"}},
    {"two folders on a, a ghost source without them",
     {{"a", "Docs/kept.txt", "only in a's Docs"},
      {"a", "docs/report.txt", "a's report"},
      {"b", "docs/report.txt", "b's newer report", true},
      {"b", "docs/onlyB.txt", "only on b"},
      {"g", "news.txt", "news"}},
     {"a Docs", "a docs"},
     {"Docs", "Docs/kept.txt", "Docs/report.txt", "Docs/onlyB.txt"},
     "g"},
    {"a folder and a file on a",
     {{"a", "README/inner.txt", "in a's folder"}, {"a", "Readme", "a's file"}},
     {"a README", "a Readme"},
     {"README", "README/inner.txt"}},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// The entries of a snapshot as readable lines: "path: bytes".
std::string Listing(const std::map<QString, QByteArray>& entries)
{
    std::string text;
    for (const auto& [path, bytes] : entries)
        text += path.toStdString() + ": " + bytes.toStdString() + "\n";
    return text;
}

class CaseTwinsTest : public TaskTest, public ::testing::WithParamInterface<Case> {};
class CaseTwinsHoldTest : public TaskTest {};

TEST_P(CaseTwinsTest, NoTwinIsCopiedReplacedOrDeletedOnAnySource)
{
    const Case& c = GetParam();
    const std::vector<QString> names = {"a", "b", "g"};
    std::vector<Source*> sources;
    for (const QString& name : names) {
        sources.push_back(AddSource(name));
        if (c.ghosts && name == c.ghosts)
            sources.back()->Set(SourceOptions::DeleteGhosts, true);
    }
    for (const File& f : c.files)
        WriteFile(Path(QString(f.source) + "/" + f.path), f.text, f.newer ? kNew : kOld);
    // Beside the twins the run does its work: a's news reaches every source.
    WriteFile(Path("a/news.txt"), "news");
    std::map<QString, std::map<QString, QByteArray>> before;
    for (const QString& name : names)
        before[name] = Snapshot(Path(name));

    std::vector<QString> expected;
    for (const char* twin : c.twins)
        expected.push_back(QString(twin) + ": " + kTwinsText);
    EXPECT_EQ(Joined(Analyze()), Joined(expected));
    for (const char* path : c.left) {
        const Structure* item = Find(path);
        ASSERT_NE(item, nullptr) << path;
        EXPECT_FALSE(item->IsDeleteMarked()) << path;
        EXPECT_EQ(item->Newest(), nullptr) << path;
        for (const StructLink* link = item->FirstLink(); link; link = link->Next()) {
            EXPECT_FALSE(link->IsMissing()) << path << ": nothing is made for it";
            if (!item->IsFolder()) {
                EXPECT_EQ(link->Status(), LinkStatus::FileNoAction) << path;
            }
            // The results window offers no command that would act on it.
            const AllowedCommands allowed = CommandsOnCopy(link);
            EXPECT_FALSE(allowed.markDeletion || allowed.chooseNewest || allowed.overwrite) << path;
        }
    }

    // Each source's delta holds only the news.
    for (size_t i = 0; i < names.size(); ++i) {
        const QString out = Path("out/" + names[i]);
        QDir().mkpath(out);
        auto delta = std::make_shared<TTask_Delta>(&tree_, out, sources[i]);
        const QString exported = delta->ExportFolder();
        const std::vector<QString> errors = RunToEnd(delta);
        EXPECT_TRUE(errors.empty()) << Joined(errors);
        std::map<QString, QByteArray> news;
        if (!before[names[i]].count("news.txt"))
            news["news.txt"] = "news";
        EXPECT_EQ(Listing(Snapshot(exported)), Listing(news)) << names[i].toStdString();
        EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList()) << "no deleted-items list";
    }

    const std::vector<QString> errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    for (size_t i = 0; i < names.size(); ++i) {
        std::map<QString, QByteArray> after = before[names[i]];
        after["news.txt"] = "news";
        EXPECT_EQ(Listing(Snapshot(Path(names[i]))), Listing(after)) << names[i].toStdString();
        EXPECT_TRUE(sources[i]->IsInSync()) << names[i].toStdString() << ": nothing is left to do";
    }
}

INSTANTIATE_TEST_SUITE_P(Twins, CaseTwinsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Once the person renames one twin, the name is synchronised as any other.
TEST_F(CaseTwinsHoldTest, RenamingOneTwinEndsTheHold)
{
    Source* a = AddSource("a");
    AddSource("b");
    WriteFile(Path("a/README"), "a's README");
    WriteFile(Path("a/Readme"), "a's Readme");
    WriteFile(Path("b/Readme"), "b's newer Readme", kNew);
    EXPECT_EQ(Analyze().size(), 2u);

    ASSERT_TRUE(QFile::rename(Path("a/Readme"), Path("a/Readme.old")));
    tree_.DetachSource(a);
    const std::vector<QString> analysed = Analyze();
    EXPECT_TRUE(analysed.empty()) << Joined(analysed);
    const std::vector<QString> errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);

    const std::map<QString, QByteArray> a_after = {{"README", "b's newer Readme"}, {"Readme.old", "a's Readme"}};
    const std::map<QString, QByteArray> b_after = {{"Readme", "b's newer Readme"}, {"Readme.old", "a's Readme"}};
    EXPECT_EQ(Listing(Snapshot(Path("a"))), Listing(a_after));
    EXPECT_EQ(Listing(Snapshot(Path("b"))), Listing(b_after));
}

// A mark for deletion never reaches a twin: not on the twin itself, nor on a
// folder holding twins (deleting it would delete them), whether the person
// marks it or a ghost source would.
TEST_F(CaseTwinsHoldTest, NoMarkForDeletionReachesTwins)
{
    AddSource("a");
    AddSource("b");
    WriteFile(Path("a/top/README"), "a's README");
    WriteFile(Path("a/top/Readme"), "a's Readme");
    WriteFile(Path("a/top/plain.txt"), "plain");
    WriteFile(Path("b/top/plain.txt"), "plain");
    EXPECT_EQ(Analyze().size(), 2u);
    Find("top/README")->MarkForDeletion(true);
    Find("top")->MarkForDeletion(true);
    EXPECT_FALSE(Find("top/README")->IsDeleteMarked());
    EXPECT_FALSE(Find("top")->IsDeleteMarked());
    Find("top/plain.txt")->MarkForDeletion(true);
    EXPECT_TRUE(Find("top/plain.txt")->IsDeleteMarked()) << "what is not a twin may be marked";

    const std::vector<QString> errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    const std::map<QString, QByteArray> a_after = {{"top/", ""}, {"top/README", "a's README"}, {"top/Readme", "a's Readme"}};
    EXPECT_EQ(Listing(Snapshot(Path("a"))), Listing(a_after));
    EXPECT_EQ(Listing(Snapshot(Path("b"))), "top/: \n");
}

// Twins that turn up after an earlier analysis undo what it left on their
// names: a mark for deletion of a folder holding them, and the copies another
// source was to receive.
TEST_F(CaseTwinsHoldTest, TwinsFoundLaterUndoEarlierMarksAndMissingCopies)
{
    Source* a = AddSource("a");
    Source* b = AddSource("b");
    Source* c = AddSource("c");
    for (const char* s : {"a", "b"}) {
        WriteFile(Path(QString(s) + "/top/README"), "same");
        WriteFile(Path(QString(s) + "/top/plain.txt"), "plain");
    }
    WriteFile(Path("a/other/README"), "a's other");
    ASSERT_EQ(Analyze(), std::vector<QString>());
    Find("top")->MarkForDeletion(true);
    ASSERT_TRUE(Find("other/README")->FindLink(c)->IsMissing());

    WriteFile(Path("a/top/Readme"), "a's twin");
    WriteFile(Path("a/other/Readme"), "a's other twin");
    tree_.DetachSource(a);
    EXPECT_EQ(Analyze().size(), 4u);
    EXPECT_FALSE(Find("top")->IsDeleteMarked());
    EXPECT_EQ(Find("other/README")->FindLink(c), nullptr);

    const std::vector<QString> errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    const std::map<QString, QByteArray> a_after = {
        {"other/", ""},       {"other/README", "a's other"}, {"other/Readme", "a's other twin"},
        {"top/", ""},         {"top/README", "same"},        {"top/Readme", "a's twin"},
        {"top/plain.txt", "plain"}};
    EXPECT_EQ(Listing(Snapshot(Path("a"))), Listing(a_after));
    // The folders that hold twins are synchronised as any other.
    const std::map<QString, QByteArray> b_after = {
        {"other/", ""}, {"top/", ""}, {"top/README", "same"}, {"top/plain.txt", "plain"}};
    EXPECT_EQ(Listing(Snapshot(Path("b"))), Listing(b_after));
    const std::map<QString, QByteArray> c_after = {{"other/", ""}, {"top/", ""}, {"top/plain.txt", "plain"}};
    EXPECT_EQ(Listing(Snapshot(Path("c"))), Listing(c_after));
    for (Source* s : {a, b, c})
        EXPECT_TRUE(s->IsInSync()) << QDir(s->GetPath(PathRoot::Folder)).dirName().toStdString();
}

// Twins on two sources: renaming one pair leaves the name held by the other.
TEST_F(CaseTwinsHoldTest, TwinsOfAnotherSourceStillHoldTheName)
{
    Source* a = AddSource("a");
    AddSource("b");
    for (const char* s : {"a", "b"}) {
        WriteFile(Path(QString(s) + "/README"), QByteArray(s) + "'s README");
        WriteFile(Path(QString(s) + "/Readme"), QByteArray(s) + "'s Readme");
    }
    WriteFile(Path("a/README"), "a's newer README", kNew);
    EXPECT_EQ(Analyze().size(), 4u);
    ASSERT_TRUE(QFile::rename(Path("a/Readme"), Path("a/Readme.old")));
    tree_.DetachSource(a);
    EXPECT_TRUE(Analyze().empty()) << "only a is read again";

    const std::vector<QString> errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    EXPECT_EQ(ReadFile(Path("b/README")), "b's README");
    EXPECT_EQ(ReadFile(Path("b/Readme")), "b's Readme");
    EXPECT_EQ(ReadFile(Path("b/Readme.old")), "a's Readme");
}

} // namespace
