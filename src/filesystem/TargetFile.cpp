#include "filesystem/TargetFile.h"

#include "filesystem/Tchangenotifications.h"

#include "filesystem/Fsi.h"
#include "foundation/Log.h"
#include "platform/DirSearch.h"
#include "platform/DriveInfo.h"
#include "platform/Exception.h"
#include "platform/OsError.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>

namespace {

constexpr QStringView kTempPrefix = u".tessavine-";
constexpr QStringView kTempSuffix = u".tmp";
constexpr int kTempDigits = 16;
constexpr int kRunDigits = 8; // the first ones: the run's token
constexpr qsizetype kNameMax = 255; // bytes of one name
// A clash of 64 random bits means something keeps creating our names.
constexpr int kCreateAttempts = 16;
// Written bytes collected before their write-back is started.
constexpr uint64_t kWritebackBytes = 8 << 20;

QString RunDigits(uint32_t run)
{
    return QStringLiteral("%1").arg(run, kRunDigits, 16, QChar(u'0'));
}

QString NewTemporaryName(uint32_t run)
{
    return kTempPrefix.toString() + RunDigits(run) +
           QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), kTempDigits - kRunDigits, 16, QChar(u'0')) +
           kTempSuffix.toString();
}

QString FolderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QString() : path.left(slash);
}

// The last name of a path, as the system sees it.
QByteArray NameOf(const QString& path)
{
    return QFile::encodeName(path.mid(path.lastIndexOf(u'/') + 1));
}

// Whether anything has the name (the last error left alone).
bool Exists(const BeneathParent& at)
{
    SEARCHENTRY found;
    return QueryPathEntry(at, found);
}

bool Exists(const QString& path, const RootFolder* root)
{
    SEARCHENTRY found;
    return QueryPathEntry(path, found, root);
}

// The name a target is set aside under while the copy made in temp takes its
// name: the copy's own digits, so that whether its run is alive shows on the
// temporary file it holds.
QString AsideName(const QString& temp, const QString& target)
{
    const QString name = temp.mid(temp.lastIndexOf(u'/') + 1);
    return name.left(kTempPrefix.size() + kTempDigits) + u'-' + target.mid(target.lastIndexOf(u'/') + 1);
}

// The temporary file whose copy set a target aside under name.
QString TemporaryOfAside(QStringView name)
{
    return name.left(kTempPrefix.size() + kTempDigits).toString() + kTempSuffix.toString();
}

