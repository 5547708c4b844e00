/*
 * Checks how paths are classed as drive types, whether a folder lies under an fstab entry that
 * mountinfo shows unmounted, and which paths are mount points. The unmounted check takes both
 * tables as file paths, so the test writes its own into a temporary folder with WriteFile.
 */
#include "platform/DriveInfo.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
{
    const QString path = dir.path() + u'/' + name;
    QFile f(path);
    // EXPECT, not ASSERT, since gtest's fatal asserts only work in void functions; on failure the
    // path is still returned.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
}

} // namespace

TEST(DriveInfo, DriveTypes)
{
    QTemporaryDir dir;
    EXPECT_EQ(GetDriveType(dir.path() + "/no/such/folder"), DRIVE_NO_ROOT_DIR);
    const uint32_t local = GetDriveType(dir.path());
    // A temporary folder may sit on a disk or on a tmpfs, so any of three types passes.
    EXPECT_TRUE(local == DRIVE_FIXED || local == DRIVE_REMOVABLE || local == DRIVE_RAMDISK) << local;
    if (QDir("/dev/shm").exists()) {
        EXPECT_EQ(GetDriveType("/dev/shm"), DRIVE_RAMDISK);
    }
}

TEST(DriveInfo, AFolderOfAnUnmountedTableEntryIsOnAMissingVolume)
{
    QTemporaryDir dir;
    // \040 is fstab's escape for a space, so the second entry's mount point is "/mnt/usb disk";
    // among the real mount points it alone is absent from mountinfo, and the swap line's "none" is
    // no folder.
    const QString fstab = WriteFile(dir, "fstab",
                                    "# <file system> <mount point> <type> <options> <dump> <pass>\n"
                                    "UUID=1234 / ext4 defaults 0 1\n"
                                    "/dev/sdb1 /mnt/usb\\040disk vfat noauto,user 0 0\n"
                                    "/dev/sdc1\t/media/data  ext4 defaults 0 2\n"
                                    "/dev/sda3 none swap sw 0 0\n");
    const QString mountinfo = WriteFile(dir, "mountinfo",
                                        "22 1 0:21 / / rw - ext4 /dev/sda1 rw\n"
                                        "30 22 8:33 / /media/data rw,relatime shared:1 - ext4 /dev/sdc1 rw\n");
    const struct {
        const char* folder;
        bool missing;
    } cases[] = {
        {"/mnt/usb disk", true},       {"/mnt/usb disk/", true},  {"/mnt/usb disk/photos/2024/", true},
        {"/mnt/usb diskette/", false}, {"/media/data/x/", false}, {"/home/someone/", false},
        {"/mnt/", false},
    };
    // "/mnt/usb diskette/" only shares a name prefix and "/mnt/" is a parent, so neither counts as
    // under the entry.
    for (const auto& c : cases)
        EXPECT_EQ(IsOnUnmountedVolume(c.folder, fstab, mountinfo), c.missing) << c.folder;
    EXPECT_FALSE(IsOnUnmountedVolume("/mnt/usb disk", dir.path() + "/no-fstab", mountinfo));
}

TEST(DriveInfo, MountPoints)
{
    QTemporaryDir dir;
    EXPECT_TRUE(IsMountPoint("/"));
    EXPECT_TRUE(IsMountPoint("/proc/"));
    EXPECT_FALSE(IsMountPoint(dir.path()));
}
