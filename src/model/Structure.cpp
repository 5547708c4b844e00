// The merged tree's items and copies: their records' making and unmaking,
// their own data, keys, paths and masks, and the tree's index. The
// newest-copy rule and the edits that keep it lie above, in NewestCopy and
// TreeEdits; nothing here calls them.

#include "model/Structure.h"

#include "filesystem/Filematch.h"
#include "filesystem/Isrcfs.h"
#include "foundation/Log.h"
#include "foundation/Miscutils.h"
#include "foundation/Procutils.h"
#include "foundation/TBinIdx.h"
#include "foundation/Tarraydata.h"
#include "model/Sources.h"
#include "platform/DirSearch.h"
#include "platform/Folders.h"
#include "platform/RootFolder.h"
#include "platform/Text.h"

#include <QVarLengthArray>

#include <cstring>
#include <new>
#include <type_traits>

// Walks the copy list and returns the first copy that carries kNewest, or null when none does. The
// cost grows with the number of copies.
StructLink* Structure::Newest() const
{
    for (StructLink* link = firstLink_; link; link = link->Next()) {
        if (link->flags_ & StructLink::kNewest)
            return link;
    }
    return nullptr;
}

namespace {

// Each key component starts with one of these markers: after PutUnit, 5C 00 marks a folder and FF
// FF marks a file. Because 5C is less than FF, folders sort before files of the same name and
// before all file siblings.
constexpr uint16_t kFolderMarker = 0x005C;
constexpr uint16_t kFileMarker = 0xFFFF;
constexpr uint32_t kFileFlagPatched = 0x4;

// Writes the unit low byte first, so 0x005C becomes the bytes 5C 00. The key stays byte-comparable
// however the host orders bytes.
void PutUnit(uint8_t* at, char16_t unit)
{
    at[0] = uint8_t(unit & 0xFF);
    at[1] = uint8_t(unit >> 8);
}

// Marker and name units, little-endian. With lower set each unit goes
// through the system's lower-case mapping on the way.
void AppendComponent(std::vector<uint8_t>& key, QStringView name, bool isFolder, bool lower)
{
    // Grows the key once, by 2 bytes for the marker plus 2 per unit. For example, a folder named
    // "ab" adds 6 bytes: 5C 00 61 00 62 00.
    const size_t start = key.size();
    key.resize(start + 2 + 2 * size_t(name.size()));
    uint8_t* at = key.data() + start;
    PutUnit(at, isFolder ? kFolderMarker : kFileMarker);
    at += 2;
    for (const QChar c : name) {
        PutUnit(at, lower ? LowerCharUnit(c.unicode()) : c.unicode());
        at += 2;
    }
}

// Whether the item's key component (marker, lower-cased name) sorts before
// key: unsigned bytes, a prefix before its extensions.
bool ComponentBefore(const Structure& item, const std::vector<uint8_t>& key)
{
    const QStringView name = item.NameView();
    // Step 0 compares the marker and steps 1 to size compare the lower-cased name units. Each step
    // checks two bytes against key, starting at key's byte 0, so key must hold exactly one
    // component.
    for (qsizetype i = 0; i <= name.size(); ++i) {
        const char16_t unit = i == 0 ? (item.IsFolder() ? kFolderMarker : kFileMarker)
                                     : LowerCharUnit(name[i - 1].unicode());
        uint8_t bytes[2];
        PutUnit(bytes, unit);
        for (size_t b = 0, at = size_t(2 * i); b < 2; ++b, ++at) {
            // The key ran out first, so it is a prefix of the item's component, and the item does
            // not sort before it.
            if (at == key.size())
                return false;
            if (bytes[b] != key[at])
                return bytes[b] < key[at];
        }
    }
    // All compared bytes are equal, so the item comes first only when key is longer. For example,
    // folder "a" (5C 00 61 00) sorts before folder key "ab" (6 bytes), because 4 is less than 6.
    return size_t(2 * (name.size() + 1)) < key.size();
}

// The path below the source folder: each component as source names it (its
// copy's own name) or, without source, as the items are named.
QString RelativePath(const Structure* item, const Source* source, QStringView prefix)
{
    // Names are gathered from the item up to its root and then appended in reverse. The reserve
    // counts one delimiter per name, which is one more than the path uses.
    QVarLengthArray<QStringView, 72> names;
    qsizetype length = prefix.size();
    for (const Structure* p = item; p; p = p->Parent()) {
        // A folder that has no copy on the source falls back to the item's own name.
        const StructLink* link = source ? p->FindLink(source) : nullptr;
        const QStringView name = link ? link->NameView() : p->NameView();
        names.append(name);
        length += name.size() + 1;
    }
    QString path;
    path.reserve(length);
    path.append(prefix);
    for (qsizetype i = names.size() - 1; i >= 0; --i) {
        path.append(names[i]);
        if (i > 0)
            path.append(QChar(PathDelim));
    }
    return path;
}

} // namespace

