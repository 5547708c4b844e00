#pragma once

// Ordered index from byte-string keys to item pointers: a bitwise trie whose
// nodes hold runs of up to 32 key bits. Keys compare bit by bit, most
// significant bit of each byte first, so the order is the lexicographic order
// of the unsigned bytes and a key comes before every longer key it begins.
//
// A cursor names the place where one key ends; given as a hint, the next key
// is taken as its continuation, so paths are looked up one component at a
// time. Cursors are positions, not handles: an insert that splits a cursor's
// node, a remove or a clear can leave it naming nothing useful. An insert
// with a cursor as hint touches only that cursor's child slot and below.
//
// Items are never owned by the index. Nodes are owned by the index and freed
// by Clear and the destructor; a moved-from index is invalid: every operation
// fails and every statistic is 0.

#include <bit>
#include <cstdint>
#include <utility>

struct TBinIdxNode {
    struct Slot {
        void* value = nullptr;        // item of the key that ends here with this side bit
        TBinIdxNode* child = nullptr; // longer keys with this side bit
    };
    uint32_t bits = 0;   // the run, right-aligned, its last (side) bit cleared
    int32_t count = 0;   // bits in the run, 1..32; the last one is the side bit
    TBinIdxNode* parent = nullptr;
    Slot slot[2];

    bool IsBare() const
    {
        return !slot[0].value && !slot[0].child && !slot[1].value && !slot[1].child;
    }
};

class TBinIdxCursor {
public:
    TBinIdxCursor() = default;

    bool IsValid() const { return (side == 0 || side == 1) && node; }
    void Clear()
    {
        side = 0;
        node = nullptr;
    }
    void Set(int32_t newSide, TBinIdxNode* newNode)
    {
        if (newNode && (newSide == 0 || newSide == 1)) {
            side = newSide;
            node = newNode;
        } else {
            Clear();
        }
    }

    int32_t side = 0;
    TBinIdxNode* node = nullptr;
};

class TBinIdx {
public:
    TBinIdx() : header_(new Header) {}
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
        FreeNodes();
        return true;
    }
    bool IsEmpty() const { return Valid() && !header_->root; }
    int32_t Items() const { return Valid() ? header_->items : 0; }
    int32_t Nodes() const { return Valid() ? header_->nodes : 0; }
    // Memory estimate the statistics report.
    int32_t Bytes() const { return Valid() ? header_->nodes * 28 + 20 : 0; }

    bool Insert(TBinIdxCursor* cursorOut, const TBinIdxCursor* hint, bool replace, void* item,
                int32_t length, const void* key);
    void* Find(TBinIdxCursor* cursorOut, const TBinIdxCursor* hint, int32_t length,
               const void* key) const;
    bool Remove(int32_t length, const void* key);
    void* Step(const TBinIdxCursor* hint, const void* key, bool forward, int32_t length) const;

