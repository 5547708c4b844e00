#pragma once

#include <QElapsedTimer>
#include <QFileInfo>
#include <QString>
#include <QThread>

// Waits, generously, for a file that another process makes.
inline bool AppearsSoon(const QString& path, int timeoutMs = 30000)
{
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(path) && waited.elapsed() < timeoutMs)
        QThread::msleep(20);
    return QFileInfo::exists(path);
}
