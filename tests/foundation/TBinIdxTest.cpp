/*
 * Checks TBinIdx, an index from byte-string keys to item pointers, kept as a trie of numbered
 * nodes. Each node holds a run of key bits (Count, at most 120 in these tests), two child slots
 * and a value per side. A cursor names a node and side; given as a hint, it makes the key a
 * continuation of the key the cursor names. Items are kept in an item table, or, given TBinIdxIds,
 * as the caller's ids stored straight in the nodes. Random runs are compared against std::map for
 * contents and order.
 */
#include "foundation/TBinIdx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Distinct non-null item pointers.
int g_items[64];
// Each i from 0 to 63 gives a distinct non-null pointer.
void* Item(int i)
{
    return &g_items[i];
}

// Reorders the arguments into TBinIdx::Insert's order: out cursor, hint, replace, item, length,
// data.
bool Insert(TBinIdx& idx, const std::string& key, void* item, bool replace = false,
            TBinIdxCursor* out = nullptr, const TBinIdxCursor* hint = nullptr)
{
    return idx.Insert(out, hint, replace, item, int32_t(key.size()), key.data());
}
void* Find(const TBinIdx& idx, const std::string& key, TBinIdxCursor* out = nullptr,
           const TBinIdxCursor* hint = nullptr)
{
    return idx.Find(out, hint, int32_t(key.size()), key.data());
}
// Returns the item of the next key (forward) or the previous one, or nullptr at the end.
void* Step(const TBinIdx& idx, const std::string& key, bool forward, const TBinIdxCursor* hint = nullptr)
{
    return idx.Step(hint, key.data(), forward, int32_t(key.size()));
}
// The live node (of a small index) with a child slot naming index; else 0.
uint32_t ParentOf(const TBinIdx& idx, uint32_t index)
{
    // Node index 0 is never used for a node, so 0 can mean "none"; the scan covers only 4095
    // indexes.
    for (uint32_t i = 1; i < 4096; ++i) {
        const TBinIdxNode* node = idx.Node(i);
        if (node && (node->child[0] == index || node->child[1] == index))
            return i;
    }
    return 0;
}

// Items named by ids of the caller's: the position in g_items, plus 1.
TBinIdxIds ItemIds()
{
    TBinIdxIds ids;
    // Id 0 is never produced: Item(0) gets 1, Item(63) gets 64.
    ids.idOf = [](const void*, const void* item) {
        return uint32_t(static_cast<const int*>(item) - g_items) + 1;
    };
    ids.itemOf = [](const void*, uint32_t id) -> void* { return Item(int(id) - 1); };
    return ids;
}

TEST(TBinIdx, EmptyIndex)
{
    TBinIdx idx;
    EXPECT_TRUE(idx.IsEmpty());
    EXPECT_EQ(idx.Items(), 0);
    EXPECT_EQ(idx.Nodes(), 0);
    // Even an empty index reports some bytes in use.
    EXPECT_GT(idx.Bytes(), 0);
    TBinIdxCursor c;
    // Side 1 of node 7, which an empty index does not have.
    c.Set(1, 7); // names no node
    EXPECT_EQ(idx.Node(c.node), nullptr);
    EXPECT_EQ(idx.ItemAt(c), nullptr);
    EXPECT_EQ(Find(idx, "A", nullptr, &c), nullptr);
    // A miss leaves the out cursor invalid.
    EXPECT_EQ(Find(idx, "A", &c), nullptr);
    EXPECT_FALSE(c.IsValid());
    EXPECT_EQ(Step(idx, "A", true), nullptr);
    EXPECT_FALSE(idx.Remove(1, "A"));
}

// A cursor that names no live node (never made, or freed by a remove) is
// refused as a hint: the key starts at the root.
TEST(TBinIdx, DeadCursorIsNoHint)
{
    TBinIdx idx;
    TBinIdxCursor bogus;
    // Node 12345 does not exist, so the insert starts at the root.
    bogus.Set(1, 12345);
    ASSERT_TRUE(Insert(idx, "A", Item(0), false, nullptr, &bogus));
    EXPECT_EQ(Find(idx, "A"), Item(0));

    TBinIdxCursor gone;
    ASSERT_TRUE(Insert(idx, "Bxx", Item(1), false, &gone));
    // Removing "Bxx" frees the node gone named, and the later insert treats gone as no hint.
    ASSERT_TRUE(idx.Remove(3, "Bxx"));
    EXPECT_EQ(idx.Node(gone.node), nullptr);
    ASSERT_TRUE(Insert(idx, "C", Item(2), false, nullptr, &gone));
    EXPECT_EQ(Find(idx, "C"), Item(2));
    EXPECT_EQ(idx.Items(), 2);
}

