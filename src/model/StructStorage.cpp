// The merged tree's storage: the name store and the table of the sources'
// slots. The pools and the records aside are templates, whole in the header.

#include "model/StructStorage.h"

#include <cstring>

const char16_t* NameStore::Put(QStringView name)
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

void NameStore::Give(const char16_t* name, size_t length)
{
    if (!name || length == 0 || length >= kKeptLength)
        return;
    if (kept_.size() <= length)
        kept_.resize(kKeptLength);
    kept_[length].push_back(name);
}

void NameStore::Reset()
{
    chunks_.clear();
    kept_.clear();
    usedInLast_ = kChunk;
}

int SourceSlots::TakeSlot(Source* source)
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

void SourceSlots::GiveSlot(uint8_t slot)
{
    Slot& s = slots_[slot];
    if (s.links && --s.links == 0)
        s.source = nullptr;
}
