// The merged tree's storage: items and copies in pools of aligned chunks,
// named by 32-bit ids; names in a UTF-16 store; each copy's source by a slot
// of the tree's table; and what few copies have (version numbers, a
// name on disk) in records aside, under the tree's aside lock.

#include "model/Structure.h"

#include "foundation/Log.h"
#include "foundation/TBinIdx.h"

#include <cstring>
#include <new>
#include <type_traits>

// AsLink reads the tag through a pointer kept in a view node: the tag must be
// the record's first bytes.
static_assert(std::is_standard_layout_v<StructLink>);
// Three copies an item on the common platforms: keep the records small.
static_assert(sizeof(void*) != 8 || sizeof(StructLink) == 32);
static_assert(sizeof(void*) != 8 || sizeof(Structure) == 56);

StructLink* AsLink(const void* p)
{
    if (reinterpret_cast<uintptr_t>(p) <= 0xFFFF)
        return nullptr;
    uint32_t tag;
    std::memcpy(&tag, p, sizeof tag);
    return tag == StructLink::kTag ? static_cast<StructLink*>(const_cast<void*>(p)) : nullptr;
}

StructLink::~StructLink()
{
    if (state_ & kShown) {
        // The node stays in the view (which owns it) but no longer shows this copy.
        if (const LinkViewHooks* view = ShownIn(); view && view->forget)
            view->forget(*this);
    }
    if (state_ & kHasRare) {
        StructTree& tree = Tree();
        const std::lock_guard<std::mutex> lock(tree.asideLock_);
        tree.rare_.erase(this);
    }
}

// The map aside is shared by all copies, and writers of different copies
// run on their sources' threads: every lookup and change of it takes the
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
