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
        qsizetype end = rest.indexOf(u'"', 1);
        const bool closed = end >= 0;
        if (!closed)
            end = rest.size();
        const QStringView word = rest.mid(1, end - 1);
        used = int(skipped + word.size() + (closed ? 2 : 1));
        return word.toString();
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
    const QString first = NextWord(text, used);
    if (used == 0)
        return;
    LogWrite(4, QStringLiteral("processing command line:\n") + text.toString());
    const QString option = first.toLower();
    int action = 0;
    if (option == QLatin1String("-open"))
        action = 1;
    else if (option == QLatin1String("-analyze"))
        action = 2;
    else
        return;
    int usedName = 0;
    FileName = NextWord(text.mid(used), usedName);
    if (usedName > 0)
        Action = action;
}

QString JoinCommandLine(const QStringList& arguments)
{
    QStringList words;
    for (const QString& a : arguments)
        words << (a.isEmpty() || a.contains(u' ') ? QLatin1Char('"') + a + QLatin1Char('"') : a);
    return words.join(u' ');
}
