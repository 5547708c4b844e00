/*
 * Keeps the global, ordered list of sources, which owns each Source and gives it a list index and
 * a display number, and holds each source's state and option bits, paths, masks and reachability
 * check. A source's folder is normalized on entry, checked under the source's credentials by
 * Verify, and shown in a SourceNodeView node, whose data points back at the source. SourceFolders
 * tells whether a folder overlaps the sources' folders, by path text and by folder identity.
 * SourceRoots collects the roots and mount points met by the sources' walks, to find sources whose
 * trees reach one another.
 */
#include "model/Sources.h"

#include "filesystem/Filematch.h"
#include "filesystem/Isrcfs.h"
#include "filesystem/Password.h"
#include "filesystem/Tchangenotifications.h"
#include "foundation/Log.h"
#include "foundation/Miscutils.h"
#include "platform/DirSearch.h"
#include "platform/DriveInfo.h"
#include "platform/Folders.h"
#include "platform/OsError.h"
#include "platform/RootFolder.h"
#include "platform/Text.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <vector>

// The global source list. It owns its sources; the list itself lives for the
// whole run.
class SourceList {
public:
    // A function-local static, built on the first call and destroyed at exit after the sources it
    // holds.
    static SourceList& Get()
    {
        static SourceList list;
        return list;
    }

    ~SourceList()
    {
        // At exit the windows are gone: no node may be touched.
        for (Source* s : items) {
            // With nodeView_ cleared, ~Source skips SetData on the view's node.
            s->nodeView_ = nullptr;
            delete s;
        }
    }

    // Display numbers restart at 1 only when the list is empty; otherwise they keep growing past
    // deletions, so after deleting number 2 of 1, 2, 3 the next source gets 4.
    static Source* New(const QString& folder)
    {
        SourceList& list = Get();
        // Reserving before the new means that a failure to grow the vector leaves nothing
        // allocated.
        list.items.reserve(list.items.size() + 1); // the push below cannot throw
        Source* source = new Source(folder);
        if (list.items.empty())
            list.lastNumber = 0;
        source->displayNumber_ = ++list.lastNumber;
        source->listIndex_ = list.items.size();
        list.items.push_back(source);
        return source;
    }

    // A source not found in the list is neither erased nor deleted; the sources after it get their
    // indexes renumbered, but their display numbers stay.
    static void Delete(Source* source)
    {
        SourceList& list = Get();
        const int i = list.IndexOf(source);
        if (i < 0)
            return;
        list.items.erase(list.items.begin() + i);
        list.Renumber(size_t(i));
        delete source;
    }

    // lastNumber is not reset here; the next New resets it because it finds the list empty.
    static void DeleteAll()
    {
        // Taken out first: a destructor never sees a list holding freed sources.
        std::vector<Source*> items;
        items.swap(Get().items);
        for (Source* s : items)
            delete s;
    }

    // Every source knows its position, so walking the list costs no search.
    int IndexOf(const Source* source) const
    {
        // The stored index is trusted only when that slot holds this very source; otherwise -1.
        const size_t i = source->listIndex_;
        return i < items.size() && items[i] == source ? int(i) : -1;
    }

    void Renumber(size_t from)
    {
        for (size_t i = from; i < items.size(); ++i)
            items[i]->listIndex_ = i;
    }

    std::vector<Source*> items; // owned, in the user's order
    uint32_t lastNumber = 0;    // the last display number given out
};

namespace {

// The largest threshold, stored for the text "always".
constexpr uint64_t kThresholdAlways = ~uint64_t(0);

// Counter-row markers kept as node data.
void* const kFilesRow = reinterpret_cast<void*>(uintptr_t(1));
// Both markers are at most 0xFFFF, so AsSource never reads them as a Source.
void* const kDataRow = reinterpret_cast<void*>(uintptr_t(2));

void SetBit(uint8_t& bits, uint8_t bit, bool on)
{
    bits = on ? uint8_t(bits | bit) : uint8_t(bits & ~bit);
}

} // namespace