// AsLink reads the tag through a pointer kept in a view node: the tag must be
// the record's first bytes.
static_assert(std::is_standard_layout_v<StructLink>);
// Three copies an item on the common platforms: keep the records small.
static_assert(sizeof(void*) != 8 || sizeof(StructLink) == 32);
static_assert(sizeof(void*) != 8 || sizeof(Structure) == 56);

// Pointers at or below 0xFFFF yield null without being read. Otherwise the first four bytes are
// copied out with memcpy, which makes no alignment or aliasing demand, and compared with kTag.
StructLink* AsLink(const void* p)
{
    if (reinterpret_cast<uintptr_t>(p) <= 0xFFFF)
        return nullptr;
    uint32_t tag;
    std::memcpy(&tag, p, sizeof tag);
    return tag == StructLink::kTag ? static_cast<StructLink*>(const_cast<void*>(p)) : nullptr;
}

// Keeps the name's case, unlike AppendKey, which lower-cases each unit.
void AppendKeyComponent(TVoid& key, QStringView name, bool isFolder)
{
    std::vector<uint8_t> bytes;
    AppendComponent(bytes, name, isFolder, false);
    key.Append(bytes.data(), int32_t(bytes.size()));
}

// ---------------------------------------------------------------------------
// StructLink

StructLink::StructLink(Structure* item, Source* source, uint8_t slot, const TSearchRec* entry)
    : slot_(slot), itemId_(StructTree::Pool<Structure>::IdOf(item))
{
    // The permissions come from the source once, at creation. Later changes go through the
    // setters.
    Set(LinkFlags::Create, source->CanCreate());
    Set(LinkFlags::Read, source->CanRead());
    Set(LinkFlags::Write, source->CanWrite());
    if (entry) {
        SetAttributes(entry->Attr);
        time_ = entry->Time;
        // A folder, or an entry that reports a negative size, is stored with size 0.
        size_ = entry->IsFolder() || entry->Size < 0 ? 0 : uint64_t(entry->Size);
        // A record aside is made only when the entry's name differs from the item's, so most
        // copies have none.
        if (QStringView(entry->Name) != item->NameView())
            RareForWrite().diskName = entry->Name;
    } else {
        // Without an entry, the copy starts out Missing.
        Set(LinkFlags::Missing, true);
    }
}

StructLink::~StructLink()
{
    // The view forgets the copy while its fields are still intact. After that the record aside is
    // dropped, and the map is locked only when kHasRare says a record exists.
    if (state_ & kShown) {
        // The node stays in the view (which owns it) but no longer shows this copy.
        if (const LinkViewHooks* view = ShownIn(); view && view->forget)
            view->forget(*this);
    }
    if (state_ & kHasRare)
        Tree().rare_.Drop(this);
}

// The map aside is shared by all copies, and writers of different copies
// run on their sources' threads.
const StructLink::Rare* StructLink::RareData() const
{
    // The flag is checked first, so a copy without a record never takes the map's lock.
    return (state_ & kHasRare) ? Tree().rare_.Find(this) : nullptr;
}

StructLink::Rare& StructLink::RareForWrite()
{
    // The flag is set before Get, which makes a default record when none exists. A record that is
    // still empty is removed later by TrimRare.
    state_ |= kHasRare;
    return Tree().rare_.Get(this);
}

// Once every field of the record is back at its default, the record goes and the flag is cleared,
// so RareData returns null again.
void StructLink::TrimRare()
{
    const Rare* rare = RareData();
    if (rare && rare->IsEmpty()) {
        Tree().rare_.Drop(this);
        state_ &= uint8_t(~kHasRare);
    }
}

