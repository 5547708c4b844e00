#pragma once

// The merged tree of all sources' items: one Structure per relative path that
// exists on at least one source, one StructLink per source that has, or
// should have, a copy of it; the newest-copy rule, the status of each copy,
// the per-source counters and the handler interfaces of the tasks.
//
// One thread at a time uses the tree (the analysis or a task thread while its
// modal progress window runs, the user-interface thread otherwise), but for
// the maps of what copies keep aside: copy writers change those on their
// sources' threads, under the tree's aside lock.
//
// Counter protocol: a copy's contribution to its source's counters is taken
// out (StructLink::UpdateCounters with subtract) before anything that can
// change its status, and put back after. Structure::AccountLinks does it for
// all copies of an item; it and Structure::UpdateStatuses do nothing while the
// item's counter lock is raised.

#include "model/Sources.h"
#include "model/StructStorage.h"
#include "platform/FileTime.h"
#include "platform/PosixFile.h"

#include <QHash>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class ErrorList;
class TBinIdx;
class TBinIdxCursor;
class TSearchRec;
class TVoid;

class Structure;
class StructLink;
class StructTree;

enum class ItemFlags : uint32_t {
    DeleteMarked = 1u << 0, // to be deleted on every source
    Folder = 1u << 1,       // else a file
    CaseTwins = 1u << 2,    // a copy of it has case twins (StructLink::HasCaseTwins)
    GhostMarked = 1u << 3,  // the mark is a ghost rule's, made again by every analysis
};

// In-memory only; bit positions are ours.
enum class LinkFlags : uint8_t {
    Create = 1u << 0,    // may be created on its source
    Read = 1u << 1,      // may be read (may become the newest)
    Write = 1u << 2,     // may be overwritten or deleted
    Missing = 1u << 3,   // the item does not exist on this source
    Overwrite = 1u << 4, // copy even though up to date
};

enum class LinkState : uint8_t {
    InSync = 1u << 0,         // nothing to do for this copy (Structure::CheckInSync)
    HasVersionInfo = 1u << 1, // product and file version were read
};

enum class BuildKind : int32_t {
    Unknown = -1, // no version information read
    Debug = 0,
    Prerelease = 1,
    Release = 2,
    Patched = 3,
};

// The status of a copy; also its image index and its counter class.
enum class LinkStatus : int32_t {
    None = -1,                // not computed yet
    FolderMissing = 10,       // Missing
    FolderPresent = 11,       // Updated
    FolderDeleting = 12,      // Deleting
    FolderMissingOpen = 13,   // as 10, its results-view node expanded
    FolderPresentOpen = 14,   // as 11, node expanded
    FolderDeletingOpen = 15,  // as 12, node expanded
    FileCreate = 16,          // missing, created from the newest copy: Missing with the newest's size
    FileDelete = 17,          // Deleting
    FileNoAction = 18,        // differs or missing, but nothing can be done: no class
    FileOverwriteMarked = 20, // as new as the newest, marked to be overwritten: Outdated
    FileNewest = 21,          // Updated
    FileUpToDate = 22,        // Updated
    FileOutdated = 23,        // older than the newest, will be overwritten: Outdated
};

// Whether a copy's contribution goes into its source's counters or out.
enum class Counting : bool { Add, Subtract };
// Whether a change of the newest copy keeps statuses and counters current.
enum class WithCounters : bool { No, Yes };
// Whether new statuses are shown as the images of the copies' view nodes.
enum class WithImages : bool { No, Yes };
enum class CounterLock : bool { Lower, Raise };
// Whether the item chooses its newest copy again.
enum class ChooseNewest : bool { No, Yes };

// Tolerance of the time comparison in FILETIME units: 2 seconds.
constexpr uint64_t kTimeTolerance = 2 * kFileTimeTicksPerSecond;

// What the tree tells the results view about the copies it shows
// (StructLink::IsShown), and asks of it. The results window registers them
// (StructTree::SetLinkView) while it shows nodes and keeps its own record of
// which node shows which copy; a hook left empty is not called.
struct LinkViewHooks {
    // Whether the copy's node is expanded: a folder's status tells it.
    std::function<bool(const StructLink& link)> isOpen;
    std::function<bool(const StructLink& link)> hasChildren;
    // Shows the status as the node's image (and selected image).
    std::function<void(StructLink& link, LinkStatus status)> showStatus;
    // Shows the copy's PermissionCode as the node's state image.
    std::function<void(StructLink& link)> showPermissions;
    // Removes the copy's node (and its children) from the view.
    std::function<void(StructLink& link)> dropNode;
    // The copy is being destroyed: its node stays in the view but no longer
    // shows it.
    std::function<void(const StructLink& link)> forget;
};

