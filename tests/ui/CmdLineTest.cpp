/*
 * Checks how cmdLine turns a command-line text into an action number and a file name. The cases
 * expect 0 for an empty line, an unknown switch or a switch without a name, 1 for -open and 2 for
 * -analyze, in any letter case. The tests also check how NextWord reads one word and counts what
 * it used. They check that JoinCommandLine quotes arguments so that cmdLine gets each one back
 * whole, and which lines get logged.
 */
#include "ui/Cmdline.h"

#include "LogText.h"

#include <gtest/gtest.h>

namespace {

// One table row: the line, the expected action and, only when that action is not 0, the expected
// file name.
struct LineCase {
    const char* text;
    int action;
    const char* fileName;
};

// The case's name in test lists: its command line.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << ::testing::PrintToString(std::string(c.text));
}

class CommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLine, GivesTheActionAndKeepsTheNamesCase)
{
    const LineCase& c = GetParam();
    const cmdLine line(QString::fromUtf8(c.text));
    EXPECT_EQ(line.Action, c.action);
    // With action 0 the file name is left unchecked.
    if (c.action != 0) {
        EXPECT_EQ(line.FileName, QString::fromUtf8(c.fileName));
    }
}

// A tab after the switch gives no action, while a quoted switch still counts. An unclosed quote
// runs to the end of the text, and words after the name are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(LineCase{"", 0, ""}, LineCase{"   ", 0, ""}, LineCase{"-open", 0, ""},
                      LineCase{"-open /tmp/Projects/A.qzv", 1, "/tmp/Projects/A.qzv"},
                      LineCase{"-OPEN \"/tmp/My Projects/Big One.qzv\"", 1, "/tmp/My Projects/Big One.qzv"},
                      LineCase{"-Analyze /tmp/X.qzv trailing words", 2, "/tmp/X.qzv"},
                      LineCase{"-open\t/tmp/X.qzv", 0, ""}, LineCase{"-open \"\"", 1, ""},
                      LineCase{"-open \"/tmp/unclosed name", 1, "/tmp/unclosed name"},
                      LineCase{"-other /tmp/X.qzv", 0, ""}, LineCase{"\"-open\" /tmp/Q.qzv", 1, "/tmp/Q.qzv"}));

TEST(CommandLineWords, AQuotedWordUsesItsQuotesButNeverRunsPastTheEnd)
{
    int used = -1;
    // used counts the leading blanks and both quotes: 2 blanks plus 5 for the quoted "a b" gives
    // 7.
    EXPECT_EQ(cmdLine::NextWord(u"  \"a b\" c", used), "a b");
    EXPECT_EQ(used, 7);
    // Without a closing quote the word takes the rest; all 3 characters are used and nothing past
    // the end is read.
    EXPECT_EQ(cmdLine::NextWord(u"\"ab", used), "ab");
    EXPECT_EQ(used, 3);
    // A text of blanks only gives an empty word, and those blanks are not counted as used.
    EXPECT_EQ(cmdLine::NextWord(u"   ", used), "");
    EXPECT_EQ(used, 0);
}

TEST(CommandLineWords, TheProgramsArgumentsJoinSoThatANameWithBlanksStaysOneWord)
{
    const cmdLine line(JoinCommandLine({"-open", "/tmp/Some Folder/P.qzv"}));
    EXPECT_EQ(line.Action, 1);
    EXPECT_EQ(line.FileName, "/tmp/Some Folder/P.qzv");
}

// The program's arguments reach the main window whole, whatever they hold.
TEST(CommandLineWords, EveryArgumentSurvivesTheCommandLineWhole)
{
    // Embedded, doubled and trailing quotes, a leading blank, a tab and an empty name must all
    // come back unchanged.
    const QStringList names = {"/p/My \"Q\" P.qzv", "\"Quoted.qzv\"", "/p/a\"\"b c.qzv", "/p/Ends\"",
                               " /p/Lead.qzv", "/p/Tab\tName.qzv", ""};
    for (const QString& name : names) {
        const cmdLine line(JoinCommandLine({"-open", name}));
        EXPECT_EQ(line.Action, 1) << name.toStdString();
        EXPECT_EQ(line.FileName, name);
    }
}

// A line whose first word is not empty is logged whole, whatever its switch.
TEST(CommandLineWords, ALineWithAFirstWordIsLogged)
{
    TLog log;
    // The log gets level 4 and is installed as AppLog so that cmdLine writes into it; it is
    // uninstalled before it is read.
    log.SetLevel(4);
    AppLog = &log;
    const QString lines[] = {"-analyze \"/tmp/Fotos München/P.qzv\"", "-open", "-other /tmp/Other.qzv", "   "};
    for (const QString& text : lines)
        const cmdLine line(text);
    AppLog = nullptr;
    const QString logged = LogFileText(log);
    // Three lines are logged; the blank-only line has no first word and is not.
    EXPECT_EQ(logged.count(QStringLiteral("processing command line:")), 3) << logged.toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(logged.contains(lines[i])) << lines[i].toStdString();
}

} // namespace
