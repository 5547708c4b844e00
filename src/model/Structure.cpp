#include "model/Structure.h"

#include "filesystem/Filematch.h"
#include "filesystem/Isrcfs.h"
#include "model/Errorlist.h"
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
#include <type_traits>

// AsLink reads the tag through a pointer kept in a view node: the tag must be
// the record's first bytes.
static_assert(std::is_standard_layout_v<StructLink>);
// Three copies an item on the common platforms: keep the records small.
static_assert(sizeof(void*) != 8 || sizeof(StructLink) == 32);
static_assert(sizeof(void*) != 8 || sizeof(Structure) == 56);

StructLink* Structure::Newest() const
{
    for (StructLink* link = firstLink_; link; link = link->Next()) {
        if (link->flags_ & StructLink::kNewest)
            return link;
    }
    return nullptr;
}

namespace {

constexpr uint16_t kFolderMarker = 0x005C;
constexpr uint16_t kFileMarker = 0xFFFF;
constexpr uint32_t kAttributeMask = 0x7; // read-only, hidden, system
constexpr uint32_t kFileFlagPatched = 0x4;

void PutUnit(uint8_t* at, char16_t unit)
{
    at[0] = uint8_t(unit & 0xFF);
    at[1] = uint8_t(unit >> 8);
}

// Marker and name units, little-endian. With lower set each unit goes
// through the system's lower-case mapping on the way.
void AppendComponent(std::vector<uint8_t>& key, QStringView name, bool isFolder, bool lower)
{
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
    for (qsizetype i = 0; i <= name.size(); ++i) {
        const char16_t unit = i == 0 ? (item.IsFolder() ? kFolderMarker : kFileMarker)
                                     : LowerCharUnit(name[i - 1].unicode());
        uint8_t bytes[2];
        PutUnit(bytes, unit);
        for (size_t b = 0, at = size_t(2 * i); b < 2; ++b, ++at) {
            if (at == key.size())
                return false;
            if (bytes[b] != key[at])
                return bytes[b] < key[at];
        }
    }
    return size_t(2 * (name.size() + 1)) < key.size();
}

// The next item of root's subtree after s (root included), depth first.
Structure* NextWithin(const Structure* root, const Structure* s)
{
    if (s->FirstChild())
        return s->FirstChild();
    for (; s != root; s = s->Parent()) {
        if (s->Next())
            return s->Next();
    }
    return nullptr;
}

// The path below the source folder: each component as source names it (its
// copy's own name) or, without source, as the items are named.
QString RelativePath(const Structure* item, const Source* source, QStringView prefix)
{
    QVarLengthArray<QStringView, 72> names;
    qsizetype length = prefix.size();
    for (const Structure* p = item; p; p = p->Parent()) {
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

uint64_t InitTimeTolerance()
{
    return kTimeTolerance;
}

void AppendKeyComponent(TVoid& key, QStringView name, bool isFolder)
{
    std::vector<uint8_t> bytes;
    AppendComponent(bytes, name, isFolder, false);
    key.Append(bytes.data(), int32_t(bytes.size()));
}

StructLink* AsLink(const void* p)
{
    if (reinterpret_cast<uintptr_t>(p) <= 0xFFFF)
        return nullptr;
    uint32_t tag;
    std::memcpy(&tag, p, sizeof tag);
    return tag == StructLink::kTag ? static_cast<StructLink*>(const_cast<void*>(p)) : nullptr;
}

StructLink* LinkFromNode(const LinkNodeView& view, LinkNode node)
{
    if (!node)
        return nullptr;
    StructLink* link = AsLink(view.Data(node));
    return link && link->ViewNode() == node ? link : nullptr;
}

// ---------------------------------------------------------------------------
// StructLink

StructLink::StructLink(Structure* item, Source* source, uint8_t slot, const TSearchRec* entry)
    : slot_(slot), itemId_(StructTree::Pool<Structure>::IdOf(item))
{
    Set(LinkFlags::Create, source->CanCreate());
    Set(LinkFlags::Read, source->CanRead());
    Set(LinkFlags::Write, source->CanWrite());
    Set(LinkFlags::Visible, true);
    if (entry) {
        SetAttributes(entry->Attr & kAttributeMask);
        time_ = entry->Time;
        size_ = entry->IsFolder() || entry->Size < 0 ? 0 : uint64_t(entry->Size);
        if (QStringView(entry->Name) != item->NameView())
            RareForWrite().diskName = entry->Name;
    } else {
        Set(LinkFlags::Missing, true);
    }
}

StructLink::~StructLink()
{
    if (!(state_ & (kHasViewNode | kHasRare)))
        return;
    StructTree& tree = Tree();
    LinkNode node = nullptr;
    {
        const std::lock_guard<std::mutex> lock(tree.asideLock_);
        if (state_ & kHasViewNode) {
            const auto found = tree.viewNodes_.find(this);
            if (found != tree.viewNodes_.end()) {
                node = found->second;
                tree.viewNodes_.erase(found);
            }
        }
        if (state_ & kHasRare)
            tree.rare_.erase(this);
    }
    // The node stays in the view (which owns it) but no longer points here.
    if (node) {
        if (LinkNodeView* view = tree.NodeView())
            view->SetData(node, nullptr);
    }
}

// The maps aside are shared by all copies, and writers of different copies
// run on their sources' threads: every lookup and change of a map takes the
// tree's lock. A record found stays where it is until its own copy drops it.
const StructLink::Rare* StructLink::RareData() const
{
    if (!(state_ & kHasRare))
        return nullptr;
    StructTree& tree = Tree();
    const std::lock_guard<std::mutex> lock(tree.asideLock_);
    const auto found = tree.rare_.find(this);
    return found != tree.rare_.end() ? &found->second : nullptr;
}

StructLink::Rare& StructLink::RareForWrite()
{
    StructTree& tree = Tree();
    const std::lock_guard<std::mutex> lock(tree.asideLock_);
    state_ |= kHasRare;
    return tree.rare_[this];
}

void StructLink::TrimRare()
{
    const Rare* rare = RareData();
    if (rare && rare->IsEmpty()) {
        StructTree& tree = Tree();
        const std::lock_guard<std::mutex> lock(tree.asideLock_);
        tree.rare_.erase(this);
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

LinkNode StructLink::ViewNode() const
{
    if (!(state_ & kHasViewNode))
        return nullptr;
    StructTree& tree = Tree();
    const std::lock_guard<std::mutex> lock(tree.asideLock_);
    const auto found = tree.viewNodes_.find(this);
    return found != tree.viewNodes_.end() ? found->second : nullptr;
}

void StructLink::SetViewNode(LinkNode node)
{
    StructTree& tree = Tree();
    if (!node && !(state_ & kHasViewNode))
        return;
    const std::lock_guard<std::mutex> lock(tree.asideLock_);
    auto& nodes = tree.viewNodes_;
    if (node) {
        nodes[this] = node;
        state_ |= kHasViewNode;
    } else if (state_ & kHasViewNode) {
        nodes.erase(this);
        state_ &= uint8_t(~kHasViewNode);
    }
}

LinkNodeView* StructLink::View() const
{
    return Tree().NodeView();
}

bool StructLink::IsNewest() const
{
    return (flags_ & kNewest) != 0;
}

QStringView StructLink::NameView() const
{
    const Rare* rare = RareData();
    return rare && !rare->diskName.isEmpty() ? QStringView(rare->diskName) : Item()->NameView();
}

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
    Set(LinkState::HasVersionInfo, true);
    TrimRare();
}

bool StructLink::ReadVersionInfo()
{
    if (IsMissing() || Item()->IsFolder())
        return false;
    VS_FIXEDFILEINFO info;
    // Beneath the source's root, a run's or one opened for this read: never
    // through a link, whenever it is asked for.
    const std::shared_ptr<RootFolder> root = GetSource()->ReadRoot();
    if (!root || !GetFixedFileInfo(info, GetPath(PathRoot::Folder), root.get()))
        return false;
    const uint32_t flags = info.dwFileFlags & info.dwFileFlagsMask;
    BuildKind kind = BuildKind::Release;
    if (flags & VS_FF_DEBUG)
        kind = BuildKind::Debug;
    else if (flags & VS_FF_PRERELEASE)
        kind = BuildKind::Prerelease;
    else if (flags & kFileFlagPatched)
        kind = BuildKind::Patched;
    SetVersionInfo((uint64_t(info.dwProductVersionMS) << 32) | info.dwProductVersionLS,
                   (uint64_t(info.dwFileVersionMS) << 32) | info.dwFileVersionLS, kind);
    return true;
}

void StructLink::SetCanRead(bool on)
{
    if (CanRead() == on)
        return;
    Set(LinkFlags::Read, on);
    Item()->SetNewest(nullptr, WithCounters::Yes);
}

int32_t StructLink::PermissionCode() const
{
    return 1 + (CanCreate() ? 4 : 0) + (CanRead() ? 1 : 0) + (CanWrite() ? 2 : 0);
}

int StructLink::Compare(const StructLink* a, const StructLink* b)
{
    if (!b)
        return 1;
    if (a == b)
        return 0;
    if (a->IsMissing())
        return b->IsMissing() ? 0 : -1;
    if (b->IsMissing())
        return 1;

    const bool av = a->Has(LinkState::HasVersionInfo);
    const bool bv = b->Has(LinkState::HasVersionInfo);
    if (av && bv) {
        static const Rare kNone;
        const Rare* ra = a->RareData();
        const Rare* rb = b->RareData();
        const Rare& va = ra ? *ra : kNone;
        const Rare& vb = rb ? *rb : kNone;
        if (va.productVersion != vb.productVersion)
            return va.productVersion > vb.productVersion ? 1 : -1;
        if (va.fileVersion != vb.fileVersion)
            return va.fileVersion > vb.fileVersion ? 1 : -1;
        if (va.buildKind != vb.buildKind)
            return int32_t(va.buildKind) > int32_t(vb.buildKind) ? 1 : -1;
        if (!a->GetSource()->Has(SourceOptions::VerInfoUseTS) && a->size_ == b->size_)
            return 0;
    } else if (av && a->GetSource()->Has(SourceOptions::VerInfoNull)) {
        return 1;
    } else if (bv && b->GetSource()->Has(SourceOptions::VerInfoNull)) {
        return -1;
    }

    const int64_t d = FileTimeDifference(a->time_, b->time_);
    if (d > int64_t(kTimeTolerance))
        return 1;
    if (d < -int64_t(kTimeTolerance))
        return -1;
    if (a->size_ != b->size_)
        return a->size_ > b->size_ ? 1 : -1;
    return 0;
}

bool StructLink::CanAct() const
{
    const StructLink* newest = Item()->Newest();
    if (!newest)
        return false;
    if (newest == this)
        return !IsMissing() && CanRead();
    return CanReceiveCopy();
}

LinkStatus StructLink::UpdateStatus()
{
    const bool overwrite = IsOverwriteMarked();
    const StructLink* newest = Item()->Newest();
    const int a = Compare(this, newest);
    Set(LinkFlags::Visible, true);

    LinkStatus status;
    if (Item()->IsFolder()) {
        static constexpr LinkStatus kFolder[6] = {
            LinkStatus::FolderPresent,  LinkStatus::FolderPresentOpen,  LinkStatus::FolderMissing,
            LinkStatus::FolderMissingOpen, LinkStatus::FolderDeleting, LinkStatus::FolderDeletingOpen};
        const int k = Item()->IsDeleteMarked() && CanWrite() ? 2 : IsMissing() ? 1 : 0;
        const LinkNode node = ViewNode();
        LinkNodeView* view = node ? View() : nullptr;
        const int e = view && view->IsExpanded(node) ? 1 : 0;
        status = kFolder[2 * k + e];
    } else if (!CanAct()) {
        status = IsMissing() || a != 0 ? LinkStatus::FileNoAction
                 : overwrite          ? LinkStatus::FileOverwriteMarked
                                      : LinkStatus::FileUpToDate;
    } else if (Item()->IsDeleteMarked() && CanWrite()) {
        status = LinkStatus::FileDelete;
    } else if (newest == this) {
        status = LinkStatus::FileNewest;
    } else if (a == 0 || a == 1) {
        status = overwrite ? LinkStatus::FileOverwriteMarked : LinkStatus::FileUpToDate;
    } else if (IsMissing() && CanCreate()) {
        status = LinkStatus::FileCreate;
    } else {
        status = LinkStatus::FileOutdated;
    }

    status_ = int8_t(status);
    switch (status) {
    case LinkStatus::FileCreate:
    case LinkStatus::FileDelete:
    case LinkStatus::FileNewest:
    case LinkStatus::FileOutdated:
        Set(LinkFlags::Overwrite, false);
        break;
    default:
        break;
    }
    return status;
}

SourceCounter* StructLink::CounterOf(LinkStatus status) const
{
    Source* source = GetSource();
    switch (status) {
    case LinkStatus::FolderMissing:
    case LinkStatus::FolderMissingOpen:
    case LinkStatus::FileCreate:
        return &source->Missing;
    case LinkStatus::FolderPresent:
    case LinkStatus::FolderPresentOpen:
    case LinkStatus::FileNewest:
    case LinkStatus::FileUpToDate:
        return &source->Updated;
    case LinkStatus::FolderDeleting:
    case LinkStatus::FolderDeletingOpen:
    case LinkStatus::FileDelete:
        return &source->Deleting;
    case LinkStatus::FileOverwriteMarked:
    case LinkStatus::FileOutdated:
        return &source->Outdated;
    default:
        return nullptr; // not computed yet, or no action possible
    }
}

void StructLink::UpdateCounters(Counting counting)
{
    SourceCounter* counter = CounterOf(Status());
    if (!counter)
        return;
    uint64_t size = size_;
    if (Status() == LinkStatus::FileCreate) {
        if (const StructLink* newest = Item()->Newest())
            size = newest->size_;
    }
    if (counting == Counting::Subtract) {
        counter->files -= 1;
        counter->bytes -= size;
    } else {
        counter->files += 1;
        counter->bytes += size;
    }
}

bool StructLink::NeedsWriter() const
{
    return !IsNewest() && (!IsInSync() || IsOverwriteMarked());
}

bool StructLink::NeedsDeletion() const
{
    return !IsMissing() && CanWrite() && Item()->IsDeleteMarked();
}

bool StructLink::UseTempFile() const
{
    return !IsMissing() && size_ <= GetSource()->TmpFileMaxSize();
}

void StructLink::CopyFrom(const StructLink& newest)
{
    time_ = newest.time_;
    size_ = newest.size_;
    SetAttributes(newest.Attributes());
    const Rare* from = newest.RareData();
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
}

void StructLink::SetOverwrite(bool on)
{
    const bool wanted = on && IsInSync();
    if (wanted == IsOverwriteMarked())
        return;
    UpdateCounters(Counting::Subtract);
    Set(LinkFlags::Overwrite, wanted);
    UpdateStatus();
    UpdateCounters(Counting::Add);
}

void StructLink::DeleteNode()
{
    const LinkNode node = ViewNode();
    if (!node)
        return;
    SetViewNode(nullptr);
    if (LinkNodeView* view = View()) {
        view->SetData(node, nullptr);
        view->DeleteNode(node);
    }
}

bool StructLink::UpdateStateImage(ChooseNewest choose)
{
    const LinkNode node = ViewNode();
    LinkNodeView* view = node ? View() : nullptr;
    if (!view)
        return false;
    view->SetStateImage(node, PermissionCode());
    if (choose == ChooseNewest::Yes)
        Item()->SetNewest(nullptr, WithCounters::Yes);
    return true;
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
    ++tree.itemCount_;
}

Structure::~Structure()
{
    AccountLinks(Counting::Subtract);
    while (firstChild_)
        Tree()->DeleteItem(firstChild_);
    while (StructLink* link = firstLink_) {
        firstLink_ = link->Next();
        Tree()->FreeLink(link);
    }

    TBinIdx& index = *Tree()->index_;
    if (!index.IsEmpty()) {
        std::vector<uint8_t>& key = Tree()->keyScratch_;
        key.clear();
        AppendKey(key);
        index.Remove(int32_t(key.size()), key.data());
    }

    const QString path = LogEnabled(6) ? GetPath() : QString();
    Structure*& head = parent_ ? parent_->firstChild_ : Tree()->firstRoot_;
    if (prev_)
        prev_->next_ = next_;
    else if (head == this)
        head = next_;
    if (next_)
        next_->prev_ = prev_;
    parent_ = next_ = prev_ = nullptr;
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
    const int slot = Tree()->SlotOf(source);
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
    return level_ <= source->MaxFolderLevel;
}

bool Structure::IsCaseTwin(const Source* source, QStringView name) const
{
    const StructLink* link = FindLink(source);
    return link && !link->IsMissing() && link->NameView() != name;
}

// Newest first; among equal copies the higher drive class first, a later
// copy before an earlier one of the same class. Placed by insertion, once:
// the comparison is not transitive, so the list is never sorted.
void Structure::InsertLink(StructLink* link)
{
    const int32_t cls = int32_t(link->GetSource()->GetDriveClass());
    StructLink* before = nullptr;
    StructLink* at = firstLink_;
    for (; at; before = at, at = at->Next()) {
        const int c = StructLink::Compare(at, link);
        if (c < 0 || (c == 0 && int32_t(at->GetSource()->GetDriveClass()) <= cls))
            break;
    }
    link->SetNext(at);
    if (before)
        before->SetNext(link);
    else
        firstLink_ = link;
}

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
    UnlinkLink(link);
    Tree()->FreeLink(link);
}

StructLink* Structure::AddLink(Source* source, const TSearchRec* entry, bool readVersion)
{
    if (!WithinLevel(source))
        return nullptr;
    if (StructLink* existing = FindLink(source)) {
        if (!entry || !existing->IsMissing())
            return existing;
        // A copy recorded as missing before this source was read: the entry
        // found now replaces it, so that an existing file is never taken for
        // one to create.
        existing->UpdateCounters(Counting::Subtract);
        DestroyLink(existing);
    }
    StructLink* link = Tree()->NewLink(this, source, entry);
    if (!link)
        return nullptr;
    if (readVersion || (link->CanRead() && source->Has(SourceOptions::VerInfoUse)))
        link->ReadVersionInfo();
    InsertLink(link);
    return link;
}

void Structure::LockCounters(CounterLock lock)
{
    if (lock == CounterLock::Raise) {
        if (counterLock_ < UINT16_MAX)
            ++counterLock_;
    }
    else if (counterLock_ > 0)
        --counterLock_;
}

bool Structure::PruneViewNodes(const Source* source)
{
    StructLink* link = FindLink(source);
    if (!IsFolder())
        return !(link && !link->ViewNode());
    for (Structure* child = firstChild_; child && child->IsFolder(); child = child->next_)
        child->PruneViewNodes(source);
    const LinkNode node = link ? link->ViewNode() : nullptr;
    if (node && !link->IsMissing()) {
        LinkNodeView* view = link->View();
        if (view && !view->HasChildren(node))
            link->DeleteNode();
    }
    return true;
}

bool Structure::SetNewest(StructLink* link, WithCounters counters)
{
    if (link) {
        // A missing copy cannot be read from: it is never the newest.
        if (link->Item() != this || !link->CanRead() || link->IsMissing())
            return false;
        if (link->IsNewest())
            return true;
    } else {
        for (link = firstLink_; link && (!link->CanRead() || link->IsMissing()); link = link->Next()) {
        }
    }
    const auto choose = [this, link] {
        for (StructLink* l = firstLink_; l; l = l->Next())
            l->flags_ = l == link ? uint8_t(l->flags_ | StructLink::kNewest) : uint8_t(l->flags_ & ~StructLink::kNewest);
    };
    if (counters == WithCounters::Yes) {
        AccountLinks(Counting::Subtract);
        choose();
        UpdateStatuses(WithImages::No);
        AccountLinks(Counting::Add);
    } else {
        choose();
    }
    return link != nullptr;
}

void Structure::UpdateStatuses(WithImages images)
{
    if (counterLock_ > 0)
        return;
    LinkNodeView* view = images == WithImages::Yes ? Tree()->NodeView() : nullptr;
    for (StructLink* link = firstLink_; link; link = link->Next()) {
        const LinkStatus status = link->UpdateStatus();
        if (view) {
            if (const LinkNode node = link->ViewNode())
                view->SetImage(node, int(status));
        }
    }
}

void Structure::AccountLinks(Counting counting)
{
    if (counterLock_ > 0)
        return;
    for (StructLink* link = firstLink_; link; link = link->Next())
        link->UpdateCounters(counting);
}

bool Structure::CheckInSync()
{
    bool result = true;
    const auto examine = [&result](StructLink* link, bool outOfStep) {
        link->Set(LinkState::InSync, !outOfStep);
        if (outOfStep)
            result = false;
    };
    if (IsDeleteMarked()) {
        for (StructLink* link = firstLink_; link; link = link->Next())
            examine(link, !link->IsMissing() && link->CanWrite());
    } else if (IsFolder()) {
        for (StructLink* link = firstLink_; link; link = link->Next())
            examine(link, link->IsMissing() && link->CanCreate());
    } else if (const StructLink* newest = Newest()) {
        for (StructLink* link = firstLink_; link; link = link->Next()) {
            if (link == newest)
                examine(link, false);
            else if (link->IsMissing())
                examine(link, link->CanCreate());
            else
                examine(link, link->CanWrite() &&
                                  (link->IsOverwriteMarked() || StructLink::Compare(link, newest) < 0));
        }
    }
    flags_ = result ? uint8_t(flags_ | kInSync) : uint8_t(flags_ & ~kInSync);
    return result;
}

void Structure::MarkForDeletion(bool mark)
{
    if (IsDeleteMarked() == mark)
        return;
    AccountLinks(Counting::Subtract);
    flags_ = mark ? uint8_t(flags_ | uint8_t(ItemFlags::DeleteMarked))
                  : uint8_t(flags_ & ~uint8_t(ItemFlags::DeleteMarked));

    if (!mark) {
        if (parent_ && parent_->IsDeleteMarked())
            parent_->MarkForDeletion(false);
        // Only a source whose copies are in the tree can lack the item: one
        // not read yet may hold it, and a create there would overwrite it.
        for (Source* source = NextSource(nullptr); source; source = NextSource(source)) {
            if (source->IsFilled())
                AddMissingLink(source);
        }
    }
    if (IsFolder()) {
        for (Structure* child = firstChild_; child; child = child->next_)
            child->MarkForDeletion(mark);
    }
    if (mark) {
        for (StructLink* link = firstLink_; link; link = link->Next()) {
            if (link->IsMissing())
                link->DeleteNode();
        }
        for (;;) {
            StructLink* missing = firstLink_;
            while (missing && !missing->IsMissing())
                missing = missing->Next();
            if (!missing)
                break;
            RemoveLink(missing->GetSource());
        }
    }
    UpdateStatuses(WithImages::Yes);
    AccountLinks(Counting::Add);
}

const QString& Structure::LowerName() const
{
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
    if (source->Masks(MaskList::FolderInclude).IsEmpty() && source->Masks(MaskList::FolderExclude).IsEmpty())
        return true;
    return FolderMasksAccept(source);
}

bool Structure::FolderMasksAccept(const Source* source) const
{
    if (parent_ && !parent_->FolderMasksAccept(source))
        return false;
    const bool inherited = parent_ && !source->Masks(MaskList::FolderInclude).IsEmpty();
    return source->Matches(true, inherited, LowerName());
}

StructLink* Structure::AddMissingLink(Source* source)
{
    if (IsDeleteMarked() || source->Has(SourceState::Disabled) || source->Has(SourceState::Unreachable))
        return nullptr;
    if (!WithinLevel(source))
        return nullptr;
    if (parent_ && !parent_->FindLink(source))
        return nullptr;
    if (!MasksAccept(source))
        return nullptr;
    return AddLink(source, nullptr, false);
}

bool Structure::RemoveLink(const Source* source, bool* newestRemoved)
{
    StructLink* link = FindLink(source);
    if (!link) {
        if (newestRemoved)
            *newestRemoved = false;
        return false;
    }
    const bool wasNewest = link->IsNewest();
    DestroyLink(link);
    if (wasNewest) {
        // Every caller has taken the item out of the counters already:
        // choosing again must not take it out a second time.
        if (!SetNewest(nullptr, WithCounters::No)) {
            for (StructLink* missing = firstLink_; missing;) {
                StructLink* next = missing->Next();
                if (missing->IsMissing())
                    DestroyLink(missing);
                missing = next;
            }
        }
    }
    if (newestRemoved)
        *newestRemoved = wasNewest;
    return true;
}

// ---------------------------------------------------------------------------
// StructTree

// The index names items by their pool ids: it keeps no table of pointers.
StructTree::StructTree() : linkPool_(*this), itemPool_(*this)
{
    TBinIdxIds ids;
    ids.context = this;
    ids.idOf = [](const void*, const void* item) {
        return Pool<Structure>::IdOf(static_cast<const Structure*>(item));
    };
    ids.itemOf = [](const void* tree, uint32_t id) -> void* {
        return static_cast<const StructTree*>(tree)->itemPool_.At(id);
    };
    index_ = std::make_unique<TBinIdx>(ids);
}

StructTree::~StructTree()
{
    Clear();
}

void StructTree::SetBasePath(const QString& projectFile)
{
    basePath_ = ExtractFolder(projectFile);
}

void StructTree::Clear()
{
    index_->Clear();
    while (firstRoot_)
        DeleteItem(firstRoot_);
}

Structure* StructTree::AddItem(TBinIdxCursor& cursor, Structure* parent, bool isFolder, QStringView keyName,
                               const QString& name)
{
    if (parent && !parent->IsFolder())
        return nullptr;

    std::vector<uint8_t>& key = keyScratch_;
    key.clear();
    AppendComponent(key, keyName, isFolder, false);
    const int32_t length = int32_t(key.size());
    const TBinIdxCursor start = cursor;

    TBinIdxCursor found;
    if (void* existing = index_->Find(&found, &start, length, key.data())) {
        cursor = found;
        return static_cast<Structure*>(existing);
    }
    PutUnit(key.data(), isFolder ? kFileMarker : kFolderMarker);
    const bool collides = index_->Find(nullptr, &start, length, key.data()) != nullptr;
    PutUnit(key.data(), isFolder ? kFolderMarker : kFileMarker);
    if (collides) {
        LogFormat(3, "ERROR: item \"%s\" collides with an existing element!", name);
        return nullptr;
    }

    Structure* item = NewItem(parent, isFolder, name);
    if (!item)
        return nullptr;
    TBinIdxCursor slot;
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
        while (previous && previous->level_ > item->level_)
            previous = previous->parent_;
        if (previous && (previous == parent || previous->parent_ != parent))
            previous = nullptr;
        if (!previous && ComponentBefore(*head, key))
            previous = head;
        while (previous && previous->next_ && ComponentBefore(*previous->next_, key))
            previous = previous->next_;
    }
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

bool StructTree::DeleteItem(Structure* item)
{
    if (item)
        FreeItem(item);
    return true;
}

Structure* StructTree::NewItem(Structure* parent, bool isFolder, QStringView name)
{
    if (name.size() > UINT16_MAX || (parent && parent->level_ == UINT16_MAX))
        return nullptr;
    const char16_t* stored = names_.Put(name);
    void* at = itemPool_.Take();
    if (!at) {
        names_.Give(stored, size_t(name.size()));
        return nullptr;
    }
    Structure* item = new (at) Structure(*this, parent, isFolder, stored, uint16_t(name.size()));
    item->level_ = parent ? uint16_t(parent->level_ + 1) : 0;
    return item;
}

void StructTree::FreeItem(Structure* item)
{
    item->~Structure();
    itemPool_.Give(item);
    if (itemCount_ == 0)
        names_.Reset();
}

StructLink* StructTree::NewLink(Structure* item, Source* source, const TSearchRec* entry)
{
    const int slot = TakeSlot(source);
    if (slot < 0) {
        LogFormat(3, "ERROR: no room for the copies of another source");
        return nullptr;
    }
    void* at = linkPool_.Take();
    if (!at) {
        GiveSlot(uint8_t(slot));
        LogFormat(3, "ERROR: no room for another copy");
        return nullptr;
    }
    return new (at) StructLink(item, source, uint8_t(slot), entry);
}

void StructTree::FreeLink(StructLink* link)
{
    const uint8_t slot = link->slot_;
    link->~StructLink();
    linkPool_.Give(link);
    GiveSlot(slot);
}

int StructTree::TakeSlot(Source* source)
{
    int slot = SlotOf(source);
    if (slot < 0) {
        for (size_t i = 0; i < slots_.size() && slot < 0; ++i) {
            if (!slots_[i].links)
                slot = int(i);
        }
        if (slot < 0) {
            if (slots_.size() >= kMaxSlots)
                return -1;
            slot = int(slots_.size());
            slots_.emplace_back();
        }
        slots_[size_t(slot)].source = source;
    }
    ++slots_[size_t(slot)].links;
    return slot;
}

void StructTree::GiveSlot(uint8_t slot)
{
    SourceSlot& s = slots_[slot];
    if (s.links && --s.links == 0)
        s.source = nullptr;
}

template <class T>
StructTree::Pool<T>::~Pool() = default;

template <class T>
void* StructTree::Pool<T>::Take()
{
    ++live_;
    if (free_) {
        Free* f = free_;
        free_ = f->next;
        return f;
    }
    if (usedInLast_ == kPerChunk) {
        if (chunks_.size() >= kMaxChunks) {
            --live_;
            return nullptr;
        }
        std::unique_ptr<std::byte[], ChunkDelete> chunk(
            static_cast<std::byte*>(::operator new[](kChunkBytes, std::align_val_t(kChunkBytes))));
        new (chunk.get()) Head{&tree_, uint32_t(chunks_.size())};
        chunks_.push_back(std::move(chunk));
        usedInLast_ = 1; // slot 0 holds the head
    }
    return chunks_.back().get() + sizeof(T) * usedInLast_++;
}

template <class T>
void StructTree::Pool<T>::Give(void* p)
{
    Free* f = static_cast<Free*>(p);
    f->clobber = 0;
    f->next = free_;
    free_ = f;
    if (--live_ == 0) {
        chunks_.clear();
        free_ = nullptr;
        usedInLast_ = kPerChunk;
    }
}

const char16_t* StructTree::NameStore::Put(QStringView name)
{
    const size_t length = size_t(name.size());
    if (length == 0)
        return nullptr;
    char16_t* at = nullptr;
    if (length < kept_.size() && !kept_[length].empty()) {
        at = const_cast<char16_t*>(kept_[length].back());
        kept_[length].pop_back();
    } else if (length > kChunk / 4) {
        // A name this long gets a chunk of its own, before the current one.
        auto own = std::make_unique_for_overwrite<char16_t[]>(length);
        at = own.get();
        chunks_.insert(chunks_.empty() ? chunks_.end() : chunks_.end() - 1, std::move(own));
    } else {
        if (usedInLast_ + length > kChunk) {
            chunks_.push_back(std::make_unique_for_overwrite<char16_t[]>(kChunk));
            usedInLast_ = 0;
        }
        at = chunks_.back().get() + usedInLast_;
        usedInLast_ += length;
    }
    std::memcpy(at, name.utf16(), length * sizeof(char16_t));
    return at;
}

void StructTree::NameStore::Give(const char16_t* name, size_t length)
{
    if (!name || length == 0 || length >= kKeptLength)
        return;
    if (kept_.size() <= length)
        kept_.resize(kKeptLength);
    kept_[length].push_back(name);
}

void StructTree::NameStore::Reset()
{
    chunks_.clear();
    kept_.clear();
    usedInLast_ = kChunk;
}

Structure* StructTree::Next(const Structure* item, int32_t limit) const
{
    if (!item)
        return firstRoot_;
    if (item->firstChild_ && (limit == -1 || item->level_ < limit))
        return item->firstChild_;
    for (; item; item = item->parent_) {
        if (item->next_)
            return item->next_;
    }
    return nullptr;
}

int32_t StructTree::IndexItems() const
{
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

bool StructTree::AttachSource(Source* source, const SourceScan* scan, ErrorList* errors)
{
    if (source->Has(SourceState::Disabled) || source->Has(SourceState::Unreachable))
        return false;
    // Only a source read completely in this run may mark ghosts: one read in
    // part would mark everything it did not reach for deletion on every
    // source. A source read in an earlier run only gets its missing copies.
    if (scan) {
        if (!scan->complete)
            return false;
        AttachCopies(*source, source->Has(SourceOptions::DeleteGhosts), scan, errors);
    } else if (source->IsFilled()) {
        AttachCopies(*source, false, nullptr, errors);
    } else {
        return false;
    }
    source->Set(SourceState::Filled, true);
    return true;
}

void StructTree::AttachCopies(Source& source, bool ghosts, const SourceScan* scan, ErrorList* errors)
{
    if (!source.CanCreate() || (scan && scan->rootBlocked))
        return;
    const int32_t limit = source.MaxFolderLevel;
    // The path of the link or special file that holds the item's name on
    // this source, or null.
    const auto nonItemAt = [&](const Structure* item) -> const QString* {
        if (!scan || scan->nonItems.isEmpty())
            return nullptr;
        const auto found = scan->nonItems.constFind({item->Parent(), item->LowerName()});
        return found != scan->nonItems.cend() ? &*found : nullptr;
    };
    for (Structure* item = Next(nullptr, limit); item;) {
        // Below a blocked folder the source's contents are unknown: nothing
        // is added or marked there.
        bool skipBelow = scan && scan->blocked.count(item) != 0;
        if (!item->IsDeleteMarked() && !item->FindLink(&source)) {
            if (const QString* nonItem = nonItemAt(item)) {
                // A link or special file holds the name here: nothing is
                // copied or deleted for it (nor below it) on this source.
                skipBelow = true;
                if (errors && item->MasksAccept(&source))
                    errors->Add(&source, *nonItem, NotAnItemText());
            } else if (ghosts && item->MasksAccept(&source)) {
                // An item the source's masks refuse was never looked for there.
                MarkGhost(item, source);
                skipBelow = true;
            } else {
                item->AddMissingLink(&source);
            }
        }
        item = Next(item, skipBelow ? SkipBelow : limit);
    }
}

bool StructTree::MarkGhost(Structure* item, const Source& source)
{
    // The subtree stays out of the counters (and the view) while it is
    // marked: the analysis's evaluation counts every copy once, afterwards.
    for (Structure* s = item; s; s = NextWithin(item, s))
        s->LockCounters(CounterLock::Raise);
    const auto mark = [&source](const auto& self, Structure* s) -> bool {
        if (s->IsFolder()) {
            // What the source's masks refuse inside, or what lies below its
            // depth limit, was never looked for there: it stays, and so does
            // the folder that holds it.
            bool keeps = false;
            for (Structure* child = s->FirstChild(); child; child = child->Next()) {
                if (child->IsDeleteMarked())
                    continue;
                if (child->FindLink(&source) || !child->WithinLevel(&source) || !child->MasksAccept(&source) ||
                    !self(self, child))
                    keeps = true;
            }
            if (keeps)
                return false;
        }
        s->MarkForDeletion(true);
        return true;
    };
    const bool marked = mark(mark, item);
    for (Structure* s = item; s; s = NextWithin(item, s))
        s->LockCounters(CounterLock::Lower);
    return marked;
}

void StructTree::Evaluate()
{
    for (Source* s = NextSource(nullptr); s; s = NextSource(s))
        s->ResetCounters();
    for (Structure* item = Next(nullptr, StructTree::AllLevels); item; item = Next(item, StructTree::AllLevels)) {
        item->SetNewest(nullptr, WithCounters::No);
        item->UpdateStatuses(WithImages::No);
        item->AccountLinks(Counting::Add);
    }
}

bool StructTree::DetachSource(Source* source)
{
    Structure* item = firstRoot_;
    while (item) {
        item->AccountLinks(Counting::Subtract);
        item->LockCounters(CounterLock::Raise);
        bool newestRemoved = false;
        item->RemoveLink(source, &newestRemoved);

        bool anyPresent = false;
        for (const StructLink* link = item->firstLink_; link && !anyPresent; link = link->Next())
            anyPresent = !link->IsMissing();
        if (!anyPresent) {
            // Its subtree's copies leave the counters in their destructors.
            Structure* next = Next(item, StructTree::SkipBelow);
            DeleteItem(item);
            item = next;
            continue;
        }
        if (newestRemoved)
            item->SetNewest(nullptr, WithCounters::No);
        item->LockCounters(CounterLock::Lower);
        item->UpdateStatuses(WithImages::No);
        item->AccountLinks(Counting::Add);
        item = Next(item, StructTree::AllLevels);
    }
    source->Set(SourceState::Changed, false);
    source->Set(SourceState::Filled, false);
    return true;
}