// A new source starts with creating allowed in its state bits, reading and writing allowed in its
// options, and four empty mask lists; SetPath normalizes the folder and sets its drive class.
Source::Source(const QString& folder)
    : fileSystem_(std::make_unique<ISRCFS>()),
      fileExclude_(std::make_unique<FileMatch>(FileMatch::Exclude, QStringView())),
      fileInclude_(std::make_unique<FileMatch>(FileMatch::Include, QStringView())),
      folderExclude_(std::make_unique<FileMatch>(FileMatch::Exclude, QStringView())),
      folderInclude_(std::make_unique<FileMatch>(FileMatch::Include, QStringView())),
      state_(uint8_t(SourceState::AllowCreate)),
      options_(uint8_t(SourceOptions::AllowRead) | uint8_t(SourceOptions::AllowWrite)),
      credentials_(std::make_shared<TPassword>())
{
    SetPath(PathRoot::Folder, folder);
}

// Each source still shown in this view forgets its node, so none of them touches the view after it
// is gone.
SourceNodeView::~SourceNodeView()
{
    for (Source* s = NextSource(nullptr); s; s = NextSource(s)) {
        if (s->NodeView() == this)
            s->ForgetNode();
    }
}

// The node's data is cleared, so SourceFromNode gives null for that node from now on.
Source::~Source()
{
    if (nodeView_ && node_)
        nodeView_->SetData(node_, nullptr);
    ant_.reset();
}

Source* Source::Create(const QString& folder)
{
    return SourceList::New(folder);
}

void Source::Destroy(Source* source)
{
    SourceList::Delete(source);
}

// The clone is appended to the end of the list with a new display number; it gets its own fresh
// credentials from the constructor, and the override root, counters and node are not copied.
Source* Source::Clone() const
{
    Source* clone = Create(folder_);
    clone->tmpFileMaxSize_ = tmpFileMaxSize_;
    clone->tmpFileMaxSizeText_ = tmpFileMaxSizeText_;
    clone->MaxFolderLevel = MaxFolderLevel;
    clone->Set(SourceState::Disabled, Has(SourceState::Disabled));
    clone->Set(SourceState::AllowCreate, Has(SourceState::AllowCreate));
    // DeleteGhosts is the one option the clone does not inherit.
    clone->options_ = options_ & ~uint8_t(SourceOptions::DeleteGhosts);
    clone->label_ = label_;
    clone->SetFileExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, fileExclude_->GetText()));
    clone->SetFileIncludeMasks(std::make_unique<FileMatch>(FileMatch::Include, fileInclude_->GetText()));
    clone->SetFolderExcludeMasks(std::make_unique<FileMatch>(FileMatch::Exclude, folderExclude_->GetText()));
    clone->SetFolderIncludeMasks(std::make_unique<FileMatch>(FileMatch::Include, folderInclude_->GetText()));
    return clone;
}

// Swaps this source with the next one, along with their indexes and display numbers, so the
// numbers stay in list order; false for the last source or one not in the list.
bool Source::MoveDown()
{
    std::vector<Source*>& items = SourceList::Get().items;
    const int i = SourceList::Get().IndexOf(this);
    if (i < 0 || i + 1 >= int(items.size()))
        return false;
    Source* next = items[i + 1];
    std::swap(items[i], items[i + 1]);
    std::swap(listIndex_, next->listIndex_);
    std::swap(displayNumber_, next->displayNumber_);

    // The successor's branch moves in front of this source's node.
    if (node_ && next->node_ && nodeView_ && nodeView_ == next->nodeView_) {
        SourceNodeView& view = *nodeView_;
        // This works only when both sources have nodes in the same view: the successor's node is
        // copied into a new node placed before this one, and the old node's data is cleared before
        // it is deleted.
        const SourceNode moved = view.InsertNodeBefore(node_);
        view.CopyNode(moved, next->node_);
        const SourceNode old = next->node_;
        next->node_ = moved;
        view.SetData(old, nullptr);
        view.DeleteNode(old);
    }
    // Both texts are set again because their display numbers were swapped.
    for (const Source* s : {static_cast<const Source*>(this), static_cast<const Source*>(next)})
        if (s->node_ && s->nodeView_)
            s->nodeView_->SetText(s->node_, s->DisplayText(0));
    return true;
}

// An override root is only stored, normalized; the folder also sets the drive class again.
void Source::SetPath(PathRoot root, const QString& text)
{
    if (root == PathRoot::Override) {
        overrideRoot_ = NormalizeFolder(text);
        return;
    }
    folder_ = NormalizeFolder(text);
    UpdateDriveClass();
}

const QString& Source::GetPath(PathRoot root) const
{
    // The override root stands in only when it was set; PathRoot::Folder always gives the folder.
    return root == PathRoot::Override && !overrideRoot_.isEmpty() ? overrideRoot_ : folder_;
}

