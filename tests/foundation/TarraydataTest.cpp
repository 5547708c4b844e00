/*
 * Unit tests for the byte block TVoid, the fixed-item-size array TArray and the pointer list
 * TArrayData, checked only through their public results. The helpers copy a block's bytes, fill
 * int items with their own index, read the items back, and check that slots freed by a removal
 * hold zero bytes. A TArray is built with an item size and a growth delta, and the tests trace how
 * its capacity rises and falls in whole deltas. Calls that fail or fall out of range must leave
 * the count, the capacity and the bytes as they were.
 */
#include "foundation/Tarraydata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The bytes of a block, for comparisons.
std::vector<unsigned char> Bytes(const TVoid& v)
{
    // An empty block may have no storage, and then an empty vector is returned. A block with null
    // data therefore compares equal to an empty expected vector.
    const auto* p = static_cast<const unsigned char*>(v.Data());
    return p ? std::vector<unsigned char>(p, p + v.Size()) : std::vector<unsigned char>();
}

// Items 0..n-1 of an int array hold their own index.
void FillIndices(TArray& a)
{
    for (int32_t i = 0; i < a.Count(); ++i)
        *static_cast<int32_t*>(a.Item(i)) = i;
}

// Reads each item as an int in index order, so a result can be compared with a plain vector of
// expected values.
std::vector<int32_t> Items(const TArray& a)
{
    std::vector<int32_t> out;
    for (int32_t i = 0; i < a.Count(); ++i)
        out.push_back(*static_cast<int32_t*>(a.Item(i)));
    return out;
}

// The slots vacated by a removal, from count to the old count or the trimmed
// capacity, hold zero bytes.
bool VacatedAreZero(const TArray& a, int32_t oldCount)
{
    const auto* p = static_cast<const unsigned char*>(a.Storage().Data());
    // The end of the range is the old count clipped to the capacity, because a trim may already
    // have released the slots past it. For example, with delta 8, 10 items and 3 removed, the
    // capacity is 8, so only bytes 28 to 31 (item 7) are checked.
    const int64_t end = int64_t(std::min(oldCount, a.Capacity())) * a.ItemSize();
    for (int64_t i = int64_t(a.Count()) * a.ItemSize(); i < end; ++i) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

} // namespace

TEST(TVoid, SizesAssignsAndAppends)
{
    TVoid v;
    // Sizing an empty block to zero succeeds and gives it no storage.
    EXPECT_TRUE(v.SetSize(0));
    EXPECT_EQ(v.Data(), nullptr);

    const char abc[] = "abcdefghij";
    // A null source or a zero length is accepted as adding nothing, not as an error.
    EXPECT_TRUE(v.Append(nullptr, 5));
    EXPECT_TRUE(v.Append(abc, 0));
    EXPECT_EQ(v.Size(), 0);

    ASSERT_TRUE(v.Assign(abc, 10));
    ASSERT_TRUE(v.SetSize(4));
    EXPECT_EQ(Bytes(v), std::vector<unsigned char>(abc, abc + 4));
    ASSERT_TRUE(v.Append(abc + 7, 3));
    EXPECT_EQ(Bytes(v), (std::vector<unsigned char>{'a', 'b', 'c', 'd', 'h', 'i', 'j'}));

    // Assigning a block to itself must keep its bytes rather than release them before copying.
    v = v; // onto itself
    EXPECT_EQ(Bytes(v), (std::vector<unsigned char>{'a', 'b', 'c', 'd', 'h', 'i', 'j'}));

    TVoid w;
    w = v;
    EXPECT_EQ(Bytes(w), Bytes(v));
    w = nullptr;
    EXPECT_EQ(w.Size(), 0);
    EXPECT_EQ(w.Data(), nullptr);

    // Assigning from null empties the block, whatever length is given.
    EXPECT_TRUE(v.Assign(nullptr, 5));
    EXPECT_EQ(v.Size(), 0);
    EXPECT_EQ(v.Data(), nullptr);
}

