#pragma once

#include <QString>
#include <QStringList>

#include "platform/Folders.h"
#include "platform/RootFolder.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class FileMatch;
class ISRCFS;
class SourceFolders;
class TAnt;
class TIniFile;
class TPassword;
struct TWatchTarget;

// State bits of a source (bit 0 first).
enum class SourceState : uint8_t {
    Filled = 1u << 0,         // its copies are in the merged tree
    Changed = 1u << 1,        // a change notification arrived since the analysis
    Disabled = 1u << 2,       // out of analysis and synchronisation (kept in the project)
    BadCredentials = 1u << 3, // its account failed to log on
    Unreachable = 1u << 4,
    Evaluated = 1u << 5,      // visited by the current analysis
    Reachable = 1u << 6,
    AllowCreate = 1u << 7,    // items may be created on it
};

// Option bits of a source (bit 0 first).
enum class SourceOptions : uint8_t {
    AllowRead = 1u << 0,
    AllowWrite = 1u << 1,
    DeleteGhosts = 1u << 2,
    EmptyDyingFolders = 1u << 3,
    NotifyChanges = 1u << 4,
    VerInfoNull = 1u << 5,
    VerInfoUse = 1u << 6,
    VerInfoUseTS = 1u << 7,
};

// NULL versions and time-stamps are ways of using version information: they
// count only with VerInfoUse. options (SourceOptions bits) after changed was
// set or cleared in it: setting either of the two sets VerInfoUse, and
// VerInfoUse clear clears both.
uint8_t CoupledVerInfoOptions(uint8_t options, SourceOptions changed);

// The kind of drive a source's folder lies on. Among copies that compare
// equal the one on the higher class comes first.
enum class DriveClass : int32_t {
    Undetermined = -1,
    None = 0, // no folder set yet
    Floppy = 1,
    Network = 2,
    Removable = 3,
    CdRom = 4,
    Fixed = 5,
    RamDisk = 6,
};

// Where a source's paths begin: its folder, or the override root that
// replaces the folder as the target of a delta export while one is set.
enum class PathRoot : bool { Folder, Override };

// One of a source's four pattern lists.
enum class MaskList : uint8_t { FileInclude, FileExclude, FolderInclude, FolderExclude };

// The text of an empty list: empty, or the pattern that takes everything.
enum class MaskDefault : bool { None, AllWhenEmpty };

// One class of a source's differences: copies and their bytes.
struct SourceCounter {
    uint32_t files = 0;
    uint64_t bytes = 0;
};

// What a source's node shows, from its state bits and counters (Source::Status);
// the windows map it to an image.
enum class SourceStatus : uint8_t {
    NotAnalysed,
    Disabled,
    LogonFailed,
    Unreachable,
    Changed,     // filled, and changed since its analysis
    NeedsCopies, // filled, with files to delete, copy or update
    InStep,      // filled, nothing to do
};

// What a source, or one of its copies, may do; the windows map a set of them
// to an image.
namespace HandlingFlags {
constexpr uint8_t Create = 1u << 0;
constexpr uint8_t Read = 1u << 1;
constexpr uint8_t Write = 1u << 2;
} // namespace HandlingFlags

// The two counter rows under an analysed source's node.
enum class CounterRow : uint8_t { Files, Data };

// A node of the main window's sources tree, opaque to the model.
struct SourceNodeHandle;
using SourceNode = SourceNodeHandle*;

// What a source does to its node in the sources tree; the windows implement
// it. A node's data is a pointer: a Source, or the counter rows' markers 1
// and 2 (anything below 0x10000 is never read through).
class SourceNodeView {
public:
    // Every source whose node this view holds forgets it: no source ever
    // calls a view that is gone.
    virtual ~SourceNodeView();

    // A new last top-level node with the text; data and images at defaults.
    virtual SourceNode AddNode(const QString& text) = 0;
    // A new last child of parent.
    virtual SourceNode AddChildNode(SourceNode parent, const QString& text) = 0;
    // A new empty top-level node placed just before sibling.
    virtual SourceNode InsertNodeBefore(SourceNode sibling) = 0;
    // Copies into target the text, data, images and, recursively, children
    // and expanded states of source.
    virtual void CopyNode(SourceNode target, SourceNode source) = 0;
    virtual void DeleteNode(SourceNode node) = 0;
    virtual void DeleteChildren(SourceNode node) = 0;
    virtual bool HasChildren(SourceNode node) const = 0;

