/*
 * Checks FileMatch, an include or exclude list of semicolon-separated name patterns, row by row
 * from tables. The tables cover how the text is normalised when parsed, what an empty list matches
 * for each kind, how "*" and "?" match the name after the last "/", and that very long lists and
 * patterns still give correct answers. Each row's input is streamed after its expectation so a
 * failure names the row.
 */
#include "filesystem/Filematch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FileMatch, ParsedText)
{
    // Rows show that parsing lower-cases patterns, drops any folder part up to the last "/", and
    // keeps spaces and inner empty elements. It drops only one trailing empty element, so "a;;"
    // keeps "a;" while "*.txt;" keeps "*.txt".
    const struct {
        const char* text;
        const char* parsed;
        bool empty;
    } cases[] = {
        {"", "", true},
        {"*.EXE;*.Dll", "*.exe;*.dll", false},
        {"*.txt;", "*.txt", false},
        {"*.txt; *.doc", "*.txt; *.doc", false},
        {"sub/*.txt", "*.txt", false},
        {"/a/b/*.TXT;c/d*", "*.txt;d*", false},
        {"a;;b", "a;;b", false},
        {"a;;", "a;", false}, // the empty last element shows as a final ";"
        {";a", ";a", true},
        {";", "", true},
    };
    for (const auto& c : cases) {
        const FileMatch list(FileMatch::Include, QString::fromUtf8(c.text));
        EXPECT_EQ(list.GetText().toStdString(), c.parsed) << c.text;
        EXPECT_EQ(list.IsEmpty(), c.empty) << c.text;
    }
}

TEST(FileMatch, EmptyListsByKind)
{
    // An empty include list matches every name, the empty one too, and an empty exclude list
    // matches none; only the empty include list shows "*.*" when GetTextOrAll is asked for it.
    const FileMatch include(FileMatch::Include, u"");
    const FileMatch exclude(FileMatch::Exclude, u"");
    for (const char16_t* name : {u"readme", u"a.b", u"/x/y.txt", u""}) {
        EXPECT_TRUE(include.Match(name));
        EXPECT_FALSE(exclude.Match(name));
    }
    EXPECT_EQ(include.GetTextOrAll(true), "*.*");
    EXPECT_EQ(include.GetTextOrAll(false), "");
    EXPECT_EQ(exclude.GetTextOrAll(true), "");
    EXPECT_EQ(FileMatch(FileMatch::Include, u"*.c").GetTextOrAll(true), "*.c");
}

TEST(FileMatch, MatchTable)
{
    // "*" stands for any run and "?" for exactly one character. Patterns are lowered on parsing
    // but the path is compared as given, and a space after ";" belongs to the next pattern.
    // Example: "*aab" on "aaab" fails while "*" covers nothing, and matches once it covers one
    // "a".
    const struct {
        const char* patterns;
        const char* path;
        bool match;
    } cases[] = {
        {"*.txt", "a.b.txt", true},
        {"*.txt", "/x/notes.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"*.TXT", "a.txt", true},
        {"*.txt", "A.TXT", false}, // names arrive lower-cased
        {"?b.c", "ab.c", true},
        {"?b.c", "b.c", false},
        {"?b.c", "aab.c", false},
        {"abc*", "abc", true},
        {"abc*", "abcd", true},
        {"*.tmp;*.bak", "x.bak", true},
        {"*.*", "a.b", true},
        {"*.*", "readme", false},
        {"*", "", false}, // an empty path
        {"*", "/x/", true}, // an empty name part
        {"readme", "/x/readme/", false},
        {"*.txt; *.doc", "a.doc", false},
        {"*.txt; *.doc", " a.doc", true},
        {"a:b", "a:b", true}, // ':' is an ordinary name character
        // Every run a "*" may cover is tried.
        {"*aab", "aaab", true},
        {"*?x", "ax", true},
        {"*??", "a", false},
        {"a*b*c", "axxbyybc", true},
        {"a*b*c", "axxbyyb", false},
        {"**", "anything", true},
        {"*.txt;;*.doc", "a.doc", true},
        {"*.txt;;*.doc", "a.bin", false},
    };
    for (const auto& c : cases) {
        const FileMatch list(FileMatch::Include, QString::fromUtf8(c.patterns));
        EXPECT_EQ(list.Match(QString::fromUtf8(c.path)), c.match) << c.patterns << " / " << c.path;
    }
    // An empty pattern inside an exclude list does not cut off the rest.
    EXPECT_TRUE(FileMatch(FileMatch::Exclude, u"*.tmp;;*.bak").Match(u"x.bak"));
}

// NameStart gives the index just past the last "/", 0 when there is no "/", and -1 for an empty
// string; for "ab/" it is 3, the whole length.
TEST(FileMatch, NameStart)
{
    EXPECT_EQ(FileMatch::NameStart(u"abc"), 0);
    EXPECT_EQ(FileMatch::NameStart(u"a/bc"), 2);
    EXPECT_EQ(FileMatch::NameStart(u"ab/"), 3);
    EXPECT_EQ(FileMatch::NameStart(u""), -1);
}

// 100000 patterns from "p0.x" to "p99999.x" check that the first and last are both found and that
// GetText gives the text back unchanged. The long patterns make "*" be tried over many runs: 50000
// stars then "a" must match, and 1000 stars then "b" must fail.
TEST(FileMatch, HugeListsAndPatterns)
{
    QString text;
    for (int i = 0; i < 100000; ++i) {
        if (i)
            text += u';';
        text += QStringLiteral("p%1.x").arg(i);
    }
    const FileMatch list(FileMatch::Exclude, text);
    EXPECT_TRUE(list.Match(u"/dir/p99999.x"));
    EXPECT_TRUE(list.Match(u"p0.x"));
    EXPECT_FALSE(list.Match(u"q.x"));
    EXPECT_EQ(list.GetText(), text);

    const QString longName(100000, u'a');
    EXPECT_TRUE(FileMatch(FileMatch::Include, QString(100000, u'?')).Match(longName));
    EXPECT_TRUE(FileMatch(FileMatch::Include, QString(50000, u'*') + u'a').Match(longName));
    EXPECT_FALSE(FileMatch(FileMatch::Include, QString(1000, u'*') + u'b').Match(longName.left(2000)));
}

} // namespace
