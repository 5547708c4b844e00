/*
 * Answers questions about the volume under a path from the kernel: statfs magic numbers classify a
 * drive, /proc/self/mountinfo and the fstab are parsed into mount points and types, statx or
 * device numbers tell a mount root, and statvfs gives free space. Mount-table fields pass through
 * Unescape and then TrimFolder, so points compare as plain byte paths, and IsAtOrBelow matches
 * them against a path by whole components. GetDriveType reads mountinfo only for FUSE, where the
 * magic number alone cannot tell a network mount from a local one.
 */
#include "platform/DriveInfo.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace {

// statfs magic numbers (linux/magic.h and the file systems' own sources).
constexpr unsigned long kNfs = 0x6969;
constexpr unsigned long kSmb = 0x517B;
constexpr unsigned long kCifs = 0xFF534D42;
constexpr unsigned long kSmb2 = 0xFE534D42;
constexpr unsigned long kV9fs = 0x01021997;
constexpr unsigned long kAfs = 0x5346414F;
constexpr unsigned long kAfsFs = 0x6B414653;
constexpr unsigned long kCeph = 0x00C36400;
constexpr unsigned long kCoda = 0x73757245;
constexpr unsigned long kNcp = 0x564C;
constexpr unsigned long kTmpfs = 0x01021994;
constexpr unsigned long kRamfs = 0x858458F6;
constexpr unsigned long kIso9660 = 0x9660;
constexpr unsigned long kUdf = 0x15013346;
constexpr unsigned long kFuse = 0x65735546;

// FUSE file systems that reach another machine.
constexpr const char* kRemoteFuse[] = {"fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.curlftpfs", "fuse.davfs"};

// Octal escapes of mount tables ("\040" for a blank).
QByteArray Unescape(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
            // Three octal digits make one byte: "\040" gives 0*64 + 4*8 + 0 = 32; a first digit
            // above 3 would pass 255, so such a backslash is kept as it stands.
            out.append(char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
        } else {
            out.append(c);
        }
    }
    return out;
}

QByteArray TrimFolder(QByteArray path)
{
    // Keeps a lone "/" so the root still names itself; "/mnt/usb//" becomes "/mnt/usb".
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

bool IsAtOrBelow(const QByteArray& path, const QByteArray& folder)
{
    if (folder == "/")
        return path.startsWith('/');
    // Matches whole components only: "/data/x" is below "/data", "/database" is not, because the
    // byte after the prefix must be '/'.
    return path == folder || (path.startsWith(folder) && path[folder.size()] == '/');
}

struct MountEntry {
    QByteArray point;
    QByteArray type;
};

QList<MountEntry> ReadMountInfo(const QString& file)
{
    QList<MountEntry> mounts;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return mounts;
    // "id parent maj:min root point options [optional...] - type source super"
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        // Skips short lines such as the empty one after the last newline, and lines with no type
        // after the "-" separator; field 4 is the mount point.
        if (fields.size() < 5 || dash < 0 || dash + 1 >= fields.size())
            continue;
        mounts.append({TrimFolder(Unescape(fields[4])), fields[dash + 1]});
    }
    return mounts;
}

// The type of the innermost mount holding path ("" when unknown).
QByteArray MountTypeOf(const QByteArray& path)
{
    QByteArray type;
    qsizetype best = -1;
    for (const MountEntry& m : ReadMountInfo(QStringLiteral("/proc/self/mountinfo"))) {
        // Later lines stack over earlier ones at the same point.
        if (IsAtOrBelow(path, m.point) && m.point.size() >= best) {
            best = m.point.size();
            type = m.type;
        }
    }
    return type;
}

bool ReadsOne(const QByteArray& file)
{
    QFile f(QFile::decodeName(file));
    return f.open(QIODevice::ReadOnly) && f.read(1) == "1";
}

bool IsRemovableDevice(dev_t dev)
{
    const QByteArray base = "/sys/dev/block/" + QByteArray::number(major(dev)) + ':' + QByteArray::number(minor(dev));
    if (QFile::exists(QFile::decodeName(base + "/removable")))
        return ReadsOne(base + "/removable");
    // A partition's own folder has no removable file, so the disk above it in sysfs is asked.
    return ReadsOne(base + "/../removable"); // a partition: its disk says it
}

} // namespace