    virtual void SetText(SourceNode node, const QString& text) = 0;
    virtual void* Data(SourceNode node) const = 0;
    virtual void SetData(SourceNode node, void* data) = 0;
    // A source's node shows the status.
    virtual void SetStatus(SourceNode node, SourceStatus status) = 0;
    // A counter row shows which row it is.
    virtual void SetCounterRow(SourceNode node, CounterRow row) = 0;
    // A source's node shows its HandlingFlags.
    virtual void SetHandling(SourceNode node, uint8_t handling) = 0;
    // With recursive, every descendant takes the same state.
    virtual void SetExpanded(SourceNode node, bool expanded, bool recursive) = 0;
};

// One folder that takes part in the synchronisation. Every source belongs to
// the global source list, which owns it: create one with Source::Create (it
// is appended to the list) and free it with Source::Destroy.
//
// The folder is absolute, normalised, ends with '/' and keeps its case (the
// file system is case-sensitive); folders are compared by SourceFolders.
//
// The list and its sources have no lock: the user-interface thread changes
// them; worker threads read them and write state bits and counters while the
// user interface waits in a modal progress window.
class Source {
public:
    // A source with the defaults, appended to the list with the next display
    // number. The folder is normalised (NormalizeFolder): a folder the
    // person chooses is given as ChosenFolder.
    static Source* Create(const QString& folder = QString());
    // Unlinks the source from the list and frees it; its node forgets it.
    static void Destroy(Source* source);

    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // A new source in the list with this one's folder, threshold, depth,
    // Disabled and AllowCreate, options but DeleteGhosts, label and pattern
    // lists; no credentials, no counters, no override root.
    Source* Clone() const;

    // The project file (Projectfile.cpp). Writes the section of index;
    // folders in or below projectFolder (ending with '/') are stored relative
    // to it.
    void SaveToIni(TIniFile& ini, int index, const QString& projectFolder) const;
    // Reads the section of index into a new source of the list; null, without
    // logging, when the section has no folder (the end of the list). A source
    // whose folder overlaps another source's is loaded disabled, and a
    // message saying so is appended to messages (when given). loaded: the
    // folders of the sources read before (the others are compared when it is
    // null); this source's folder is added to it.
    static Source* LoadFromIni(const TIniFile& ini, int index, const QString& projectFolder,
                               QStringList* messages = nullptr, SourceFolders* loaded = nullptr);

    // Swaps the source with the one after it in the list (and their display
    // numbers and nodes); false when it is the last.
    bool MoveDown();

    // Paths.
    // Folder: the folder (normalised, drive class updated); Override: the
    // override root (an empty text clears it).
    void SetPath(PathRoot root, const QString& text);
    // The override root when asked for and set, else the folder.
    const QString& GetPath(PathRoot root) const;
    // A full path as the error list keeps it: below the override root or the
    // folder, with no trailing separator; a path elsewhere as it is.
    QString RelativePath(const QString& fullPath) const;
    // The folder the source editor's text stands for: ChosenFolder of a text
    // the person typed or browsed to (chosen); the stored folder as it is
    // when the text, shown again, names it (a link put into its path since
    // is not resolved); ChosenFolder of any other text (a dropped folder).
    QString FolderFromText(const QString& text, bool chosen) const;
    void UpdateDriveClass();
    DriveClass GetDriveClass() const { return driveClass_; }
    bool IsRamDisk() const { return driveClass_ == DriveClass::RamDisk; }

    // State and options.
    bool Has(SourceState bit) const { return (state_ & uint8_t(bit)) != 0; }
    void Set(SourceState bit, bool on);
    bool Has(SourceOptions bit) const { return (options_ & uint8_t(bit)) != 0; }
    void Set(SourceOptions bit, bool on);

