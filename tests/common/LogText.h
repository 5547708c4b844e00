#pragma once

// The text of a log's day file, once everything written so far is on disk.

#include "foundation/Log.h"

#include <QByteArray>
#include <QFile>
#include <QString>

inline QString LogFileText(TLog& log)
{
    log.Sync();
    QFile file(log.FileName());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xFF\xFE"))
        bytes.remove(0, 2);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
}