// The override root is tried before the folder. The second test also accepts the root given
// without its slash: with base "/data/src/", "/data/src" gives "" and "/data/src/a/b/" gives
// "a/b". A path under neither is returned unchanged.
QString Source::RelativePath(const QString& fullPath) const
{
    for (const PathRoot root : {PathRoot::Override, PathRoot::Folder}) {
        const QString& base = GetPath(root);
        if (base.isEmpty() || !(fullPath.startsWith(base) || fullPath + u'/' == base))
            continue;
        QString path = fullPath.mid(base.size());
        while (path.endsWith(u'/'))
            path.chop(1);
        return path;
    }
    return fullPath;
}

QString Source::FolderFromText(const QString& text, bool chosen) const
{
    // Text that normalizes to the current folder keeps the folder as stored, without resolving
    // links; any other text, or a folder chosen anew, goes through ChosenFolder.
    return !chosen && !folder_.isEmpty() && NormalizeFolder(text) == folder_ ? folder_ : ChosenFolder(text);
}

void Source::UpdateDriveClass()
{
    if (folder_.isEmpty()) {
        driveClass_ = DriveClass::None;
        return;
    }
    // A folder given relative names nothing: never looked up from the start folder.
    if (!folder_.startsWith(PathDelim)) {
        driveClass_ = DriveClass::Undetermined;
        return;
    }
    // No drive letters and no share names here: a share is a mounted folder
    // that statfs reports as remote.
    switch (GetDriveType(folder_)) {
    case DRIVE_REMOVABLE:
        driveClass_ = DriveClass::Removable;
        break;
    case DRIVE_FIXED:
        driveClass_ = DriveClass::Fixed;
        break;
    case DRIVE_REMOTE:
        driveClass_ = DriveClass::Network;
        break;
    case DRIVE_CDROM:
        driveClass_ = DriveClass::CdRom;
        break;
    case DRIVE_RAMDISK:
        driveClass_ = DriveClass::RamDisk;
        break;
    default:
        driveClass_ = DriveClass::Undetermined;
        break;
    }
}

void Source::Set(SourceState bit, bool on)
{
    SetBit(state_, uint8_t(bit), on);
}

void Source::Set(SourceOptions bit, bool on)
{
    SetBit(options_, uint8_t(bit), on);
}

// Turning on VerInfoNull or VerInfoUseTS also turns on VerInfoUse; otherwise, when VerInfoUse is
// off, both modes are cleared. So changed = VerInfoNull with VerInfoNull set adds VerInfoUse,
// while both modes set without VerInfoUse and changed = VerInfoUse clears both.
uint8_t CoupledVerInfoOptions(uint8_t options, SourceOptions changed)
{
    constexpr uint8_t use = uint8_t(SourceOptions::VerInfoUse);
    constexpr uint8_t modes = uint8_t(SourceOptions::VerInfoNull) | uint8_t(SourceOptions::VerInfoUseTS);
    if (options & modes & uint8_t(changed))
        return options | use;
    if (!(options & use))
        return options & ~modes;
    return options;
}

bool Source::NeedsAnalysis() const
{
    return !Has(SourceState::Filled) && !Has(SourceState::Disabled) && !Has(SourceState::Unreachable) &&
           !Has(SourceState::BadCredentials);
}

bool Source::IsInSync() const
{
    // Only the file counts decide; the Updated counter plays no part.
    return Has(SourceState::Filled) && Deleting.files == 0 && Missing.files == 0 && Outdated.files == 0;
}

// The checks are ordered by precedence: a source that is both unreachable and refused at logon
// shows LogonFailed, and a disabled source shows Disabled whatever else holds.
SourceStatus Source::Status() const
{
    if (Has(SourceState::Disabled))
        return SourceStatus::Disabled;
    if (Has(SourceState::BadCredentials))
        return SourceStatus::LogonFailed;
    if (Has(SourceState::Unreachable))
        return SourceStatus::Unreachable;
    if (!Has(SourceState::Reachable) || !Has(SourceState::Filled))
        return SourceStatus::NotAnalysed;
    if (Has(SourceState::Changed))
        return SourceStatus::Changed;
    return IsInSync() ? SourceStatus::InStep : SourceStatus::NeedsCopies;
}

bool Source::ShowsCounters() const
{
    const SourceStatus status = Status();
    return status == SourceStatus::NeedsCopies || status == SourceStatus::InStep;
}

