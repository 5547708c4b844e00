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
    if (name.size() != kTempPrefix.size() + kTempDigits + kTempSuffix.size() || !name.startsWith(kTempPrefix) ||
        !name.endsWith(kTempSuffix))
        return false;
    for (const QChar c : name.mid(kTempPrefix.size(), kTempDigits))
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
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
    if (!ReplaceFile(temp, target, syncFolder))
        fsiThrowNameFailure(u"ReplaceFile", Exists(target), folder_);
    SetCommitted();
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
        if (rec.Kind != TSearchRec::EntryKind::File || !rec.NameValid || !IsTemporaryName(rec.Name) ||
            rec.Name.startsWith(own))
            continue;
        const QString path = folder + u'/' + rec.Name;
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
