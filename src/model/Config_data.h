#pragma once

#include <QString>

#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class FileMatch;
class TIniFile;
class TPassword;

// One external viewer the results window starts on a copy of an item.
struct CFGTOOLDATA {
    bool SingleFile = true; // false for the difference viewer (two files); never stored
    QString File;           // the program to start; empty = not configured
    QString Params;         // parameters before the file names
};

// The program settings and the settings file "tessavine.ini" in the
// program's folder under the user's configuration folder. The file is the
// user's own (mode 0600): it names programs that run under the sources'
// accounts. The log level and the string histories keep their sections in it
// through GetIni. User-interface thread only.
class CFGDATA {
public:
    static constexpr uint32_t DiffViewer = 0;
    static constexpr uint32_t HexViewer = 1;
    static constexpr uint32_t TextViewer = 2;

    // Reads the settings (the log level of AppLog included).
    CFGDATA();
    // Writes the settings.
    ~CFGDATA();
    CFGDATA(const CFGDATA&) = delete;
    CFGDATA& operator=(const CFGDATA&) = delete;

    // The settings file's path.
    static QString SettingsIni();
    // The version-file patterns of a new settings file.
    static QString DefaultVersionFiles();
    // The settings file, opened on the first call.
    TIniFile& GetIni();

    // Reads every setting; missing keys give the defaults.
    void Load();
    // For the user, when the settings file is refused as not this account's
    // own: why, what that costs and how to mend it. Empty otherwise.
    QString RefusedFileAdvice();
    // Writes every setting; false (logged at level 2, and why in *why when
    // given) when a write failed.
    bool Save(QString* why = nullptr);

    // The include list of files whose version information is read.
    const FileMatch& VersionMasks() const { return *versionMasks_; }
    void SetVersionMasks(const QString& text);

    bool IsToolReady(uint32_t tool) const;
    // The tool takes two files and the first one is waiting.
    bool IsToolPending(uint32_t tool) const;
    // 1 when the file was taken (the difference viewer's first file) or the
    // tool started under the account of credentials, else 0.
    int RunTool(uint32_t tool, const QString& file, TPassword& credentials);
    // Starts a program with its argument list; true when it started.
    using ToolStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
    // The same, with the start left to start: it gets the tool's program and
    // its parameters split with the usual quoting rules, followed by each
    // file as one argument (the pending file first).
    int RunTool(uint32_t tool, const QString& file, const ToolStarter& start);

    // The settings file was missing, or read and held no "ShowHelp" value,
    // at the last Load: the first-start help is due.
    bool ShowHelp = true;
    CFGTOOLDATA Tools[3];

private:
    std::unique_ptr<TIniFile> ini_;
    QString pendingFile_;
    std::unique_ptr<FileMatch> versionMasks_;
};
