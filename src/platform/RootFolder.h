#pragma once

#include "platform/Folders.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The open folder of a source's root. Every path inside the source is
// resolved beneath its descriptor without following any link, so a folder
// swapped for a link after the analysis sends nothing outside the source.
class RootFolder {
public:
    // Opens folder (absolute; a trailing '/' is added when missing) as a
    // folder descriptor; a link anywhere in the path is refused (1921). Null
    // on failure, with the Win32 code as the thread's last error.
    static std::shared_ptr<RootFolder> Open(const QString& folder);
    // Creates folder (absolute) as a new folder and opens it: an entry of
    // that name, a link included, is an error (183), and the new folder is
    // opened without following a link. The folders above it are taken as
    // given. mode: its permission bits, less the umask. Null on failure,
    // with the last error set.
    static std::shared_ptr<RootFolder> CreateNew(const QString& folder, uint32_t mode = 0777);
    ~RootFolder();
    RootFolder(const RootFolder&) = delete;
    RootFolder& operator=(const RootFolder&) = delete;

    int Fd() const { return fd_; }
    // The folder as opened, ending with '/'.
    const QString& Path() const { return path_; }
    // The same as the bytes the system sees.
    const QByteArray& EncodedPath() const { return encoded_; }
    // The folder held open, whatever its path names now. False with the last
    // error set when the system cannot say.
    bool Identity(FolderId& id) const;
    // The folder held open and the mount it was reached through. Another
    // volume mounted in its place (a stick plugged in where another was) can
    // show the same device number and root inode, never the same mount where
    // the kernel numbers mounts uniquely; elsewhere a mount number may come
    // again, and the folder's birth time, where its file system keeps one,
    // still tells two volumes apart.
    struct Mounted {
        FolderId folder;
        uint64_t mount = 0;
        int64_t bornSeconds = 0;
        uint32_t bornNanoseconds = 0;
        bool operator==(const Mounted&) const = default;
    };
    bool Identity(Mounted& id) const;

    enum class Lock { Taken, Busy, Unsupported };
    // An exclusive lock on the folder, not waiting. Busy when another open of
    // it holds one; Unsupported (last error set) when its file system has no
    // such locks, as some network shares have not. Released when the
    // descriptor closes.
    Lock TryLock();

private:
    RootFolder(int fd, QString path, QByteArray encoded);

    const int fd_;
    const QString path_;
    const QByteArray encoded_;
};

// Where a path lies for the *at calls: a folder descriptor and one name in
// it, the one home of the resolution every file call of the platform uses.
//
// Without a root: the current folder's marker and the whole path, as plain
// calls see it (links above the last name are followed: the program's own
// files). With a root: the path must begin with the root's path (else 87);
// the folder above the last name is opened beneath the root's descriptor
// with no link followed and no way out (a link on the way gives 1921, a
// missing folder 3); the root itself is the root's descriptor and ".". The
// last name is the caller's, opened with O_NOFOLLOW or AT_SYMLINK_NOFOLLOW.
class BeneathParent {
public:
    BeneathParent() = default;
    ~BeneathParent();
    BeneathParent(const BeneathParent&) = delete;
    BeneathParent& operator=(const BeneathParent&) = delete;

    // False with the last error set.
    bool Resolve(const QByteArray& path, const RootFolder* root);
    // Resolve for a deletion: nothing beneath a mount inside the root (a
    // volume, or a folder bound there from anywhere, the same file system's
    // too) is ever deleted. The folder above the last name is opened without
    // crossing a mount; one on the way fails with 32, and MountMet() names
    // the place it has its root at. The descriptor then keeps the folder
    // even when a mount is made over it later: the name is unlinked in the
    // source's own folder. The system refuses to unlink a mount's root
    // itself (FailDeletion). Without a root, as Resolve.
    bool ResolveToDelete(const QByteArray& path, const RootFolder* root);
    // After a failed unlink of the name, as Fail(); a name that a mount has
    // its root at (a file or folder bound there, refused busy) is the mount
    // met.
    bool FailDeletion();
    // The path of the folder or file a mount has its root at that a
    // deletion met; empty when none.
    const QByteArray& MountMet() const { return mount_; }
    // Another name in the folder other resolved, through its descriptor
    // (other must outlive this): the calls on a file's names in one step
    // look the folder up once. The name is one component, never "." or
    // "..", and the root has no folder to share (87).
    bool Sibling(const BeneathParent& other, const QByteArray& name);
    // The name the file open on fd has now, wherever its folder went (the
    // system's own record of the open file), its folder looked up from "/"
    // with no link followed: for a file of our own whose folder may have
    // moved out of any root since. False with the last error set, 2 when the
    // file has no name left.
    bool WhereOpen(int fd);
    // Resolve and OpenName in one. With a root the whole path is opened by
    // one openat2 beneath it; only a failure takes the way through the
    // folder, which gives the failure its exact code. -1 on failure: the
    // last error is set when Resolved() is false, else errno is kept for
    // Fail(). Dir() is not opened by a success.
    int Open(const QByteArray& path, const RootFolder* root, int flags, unsigned mode = 0);
    bool Resolved() const { return dir_ != -1; }

    int Dir() const { return dir_; }
    const char* Name() const { return name_.constData(); }
    // The path as given.
    const QByteArray& Path() const { return path_; }
    bool Beneath() const { return beneath_; }
    // The path names the root itself.
    bool IsRoot() const { return isRoot_; }

    // Opens the name: with a root, a link there is refused too (1921) even
    // for a folder, where O_NOFOLLOW would say only "not a folder". Without
    // one, a plain open of the path with the caller's flags. -1 on failure,
    // errno kept for Fail().
    int OpenName(int flags, unsigned mode = 0) const;

    // Stores the errno of a failed call on Name() as the last error (a
    // missing name is 2, a link 1921); returns false.
    bool Fail() const;
    bool FailWith(int err) const;
    // A descriptor of the folder holding the name, open for fsync; -1 with
    // the last error set on failure.
    int OpenFolder() const;

private:
    // Resolve with the given openat2 resolve flags for the folder.
    bool Resolve(const QByteArray& path, const RootFolder* root, uint64_t resolve);

    int dir_ = -1;
    int owned_ = -1;
    bool beneath_ = false;
    bool isRoot_ = false;
    QByteArray path_;
    QByteArray name_;
    QByteArray mount_;
};