private:
    static constexpr uint32_t Tag = 0x0B580D49;

    struct Header {
        uint32_t tag = Tag;
        int32_t items = 0;
        int32_t nodes = 0;
        TBinIdxNode* root = nullptr;
    };

    // A key read bit by bit: bit i is bit (7 - i % 8) of byte i / 8.
    struct Key {
        const uint8_t* bytes;
        int64_t total; // bits

        // n (1..32) bits from position pos, right-aligned.
        uint32_t Bits(int64_t pos, int n) const
        {
            const int64_t first = pos >> 3;
            const int64_t last = (pos + n - 1) >> 3;
            uint64_t acc = 0;
            for (int64_t b = first; b <= last; ++b)
                acc = (acc << 8) | bytes[b];
            acc >>= (last + 1) * 8 - (pos + n);
            return uint32_t(acc & (n == 32 ? 0xFFFFFFFFull : ((1ull << n) - 1)));
        }
        int Bit(int64_t pos) const { return (bytes[pos >> 3] >> (7 - (pos & 7))) & 1; }
    };

    bool Valid() const { return header_ && header_->tag == Tag; }
    static bool ValidKey(int32_t length, const void* key) { return key && length > 0; }
    static bool UsableHint(const TBinIdxCursor* hint) { return hint && hint->IsValid(); }

    // The slot a key starts from: the hint's child slot, else the root.
    TBinIdxNode** StartSlot(const TBinIdxCursor* hint) const
    {
        return UsableHint(hint) ? &hint->node->slot[hint->side].child : &header_->root;
    }

    // Whether the key, from pos, runs through the whole of the node's run
    // (all bits before the side bit equal).
    static bool MatchesFully(const TBinIdxNode* node, const Key& key, int64_t pos)
    {
        if (key.total - pos < node->count)
            return false;
        return ((key.Bits(pos, node->count) ^ node->bits) >> 1) == 0;
    }

    // How many of the node's bits the key covers before the node must split:
    // count on a full match, the shared bits plus the first differing one, or
    // the remaining key bits when the key ends inside the run in agreement.
    static int SplitPoint(const TBinIdxNode* node, const Key& key, int64_t pos)
    {
        const int64_t remaining = key.total - pos;
        if (remaining >= node->count) {
            const uint32_t diff = (key.Bits(pos, node->count) ^ node->bits) >> 1;
            if (diff == 0)
                return node->count;
            return (node->count - 1 - int(std::bit_width(diff))) + 1;
        }
        const int r = int(remaining);
        const uint32_t diff = key.Bits(pos, r) ^ (node->bits >> (node->count - r));
        if (diff == 0)
            return r;
        return (r - int(std::bit_width(diff))) + 1;
    }

    TBinIdxNode* NewNode(uint32_t bits, int32_t count, TBinIdxNode* parent)
    {
        TBinIdxNode* node = new TBinIdxNode;
        node->bits = bits;
        node->count = count;
        node->parent = parent;
        ++header_->nodes;
        return node;
    }

    // Hangs the key's bits from pos on in 32-bit runs at *slot and stores
    // the item at the last one.
    void BuildChain(TBinIdxNode** slot, TBinIdxNode* parent, const Key& key, int64_t pos, void* item,
                    TBinIdxCursor* cursorOut)
    {
        TBinIdxNode* node = nullptr;
        int side = 0;
        while (pos < key.total) {
            const int n = key.total - pos > 32 ? 32 : int(key.total - pos);
            const uint32_t run = key.Bits(pos, n);
            node = NewNode(run & ~1u, n, parent);
            side = int(run & 1u);
            *slot = node;
            slot = &node->slot[side].child;
            parent = node;
            pos += n;
        }
        node->slot[side].value = item;
        ++header_->items;
        if (cursorOut)
            cursorOut->Set(side, node);
    }

    // Keeps the first m bits in the node and moves the rest, with all four
    // slots, to a new node below it.
    void Split(TBinIdxNode* node, int m)
    {
        const int rest = node->count - m;
        const int b = int((node->bits >> rest) & 1u);
        TBinIdxNode* lower = NewNode(node->bits & ((1u << rest) - 1u), rest, node);
        for (int s = 0; s < 2; ++s) {
            lower->slot[s] = node->slot[s];
            if (lower->slot[s].child)
                lower->slot[s].child->parent = lower;
            node->slot[s] = {};
        }
        node->bits = (node->bits >> rest) & ~1u;
        node->count = m;
        node->slot[b].child = lower;
    }

    // First and last item of slot pair s onwards / up to its end.
    static void* First(const TBinIdxNode* node, int s)
    {
        for (;;) {
            if (node->slot[s].value)
                return node->slot[s].value;
            if (node->slot[s].child) {
                node = node->slot[s].child;
                s = 0;
            } else if (s == 0) {
                s = 1;
            } else {
                return nullptr;
            }
        }
    }
    static void* Last(const TBinIdxNode* node, int s)
    {
        for (;;) {
            if (node->slot[s].child) {
                node = node->slot[s].child;
                s = 1;
            } else if (node->slot[s].value) {
                return node->slot[s].value;
            } else if (s == 1) {
                s = 0;
            } else {
                return nullptr;
            }
        }
    }

    // Frees every node without recursion (a long key makes a deep chain).
    void FreeNodes()
    {
        TBinIdxNode* node = header_->root;
        while (node) {
            TBinIdxNode* next = nullptr;
            for (auto& s : node->slot) {
                if (s.child) {
                    next = std::exchange(s.child, nullptr);
                    break;
                }
            }
            if (!next) {
                next = node->parent;
                delete node;
            }
            node = next;
        }
        header_->root = nullptr;
        header_->items = 0;
        header_->nodes = 0;
    }

    void Destroy()
    {
        if (!header_)
            return;
        FreeNodes();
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
    const TBinIdxNode* node = *StartSlot(hint);
    int64_t pos = 0;
    while (node) {
        if (!MatchesFully(node, k, pos))
            return nullptr;
        pos += node->count;
        const int side = k.Bit(pos - 1);
        if (pos == k.total) {
            void* item = node->slot[side].value;
            if (item && cursorOut)
                cursorOut->Set(side, const_cast<TBinIdxNode*>(node));
            return item;
        }
        node = node->slot[side].child;
    }
    return nullptr;
}