// One source's copy of one item. Created by Structure::AddLink only, in the
// tree's pool. A small fixed record: the source is a slot of the tree's
// table, and what few copies have (version numbers, a name on disk that
// differs from the item's) lies in a record of the tree's aside.
class StructLink {
public:
    StructLink(const StructLink&) = delete;
    StructLink& operator=(const StructLink&) = delete;

    // 1 when copy a is newer than b, -1 when older, 0 when equal; a null b
    // makes a newer. Not a strict weak order (the time tolerance is not
    // transitive): never hand it to a sorting algorithm.
    static int Compare(const StructLink* a, const StructLink* b);
    // The time rule of Compare: 1 when time a is later than b beyond the
    // tolerance, -1 when earlier, 0 within it.
    static int CompareTimes(FILETIME a, FILETIME b);

    Source* GetSource() const;
    Structure* Item() const;
    StructLink* Next() const;

    bool CanCreate() const { return Has(LinkFlags::Create); }
    bool CanRead() const { return Has(LinkFlags::Read); }
    bool CanWrite() const { return Has(LinkFlags::Write); }
    // A copy may be written onto this one: a missing copy needs Create, a
    // present one Write.
    bool CanReceiveCopy() const { return IsMissing() ? CanCreate() : CanWrite(); }
    bool IsMissing() const { return Has(LinkFlags::Missing); }
    bool IsOverwriteMarked() const { return Has(LinkFlags::Overwrite); }
    bool IsInSync() const { return Has(LinkState::InSync); }
    // Its source holds, in the same folder, other entries whose names differ
    // from this copy's only in letter case (Structure::MarkCaseTwins).
    bool HasCaseTwins() const { return (flags_ & kCaseTwins) != 0; }
    // Build kind read (not BuildKind::Unknown).
    bool HasVersionInfo() const { return GetBuildKind() != BuildKind::Unknown; }
    bool IsNewest() const;

    // Plain flag writes; the caller keeps statuses and counters current.
    void SetCanCreate(bool on) { Set(LinkFlags::Create, on); }
    void SetCanWrite(bool on) { Set(LinkFlags::Write, on); }
    void SetMissing(bool on) { Set(LinkFlags::Missing, on); }
    // Writes the flag; when it changed the item chooses its newest copy
    // again, with counters.
    void SetCanRead(bool on);
    // The overwrite mark; set only on a copy in step. Keeps the copy's
    // status and counters current.
    void SetOverwrite(bool on);

    uint32_t Attributes() const { return (state_ >> kAttributeShift) & kAttributeBits; }
    LinkStatus Status() const { return LinkStatus(status_); }
    FILETIME Time() const { return time_; }
    uint64_t Size() const { return size_; }
    uint64_t ProductVersion() const;
    uint64_t FileVersion() const;
    BuildKind GetBuildKind() const;

    // A copy that failed after it emptied this target leaves an empty file
    // of the oldest time there: present, with no version information, older
    // than every other copy. The next run copies it again. Status and
    // counters are the caller's.
    void SetEmptied(FILETIME time);
    void SetProductVersion(uint64_t v);
    void SetFileVersion(uint64_t v);
    // Version information as read from the file: sets HasVersionInfo.
    void SetVersionInfo(uint64_t productVersion, uint64_t fileVersion, BuildKind kind);

    // The copy's name on its own source: the item's name unless the source
    // holds it in another case. Name is a copy of its own; NameView stays
    // valid while the copy and its item live.
    QString Name() const { return NameView().toString(); }
    QStringView NameView() const;
    // The source's path (Source::GetPath) followed by the item's path as
    // this source names the item and its folders.
    QString GetPath(PathRoot root) const;
    // Reads the fixed version record of the file (never for a folder or a
    // missing copy); false, changing nothing, when there is none.
    bool ReadVersionInfo();

    // 1 + 4 with Create + 1 with Read + 2 with Write: 1 none .. 8 RCW.
    int32_t PermissionCode() const;
    // Whether the copy can take part in an action.
    bool CanAct() const;
    // Computes, stores and returns the status.
    LinkStatus UpdateStatus();
    // Adds the copy to, or takes it out of, its source's counter of its
    // current status class.
    void UpdateCounters(Counting counting);