// Returns 0 or the system error code. A disabled source returns 0 at once and keeps its state bits
// as they were.
uint32_t Source::Verify()
{
    if (Has(SourceState::Disabled))
        return 0;

    uint32_t e = 0;
    bool logonFailed = false;
    {
        // A failed logon fails closed: the folder is not looked at under the
        // program's own account.
        TPasswordScope scope(*credentials_);
        if (!scope.Active()) {
            logonFailed = true;
            e = GetLastError();
            // A failed logon that left no error code still reports a logon failure.
            if (e == 0)
                e = Win32::ERROR_LOGON_FAILURE;
        } else if (!folder_.startsWith(PathDelim) || IsOnUnmountedVolume(folder_)) {
            // An empty folder standing in for a missing volume is no source.
            e = Win32::ERROR_PATH_NOT_FOUND;
        } else if (const std::shared_ptr<RootFolder> root = RootFolder::Open(folder_); !root) {
            // Opened as a run opens it: a link anywhere in the stored path
            // makes the source unreachable (1921), never followed.
            e = GetLastError();
            if (e == Win32::ERROR_FILE_NOT_FOUND)
                e = Win32::ERROR_PATH_NOT_FOUND; // the folder itself is missing
        } else {
            // A listing: an existing empty folder answers 2.
            TSearchRec rec;
            // An empty listing result, 2 (file not found), still counts as reachable further down.
            e = FindFirst(rec, folder_ + u'*', kListEveryEntry, root.get());
            FindClose(rec);
        }
    }

    if (e != 0)
        LogError(u"Source->Verify", e);
    // A logon refused in the scope and one reported by the folder check both set BadCredentials.
    Set(SourceState::BadCredentials, logonFailed || e == Win32::ERROR_LOGON_FAILURE);
    // For example, e = 2 (an empty folder) leaves the source reachable, and e = 3 (path not found)
    // makes it unreachable.
    const bool unreachable = e != 0 && e != Win32::ERROR_FILE_NOT_FOUND;
    Set(SourceState::Unreachable, unreachable);
    Set(SourceState::Reachable, !unreachable);
    return e;
}

std::shared_ptr<RootFolder> Source::ReadRoot() const
{
    // A root the file system already holds is preferred to opening the folder again.
    if (std::shared_ptr<RootFolder> held = fileSystem_->Root())
        return held;
    return RootFolder::Open(folder_);
}

void Source::SetAnalysedRoot(const RootFolder& root)
{
    RootFolder::Mounted id;
    // When the root's identity cannot be read, no identity is kept, and IsAnalysedRoot is false
    // afterwards.
    analysedRoot_ = root.Identity(id) ? std::optional<RootFolder::Mounted>(id) : std::nullopt;
}

bool Source::IsAnalysedRoot(const RootFolder& root) const
{
    RootFolder::Mounted id;
    return analysedRoot_ && root.Identity(id) && id == *analysedRoot_;
}

// False for a source not filled, disabled, or whose logon fails. When the folder cannot be opened,
// the result is orGone.
bool Source::RootReplaced(bool orGone) const
{
    if (!IsFilled() || Has(SourceState::Disabled))
        return false;
    const TPasswordScope account(*credentials_);
    if (!account.Active())
        return false;
    const std::shared_ptr<RootFolder> root = RootFolder::Open(folder_);
    return root ? !IsAnalysedRoot(*root) : orGone;
}

// "always" and "never" are matched in any case, and "never" stores 0. Any other text is parsed as
// a size, and a parse error returns false and changes nothing. The text is kept as given, not
// lowered.
bool Source::SetTmpFileMaxSize(const QString& text)
{
    const QString lower = LowerText(text);
    uint64_t threshold = 0;
    if (lower == u"always") {
        threshold = kThresholdAlways;
    } else if (lower != u"never") {
        bool error = false;
        const int64_t size = ParseSizeText(text, &error);
        if (error)
            return false;
        threshold = uint64_t(size);
    }
    tmpFileMaxSize_ = threshold;
    tmpFileMaxSizeText_ = text;
    return true;
}

// For example, "[rw]" for a source that may read and write, and "[]" for one allowed nothing.
QString Source::FlagsText() const
{
    QString text = QStringLiteral("[");
    if (CanCreate())
        text += u'c';
    if (CanRead())
        text += u'r';
    if (CanWrite())
        text += u'w';
    return text + u']';
}

void Source::SetFileIncludeMasks(std::unique_ptr<FileMatch> list)
{
    fileInclude_ = std::move(list);
}