// Removed nodes and item entries are used again; a cursor keeps naming its
// place while the arrays grow by many chunks.
TEST(TBinIdx, FreedNodesAreReusedAndCursorsSurviveGrowth)
{
    TBinIdx idx;
    TBinIdxCursor folder;
    // Every later key is inserted below this cursor, so its full key starts with "folder".
    ASSERT_TRUE(Insert(idx, "folder", Item(0), false, &folder));
    std::vector<std::string> keys;
    for (int i = 0; i < 20000; ++i)
        keys.push_back("k" + std::to_string(i * 7919) + "-" + std::to_string(i));
    uint32_t highest = 0; // the highest node index in use
    TBinIdxCursor at;
    for (const std::string& k : keys) {
        ASSERT_TRUE(Insert(idx, k, Item(1), false, &at, &folder));
        highest = std::max(highest, at.node);
    }
    const int32_t nodes = idx.Nodes();
    const int32_t bytes = idx.Bytes();
    // Well over 8192 nodes, so the node array has grown many times.
    EXPECT_GT(nodes, 8192);
    EXPECT_GE(highest, uint32_t(nodes) / 2);
    EXPECT_EQ(idx.ItemAt(folder), Item(0));
    EXPECT_EQ(Find(idx, "folder" + keys[12345]), Item(1));

    // Three rounds of removing every key and inserting it again; equal Nodes and Bytes, and no
    // index above highest, show that freed nodes are reused.
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < keys.size(); ++i) {
            const std::string full = "folder" + keys[i];
            ASSERT_TRUE(idx.Remove(int32_t(full.size()), full.data()));
        }
        EXPECT_EQ(idx.Items(), 1);
        for (size_t i = 0; i < keys.size(); ++i) {
            ASSERT_TRUE(Insert(idx, keys[i], Item(1 + i % 2), false, &at, &folder));
            ASSERT_LE(at.node, highest) << "a fresh node where a freed one was there to take";
        }
        EXPECT_EQ(idx.Nodes(), nodes);
        EXPECT_EQ(idx.Bytes(), bytes);
        EXPECT_EQ(idx.Items(), int32_t(keys.size()) + 1);
    }
    // keys[2] got Item(1 + 2 % 2) = Item(1) and keys[3] got Item(2) in the last round.
    EXPECT_EQ(Find(idx, keys[2], nullptr, &folder), Item(1));
    EXPECT_EQ(Find(idx, keys[3], nullptr, &folder), Item(2));
    // "folderk0-0" is the smallest key after "folder": only i = 0 gives a number starting with 0.
    EXPECT_EQ(Step(idx, "folder", true), Find(idx, "folder" + std::string("k0-0")));
}

TEST(TBinIdx, SixteenByteKeyMakesTwoNodes)
{
    TBinIdx idx;
    const int32_t empty = idx.Bytes();
    TBinIdxCursor c;
    // 16 bytes are 128 bits: a run of 120 bits, then one of 8.
    ASSERT_TRUE(Insert(idx, "ABCDEFGHIJKLMNOP", Item(0), false, &c));
    EXPECT_EQ(idx.Nodes(), 2);
    // A node and an item entry each, nothing more.
    EXPECT_EQ(idx.Bytes() - empty, int32_t(2 * sizeof(TBinIdxNode) + sizeof(void*)));
    EXPECT_EQ(idx.Items(), 1);
    ASSERT_TRUE(c.IsValid());
    const TBinIdxNode* node = idx.Node(c.node);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Count(), 8u);
    ASSERT_NE(idx.Node(ParentOf(idx, c.node)), nullptr);
    EXPECT_EQ(idx.Node(ParentOf(idx, c.node))->Count(), 120u);
    EXPECT_EQ(idx.ItemAt(c), Item(0));
    EXPECT_EQ(Find(idx, "ABCDEFGHIJKLMNOP"), Item(0));

    // "ABCDE" is 40 bits, so it ends inside the 120-bit run, which is cut there.
    ASSERT_TRUE(Insert(idx, "ABCDE", Item(1), false, &c));
    EXPECT_EQ(idx.Nodes(), 3) << "the 120-bit run splits after 40 bits";
    // Differs from the first key only in its last byte, 'P' against 'q', and sorts after it.
    ASSERT_TRUE(Insert(idx, "ABCDEFGHIJKLMNOq", Item(2)));
    EXPECT_EQ(Find(idx, "ABCDEFGHIJKLMNOP"), Item(0));
    EXPECT_EQ(Find(idx, "ABCDEFGHIJKLMNOq"), Item(2));
    EXPECT_EQ(Step(idx, "ABCDEFGHIJKLMNOP", true), Item(2));
    // A key sorts after its own beginnings, so "ABCDE" comes just before.
    EXPECT_EQ(Step(idx, "ABCDEFGHIJKLMNOP", false), Item(1));
    // The cursor from the "ABCDE" insert still names its item after the later insert.
    EXPECT_EQ(idx.ItemAt(c), Item(1));
}

