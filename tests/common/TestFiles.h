#pragma once

// Small helpers for tests that work on real files: content, writing with a
// chosen last-write time, reading back.

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>

#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <functional>

namespace testfiles {

// Two last-write times far apart: an older and a newer copy.
inline const QDateTime kOld = QDateTime(QDate(2020, 1, 1), QTime(10, 0), Qt::UTC);
inline const QDateTime kNew = QDateTime(QDate(2021, 6, 1), QTime(12, 0, 8), Qt::UTC);

// size bytes that are the same for the same seed.
inline QByteArray RandomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// Writes data to path (its folders made as needed) with the last-write time.
inline void WriteFile(const QString& path, const QByteArray& data, const QDateTime& time = kOld)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
    ASSERT_TRUE(file.flush()); // a later flush would set the time anew
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// The two ways a program changes a file under a copy, by name: data written
// at its end (the same file), or a new file with data put in its place.
inline const std::pair<const char*, std::function<void(const QString&, const QByteArray&)>> kUsersChanges[] = {
    {"written into",
     [](const QString& path, const QByteArray& data) {
         QFile file(path);
         ASSERT_TRUE(file.open(QIODevice::Append)) << path.toStdString();
         ASSERT_EQ(file.write(data), data.size());
     }},
    {"replaced",
     [](const QString& path, const QByteArray& data) {
         const QString aside = path + ".user";
         WriteFile(aside, data, kNew);
         ASSERT_TRUE(QFile::remove(path) && QFile::rename(aside, path)) << path.toStdString();
     }},
};

// The file's bytes, or "<missing>" when it cannot be read.
inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The message of the Exception the call throws ("" when it does not throw).
inline QString Thrown(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

} // namespace testfiles