    bool CanCreate() const { return Has(SourceState::AllowCreate); }
    // Its scan marks for deletion, on every source, what it lacks: it
    // deletes ghost items and may create.
    bool MarksGhosts() const { return Has(SourceOptions::DeleteGhosts) && CanCreate(); }
    bool CanRead() const { return Has(SourceOptions::AllowRead); }
    bool CanWrite() const { return Has(SourceOptions::AllowWrite); }
    // The HandlingFlags of the three above.
    uint8_t Handling() const;
    bool IsFilled() const { return Has(SourceState::Filled); }
    // None of Filled, Disabled, Unreachable, BadCredentials.
    bool NeedsAnalysis() const;
    // What the walk of its copies met, for the overlap rule (SourceRoots),
    // kept while its copies are: a later analysis that does not read it
    // again still finds a folder of it met at another place. A root added
    // since on a device it met may lie in its tree: it is read again.
    struct Walked {
        std::vector<FolderId> roots;   // the other sources' roots it was compared with
        std::vector<FolderId> folders; // every folder met below the root, in order of identity
        std::vector<FolderId> mounts;  // those of them a mount has its root at, likewise
    };
    const Walked& LastWalk() const { return lastWalk_; }
    void SetLastWalk(Walked walked) { lastWalk_ = std::move(walked); }
    // Filled, and no file in Deleting, Missing or Outdated.
    bool IsInSync() const;
    // The first of Disabled, LogonFailed, Unreachable; then, when reachable
    // and filled, Changed, NeedsCopies or InStep; else NotAnalysed.
    SourceStatus Status() const;
    // NeedsCopies or InStep: its node shows its counters in the counter
    // rows. The counters of a changed, unreachable or logged-off source stand
    // for nothing shown, and nothing adds them up.
    bool ShowsCounters() const;

    // The reachability test, under the source's account: the folder opened
    // from "/" with no link at any depth (RootFolder) and listed. Sets
    // BadCredentials, Unreachable and Reachable and returns the code of the
    // failure (0, or 2 for an empty folder, when reachable; 1921 when the
    // path passes through a link). A disabled source is left as it is (0).
    // Never throws.
    uint32_t Verify();

    // Temporary-file threshold: "always" (all ones), "never" (0) or a size
    // text. False, changing nothing, for any other text.
    bool SetTmpFileMaxSize(const QString& text);
    uint64_t TmpFileMaxSize() const { return tmpFileMaxSize_; }
    const QString& TmpFileMaxSizeText() const { return tmpFileMaxSizeText_; }

    // "[crw]" with the letters of the permissions held.
    QString FlagsText() const;

    // Pattern lists. Each setter frees the list held and keeps the given one.
    void SetFileIncludeMasks(std::unique_ptr<FileMatch> list);
    void SetFileExcludeMasks(std::unique_ptr<FileMatch> list);
    void SetFolderIncludeMasks(std::unique_ptr<FileMatch> list);
    void SetFolderExcludeMasks(std::unique_ptr<FileMatch> list);
    const FileMatch& Masks(MaskList list) const;
    // FileMatch::GetTextOrAll of the list.
    QString MaskText(MaskList list, MaskDefault empty) const;
    // The pattern test of a lower-cased name. inherited: an enclosing folder
    // was accepted by a non-empty folder include list.
    bool Matches(bool folder, bool inherited, const QString& name) const;

    // The file system every access to the folder goes through.
    ISRCFS& FileSystem() const { return *fileSystem_; }
    // The root every read of the source's files goes beneath: the one a run
    // holds, else the folder opened for the caller now (under the account the
    // caller acts for). Null, with the last error set, when it cannot be.
    std::shared_ptr<RootFolder> ReadRoot() const;
    // The folder a scan of the analysis read (root, as it walked it); a
    // source not scanned again keeps the one of its last scan.
    void SetAnalysedRoot(const RootFolder& root);
    // root, opened now, is the folder the analysis read, through the same
    // mount (RootFolder::Mounted). False when no scan recorded one. A run
    // writes into, reads from and deletes in no other folder: a volume
    // unmounted since leaves its bare mount point under the same path, and
    // another volume mounted there may show the same device and inode.
    bool IsAnalysedRoot(const RootFolder& root) const;
    // Filled, and the folder opened now under the source's account is
    // another than the one the analysis read; with orGone, also when its
    // path opens no folder now. Else false when it cannot be opened: the
    // run then says why itself.
    bool RootReplaced(bool orGone = false) const;
    // The alternate account. Shared so that a worker thread still running
    // after its owner gave up waiting never uses freed credentials.
    TPassword& Credentials() const { return *credentials_; }
    const std::shared_ptr<TPassword>& SharedCredentials() const { return credentials_; }

    // The worker while a task runs; created and released by the engine.
    const std::shared_ptr<TAnt>& Ant() const { return ant_; }
    void SetAnt(std::shared_ptr<TAnt> ant) { ant_ = std::move(ant); }