void Source::SetFileExcludeMasks(std::unique_ptr<FileMatch> list)
{
    fileExclude_ = std::move(list);
}

void Source::SetFolderIncludeMasks(std::unique_ptr<FileMatch> list)
{
    folderInclude_ = std::move(list);
}

void Source::SetFolderExcludeMasks(std::unique_ptr<FileMatch> list)
{
    folderExclude_ = std::move(list);
}

const FileMatch& Source::Masks(MaskList list) const
{
    switch (list) {
    case MaskList::FileInclude:
        return *fileInclude_;
    case MaskList::FileExclude:
        return *fileExclude_;
    case MaskList::FolderInclude:
        return *folderInclude_;
    case MaskList::FolderExclude:
        break;
    }
    return *folderExclude_;
}

QString Source::MaskText(MaskList list, MaskDefault empty) const
{
    return Masks(list).GetTextOrAll(empty == MaskDefault::AllWhenEmpty);
}

// A file needs an include match and no exclude match; a folder reached through an included parent
// only has to escape the exclude list.
bool Source::Matches(bool folder, bool inherited, const QString& name) const
{
    if (!folder)
        return fileInclude_->Match(name) && !fileExclude_->Match(name);
    if (inherited)
        return !folderExclude_->Match(name);
    return folderInclude_->Match(name) && !folderExclude_->Match(name);
}

QString Source::DisplayText(int width) const
{
    QString path = GetPath(PathRoot::Folder);
    if (width > 0) {
        // Widths above 16 lose half the label's length but never fall below 16: width 40 with a
        // 10-character label gives 35.
        if (width > 16)
            width = std::max(16, width - int(label_.size() / 2));
        path = ShortenPath(path, width);
    }
    // The result reads like "03 -  label  --> /path/", with the label part only when one is set.
    QString text = Format(u"%02u -  ", displayNumber_);
    if (!label_.isEmpty())
        text += label_ + QStringLiteral("  --> ");
    return text + path;
}

QString Source::DebugText() const
{
    const auto mask = [this](MaskList list) { return ShortenPath(MaskText(list, MaskDefault::AllWhenEmpty), 16); };
    return Format(u"%s mf:%u '%s' f[+(%s) -(%s)] F[+(%s) -(%s)]", FlagsText(), uint32_t(MaxFolderLevel), folder_,
                  mask(MaskList::FileInclude), mask(MaskList::FileExclude), mask(MaskList::FolderInclude),
                  mask(MaskList::FolderExclude));
}

void Source::SetNode(SourceNodeView* view, SourceNode node)
{
    // A null node clears the view as well, so node_ and nodeView_ are set or empty together.
    nodeView_ = node ? view : nullptr;
    node_ = node;
}

void Source::ForgetNode()
{
    SetNode(nullptr, nullptr);
}

void Source::UpdateNodeImages(SourceNodeView& view, SourceNode node) const
{
    if (!node)
        return;
    view.SetStatus(node, Status());
    view.SetHandling(node, Handling());
}

uint8_t Source::Handling() const
{
    // The same bits that HandlingOf builds for one copy.
    return uint8_t((CanCreate() ? HandlingFlags::Create : 0) | (CanRead() ? HandlingFlags::Read : 0) |
                   (CanWrite() ? HandlingFlags::Write : 0));
}

// Sets the text of an existing node, or adds a top-level node when given none; either way its
// images follow the status and handling.
SourceNode Source::UpdateNode(SourceNodeView& view, SourceNode node) const
{
    const QString text = DisplayText(0);
    if (node)
        view.SetText(node, text);
    else
        node = view.AddNode(text);
    UpdateNodeImages(view, node);
    return node;
}

// Rebuilds the two counter rows under the source's node, each tagged with a marker that AsSource
// rejects.
void Source::AddDataNodes()
{
    if (!node_ || !nodeView_)
        return;
    SourceNodeView& view = *nodeView_;
    view.DeleteChildren(node_);
    UpdateNodeImages(view, node_);
    const SourceNode files = view.AddChildNode(node_, QStringLiteral("Files & Folders:"));
    view.SetData(files, kFilesRow);
    view.SetCounterRow(files, CounterRow::Files);
    const SourceNode data = view.AddChildNode(node_, QStringLiteral("Data:"));
    view.SetData(data, kDataRow);
    view.SetCounterRow(data, CounterRow::Data);
    view.SetExpanded(node_, true, true);
}

void Source::ClearNodeChildren()
{
    if (node_ && nodeView_)
        nodeView_->DeleteChildren(node_);
}

