#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include "Tmpfs.h"

// The folder served shown at share through sshfs, for one scope: OpenSSH's
// sftp-server runs over a pipe (the ssh transport only carries the bytes),
// so no ssh server is needed; sshfs itself runs as a FuseDaemon. Without
// sshfs, the server or FUSE, Mounted() is false and Reason() says why.
class ScopedSshfs {
public:
    ScopedSshfs(const QString& served, const QString& share)
    {
        const QString server = "/usr/lib/openssh/sftp-server";
        if (QStandardPaths::findExecutable("sshfs").isEmpty() || !QFileInfo(server).isExecutable()) {
            reason_ = "sshfs or openssh-sftp-server is not installed";
            return;
        }
        if (!QFileInfo::exists("/dev/fuse")) {
            reason_ = "no /dev/fuse";
            return;
        }
        const QString script = share + ".sh";
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly) || file.write(("#!/bin/sh\nexec " + server + "\n").toUtf8()) < 0)
            return;
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(served);
        QDir().mkpath(share);
        if (!daemon_.Start("sshfs", {"-f", "-o", "ssh_command=" + script, "local:" + served, share}, share))
            reason_ = "cannot mount with sshfs (needs FUSE mount rights)";
    }

    bool Mounted() const { return daemon_.Mounted(); }
    const QString& Reason() const { return reason_; }

private:
    QString reason_;
    FuseDaemon daemon_;
};

// A new exFAT file system of the given size in the file image, mounted
// through exfat-fuse (not the kernel's driver), for one scope. Without the
// tools, FUSE or mount rights, Mounted() is false and Reason() says why.
class ScopedExfatFuse {
public:
    ScopedExfatFuse(const QString& image, const QString& folder, const QString& size = "32M") : folder_(folder)
    {
        if (QStandardPaths::findExecutable("mkfs.exfat").isEmpty() ||
            QStandardPaths::findExecutable("mount.exfat-fuse").isEmpty()) {
            reason_ = "exfatprogs or exfat-fuse is not installed";
            return;
        }
        if (!QFileInfo::exists("/dev/fuse")) {
            reason_ = "no /dev/fuse";
            return;
        }
        QDir().mkpath(folder);
        mounted_ = Quietly("truncate", {"-s", size, image}) && Quietly("mkfs.exfat", {image}) && Mount(image);
        if (!mounted_)
            reason_ = "cannot mount an exFAT image with exfat-fuse (needs root with mount rights)";
    }
    ~ScopedExfatFuse()
    {
        if (mounted_)
            UnmountFuse(folder_);
    }
    ScopedExfatFuse(const ScopedExfatFuse&) = delete;
    ScopedExfatFuse& operator=(const ScopedExfatFuse&) = delete;

    bool Mounted() const { return mounted_; }
    const QString& Reason() const { return reason_; }

private:
    bool Mount(const QString& image)
    {
        return QProcess::execute("mount", {"-t", "exfat-fuse", "-o", "loop", image, folder_}) == 0;
    }
    static bool Quietly(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    const QString folder_;
    QString reason_;
    bool mounted_ = false;
};
