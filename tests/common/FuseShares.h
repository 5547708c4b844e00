#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include "Tmpfs.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <memory>

// The folder served shown at share through sshfs, for one scope: OpenSSH's
// sftp-server runs over a pipe (the ssh transport only carries the bytes),
// so no ssh server is needed; sshfs itself runs as a FuseDaemon. Without
// sshfs, the server or FUSE, Mounted() is false and Reason() says why.
class ScopedSshfs {
public:
    // options: more of sshfs's -o options ("workaround=rename"). With
    // oldServer, the server's first answer no longer names its posix-rename
    // extension, as an older or embedded server's does not: sshfs then
    // renames with the plain request, which never replaces a name. The
    // server's process can then be killed (Drop), as a dropped connection.
    ScopedSshfs(const QString& served, const QString& share, const QStringList& options = {}, bool oldServer = false)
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
        QString body = "#!/bin/sh\nexec " + server + "\n";
        if (oldServer) {
            // The server's answers pass through perl, which renames the
            // extension in the first one (same length, so nothing else
            // changes); the server's process id is kept for Drop.
            pidFile_ = share + ".pid";
            body = "#!/bin/sh\nsh -c 'echo $$ >\"$0\"; exec " + server + "' '" + pidFile_ +
                   "' | exec perl -e 'binmode STDIN; binmode STDOUT; my $first = 1; "
                   "while (sysread(STDIN, my $b, 65536)) { $first = 0 if $first && $b =~ "
                   "s/posix-rename\\@openssh/posix-renamx\\@openssh/; "
                   "my $n = 0; while ($n < length $b) { my $w = syswrite(STDOUT, $b, length($b) - $n, $n); "
                   "exit 1 unless defined $w; $n += $w } }'\n";
        }
        if (!file.open(QIODevice::WriteOnly) || file.write(body.toUtf8()) < 0)
            return;
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(served);
        QDir().mkpath(share);
        QStringList args{"-f", "-o", "ssh_command=" + script};
        for (const QString& o : options)
            args << "-o" << o;
        if (!daemon_->Start("sshfs", args + QStringList{"local:" + served, share}, share))
            reason_ = "cannot mount with sshfs (needs FUSE mount rights)";
        struct stat st {};
        if (oldServer && ::stat(QFile::encodeName(share), &st) == 0)
            connection_ = QString("/sys/fs/fuse/connections/%1/abort").arg(minor(st.st_dev));
    }
    ~ScopedSshfs() { daemon_.reset(); }
    ScopedSshfs(const ScopedSshfs&) = delete;
    ScopedSshfs& operator=(const ScopedSshfs&) = delete;

    bool Mounted() const { return daemon_->Mounted(); }
    const QString& Reason() const { return reason_; }

    // Kills the old server's process at once: the connection drops, and
    // every request still waiting fails, as once sshfs gives up on it.
    void Drop()
    {
        QFile pid(pidFile_);
        if (!pidFile_.isEmpty() && pid.open(QIODevice::ReadOnly))
            if (const int n = pid.readAll().trimmed().toInt(); n > 0)
                ::kill(n, SIGKILL);
        if (!connection_.isEmpty() && !QFileInfo::exists(connection_))
            QProcess::execute("mount", {"-t", "fusectl", "fusectl", "/sys/fs/fuse/connections"});
        QFile abort(connection_);
        if (!connection_.isEmpty() && abort.open(QIODevice::WriteOnly))
            abort.write("1");
    }

private:
    QString reason_;
    QString pidFile_;
    QString connection_; // the FUSE connection's abort switch
    std::unique_ptr<FuseDaemon> daemon_ = std::make_unique<FuseDaemon>();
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