    // Decisions read by the tasks.
    bool NeedsWriter() const;
    bool NeedsDeletion() const;
    bool UseTempFile() const;
    // After a successful copy onto this copy's source: the newest copy's
    // data; Missing and Overwrite cleared. Status and counters are the
    // caller's.
    void CopyFrom(const StructLink& newest);

    // Results-view glue. Whether the results view shows a node of this
    // copy; the view sets it.
    bool IsShown() const { return (state_ & kShown) != 0; }
    void SetShown(bool on) { state_ = on ? (state_ | kShown) : (state_ & uint8_t(~kShown)); }
    // Has the view remove the copy's node.
    void DeleteNode();
    // False without a node; else shows the PermissionCode as the node's
    // state image and, when asked, lets the item choose its newest copy
    // again (with counters).
    bool UpdateStateImage(ChooseNewest choose);
    // A number of the copy, unique among the tree's live copies and dense
    // (a view may index a table by it); a later copy may take it again.
    uint32_t Ordinal() const;

private:
    friend class Structure;
    friend class StructTree;
    friend StructLink* AsLink(const void* p);

    // What few copies have; kept by the tree, found by the copy's address.
    struct Rare {
        uint64_t productVersion = 0; // MS in the high 32 bits, LS in the low
        uint64_t fileVersion = 0;
        BuildKind buildKind = BuildKind::Unknown;
        QString diskName; // the name on this source when it differs from the item's; else empty

        bool IsEmpty() const
        {
            return !productVersion && !fileVersion && buildKind == BuildKind::Unknown &&
                   diskName.isEmpty();
        }
    };

    StructLink(Structure* item, Source* source, uint8_t slot, const TSearchRec* entry);
    ~StructLink();

    // The tree whose pool holds the copy.
    StructTree& Tree() const;
    void SetNext(const StructLink* next);

    bool Has(LinkFlags f) const { return (flags_ & uint8_t(f)) != 0; }
    void Set(LinkFlags f, bool on) { flags_ = on ? (flags_ | uint8_t(f)) : (flags_ & ~uint8_t(f)); }
    bool Has(LinkState s) const { return (state_ & uint8_t(s)) != 0; }
    void Set(LinkState s, bool on) { state_ = on ? (state_ | uint8_t(s)) : (state_ & ~uint8_t(s)); }
    void SetAttributes(uint32_t attributes)
    {
        state_ = uint8_t((state_ & ~(kAttributeBits << kAttributeShift)) |
                         ((attributes & kAttributeBits) << kAttributeShift));
    }
    // The record aside: null when the copy has none; RareForWrite makes one.
    const Rare* RareData() const;
    Rare& RareForWrite();
    // Drops the record aside once it holds nothing.
    void TrimRare();
    // The results view's hooks when it shows this copy; else null.
    const LinkViewHooks* ShownIn() const;
    SourceCounter* CounterOf(LinkStatus status) const;

    static constexpr uint32_t kTag = 0x4B4E4C53u; // "SLNK" read little-endian
    static constexpr uint8_t kNewest = 1u << 6;       // in flags_, after the LinkFlags bits
    static constexpr uint8_t kCaseTwins = 1u << 7;    // in flags_
    static constexpr uint8_t kHasRare = 1u << 2;      // in state_, after the LinkState bits
    static constexpr uint8_t kShown = 1u << 6;        // in state_
    static constexpr uint32_t kAttributeShift = 3;    // read-only, hidden, system (Win32 bits)
    static constexpr uint32_t kAttributeBits =
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

    const uint32_t tag_ = kTag; // first: AsLink reads it through node data
    uint8_t flags_ = 0;         // LinkFlags, kNewest, kCaseTwins
    uint8_t state_ = 0;         // LinkState, kHasRare, attributes, kShown
    int8_t status_ = int8_t(LinkStatus::None);
    uint8_t slot_;              // the source's slot in the tree's table
    FILETIME time_ = 0;
    uint64_t size_ = 0;
    // Ids in the tree's pools, not pointers: a copy is one of the tree's
    // most numerous records.
    uint32_t nextId_ = 0;
    uint32_t itemId_;
};

// One item, a file or a folder, with its copies kept newest first. Lives in
// the tree's pool; its name lies in the tree's name store.
class Structure {
public:
    Structure(const Structure&) = delete;
    Structure& operator=(const Structure&) = delete;

