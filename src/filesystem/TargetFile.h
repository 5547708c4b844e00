#pragma once

#include "platform/FileTime.h"
#include "platform/PathEntry.h"
#include "platform/PosixFile.h"
#include "platform/RootFolder.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The whole life of one file a copy writes. The content goes into a new file
// of our own beside the target: a short unique name (it fits whatever the
// target's name), created exclusively with mode 0600, so nothing planted at
// that name is ever written through and nobody else reads the content while
// it is written. Commit gives it its final mode and time and renames it over
// the target (with a time check, only once the time read back from it stands
// for the one set); until then the target keeps its old content (or, emptied to
// save space, a time older than every copy's). An object destroyed uncommitted
// removes its own file, and only that file: an emptied target keeps its name.
//
// Failures throw the fsi primitives' Exception ("Error vcl:%s.%u: %s").
class TOwnWrites;

class TargetFile {
public:
    // target: the full path of the file to write; with a root, every name
    // is resolved beneath it (see RootFolder). run: the token of the run
    // the file belongs to (NewRunToken), part of every name it makes; 0 for
    // one of its own.
    explicit TargetFile(const QString& target, std::shared_ptr<RootFolder> root = nullptr, uint32_t run = 0);
    ~TargetFile();
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    // True for a name of the temporary-file pattern (".tessavine-" followed
    // by 16 lower-case hex digits and ".tmp"): a file left by an interrupted
    // copy. Any other name is a user's. The first 8 digits are the token of
    // the run that made it.
    static bool IsTemporaryName(QStringView name);
    // Where a file system cannot be trusted to replace a file in one step
    // (FUSE: ntfs-3g and sshfs's rename workaround move the target aside
    // under names of their own and may leave it there), the old target is
    // first renamed aside under a name of ours that records its own name:
    // ".tessavine-", the 16 hex digits of the copy's temporary file, "-" and
    // the target's name. The target's name for such a name, else empty.
    static QString AsideOriginal(QStringView name);
    // A name of ours: a temporary file or a target set aside.
    static bool IsOwnName(QStringView name) { return IsTemporaryName(name) || !AsideOriginal(name).isEmpty(); }
    // What the analysis says of a target set aside and left there.
    static QString SetAsideText();
    // Appended to a failure that left the target's old content under
    // another name (where: that name) in the target's folder.
    static QString MovedText(const QString& where);
    // A token for the files of one run, chosen at random; never 0.
    static uint32_t NewRunToken();