TEST(TBinIdx, TwoOneByteKeysBranchAfterSevenBits)
{
    TBinIdx idx;
    // 0x41 and 0x42 share their first six bits and differ in the seventh.
    ASSERT_TRUE(Insert(idx, "\x41", Item(1)));
    ASSERT_TRUE(Insert(idx, "\x42", Item(2)));
    EXPECT_EQ(idx.Nodes(), 3);
    TBinIdxCursor a, b;
    EXPECT_EQ(Find(idx, "\x41", &a), Item(1));
    EXPECT_EQ(Find(idx, "\x42", &b), Item(2));
    EXPECT_EQ(idx.Node(a.node)->Count(), 1u);
    EXPECT_EQ(idx.Node(b.node)->Count(), 1u);
    const uint32_t top = ParentOf(idx, a.node);
    ASSERT_EQ(top, ParentOf(idx, b.node));
    // 7 + 1 = 8 bits per key: the top run ends at the bit where the keys part, and each child
    // holds the one bit left.
    EXPECT_EQ(idx.Node(top)->Count(), 7u);
    // The key with a 0 at the parting bit is in child 0.
    EXPECT_EQ(idx.Node(top)->child[0], a.node);
    EXPECT_EQ(idx.Node(top)->child[1], b.node);
    EXPECT_EQ(Step(idx, "\x41", true), Item(2));
    EXPECT_EQ(Step(idx, "\x42", false), Item(1));
    EXPECT_EQ(Step(idx, "\x42", true), nullptr);
    EXPECT_EQ(Step(idx, "\x41", false), nullptr);
}

TEST(TBinIdx, ShorterKeySplitsTheRun)
{
    TBinIdx idx;
    // Sixteen bits fit in a single node.
    ASSERT_TRUE(Insert(idx, "\x41\x42", Item(1)));
    TBinIdxCursor c;
    ASSERT_TRUE(Insert(idx, "\x41", Item(2), false, &c));
    EXPECT_EQ(idx.Nodes(), 2);
    EXPECT_EQ(idx.Node(c.node)->Count(), 8u);
    // The shorter key cuts the node after 8 bits and is held on side 1, while the longer key's
    // last 8 bits move to a child node.
    EXPECT_EQ(c.side, 1);
    EXPECT_EQ(idx.ItemAt(c), Item(2));
    const uint32_t lowerIndex = idx.Node(c.node)->child[1];
    const TBinIdxNode* lower = idx.Node(lowerIndex);
    ASSERT_NE(lower, nullptr);
    EXPECT_EQ(lower->Count(), 8u);
    TBinIdxCursor atLower;
    // The longer key's item sits on side 0 of the child node.
    atLower.Set(0, lowerIndex);
    EXPECT_EQ(idx.ItemAt(atLower), Item(1));
    EXPECT_EQ(ParentOf(idx, lowerIndex), c.node);
    EXPECT_EQ(Step(idx, "\x41", true), Item(1)); // 0x41 comes first
    EXPECT_EQ(Step(idx, "\x41\x42", false), Item(2));
}