    const QString& Label() const { return label_; }
    void SetLabel(const QString& label) { label_ = label; }
    uint32_t DisplayNumber() const { return displayNumber_; }

    // Texts.
    // "%02u -  " with the display number, the label and "  --> " when there
    // is a label, then the folder, shortened to fit width (> 0).
    QString DisplayText(int width) const;
    // The one-line description shown in the status bar.
    QString DebugText() const;

    // The source's node in the sources tree.
    SourceNode Node() const { return node_; }
    SourceNodeView* NodeView() const { return nodeView_; }
    // Makes node (of view) the source's node; the node's data is not touched.
    void SetNode(SourceNodeView* view, SourceNode node);
    // The node was deleted: the source forgets it.
    void ForgetNode();
    void UpdateNodeImages(SourceNodeView& view, SourceNode node) const;
    // Sets node's text (or adds a new last top-level node when node is null)
    // and images; returns the node.
    SourceNode UpdateNode(SourceNodeView& view, SourceNode node) const;
    // Replaces the node's children with the two counter rows, expanded.
    void AddDataNodes();
    void ClearNodeChildren();
    // Creates or updates the source's node with its counter rows.
    void RefreshNode(SourceNodeView& view);

    // Depth limit of the folder walk and items, 0..64.
    int32_t MaxFolderLevel = 64;

    SourceCounter Deleting;
    SourceCounter Missing;
    SourceCounter Outdated;
    SourceCounter Updated;
    void ResetCounters();

private:
    friend class SourceList;
    friend Source* AsSource(void* p);

    explicit Source(const QString& folder);
    ~Source();

    static constexpr uint32_t kTag = 0x4352535Fu; // "_SRC" in memory order

    const uint32_t tag_ = kTag; // first: AsSource reads it through node data
    std::unique_ptr<ISRCFS> fileSystem_;
    std::unique_ptr<FileMatch> fileExclude_;
    std::unique_ptr<FileMatch> fileInclude_;
    std::unique_ptr<FileMatch> folderExclude_;
    std::unique_ptr<FileMatch> folderInclude_;
    DriveClass driveClass_ = DriveClass::None;
    QString folder_;
    QString overrideRoot_;
    uint64_t tmpFileMaxSize_ = 0;
    uint32_t displayNumber_ = 0;
    size_t listIndex_ = 0; // position in the global list
    uint8_t state_ = 0;
    uint8_t options_ = 0;
    std::optional<RootFolder::Mounted> analysedRoot_;
    std::shared_ptr<TAnt> ant_;
    SourceNodeView* nodeView_ = nullptr;
    SourceNode node_ = nullptr;
    QString label_;
    QString tmpFileMaxSizeText_ = QStringLiteral("never");
    std::shared_ptr<TPassword> credentials_;
    Walked lastWalk_;
};

// The global source list, in the user's order. All iteration goes through
// NextSource: null gives the first source, the last gives null.
Source* NextSource(const Source* source);
// The number of sources; with onlyActive, those that are not Disabled or
// that are Unreachable.
int SourceCount(bool onlyActive);
// Destroys every source.
void DeleteAllSources();

// The merged tree holds the copies of this many sources at most (a copy
// names its source in 8 bits): no more may be enabled at once. A disabled
// source holds no copy.
constexpr int kMaxEnabledSources = 256;
// The sources that are not Disabled.
int EnabledSourceCount();
// Whether one more source may be enabled.
bool RoomToEnableSource();
// What the user is told when a source could not be added or enabled so.
QString SourceLimitText();

// Releases the worker of every source that has one; logs and returns how
// many there were.
uint32_t FreeSourcesAnts();

// The sources the change watchers watch, in list order: NotifyChanges and
// AllowRead, their data in the tree (Filled: a later analysis that scans no
// source still leaves them watched), and none of Changed, Disabled or
// Unreachable (a source whose logon failed is never filled).
std::vector<TWatchTarget> ChangeWatchTargets();

// The pointer as a Source when it is above 0xFFFF and carries the tag.
Source* AsSource(void* p);
// The source whose own node this is, else null (counter rows give null).
Source* SourceFromNode(const SourceNodeView& view, SourceNode node);

// A folder text a user may give: an absolute path, or one beginning with
// "~/" (the user's home folder), without a line break (it could not be
// stored in the project file). Any other relative text names no folder.
bool FolderSyntaxRight(const QString& text);

