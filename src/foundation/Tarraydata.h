#pragma once

#include <cstddef>
#include <cstdint>

// A growable block of bytes whose allocation is always exactly its size.
// Sizes are i32; no operation throws, failures are reported by results.
class TVoid {
public:
    TVoid() = default;
    virtual ~TVoid();
    TVoid(const TVoid&) = delete;
    // Assign of the other block's bytes; a null other empties the block.
    TVoid& operator=(const TVoid& other);
    TVoid& operator=(std::nullptr_t);

    int32_t Size() const { return size_; }
    void* Data() const { return data_; }

    // Exactly n bytes: n <= 0 frees the bytes; bytes added at the end are not
    // initialised, bytes kept keep their values. On a failed allocation the
    // block is unchanged and the result is false.
    bool SetSize(int32_t n);
    TVoid& Resize(int32_t n)
    {
        SetSize(n);
        return *this;
    }
    bool Grow(int32_t n);
    // True with no change when bytes is null or n <= 0.
    bool Append(const void* bytes, int32_t n);
    // Null bytes count as n = 0.
    bool Assign(const void* bytes, int32_t n);

protected:
    // The allocation hooks (the process heap by default). The destructor
    // frees with the heap: a subclass with hooks of its own empties the
    // block (SetSize(0)) in its own destructor.
    virtual void* Alloc(int32_t n);
    virtual void* Realloc(void* p, int32_t n);
    virtual void Free(void* p);

private:
    int32_t size_ = 0;
    void* data_ = nullptr; // null when size_ is 0
};

// Fixed-size items in one TVoid; the capacity grows and shrinks in whole steps
// of delta items. A size that cannot be held in i32 bytes is a failure.
class TArray {
public:
    TArray(int32_t itemSize, int32_t delta) : itemSize_(itemSize), delta_(delta) {}
    virtual ~TArray() { Clear(); }
    TArray(const TArray&) = delete;
    TArray& operator=(const TArray&) = delete;

    void Clear();
    // Adds n zeroed items; the address of the first of them, or null.
    void* Add(int32_t n);
    // Removes the last n items (n < 0 or n >= count: all), trimming the
    // capacity by whole deltas; false when the storage is empty.
    bool RemoveLast(int32_t n);
    // Removes n items from index (n < 0: to the end); false for a bad index.
    bool Delete(int32_t index, int32_t n);
    // Null when index is out of range.
    void* Item(int32_t index) const
    {
        if (storage_.Size() == 0 || index < 0 || index >= count_)
            return nullptr;
        return static_cast<char*>(storage_.Data()) + ptrdiff_t(index) * itemSize_;
    }

    int32_t Count() const { return count_; }
    int32_t Capacity() const { return capacity_; }
    int32_t ItemSize() const { return itemSize_; }
    int32_t Delta() const { return delta_; }
    const TVoid& Storage() const { return storage_; }

private:
    // Zeroes the items [from, to) of the storage.
    void ZeroItems(int32_t from, int32_t to);

    int32_t capacity_ = 0;
    int32_t itemSize_;
    int32_t delta_;
    int32_t count_ = 0;
    TVoid storage_;
};

// An array of pointers. With owner true, deleting or clearing an item also
// frees what it points to with free(): owned items must come from malloc (no
// destructor runs for them).
class TArrayData : public TArray {
public:
    explicit TArrayData(bool owner) : TArray(int32_t(sizeof(void*)), 8), owner_(owner) {}
    ~TArrayData() override { FreeItems(0, Count()); }

    // Only when owner: frees the non-null pointers of n items from index and
    // sets their slots to null; count unchanged.
    void FreeItems(int32_t index, int32_t n);
    // The new item's index, or -1 when the array cannot grow.
    int32_t Add(void* p);
    bool Delete(int32_t index);
    // Deletes the first item equal to p; false when there is none.
    bool Remove(const void* p) { return Delete(IndexOf(p)); }
    int32_t IndexOf(const void* p) const;
    void* Get(int32_t index) const
    {
        void* const* slot = static_cast<void* const*>(Item(index));
        return slot ? *slot : nullptr;
    }

private:
    const bool owner_;
};
