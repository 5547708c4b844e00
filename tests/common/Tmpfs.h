#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

// How long an unmount waits for what holds the volume (a FUSE daemon still
// ending, a descriptor of a thread just joined) to let go.
constexpr int kUnmountWaitMs = 20000;

// Whether a mount has its root at folder, as this process sees the mounts.
inline bool IsMountedAt(const QString& folder)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QByteArray wanted = QFile::encodeName(canonical.isEmpty() ? QDir::cleanPath(folder) : canonical);
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        // Blanks, tabs, line breaks and backslashes come as \ooo.
        QByteArray point;
        const QByteArray& raw = fields[4];
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 3 < raw.size()) {
                point += char(raw.mid(i + 1, 3).toInt(nullptr, 8));
                i += 3;
            } else {
                point += raw[i];
            }
        }
        if (point == wanted)
            return true;
    }
    return false;
}

// Runs program with args until folder is unmounted, trying again while what
// holds the volume lets go, for at most kUnmountWaitMs. A mount that stays
// fails the test, and is then detached with lazyArgs, so that no run leaves
// one behind. Where the test started the FUSE daemon that serves the mount
// (daemon), its end is awaited too: until then it holds what it shows, and
// one that outlives its unmount fails the test and is killed. Whether it was
// unmounted (and its daemon ended) in time.
inline bool UnmountWaiting(const QString& program, const QStringList& args, const QString& folder,
                           const QStringList& lazyArgs, QProcess* daemon = nullptr)
{
    QElapsedTimer waited;
    waited.start();
    QByteArray said;
    bool unmounted = false;
    for (;;) {
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(program, args);
        if ((run.waitForFinished(kUnmountWaitMs) && run.exitStatus() == QProcess::NormalExit &&
             run.exitCode() == 0) ||
            !IsMountedAt(folder)) {
            unmounted = true;
            break;
        }
        said = run.readAll();
        if (waited.elapsed() >= kUnmountWaitMs)
            break;
        QThread::msleep(50);
    }
    if (!unmounted) {
        ADD_FAILURE() << "could not unmount " << folder.toStdString() << " within " << kUnmountWaitMs
                      << " ms: " << said.trimmed().toStdString();
        QProcess::execute(program, lazyArgs);
    }
    if (daemon && daemon->state() != QProcess::NotRunning && !daemon->waitForFinished(kUnmountWaitMs)) {
        if (unmounted)
            ADD_FAILURE() << daemon->program().toStdString() << " did not end after the unmount of "
                          << folder.toStdString();
        unmounted = false;
        daemon->kill();
        daemon->waitForFinished(kUnmountWaitMs);
    }
    return unmounted;
}

// Unmounts the FUSE mount at folder with UnmountWaiting; daemon as there.
inline bool UnmountFuse(const QString& folder, QProcess* daemon = nullptr)
{
    return UnmountWaiting("fusermount", {"-u", "-q", folder}, folder, {"-u", "-q", "-z", folder}, daemon);
}

// A FUSE daemon run in the foreground as a child of the test, so that its
// end can be awaited, serving folder for one scope; unmounted after with
// UnmountFuse.
class FuseDaemon {
public:
    FuseDaemon() = default;
    ~FuseDaemon()
    {
        if (mounted_) {
            UnmountFuse(folder_, &process_);
        } else if (process_.state() != QProcess::NotRunning) {
            // Mounted too late, or never: nothing of it may stay.
            if (IsMountedAt(folder_))
                QProcess::execute("fusermount", {"-u", "-q", "-z", folder_});
            process_.kill();
            process_.waitForFinished(kUnmountWaitMs);
        }
    }
    FuseDaemon(const FuseDaemon&) = delete;
    FuseDaemon& operator=(const FuseDaemon&) = delete;

    // Whether the mount appeared before the daemon ended.
    bool Start(const QString& program, const QStringList& args, const QString& folder)
    {
        folder_ = folder;
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(program, args);
        if (!process_.waitForStarted(kUnmountWaitMs))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (!mounted_ && process_.state() == QProcess::Running && waited.elapsed() < kUnmountWaitMs) {
            mounted_ = IsMountedAt(folder);
            if (!mounted_)
                process_.waitForFinished(10);
        }
        return mounted_;
    }
    bool Mounted() const { return mounted_; }

private:
    QString folder_;
    QProcess process_;
    bool mounted_ = false;
};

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
    // the bare mount point again. False, and a failure of the test, when it
    // could not be (the volume is then detached all the same).
    bool Unmount()
    {
        if (!mounted_)
            return true;
        mounted_ = false;
        return UnmountWaiting("umount", {folder_}, folder_, {"-l", folder_});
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
        if (mounted_)
            UnmountWaiting("umount", {"-R", folder_}, folder_, {"-R", "-l", folder_});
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
    ScopedBindfs(const QString& from, const QString& folder)
    {
        QDir().mkpath(folder);
        daemon_.Start("bindfs", {"-f", from, folder}, folder);
    }

    bool Mounted() const { return daemon_.Mounted(); }

private:
    FuseDaemon daemon_;
};
