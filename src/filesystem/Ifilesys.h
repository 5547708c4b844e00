#pragma once

#include "filesystem/Fsi.h"
#include "filesystem/Treescan.h"
#include "platform/DirSearch.h"
#include "platform/RootFolder.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

class TOwnWrites;

// The interface through which a source's folder is read, written and
// cleaned. The operations forward to the fsi primitives and so trace, log and
// throw as those do. It carries no account: callers bracket their calls with
// the source's impersonation, or run on the source's worker.
//
// While a root is set (an analysis's scan, a task), every path is resolved
// beneath it and nothing is reached through a link at any depth; without
// one, paths are used as given.
class IFILESYS {
public:
    IFILESYS();
    ~IFILESYS();
    IFILESYS(const IFILESYS&) = delete;
    IFILESYS& operator=(const IFILESYS&) = delete;

    // The open root folder every path goes beneath; null clears it. Any
    // thread may read it while another sets it.
    void SetRoot(std::shared_ptr<RootFolder> root);
    std::shared_ptr<RootFolder> Root() const;

    uint32_t AttrSet(const QString& path, uint32_t attr);
    // Deletes a file, or a folder (first its contents when asked); false when
    // nothing of that name exists. A link is removed itself. Nothing beneath
    // a mount inside the root is deleted, nor a mount's root: a folder a
    // mount has its root at, or one holding such a folder, is refused
    // (RemoveDir, 32), and so is anything reached through a mount, even one
    // made since it was listed (DeleteFile or RemoveDir, 32), or one that
    // hides the name (DeleteFile, 32).
    bool Delete(const QString& path, bool contents);
    bool FolderCreate(const QString& path);
    bool FolderDelete(const QString& path);
    // Deletes everything below the folder, not the folder itself; true when
    // the walk ended well.
    bool FolderDeleteTree(const QString& folder);
    void FileClose(FileHandle& h);
    FileHandle FileCreate(const QString& path);
    bool FileDelete(const QString& path);
    // The platform's DeleteFile: no trace, no exception; true when deleted.
    bool FileDeleteQuiet(const QString& path);
    FileHandle FileOpen(const QString& path);
    uint32_t FileWrite(FileHandle h, const void* buffer, uint32_t count);

    // Forwarders for the copy pipeline (fsiFileGetInfo, fsiFolderCreate).
    FileStatus FileGetInfo(FileHandle h) { return fsiFileGetInfo(h); }
    // One folder level with the permission bits mode & 0777 (fsiFolderCreate).
    bool FolderCreate(const QString& path, uint32_t mode) { return fsiFolderCreate(path, mode, Root().get()); }

    // The platform's directory search: 0 when an entry was found, else the code.
    uint32_t FindFirst(TSearchRec& rec, const QString& path, uint32_t attr)
    {
        return ::FindFirst(rec, path, attr, Root().get());
    }
    uint32_t FindNext(TSearchRec& rec) { return ::FindNext(rec); }
    void FindClose(TSearchRec& rec) { ::FindClose(rec); }
    // Looks up the entry of exactly that name (a name such as "*" is no
    // pattern here); true when found, the record then telling a file from a
    // folder; else false with the code as the thread's last error.
    bool Exists(TSearchRec& rec, const QString& path);

    // A task tells, before it writes path or deletes it (subtree: with its
    // contents), so that the folder's watcher takes no change there for the
    // user's (TOwnWrites).
    void NoteOwnWrite(const QString& path, bool subtree = false);
    const std::shared_ptr<TOwnWrites>& OwnWrites() const { return ownWrites_; }

private:
    mutable std::mutex rootLock_;
    std::shared_ptr<RootFolder> root_;
    const std::shared_ptr<TOwnWrites> ownWrites_;
};

// Sets a root on a file system for one scope and clears it on the way out.
class ScopedRoot {
public:
    ScopedRoot(IFILESYS& fs, std::shared_ptr<RootFolder> root) : fs_(fs) { fs_.SetRoot(std::move(root)); }
    ~ScopedRoot() { fs_.SetRoot(nullptr); }
    ScopedRoot(const ScopedRoot&) = delete;
    ScopedRoot& operator=(const ScopedRoot&) = delete;

private:
    IFILESYS& fs_;
};

// Empties a folder tree from the bottom up: each folder's entries are
// recorded while it is listed and deleted when the walker leaves it. Links
// and special files are removed themselves, never entered; a folder a mount
// has its root at ends the walk with an error, neither entered nor emptied.
class IFILESYS_DIRDELETE : public TreeScan {
public:
    IFILESYS_DIRDELETE(IFILESYS* fs, const QString& folder);

    // The innermost name list, or null when there is none.
    QStringList* TopList();
    void PushList();
    void DeleteRecorded(int r);

protected:
    void OnEnter(const QString& path) override;
    int OnLeave(int r) override;
    void OnError(const QString& path, uint32_t code) override;
    int OnItem(const TSearchRec& rec, int depth) override;

private:
    // One list per folder whose listing is in progress, the innermost first;
    // each entry is "d" or "f" followed by a name, in listing order.
    std::list<QStringList> lists_;
};
