/*
 * Splits a command-line text into blank-separated words, where a double-quoted word takes "" as
 * one quote. The switch and file name are read from the first two words. JoinCommandLine builds
 * such a text back from an argument list so that NextWord reads each argument whole.
 */
#include "ui/Cmdline.h"

#include "foundation/Log.h"

QStringView SkipBlanks(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    return text.mid(i);
}

QString cmdLine::NextWord(QStringView text, int& used)
{
    const QStringView rest = SkipBlanks(text);
    const qsizetype skipped = text.size() - rest.size();
    if (rest.isEmpty()) {
        used = 0;
        return QString();
    }
    if (rest[0] == u'"') {
        // Inside quotes a doubled quote stands for one, so that any
        // argument survives JoinCommandLine whole.
        QString word;
        qsizetype i = 1;
        bool closed = false;
        while (i < rest.size()) {
            if (rest[i] == u'"') {
                if (i + 1 < rest.size() && rest[i + 1] == u'"') {
                    word += u'"';
                    i += 2;
                    continue;
                }
                closed = true;
                break;
            }
            word += rest[i++];
        }
        // A closing quote counts as used, while an unclosed one takes the rest of the text; for
        // example, "a""b" c gives a"b with used 6.
        used = int(skipped + (closed ? i + 1 : i));
        return word;
    }
    qsizetype end = rest.indexOf(u' ');
    if (end < 0)
        end = rest.size();
    used = int(skipped + end);
    return rest.first(end).toString();
}

cmdLine::cmdLine(QStringView text)
{
    int used = 0;
    const QString option = NextWord(text, used).toLower();
    if (used == 0)
        return;
    // Action is set only when a known switch is followed by a word; for example, "-OPEN" alone
    // leaves Action 0 and FileName empty.
    int action = 0;
    if (option == QLatin1String("-open"))
        action = 1;
    else if (option == QLatin1String("-analyze"))
        action = 2;
    if (action != 0) {
        int usedName = 0;
        FileName = NextWord(text.mid(used), usedName);
        if (usedName > 0)
            Action = action;
    }
    // Whatever its switch, a line with a first word is logged.
    LogWrite(4, QStringLiteral("processing command line:\n") + text.toString());
}

QString JoinCommandLine(const QStringList& arguments)
{
    QStringList words;
    // a is a copy, so replace leaves the list untouched; for example, the argument say "x" becomes
    // "say ""x""".
    for (QString a : arguments) {
        if (a.isEmpty() || a.contains(u' ') || a.contains(u'"'))
            a = QLatin1Char('"') + a.replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
        words << a;
    }
    return words.join(u' ');
}