    int32_t Level() const { return level_; }
    // The item's name (its first-found name): Name is a copy of its own;
    // NameView stays valid while the item lives.
    QString Name() const { return NameView().toString(); }
    QStringView NameView() const { return QStringView(name_, qsizetype(nameLength_)); }
    Structure* Parent() const { return parent_; }
    Structure* Next() const { return next_; }
    Structure* FirstChild() const { return firstChild_; }
    StructLink* FirstLink() const { return firstLink_; }
    StructLink* Newest() const;
    // The time of the oldest present copy; the latest time without one.
    FILETIME OldestTime() const;
    StructTree* Tree() const;
    bool InSync() const { return (flags_ & kInSync) != 0; }

    bool IsFolder() const { return (flags_ & uint32_t(ItemFlags::Folder)) != 0; }
    bool IsDeleteMarked() const { return (flags_ & uint32_t(ItemFlags::DeleteMarked)) != 0; }
    // Marked by a source's ghost rule, not by the user.
    bool IsGhostMarked() const { return (flags_ & uint32_t(ItemFlags::GhostMarked)) != 0; }
    bool HasChildren() const { return firstChild_ != nullptr; }
    // The next item of root's subtree after s (root included), depth first.
    static Structure* NextWithin(const Structure* root, const Structure* s);

    // The path relative to a source folder, names joined by '/', as the item
    // is named (its first-found names).
    QString GetPath() const;
    // The item's full ItemKey: for each component from level 0 down, the
    // marker (5C 00 folder, FF FF file) and the lower-cased name as UTF-16LE.
    void BuildKey(TVoid& key) const;

    StructLink* FindLink(const Source* source) const;
    // The next copy in list order; null gives the first.
    StructLink* NextLink(const StructLink* link) const { return link ? link->Next() : firstLink_; }
    // The item's level is within the source's MaxFolderLevel.
    bool WithinLevel(const Source* source) const;
    // The source's copy: an existing one unchanged (a missing one is replaced
    // when an entry is found for it), else a new one placed in link order.
    // Null beyond the source's level.
    StructLink* AddLink(Source* source, const TSearchRec* entry, bool readVersion);
    // The source already holds a present copy of this item under another
    // name: an entry of the same folder whose name differs only in case. Such
    // an entry is not merged into the item (the analysis reports it).
    bool IsCaseTwin(const Source* source, QStringView name) const;
    // The source's present copy has case twins beside it: from now on
    // nothing is copied, replaced or deleted for the item, nor for anything
    // below it, on any source, until the source's copies are detached (a
    // later analysis finds the twins again unless one was renamed). True
    // when the copy was not marked yet.
    bool MarkCaseTwins(const Source* source);
    // Whether the item, or a folder above it, has case twins on a source:
    // no copy of it is then the newest, none is created, replaced, marked
    // for deletion or deleted, and its files show no action.
    bool IsLeftForTwins() const;
    // Left for twins, or a folder holding an item that is: deleting it would
    // delete twins.
    bool HoldsCaseTwins() const;
    // Raise: +1; Lower: -1, never below 0.
    void LockCounters(CounterLock lock);
    // Drops empty folder nodes of the source's copies below this item.
    bool PruneViewNodes(const Source* source);

    // The newest copy: the given one (refused unless it is this item's,
    // present and readable) or, for null, the first readable present copy in
    // list order. True when the item has a newest copy afterwards.
    bool SetNewest(StructLink* link, WithCounters counters);
    void UpdateStatuses(WithImages images);
    void AccountLinks(Counting counting);
    bool CheckInSync();
    // The user's mark, or the user taking a mark off (also a ghost rule's):
    // applied, and kept as the user's choice (StructTree::Choice). A mark is
    // refused (nothing changes) for an item that holds case twins.
    void MarkForDeletion(bool mark);

    // The source's masks accept the item: a folder by the folder masks along
    // its path, a file by the file masks and its folders'.
    bool MasksAccept(const Source* source) const;
    bool FolderMasksAccept(const Source* source) const;
    StructLink* AddMissingLink(Source* source);
    // The source would hold the item (within its depth limit, accepted by
    // its masks) and has no copy of it: a source that marks ghosts marks
    // such an item for deletion.
    bool LackedBy(const Source* source) const;
    // Removes and destroys the source's copy. The caller has taken the item
    // out of the counters (and puts it back after).
    bool RemoveLink(const Source* source, bool* newestRemoved = nullptr);

private:
    friend class StructTree;
    friend class StructLink;

    Structure(StructTree& tree, Structure* parent, bool isFolder, const char16_t* name, uint16_t nameLength);
    ~Structure();