inline bool TBinIdx::Insert(TBinIdxCursor* cursorOut, const TBinIdxCursor* hint, bool replace, void* item,
                            int32_t length, const void* key)
{
    if (!Valid() || !ValidKey(length, key) || !item)
        return false;
    const Key k{static_cast<const uint8_t*>(key), int64_t(length) * 8};
    TBinIdxNode** start = StartSlot(hint);
    if (!*start) {
        BuildChain(start, UsableHint(hint) ? hint->node : nullptr, k, 0, item, cursorOut);
        return true;
    }
    TBinIdxNode* node = *start;
    int64_t pos = 0;
    for (;;) {
        const int m = SplitPoint(node, k, pos);
        if (m < node->count)
            Split(node, m);
        pos += node->count;
        const int side = k.Bit(pos - 1);
        TBinIdxNode::Slot& slot = node->slot[side];
        if (pos < k.total) {
            if (slot.child) {
                node = slot.child;
                continue;
            }
            BuildChain(&slot.child, node, k, pos, item, cursorOut);
            return true;
        }
        if (slot.value && !replace)
            return false;
        if (!slot.value)
            ++header_->items;
        slot.value = item;
        if (cursorOut)
            cursorOut->Set(side, node);
        return true;
    }
}

inline bool TBinIdx::Remove(int32_t length, const void* key)
{
    TBinIdxCursor at;
    if (!Find(&at, nullptr, length, key))
        return false;
    TBinIdxNode* node = at.node;
    node->slot[at.side].value = nullptr;
    --header_->items;
    while (node && node->IsBare()) {
        TBinIdxNode* parent = node->parent;
        if (!parent)
            header_->root = nullptr;
        else if (parent->slot[0].child == node)
            parent->slot[0].child = nullptr;
        else
            parent->slot[1].child = nullptr;
        delete node;
        --header_->nodes;
        node = parent;
    }
    return true;
}

inline void* TBinIdx::Step(const TBinIdxCursor* hint, const void* key, bool forward, int32_t length) const
{
    TBinIdxCursor at;
    if (!Find(&at, hint, length, key))
        return nullptr;
    const TBinIdxNode* top = UsableHint(hint) ? hint->node : nullptr;
    const TBinIdxNode* node = at.node;
    const int s = at.side;
    if (forward) {
        if (node->slot[s].child)
            return First(node->slot[s].child, 0);
        if (s == 0) {
            if (void* item = First(node, 1))
                return item;
        }
        for (const TBinIdxNode* p = node->parent; p && p != top; node = p, p = p->parent) {
            if (p->slot[0].child == node) {
                if (void* item = First(p, 1))
                    return item;
            }
        }
        return nullptr;
    }
    if (s == 1) {
        if (void* item = Last(node, 0))
            return item;
    }
    for (const TBinIdxNode* p = node->parent; p && p != top; node = p, p = p->parent) {
        if (p->slot[0].child == node) {
            if (p->slot[0].value)
                return p->slot[0].value;
        } else {
            if (p->slot[1].value)
                return p->slot[1].value;
            if (void* item = Last(p, 0))
                return item;
        }
    }
    return nullptr;
}
