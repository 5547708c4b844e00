#include "model/Config_data.h"

#include "filesystem/Filematch.h"
#include "filesystem/Password.h"
#include "foundation/Log.h"
#include "foundation/Miscutils.h"
#include "foundation/Procutils.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"

namespace {

const QString kGeneric = QStringLiteral("Generic");
const QString kDefaultVersionFiles =
    QStringLiteral("*.exe;*.dll;*.ocx;*.bpl;*.scr;*.drv;*.vxd;*.cpl;*.sys;*.ax;*.acm");
// The desktop's own opener stands in for the system's text editor.
const QString kDefaultTextViewer = QStringLiteral("xdg-open");

const QString kToolSections[3] = {
    QStringLiteral("Generic.Tools.Diff_Viewer"),
    QStringLiteral("Generic.Tools.Hex_Editor"),
    QStringLiteral("Generic.Tools.Text_Editor"),
};

} // namespace

CFGDATA::CFGDATA()
{
    Load();
    pendingFile_.clear();
    Tools[DiffViewer].SingleFile = false;
    Tools[HexViewer].SingleFile = true;
    Tools[TextViewer].SingleFile = true;
}

CFGDATA::~CFGDATA()
{
    Save();
}

QString CFGDATA::DefaultVersionFiles()
{
    return kDefaultVersionFiles;
}

QString CFGDATA::SettingsIni()
{
    return GetAppDataFolder() + QStringLiteral("/tessavine.ini");
}

TIniFile& CFGDATA::GetIni()
{
    // The file names programs that run under the sources' accounts: only a
    // file of this account's own that no one else may write is used.
    if (!ini_)
        ini_ = std::make_unique<TIniFile>(SettingsIni(), 0600, QStringLiteral("settings file"));
    return *ini_;
}

void CFGDATA::Load()
{
    TIniFile& ini = GetIni();
    // A file that is not used leaves the log at its level, so that this is seen.
    const QString problem = ini.ReadProblem();
    if (!problem.isEmpty())
        LogWrite(2, problem);
    else if (AppLog)
        AppLog->LoadLevel(ini);
    // A file that is there but not read (refused, unreadable) is no first
    // start: nothing can be saved over it, so its help would come back on
    // every start.
    ShowHelp = problem.isEmpty() && ini.ReadString(kGeneric, QStringLiteral("ShowHelp"), QString()).isEmpty();
    SetVersionMasks(ini.ReadString(kGeneric, QStringLiteral("VersionFiles"), kDefaultVersionFiles));
    for (uint32_t i = 0; i < 3; ++i) {
        Tools[i].File = ini.ReadString(kToolSections[i], QStringLiteral("File"), QString());
        Tools[i].Params = ini.ReadString(kToolSections[i], QStringLiteral("Params"), QString());
    }
    if (Tools[TextViewer].File.isEmpty() && Tools[TextViewer].Params.isEmpty())
        Tools[TextViewer].File = kDefaultTextViewer;
}

QString CFGDATA::RefusedFileAdvice()
{
    TIniFile& ini = GetIni();
    if (!ini.Refused())
        return {};
    return ini.ReadProblem() +
           QStringLiteral("\n\nUntil it is mended, the settings, the log level and the histories are neither read "
                          "nor saved. Make the file this account's own and writable by no one else:\n\nchmod 600 \"") +
           ini.FileName() + u'"';
}

bool CFGDATA::Save(QString* why)
{
    try {
        TIniFile& ini = GetIni();
        if (AppLog)
            AppLog->SaveLevel(ini);
        // The first-run help shows only until the settings were saved once.
        ini.WriteString(kGeneric, QStringLiteral("ShowHelp"), QStringLiteral("nevermore!"));
        ini.WriteString(kGeneric, QStringLiteral("VersionFiles"), versionMasks_->GetText());
        for (uint32_t i = 0; i < 3; ++i) {
            ini.WriteString(kToolSections[i], QStringLiteral("File"), Tools[i].File);
            ini.WriteString(kToolSections[i], QStringLiteral("Params"), Tools[i].Params);
        }
        return true;
    } catch (const Exception& e) {
        LogWrite(2, QStringLiteral("- CFGDATA.Save () failed!"));
        LogWrite(2, e.Message());
        if (why)
            *why = e.Message();
        return false;
    }
}

void CFGDATA::SetVersionMasks(const QString& text)
{
    versionMasks_ = std::make_unique<FileMatch>(FileMatch::Include, text);
}

bool CFGDATA::IsToolReady(uint32_t tool) const
{
    return tool <= TextViewer && !Tools[tool].File.isEmpty();
}

bool CFGDATA::IsToolPending(uint32_t tool) const
{
    return IsToolReady(tool) && !Tools[tool].SingleFile && !pendingFile_.isEmpty();
}

int CFGDATA::RunTool(uint32_t tool, const QString& file, TPassword& credentials)
{
    return RunTool(tool, file, [&credentials](const QString& program, const QStringList& arguments) {
        return credentials.RunProgram(program, QString(), true, arguments);
    });
}

int CFGDATA::RunTool(uint32_t tool, const QString& file, const ToolStarter& start)
{
    if (!IsToolReady(tool))
        return 0;
    const CFGTOOLDATA& t = Tools[tool];
    if (!t.SingleFile && pendingFile_.isEmpty()) {
        pendingFile_ = file;
        return 1;
    }
    // Each file is one argument of its own: no quoting, nothing interpreted.
    const QStringList files = t.SingleFile ? QStringList{file} : QStringList{pendingFile_, file};
    pendingFile_.clear();
    const ProgramLine line = ViewerLine(t.File, t.Params, files);
    return start(line.program, line.arguments) ? 1 : 0;
}
