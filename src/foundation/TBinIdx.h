#pragma once

// Ordered index from byte-string keys to item pointers: a bitwise trie whose
// nodes hold runs of up to 120 key bits. Keys compare bit by bit, most
// significant bit of each byte first, so the order is the lexicographic order
// of the unsigned bytes and a key comes before every longer key it begins.
//
// Nodes live in chunked arrays and name each other by 32-bit index (0 is
// none), so a node costs 32 bytes and growth never copies or moves a node;
// items sit in a table of their own, named from the nodes by index too,
// unless the owner of the items names them by 32-bit ids of its own
// (TBinIdxIds): the nodes then hold those ids and no table is kept.
// Removed nodes and item entries go to free lists. Nodes hold no link to
// their parent: a remove or a step finds what it needs on the way down.
//
// A cursor names the place where one key ends; given as a hint, the next key
// is taken as its continuation, so paths are looked up one component at a
// time. Cursors are positions, not handles: an insert that splits a cursor's
// node, a remove or a clear can leave it naming nothing useful (a cursor
// that names no live node is refused as a hint). An insert with a cursor as
// hint touches only that cursor's child slot and below.
//
// Items are never owned by the index. A moved-from index is invalid: every
// operation fails and every statistic is 0.

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

__extension__ using TBinIdxBits = unsigned __int128;

struct TBinIdxNode {
    static constexpr int kMaxRun = 120;

    // The run, right-aligned, its last (side) bit cleared.
    TBinIdxBits Bits() const
    {
        return ((TBinIdxBits(uint64_t(run[3] & 0xFFFFFFu) << 32 | run[2]) << 64) | (uint64_t(run[1]) << 32 | run[0]));
    }
    // Bits in the run, 1..120, the last one the side bit; 0: a free node.
    uint32_t Count() const { return run[3] >> 24; }
    void SetRun(TBinIdxBits bits, uint32_t count)
    {
        run[0] = uint32_t(bits);
        run[1] = uint32_t(bits >> 32);
        run[2] = uint32_t(bits >> 64);
        run[3] = (uint32_t(bits >> 96) & 0xFFFFFFu) | (count << 24);
    }

    uint32_t run[4] = {};   // the run's bits in the low 120 bits, its count in the top byte
    uint32_t child[2] = {}; // longer keys with this side bit
    uint32_t value[2] = {}; // entry in the item table of the key that ends here

    bool IsBare() const { return !value[0] && !child[0] && !value[1] && !child[1]; }
};
static_assert(sizeof(TBinIdxNode) == 32);

// The caller's ids of its items: idOf gives a non-zero id for every item
// (0 refuses it), itemOf the item of an id it gave, for as long as the item
// is in the index.
struct TBinIdxIds {
    const void* context = nullptr;
    uint32_t (*idOf)(const void* context, const void* item) = nullptr;
    void* (*itemOf)(const void* context, uint32_t id) = nullptr;
};

class TBinIdxCursor {
public:
    TBinIdxCursor() = default;

    bool IsValid() const { return (side == 0 || side == 1) && node != 0; }
    void Clear()
    {
        side = 0;
        node = 0;
    }
    void Set(int32_t newSide, uint32_t newNode)
    {
        if (newNode && (newSide == 0 || newSide == 1)) {
            side = newSide;
            node = newNode;
        } else {
            Clear();
        }
    }

    int32_t side = 0;
    uint32_t node = 0; // index of the node; 0 names nothing
};

class TBinIdx {
public:
    TBinIdx() : header_(new Header) {}
    // Items named by the caller's ids (both functions given), else as by TBinIdx().
    explicit TBinIdx(const TBinIdxIds& ids) : header_(new Header)
    {
        if (ids.idOf && ids.itemOf)
            header_->ids = ids;
    }
    ~TBinIdx() { Destroy(); }
    TBinIdx(const TBinIdx&) = delete;
    TBinIdx& operator=(const TBinIdx&) = delete;
    TBinIdx(TBinIdx&& other) noexcept : header_(std::exchange(other.header_, nullptr)) {}
    TBinIdx& operator=(TBinIdx&& other) noexcept
    {
        if (this != &other) {
            Destroy();
            header_ = std::exchange(other.header_, nullptr);
        }
        return *this;
    }

