#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

// A volume mounted at folder (made when missing) with the arguments of
// mount for one scope, unmounted after. Mounting needs root with mount
// rights: without them (or with no arguments) Mounted() is false and the
// test skips or goes on without it.
class ScopedVolume {
public:
    ScopedVolume(const QString& folder, const QStringList& mountArgs) : folder_(folder)
    {
        QDir().mkpath(folder);
        mounted_ = !mountArgs.isEmpty() && QProcess::execute("mount", mountArgs + QStringList{folder}) == 0;
    }
    ~ScopedVolume() { Unmount(); }
    ScopedVolume(const ScopedVolume&) = delete;
    ScopedVolume& operator=(const ScopedVolume&) = delete;

    bool Mounted() const { return mounted_; }
    // Unmounted before the scope ends (a volume unplugged): the folder is
    // the bare mount point again. False when it could not be.
    bool Unmount()
    {
        if (mounted_ && QProcess::execute("umount", {folder_}) == 0)
            mounted_ = false;
        return !mounted_;
    }

private:
    const QString folder_;
    bool mounted_ = false;
};

// A tmpfs of the given size.
class ScopedTmpfs : public ScopedVolume {
public:
    ScopedTmpfs(const QString& folder, const QString& size)
        : ScopedVolume(folder, {"-t", "tmpfs", "-o", "size=" + size, "tmpfs"})
    {
    }
};

// A new ext4 file system of the given size in the file image, mounted
// through a loop device.
class ScopedExt4Image : public ScopedVolume {
public:
    ScopedExt4Image(const QString& image, const QString& folder, const QString& size = "4M")
        : ScopedVolume(folder, Made(image, size) ? QStringList{"-o", "loop", image} : QStringList{})
    {
    }

private:
    static bool Made(const QString& image, const QString& size)
    {
        return QProcess::execute("truncate", {"-s", size, image}) == 0 &&
               QProcess::execute("mkfs.ext4", {"-q", "-F", image}) == 0;
    }
};

// The folder from bound (mount --bind, or --rbind with the mounts below it)
// at folder (made when missing) for one scope, unmounted after. Without
// mount rights Mounted() is false.
class ScopedBindMount {
public:
    ScopedBindMount(const QString& from, const QString& folder, bool recursive = false) : folder_(folder)
    {
        QDir().mkpath(folder);
        mounted_ = QProcess::execute("mount", {recursive ? "--rbind" : "--bind", from, folder}) == 0;
    }
    ~ScopedBindMount()
    {
        // Lazily when busy: a test never leaves a mount behind.
        if (mounted_ && QProcess::execute("umount", {"-R", folder_}) != 0)
            QProcess::execute("umount", {"-R", "-l", folder_});
    }
    ScopedBindMount(const ScopedBindMount&) = delete;
    ScopedBindMount& operator=(const ScopedBindMount&) = delete;

    bool Mounted() const { return mounted_; }

private:
    const QString folder_;
    bool mounted_ = false;
};

// A new btrfs file system of the given size in the file image, mounted
// through a loop device; Subvolume makes a subvolume on it (each one's root
// has inode 256).
class ScopedBtrfsImage : public ScopedVolume {
public:
    ScopedBtrfsImage(const QString& image, const QString& folder, const QString& size = "128M")
        : ScopedVolume(folder, Made(image, size) ? QStringList{"-o", "loop", image} : QStringList{})
    {
    }

    static bool Subvolume(const QString& folder)
    {
        return QProcess::execute("btrfs", {"-q", "subvolume", "create", folder}) == 0;
    }

private:
    static bool Made(const QString& image, const QString& size)
    {
        if (QProcess::execute("truncate", {"-s", size, image}) != 0)
            return false;
        QProcess mkfs; // it talks even with -q
        mkfs.start("mkfs.btrfs", {"-q", "-f", image});
        return mkfs.waitForFinished(60000) && mkfs.exitStatus() == QProcess::NormalExit && mkfs.exitCode() == 0;
    }
};

// The folder from shown at folder (made when missing) through bindfs, a FUSE
// file system that passes the inode numbers of what it shows through onto a
// device of its own, for one scope. Without FUSE or bindfs Mounted() is
// false.
class ScopedBindfs {
public:
    ScopedBindfs(const QString& from, const QString& folder) : folder_(folder)
    {
        QDir().mkpath(folder);
        mounted_ = QProcess::execute("bindfs", {from, folder}) == 0;
    }
    ~ScopedBindfs()
    {
        if (mounted_ && QProcess::execute("fusermount", {"-u", folder_}) != 0)
            QProcess::execute("fusermount", {"-u", "-z", folder_});
    }
    ScopedBindfs(const ScopedBindfs&) = delete;
    ScopedBindfs& operator=(const ScopedBindfs&) = delete;

    bool Mounted() const { return mounted_; }

private:
    const QString folder_;
    bool mounted_ = false;
};