uint64_t StructLink::ProductVersion() const
{
    const Rare* rare = RareData();
    return rare ? rare->productVersion : 0;
}

uint64_t StructLink::FileVersion() const
{
    const Rare* rare = RareData();
    return rare ? rare->fileVersion : 0;
}

BuildKind StructLink::GetBuildKind() const
{
    const Rare* rare = RareData();
    return rare ? rare->buildKind : BuildKind::Unknown;
}

void StructLink::SetProductVersion(uint64_t v)
{
    // Setting 0 on a copy without a record does nothing, so no empty record is made. With a
    // record, the write is followed by a trim, so a 0 can drop the record.
    if (v || RareData()) {
        RareForWrite().productVersion = v;
        TrimRare();
    }
}

void StructLink::SetFileVersion(uint64_t v)
{
    if (v || RareData()) {
        RareForWrite().fileVersion = v;
        TrimRare();
    }
}

const LinkViewHooks* StructLink::ShownIn() const
{
    return IsShown() ? Tree().LinkView() : nullptr;
}

bool StructLink::IsNewest() const
{
    return (flags_ & kNewest) != 0;
}

// Uses the disk name when the record holds a non-empty one, and the item's name otherwise.
QStringView StructLink::NameView() const
{
    const Rare* rare = RareData();
    return rare && !rare->diskName.isEmpty() ? QStringView(rare->diskName) : Item()->NameView();
}

// The source's path for root, followed by the item's path as this source names each component.
QString StructLink::GetPath(PathRoot root) const
{
    const Source* source = GetSource();
    return RelativePath(Item(), source, source->GetPath(root));
}

void StructLink::SetVersionInfo(uint64_t productVersion, uint64_t fileVersion, BuildKind kind)
{
    Rare& rare = RareForWrite();
    rare.productVersion = productVersion;
    rare.fileVersion = fileVersion;
    rare.buildKind = kind;
    // The flag lives in state_, apart from the record, so it stays set even when TrimRare drops a
    // record whose fields are all defaults.
    Set(LinkState::HasVersionInfo, true);
    TrimRare();
}

bool StructLink::ReadVersionInfo()
{
    // Returns false and changes nothing for a missing copy or a folder.
    if (IsMissing() || Item()->IsFolder())
        return false;
    VS_FIXEDFILEINFO info;
    // Beneath the source's root, a run's or one opened for this read: never
    // through a link, whenever it is asked for.
    const std::shared_ptr<RootFolder> root = GetSource()->ReadRoot();
    // Without a read root, or without a fixed version record, nothing is changed.
    if (!root || !GetFixedFileInfo(info, GetPath(PathRoot::Folder), root.get()))
        return false;
    // Only the flags that the record's mask declares valid are counted.
    const uint32_t flags = info.dwFileFlags & info.dwFileFlagsMask;
    // The precedence is Debug, then Prerelease, then Patched; with none of these flags the kind is
    // Release.
    BuildKind kind = BuildKind::Release;
    if (flags & VS_FF_DEBUG)
        kind = BuildKind::Debug;
    else if (flags & VS_FF_PRERELEASE)
        kind = BuildKind::Prerelease;
    else if (flags & kFileFlagPatched)
        kind = BuildKind::Patched;
    // The MS word goes in the high 32 bits. For example, MS 0x00010002 and LS 0x00030004 give
    // 0x0001000200030004.
    SetVersionInfo((uint64_t(info.dwProductVersionMS) << 32) | info.dwProductVersionLS,
                   (uint64_t(info.dwFileVersionMS) << 32) | info.dwFileVersionLS, kind);
    return true;
}

int32_t StructLink::PermissionCode() const
{
    // For example, Read and Write give 1 + 1 + 2 = 4, and all three permissions give 8.
    return 1 + (CanCreate() ? 4 : 0) + (CanRead() ? 1 : 0) + (CanWrite() ? 2 : 0);
}

bool StructLink::UseTempFile() const
{
    // A missing copy never uses a temporary file. Otherwise the copy's size is compared with the
    // source's limit.
    return !IsMissing() && size_ <= GetSource()->TmpFileMaxSize();
}