    bool Clear()
    {
        if (!Valid())
            return false;
        header_->Reset();
        return true;
    }
    bool IsEmpty() const { return Valid() && !header_->root; }
    int32_t Items() const { return Valid() ? header_->items : 0; }
    int32_t Nodes() const { return Valid() ? header_->nodes : 0; }
    // Memory estimate the statistics report: the live nodes, the item
    // entries (none with the caller's ids) and the header.
    int32_t Bytes() const
    {
        if (!Valid())
            return 0;
        const int64_t bytes = int64_t(header_->nodes) * int64_t(sizeof(TBinIdxNode)) +
                              (header_->ids.idOf ? 0 : int64_t(header_->items) * int64_t(sizeof(void*))) +
                              int64_t(sizeof(Header));
        return bytes > INT32_MAX ? INT32_MAX : int32_t(bytes);
    }

    bool Insert(TBinIdxCursor* cursorOut, const TBinIdxCursor* hint, bool replace, void* item,
                int32_t length, const void* key);
    void* Find(TBinIdxCursor* cursorOut, const TBinIdxCursor* hint, int32_t length,
               const void* key) const;
    bool Remove(int32_t length, const void* key);
    void* Step(const TBinIdxCursor* hint, const void* key, bool forward, int32_t length) const;

    // Inspection: the live node of an index, else null; the item at a cursor.
    const TBinIdxNode* Node(uint32_t index) const { return Valid() ? header_->LiveNode(index) : nullptr; }
    void* ItemAt(const TBinIdxCursor& cursor) const
    {
        const TBinIdxNode* node = Node(cursor.node);
        return node && cursor.IsValid() ? header_->ItemOf(node->value[cursor.side]) : nullptr;
    }

private:
    static constexpr uint32_t Tag = 0x0B580D49;

    // Elements in fixed chunks: an index names one for as long as it lives,
    // and growth never copies what is there. Element 0 is never handed out.
    template <class T>
    class Chunked {
    public:
        static constexpr uint32_t kShift = 12;
        static constexpr uint32_t kSize = 1u << kShift;

        T& operator[](uint32_t i) { return chunks_[i >> kShift][i & (kSize - 1)]; }
        const T& operator[](uint32_t i) const { return chunks_[i >> kShift][i & (kSize - 1)]; }
        uint32_t Used() const { return used_; }
        // A fresh index, 0 when the index space is full.
        uint32_t Grow()
        {
            if (used_ == 0)
                used_ = 1;
            if (used_ == UINT32_MAX)
                return 0;
            if ((used_ >> kShift) >= chunks_.size())
                chunks_.push_back(std::make_unique_for_overwrite<T[]>(kSize));
            return used_++;
        }
        void Reset()
        {
            chunks_.clear();
            chunks_.shrink_to_fit();
            used_ = 0;
        }

    private:
        std::vector<std::unique_ptr<T[]>> chunks_;
        uint32_t used_ = 0;
    };

    struct Header {
        uint32_t tag = Tag;
        int32_t items = 0;
        int32_t nodes = 0;
        uint32_t root = 0;
        uint32_t freeNode = 0;  // free nodes, chained through child[0]
        uint32_t freeEntry = 0; // free item entries, chained through the entry
        Chunked<TBinIdxNode> node;
        Chunked<uintptr_t> entry; // item pointers; a free one holds the next free index
        TBinIdxIds ids;           // set: the nodes hold these ids and entry stays empty

        void Reset()
        {
            node.Reset();
            entry.Reset();
            root = freeNode = freeEntry = 0;
            items = nodes = 0;
        }
        const TBinIdxNode* LiveNode(uint32_t i) const
        {
            return i != 0 && i < node.Used() && node[i].Count() != 0 ? &node[i] : nullptr;
        }
        void* ItemOf(uint32_t e) const
        {
            if (!e)
                return nullptr;
            return ids.itemOf ? ids.itemOf(ids.context, e) : reinterpret_cast<void*>(entry[e]);
        }
    };

    static uint64_t BigEndian64(const uint8_t* at)
    {
        uint64_t v;
        std::memcpy(&v, at, sizeof v);
        if constexpr (std::endian::native == std::endian::little)
            v = __builtin_bswap64(v);
        return v;
    }

    // A key read bit by bit: bit i is bit (7 - i % 8) of byte i / 8.
    struct Key {
        const uint8_t* bytes;
        int64_t total; // bits