// With the caller's ids the nodes hold the ids: no item entries are kept or
// counted, a replace stores the new item's id, and an item without an id is
// refused.
TEST(TBinIdx, CallerIdsTakeThePlaceOfTheItemTable)
{
    TBinIdxIds ids = ItemIds();
    // Item(63) has no id, so the index must refuse it.
    ids.idOf = [](const void*, const void* item) {
        const auto at = uint32_t(static_cast<const int*>(item) - g_items);
        return at == 63 ? 0u : at + 1; // the last item has no id
    };
    TBinIdx idx(ids);
    const int32_t empty = idx.Bytes();
    TBinIdxCursor c;
    ASSERT_TRUE(Insert(idx, "ABCDEFGHIJKLMNOP", Item(0), false, &c));
    // The nodes store the ids themselves, so the only added bytes are the two nodes.
    EXPECT_EQ(idx.Bytes() - empty, int32_t(2 * sizeof(TBinIdxNode)));
    // Id 1 is Item(0)'s, and after the replace id 6 is Item(5)'s.
    EXPECT_EQ(idx.Node(c.node)->value[c.side], 1u);
    EXPECT_EQ(idx.ItemAt(c), Item(0));
    EXPECT_TRUE(Insert(idx, "ABCDEFGHIJKLMNOP", Item(5), true));
    EXPECT_EQ(idx.Node(c.node)->value[c.side], 6u);
    EXPECT_EQ(Find(idx, "ABCDEFGHIJKLMNOP"), Item(5));
    // Item(63) is refused both as a replacement and as a new key, and the index is left unchanged.
    EXPECT_FALSE(Insert(idx, "ABCDEFGHIJKLMNOP", Item(63), true));
    EXPECT_FALSE(Insert(idx, "other", Item(63)));
    EXPECT_EQ(Find(idx, "ABCDEFGHIJKLMNOP"), Item(5));
    EXPECT_EQ(Find(idx, "other"), nullptr);
    EXPECT_EQ(idx.Items(), 1);
    ASSERT_TRUE(idx.Remove(16, "ABCDEFGHIJKLMNOP"));
    EXPECT_TRUE(idx.IsEmpty());
    EXPECT_EQ(idx.Bytes(), empty);
}

TEST(TBinIdx, ReplaceAndRefusedArguments)
{
    TBinIdx idx;
    ASSERT_TRUE(Insert(idx, "key", Item(1)));
    TBinIdxCursor c;
    // Without replace, an existing key refuses the insert and the out cursor stays invalid.
    EXPECT_FALSE(Insert(idx, "key", Item(2), false, &c));
    EXPECT_FALSE(c.IsValid()); // not set on refusal
    EXPECT_EQ(Find(idx, "key"), Item(1));
    EXPECT_TRUE(Insert(idx, "key", Item(3), true, &c));
    EXPECT_TRUE(c.IsValid());
    EXPECT_EQ(Find(idx, "key"), Item(3));
    EXPECT_EQ(idx.Items(), 1);

    const int nodes = idx.Nodes();
    // A zero length, null data, a null item and a negative length are each refused without adding
    // nodes.
    EXPECT_FALSE(idx.Insert(nullptr, nullptr, false, Item(4), 0, "x"));
    EXPECT_FALSE(idx.Insert(nullptr, nullptr, false, Item(4), 1, nullptr));
    EXPECT_FALSE(idx.Insert(nullptr, nullptr, false, nullptr, 1, "x"));
    EXPECT_EQ(idx.Find(nullptr, nullptr, -1, "x"), nullptr);
    EXPECT_FALSE(idx.Remove(0, "key"));
    EXPECT_EQ(idx.Nodes(), nodes);
    EXPECT_EQ(idx.Items(), 1);

    // A key that exists only as the beginning of longer keys holds nothing.
    EXPECT_EQ(Find(idx, "ke", &c), nullptr);
    EXPECT_FALSE(c.IsValid());
    EXPECT_FALSE(idx.Remove(2, "ke"));
}

TEST(TBinIdx, RemoveFreesOnlyItsOwnTail)
{
    TBinIdx idx;
    ASSERT_TRUE(Insert(idx, "only", Item(1)));
    // Removing the only key frees every node.
    ASSERT_TRUE(idx.Remove(4, "only"));
    EXPECT_TRUE(idx.IsEmpty());
    EXPECT_EQ(idx.Nodes(), 0);
    EXPECT_EQ(idx.Items(), 0);

    ASSERT_TRUE(Insert(idx, "prefix-a", Item(1)));
    const int alone = idx.Nodes();
    // The longer key shares "prefix-" and so cuts "prefix-a"'s run, adding the one node that stays
    // after the remove.
    ASSERT_TRUE(Insert(idx, "prefix-b-and-more-bytes", Item(2)));
    ASSERT_TRUE(idx.Remove(23, "prefix-b-and-more-bytes"));
    EXPECT_EQ(idx.Find(nullptr, nullptr, 8, "prefix-a"), Item(1));
    // The split stays (nodes are not merged), the tail is gone.
    EXPECT_EQ(idx.Nodes(), alone + 1);
    EXPECT_EQ(idx.Items(), 1);

    // Clear returns the index to the bytes of a new one.
    const int32_t before = TBinIdx().Bytes();
    EXPECT_TRUE(idx.Clear());
    EXPECT_TRUE(idx.IsEmpty());
    EXPECT_EQ(idx.Bytes(), before);
}