void StructLink::CopyFrom(const StructLink& newest)
{
    time_ = newest.time_;
    size_ = newest.size_;
    SetAttributes(newest.Attributes());
    const Rare* from = newest.RareData();
    // A record is touched only when either side has one. Only the version fields are assigned, so
    // this copy's disk name stays.
    if (from || RareData()) {
        Rare& to = RareForWrite();
        to.productVersion = from ? from->productVersion : 0;
        to.fileVersion = from ? from->fileVersion : 0;
        to.buildKind = from ? from->buildKind : BuildKind::Unknown;
        TrimRare();
    }
    Set(LinkState::HasVersionInfo, newest.Has(LinkState::HasVersionInfo));
    Set(LinkFlags::Missing, false);
    Set(LinkFlags::Overwrite, false);
    // Comes after the copy's data is updated, so the user's choices are noted against the copy as
    // written.
    Tree().NoteWritten(*this);
}

void StructLink::SetEmptied(FILETIME time)
{
    time_ = time;
    size_ = 0;
    // The record is touched only when it exists. The disk name stays, and the version fields go
    // back to their defaults.
    if (RareData()) {
        Rare& rare = RareForWrite();
        rare.productVersion = 0;
        rare.fileVersion = 0;
        rare.buildKind = BuildKind::Unknown;
        TrimRare();
    }
    Set(LinkState::HasVersionInfo, false);
}

void StructLink::DeleteNode()
{
    // Acts only while the copy is shown and the view set a dropNode hook.
    if (const LinkViewHooks* view = ShownIn(); view && view->dropNode)
        view->dropNode(*this);
}

// ---------------------------------------------------------------------------
// Structure

Structure::Structure(StructTree& tree, Structure* parent, bool isFolder, const char16_t* name,
                     uint16_t nameLength)
    : nameLength_(nameLength),
      flags_(isFolder ? uint8_t(ItemFlags::Folder) : 0),
      name_(name),
      parent_(parent)
{
    // The destructor lowers the count again. When the count reaches 0, FreeItem resets the name
    // store.
    ++tree.itemCount_;
}

// The subtree's copies have left the counters already (StructTree::DeleteItem).
Structure::~Structure()
{
    // Each child's destructor unlinks it from firstChild_, so the loop moves on until no child is
    // left.
    while (firstChild_)
        Tree()->FreeItem(firstChild_);
    // The copies are freed through the tree, which gives back their pool memory and their source
    // slots.
    while (StructLink* link = firstLink_) {
        firstLink_ = link->Next();
        Tree()->FreeLink(link);
    }

    TBinIdx& index = *Tree()->index_;
    // The key is removed only while the index holds items. Clear empties the index in one step
    // first.
    if (!index.IsEmpty()) {
        std::vector<uint8_t>& key = Tree()->keyScratch_;
        key.clear();
        AppendKey(key);
        index.Remove(int32_t(key.size()), key.data());
    }

    // The path is built before the item leaves its parent, since GetPath walks parent_, and only
    // when log level 6 is on.
    const QString path = LogEnabled(6) ? GetPath() : QString();
    // The head is the parent's child list, or the tree's roots for an item at level 0.
    Structure*& head = parent_ ? parent_->firstChild_ : Tree()->firstRoot_;
    if (prev_)
        prev_->next_ = next_;
    else if (head == this)
        head = next_;
    if (next_)
        next_->prev_ = prev_;
    parent_ = next_ = prev_ = nullptr;
    // The name's units go back to the store, which can reuse them for the next name of the same
    // length.
    Tree()->names_.Give(name_, nameLength_);
    --Tree()->itemCount_;
    LogFormat(6, "Tree Items: %d (%d %d)\n- %s", Tree()->itemCount_, index.Items(), index.Nodes(), path);
}

QString Structure::GetPath() const
{
    return RelativePath(this, nullptr, {});
}

void Structure::AppendKey(std::vector<uint8_t>& key) const
{
    // Recursing first places the components from level 0 down, each one lower-cased.
    if (parent_)
        parent_->AppendKey(key);
    AppendComponent(key, NameView(), IsFolder(), true);
}