        // n (1..120) bits from position pos, right-aligned.
        TBinIdxBits Bits(int64_t pos, int n) const
        {
            const int64_t first = pos >> 3;
            const int64_t last = (pos + n - 1) >> 3;
            const int count = int(last - first + 1); // at most 16 bytes
            const uint8_t* at = bytes + first;
            TBinIdxBits acc = 0;
            int i = 0;
            for (; i + 8 <= count; i += 8)
                acc = (acc << 64) | BigEndian64(at + i);
            for (; i < count; ++i)
                acc = (acc << 8) | at[i];
            acc >>= (last + 1) * 8 - (pos + n);
            return acc & ((TBinIdxBits(1) << n) - 1);
        }
        int Bit(int64_t pos) const { return (bytes[pos >> 3] >> (7 - (pos & 7))) & 1; }
    };

    bool Valid() const { return header_ && header_->tag == Tag; }
    static bool ValidKey(int32_t length, const void* key) { return key && length > 0; }
    bool UsableHint(const TBinIdxCursor* hint) const
    {
        return hint && hint->IsValid() && header_->LiveNode(hint->node);
    }

    TBinIdxNode& N(uint32_t i) const { return header_->node[i]; }

    // The slot a key starts from: the hint's child slot, else the root.
    uint32_t* StartSlot(const TBinIdxCursor* hint) const
    {
        return UsableHint(hint) ? &N(hint->node).child[hint->side] : &header_->root;
    }

    // Whether the key, from pos, runs through the whole of the node's run
    // (all bits before the side bit equal).
    static bool MatchesFully(const TBinIdxNode& node, const Key& key, int64_t pos)
    {
        const int count = int(node.Count());
        if (key.total - pos < count)
            return false;
        return ((key.Bits(pos, count) ^ node.Bits()) >> 1) == 0;
    }

    // Follows the key down from index: pass (index, side) for every node the
    // way goes through; then the node where the key ends (its value on the
    // key's last bit may still be empty), or 0 when it ends nowhere.
    template <class Pass>
    uint32_t Descend(uint32_t index, const Key& k, Pass&& pass) const
    {
        int64_t pos = 0;
        while (index) {
            const TBinIdxNode& node = N(index);
            if (!MatchesFully(node, k, pos))
                return 0;
            pos += node.Count();
            if (pos == k.total)
                return index;
            const int side = k.Bit(pos - 1);
            pass(index, side);
            index = node.child[side];
        }
        return 0;
    }

    static int BitWidth(TBinIdxBits v)
    {
        const uint64_t high = uint64_t(v >> 64);
        return high ? 64 + int(std::bit_width(high)) : int(std::bit_width(uint64_t(v)));
    }

    // How many of the node's bits the key covers before the node must split:
    // count on a full match, the shared bits plus the first differing one, or
    // the remaining key bits when the key ends inside the run in agreement.
    static int SplitPoint(const TBinIdxNode& node, const Key& key, int64_t pos)
    {
        const int count = int(node.Count());
        const int64_t remaining = key.total - pos;
        if (remaining >= count) {
            const TBinIdxBits diff = (key.Bits(pos, count) ^ node.Bits()) >> 1;
            if (diff == 0)
                return count;
            return (count - 1 - BitWidth(diff)) + 1;
        }
        const int r = int(remaining);
        const TBinIdxBits diff = key.Bits(pos, r) ^ (node.Bits() >> (count - r));
        if (diff == 0)
            return r;
        return (r - BitWidth(diff)) + 1;
    }

    // A node from the free list or a fresh one; 0 when the index space is full.
    uint32_t NewNode(TBinIdxBits bits, int count)
    {
        uint32_t i = header_->freeNode;
        if (i)
            header_->freeNode = N(i).child[0];
        else if (!(i = header_->node.Grow()))
            return 0;
        TBinIdxNode& node = N(i);
        node = TBinIdxNode{};
        node.SetRun(bits, uint32_t(count));
        ++header_->nodes;
        return i;
    }
    void FreeNode(uint32_t i)
    {
        TBinIdxNode& node = N(i);
        node = TBinIdxNode{};
        node.child[0] = header_->freeNode;
        header_->freeNode = i;
        --header_->nodes;
    }
    uint32_t NewEntry(void* item)
    {
        if (header_->ids.idOf)
            return header_->ids.idOf(header_->ids.context, item);
        uint32_t e = header_->freeEntry;
        if (e)
            header_->freeEntry = uint32_t(header_->entry[e]);
        else if (!(e = header_->entry.Grow()))
            return 0;
        header_->entry[e] = reinterpret_cast<uintptr_t>(item);
        return e;
    }
    void FreeEntry(uint32_t e)
    {
        if (header_->ids.idOf)
            return;
        header_->entry[e] = header_->freeEntry;
        header_->freeEntry = e;
    }