void Source::RefreshNode(SourceNodeView& view)
{
    // The source's own node is reused only when it lives in this view; otherwise a new node is
    // added.
    const SourceNode node = UpdateNode(view, nodeView_ == &view ? node_ : nullptr);
    view.SetData(node, this);
    SetNode(&view, node);

    const bool showsData = ShowsCounters();
    const bool hasChildren = view.HasChildren(node);
    // Counter rows are shown only while ShowsCounters holds: they are removed, added, or kept with
    // fresh images.
    if (hasChildren && !showsData)
        view.DeleteChildren(node);
    else if (!hasChildren && showsData)
        AddDataNodes();
    else
        UpdateNodeImages(view, node);

    if (view.HasChildren(node))
        view.SetExpanded(node, Status() != SourceStatus::InStep, false);
}

void Source::ResetCounters()
{
    Deleting = Missing = Outdated = Updated = SourceCounter();
}

// A null source gives the first, and a source not in the list gives null.
Source* NextSource(const Source* source)
{
    const SourceList& list = SourceList::Get();
    if (!source)
        return list.items.empty() ? nullptr : list.items.front();
    const int i = list.IndexOf(source);
    return i >= 0 && i + 1 < int(list.items.size()) ? list.items[i + 1] : nullptr;
}

int SourceCount(bool onlyActive)
{
    const std::vector<Source*>& items = SourceList::Get().items;
    if (!onlyActive)
        return int(items.size());
    return int(std::count_if(items.begin(), items.end(), [](const Source* s) {
        // A disabled source still counts here when it is also unreachable.
        return !s->Has(SourceState::Disabled) || s->Has(SourceState::Unreachable);
    }));
}

void DeleteAllSources()
{
    SourceList::DeleteAll();
}

int EnabledSourceCount()
{
    const std::vector<Source*>& items = SourceList::Get().items;
    return int(
        std::count_if(items.begin(), items.end(), [](const Source* s) { return !s->Has(SourceState::Disabled); }));
}

bool RoomToEnableSource()
{
    return EnabledSourceCount() < kMaxEnabledSources;
}

QString SourceLimitText()
{
    return Format(u"At most %d sources can be enabled at once.\n\nDisable or delete another source first.",
                  kMaxEnabledSources);
}

uint32_t FreeSourcesAnts()
{
    uint32_t count = 0;
    for (Source* s = NextSource(nullptr); s; s = NextSource(s)) {
        // Only sources holding an ant are counted; the total is logged at level 5.
        if (s->Ant()) {
            s->SetAnt(nullptr);
            ++count;
        }
    }
    LogFormat(5, u"Freed %u sources' ants.", count);
    return count;
}

std::vector<TWatchTarget> ChangeWatchTargets()
{
    std::vector<TWatchTarget> targets;
    for (Source* s = NextSource(nullptr); s; s = NextSource(s)) {
        // Only filled, readable sources that asked for change notifications are watched, and none
        // that is changed, disabled or unreachable.
        if (!s->Has(SourceOptions::NotifyChanges) || !s->CanRead() || !s->IsFilled())
            continue;
        if (s->Has(SourceState::Changed) || s->Has(SourceState::Disabled) || s->Has(SourceState::Unreachable))
            continue;
        targets.push_back({s, s->GetPath(PathRoot::Folder), s->SharedCredentials(), s->FileSystem().OwnWrites()});
    }
    return targets;
}

Source* AsSource(void* p)
{
    // Values up to 0xFFFF, such as null and the counter-row markers, are never dereferenced; any
    // other pointer must carry the Source tag.
    if (reinterpret_cast<uintptr_t>(p) <= 0xFFFF)
        return nullptr;
    Source* source = static_cast<Source*>(p);
    return source->tag_ == Source::kTag ? source : nullptr;
}

Source* SourceFromNode(const SourceNodeView& view, SourceNode node)
{
    if (!node)
        return nullptr;
    Source* source = AsSource(view.Data(node));
    // The source must also still name this node as its own, so data on any other node gives null.
    return source && source->Node() == node ? source : nullptr;
}

bool FolderSyntaxRight(const QString& text)
{
    if (text.contains(u'\n') || text.contains(u'\r'))
        return false;
    // Accepts only an absolute folder or one below the home folder ("~" or "~/..."), on a single
    // line.
    return text.startsWith(PathDelim) || text == u"~" || text.startsWith(u"~/");
}

