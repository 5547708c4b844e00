#pragma once

#include <QString>
#include <QUrl>
#include <QUrlQuery>

// Where users reach the project: the home page and the one mail address of
// the about box, the bug report and the help menu.
inline QString HomePageAddress()
{
    return QStringLiteral("https://tessavine.example/");
}

inline QString ContactAddress()
{
    return QStringLiteral("bugs@tessavine.example");
}

// A "mailto:" address to the contact address with a subject (and an empty
// body when asked), encoded so that the subject reaches the mail client whole.
inline QString ContactMailLink(const QString& subject, bool withBody)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), subject);
    // An empty value, not a null one: a null value leaves the key without
    // its "=".
    if (withBody)
        query.addQueryItem(QStringLiteral("body"), QStringLiteral(""));
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(ContactAddress());
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}