    // MarkForDeletion without keeping it as the user's: the ghost rule,
    // the evaluation and the replay of the user's choices.
    void ApplyMark(bool mark);
    void InsertLink(StructLink* link);
    void UnlinkLink(StructLink* link);
    void DestroyLink(StructLink* link);
    void AppendKey(std::vector<uint8_t>& key) const;
    // The name lower-cased, in the tree's buffer: valid until the next call.
    const QString& LowerName() const;

    static constexpr uint8_t kInSync = 1u << 7; // in flags_, after the ItemFlags bits

    uint16_t level_ = 0;
    uint16_t nameLength_;
    uint16_t counterLock_ = 0;
    uint8_t flags_ = 0; // ItemFlags, kInSync
    const char16_t* name_; // in the tree's name store, not terminated
    Structure* parent_;
    Structure* next_ = nullptr;
    Structure* prev_ = nullptr; // previous sibling, so that unlinking costs no walk
    Structure* firstChild_ = nullptr;
    StructLink* firstLink_ = nullptr; // the newest copy carries StructLink::kNewest
};

// A name that one source holds as a link or special file, or as a folder its
// volume keeps for itself, by the folder item it lies in (null for the source
// folder) and its lower-cased name; the value is its path on that source to
// list, empty for a volume's own folder, which is never listed.
using NonItemNames = QHash<std::pair<const Structure*, QString>, QString>;

// What one source's scan in an analysis could see besides the entries it
// added: the data of StructTree::AttachSource.
struct SourceScan {
    bool complete = false;    // the walk ended, not stopped, with the source folder listed
    bool rootBlocked = false; // the source folder's listing was cut short
    // Folders whose contents on the source are not fully known (a listing
    // that failed or was cut short, a folder that twins another in case).
    std::unordered_set<const Structure*> blocked;
    NonItemNames nonItems;
    // The walk took no file of the source (after its masks): the folder may
    // stand where a volume is not mounted, holding at most empty folders
    // such as a new file system's lost+found.
    bool noFile = false;
};

// The marks for deletion a run leaves because they may stand on what
// sources that mark ghosts lack, while the run cannot look at those sources
// (it refused them at its start): a mark does not say who made it. A marked
// item one of them lacks is kept on every source, and so is every marked
// folder above it, whose deletion would take it along. Marks on what they
// hold are carried out.
class KeptMarks {
public:
    KeptMarks() = default;
    // Of absent, the sources that mark ghosts count.
    KeptMarks(const StructTree& tree, const std::vector<const Source*>& absent);

    bool Keeps(const Structure* item) const { return !kept_.empty() && kept_.count(item) != 0; }
    const std::unordered_set<const Structure*>& Items() const { return kept_; }

private:
    std::unordered_set<const Structure*> kept_;
};

// The merged tree. Owns its items; items own their copies. Items and copies
// are kept in pools of the tree, names in its name store.
class StructTree {
public:
    StructTree();
    ~StructTree();
    StructTree(const StructTree&) = delete;
    StructTree& operator=(const StructTree&) = delete;

    int32_t ItemCount() const { return itemCount_; }
    Structure* FirstRoot() const { return firstRoot_; }
    const QString& BasePath() const { return basePath_; }
    // The folder of the project file, with its trailing '/', case kept.
    void SetBasePath(const QString& projectFile);

    // Deletes every item (the index is emptied first, in one step).
    void Clear();
    // Finds or creates the child called name of parent (null: level 0).
    // keyName is name lower-cased. The cursor holds the parent's slot on
    // entry and the item's slot on success. Null when parent is a file or
    // when an item of the other kind has this name (logged at level 3; that
    // item goes to other when given).
    Structure* AddItem(TBinIdxCursor& cursor, Structure* parent, bool isFolder, QStringView keyName,
                       const QString& name, Structure** other = nullptr);
    // Destroys the item with its subtree; a null item is ignored.
    bool DeleteItem(Structure* item);
    // Level limits of Next: no limit; and the limit that skips the item's
    // own children (and so its whole subtree).
    static constexpr int32_t AllLevels = -1;
    static constexpr int32_t SkipBelow = 0;
    // Depth-first successor, parents before children, siblings in key
    // order; null gives the first root. Children are entered only below the
    // level limit (a level, or AllLevels).
    Structure* Next(const Structure* item, int32_t limit) const;

    int32_t IndexItems() const;
    int32_t IndexNodes() const;
    int32_t IndexBytes() const;

