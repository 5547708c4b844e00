#pragma once

#include "platform/Accounts.h"
#include "platform/PeVersion.h"

#include <QString>
#include <QStringList>

// Starts program with parameters (split with the usual quoting rules)
// followed by each of files as one argument of its own, so that nothing in
// a file name (quotes, '$', ';') is interpreted. With a token the program
// runs under that account. The default text viewer "notepad.exe" stands for
// "xdg-open". maximise is a wish the window manager decides on: it is not
// passed on. True when the process was started; it is not waited for.
bool StartProcess(const QString& program, const QString& parameters, const AccountToken* token, bool maximise,
                  const QStringList& files = {});

// What StartProcess starts: the program ("notepad.exe" read as "xdg-open")
// and the parameters split with the usual quoting rules, followed by each
// file as one argument.
struct ProgramLine {
    QString program;
    QStringList arguments;
};
ProgramLine ViewerLine(const QString& program, const QString& parameters, const QStringList& files);

// The fixed version record of a PE file's version resource; false (record
// untouched) when the file has none. With a root, opened beneath it.
bool GetFixedFileInfo(VS_FIXEDFILEINFO& info, const QString& path, const RootFolder* root = nullptr);

// "%u.%u.%u.%u" of the file version, followed by ".debug", ".prerelease",
// ".privateBld" and ".specialBld" for the flags held (mask not applied).
QString FixedFileInfoText(const VS_FIXEDFILEINFO& info);

// The program's own version, from the build ("unknown" when it has none).
QString GetVersionText();
