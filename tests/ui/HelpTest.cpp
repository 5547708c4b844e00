/*
 * Checks that THtmlHelpX turns a topic into exactly one xdg-open call on a recording seam, whose
 * single argument is a file URL of the page in the help folder with the topic's anchor kept as the
 * fragment. A folder that is absent, or a plain file in its place, leaves the help unloaded:
 * ShowTopic returns 0 and starts nothing. Against the built pages, every topic the windows use
 * must open a readable page holding its anchor id, and every relative link between pages must lead
 * to an existing file and anchor. The main window's ShowHelpTopic goes through the same help.
 */
#include "MainWindowFixture.h"
#include "UiTest.h"
#include "ui/Htmlhlp.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Every topic the windows show.
const char* const kTopics[] = {"index.htm",    "icons.htm#sources", "firstTime.htm", "log.htm",
                               "sources.htm",  "settings.htm",      "fileFlags.htm", "srv.htm"};

// One topic as passed to ShowTopic, the file it must open and the fragment expected; an empty
// anchor means the URL carries no fragment.
struct TopicCase {
    const char* topic;
    const char* page;
    const char* anchor;
};

TEST(Help, ATopicOpensItsPageInTheHelpFolderWithItsAnchorKept)
{
    const TopicCase cases[] = {
        {"log.htm", "log.htm", ""},
        {"icons.htm#sources", "icons.htm", "sources"},
        {"firstTime.htm", "firstTime.htm", ""},
    };
    QTemporaryDir root;
    // Characters that mean something in an address must still name the folder.
    const QString folder = root.path() + QStringLiteral("/my help #2 100%");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const TopicCase& c : cases) {
        SCOPED_TRACE(c.topic);
        RecordingProcessSeam seam;
        THtmlHelpX help(folder, seam);
        EXPECT_EQ(help.ShowTopic(nullptr, QString::fromLatin1(c.topic)), 1);
        ASSERT_EQ(seam.calls.size(), 1u);
        EXPECT_EQ(seam.calls[0].program, "xdg-open");
        ASSERT_EQ(seam.calls[0].arguments.size(), 1);
        // StrictMode rejects the argument unless the folder's characters are escaped: a raw '#'
        // would turn "2 100%/…" into a fragment, and "%/" is no valid escape.
        const QUrl url(seam.calls[0].arguments[0], QUrl::StrictMode);
        ASSERT_TRUE(url.isValid()) << seam.calls[0].arguments[0].toStdString();
        // toLocalFile undoes the escaping, so "icons.htm#sources" must give folder + "/icons.htm"
        // with fragment "sources".
        EXPECT_EQ(url.toLocalFile(), folder + u'/' + QString::fromLatin1(c.page));
        EXPECT_EQ(url.fragment(), QString::fromLatin1(c.anchor));
    }
}

TEST(Help, WithoutTheHelpFolderNothingIsStarted)
{
    QTemporaryDir root;
    RecordingProcessSeam seam;
    // The folder is never created, so there is nothing to load.
    THtmlHelpX help(root.path() + QStringLiteral("/tessavine-help"), seam);
    EXPECT_FALSE(help.Loaded());
    // Both a plain topic and one with an anchor fail the same way.
    EXPECT_EQ(help.ShowTopic(nullptr, QStringLiteral("index.htm")), 0);
    EXPECT_EQ(help.ShowTopic(nullptr, QStringLiteral("icons.htm#sources")), 0);
    EXPECT_TRUE(seam.calls.empty());
}

TEST(Help, AFileInPlaceOfTheHelpFolderIsNoHelp)
{
    QTemporaryDir root;
    // An empty regular file stands where the folder would be.
    const QString file = root.path() + QStringLiteral("/tessavine-help");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    RecordingProcessSeam seam;
    THtmlHelpX help(file, seam);
    EXPECT_EQ(help.ShowTopic(nullptr, QStringLiteral("index.htm")), 0);
    EXPECT_TRUE(seam.calls.empty());
}

QString ReadAll(const QString& path)
{
    QFile f(path);
    // An unreadable file gives an empty string, so the caller's isEmpty check catches a missing
    // page as well as an empty one.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(Help, TheInstalledPagesHoldEveryTopicAndEveryLinkBetweenThemHolds)
{
    const QString folder = QStringLiteral(TESSAVINE_BUILT_HELP);
    RecordingProcessSeam seam;
    THtmlHelpX help(folder, seam);
    ASSERT_TRUE(help.Loaded()) << folder.toStdString();
    for (const char* topic : kTopics) {
        SCOPED_TRACE(topic);
        // Cleared each round so calls.at(0) is this topic's call.
        seam.calls.clear();
        ASSERT_EQ(help.ShowTopic(nullptr, QString::fromLatin1(topic)), 1);
        const QUrl url(seam.calls.at(0).arguments.at(0));
        const QString page = ReadAll(url.toLocalFile());
        ASSERT_FALSE(page.isEmpty());
        if (!url.fragment().isEmpty()) {
            // The anchor must exist as an element id written with double quotes.
            EXPECT_TRUE(page.contains(QStringLiteral("id=\"%1\"").arg(url.fragment())));
        }
    }
    // Links between the pages and to their anchors lead somewhere.
    const QRegularExpression href(QStringLiteral("href=\"([^\"#:]*)(?:#([^\"]*))?\""));
    // Group 1 is the path before any '#', group 2 the anchor; a ':' in the path stops the match,
    // so links with a scheme are never checked.
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.htm")})) {
        const QString page = ReadAll(folder + u'/' + name);
        for (auto it = href.globalMatch(page); it.hasNext();) {
            const auto m = it.next();
            // An empty path such as href="#top" points into the page itself.
            const QString target = m.captured(1).isEmpty() ? name : m.captured(1);
            SCOPED_TRACE((name + QStringLiteral(" -> ") + m.captured(0)).toStdString());
            ASSERT_TRUE(QFile::exists(folder + u'/' + target));
            if (!m.captured(2).isEmpty()) {
                EXPECT_TRUE(ReadAll(folder + u'/' + target).contains(QStringLiteral("id=\"%1\"").arg(m.captured(2))));
            }
        }
    }
}

using MainWindowHelp = MainWindowFixture;

TEST_F(MainWindowHelp, TheMainWindowShowsATopicThroughItsHelp)
{
    UseHelpFolder();
    EXPECT_EQ(window->ShowHelpTopic(window.get(), QStringLiteral("srv.htm")), 1);
    // The topic has no '#', so the expected anchor is empty.
    EXPECT_EQ(OpenedPage(), std::make_pair(QStringLiteral("srv.htm"), QString()));
}

} // namespace