// Empty text stays empty. "~/docs" becomes the home folder plus "/docs/", "/a/../b" is cleaned to
// "/b/", and a relative "x" only gains a slash, "x/", without cleaning.
QString NormalizeFolder(const QString& text)
{
    if (text.isEmpty())
        return QString();
    QString path = text;
    if (path == u"~" || path.startsWith(u"~/"))
        path = HomeFolder() + path.mid(1);
    if (!path.startsWith(PathDelim))
        return path.endsWith(PathDelim) ? path : path + PathDelim;
    path = QDir::cleanPath(path);
    if (!path.endsWith(PathDelim))
        path += PathDelim;
    return path;
}

QString ChosenFolder(const QString& text)
{
    const QString path = NormalizeFolder(text);
    if (!path.startsWith(PathDelim))
        return path;
    // A folder chosen through a link stands for the folder it points at now.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath gives an empty text for a path that does not exist, and then the
    // normalized path is kept.
    if (canonical.isEmpty())
        return path;
    return canonical.endsWith(PathDelim) ? canonical : canonical + PathDelim;
}

SourceFolders SourceFolders::OfSources(const Source* except)
{
    SourceFolders folders;
    for (const Source* s = NextSource(nullptr); s; s = NextSource(s))
        if (s != except)
            folders.Add(s->GetPath(PathRoot::Folder));
    return folders;
}

// Identities are looked up from the folder towards the root, one prefix ending in '/' at a time:
// "/a/b/" tries "/a/b/", "/a/", then "/". The walk stops at the first folder that is missing, so a
// missing folder gives an empty chain. Every lookup, found or not, is cached in known_ for the
// object's life.
std::vector<FolderId> SourceFolders::Chain(const QString& folder) const
{
    std::vector<FolderId> chain;
    // Only absolute folders are looked at: a relative text names nothing.
    if (!folder.startsWith(PathDelim))
        return chain;
    for (qsizetype end = folder.size(); end > 0; end = folder.lastIndexOf(PathDelim, end - 2) + 1) {
        const QString path = folder.left(end);
        auto it = known_.find(path);
        if (it == known_.end()) {
            FolderId id;
            if (!FolderIdentity(path, id))
                id = FolderId(); // inode 0: not there
            it = known_.emplace(path, id).first;
        }
        if (it->second.Inode == 0)
            break;
        chain.push_back(it->second);
        if (end == 1)
            break;
    }
    return chain;
}

// The path text is always recorded. Identities are recorded only for an existing folder: ids_ gets
// its own, and chainIds_ gets its own and each ancestor's.
void SourceFolders::Add(const QString& folder)
{
    if (folder.isEmpty())
        return;
    paths_.insert(folder);
    const std::vector<FolderId> chain = Chain(folder);
    if (chain.empty())
        return;
    ids_.insert(chain.front());
    chainIds_.insert(chain.begin(), chain.end());
}

bool SourceFolders::Overlaps(const QString& folder) const
{
    // Both sides end with '/', so a prefix is always a whole folder. Held
    // folders that begin with this one follow it in order.
    const auto after = paths_.lower_bound(folder);
    // For example, "/a/" finds a held "/a/b/", which sorts right after it.
    if (after != paths_.end() && after->startsWith(folder))
        return true;
    // Every prefix of the folder is tried, the folder itself included: for "/a/b/" these are "/",
    // "/a/" and "/a/b/".
    for (qsizetype end = folder.indexOf(PathDelim); end >= 0; end = folder.indexOf(PathDelim, end + 1))
        if (paths_.count(folder.left(end + 1)) != 0)
            return true;

    // By identity, for folders reached through links or binds: the folder may be an ancestor of,
    // or the same as, a held folder (chainIds_), or any folder in its chain may be a held one
    // (ids_).
    const std::vector<FolderId> chain = Chain(folder);
    if (chain.empty())
        return false;
    if (chainIds_.count(chain.front()) != 0)
        return true;
    return std::any_of(chain.begin(), chain.end(), [this](const FolderId& id) { return ids_.count(id) != 0; });
}

void SourceRoots::Add(Source* source, const FolderId& id)
{
    // Every root is recorded; marked_ names the one source with that root, and a second source
    // with the same identity leaves it naming none.
    roots_.emplace_back(id, source);
    const auto [at, fresh] = marked_.try_emplace(id, source);
    if (!fresh)
        at->second = nullptr;
}