TEST(TVoid, GrowthBeyondI32FailsAndKeepsTheBytes)
{
    TVoid v;
    ASSERT_TRUE(v.Assign("xyz", 3));
    // Growth past the i32 range must fail and leave the three bytes in place.
    EXPECT_FALSE(v.Grow(INT32_MAX));
    EXPECT_FALSE(v.Append("q", INT32_MAX));
    EXPECT_EQ(Bytes(v), (std::vector<unsigned char>{'x', 'y', 'z'}));
}

TEST(TArray, AddGrowsInWholeDeltasWithZeroedItems)
{
    // The item size is 2 bytes and the delta is 1024 items, so the first Add reserves exactly one
    // delta.
    TArray a(2, 1024);
    auto* first = static_cast<uint16_t*>(a.Add(1));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, 0);
    EXPECT_EQ(a.Capacity(), 1024);
    EXPECT_EQ(a.Count(), 1);
    *first = 0xABCD;

    // There are 1101 items in all, and the capacity rounds up to the next whole delta: 2048 items,
    // which is 4096 bytes.
    auto* more = static_cast<uint16_t*>(a.Add(1100));
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(a.Capacity(), 2048);
    EXPECT_EQ(a.Count(), 1101);
    EXPECT_EQ(a.Storage().Size(), 2048 * 2);
    EXPECT_EQ(*static_cast<uint16_t*>(a.Item(0)), 0xABCD);
    for (int i = 0; i < 1100; ++i)
        ASSERT_EQ(more[i], 0) << i;

    // With delta 0 the array can never grow, so Add fails and nothing changes.
    TArray noDelta(2, 0);
    EXPECT_EQ(noDelta.Add(1), nullptr);
    EXPECT_EQ(noDelta.Capacity(), 0);
    EXPECT_EQ(noDelta.Count(), 0);
    // Adding zero items gives null rather than a pointer to the end.
    EXPECT_EQ(a.Add(0), nullptr);
}

// Sizes that cannot be held in i32 bytes fail and leave the items as they
// were (a wrapped product must never free the storage and report success).
TEST(TArray, OversizedAddFailsAndKeepsTheItems)
{
    struct Case {
        int32_t itemSize, delta, n;
    } cases[] = {
        {1 << 20, 8, 4096},     // capacity x itemSize beyond 2^31
        {1 << 20, 8, 2048},     // exactly 2^31 bytes
        {4, 1024, INT32_MAX},   // count + n beyond i32
        {1, 1024, INT32_MAX - 1}, // rounding up to a delta beyond i32
    };
    // Each case first fills one delta with 2 items marked 0x5A. The marks make any change to the
    // storage, or its release, show up after the failed Add.
    for (const Case& c : cases) {
        TArray a(c.itemSize, c.delta);
        ASSERT_NE(a.Add(2), nullptr);
        std::memset(a.Item(0), 0x5A, size_t(c.itemSize) * 2);
        const std::vector<unsigned char> before = Bytes(a.Storage());
        EXPECT_EQ(a.Add(c.n), nullptr) << c.itemSize << " " << c.n;
        EXPECT_EQ(a.Count(), 2);
        EXPECT_EQ(a.Capacity(), c.delta);
        EXPECT_EQ(Bytes(a.Storage()), before);
    }
}

TEST(TArray, RemoveLastTrimsByWholeDeltas)
{
    struct Case {
        int32_t delta, add, remove;
        bool result;
        int32_t count, capacity;
    } cases[] = {
        {8, 10, 3, true, 7, 8},     // 16 - 8 x (9 div 8)
        {8, 10, 1, true, 9, 16},    // no trim
        {8, 10, 0, true, 10, 16},
        {8, 10, -1, true, 0, 0},    // all
        {8, 10, 10, true, 0, 0},
        {8, 16, 9, true, 7, 8},
        {8, 24, 20, true, 4, 8},    // 24 - 8 x (20 div 8)
        {1024, 1101, 100, true, 1001, 1024},
    };
    for (const Case& c : cases) {
        TArray a(4, c.delta);
        ASSERT_NE(a.Add(c.add), nullptr);
        FillIndices(a);
        EXPECT_EQ(a.RemoveLast(c.remove), c.result) << c.add << " - " << c.remove;
        EXPECT_EQ(a.Count(), c.count) << c.add << " - " << c.remove;
        EXPECT_EQ(a.Capacity(), c.capacity) << c.add << " - " << c.remove;
        EXPECT_EQ(a.Storage().Size(), c.capacity * 4);
        // Checks that every slot emptied by the removal was zeroed, up to the capacity that
        // remains.
        EXPECT_TRUE(VacatedAreZero(a, c.add)) << c.add << " - " << c.remove;
        for (int32_t i = 0; i < a.Count(); ++i)
            ASSERT_EQ(*static_cast<int32_t*>(a.Item(i)), i);
    }

    TArray cleared(4, 8);
    cleared.Add(3);
    cleared.Clear();
    // After Clear there is nothing to remove, so RemoveLast fails, and Item(0) is out of range.
    EXPECT_FALSE(cleared.RemoveLast(1));
    EXPECT_EQ(cleared.Item(0), nullptr);
}

