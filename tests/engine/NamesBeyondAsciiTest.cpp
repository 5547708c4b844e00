// Names beyond ASCII as source folders, as folders inside a source and as
// files: every step of a run works on them as on any other name.
#include "TaskFixture.h"

using namespace taskfixture;

namespace {

// é, ü (two bytes each), a CJK pair (three each), an emoji (four, two UTF-16
// units) and a name of 254 bytes in 127 characters.
const QString kNames[] = {
    QString::fromUtf8("\xc3\xa9"),
    QString::fromUtf8("M\xc3\xbcnchen"),
    QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac"),
    QString::fromUtf8("\xf0\x9f\x98\x80"),
    QString(127, QChar(0xE9)),
};

class NamesBeyondAsciiTest : public TaskTest, public ::testing::WithParamInterface<int> {
protected:
    const QString& Name() const { return kNames[GetParam()]; }
};

TEST_P(NamesBeyondAsciiTest, AnalysisCopyUpdateGhostDeletionAndDeltaExportWorkOnThem)
{
    const QString& n = Name();
    Source* a = AddSource("a/" + n);
    Source* b = AddSource("b/" + n);
    Source* g = AddSource("g/" + n); // lacks n/gone: a ghost
    g->Set(SourceOptions::DeleteGhosts, true);
    const QString updated = n + "/inner/" + n;
    const QString fresh = n + "/fresh/" + n;
    WriteFile(Path("a/" + n + "/" + updated), "new", kNew);
    WriteFile(Path("b/" + n + "/" + updated), "old", kOld);
    WriteFile(Path("g/" + n + "/" + updated), "old", kOld);
    WriteFile(Path("a/" + n + "/" + fresh), "copy me", kOld);
    WriteFile(Path("g/" + n + "/" + fresh), "copy me", kOld);
    WriteFile(Path("a/" + n + "/" + n + "/gone/" + n), "ghost", kOld);

    std::vector<QString> errors = Analyze();
    ASSERT_TRUE(errors.empty()) << Joined(errors);
    for (Source* s : {a, b, g})
        EXPECT_TRUE(s->IsFilled());
    ASSERT_NE(Find(updated), nullptr);
    ASSERT_NE(Find(n + "/gone"), nullptr);
    EXPECT_TRUE(Find(n + "/gone")->IsDeleteMarked());
    ASSERT_NE(Find(fresh), nullptr);
    ASSERT_NE(Find(fresh)->FindLink(b), nullptr);
    EXPECT_TRUE(Find(fresh)->FindLink(b)->IsMissing());

    // The delta export of b: what it lacks, under the same names.
    QDir().mkpath(Path("out/" + n));
    auto delta = std::make_shared<TTask_Delta>(&tree_, Path("out/" + n), b);
    const QString exported = delta->ExportFolder();
    errors = RunToEnd(delta);
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    const std::map<QString, QByteArray> lacking = {
        {n + "/", ""}, {n + "/fresh/", ""}, {fresh, "copy me"}, {n + "/inner/", ""}, {updated, "new"},
    };
    EXPECT_EQ(Snapshot(exported), lacking);

    errors = Synchronise();
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    const std::map<QString, QByteArray> expected = {
        {n + "/", ""}, {n + "/fresh/", ""}, {fresh, "copy me"}, {n + "/inner/", ""}, {updated, "new"},
    };
    for (const char* s : {"a/", "b/", "g/"})
        EXPECT_EQ(Snapshot(Path(s + n)), expected) << s;
}

INSTANTIATE_TEST_SUITE_P(Names, NamesBeyondAsciiTest, ::testing::Range(0, int(std::size(kNames))));

} // namespace