uint32_t GetDriveType(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    struct statfs fs {};
    // An empty path or one statfs cannot reach counts as having no root.
    if (p.isEmpty() || ::statfs(p.constData(), &fs) != 0)
        return DRIVE_NO_ROOT_DIR;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case kNfs:
    case kSmb:
    case kCifs:
    case kSmb2:
    case kV9fs:
    case kAfs:
    case kAfsFs:
    case kCeph:
    case kCoda:
    case kNcp:
        return DRIVE_REMOTE;
    case kTmpfs:
    case kRamfs:
        return DRIVE_RAMDISK;
    case kIso9660:
    case kUdf:
        return DRIVE_CDROM;
    case kFuse: {
        // mountinfo lists resolved points, so links in path are resolved first; a path that cannot
        // be resolved is looked up as given.
        const QByteArray real = QFile::encodeName(QDir(path).canonicalPath());
        const QByteArray type = MountTypeOf(real.isEmpty() ? p : real);
        for (const char* remote : kRemoteFuse)
            if (type == remote)
                return DRIVE_REMOTE;
        // A FUSE type not listed as remote falls through to the removable or fixed test below.
        break;
    }
    default:
        break;
    }
    struct stat st {};
    // Uses the device of the entry itself; any type not matched above ends here.
    if (::stat(p.constData(), &st) == 0 && IsRemovableDevice(st.st_dev))
        return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}

bool IsOnUnmountedVolume(const QString& folder, const QString& fstab, const QString& mountinfo)
{
    const QByteArray path = TrimFolder(QFile::encodeName(QDir::cleanPath(folder)));
    QFile table(fstab);
    if (path.isEmpty() || !table.open(QIODevice::ReadOnly))
        return false;
    QList<MountEntry> mounts;
    bool mountsRead = false;
    for (const QByteArray& raw : table.readAll().split('\n')) {
        // Collapses tabs and runs of blanks so fields split on single spaces.
        const QByteArray line = raw.simplified();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split(' ');
        // Pseudo entries whose point is not an absolute path, and swap, hold no folder.
        if (fields.size() < 3 || !fields[1].startsWith('/') || fields[2] == "swap")
            continue;
        const QByteArray point = TrimFolder(Unescape(fields[1]));
        // The root is left out: it is always mounted and lies above every path.
        if (point == "/" || !IsAtOrBelow(path, point))
            continue;
        // mountinfo is read once, and only when some fstab point lies above the folder.
        if (!mountsRead) {
            mounts = ReadMountInfo(mountinfo);
            mountsRead = true;
        }
        bool mounted = false;
        for (const MountEntry& m : mounts)
            mounted = mounted || m.point == point;
        // The first fstab point above the folder with no live mount decides: fstab "/mnt/usb"
        // absent from mountinfo makes "/mnt/usb/photos" true.
        if (!mounted)
            return true;
    }
    return false;
}

bool IsMountPoint(const QString& folder)
{
    const QByteArray p = TrimFolder(QFile::encodeName(folder));
    if (p == "/")
        return true;
    struct statx sx {};
    if (::statx(AT_FDCWD, p.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0)
        return false;
    // The attribute counts only when the kernel marks it as known in the mask.
    if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // Older kernels: a mount point lies on another device than its parent.
    struct stat self {};
    struct stat parent {};
    return ::stat(p.constData(), &self) == 0 && ::stat((p + "/..").constData(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

bool IsOnFuse(FileHandle h)
{
    struct statfs fs {};
    return ::fstatfs(h, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == kFuse;
}

bool FreeBytes(const QString& path, uint64_t& bytes)
{
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(path).constData(), &fs) != 0)
        return false;
    // Blocks free to unprivileged accounts times the fragment size: 1000 blocks of 4096 bytes give
    // 4096000.
    bytes = uint64_t(fs.f_bavail) * fs.f_frsize;
    return true;
}
