/*
 * Builds and starts external programs and turns version records into text. StartProcess makes a
 * ProgramLine through ViewerLine and hands it to SpawnProcess. GetVersionText builds a
 * VS_FIXEDFILEINFO from the build's version text and formats it with FixedFileInfoText, the same
 * formatter used for records read from files.
 */
#include "foundation/Procutils.h"

#include "platform/Format.h"
#include "platform/Process.h"

#include <QProcess>

bool StartProcess(const QString& program, const QString& parameters, const AccountToken* token, bool maximise,
                  const QStringList& files)
{
    (void)maximise; // the window manager places the program's window
    const ProgramLine line = ViewerLine(program, parameters, files);
    return SpawnProcess(line.program, line.arguments, token);
}

ProgramLine ViewerLine(const QString& program, const QString& parameters, const QStringList& files)
{
    ProgramLine line;
    line.program = program.compare(u"notepad.exe", Qt::CaseInsensitive) == 0 ? QString("xdg-open") : program;
    line.arguments = QProcess::splitCommand(parameters);
    // Appended after the split, so each file stays one argument however many spaces or quotes it
    // holds.
    line.arguments += files;
    return line;
}

bool GetFixedFileInfo(VS_FIXEDFILEINFO& info, const QString& path, const RootFolder* root)
{
    return ReadPeFixedFileInfo(path, info, root);
}

QString FixedFileInfoText(const VS_FIXEDFILEINFO& info)
{
    QString text = Format("%u.%u.%u.%u", info.dwFileVersionMS >> 16, info.dwFileVersionMS & 0xFFFF,
                          info.dwFileVersionLS >> 16, info.dwFileVersionLS & 0xFFFF);
    if (info.dwFileFlags & VS_FF_DEBUG)
        text += QStringLiteral(".debug");
    if (info.dwFileFlags & VS_FF_PRERELEASE)
        text += QStringLiteral(".prerelease");
    if (info.dwFileFlags & VS_FF_PRIVATEBUILD)
        text += QStringLiteral(".privateBld");
    if (info.dwFileFlags & VS_FF_SPECIALBUILD)
        text += QStringLiteral(".specialBld");
    return text;
}

QString GetVersionText()
{
#ifdef TESSAVINE_VERSION
    // The build's "major.minor.patch[.build]" in the file version's four words.
    const QStringList parts = QString(TESSAVINE_VERSION).split(u'.');
    if (parts.isEmpty() || parts.size() > 4)
        return QStringLiteral("unknown");
    uint32_t words[4] = {};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        bool ok = false;
        words[i] = parts[i].toUInt(&ok);
        // Each part must fit the 16-bit half it is shifted into; anything else makes the whole
        // version unknown.
        if (!ok || words[i] > 0xFFFF)
            return QStringLiteral("unknown");
    }
    VS_FIXEDFILEINFO info {};
    info.dwSignature = VS_FFI_SIGNATURE;
    info.dwFileVersionMS = words[0] << 16 | words[1];
    info.dwFileVersionLS = words[2] << 16 | words[3];
#ifndef NDEBUG
    info.dwFileFlags = VS_FF_DEBUG;
#endif
    return FixedFileInfoText(info);
#else
    return QStringLiteral("unknown");
#endif
}
