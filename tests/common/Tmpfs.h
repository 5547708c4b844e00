#pragma once

#include <QDir>
#include <QProcess>
#include <QString>

// A tmpfs of the given size mounted at folder (made when missing) for one
// scope, unmounted after. Mounting needs root with mount rights: without
// them Mounted() is false and the test skips or goes on without it.
class ScopedTmpfs {
public:
    ScopedTmpfs(const QString& folder, const QString& size) : folder_(folder)
    {
        QDir().mkpath(folder);
        mounted_ = QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder}) == 0;
    }
    ~ScopedTmpfs() { Unmount(); }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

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