    // Hangs the key's bits from pos on in runs of up to 120 at *slot and
    // stores the item at the last one. slot is given as (owner node, side),
    // owner 0 for the root, so that it survives the growth of the arrays.
    bool BuildChain(uint32_t owner, int ownerSide, const Key& key, int64_t pos, void* item,
                    TBinIdxCursor* cursorOut)
    {
        const uint32_t e = NewEntry(item);
        if (!e)
            return false;
        uint32_t node = 0;
        uint32_t parent = owner;
        int side = ownerSide;
        const uint32_t top = owner;
        const int topSide = ownerSide;
        uint32_t first = 0;
        while (pos < key.total) {
            const int n = key.total - pos > TBinIdxNode::kMaxRun ? TBinIdxNode::kMaxRun : int(key.total - pos);
            const TBinIdxBits run = key.Bits(pos, n);
            node = NewNode(run & ~TBinIdxBits(1), n);
            if (!node) {
                // Out of index space: undo the part of the chain built.
                if (first)
                    FreeChain(first);
                FreeEntry(e);
                return false;
            }
            if (!first)
                first = node;
            else
                N(parent).child[side] = node;
            side = int(run & 1u);
            parent = node;
            pos += n;
        }
        if (top)
            N(top).child[topSide] = first;
        else
            header_->root = first;
        N(node).value[side] = e;
        ++header_->items;
        if (cursorOut)
            cursorOut->Set(side, node);
        return true;
    }

    // Frees a chain of nodes not yet hung anywhere (each with one child at most).
    void FreeChain(uint32_t node)
    {
        while (node) {
            const uint32_t next = N(node).child[0] ? N(node).child[0] : N(node).child[1];
            FreeNode(node);
            node = next;
        }
    }

    // Keeps the first m bits in the node and moves the rest, with all four
    // slots, to a new node below it. False when the index space is full.
    bool Split(uint32_t index, int m)
    {
        const TBinIdxBits bits = N(index).Bits();
        const int rest = int(N(index).Count()) - m;
        const int b = int((bits >> rest) & 1u);
        const uint32_t lowerIndex = NewNode(bits & ((TBinIdxBits(1) << rest) - 1u), rest);
        if (!lowerIndex)
            return false;
        TBinIdxNode& upper = N(index);
        TBinIdxNode& lower = N(lowerIndex);
        for (int s = 0; s < 2; ++s) {
            lower.child[s] = upper.child[s];
            lower.value[s] = upper.value[s];
            upper.child[s] = 0;
            upper.value[s] = 0;
        }
        upper.SetRun((bits >> rest) & ~TBinIdxBits(1), uint32_t(m));
        upper.child[b] = lowerIndex;
        return true;
    }

    // First and last item of slot pair s onwards / up to its end.
    void* First(uint32_t node, int s) const
    {
        for (;;) {
            const TBinIdxNode& n = N(node);
            if (n.value[s])
                return header_->ItemOf(n.value[s]);
            if (n.child[s]) {
                node = n.child[s];
                s = 0;
            } else if (s == 0) {
                s = 1;
            } else {
                return nullptr;
            }
        }
    }
    void* Last(uint32_t node, int s) const
    {
        for (;;) {
            const TBinIdxNode& n = N(node);
            if (n.child[s]) {
                node = n.child[s];
                s = 1;
            } else if (n.value[s]) {
                return header_->ItemOf(n.value[s]);
            } else if (s == 1) {
                s = 0;
            } else {
                return nullptr;
            }
        }
    }

    void Destroy()
    {
        if (!header_)
            return;
        header_->Reset();
        header_->tag = 0;
        delete std::exchange(header_, nullptr);
    }

    Header* header_;
};

inline void* TBinIdx::Find(TBinIdxCursor* cursorOut, const TBinIdxCursor* hint, int32_t length,
                           const void* key) const
{
    if (cursorOut)
        cursorOut->Clear();
    if (!Valid() || !ValidKey(length, key))
        return nullptr;
    const Key k{static_cast<const uint8_t*>(key), int64_t(length) * 8};
    const uint32_t index = Descend(*StartSlot(hint), k, [](uint32_t, int) {});
    if (!index)
        return nullptr;
    const int side = k.Bit(k.total - 1);
    void* item = header_->ItemOf(N(index).value[side]);
    if (item && cursorOut)
        cursorOut->Set(side, index);
    return item;
}