void Structure::BuildKey(TVoid& key) const
{
    std::vector<uint8_t> bytes;
    AppendKey(bytes);
    key.Assign(bytes.data(), int32_t(bytes.size()));
}

StructLink* Structure::FindLink(const Source* source) const
{
    if (!firstLink_)
        return nullptr;
    // A source that holds no slot has no copies, so the list is not walked.
    const int slot = Tree()->slots_.SlotOf(source);
    if (slot < 0)
        return nullptr;
    for (StructLink* link = firstLink_; link; link = link->Next()) {
        if (link->slot_ == slot)
            return link;
    }
    return nullptr;
}

bool Structure::WithinLevel(const Source* source) const
{
    // Roots are at level 0, so a MaxFolderLevel of 0 admits only root items.
    return level_ <= source->MaxFolderLevel;
}

bool Structure::IsCaseTwin(const Source* source, QStringView name) const
{
    const StructLink* link = FindLink(source);
    // Holds only for a present copy whose name differs exactly from name, case included.
    return link && !link->IsMissing() && link->NameView() != name;
}

bool Structure::MarkCaseTwins(const Source* source)
{
    StructLink* link = FindLink(source);
    // Returns false for no copy, a missing copy or a copy already marked, so true comes only from
    // the first mark.
    if (!link || link->IsMissing() || link->HasCaseTwins())
        return false;
    link->flags_ |= StructLink::kCaseTwins;
    flags_ |= uint8_t(ItemFlags::CaseTwins);
    return true;
}

bool Structure::IsLeftForTwins() const
{
    for (const Structure* item = this; item; item = item->parent_) {
        if (item->flags_ & uint8_t(ItemFlags::CaseTwins))
            return true;
    }
    return false;
}

bool Structure::HoldsCaseTwins() const
{
    // The item itself, or a folder above it, is left for twins.
    if (IsLeftForTwins())
        return true;
    // Depth first through the subtree, parents before children.
    for (const Structure* item = firstChild_; item;) {
        if (item->flags_ & uint8_t(ItemFlags::CaseTwins))
            return true;
        if (item->firstChild_) {
            item = item->firstChild_;
            continue;
        }
        while (item != this && !item->next_)
            item = item->parent_;
        item = item != this ? item->next_ : nullptr;
    }
    return false;
}

// The copies are singly linked by ids. A link that is not in the list leaves the list unchanged.
void Structure::UnlinkLink(StructLink* link)
{
    StructLink* before = nullptr;
    for (StructLink* at = firstLink_; at; before = at, at = at->Next()) {
        if (at == link) {
            if (before)
                before->SetNext(link->Next());
            else
                firstLink_ = link->Next();
            link->SetNext(nullptr);
            return;
        }
    }
}

void Structure::DestroyLink(StructLink* link)
{
    // The flag is read before the copy is freed.
    const bool twins = link->HasCaseTwins();
    UnlinkLink(link);
    Tree()->FreeLink(link);
    if (twins) {
        // The twins of another source may hold the item still.
        bool still = false;
        // The item's flag is cleared only when no remaining copy has case twins.
        for (const StructLink* other = firstLink_; other && !still; other = other->Next())
            still = other->HasCaseTwins();
        if (!still)
            flags_ &= uint8_t(~uint8_t(ItemFlags::CaseTwins));
    }
}

bool Structure::PruneViewNodes(const Source* source)
{
    StructLink* link = FindLink(source);
    // A file returns false only when the source has a copy of it that is not shown. A folder
    // always returns true.
    if (!IsFolder())
        return !(link && !link->IsShown());
    // Folders sort before files among siblings, so the loop stops at the first file. Children are
    // pruned before this folder asks the view whether it still has children.
    for (Structure* child = firstChild_; child && child->IsFolder(); child = child->next_)
        child->PruneViewNodes(source);
    const LinkViewHooks* view = link ? link->ShownIn() : nullptr;
    if (view && !link->IsMissing() && view->hasChildren && !view->hasChildren(*link))
        link->DeleteNode();
    return true;
}

const QString& Structure::LowerName() const
{
    // The tree's one buffer is overwritten by every call. The units are written straight into the
    // resized string.
    QString& lower = Tree()->nameScratch_;
    lower.resize(qsizetype(nameLength_));
    char16_t* units = reinterpret_cast<char16_t*>(lower.data());
    for (size_t i = 0; i < nameLength_; ++i)
        units[i] = LowerCharUnit(name_[i]);
    return lower;
}