bool IsHexDigits(QStringView digits)
{
    for (const QChar c : digits)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

// The failure of a call on a name as the fsi primitives word it, code being
// the thread's last error, and taken whether something holds the name.
QString NameFailureText(QStringView step, uint32_t code, bool taken, const QString& folder)
{
    try {
        SetLastError(code);
        fsiThrowNameFailure(step, taken, folder);
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

} // namespace

TargetFile::TargetFile(const QString& target, std::shared_ptr<RootFolder> root, uint32_t run)
    : target_(target), folder_(FolderOf(target)), root_(std::move(root)), run_(run != 0 ? run : NewRunToken())
{
}

uint32_t TargetFile::NewRunToken()
{
    uint32_t run = 0;
    while (run == 0)
        run = QRandomGenerator::system()->generate();
    return run;
}

TargetFile::~TargetFile()
{
    Discard();
}

bool TargetFile::IsTemporaryName(QStringView name)
{
    return name.size() == kTempPrefix.size() + kTempDigits + kTempSuffix.size() && name.startsWith(kTempPrefix) &&
           name.endsWith(kTempSuffix) && IsHexDigits(name.mid(kTempPrefix.size(), kTempDigits));
}

QString TargetFile::AsideOriginal(QStringView name)
{
    constexpr qsizetype dash = kTempPrefix.size() + kTempDigits;
    if (name.size() <= dash + 1 || !name.startsWith(kTempPrefix) || name[dash] != u'-' ||
        !IsHexDigits(name.mid(kTempPrefix.size(), kTempDigits)))
        return {};
    return name.mid(dash + 1).toString();
}

QString TargetFile::SetAsideText()
{
    return QStringLiteral("The old content of a file that an interrupted synchronisation set aside: the next "
                          "synchronisation gives it its name back.");
}

QString TargetFile::MovedText(const QString& where)
{
    return QStringLiteral(" The target's old content is now in \"%1\" beside it: its name could not be given back.")
        .arg(where);
}

void TargetFile::Create(const std::vector<uint32_t>& folderModes)
{
    bool foldersMade = folderModes.empty();
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const QString path = folder_ + u'/' + NewTemporaryName(run_);
        LogFormat(5, u"%s (\"%s\")", u"CreateFile", path);
        bool taken = false;
        const FileHandle h = PosixCreateHeldFile(path, root_.get(), identity_, taken);
        if (h != InvalidFileHandle) {
            handle_ = h;
            temp_ = path;
            return;
        }
        // Another run's sweep took it in the moment before it was held.
        if (taken)
            continue;
        const uint32_t code = GetLastError();
        if (code == Win32::ERROR_FILE_EXISTS) {
            // A clash of random names is tried again, never a name that
            // nothing holds (see fsiThrowNameFailure).
            if (!Exists(path, root_.get()))
                fsiThrowNameFailure(u"CreateFile", false, folder_);
            continue;
        }
        if ((code == Win32::ERROR_PATH_NOT_FOUND || code == Win32::ERROR_FILE_NOT_FOUND) && !foldersMade) {
            foldersMade = true;
            fsiFolderPathCreate(folder_, folderModes, root_.get(), &madeFolders_);
            continue;
        }
        fsiThrowLastError(u"CreateFile");
    }
    fsiThrowError(u"CreateFile", Win32::ERROR_FILE_EXISTS);
}

QString TargetFile::ChangedText()
{
    return QStringLiteral("The target has changed since the analysis.");
}

namespace {

void RequireUnchanged(const TargetFile::TargetCheck& unchanged, bool exists, const SEARCHENTRY& found)
{
    if (!unchanged(exists ? &found : nullptr))
        throw Exception(TargetFile::ChangedText());
}

} // namespace

void TargetFile::CheckEntry(const QString& path, const RootFolder* root, const TargetCheck& unchanged)
{
    SEARCHENTRY found;
    const bool exists = QueryPathEntry(path, found, root);
    RequireUnchanged(unchanged, exists, found);
}

void TargetFile::Check(const BeneathParent& target) const
{
    if (!unchanged_)
        return;
    SEARCHENTRY found;
    const bool exists = QueryPathEntry(target, found);
    RequireUnchanged(unchanged_, exists, found);
}

bool TargetFile::EmptyTarget(const KeptTimeCheck& olderThanCopies)
{
    // A FUSE file system may answer with the time it was given until it is
    // mounted again (exfat-fuse, whose floor of 1980 shows only then): an
    // emptied file dated oldest could read later than the copies after a
    // re-plug, and win.
    if (IsOnFuse(handle_)) {
        LogFormat(4, u"Target kept until the commit: on FUSE an empty file may not stay older than the copies (\"%s\")",
                  target_);
        return false;
    }
    // The empty file is made whole, with its time, under a name of ours;
    // only then does it take the target's name.
    QString path;
    FileIdentity id;
    FileHandle h = InvalidFileHandle;
    bool taken = true;
    // One that another run's sweep took before it was held gives way.
    for (int attempt = 0; taken && attempt < kCreateAttempts; ++attempt) {
        path = folder_ + u'/' + NewTemporaryName(run_);
        LogFormat(5, u"%s (\"%s\")", u"CreateFile", path);
        h = PosixCreateHeldFile(path, root_.get(), id, taken);
    }
    if (taken)
        fsiThrowError(u"CreateFile", Win32::ERROR_FILE_EXISTS);
    if (h == InvalidFileHandle)
        fsiThrowNameFailure(u"CreateFile", Exists(path, root_.get()), folder_);
    // Held until it has the target's name: closed, a sweep could take it.
    FileHandle held = InvalidFileHandle;
    const FsiHandleGuard holding(held);
    const FILETIME oldest = 0;
    FILETIME kept = 0;
    try {
        FsiHandleGuard guard(h);
        fsiFileSetInfo(h, 0, &oldest);
        // The file system's oldest time may be later than ours, even later
        // than a copy's: such a file never takes the target's name.
        kept = fsiFileGetInfo(h).LastWrite;
        if (!olderThanCopies(kept)) {
            LogFormat(4, u"Target kept until the commit: an empty file would not be older than every copy (\"%s\")",
                      target_);
            DeleteFileIfSame(path, id, root_.get());
            return false; // closed by the guard
        }
        // Its time is on disk before its name is.
        fsiFileFlush(h);
        held = PosixDuplicate(h);
        fsiFileClose(h);
    } catch (const Exception&) {
        DeleteFileIfSame(path, id, root_.get());
        throw;
    }
    // The folder is looked up once, after the flush, for the check and the
    // rename that follow at once (see Settle).
    BeneathParent target;
    BeneathParent temp;
    if (!target.Resolve(QFile::encodeName(target_), root_.get()) || !temp.Sibling(target, NameOf(path))) {
        const uint32_t code = GetLastError();
        DeleteFileIfSame(path, id, root_.get());
        fsiThrowError(u"CreateFile", code);
    }
    try {
        Check(target);
    } catch (const Exception&) {
        DeleteFileIfSame(temp, id);
        throw;
    }
    LogFormat(5, u"fsiFileReplace (\n%s\n%s", path, target_);
    // A read-only target is refused here as at the commit.
    if (!ReplaceFile(temp, target, false)) {
        const uint32_t code = GetLastError();
        DeleteFileIfSame(temp, id);
        fsiThrowError(u"ReplaceFile", code);
    }
    // No sync of the folder here: the copy's commit syncs it, and until then
    // a crash leaves either the old target or the emptied one.
    emptied_ = true;
    emptiedIdentity_ = id;
    emptiedTime_ = kept;
    return true;
}

void TargetFile::Write(const void* data, uint32_t count)
{
    fsiFileWrite(handle_, data, count);
    Wrote(count);
}

void TargetFile::Write(const FileSpan* spans, int n)
{
    LogFormat(6, u"WriteFile (%i)", handle_);
    if (!PosixWriteSpans(handle_, spans, n))
        fsiThrowLastError(u"WriteFile");
    uint64_t count = 0;
    for (int i = 0; i < n; ++i)
        count += spans[i].count;
    Wrote(count);
}

uint64_t TargetFile::CopyFrom(FileHandle in, uint64_t offset, uint64_t count, bool& sourceFailed, bool holes)
{
    LogFormat(6, u"WriteFile (%i)", handle_);
    uint64_t done = 0;
    copy_.holes = holes;
    if (!PosixCopyRange(in, offset, handle_, count, done, sourceFailed, copy_))
        fsiThrowLastError(sourceFailed ? u"fsiFileRead" : u"WriteFile");
    Wrote(done);
    return done;
}

void TargetFile::Skip(uint64_t count)
{
    uint64_t position = 0;
    if (!PosixSeek(handle_, int64_t(count), FILE_CURRENT, position))
        fsiThrowLastError(u"WriteFile");
    // The write-back ranges are offsets in the file.
    written_ += count;
}

void TargetFile::EndAt(uint64_t length)
{
    FileStatus status;
    if (!PosixFileStatus(handle_, status))
        fsiThrowLastError(u"SetEndOfFile");
    if (uint64_t(status.Size) < length && !PosixSetLength(handle_, length))
        fsiThrowLastError(u"SetEndOfFile");
}

void TargetFile::Wrote(uint64_t count)
{
    written_ += count;
    if (written_ - writtenBack_ < kWritebackBytes)
        return;
    PosixStartWriteback(handle_, writtenBack_, written_ - writtenBack_);
    writtenBack_ = written_;
}

void TargetFile::Commit(uint32_t mode, FILETIME lastWrite)
{
    SetFinal(mode, lastWrite);
    Settle(true);
}

void TargetFile::SetFinal(uint32_t mode, FILETIME lastWrite)
{
    fsiFileSetMode(handle_, mode);
    fsiFileSetInfo(handle_, 0, &lastWrite);
    finalTime_ = lastWrite;
    timeSet_ = true;
    // The rest goes to the disk while the file waits for its flush.
    if (written_ > writtenBack_) {
        PosixStartWriteback(handle_, writtenBack_, written_ - writtenBack_);
        writtenBack_ = written_;
    }
}

void TargetFile::Flush()
{
    if (closed_) {
        // A file given up stays given up, however often it is settled.
        if (!timeRefused_.isEmpty())
            throw Exception(timeRefused_);
        return;
    }
    fsiFileFlush(handle_); // after the time, so that it is on disk too
    // The time as the file system keeps it, now that it is on disk: a time
    // that did not take must never pass for the newest copy's.
    const bool check = timeSet_ && sameTime_;
    const FILETIME kept = check ? fsiFileGetInfo(handle_).LastWrite : 0;
    if (expectTarget_)
        OnFuse(handle_); // asked here, where many files flush at once
    pin_ = PosixDuplicate(handle_); // none only costs the removal from a moved folder
    fsiFileClose(handle_);
    closed_ = true;
    if (check && !sameTime_(finalTime_, kept)) {
        timeRefused_ = TimeNotKeptText(finalTime_, kept);
        LogFormat(2, u"%s (\"%s\")", timeRefused_, target_);
        throw Exception(timeRefused_);
    }
}

QString TargetFile::TimeNotKeptText(FILETIME set, FILETIME kept)
{
    // In UTC: a wrapped or clamped time may lie where no zone rule reaches.
    const auto text = [](FILETIME t) {
        constexpr int64_t epochMs = int64_t(kFileTimeUnixEpoch) * 1000;
        return QDateTime::fromMSecsSinceEpoch(int64_t(t / 10000) - epochMs, Qt::UTC)
                   .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
               QStringLiteral(" UTC");
    };
    return Format(u"The copy was given up: the file system did not keep the time %s, it kept %s.", text(set),
                  text(kept));
}

void TargetFile::Settle(bool syncFolder)
{
    Flush();
    // The folder is looked up beneath the root once, now, for the calls
    // below, which follow at once: a folder moved out of the root behind a
    // link since the file was created is refused here, as each call of its
    // own would refuse it. It is never kept across a write, a flush or a
    // wait, where it could be moved out unseen.
    BeneathParent target;
    BeneathParent temp;
    if (!target.Resolve(QFile::encodeName(target_), root_.get()) || !temp.Sibling(target, NameOf(temp_)))
        fsiThrowLastError(u"ReplaceFile");
    // A file that took the temporary name meanwhile is not ours to settle.
    FileIdentity now;
    if (!PathIdentity(temp, now))
        fsiThrowLastError(u"ReplaceFile");
    if (now != identity_)
        fsiThrowError(u"ReplaceFile", Win32::ERROR_FILE_EXISTS);
    // A new name needs no sync of its folder: a file created in place never
    // had one either. A target is replaced in one rename, made durable.
    if (!expectTarget_) {
        if (RenameFile(temp, target)) {
            SetCommitted();
            return;
        }
        const bool taken = Exists(target);
        if (GetLastError() != Win32::ERROR_ALREADY_EXISTS || !taken)
            fsiThrowNameFailure(u"RenameFile", taken, folder_);
        // Someone's file took the name meanwhile: it is not ours to replace.
        if (unchanged_)
            throw Exception(ChangedText());
    } else if (emptied_) {
        // A program that wrote into the emptied target since owns it now.
        if (!StillEmptied(target))
            throw Exception(ChangedText());
    } else {
        // As close to the rename as can be: what is left is the moment
        // between this look and the rename.
        Check(target);
    }
    LogFormat(5, u"fsiFileReplace (\n%s\n%s", temp_, target_);
    // A FUSE file system may replace in steps of its own, and leave the old
    // target under a name of its own choosing when one fails: there the
    // steps are ours, under names the next run knows. (A name too long to
    // be recorded is replaced as elsewhere.)
    if (OnFuse(target.Dir()) && QFile::encodeName(AsideName(temp_, target_)).size() <= kNameMax) {
        ReplaceInSteps(temp, target, syncFolder);
        SetCommitted();
        return;
    }
    if (!ReplaceFile(temp, target, syncFolder))
        fsiThrowNameFailure(u"ReplaceFile", Exists(target), folder_);
    SetCommitted();
}

bool TargetFile::OnFuse(FileHandle h)
{
    if (fuse_ == Fuse::Unknown && h != InvalidFileHandle)
        fuse_ = IsOnFuse(h) ? Fuse::Yes : Fuse::No;
    return fuse_ == Fuse::Yes;
}

void TargetFile::ReplaceInSteps(const BeneathParent& temp, const BeneathParent& target, bool syncFolder)
{
    FileIdentity old;
    bool readOnly = false;
    if (!PathIdentity(target, old, nullptr, &readOnly))
        fsiThrowLastError(u"ReplaceFile");
    // Refused as a replacement in one rename refuses it.
    if (readOnly)
        fsiThrowError(u"ReplaceFile", Win32::ERROR_ACCESS_DENIED);
    const QString asideName = AsideName(temp_, target_);
    BeneathParent aside;
    if (!aside.Sibling(target, QFile::encodeName(asideName)))
        fsiThrowLastError(u"ReplaceFile");
    LogFormat(5, u"fsiRename (\n%s\n%s", target_, folder_ + u'/' + asideName);
    if (!RenameFile(target, aside))
        PutBack(target, &aside, old, u"ReplaceFile", GetLastError());
    LogFormat(5, u"fsiRename (\n%s\n%s", temp_, target_);
    if (!RenameFile(temp, target))
        PutBack(target, &aside, old, u"ReplaceFile", GetLastError());
    // The copy has the name: the old content goes. Should that fail, the
    // next run that writes into the folder removes it.
    LogFormat(5, u"DeleteFile (\"%s\")", folder_ + u'/' + asideName);
    if (!DeleteFileIfSame(aside, old))
        LogFormat(2, u"The replaced target stays under \"%s\": %s", asideName,
                  fsiErrorMessage(u"DeleteFile", GetLastError()));
    if (syncFolder)
        TargetFile::SyncFolder(folder_, root_.get());
}

void TargetFile::PutBack(const BeneathParent& target, const BeneathParent* aside, const FileIdentity& old,
                         QStringView step, uint32_t code)
{
    FileIdentity now;
    const bool taken = PathIdentity(target, now);
    const QString failure = NameFailureText(step, code, taken, folder_);
    FileIdentity there;
    const bool asideHoldsOld = aside && PathIdentity(*aside, there) && there == old;
    if (taken) {
        if (now == identity_ || now == old) {
            // The copy took the name after all, or the old file still has
            // it: a second name it may have gained goes.
            if (asideHoldsOld)
                DeleteFileIfSame(*aside, old);
            if (now == identity_)
                return;
            throw Exception(failure);
        }
        // Someone's file took the name meanwhile: it is theirs.
        throw Exception(asideHoldsOld ? failure + MovedText(QFile::decodeName(aside->Name())) : failure);
    }
    // The name is free: the old file is found under our name, or wherever
    // the file system moved it, by its identity, and only that very file
    // gets the name back.
    BeneathParent moved;
    const BeneathParent* from = asideHoldsOld ? aside : nullptr;
    if (!from) {
        TSearchRec rec;
        constexpr uint32_t files = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        for (uint32_t r = FindFirst(rec, folder_ + QStringLiteral("/*"), files, root_.get()); r == 0 && !from;
             r = FindNext(rec))
            if (rec.Kind == TSearchRec::EntryKind::File && rec.NameValid && rec.Identity == old &&
                moved.Sibling(target, QFile::encodeName(rec.Name)) && PathIdentity(moved, there) && there == old)
                from = &moved;
        FindClose(rec);
    }
    if (!from)
        throw Exception(failure + QStringLiteral(" Its name holds nothing now."));
    for (int attempt = 0; attempt < 2; ++attempt) {
        LogFormat(5, u"fsiRename (\n%s\n%s", folder_ + u'/' + QFile::decodeName(from->Name()), target_);
        if (RenameFile(*from, target)) {
            LogFormat(3, u"The target got its name back from \"%s\" (\"%s\")", QFile::decodeName(from->Name()),
                      target_);
            throw Exception(failure);
        }
        // Out of room, maybe: the copy's own file goes first.
        if (attempt == 0 && !discarded_) {
            RemoveTemporary();
            discarded_ = true;
        }
    }
    const QString where = QFile::decodeName(from->Name());
    LogFormat(2, u"The target's old content stays under \"%s\": %s (\"%s\")", where,
              fsiErrorMessage(u"RenameFile", GetLastError()), target_);
    throw Exception(failure + MovedText(where));
}

void TargetFile::SetCommitted()
{
    committed_ = true;
    if (ownWrites_)
        ownWrites_->Settled(target_);
    // A file done with holds no descriptor: the pool's bound counts files in flight.
    if (pin_ != InvalidFileHandle)
        PosixClose(pin_);
    pin_ = InvalidFileHandle;
}

void TargetFile::SyncFolder(const QString& folder, const RootFolder* root)
{
    LogFormat(5, u"SyncFolder (\"%s\")", folder);
    if (!::SyncFolder(folder.isEmpty() ? QStringLiteral("/") : folder, root))
        fsiThrowLastError(u"ReplaceFile");
}

bool TargetFile::StillEmptied(const BeneathParent& target) const
{
    FileIdentity there;
    uint64_t size = 0;
    return PathIdentity(target, there, &size) && there == emptiedIdentity_ && size == 0;
}

void TargetFile::RemoveTemporary()
{
    LogFormat(5, u"DeleteFile (\"%s\")", temp_);
    if (DeleteFileIfSame(temp_, identity_, root_.get()))
        return;
    const uint32_t code = GetLastError();
    // Its folder moved, out of the root maybe: the open file is found where
    // it lies now, and removed there only under the name we gave it.
    const FileHandle open = handle_ != InvalidFileHandle ? handle_ : pin_;
    BeneathParent at;
    if (open != InvalidFileHandle && at.WhereOpen(open) && at.Name() == NameOf(temp_) &&
        DeleteFileIfSame(at, identity_)) {
        LogFormat(3, u"Removed \"%s\" from the folder it was moved to: \"%s\"", temp_,
                  QFile::decodeName(at.Path()));
        return;
    }
    // Gone, or another file under its name: nothing of ours stays there.
    if (code == Win32::ERROR_FILE_NOT_FOUND || code == Win32::ERROR_PATH_NOT_FOUND ||
        code == Win32::ERROR_FILE_EXISTS)
        return;
    leftBehind_ = fsiErrorMessage(u"DeleteFile", code);
    LogFormat(2, u"Temporary file not removed: %s (\"%s\")", leftBehind_, temp_);
}

void TargetFile::Discard()
{
    // The emptied target stays: without it, a source that deletes ghosts
    // would take the file for one deleted there, and delete every copy.
    if (!committed_ && !discarded_ && !temp_.isEmpty()) {
        RemoveTemporary();
        // Discarded once: a name seen again later may be someone else's.
        discarded_ = true;
    }
    for (FileHandle* h : {&handle_, &pin_}) {
        if (*h != InvalidFileHandle)
            PosixClose(*h);
        *h = InvalidFileHandle;
    }
}

QString TargetFile::ParentOf(const QString& path)
{
    QString p = path;
    while (p.endsWith(u'/'))
        p.chop(1);
    return FolderOf(p);
}

std::vector<QString> TargetFile::TouchedFolders() const
{
    std::vector<QString> folders;
    for (const QString& made : madeFolders_)
        folders.push_back(FolderOf(made));
    if (emptied_)
        folders.push_back(folder_);
    return folders;
}

bool TargetFile::PutBackAside(const QString& folder, const QString& name, const QString& original,
                              const FileIdentity& id, const RootFolder* root, QString& message)
{
    const QString path = folder + u'/' + name;
    const QString target = folder + u'/' + original;
    SEARCHENTRY found;
    bool taken = QueryPathEntry(target, found, root);
    if (!taken) {
        // A live run between its two renames holds its copy's file.
        if (HeldInFlight(folder + u'/' + TemporaryOfAside(name), root))
            return false;
        LogFormat(5, u"fsiRename (\n%s\n%s", path, target);
        if (RenameFile(path, target, root)) {
            LogFormat(3, u"A target set aside by an interrupted run got its name back (\"%s\")", target);
            return true;
        }
        const uint32_t code = GetLastError();
        taken = QueryPathEntry(target, found, root);
        if (!taken) {
            message = fsiErrorMessage(u"RenameFile", code) + MovedText(name);
            LogFormat(2, u"%s (\"%s\")", message, target);
            return false;
        }
    }
    // The name holds a file again, the copy's or a newer one: the old
    // content goes, as the replacement would have removed it.
    constexpr uint32_t kept = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (found.attributes & kept) {
        message = QStringLiteral("The name \"%1\" is held by a folder or link.").arg(original) + MovedText(name);
        return false;
    }
    LogFormat(5, u"DeleteFile (\"%s\")", path);
    if (DeleteFileIfSame(path, id, root))
        return true;
    const uint32_t code = GetLastError();
    // Gone meanwhile, or another file under the name: nothing of ours.
    if (code == Win32::ERROR_FILE_NOT_FOUND || code == Win32::ERROR_FILE_EXISTS)
        return false;
    message = fsiErrorMessage(u"DeleteFile", code);
    return false;
}

TargetFile::Leftovers TargetFile::RemoveLeftovers(const QString& in, uint32_t run, const RootFolder* root,
                                                  bool toDelete)
{
    Leftovers result;
    const QString own = kTempPrefix.toString() + RunDigits(run);
    QString folder = in;
    while (folder.endsWith(u'/'))
        folder.chop(1);
    TSearchRec rec;
    // Hidden and system entries too: our names begin with a dot.
    constexpr uint32_t files = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    for (uint32_t r = FindFirst(rec, folder + QStringLiteral("/*"), files, root); r == 0; r = FindNext(rec)) {
        if (rec.Kind != TSearchRec::EntryKind::File || !rec.NameValid || rec.Name.startsWith(own))
            continue;
        const QString path = folder + u'/' + rec.Name;
        if (const QString original = AsideOriginal(rec.Name); !original.isEmpty()) {
            QString message;
            if (PutBackAside(folder, rec.Name, original, rec.Identity, root, message))
                ++result.removed;
            else if (!message.isEmpty())
                result.failed.emplace_back(path, message);
            continue;
        }
        if (!IsTemporaryName(rec.Name))
            continue;
        bool passed = false;
        if (DeleteLeftoverFile(path, root, toDelete, passed)) {
            ++result.removed;
            continue;
        }
        // Another account's, in flight in a live run, gone meanwhile, or
        // beneath a mount (the folder's deletion says so): nothing to say.
        if (passed)
            continue;
        const QString message = fsiErrorMessage(u"DeleteFile", GetLastError());
        LogFormat(2, u"Leftover temporary file not removed: %s (\"%s\")", message, path);
        result.failed.emplace_back(path, message);
    }
    FindClose(rec);
    if (result.removed > 0)
        LogFormat(3, u"Removed %i leftover temporary files in \"%s\"", result.removed, folder);
    return result;
}