    // After an analysis's scans, before its AttachSource calls: the user's
    // choices resting on a copy that a source read now (complete scans)
    // holds new or changed go (a folder's mark with every mark on and
    // below it, also for an item new beneath it); items a synchronisation
    // deleted everywhere go; then every mark goes, so that AttachSource
    // makes the ghost marks again from what the sources hold now, apart
    // from the user's, which the evaluation applies on top.
    void BeginAttach(const std::vector<const Source*>& readNow);
    // After an analysis's scans: missing copies, ghost marks and
    // SourceState::Filled for one source. scan is what this run's scan of
    // the source saw; null when the source was not scanned in this run. A
    // source with DeleteGhosts marks what it lacks, whether read now or in
    // an earlier run, with what its last complete scan saw (folders not
    // fully listed, names held as links, a folder holding no file) and not
    // while its account fails. False, changing nothing, for a source
    // disabled, unreachable, or neither scanned completely nor filled. A
    // name the source holds as a link or special file is reported in errors
    // (when given) for an item its masks accept; one its volume keeps for
    // itself is not reported, and neither gets a copy. A source whose folder
    // listed nothing marks no ghost, and is reported in errors.
    bool AttachSource(Source* source, const SourceScan* scan, ErrorList* errors);
    // The end of an analysis: the user's marks and flags, for every item the
    // automatic newest copy, then the user's newest copies and overwrite
    // marks, the statuses, and every copy counted once (all counters start
    // from zero).
    void Evaluate();
    // Every item's copies placed again as an analysis of every source, in
    // the sources' order, places them: after that order changed, and after
    // an analysis that read some sources only. The newest copies, statuses
    // and counters stay as they are until the evaluation.
    void PlaceLinksInSourceOrder();
    // Forgets the source's copies; items left without a present copy go.
    // The ghost marks are made again by the sources still filled, so that
    // what this source's rule marked (with whatever settings it had) goes,
    // and the tree is evaluated with the user's choices. The choices keep
    // what the source held until it is read again (BeginAttach).
    bool DetachSource(Source* source);
    // A source that goes for good: what the tree kept of it goes too.
    void ForgetSource(const Source* source);
    // Every item and copy goes, the user's choices stay (to be applied to
    // what the next analysis finds where no copy they rest on changed).
    void DropAllCopies();
    // At an analysis's start, and before it is undone when cancelled: the
    // choices its attach pass dropped come back, since what it read goes.
    void BeginAnalysis();
    void RestoreChoicesBeforeAttach();

    // The user's choices in the review, each kept on the item until a
    // source read again holds a copy of it that is new or changed (by time
    // and size; a folder by what it holds) since the choice was made; each
    // analysis, and each detach, applies those that stay on top of what the
    // sources hold. The review's commands record them here.
    //
    // The copy chosen as the item's newest, with the copies then marked to
    // be overwritten (none after a No): a later choice replaces both.
    void ChooseNewest(Structure& item, const StructLink* newest);
    // The sources of the item's copies marked to be overwritten.
    static std::vector<const Source*> OverwriteMarked(const Structure& item);
    // The overwrite marks a command made or took off, by those before it.
    void NoteOverwriteMarks(Structure& item, const std::vector<const Source*>& before);
    // The copy's handling flags, as they are now.
    void NoteHandling(const StructLink& link);
    // The item chooses its newest copy again, with counters: the user's
    // choice where it stands, else the automatic rule.
    void ChooseNewestAgain(Structure& item);
    // A copy a synchronisation wrote: the user's choices on its item rest on
    // it as written.
    void NoteWritten(const StructLink& link);
    // A copy a synchronisation deleted: a file made there later is new.
    void NoteDeleted(const Structure& item, const Source* source);
    // At a synchronisation's start and end: the overwrite marks that stood
    // at its start and that it took off were carried out, and go.
    void NoteSynchronising();
    void NoteSynchronised();

    // The results view's hooks; null while no view shows copies' nodes.
    const LinkViewHooks* LinkView() const { return linkView_; }
    void SetLinkView(const LinkViewHooks* hooks) { linkView_ = hooks; }

    // The paths on source (relative to its folder) of the targets that an
    // interrupted synchronisation set aside, as its last scan found them.
    std::vector<QString> SetAsideOn(const Source& source) const;

private:
    friend class Structure;
    friend class StructLink;

    // Objects in the tree's pools find the tree from their own address.
    template <class T>
    using Pool = ChunkPool<T, StructTree>;