TEST(TArray, ItemAndDeleteRanges)
{
    TArray empty(4, 8);
    EXPECT_EQ(empty.Item(0), nullptr);

    struct Case {
        int32_t count, index, n;
        bool result;
        std::vector<int32_t> left;
    } cases[] = {
        {5, 2, 10, true, {0, 1}},
        {3, 1, 1, true, {0, 2}},
        {5, 5, 1, false, {0, 1, 2, 3, 4}},
        {5, -1, 1, false, {0, 1, 2, 3, 4}},
        {5, 1, -1, true, {0}},
        {5, 0, 0, true, {0, 1, 2, 3, 4}},
        {5, 0, 5, true, {}},
        {5, 1, 3, true, {0, 4}},
        {5, 3, INT32_MAX, true, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        TArray a(4, 8);
        a.Add(c.count);
        FillIndices(a);
        // Index Count and index -1 are both out of range and give null.
        EXPECT_EQ(a.Item(a.Count()), nullptr);
        EXPECT_EQ(a.Item(-1), nullptr);
        EXPECT_EQ(a.Delete(c.index, c.n), c.result) << c.index << "," << c.n;
        EXPECT_EQ(Items(a), c.left) << c.index << "," << c.n;
        if (a.Count() > 0) {
            EXPECT_TRUE(VacatedAreZero(a, c.count));
        }
    }
}

TEST(TArrayData, FindsRemovesAndOwns)
{
    int a = 1, b = 2, c = 3;
    {
        // Not the owner: pointers to stack objects must never be freed.
        TArrayData list(false);
        // Add returns the new item's index. After four adds the capacity is 8.
        EXPECT_EQ(list.Add(&a), 0);
        EXPECT_EQ(list.Add(&b), 1);
        EXPECT_EQ(list.Add(&a), 2);
        EXPECT_EQ(list.Add(&c), 3);
        EXPECT_EQ(list.Capacity(), 8);
        EXPECT_EQ(list.IndexOf(&a), 0);
        // Only the first match is removed: the second &a moves down to index 1.
        EXPECT_TRUE(list.Remove(&a));
        EXPECT_EQ(list.Get(0), &b);
        EXPECT_EQ(list.Get(1), &a);
        EXPECT_EQ(list.IndexOf(&a), 1);
        // A pointer that is not in the list cannot be removed.
        EXPECT_FALSE(list.Remove(&list));
        EXPECT_EQ(list.Get(3), nullptr);
        EXPECT_EQ(list.Get(-1), nullptr);
        EXPECT_TRUE(list.Delete(2));
        EXPECT_EQ(list.Count(), 2);
    }

    TArrayData owned(true);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(owned.Add(std::malloc(16)), i);
    EXPECT_EQ(owned.Capacity(), 16);
    // The range runs past the end and is cut at the count. The freed slots read as null, but the
    // count stays at 10.
    owned.FreeItems(8, 100); // cut to the end
    EXPECT_EQ(owned.Get(8), nullptr);
    EXPECT_EQ(owned.Get(9), nullptr);
    EXPECT_NE(owned.Get(7), nullptr);
    EXPECT_EQ(owned.Count(), 10);
    EXPECT_TRUE(owned.Delete(0));
    EXPECT_EQ(owned.Count(), 9);
    // The rest is freed by the destructor.
}
