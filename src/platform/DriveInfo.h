#pragma once

#include "platform/PosixFile.h"

#include <QString>

#include <cstdint>

// Drive types, with GetDriveTypeW's values.
constexpr uint32_t DRIVE_UNKNOWN = 0;
constexpr uint32_t DRIVE_NO_ROOT_DIR = 1;
constexpr uint32_t DRIVE_REMOVABLE = 2;
constexpr uint32_t DRIVE_FIXED = 3;
constexpr uint32_t DRIVE_REMOTE = 4;
constexpr uint32_t DRIVE_CDROM = 5;
constexpr uint32_t DRIVE_RAMDISK = 6;

// The type of the drive that holds path, from statfs: network file systems
// (nfs, cifs, smb, smb2, 9p, afs, ceph, fuse.sshfs and similar) are remote;
// tmpfs and ramfs are a RAM disk; iso9660 and udf are a CD-ROM; a block
// device whose /sys/dev/block/MAJ:MIN/removable (or its parent disk's) is 1 is
// removable; anything else is fixed. A path that does not exist has no root.
uint32_t GetDriveType(const QString& path);

// True when folder is, or lies below, a mount point that the file-system
// table names but that is not mounted now: the folder then stands in for a
// missing volume and must count as unreachable, never as an empty source.
// The two files are parameters so tests can give their own.
bool IsOnUnmountedVolume(const QString& folder, const QString& fstab = QStringLiteral("/etc/fstab"),
                         const QString& mountinfo = QStringLiteral("/proc/self/mountinfo"));

// True when folder is the root of a mounted file system ("/" included).
bool IsMountPoint(const QString& folder);

// True when the open file h lies on a FUSE file system (exfat-fuse, ntfs-3g,
// sshfs, bindfs): what such a file system answers about a file may hold
// only until it is mounted again.
bool IsOnFuse(FileHandle h);

// The bytes an ordinary account may still write on the volume holding path;
// false when the system does not say.
bool FreeBytes(const QString& path, uint64_t& bytes);