TEST(TBinIdx, MovedFromIndexIsInvalid)
{
    TBinIdx idx;
    ASSERT_TRUE(Insert(idx, "a", Item(1)));
    TBinIdx other(std::move(idx));
    EXPECT_EQ(Find(other, "a"), Item(1));
    // A moved-from index is neither empty nor usable: it reports zero for every count and refuses
    // every operation.
    EXPECT_FALSE(idx.IsEmpty());
    EXPECT_EQ(idx.Items(), 0);
    EXPECT_EQ(idx.Nodes(), 0);
    EXPECT_EQ(idx.Bytes(), 0);
    EXPECT_FALSE(idx.Clear());
    EXPECT_FALSE(Insert(idx, "a", Item(1)));
    EXPECT_EQ(Find(idx, "a"), nullptr);
    EXPECT_FALSE(idx.Remove(1, "a"));
}

TEST(TBinIdx, CursorAsStartPointForComponents)
{
    // Keys "a", "ab", "ax", "ay", "b" where "x" and "y" are entered below
    // "a"'s cursor, one component at a time.
    TBinIdx idx;
    TBinIdxCursor a, x;
    ASSERT_TRUE(Insert(idx, "a", Item(1)));
    // The insert of "b" changes the nodes around "a", so a's cursor is taken only after it.
    ASSERT_TRUE(Insert(idx, "b", Item(5))); // splits "a"'s node: take its cursor after
    ASSERT_TRUE(Insert(idx, "ab", Item(2)));
    ASSERT_EQ(Find(idx, "a", &a), Item(1));
    // With a's cursor as hint, "y" is stored as "ay".
    ASSERT_TRUE(Insert(idx, "y", Item(4), false, nullptr, &a));
    ASSERT_TRUE(Insert(idx, "x", Item(3), false, &x, &a));

    EXPECT_EQ(Find(idx, "ax"), Item(3)); // the full key is the hint's plus the rest
    // With the hint, "b" means "ab".
    EXPECT_EQ(Find(idx, "b", nullptr, &a), Item(2));
    TBinIdxCursor found;
    EXPECT_EQ(Find(idx, "x", &found, &a), Item(3));
    // A lookup through the hint finds the same node and side the insert reported.
    EXPECT_EQ(found.node, x.node);
    EXPECT_EQ(found.side, x.side);
    EXPECT_EQ(idx.ItemAt(a), Item(1)); // the hint still names "a"

    // Steps stay among the keys that continue the hint's key.
    EXPECT_EQ(Step(idx, "b", true, &a), Item(3));
    EXPECT_EQ(Step(idx, "x", true, &a), Item(4));
    EXPECT_EQ(Step(idx, "y", true, &a), nullptr);
    EXPECT_EQ(Step(idx, "b", false, &a), nullptr);
    // Without a hint the steps cover the whole index: "ay" is followed by "b" and "ab" is preceded
    // by "a".
    EXPECT_EQ(Step(idx, "ay", true), Item(5));
    EXPECT_EQ(Step(idx, "ab", false), Item(1));

    TBinIdxCursor bad;
    // Side 2 is no side at all, so the cursor is invalid and the key starts at the root.
    bad.Set(2, a.node); // not a valid cursor: the key starts at the root
    EXPECT_FALSE(bad.IsValid());
    EXPECT_EQ(Find(idx, "ax", nullptr, &bad), Item(3));
}

TEST(TBinIdx, LongKeyNeedsNoRecursion)
{
    TBinIdx idx;
    // 100000 bytes are 800000 bits: 800000 / 120 = 6666.7, so 6667 nodes.
    const std::string key(100000, '\x5C');
    ASSERT_TRUE(Insert(idx, key, Item(1)));
    EXPECT_EQ(idx.Nodes(), 6667); // 800000 bits in runs of 120
    // The keys differ only in their last byte, 0x5C against 0x5D, so the new key follows the long
    // one.
    ASSERT_TRUE(Insert(idx, key.substr(0, 99999) + "\x5D", Item(2)));
    EXPECT_EQ(Step(idx, key, true), Item(2));
    EXPECT_EQ(Find(idx, key), Item(1));
    ASSERT_TRUE(idx.Remove(int32_t(key.size()), key.data()));
    // The destructor frees the remaining deep chain.
}