// The folder absolute and normalised ("." and ".." taken out as text),
// ending with '/'; case kept; no link in it is looked at. A leading "~/" is
// the user's home folder. A text that is no folder (FolderSyntaxRight) is
// kept as it was given, with a '/' added: it is never resolved against the
// start folder. Empty for an empty text. A stored folder is only ever
// normalised: a link put into its path later is never followed (the run
// finds it and leaves the source unreachable).
QString NormalizeFolder(const QString& text);
// A folder the person chooses now (typed, browsed, dropped, given on a
// command line): NormalizeFolder, then every link in it resolved when the
// folder exists, so that what is stored holds no link.
QString ChosenFolder(const QString& text);

// Folders of sources, for the one rule of overlap: two folders are one, or
// one lies inside the other, when their normalised paths say so, compared
// exactly; and, where both exist, when one folder's identity (device and
// inode) is the other's or one of its ancestors' (a case-insensitive mount,
// a bind mount, a link given on one side). A query costs O(depth log n).
class SourceFolders {
public:
    // Every source's folder but that of except.
    static SourceFolders OfSources(const Source* except);

    // A normalised folder (NormalizeFolder); an empty one is ignored.
    void Add(const QString& folder);
    // Whether the normalised folder is one of those added, lies inside one
    // or holds one.
    bool Overlaps(const QString& folder) const;

private:
    // The identities of the folder and of each of its ancestors, the folder
    // first; stops at the first that does not exist.
    std::vector<FolderId> Chain(const QString& folder) const;

    std::set<QString> paths_;
    std::unordered_set<FolderId, FolderIdHash> ids_;      // each folder's own
    std::unordered_set<FolderId, FolderIdHash> chainIds_; // each folder's and its ancestors'
    mutable std::unordered_map<QString, FolderId> known_; // identities looked up, by path
};

// The overlap rule an analysis applies to the folders its walks meet: one
// folder met twice (a bind mount shows a folder at a second place, which no
// path compares; a volume mounted twice shows its root at both; two roots are
// one folder) makes every source it was met in an overlap, whether the two
// places lie in one source or two, and whether a source was read in this run
// or kept from an earlier one (Source::LastWalk). A second place is always
// a mount point or a source's root, so only the sources' roots and the mount
// points met are looked for again; and a folder that is no mount point counts
// as met twice only where it is a mount point met, another source's root, or
// its own source's root beneath a mount point of that source's walk (a bind
// of a folder above the root shows the root again as a plain folder). A file
// system that passes inode numbers through onto one device (bindfs over a
// volume holding another, nested btrfs subvolumes) repeats them, also its own
// root's, with no mount point between, and overlaps nothing.
class SourceRoots {
public:
    // The root of a source in the tree or to be read in this run.
    void Add(Source* source, const FolderId& id);
    // The roots of every source but except.
    std::vector<FolderId> RootsBut(const Source* except) const;
    // A root other than the source's own that its last walk was not
    // compared with lies on a device that walk met: it may be in the
    // source's tree.
    bool MayBeInTreeOf(const Source& source) const;
    // A source kept from an earlier run: the mount points its walk met are
    // looked for again.
    void Keep(const Source& source);
    // A folder the walk of source meets (mount: a mount has its root there;
    // belowMount: a mount point of the walk lies between the source's root
    // and it). True when it was met before as a mount point or a root, and
    // when it is no mount point, as a mount point, another source's root, or
    // below a mount point its own root: the walk neither enters nor takes it.
    // One look-up.
    bool MetAgain(const Source& source, const FolderId& id, bool mount, bool belowMount);
    // Once the walks are done: the sources that share a folder, by their
    // roots and walks.
    std::vector<Source*> Overlapping() const;

private:
    std::vector<std::pair<FolderId, Source*>> roots_;
    // The roots and the mount points met, each with the one source whose
    // root alone it is (null: a mount point met, or two sources' root).
    std::unordered_map<FolderId, const Source*, FolderIdHash> marked_;
};

// The text that names a source whose folder overlaps another's; the caller
// adds what was done about it.
QString OverlapText(const QString& folder);

// Whether a folder may be used beside the defined sources (other than
// source): refused, and logged, when it is a source's folder, lies above one
// or inside one (SourceFolders).
bool IsPathFreeOfSources(const QString& path, const Source* source);
