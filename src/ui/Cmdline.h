#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>

// The command line: "-open FILE" opens a project, "-analyze FILE" opens it
// and analyses it. The switch is compared in any case; the file name keeps
// its case (Linux paths are case-sensitive). A name holding blanks is
// quoted with double quotes; inside quotes "" stands for one double quote.
// Words are separated by blanks only.
class cmdLine {
public:
    explicit cmdLine(QStringView text);

    int32_t Action = 0; // 0 none, 1 "-open", 2 "-analyze"
    QString FileName;

    // One word from the start of text (blanks skipped first); used: the
    // characters it took, quotes included, never beyond the end.
    static QString NextWord(QStringView text, int& used);
};

// text from its first character that is not a blank (U+0020); empty at the
// end of the text.
QStringView SkipBlanks(QStringView text);

// The program's arguments as one command-line text: each argument that
// holds a blank or a double quote, or is empty, is quoted (its quotes
// doubled), so that it reads back as one word, whole.
QString JoinCommandLine(const QStringList& arguments);