bool Structure::MasksAccept(const Source* source) const
{
    // A file in a folder the masks refuse is never read on the source either.
    if (!IsFolder())
        return (!parent_ || parent_->MasksAccept(source)) && source->Matches(false, false, LowerName());
    // When both folder lists are empty, every folder is accepted without walking its path.
    if (source->Masks(MaskList::FolderInclude).IsEmpty() && source->Masks(MaskList::FolderExclude).IsEmpty())
        return true;
    return FolderMasksAccept(source);
}

bool Structure::FolderMasksAccept(const Source* source) const
{
    // Ancestors are checked first, so one refusing folder refuses everything below it.
    if (parent_ && !parent_->FolderMasksAccept(source))
        return false;
    // Inheritance applies only below level 0, and only with a non-empty include list.
    const bool inherited = parent_ && !source->Masks(MaskList::FolderInclude).IsEmpty();
    return source->Matches(true, inherited, LowerName());
}

// ---------------------------------------------------------------------------
// StructTree

// The index names items by their pool ids: it keeps no table of pointers.
StructTree::StructTree() : linkPool_(*this), itemPool_(*this)
{
    TBinIdxIds ids;
    ids.context = this;
    // The index maps between items and pool ids through the tree passed as context.
    ids.idOf = [](const void*, const void* item) {
        return Pool<Structure>::IdOf(static_cast<const Structure*>(item));
    };
    ids.itemOf = [](const void* tree, uint32_t id) -> void* {
        return static_cast<const StructTree*>(tree)->itemPool_.At(id);
    };
    index_ = std::make_unique<TBinIdx>(ids);
}

Structure* StructTree::NewItem(Structure* parent, bool isFolder, QStringView name)
{
    // Refuses a name that is too long for the 16-bit length, or a level beyond 16 bits.
    if (name.size() > UINT16_MAX || (parent && parent->level_ == UINT16_MAX))
        return nullptr;
    // An empty name stores nothing (null), and Give ignores null.
    const char16_t* stored = names_.Put(name);
    void* at = itemPool_.Take();
    if (!at) {
        // The name goes back when the pool has no id left, so the store loses nothing.
        names_.Give(stored, size_t(name.size()));
        return nullptr;
    }
    Structure* item = new (at) Structure(*this, parent, isFolder, stored, uint16_t(name.size()));
    item->level_ = parent ? uint16_t(parent->level_ + 1) : 0;
    return item;
}

void StructTree::FreeItem(Structure* item)
{
    // A later item may take its place in the pool.
    for (auto& [source, scan] : scans_) {
        if (!scan.blocked.empty())
            scan.blocked.erase(item);
        if (item->IsFolder() && !scan.nonItems.isEmpty())
            scan.nonItems.removeIf([item](const auto& entry) { return entry.key().first == item; });
    }
    item->~Structure();
    itemPool_.Give(item);
    // Once the last item is gone, every name chunk is freed.
    if (itemCount_ == 0)
        names_.Reset();
}

// Every source that may be enabled finds a slot for its copies.
static_assert(size_t(kMaxEnabledSources) <= SourceSlots::kMaxSlots);

StructLink* StructTree::NewLink(Structure* item, Source* source, const TSearchRec* entry)
{
    // The slot is taken before the memory. If the pool fails, the slot is given back, so its link
    // count stays balanced.
    const int slot = slots_.TakeSlot(source);
    if (slot < 0) {
        LogFormat(3, "ERROR: no room for the copies of another source");
        return nullptr;
    }
    void* at = linkPool_.Take();
    if (!at) {
        slots_.GiveSlot(uint8_t(slot));
        LogFormat(3, "ERROR: no room for another copy");
        return nullptr;
    }
    return new (at) StructLink(item, source, uint8_t(slot), entry);
}

void StructTree::FreeLink(StructLink* link)
{
    // The slot is read before destruction and given back only after the memory returns to the
    // pool.
    const uint8_t slot = link->slot_;
    link->~StructLink();
    linkPool_.Give(link);
    slots_.GiveSlot(slot);
}