    // Creates the temporary file in the target's folder ("CreateFile"). When
    // that folder is missing, up to folderModes.size() missing folders above
    // the file are made first, folderModes[0] the mode of the innermost.
    void Create(const std::vector<uint32_t>& folderModes = {});
    // Frees the space of an existing target before the copy is written: an
    // empty file of ours that already carries the oldest possible time
    // replaces it in one rename, so that no moment exists in which the
    // target is empty and new, and an interrupted copy leaves a target no
    // analysis takes for the newest one. The time its file system keeps may
    // be later than ours (none before 1980 or 1901, one wrapped into 32
    // bits, or a time that does not take): unless olderThanCopies accepts
    // it, the empty file is removed before it takes the target's name, the
    // target is left as it is, and the answer is false: the copy then keeps
    // the target until the commit. A read-only target is refused ("ReplaceFile", 5), as its
    // replacement at the commit would be. After Create; the target is
    // checked just before the rename (its empty file removed when it
    // changed). From then on the empty file is the target only while it
    // stays as made (its inode, no byte in it): a program that wrote into it
    // owns it, and the commit leaves it alone. A copy given up leaves the
    // empty file where it is, as a kill would: the name of a file that
    // existed before stays on disk, older than every copy, so that no
    // analysis takes it for one deleted on purpose.
    using KeptTimeCheck = std::function<bool(FILETIME kept)>;
    bool EmptyTarget(const KeptTimeCheck& olderThanCopies);
    // Writes the whole buffer ("WriteFile").
    void Write(const void* data, uint32_t count);
    // Writes the spans in order, all of them ("WriteFile").
    void Write(const FileSpan* spans, int n);
    // Appends count bytes of the open file in from offset on: fewer only
    // where in ends. A failed write throws "WriteFile", a failed read of in
    // "fsiFileRead" (as reading it block by block would) with sourceFailed
    // set. The caller's thread must be one that may read in. With holes,
    // only in's data regions are copied and its holes stay holes (counted as
    // copied); the kernel is asked to copy until it once cannot.
    uint64_t CopyFrom(FileHandle in, uint64_t offset, uint64_t count, bool& sourceFailed, bool holes = false);
    // Leaves count bytes as a hole: the next write lands past them ("WriteFile").
    void Skip(uint64_t count);
    // Makes a shorter file length bytes long, a hole at its end ("SetEndOfFile").
    void EndAt(uint64_t length);
    // Sets the permission bits (mode & 0777) and the last-write time, flushes
    // and closes the file, then gives it the target's name: a new name
    // ("RenameFile"), or in one rename over an existing target followed by a
    // sync of the folder ("ReplaceFile"). A failure up to the close leaves
    // Closed() false; a failure of the rename leaves it true.
    void Commit(uint32_t mode, FILETIME lastWrite);
    // Commit in two halves, for many files in flight: SetFinal gives the
    // permission bits and the time; Settle flushes, closes and renames, and
    // with syncFolder false leaves the folder's sync to the caller (SyncFolder
    // once for the folder's last rename). Flush, the first half of Settle,
    // touches no folder, so that many files flush at once while their
    // renames into one folder go a few at a time.
    void SetFinal(uint32_t mode, FILETIME lastWrite);
    // Given one, Flush reads the time back from the open file once it is on
    // disk, and a file whose time does not stand for the one set (a file
    // system that kept none, or another: sshfs wraps a time before 1970
    // into 2105) fails with TimeNotKeptText after its close, so that it
    // never takes the target's name. An emptied target stays emptied.
    using SameTime = std::function<bool(FILETIME set, FILETIME kept)>;
    void CheckTime(SameTime same) { sameTime_ = std::move(same); }
    static QString TimeNotKeptText(FILETIME set, FILETIME kept);
    void Flush();
    void Settle(bool syncFolder);
    // The target is known to exist: Settle replaces it in one rename
    // without first trying a new name.
    void ExpectTarget() { expectTarget_ = true; }
    // Whether the entry at the target's name (null: none) is still what the
    // caller knows of it. Given one, nothing replaces or empties a target
    // that is not: an existing target is looked at just before it goes, a
    // name expected free is taken only while it still is; either fails with
    // ChangedText.
    using TargetCheck = std::function<bool(const SEARCHENTRY* found)>;
    void CheckTarget(TargetCheck unchanged) { unchanged_ = std::move(unchanged); }
    static QString ChangedText();
    // Throws ChangedText unless unchanged accepts the entry at path beneath
    // root (null: nothing there) as it is now: the look just before an entry
    // of a source is replaced or deleted.
    static void CheckEntry(const QString& path, const RootFolder* root, const TargetCheck& unchanged);
    // Removes the temporary files of our pattern in folder that are regular
    // files of the calling account, made by another run than run and held by
    // no live one (a run holds each of its files until it is done with it):
    // leftovers of runs that were killed or could not remove them. Whatever
    // times the file system reports, a file of run itself is never touched.
    // A target another run set aside and left (AsideOriginal) goes back to
    // its name where that name is free and its run's temporary file is held
    // by no live run; where the name holds a file again, the old content set
    // aside is removed, as the replacement would have.
    // With toDelete, for a folder about to be deleted: nothing beneath a
    // mount is touched, as the folder's deletion refuses it. Never throws;
    // each leftover that stays for another cause than a live run or a mount
    // is in failed, with its path and the reason.
    struct Leftovers {
        int removed = 0; // put back ones included
        std::vector<std::pair<QString, QString>> failed; // path, message
    };
    static Leftovers RemoveLeftovers(const QString& folder, uint32_t run, const RootFolder* root, bool toDelete = false);
    // Folders whose entries this file changed besides its own rename: those
    // above the folders Create made, and its own once the target was emptied.
    std::vector<QString> TouchedFolders() const;
    // The folder holding path, a file's or a folder's (a trailing separator
    // is no level); empty for the file system's root.
    static QString ParentOf(const QString& path);
    // Makes the names in folder durable ("ReplaceFile").
    static void SyncFolder(const QString& folder, const RootFolder* root);
    // Closes and removes the temporary file (never another file that took
    // its name meanwhile); nothing after a commit. The emptied target stays.
    // The temporary file is looked for beneath the root, then, should its
    // folder have moved, where the system says the still open file lies
    // now, under its own name. Never throws.
    void Discard();
    // Why Discard could not remove the temporary file (the system's answer
    // as a failure message); empty when it went or none was made.
    const QString& LeftBehind() const { return leftBehind_; }