inline bool TBinIdx::Insert(TBinIdxCursor* cursorOut, const TBinIdxCursor* hint, bool replace, void* item,
                            int32_t length, const void* key)
{
    if (!Valid() || !ValidKey(length, key) || !item)
        return false;
    const Key k{static_cast<const uint8_t*>(key), int64_t(length) * 8};
    const bool hinted = UsableHint(hint);
    const uint32_t owner = hinted ? hint->node : 0;
    const int ownerSide = hinted ? hint->side : 0;
    uint32_t index = owner ? N(owner).child[ownerSide] : header_->root;
    if (!index)
        return BuildChain(owner, ownerSide, k, 0, item, cursorOut);
    int64_t pos = 0;
    for (;;) {
        const int m = SplitPoint(N(index), k, pos);
        if (m < int(N(index).Count()) && !Split(index, m))
            return false;
        pos += N(index).Count();
        const int side = k.Bit(pos - 1);
        if (pos < k.total) {
            if (const uint32_t child = N(index).child[side]) {
                index = child;
                continue;
            }
            return BuildChain(index, side, k, pos, item, cursorOut);
        }
        uint32_t& value = N(index).value[side];
        if (value && !replace)
            return false;
        if (value && header_->ids.idOf) {
            const uint32_t id = NewEntry(item);
            if (!id)
                return false;
            value = id;
        } else if (value) {
            header_->entry[value] = reinterpret_cast<uintptr_t>(item);
        } else {
            const uint32_t e = NewEntry(item);
            if (!e)
                return false;
            N(index).value[side] = e;
            ++header_->items;
        }
        if (cursorOut)
            cursorOut->Set(side, index);
        return true;
    }
}

inline bool TBinIdx::Remove(int32_t length, const void* key)
{
    if (!Valid() || !ValidKey(length, key))
        return false;
    const Key k{static_cast<const uint8_t*>(key), int64_t(length) * 8};
    // On the way down: the lowest node that keeps something besides the way
    // on (and the side of the way), below which the nodes hold nothing else.
    uint32_t keep = 0;
    int keepSide = 0;
    const uint32_t index = Descend(header_->root, k, [&](uint32_t at, int side) {
        const TBinIdxNode& node = N(at);
        if (node.value[0] || node.value[1] || node.child[1 - side]) {
            keep = at;
            keepSide = side;
        }
    });
    const int side = k.Bit(k.total - 1);
    if (!index || !N(index).value[side])
        return false;
    TBinIdxNode& last = N(index);
    FreeEntry(last.value[side]);
    last.value[side] = 0;
    --header_->items;
    if (!last.IsBare())
        return true;
    // The nodes from below keep down to this one hold nothing now.
    uint32_t& slot = keep ? N(keep).child[keepSide] : header_->root;
    uint32_t drop = slot;
    slot = 0;
    while (drop) {
        const uint32_t next = drop == index ? 0 : (N(drop).child[0] ? N(drop).child[0] : N(drop).child[1]);
        FreeNode(drop);
        drop = next;
    }
    return true;
}

inline void* TBinIdx::Step(const TBinIdxCursor* hint, const void* key, bool forward, int32_t length) const
{
    if (!Valid() || !ValidKey(length, key))
        return nullptr;
    const Key k{static_cast<const uint8_t*>(key), int64_t(length) * 8};
    // On the way down, the lowest node passed that holds a key on the far
    // side of the way: after it (forward) or before it (backward).
    uint32_t other = 0;
    int otherSide = 0;
    const uint32_t index = Descend(*StartSlot(hint), k, [&](uint32_t at, int side) {
        const TBinIdxNode& node = N(at);
        if (forward ? side == 0 && (node.value[1] || node.child[1])
                    : node.value[side] || (side == 1 && (node.value[0] || node.child[0]))) {
            other = at;
            otherSide = side;
        }
    });
    const int s = k.Bit(k.total - 1);
    if (!index || !N(index).value[s])
        return nullptr;
    const TBinIdxNode& node = N(index);
    if (forward) {
        if (node.child[s])
            return First(node.child[s], 0);
        if (s == 0) {
            if (void* item = First(index, 1))
                return item;
        }
        return other ? First(other, 1) : nullptr;
    }
    if (s == 1) {
        if (void* item = Last(index, 0))
            return item;
    }
    if (!other)
        return nullptr;
    if (N(other).value[otherSide])
        return header_->ItemOf(N(other).value[otherSide]);
    return Last(other, 0);
}