void StructTree::SetBasePath(const QString& projectFile)
{
    basePath_ = ExtractFolder(projectFile);
}

Structure* StructTree::AddItem(TBinIdxCursor& cursor, Structure* parent, bool isFolder, QStringView keyName,
                               const QString& name, Structure** other)
{
    // A file cannot hold children.
    if (parent && !parent->IsFolder())
        return nullptr;

    std::vector<uint8_t>& key = keyScratch_;
    key.clear();
    // This key is a single component and is not lower-cased here. keyName arrives lower-cased, and
    // the search starts at the parent's cursor.
    AppendComponent(key, keyName, isFolder, false);
    const int32_t length = int32_t(key.size());
    const TBinIdxCursor start = cursor;

    TBinIdxCursor found;
    // An existing item of the same kind is returned, with the cursor moved onto it.
    if (void* existing = index_->Find(&found, &start, length, key.data())) {
        cursor = found;
        return static_cast<Structure*>(existing);
    }
    // The marker is flipped to look for an item of the other kind with this name. It is then
    // restored, because the insert and the sibling placement below use the key.
    PutUnit(key.data(), isFolder ? kFileMarker : kFolderMarker);
    void* const collides = index_->Find(nullptr, &start, length, key.data());
    PutUnit(key.data(), isFolder ? kFolderMarker : kFileMarker);
    if (collides) {
        LogFormat(3, "ERROR: item \"%s\" collides with an existing element!", name);
        if (other)
            *other = static_cast<Structure*>(collides);
        return nullptr;
    }

    Structure* item = NewItem(parent, isFolder, name);
    if (!item)
        return nullptr;
    TBinIdxCursor slot;
    // On a failed insert, FreeItem undoes the count and returns the name.
    if (!index_->Insert(&slot, &start, false, item, length, key.data())) {
        FreeItem(item);
        return nullptr;
    }

    // Siblings in key order. The key just before the new one lies in the
    // subtree of an earlier sibling; that sibling is not always the previous
    // one: a folder's file children (marker FF FF) sort after a longer
    // sibling name that extends the folder's own ("a/f" after "ab"), so the
    // walk goes on along the siblings while they sort before the new key.
    Structure*& head = parent ? parent->firstChild_ : firstRoot_;
    Structure* previous = nullptr;
    if (head) {
        previous = static_cast<Structure*>(index_->Step(&start, key.data(), false, length));
        // Climbs from the preceding item to the new item's level, so that it can be checked as a
        // sibling.
        while (previous && previous->level_ > item->level_)
            previous = previous->parent_;
        // The preceding item is discarded when it is the parent itself or belongs to another
        // parent.
        if (previous && (previous == parent || previous->parent_ != parent))
            previous = nullptr;
        if (!previous && ComponentBefore(*head, key))
            previous = head;
        while (previous && previous->next_ && ComponentBefore(*previous->next_, key))
            previous = previous->next_;
    }
    // Links the item after previous, or first in the list, and then fixes the back link of the
    // item that follows.
    if (previous) {
        item->prev_ = previous;
        item->next_ = previous->next_;
        previous->next_ = item;
    } else {
        item->next_ = head;
        head = item;
    }
    if (item->next_)
        item->next_->prev_ = item;

    cursor = slot;
    return item;
}

Structure* StructTree::Next(const Structure* item, int32_t limit) const
{
    // Null starts the walk at the first root.
    if (!item)
        return firstRoot_;
    // Children are entered for AllLevels (-1) or below the limit. For example, with limit 1, level
    // 0 items enter their children and level 1 items do not. SkipBelow (0) never enters children.
    if (item->firstChild_ && (limit == -1 || item->level_ < limit))
        return item->firstChild_;
    // Climbs to the nearest item that has a next sibling. Null means the walk is over.
    for (; item; item = item->parent_) {
        if (item->next_)
            return item->next_;
    }
    return nullptr;
}

int32_t StructTree::IndexItems() const
{
    // Reports 0 while there is no index.
    return index_ ? index_->Items() : 0;
}

int32_t StructTree::IndexNodes() const
{
    return index_ ? index_->Nodes() : 0;
}

int32_t StructTree::IndexBytes() const
{
    return index_ ? index_->Bytes() : 0;
}