    const QString& TargetPath() const { return target_; }
    const QString& Folder() const { return folder_; }
    const RootFolder* Root() const { return root_.get(); }
    // The temporary file's path; empty before Create.
    const QString& TemporaryPath() const { return temp_; }
    bool Closed() const { return closed_; }
    bool Committed() const { return committed_; }
    // The journal of the source's own writes, told when the copy has taken
    // the target's name: a change after that is someone else's.
    void TellOwnWrites(std::shared_ptr<TOwnWrites> journal) { ownWrites_ = std::move(journal); }
    // EmptyTarget has truncated the target: its old content is gone.
    bool TargetEmptied() const { return emptied_; }
    // The time the emptied target carries, as its file system keeps it.
    FILETIME EmptiedTime() const { return emptiedTime_; }

private:
    // Throws ChangedText unless the target is still what the check expects.
    void Check(const BeneathParent& target) const;
    // The emptied target is still the empty file EmptyTarget put there.
    bool StillEmptied(const BeneathParent& target) const;
    // Removes the temporary file by its identity, wherever it is reachable.
    void RemoveTemporary();
    // A target another run set aside as name, given back its name original
    // or removed (true); false when left, with message set when not on
    // purpose. id: the entry as listed.
    static bool PutBackAside(const QString& folder, const QString& name, const QString& original,
                             const FileIdentity& id, const RootFolder* root, QString& message);
    // Whether the target lies on FUSE (asked once).
    bool OnFuse(FileHandle h);
    // The replacement in steps of our own: the target renamed aside, the
    // copy renamed onto the free name, the old content removed.
    void ReplaceInSteps(const BeneathParent& temp, const BeneathParent& target, bool syncFolder);
    // After a replacement that failed with code: the target's name given
    // back to its old file (old), found under aside (when given) or wherever
    // the file system moved it in the folder. Throws the failure, naming
    // where the old content lies when its name could not be given back;
    // returns only when the copy took the name after all.
    void PutBack(const BeneathParent& target, const BeneathParent* aside, const FileIdentity& old, QStringView step,
                 uint32_t code);
    void SetCommitted();
    // Starts the write-back of what has collected, in steps, so that the
    // final flush does not wait for all of it.
    void Wrote(uint64_t count);

    const QString target_;
    const QString folder_; // the target's folder, without a trailing separator
    const std::shared_ptr<RootFolder> root_;
    const uint32_t run_;
    QString temp_;
    FileHandle handle_ = InvalidFileHandle;
    // Kept on the file from its close until it is settled or removed: its
    // inode is not reused meanwhile, and the system knows where it lies.
    FileHandle pin_ = InvalidFileHandle;
    FileIdentity identity_;
    FileIdentity emptiedIdentity_; // the empty file that took the target's name
    FILETIME emptiedTime_ = 0;
    TargetCheck unchanged_;
    SameTime sameTime_;
    FILETIME finalTime_ = 0; // set by SetFinal
    bool timeSet_ = false;
    QString timeRefused_; // the failure of a time that did not take
    QString leftBehind_;  // why the temporary file could not be removed
    std::vector<QString> madeFolders_;
    uint64_t written_ = 0;     // bytes written so far
    uint64_t writtenBack_ = 0; // bytes whose write-back has been started
    bool closed_ = false;
    bool committed_ = false;
    std::shared_ptr<TOwnWrites> ownWrites_;
    bool emptied_ = false;
    bool discarded_ = false;
    bool expectTarget_ = false;
    enum class Fuse : uint8_t { Unknown, Yes, No } fuse_ = Fuse::Unknown;
    CopyRangeState copy_; // kept across the ranges of CopyFrom
};
