#pragma once

#include "platform/FileTime.h"
#include "platform/RootFolder.h"

#include <QString>

#include <cstdint>

// One entry as a directory search reports it.
struct SEARCHENTRY {
    QString name;
    uint32_t attributes = 0; // Win32 bits: 0x1 read-only, 0x2 hidden, 0x10 folder
    uint64_t size = 0;
    FILETIME time = 0;       // last write
};

// Looks at the path itself, never at what a wildcard in it might match. A
// symbolic link is described as the entry it points to (a folder link is a
// folder, as a directory search reports a folder link); a dangling link is a
// file. False when nothing of that name exists. Leaves the last error alone:
// callers test paths after a failure whose code they keep. With a root the
// path is resolved beneath it and a link is described as itself: neither a
// file nor a folder (attributes 0x400).
bool QueryPathEntry(const QString& path, SEARCHENTRY& out, const RootFolder* root = nullptr);
// The same for a name already resolved.
bool QueryPathEntry(const BeneathParent& at, SEARCHENTRY& out);

// Creates one folder level (mode 0777 less the umask); false on failure.
bool CreateOneFolder(const QString& path, const RootFolder* root = nullptr);
