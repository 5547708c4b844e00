#pragma once

// The merged tree's storage, knowing nothing of items or copies: objects in
// pools of aligned chunks named by 32-bit ids, names in a UTF-16 store, the
// table of the sources' slots, and records kept aside for a few objects.

#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

class Source;

// Objects in fixed chunks with a free list: no allocation per object, and an
// object never moves. The chunks go once the last object does. A chunk is
// aligned to its size and starts with a head naming the owner and the chunk,
// so that an object finds its owner from its own address and is named by a
// 32-bit id: chunk number, then slot. Slot 0 holds the head, so id 0 names
// nothing. Untouched pages of a chunk cost no memory.
template <class T, class Owner>
class ChunkPool {
public:
    explicit ChunkPool(Owner& owner) : owner_(owner) {}
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;
    ~ChunkPool() = default;

    // Memory for one object, not constructed; null when the ids are used up.
    void* Take()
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
            new (chunk.get()) Head{&owner_, uint32_t(chunks_.size())};
            chunks_.push_back(std::move(chunk));
            usedInLast_ = 1; // slot 0 holds the head
        }
        return chunks_.back().get() + sizeof(T) * usedInLast_++;
    }
    // Gives back the memory of an object already destroyed.
    void Give(void* p)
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

    T* At(uint32_t id) const
    {
        return id ? reinterpret_cast<T*>(chunks_[id >> kSlotBits].get() + size_t(id & kSlotMask) * sizeof(T))
                  : nullptr;
    }
    static uint32_t IdOf(const T* p)
    {
        if (!p)
            return 0;
        const uintptr_t at = reinterpret_cast<uintptr_t>(p);
        return (HeadOf(p)->chunk << kSlotBits) | uint32_t((at & (kChunkBytes - 1)) / sizeof(T));
    }
    static Owner& OwnerOf(const void* p) { return *HeadOf(p)->owner; }
    // The id without the slots no chunk has: dense.
    static uint32_t OrdinalOf(const T* p)
    {
        const uint32_t id = IdOf(p);
        return uint32_t((id >> kSlotBits) * kPerChunk + (id & kSlotMask));
    }

private:
    static constexpr size_t kChunkBytes = size_t(1) << 20;
    static constexpr uint32_t kSlotBits = 16;
    static constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
    static constexpr size_t kPerChunk = kChunkBytes / sizeof(T);
    static constexpr size_t kMaxChunks = size_t(1) << (32 - kSlotBits);
    struct Head {
        Owner* owner;
        uint32_t chunk;
    };
    struct Free {
        uint32_t clobber; // over the tag of a record given back
        Free* next;
    };
    struct ChunkDelete {
        void operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t(kChunkBytes)); }
    };
    static_assert(sizeof(T) >= sizeof(Free) && alignof(T) >= alignof(Free));
    static_assert(sizeof(T) >= sizeof(Head) && kPerChunk <= kSlotMask + 1);
    static const Head* HeadOf(const void* p)
    {
        return reinterpret_cast<const Head*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kChunkBytes - 1));
    }

    Owner& owner_;
    std::vector<std::unique_ptr<std::byte[], ChunkDelete>> chunks_;
    size_t usedInLast_ = kPerChunk;
    size_t live_ = 0;
    Free* free_ = nullptr;
};

// Names as UTF-16 in chunks that never move; a name given back is kept for
// the next name of its length.
class NameStore {
public:
    NameStore() = default;
    NameStore(const NameStore&) = delete;
    NameStore& operator=(const NameStore&) = delete;
    const char16_t* Put(QStringView name);
    void Give(const char16_t* name, size_t length);
    // Forgets every name (when no item is left).
    void Reset();

private:
    static constexpr size_t kChunk = 32768;    // units
    static constexpr size_t kKeptLength = 256; // longer names given back are not kept
    std::vector<std::unique_ptr<char16_t[]>> chunks_;
    size_t usedInLast_ = kChunk;
    std::vector<std::vector<const char16_t*>> kept_;
};

// The sources of a tree's copies: a copy names its source by its slot.
class SourceSlots {
public:
    // The source's slot while it has copies; else -1.
    int SlotOf(const Source* source) const
    {
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].source == source && slots_[i].links)
                return int(i);
        }
        return -1;
    }
    Source* SourceAt(uint8_t slot) const { return slots_[slot].source; }
    // The source's slot, taken for one more copy; -1 when every slot is held.
    int TakeSlot(Source* source);
    void GiveSlot(uint8_t slot);

    // A copy names its slot in 8 bits.
    static constexpr size_t kMaxSlots = size_t(UINT8_MAX) + 1;

private:
    struct Slot {
        Source* source = nullptr;
        uint32_t links = 0; // the slot is free again when none is left
    };
    std::vector<Slot> slots_;
};

// What few of many objects have, kept aside by the object's address. Its
// users run on several threads: every lookup and change of the map takes
// its lock. A record found stays where it is until its own object drops it.
template <class K, class V>
class AsideRecords {
public:
    // Null when the object has no record.
    const V* Find(const K* key) const
    {
        const std::lock_guard<std::mutex> lock(lock_);
        const auto found = map_.find(key);
        return found != map_.end() ? &found->second : nullptr;
    }
    // The object's record, made when it has none.
    V& Get(const K* key)
    {
        const std::lock_guard<std::mutex> lock(lock_);
        return map_[key];
    }
    void Drop(const K* key)
    {
        const std::lock_guard<std::mutex> lock(lock_);
        map_.erase(key);
    }

private:
    // Guards the map (not the records in it).
    mutable std::mutex lock_;
    std::unordered_map<const K*, V> map_;
};
