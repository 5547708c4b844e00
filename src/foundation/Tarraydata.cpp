/*
 * Byte blocks and fixed-size item arrays built on them. TVoid keeps one heap block exactly as
 * large as its size, through allocation hooks a subclass can override. TArray lays count items of
 * itemSize bytes into a TVoid whose capacity moves in whole deltas, and TArrayData stores pointers
 * in a TArray, optionally freeing what they point to. Every size computation is widened to 64 bits
 * and checked against INT32_MAX, so an oversized request fails instead of wrapping.
 */
#include "foundation/Tarraydata.h"

#include <climits>
#include <cstdlib>
#include <cstring>

TVoid::~TVoid()
{
    // Virtual hooks are not dispatched from a destructor: the heap is used.
    std::free(data_);
}

TVoid& TVoid::operator=(const TVoid& other)
{
    // Self-assignment reaches Assign with the block's own pointer and size, which returns at once.
    Assign(other.data_, other.size_);
    return *this;
}

TVoid& TVoid::operator=(std::nullptr_t)
{
    SetSize(0);
    return *this;
}

void* TVoid::Alloc(int32_t n)
{
    return std::malloc(size_t(n));
}

void* TVoid::Realloc(void* p, int32_t n)
{
    return std::realloc(p, size_t(n));
}

void TVoid::Free(void* p)
{
    std::free(p);
}

bool TVoid::SetSize(int32_t n)
{
    if (n == size_)
        return true;
    // Zero or negative frees the block, keeping data_ null exactly when size_ is 0.
    if (n <= 0) {
        if (data_)
            Free(data_);
        data_ = nullptr;
        size_ = 0;
        return true;
    }
    // Realloc keeps the old bytes up to the smaller size; on failure p is null and data_ and size_
    // stay as they were, so the old block is neither lost nor leaked.
    void* const p = data_ ? Realloc(data_, n) : Alloc(n);
    if (!p)
        return false;
    data_ = p;
    size_ = n;
    return true;
}

bool TVoid::Grow(int32_t n)
{
    // n may be negative to shrink; a sum past INT32_MAX, for example size 2^31-10 plus 20, fails
    // without touching the block.
    const int64_t size = int64_t(size_) + n;
    return size <= INT32_MAX && SetSize(int32_t(size));
}

bool TVoid::Append(const void* bytes, int32_t n)
{
    if (!bytes || n <= 0)
        return true;
    const int32_t old = size_;
    if (!Grow(n))
        return false;
    std::memcpy(static_cast<char*>(data_) + old, bytes, size_t(n));
    return true;
}

bool TVoid::Assign(const void* bytes, int32_t n)
{
    if (!bytes)
        n = 0;
    // Returning here keeps SetSize from moving or freeing the very bytes that are about to be
    // copied.
    if (bytes == data_ && n == size_)
        return true; // the block onto itself
    if (!SetSize(n))
        return false;
    if (n > 0)
        std::memmove(data_, bytes, size_t(n));
    return true;
}

void TArray::Clear()
{
    storage_.SetSize(0);
    capacity_ = 0;
    count_ = 0;
}

void TArray::ZeroItems(int32_t from, int32_t to)
{
    if (to > from)
        std::memset(static_cast<char*>(storage_.Data()) + int64_t(from) * itemSize_, 0,
                    size_t(int64_t(to - from) * itemSize_));
}

void* TArray::Add(int32_t n)
{
    if (n <= 0 || itemSize_ <= 0 || delta_ <= 0)
        return nullptr;
    // 64-bit sums and products: a size beyond i32 bytes is a failure, never
    // a wrapped value.
    const int64_t newCount = int64_t(count_) + n;
    if (newCount > capacity_) {
        // The capacity is newCount rounded up to a whole multiple of delta: with delta 8, count 5
        // and n 4, newCount 9 gives capacity 16.
        const int64_t newCapacity = int64_t(delta_) * ((newCount + delta_ - 1) / delta_);
        const int64_t bytes = newCapacity * itemSize_;
        if (bytes > INT32_MAX || !storage_.SetSize(int32_t(bytes)))
            return nullptr;
        capacity_ = int32_t(newCapacity);
    }
    const int32_t first = count_;
    count_ = int32_t(newCount);
    // Only the added items are zeroed, since realloc leaves the bytes it adds uninitialised.
    ZeroItems(first, count_);
    return Item(first);
}

bool TArray::RemoveLast(int32_t n)
{
    if (storage_.Size() == 0)
        return false;
    if (n == 0)
        return true;
    if (n < 0 || n >= count_) {
        Clear();
        return true;
    }
    const int32_t oldCount = count_;
    count_ -= n;
    if (capacity_ - count_ >= delta_) {
        // Trims as many whole deltas as are free: capacity 16, delta 8 and count 6 after removing
        // 3 of 9 give 16 - 8*(10/8) = 8.
        const int32_t capacity = capacity_ - delta_ * ((capacity_ - count_) / delta_);
        // Shrinking cannot overflow; a failed shrink keeps the larger block.
        if (storage_.SetSize(capacity * itemSize_)) {
            capacity_ = capacity;
            // Zeroes from the new count to the new capacity, which covers the removed items still
            // inside the smaller block.
            ZeroItems(count_, capacity_);
            return true;
        }
    }
    // Without a shrink, only the removed items are zeroed.
    ZeroItems(count_, oldCount);
    return true;
}

bool TArray::Delete(int32_t index, int32_t n)
{
    if (!Item(index))
        return false;
    if (n == 0)
        return true;
    // A range running past the end removes up to the end, where no bytes need to move.
    if (n < 0 || int64_t(index) + n > count_) {
        n = count_ - index;
    } else {
        char* const base = static_cast<char*>(storage_.Data());
        std::memmove(base + int64_t(index) * itemSize_, base + (int64_t(index) + n) * itemSize_,
                     size_t(int64_t(count_ - index - n) * itemSize_));
    }
    // After the move, the last n slots hold duplicates; RemoveLast drops and zeroes them.
    return RemoveLast(n);
}

void TArrayData::FreeItems(int32_t index, int32_t n)
{
    if (!owner_ || n <= 0 || !Item(index))
        return;
    // A count running past the end is clipped to the items that exist.
    if (int64_t(index) + n > Count())
        n = Count() - index;
    for (int32_t i = index; i < index + n; ++i) {
        void** const slot = static_cast<void**>(Item(i));
        std::free(*slot);
        *slot = nullptr;
    }
}

int32_t TArrayData::Add(void* p)
{
    void** const slot = static_cast<void**>(TArray::Add(1));
    if (!slot)
        return -1;
    *slot = p;
    return Count() - 1;
}

bool TArrayData::Delete(int32_t index)
{
    // The pointer is freed before the slot goes, since TArray::Delete overwrites or drops the
    // slot.
    FreeItems(index, 1);
    return TArray::Delete(index, 1);
}

int32_t TArrayData::IndexOf(const void* p) const
{
    // A linear scan in index order, so with duplicate pointers the first one wins.
    for (int32_t i = 0; i < Count(); ++i) {
        if (*static_cast<void* const*>(Item(i)) == p)
            return i;
    }
    return -1;
}