    Structure* NewItem(Structure* parent, bool isFolder, QStringView name);
    void FreeItem(Structure* item);
    StructLink* NewLink(Structure* item, Source* source, const TSearchRec* entry);
    void FreeLink(StructLink* link);

    void AttachCopies(Source& source, bool ghosts, const SourceScan* scan, ErrorList* errors);
    // What holds the item's name on the source by its last complete scan (a
    // link, a special file, the volume's own folder), or null.
    const QString* NonItemAt(const Source& source, const Structure* item) const;
    // Whether the source's ghost rule marks now: with DeleteGhosts, an
    // account that works, and a last complete scan that took some file.
    bool MarksGhostsNow(const Source& source) const;
    // Every mark undone, the user's and the ghost rules'. Counters are the
    // caller's.
    void ClearMarks();
    // The item's path, lower-cased, '/' between its names.
    static QString MarkKey(const Structure* item);
    // After a source's data went: ClearMarks, then every filled source's
    // rule and missing copies as an analysis attaches them, then the
    // evaluation with the user's choices.
    void RenewGhostMarks();
    // Whether the source holds a present file by the tree.
    bool HoldsAFile(const Source& source) const;

    // A choice of the user's on one item, by the item's MarkKey: each part
    // rests on the present copies as they were when it was made.
    struct Seen {
        const Source* source;
        FILETIME time;
        uint64_t size;
    };
    using SeenCopies = std::vector<Seen>;
    struct Choice {
        enum class Mark : uint8_t { None, Marked, Unmarked };
        Mark mark = Mark::None;
        SeenCopies markSeen;
        uint64_t markOrder = 0; // marks apply in the order they were made
        // An unmark: how many levels above the item the marks it took off
        // began (the item alone holds its record).
        uint16_t extentUp = 0;
        // A ghost rule's mark here that the unmark of this order took off,
        // with the copies then: it stays off while they are as they were.
        uint64_t ghostOffOrder = 0;
        SeenCopies ghostSeen;
        const Source* newest = nullptr;
        SeenCopies newestSeen;
        struct Overwrite {
            const Source* source;
            bool withNewest; // made with the newest chosen: goes with it
            SeenCopies seen;
            uint64_t order; // a later mark for deletion undoes it
            bool standing = false; // marked as a synchronisation began
        };
        std::vector<Overwrite> overwrite;
        struct Handling {
            const Source* source = nullptr;
            uint8_t flags = 0; // HandlingFlags
            SeenCopies seen;
        };
        std::vector<Handling> handling;

        bool IsEmpty() const
        {
            return mark == Mark::None && !ghostOffOrder && !newest && overwrite.empty() && handling.empty();
        }
    };
    // The present copies of the item now.
    static SeenCopies SeenNow(const Structure& item);
    // Whether a source read now holds a copy of the item that is new or
    // changed since seen (a folder's own time tells nothing).
    static bool ChangedSince(const Structure& item, const SeenCopies& seen, const std::vector<const Source*>& readNow);
    // The copy noted as it is now; a source's copy forgotten.
    static void NoteCopy(SeenCopies& seen, const StructLink& link);
    static void ForgetCopy(SeenCopies& seen, const Source* source);
    // The item's choice, made when missing.
    Choice& ChoiceFor(const QString& key);
    // Takes the choice out (when empty) with its place among the paths.
    void DropChoice(const QString& key);
    // Calls visit(item, key, choice) for every item of the tree with a
    // choice, and for every item beneath a folder the user marked or
    // unmarked (with a null choice when it has none), parents first.
    void VisitChosen(const std::function<void(Structure&, const QString&, Choice*)>& visit);
    // Before an analysis attaches its sources: the choices resting on a
    // copy that a source read now holds new or changed go, and with a
    // folder's mark every mark the user made on it and below.
    void DropChangedChoices(const std::vector<const Source*>& readNow);
    // The user's marks on key's item and all it holds go, and those that
    // were made with them.
    void DropMarksFrom(const QString& key);
    // The user's marks and unmarks of the choices which picks go.
    void DropMarksWhere(const std::function<bool(const QString&, const Choice&)>& which);
    // The user took item's mark off, and with it those from top down,
    // where the ghost rules had marked ghosts: it replaces every mark and
    // unmark made there.
    void NoteUnmark(Structure& item, Structure& top, uint16_t up, const std::vector<Structure*>& ghosts,
                    uint64_t order);
    // The item of a key, or null.
    Structure* ItemAt(const QString& key) const;
    // The marks and handling flags of the choices that stay, applied; by
    // the folder or file each mark applied to, the last order that marked
    // it and all it holds.
    using MarkedAt = std::unordered_map<const Structure*, uint64_t>;
    MarkedAt ApplyChosenMarks();
    // The newest copies and overwrite marks of the choices, applied after
    // the automatic rule chose, but the overwrite marks a mark for deletion
    // made later took off; counters are the caller's.
    void ApplyChosenNewest(const MarkedAt& marked);
    // Marks for deletion what a source lacking item would have held of it:
    // the items its masks accept within its depth limit. A folder that keeps
    // other items stays.
    // True when item was marked.
    bool MarkGhost(Structure* item, const Source& source);