// The index against std::map on random keys with shared prefixes (bytes
// 0x00 and 0xFF included): contents and order after each batch. Long common
// beginnings make runs split deep inside, past 64 bits and near 120.
void AgreesWithOrderedMap(TBinIdx& idx, const std::vector<std::string>& prefixes)
{
    // A fixed seed makes every run draw the same keys.
    std::mt19937 rng(20240611);
    // The alphabet includes the lowest and highest byte values and the 0x7F/0x80 edge.
    const char alphabet[] = {'\x00', '\x01', 'a', 'b', '\x7F', '\x80', '\xFE', '\xFF'};
    // Suffixes have 1 to 9 bytes, so no key is empty even with an empty prefix.
    std::uniform_int_distribution<int> pick(0, 7), len(1, 9), item(0, 63), action(0, 9);
    std::uniform_int_distribution<size_t> prefix(0, prefixes.size() - 1);
    std::map<std::string, void*> ref;

    for (int batch = 0; batch < 40; ++batch) {
        for (int op = 0; op < 150; ++op) {
            std::string key(size_t(len(rng)), '\0');
            for (char& ch : key)
                ch = alphabet[pick(rng)];
            key = prefixes[prefix(rng)] + key;
            // About three draws in ten remove: the map's first key at or after the drawn one, or
            // its first key when none follows.
            if (action(rng) < 3 && !ref.empty()) {
                auto it = ref.lower_bound(key);
                if (it == ref.end())
                    it = ref.begin();
                EXPECT_TRUE(idx.Remove(int32_t(it->first.size()), it->first.data()));
                ref.erase(it);
                continue;
            }
            // A second draw decides replace; an insert succeeds when it replaces or the key is
            // new, and only then is the map updated.
            const bool replace = action(rng) < 5;
            void* value = Item(item(rng));
            const bool known = ref.count(key) != 0;
            EXPECT_EQ(Insert(idx, key, value, replace), replace || !known);
            if (replace || !known)
                ref[key] = value;
        }
        // After each batch the count, every lookup and both neighbours of every key must match the
        // map.
        ASSERT_EQ(idx.Items(), int32_t(ref.size()));
        EXPECT_EQ(idx.IsEmpty(), ref.empty());
        for (auto it = ref.begin(); it != ref.end(); ++it) {
            ASSERT_EQ(Find(idx, it->first), it->second);
            const auto next = std::next(it);
            EXPECT_EQ(Step(idx, it->first, true), next == ref.end() ? nullptr : next->second);
            EXPECT_EQ(Step(idx, it->first, false), it == ref.begin() ? nullptr : std::prev(it)->second);
        }
    }
    // Draining every key must free every node.
    while (!ref.empty()) {
        const auto it = ref.begin();
        ASSERT_TRUE(idx.Remove(int32_t(it->first.size()), it->first.data()));
        ref.erase(it);
    }
    EXPECT_TRUE(idx.IsEmpty());
    EXPECT_EQ(idx.Nodes(), 0);
}

class TBinIdxAgrees : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(TBinIdxAgrees, WithOrderedMap)
{
    TBinIdx idx;
    AgreesWithOrderedMap(idx, GetParam());
}

TEST_P(TBinIdxAgrees, WithOrderedMapByCallerIds)
{
    TBinIdx idx(ItemIds());
    AgreesWithOrderedMap(idx, GetParam());
}

// The second set of prefixes makes keys split deep: 16 bytes (128 bits), 31 bytes that differ only
// in their last byte, and runs of 15 or 17 zero bytes (120 and 136 bits); the 18-byte prefix needs
// its length because it contains a zero byte.
INSTANTIATE_TEST_SUITE_P(
    TBinIdx, TBinIdxAgrees,
    ::testing::Values(std::vector<std::string>{""},
                      std::vector<std::string>{"", "0123456789abcdef", std::string("0123456789abcdef\xFF\x00", 18),
                                               "0123456789abcdefghijklmnopqrstu", "0123456789abcdefghijklmnopqrstv",
                                               std::string(15, '\0'), std::string(17, '\0')}));

} // namespace
