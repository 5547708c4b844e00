#include "foundation/Log.h"

#include "platform/IniFile.h"

// Stored as read: a hand-edited 9 acts like 6 and is saved back as 9.
void TLog::LoadLevel(const TIniFile& ini)
{
    level_.store(ini.ReadInteger(QStringLiteral("Log"), QStringLiteral("level"), 0), std::memory_order_relaxed);
}

void TLog::SaveLevel(TIniFile& ini) const
{
    ini.WriteInteger(QStringLiteral("Log"), QStringLiteral("level"), Level());
}
