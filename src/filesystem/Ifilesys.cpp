#include "filesystem/Ifilesys.h"

#include "filesystem/Tchangenotifications.h"
#include "foundation/Log.h"
#include "platform/OsError.h"

#include <QFile>

IFILESYS::IFILESYS() : ownWrites_(std::make_shared<TOwnWrites>())
{
}

IFILESYS::~IFILESYS() = default;

void IFILESYS::NoteOwnWrite(const QString& path, bool subtree)
{
    ownWrites_->Add(path, subtree);
}

void IFILESYS::SetRoot(std::shared_ptr<RootFolder> root)
{
    const std::lock_guard<std::mutex> guard(rootLock_);
    root_ = std::move(root);
}

std::shared_ptr<RootFolder> IFILESYS::Root() const
{
    const std::lock_guard<std::mutex> guard(rootLock_);
    return root_;
}

uint32_t IFILESYS::AttrSet(const QString& path, uint32_t attr)
{
    return fsiAttrSet(path, attr, Root().get());
}

bool IFILESYS::Delete(const QString& path, bool contents)
{
    TSearchRec rec;
    if (!Exists(rec, path)) {
        // Anything but a missing name (a link on the way, no access) is a
        // failure, never a quiet success.
        const uint32_t code = GetLastError();
        if (code != Win32::ERROR_FILE_NOT_FOUND && code != Win32::ERROR_PATH_NOT_FOUND)
            fsiThrowError(u"DeleteFile", code);
        // A name hidden by a mount made on the way since is not gone: refused
        // as any deletion beneath a mount. Else nothing to do.
        BeneathParent at;
        if (!at.ResolveToDelete(QFile::encodeName(path), Root().get()) && !at.MountMet().isEmpty())
            fsiThrowMountRefusal(u"DeleteFile", QFile::decodeName(at.MountMet()));
        return false;
    }
    // A link is never a folder here: it is removed itself, its target untouched.
    if (!rec.IsFolder())
        return FileDelete(path);
    if (rec.MountRoot)
        fsiThrowMountRefusal(u"RemoveDir", path);
    if (contents && !FolderDeleteTree(path))
        return false;
    return FolderDelete(path);
}

bool IFILESYS::FolderCreate(const QString& path)
{
    return fsiFolderCreate(path, Root().get());
}

bool IFILESYS::FolderDelete(const QString& path)
{
    return fsiFolderDelete(path, Root().get());
}

bool IFILESYS::FolderDeleteTree(const QString& folder)
{
    LogFormat(5, u"FolderDeleteTree (\"%s\")", folder);
    IFILESYS_DIRDELETE walker(this, folder);
    return walker.Run();
}

void IFILESYS::FileClose(FileHandle& h)
{
    fsiFileClose(h);
}

FileHandle IFILESYS::FileCreate(const QString& path)
{
    return fsiFileCreate(path, Root().get());
}

bool IFILESYS::FileDelete(const QString& path)
{
    return fsiFileDelete(path, Root().get());
}

bool IFILESYS::FileDeleteQuiet(const QString& path)
{
    return DeleteFile(path, Root().get());
}

FileHandle IFILESYS::FileOpen(const QString& path)
{
    return fsiFileOpen(path, Root().get());
}

uint32_t IFILESYS::FileWrite(FileHandle h, const void* buffer, uint32_t count)
{
    return fsiFileWrite(h, buffer, count);
}

bool IFILESYS::Exists(TSearchRec& rec, const QString& path)
{
    return LookUpEntry(rec, path, Root().get()) == 0;
}

IFILESYS_DIRDELETE::IFILESYS_DIRDELETE(IFILESYS* fs, const QString& folder)
    : TreeScan(fs, folder, 64)
{
    // Links and special files are recorded as files, so the link itself is
    // removed and what it points to is never entered or emptied.
    SetPassLinks(true);
}

QStringList* IFILESYS_DIRDELETE::TopList()
{
    return lists_.empty() ? nullptr : &lists_.front();
}

void IFILESYS_DIRDELETE::PushList()
{
    lists_.emplace_front();
}

void IFILESYS_DIRDELETE::DeleteRecorded(int r)
{
    if (lists_.empty())
        return;
    struct Pop {
        std::list<QStringList>& lists;
        ~Pop() { lists.pop_front(); }
    } pop{lists_};
    if (r < 0)
        return;
    for (const QString& entry : lists_.front()) {
        const QString path = FullPath(QStringView(entry).mid(1));
        if (entry.front() == u'd')
            FileSystem()->FolderDelete(path);
        else
            FileSystem()->FileDelete(path);
    }
}

void IFILESYS_DIRDELETE::OnEnter(const QString&)
{
    PushList();
}

int IFILESYS_DIRDELETE::OnLeave(int r)
{
    DeleteRecorded(r);
    return r >= 0 ? 1 : 0;
}

void IFILESYS_DIRDELETE::OnError(const QString&, uint32_t code)
{
    fsiThrowError(u"IFILESYS_DIRDELETE", code);
}

int IFILESYS_DIRDELETE::OnItem(const TSearchRec& rec, int)
{
    if (rec.IsFolder() && rec.MountRoot)
        fsiThrowMountRefusal(u"RemoveDir", FullPath(rec.Name));
    if (QStringList* list = TopList())
        list->append((rec.IsFolder() ? u'd' : u'f') + rec.Name);
    return 1;
}