    int32_t itemCount_ = 0;
    Structure* firstRoot_ = nullptr;
    std::unique_ptr<TBinIdx> index_;
    QString basePath_;
    const LinkViewHooks* linkView_ = nullptr;
    // What the last complete scan of each filled source saw besides its
    // copies: its ghost rule needs it while the source is not read again.
    std::unordered_map<const Source*, SourceScan> scans_;
    // The user's choices by the item's lower-cased path: a detach may take
    // the item out of the tree, and a scan bring it back. With the paths
    // of the folders above each, counted, so that walks enter only those.
    QHash<QString, Choice> choices_;
    QHash<QString, int32_t> choicePaths_;
    // The choices as the last attach pass found them (shared until either
    // changes).
    QHash<QString, Choice> choicesBeforeAttach_;
    QHash<QString, int32_t> choicePathsBeforeAttach_;
    bool attachBegun_ = false;
    // Counts the user's marks, unmarks and overwrite marks, in the order made.
    uint64_t markClock_ = 0;
    // Whether a ghost rule's mark, or any mark, may stand in the tree: the
    // walks that look for them are spared otherwise.
    bool ghostMarks_ = false;
    bool userMarks_ = false;
    // A synchronisation deleted copies: an item may be left with none.
    bool copiesDeleted_ = false;
    // Reused buffers, so that walks allocate nothing per item.
    std::vector<uint8_t> keyScratch_;
    QString nameScratch_;
    SourceSlots slots_;
    AsideRecords<StructLink, StructLink::Rare> rare_;
    NameStore names_;
    Pool<StructLink> linkPool_;
    Pool<Structure> itemPool_;
};

inline StructTree& StructLink::Tree() const
{
    return StructTree::Pool<StructLink>::OwnerOf(this);
}

inline uint32_t StructLink::Ordinal() const
{
    return StructTree::Pool<StructLink>::OrdinalOf(this);
}

inline Structure* StructLink::Item() const
{
    return Tree().itemPool_.At(itemId_);
}

inline StructLink* StructLink::Next() const
{
    return Tree().linkPool_.At(nextId_);
}

inline void StructLink::SetNext(const StructLink* next)
{
    nextId_ = StructTree::Pool<StructLink>::IdOf(next);
}

inline Source* StructLink::GetSource() const
{
    return Tree().slots_.SourceAt(slot_);
}

inline StructTree* Structure::Tree() const
{
    return &StructTree::Pool<Structure>::OwnerOf(this);
}

// Appends a key component: the 2-byte marker and the name's code units.
void AppendKeyComponent(TVoid& key, QStringView name, bool isFolder);

// The pointer as a StructLink when it is above 0xFFFF and carries the tag.
StructLink* AsLink(const void* p);

// Base of the interfaces through which the tasks copy or delete one item.
class StructHandler {
public:
    explicit StructHandler(Structure* item) : item_(item) {}
    Structure* Item() const { return item_; }

protected:
    Structure* item_;
};

class StructCopy : public StructHandler {
public:
    using StructHandler::StructHandler;
    virtual ~StructCopy() = default;
    // A side of the item's copy reports an error for that copy.
    virtual void Error(StructLink* link, const QString& text) = 0;
    // size: the item's bytes; delta: bytes finished since the last report
    // (0 announces the item and its size). False once the task is stopped.
    virtual bool Progress(uint64_t size, uint64_t delta) = 0;
};

class StructDelete : public StructHandler {
public:
    using StructHandler::StructHandler;
    virtual ~StructDelete() = default;
    virtual void Error(StructLink* link, const QString& text) = 0;
    // item being deleted (or null), units finished since the last report,
    // units of the item: 0 of 1 when an item starts, 1 of 1 when done.
    // False once the task is stopped.
    virtual bool Progress(Structure* item, uint32_t done, uint32_t units) = 0;
};
