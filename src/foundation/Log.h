#pragma once

#include "foundation/TSysCriticalSection.h"
#include "platform/Format.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class TIniFile;
class TLog_Stream;

// The program-wide levelled log. Levels 1..6; a message is written when its
// level is at least 1 and not above the current level (0 writes nothing).
class TLog {
public:
    TLog();
    ~TLog();
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

    void SetLevel(int level);
    int Level() const { return level_.load(std::memory_order_relaxed); }
    // One relaxed atomic load: cheap enough for every hot path.
    bool IsEnabled(int level) const
    {
        const int current = level_.load(std::memory_order_relaxed);
        return level >= 1 && current != 0 && current >= level;
    }

    void WriteText(int level, const char16_t* text);
    void Write(int level, const QString& text);
    void WriteError(const char16_t* name, uint32_t code);
    void WriteLastError(const char16_t* name);

    // Section "Log", key "level" of the settings file (CFGDATA::GetIni).
    void LoadLevel(const TIniFile& ini);
    void SaveLevel(TIniFile& ini) const;

    // Lines lost: beyond the cap of text held while the writer cannot keep
    // up, or in a batch the log file could not take.
    uint64_t DroppedLines() const;

    // The log file of the day (for tests and the log dialog).
    QString FileName() const;
    // Hands everything written so far to the writer and waits until it is on
    // disk or dropped (tests; shutdown).
    void Sync();

private:
    uint32_t creatorThread_;
    // Shared with the writer thread, which keeps it alive until it ends.
    std::shared_ptr<TLog_Stream> stream_;
    TSysCriticalSection lock_;
    std::atomic<int> level_{0};
    // Guarded by lock_:
    int lastLevel_ = 0;
    uint32_t lastThread_ = 0;
    uint16_t lastHour_ = 0, lastMinute_ = 0, lastSecond_ = 0, lastMillisecond_ = 0;
};

// The one program-wide log; null until its owner creates it.
extern TLog* AppLog;

// "(%u) \"%s\"": the code and the system's text for it.
QString FormatOsError(uint32_t code);

inline bool LogEnabled(int level)
{
    return AppLog && AppLog->IsEnabled(level);
}

inline void LogWrite(int level, const QString& text)
{
    if (LogEnabled(level))
        AppLog->Write(level, text);
}

// Formats only when the level is on.
template <typename F, typename... A>
void LogFormat(int level, const F& format, const A&... args)
{
    if (LogEnabled(level))
        AppLog->Write(level, Format(format, args...));
}

inline void LogError(const char16_t* name, uint32_t code)
{
    if (AppLog)
        AppLog->WriteError(name, code);
}