std::vector<FolderId> SourceRoots::RootsBut(const Source* except) const
{
    std::vector<FolderId> ids;
    for (const auto& [root, source] : roots_)
        if (source != except)
            ids.push_back(root);
    return ids;
}

// True when another source's root lies on a device this source's last walk met, either through its
// own root or through any walked folder, and that root is not among the roots the walk recorded.
bool SourceRoots::MayBeInTreeOf(const Source& source) const
{
    const Source::Walked& walked = source.LastWalk();
    const auto own = std::find_if(roots_.begin(), roots_.end(), [&](const auto& r) { return r.second == &source; });
    // The folders are in order of identity: those of one device lie together.
    const auto met = [&](uint64_t device) {
        // Folder {device, 0} sorts first among that device's folders, so the lower bound lands on
        // the device's first entry when the walk met it.
        const auto at = std::lower_bound(walked.folders.begin(), walked.folders.end(), FolderId{device, 0});
        return (own != roots_.end() && own->first.Device == device) ||
               (at != walked.folders.end() && at->Device == device);
    };
    return std::any_of(roots_.begin(), roots_.end(), [&](const auto& r) {
        return r.second != &source && met(r.first.Device) &&
               std::find(walked.roots.begin(), walked.roots.end(), r.first) == walked.roots.end();
    });
}

void SourceRoots::Keep(const Source& source)
{
    // Only a source whose walk is counted may stop another's at a folder.
    if (std::any_of(roots_.begin(), roots_.end(), [&](const auto& r) { return r.second == &source; }))
        for (const FolderId& id : source.LastWalk().mounts)
            marked_.insert_or_assign(id, nullptr);
}

bool SourceRoots::MetAgain(const Source& source, const FolderId& id, bool mount, bool belowMount)
{
    // A mount point is always marked as held by no source; it counts as met again only when it was
    // already marked.
    if (mount) {
        const auto [at, fresh] = marked_.try_emplace(id, nullptr);
        at->second = nullptr;
        return !fresh;
    }
    // Its own root's number below it with no mount point between is a file
    // system repeating numbers, not the root again; beyond a mount point of
    // the walk only a bind of the root's own device can show it.
    const auto at = marked_.find(id);
    // An unmarked folder is new. A marked one counts as met again when it belongs to no single
    // source, to another source, or to this source's own root seen below a mount point.
    return at != marked_.end() && (at->second != &source || belowMount);
}

std::vector<Source*> SourceRoots::Overlapping() const
{
    std::vector<Source*> found;
    std::vector<Source*> holders;
    // A count by equal_range, which needs the walk's folder and mount lists sorted.
    const auto count = [](const std::vector<FolderId>& ids, const FolderId& id) {
        const auto [from, to] = std::equal_range(ids.begin(), ids.end(), id);
        return size_t(to - from);
    };
    // For each marked identity, counts how often the sources' walks met it: as a mount point, as a
    // plain folder (the folder count less the mount count, taken as zero for the source that alone
    // has it as its root), and as a root.
    for (const auto& [id, onlyRootOf] : marked_) {
        size_t met = 0;
        holders.clear();
        for (const auto& [root, source] : roots_) {
            const Source::Walked& walked = source->LastWalk();
            const size_t mounts = count(walked.mounts, id);
            // As in MetAgain: folders that are no mount point and repeat the
            // source's own root are not that root (beneath a mount point the
            // walk itself caught them).
            const size_t plain = onlyRootOf == source ? 0 : count(walked.folders, id) - mounts;
            // For example, when the identity is source A's root and appears once among source B's
            // plain folders, A adds 1 and B adds 1, so met is 2 and both are listed.
            const size_t here = mounts + plain + (root == id ? 1 : 0);
            met += here;
            if (here != 0)
                holders.push_back(source);
        }
        if (met < 2)
            continue;
        // Each holding source is listed once, in the order it is first found.
        for (Source* s : holders)
            if (std::find(found.begin(), found.end(), s) == found.end())
                found.push_back(s);
    }
    return found;
}

QString OverlapText(const QString& folder)
{
    return Format(u"The folder of source \"%s\" overlaps another source", folder);
}

bool IsPathFreeOfSources(const QString& path, const Source* source)
{
    // The path is compared after link resolution against every source's folder except the given
    // source's; an overlap is logged at level 3 and gives false.
    if (SourceFolders::OfSources(source).Overlaps(ChosenFolder(path))) {
        LogFormat(3, u"ERROR: the inserted path \"%s\" is included in a defined source.", path);
        return false;
    }
    return true;
}
