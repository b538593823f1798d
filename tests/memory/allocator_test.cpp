/*
 * Checks where MKallocI and MKreallocI put a block, which bytes survive or are zeroed, and that a
 * failed or refused request returns null and leaves the old block usable. A test learns a block's
 * store by asking isPooled first and otherwise decoding the 16 bytes in front of it, so the tests
 * depend on that header's exact layout. System failures are provoked by scoped objects, hence the
 * inner braces in several tests. Pool chunks are shared by the tests of one process, so the tests
 * that count chunk capacities free their blocks and call MKOptimizeSmallBlockUsage(0) before they
 * end.
 */
#include <docrt/memory.h>

#include "memory/allocator_internal.h"
#include "support/fault.h"
#include "memory/class_allocators.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using docrt::mem::chunkCapacityOf;
using docrt::mem::isPooled;
using docrt::mem::usableSize;
using docrt::test::FailAllocation;
using docrt::test::FailCall;
using Table = docrt::sys::Table;

// Mirror of the 16 bytes the allocator keeps in front of a block outside the pools. Field order
// and widths must match the allocator's, because headerOf copies the bytes straight into it.
struct Header {
    std::uint8_t kind;
    std::uint8_t zero;
    std::uint16_t flags;
    std::uint32_t requested;
    // Counts the header too: size + 16 on the heap and in local memory, and that sum rounded up to
    // 4096 in virtual memory. 100 bytes give 116, or 4096 when virtual.
    std::uint32_t obtained;
    std::uint32_t marker;
};

// Valid only for a block that is not pooled. The copy through memcpy avoids reading the bytes
// through a pointer of another type.
Header headerOf(const void* block) {
    Header h;
    std::memcpy(&h, static_cast<const unsigned char*>(block) - 16, 16);
    return h;
}

// True when n is 0, so resize cases that only shrink pass with no tail to look at.
bool allZero(const void* block, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Where a block went: 0 = pool, else the header's kind.
int storeOf(const void* block) {
    // The order matters: a pooled block has no header, and the bytes before it would be misread as
    // a kind.
    return isPooled(block) ? 0 : headerOf(block).kind;
}

// Flags 1, 2 and 3 name a store, while 255 and 4 let the size decide. Rows with store 0 or -1
// ignore the last two fields.
struct PlacementCase {
    ULONG size;
    ULONG flags;
    int store;      // 0 pool, 1 heap, 2 local, 3 virtual, -1 refused
    bool automatic; // header flag bit 0 (header blocks only)
    ULONG obtained; // header blocks: bytes obtained
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, PutsTheBlockInTheDocumentedStore) {
    const PlacementCase& c = GetParam();
    void* block = MKallocI(c.size, c.flags);
    // A refused request has no block to inspect or free, so the case ends here.
    if (c.store < 0) {
        EXPECT_EQ(block, nullptr);
        return;
    }
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(storeOf(block), c.store);
    if (c.store == 0) {
        // Rounding to 4 is enough for the pooled sizes listed below (0, 100 and 1024); the coarser
        // steps above 128 bytes are covered by the SizeClasses test. A request for 0 bytes still
        // gets a slot of 4.
        EXPECT_EQ(usableSize(block), c.size == 0 ? 4u : (c.size + 3) & ~3u);
    } else {
        const Header h = headerOf(block);
        EXPECT_EQ(h.zero, 0);
        EXPECT_EQ(h.flags, c.automatic ? 1 : 0);
        EXPECT_EQ(h.requested, c.size);
        EXPECT_EQ(h.obtained, c.obtained);
        EXPECT_EQ(h.marker, 0xFFFFFFFFu);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u);
    }
    EXPECT_TRUE(allZero(block, c.size));
    MKfree(block);
}

// The rows sit on the borders of the automatic rule: 1024 is the last pooled size, and size + 16
// decides the rest, so 65519 (65535 in all) stays local and 65520 (65536) goes to virtual memory.
// Bit 31 does not change the store. The huge sizes must be refused because 32-bit sums would wrap:
// 0xFFFFFFF0 + 16 becomes 0, and 0xFFFFF000 + 16 passes 4 GiB once rounded up to a page.
INSTANTIATE_TEST_SUITE_P(
    Stores, Placement,
    ::testing::Values(
        PlacementCase{0, 255, 0, true, 0}, PlacementCase{0, 1, 1, false, 16},
        PlacementCase{1024, 255, 0, true, 0}, PlacementCase{1025, 255, 2, true, 1041},
        PlacementCase{65519, 255, 2, true, 65535}, PlacementCase{65520, 255, 3, true, 65536},
        PlacementCase{100, 4, 0, true, 0}, PlacementCase{2000, 4, 2, true, 2016},
        PlacementCase{100, 1, 1, false, 116}, PlacementCase{100, 2, 2, false, 116},
        PlacementCase{100, 3, 3, false, 4096}, PlacementCase{100000, 3, 3, false, 102400},
        PlacementCase{100, 0x80000001u, 1, false, 116}, PlacementCase{100, 0, -1, false, 0},
        PlacementCase{100, 5, -1, false, 0}, PlacementCase{100, 7, -1, false, 0},
        PlacementCase{100, 254, -1, false, 0}, PlacementCase{0xFFFFFFF0u, 1, -1, false, 0},
        PlacementCase{0xFFFFFFF0u, 2, -1, false, 0}, PlacementCase{0xFFFFFFF0u, 255, -1, false, 0},
        PlacementCase{0xFFFFF000u, 3, -1, false, 0}));

TEST(SizeClasses, RoundEveryPooledSizeToItsClass) {
    for (ULONG n = 1; n <= 1024; ++n) {
        void* block = MKallocI(n, 255);
        ASSERT_NE(block, nullptr);
        // Classes step by 4 up to 128 bytes, by 8 up to 256 and by 16 up to 1024. So 129 gets 136,
        // 257 gets 272 and 1000 gets 1008.
        const ULONG expected = n <= 128   ? (n + 3) & ~3u
                               : n <= 256 ? (n + 7) & ~7u
                                          : (n + 15) & ~15u;
        EXPECT_EQ(usableSize(block), expected) << "size " << n;
        // Checks the whole slot, not just the n bytes asked for.
        EXPECT_TRUE(allZero(block, expected));
        MKfree(block);
    }
}

TEST(Pool, ReusesTheMostRecentlyFreedBlockZeroed) {
    auto* a = static_cast<unsigned char*>(MKallocI(40, 255));
    auto* b = static_cast<unsigned char*>(MKallocI(40, 255));
    std::memset(a, 0xAB, 40);
    std::memset(b, 0xCD, 40);
    MKfree(a);
    MKfree(b);
    // The last block freed comes back first, and 37 rounds up to the same 40-byte class. Flags 4
    // draw from the same free slots as 255.
    EXPECT_EQ(MKallocI(37, 255), b);
    EXPECT_EQ(MKallocI(40, 4), a);
    // Both slots were filled with nonzero bytes before being freed, so zeros here prove that reuse
    // clears them.
    EXPECT_TRUE(allZero(a, 40));
    EXPECT_TRUE(allZero(b, 40));
    MKfree(a);
    MKfree(b);
}

TEST(Pool, FreeingNullOrAFreedBlockTwiceIsHarmless) {
    MKfree(nullptr);
    void* a = MKallocI(24, 255);
    void* b = MKallocI(24, 255);
    MKfree(a);
    MKfree(b);
    void* c = MKallocI(24, 255);
    void* d = MKallocI(24, 255);
    // Both freed slots must be handed out separately; a damaged free list could return one of them
    // twice.
    EXPECT_NE(c, d);
    MKfree(c);
    MKfree(d);
}

TEST(Pool, ChunksDoubleAndAreReleasedWhenWhollyFree) {
    // Block size 1008 is used by no other test.
    std::vector<void*> blocks;
    // The first chunk has 256 slots, so the 257th block forces a second one, with twice as many.
    for (int i = 0; i < 256 + 1; ++i)
        blocks.push_back(MKallocI(1000, 255));
    EXPECT_EQ(chunkCapacityOf(blocks.front()), 256u);
    EXPECT_EQ(chunkCapacityOf(blocks.back()), 512u);

    // Free the first chunk's blocks only: it goes, the second stays.
    for (int i = 0; i < 256; ++i)
        MKfree(blocks[static_cast<std::size_t>(i)]);
    // Without this call the next request would reuse the slot freed last, which lies in the
    // 256-slot chunk.
    MKOptimizeSmallBlockUsage(0);
    void* next = MKallocI(1000, 255);
    EXPECT_EQ(chunkCapacityOf(next), 512u); // carved from the surviving head chunk
    MKfree(next);
    MKfree(blocks.back());

    // With no block left in use the remaining chunk goes as well, and the doubling starts over at
    // 256.
    MKOptimizeSmallBlockUsage(0);
    void* fresh = MKallocI(1000, 255);
    EXPECT_EQ(chunkCapacityOf(fresh), 256u);
    EXPECT_TRUE(allZero(fresh, 1008));
    MKfree(fresh);
    MKOptimizeSmallBlockUsage(0);
}

TEST(Pool, LargestClassCapacityStopsAt8192Slots) {
    // Chunks of block size 1024 hold 256, 512, ... slots until the next
    // doubling would pass 16 MiB; from then on every chunk has 8192.
    const ULONG expected[] = {256, 512, 1024, 2048, 4096, 8192, 8192};
    std::vector<void*> blocks;
    // Blocks stay allocated until the end, so each chunk fills up before the next one opens. In
    // all 24320 blocks are live, close to 24 MiB.
    for (ULONG capacity : expected) {
        for (ULONG i = 0; i < capacity; ++i) {
            void* b = MKallocI(1024, 255);
            ASSERT_NE(b, nullptr);
            // The first slot shows that a new chunk opened exactly when the previous one ran out,
            // the last that it holds no fewer slots than expected.
            if (i == 0 || i == capacity - 1) {
                EXPECT_EQ(chunkCapacityOf(b), capacity);
            }
            blocks.push_back(b);
        }
    }
    for (void* b : blocks)
        MKfree(b);
    MKOptimizeSmallBlockUsage(0);
}

TEST(Pool, FailedChunkCreationYieldsNull) {
    // Block size 1016 is used by no other test: its class has no chunk yet.
    FailAllocation fail(2); // 1: the request itself, 2: its chunk
    // Null is expected only while the class has no free slot: a request served from an existing
    // chunk would never reach the second allocation.
    EXPECT_EQ(MKallocI(1010, 255), nullptr);
}

struct ResizeCase {
    const char* name;
    ULONG size;
    ULONG flags;
    ULONG newSize;
    ULONG newFlags;
    int same; // 1 same pointer, 0 moved, -1 either (the system decides)
    int newStore;
    bool automatic;
    ULONG obtained; // header blocks
};

class Resize : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(Resize, MovesOrKeepsTheBlockAndItsBytes) {
    const ResizeCase& c = GetParam();
    auto* block = static_cast<unsigned char*>(MKallocI(c.size, c.flags));
    ASSERT_NE(block, nullptr);
    // Only the bytes common to the old and new size must survive the resize.
    const ULONG fill = c.size < c.newSize ? c.size : c.newSize;
    for (ULONG i = 0; i < c.size; ++i)
        block[i] = static_cast<unsigned char>(i * 7 + 1);

    // From here on only `result` may be read or freed; `block` may already be released and serves
    // just for comparing addresses.
    auto* result = static_cast<unsigned char*>(MKreallocI(block, c.newSize, c.newFlags));
    ASSERT_NE(result, nullptr);
    if (c.same >= 0) {
        EXPECT_EQ(result == block, c.same == 1);
    }
    EXPECT_EQ(storeOf(result), c.newStore);
    for (ULONG i = 0; i < fill; ++i)
        ASSERT_EQ(result[i], static_cast<unsigned char>(i * 7 + 1)) << "byte " << i;
    // A virtual block resized in place has none of its bytes zeroed, so the tail is checked only
    // in the other cases.
    if (c.newStore != 3 || c.same != 1) {
        EXPECT_TRUE(allZero(result + fill, c.newSize - fill));
    }
    if (c.newStore != 0) {
        const Header h = headerOf(result);
        EXPECT_EQ(h.requested, c.newSize);
        EXPECT_EQ(h.obtained, c.obtained);
        EXPECT_EQ(h.flags, c.automatic ? 1 : 0);
        EXPECT_EQ(h.marker, 0xFFFFFFFFu);
    }
    MKfree(result);
}

// With flags 0 a block placed automatically chooses its store again by the new size, while one
// placed by name stays in its store. Bit 31 together with kind 3 forces a move even where the
// block would fit: 50000 + 16 takes 13 pages, 53248 bytes, instead of the 102400 kept by the
// shrink in place.
INSTANTIATE_TEST_SUITE_P(
    Blocks, Resize,
    ::testing::Values(
        ResizeCase{"PooledWithinItsSlot", 10, 255, 12, 0, 1, 0, true, 0},
        ResizeCase{"PooledToTheNextClass", 10, 255, 13, 0, 0, 0, true, 0},
        ResizeCase{"PooledToLocal", 100, 255, 5000, 0, 0, 2, true, 5016},
        // Moved to a store the caller names, a block placed automatically
        // keeps its mark (pooled blocks always count as placed so).
        ResizeCase{"PooledToHeap", 100, 255, 200, 1, 0, 1, true, 216},
        ResizeCase{"AutomaticLocalToHeap", 2000, 255, 96, 1, 0, 1, true, 112},
        ResizeCase{"AutomaticLocalToVirtual", 2000, 255, 3000, 3, 0, 3, true, 4096},
        ResizeCase{"NamedLocalToHeap", 2000, 2, 96, 1, 0, 1, false, 112},
        ResizeCase{"PooledWithKind4AboveThePool", 100, 255, 2000, 4, 0, 2, true, 2016},
        ResizeCase{"HeaderBlockWith255AlwaysMoves", 2000, 2, 2000, 255, 0, 2, true, 2016},
        ResizeCase{"HeapStaysHeap", 100, 1, 5000, 0, -1, 1, false, 5016},
        ResizeCase{"LocalStaysLocal", 2000, 2, 3000, 0, -1, 2, false, 3016},
        ResizeCase{"LocalToPoolWithFlags4", 2000, 2, 100, 4, 0, 0, true, 0},
        ResizeCase{"AutomaticLocalBackToPool", 2000, 255, 100, 0, 0, 0, true, 0},
        ResizeCase{"VirtualShrinksInPlace", 100000, 3, 50000, 0, 1, 3, false, 102400},
        ResizeCase{"VirtualShrinkWithBit31Moves", 100000, 3, 50000, 0x80000003u, 0, 3, false,
                   53248},
        ResizeCase{"AutomaticVirtualToLocal", 100000, 255, 50000, 0, 0, 2, true, 50016},
        ResizeCase{"VirtualGrowsPastItsPages", 5000, 3, 9000, 0, -1, 3, false, 12288}),
    [](const ::testing::TestParamInfo<ResizeCase>& p) { return p.param.name; });

// Flags 0 are refused by MKallocI, but on a null block MKreallocI treats them as automatic
// placement: 2000 bytes go to local memory with the mark set. Flags 7 stay refused.
TEST(Resize, NullBlockAllocatesAutomaticallyWhenFlagsAreZero) {
    void* block = MKreallocI(nullptr, 2000, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(storeOf(block), 2);
    EXPECT_EQ(headerOf(block).flags, 1);
    MKfree(block);
    EXPECT_EQ(MKreallocI(nullptr, 10, 7), nullptr);
}

TEST(Resize, ToZeroKeepsAPooledBlockAndClearsAllButItsFirstByte) {
    auto* block = static_cast<unsigned char*>(MKallocI(16, 255));
    std::memset(block, 0x5A, 16);
    EXPECT_EQ(MKreallocI(block, 0, 0), block);
    EXPECT_EQ(block[0], 0x5A);
    // The clearing runs to the end of the 16-byte slot, unlike a shrink in virtual memory, which
    // leaves the old bytes alone.
    EXPECT_TRUE(allZero(block + 1, 15));
    MKfree(block);
}

TEST(Resize, InPlaceVirtualResizeKeepsOldBytesBeyondTheShrink) {
    auto* block = static_cast<unsigned char*>(MKallocI(100000, 3));
    // The pattern runs from 1 to 251 and never gives 0, so a zeroed byte cannot pass for a kept
    // one.
    for (ULONG i = 0; i < 100000; ++i)
        block[i] = static_cast<unsigned char>(i % 251 + 1);
    ASSERT_EQ(MKreallocI(block, 50000, 0), block);
    // 90000 + 16 still fits in the 102400 bytes obtained at first, so growing again needs no new
    // pages and brings the old bytes back into view.
    ASSERT_EQ(MKreallocI(block, 90000, 0), block);
    EXPECT_EQ(headerOf(block).obtained, 102400u);
    for (ULONG i = 50000; i < 90000; ++i)
        ASSERT_EQ(block[i], static_cast<unsigned char>(i % 251 + 1)) << "byte " << i;
    MKfree(block);
}

TEST(Resize, ABlockMovedToANamedStoreStillFollowsTheAutomaticRule) {
    // Moved to the heap with flags 1, a block placed automatically keeps its
    // mark, so flags 0 choose its store again by size: 279799 bytes go to
    // virtual memory, and the two resizes after it stay in place there,
    // zeroing nothing: bytes past 145914 keep what they held.
    auto* block = static_cast<unsigned char*>(MKallocI(2000, 255));
    ASSERT_NE(block, nullptr);
    block = static_cast<unsigned char*>(MKreallocI(block, 96, 1));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(storeOf(block), 1);
    EXPECT_EQ(headerOf(block).flags, 1);
    unsigned char* inVirtual = nullptr;
    // Each size plus 16 is at least 65536, so the automatic rule picks virtual memory every time,
    // and the last two fit in the 282624 bytes obtained for the first.
    for (ULONG size : {279799u, 145914u, 220107u}) {
        block = static_cast<unsigned char*>(MKreallocI(block, size, 0));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(storeOf(block), 3) << size;
        EXPECT_EQ(headerOf(block).flags, 1) << size;
        EXPECT_EQ(headerOf(block).obtained, 282624u) << size; // 279815 rounded to 4096
        if (size == 279799u) {
            inVirtual = block;
            std::memset(block, 0xAA, size);
        } else {
            EXPECT_EQ(block, inVirtual) << size;
        }
    }
    for (ULONG i = 145914; i < 220107; ++i)
        ASSERT_EQ(block[i], 0xAA) << "byte " << i;
    MKfree(block);
}

TEST(Resize, GrowingAVirtualBlockAfterAnInPlaceShrinkShowsZeros) {
    // Bytes an in-place shrink left behind must not come back as data,
    // whichever way the platform grows the block (remapping or a fresh block).
    for (bool remap : {true, false}) {
        auto* block = static_cast<unsigned char*>(MKallocI(100000, 3));
        std::memset(block, 0x6B, 100000);
        // After this shrink the header records 50000 bytes, yet the pages still hold 0x6B up to
        // byte 99999. The growth below has to treat only the first 50000 as data.
        ASSERT_EQ(MKreallocI(block, 50000, 0), block);
        unsigned char* grown;
        if (remap) {
            grown = static_cast<unsigned char*>(MKreallocI(block, 300000, 0));
        } else {
            // With the remapping refused, the allocator must take a fresh block and copy. Both
            // routes have to give the same result.
            FailCall<&Table::VirtualResizeMove> fail(1, ERROR_NOT_ENOUGH_MEMORY);
            grown = static_cast<unsigned char*>(MKreallocI(block, 300000, 0));
        }
        ASSERT_NE(grown, nullptr);
        // 300000 + 16 rounded up to 4096 is 74 pages, 303104 bytes.
        EXPECT_EQ(headerOf(grown).obtained, 303104u);
        EXPECT_EQ(headerOf(grown).requested, 300000u);
        EXPECT_EQ(grown[49999], 0x6B);
        EXPECT_TRUE(allZero(grown + 50000, 250000)) << "remap " << remap;
        MKfree(grown);
    }
}

TEST(Resize, FailedVirtualGrowthLeavesTheBlockValid) {
    auto* block = static_cast<unsigned char*>(MKallocI(70000, 255));
    block[69999] = 3;
    {
        FailCall<&Table::VirtualResizeMove> remap(1, ERROR_NOT_ENOUGH_MEMORY);
        // Both routes have to fail: with only the remapping refused, the resize would succeed
        // through a fresh block.
        FailCall<&Table::VirtualAlloc> fresh(1, ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(MKreallocI(block, 140000, 0), nullptr);
    }
    EXPECT_EQ(block[69999], 3);
    EXPECT_EQ(headerOf(block).requested, 70000u);
    MKfree(block);
}

TEST(Resize, RefusedTargetsLeaveTheBlockUntouched) {
    for (ULONG flags : {5u, 7u, 200u, 254u}) {
        auto* block = static_cast<unsigned char*>(MKallocI(2000, 2));
        block[0] = 42;
        // A null result leaves ownership with the caller, so the old block must keep its bytes and
        // header and still be freed.
        EXPECT_EQ(MKreallocI(block, 3000, flags), nullptr) << "flags " << flags;
        EXPECT_EQ(block[0], 42);
        EXPECT_EQ(headerOf(block).requested, 2000u);
        MKfree(block);
    }
    auto* block = static_cast<unsigned char*>(MKallocI(100, 1));
    // Adding the 16-byte header to this size would wrap to 0 in 32 bits, so it has to be refused
    // before any system call could shrink the block.
    EXPECT_EQ(MKreallocI(block, 0xFFFFFFF0u, 0), nullptr);
    MKfree(block);
}

TEST(Resize, LocalFallsBackToAFreshBlockWhenResizeInPlaceFails) {
    auto* block = static_cast<unsigned char*>(MKallocI(2000, 2));
    std::memset(block, 0x11, 2000);
    {
        FailCall<&Table::LocalReAlloc> failResize(1, ERROR_NOT_ENOUGH_MEMORY);
        auto* moved = static_cast<unsigned char*>(MKreallocI(block, 4000, 0));
        ASSERT_NE(moved, nullptr);
        // Proves that the resize in place was tried, so the block really came through the
        // fallback.
        EXPECT_EQ(failResize.calls(), 1);
        EXPECT_EQ(moved[1999], 0x11);
        EXPECT_TRUE(allZero(moved + 2000, 2000));
        // The successful move released the old block; the second half works on the new one.
        block = moved;
    }
    {
        FailCall<&Table::LocalReAlloc> failResize(1, ERROR_NOT_ENOUGH_MEMORY);
        FailCall<&Table::LocalAlloc> failAlloc(1, ERROR_NOT_ENOUGH_MEMORY);
        // With the fallback failing as well, the 4000-byte block must survive unchanged.
        EXPECT_EQ(MKreallocI(block, 8000, 0), nullptr);
        EXPECT_EQ(block[0], 0x11);
        EXPECT_EQ(headerOf(block).requested, 4000u);
    }
    MKfree(block);
}

TEST(Resize, FailedMovesLeaveTheOldBlockValid) {
    auto* pooled = static_cast<unsigned char*>(MKallocI(20, 255));
    pooled[0] = 9;
    {
        // The failure has to last over both resizes, one within the pools and one from the pools
        // to local memory.
        FailAllocation fail(1, true);
        EXPECT_EQ(MKreallocI(pooled, 500, 0), nullptr);
        EXPECT_EQ(MKreallocI(pooled, 5000, 0), nullptr);
    }
    EXPECT_EQ(pooled[0], 9);
    MKfree(pooled);

    auto* heap = static_cast<unsigned char*>(MKallocI(200, 1));
    heap[0] = 7;
    {
        FailCall<&Table::HeapReAlloc> fail(1, ERROR_NOT_ENOUGH_MEMORY);
        // A heap block gets no second try: a failed HeapReAlloc alone gives null, whereas a local
        // block falls back to a fresh one.
        EXPECT_EQ(MKreallocI(heap, 400, 0), nullptr);
    }
    EXPECT_EQ(heap[0], 7);
    MKfree(heap);
}

TEST(Stores, FailuresOfTheSystemYieldNull) {
    {
        FailCall<&Table::HeapAlloc> fail(1, ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(MKallocI(10, 1), nullptr);
    }
    {
        FailCall<&Table::LocalAlloc> fail(1, ERROR_NOT_ENOUGH_MEMORY);
        // Automatic placement does not try another store when the one chosen by size fails; the
        // same holds for virtual memory below.
        EXPECT_EQ(MKallocI(2000, 255), nullptr);
    }
    {
        FailCall<&Table::VirtualAlloc> fail(1, ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(MKallocI(100000, 255), nullptr);
    }
}

TEST(Stores, UnknownKindInAHeaderIsNeitherReleasedNorResized) {
    alignas(16) unsigned char fake[48] = {};
    // Kind 9 matches no store. The bytes live on the stack, so releasing or resizing them through
    // any store would be an error; the calls must leave them alone.
    const Header h{9, 0, 0, 32, 48, 0xFFFFFFFFu};
    std::memcpy(fake, &h, 16);
    MKfree(fake + 16);
    EXPECT_EQ(MKreallocI(fake + 16, 64, 0), nullptr);
    EXPECT_EQ(MKreallocI(fake + 16, 16, 9), nullptr);
    EXPECT_EQ(headerOf(fake + 16).kind, 9);
}

struct Widget {
    // The initial value shows that the constructor ran on the memory the class allocator returned.
    int value = 5;
    DOCRT_CLASS_ALLOCATORS;
};
DOCRT_DEFINE_CLASS_ALLOCATORS(Widget)

TEST(ClassAllocators, ComeFromThePoolsAndReturnNullInsteadOfThrowing) {
    Widget* w = new Widget;
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(isPooled(w));
    EXPECT_EQ(w->value, 5);
    delete w;
    Widget* many = new Widget[300];
    ASSERT_NE(many, nullptr);
    // 300 objects of 4 bytes take 1200 bytes, above the 1024 the pools serve.
    EXPECT_FALSE(isPooled(many));
    delete[] many;

    FailAllocation fail(1, true);
    // A new expression tests for null and skips the constructor only if the operator new it calls
    // is declared non-throwing, so the class's forms must keep that declaration.
    EXPECT_EQ(new Widget, nullptr);
    EXPECT_EQ(new Widget[4], nullptr);
}

// The forms a host's code may put in front of a class (std::nothrow, MFC's
// DEBUG_NEW, the C run-time's debug heap) allocate as the plain form does;
// placement constructs where it is told.
TEST(ClassAllocators, EveryFormOfNewIsThePlainOne) {
    // An operator new declared in a class hides the global ones, so each form used here, placement
    // included, has to be declared by the class itself.
    Widget* single[] = {new (std::nothrow) Widget, new (__FILE__, __LINE__) Widget,
                        new (1, __FILE__, __LINE__) Widget};
    for (Widget* w : single) {
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(isPooled(w));
        EXPECT_EQ(w->value, 5);
        delete w;
    }
    Widget* arrays[] = {new (std::nothrow) Widget[300], new (__FILE__, __LINE__) Widget[300],
                        new (1, __FILE__, __LINE__) Widget[300]};
    for (Widget* many : arrays) {
        ASSERT_NE(many, nullptr);
        EXPECT_FALSE(isPooled(many));
        EXPECT_EQ(many[299].value, 5);
        delete[] many;
    }

    alignas(Widget) unsigned char room[2 * sizeof(Widget)] = {};
    Widget* placed = new (room) Widget;
    EXPECT_EQ(static_cast<void*>(placed), room);
    EXPECT_EQ(placed->value, 5);
    // The object lives in a stack array, so only its destructor may run; a delete would hand the
    // array to the allocator.
    placed->~Widget();

    FailAllocation fail(1, true);
    EXPECT_EQ(new (std::nothrow) Widget, nullptr);
    EXPECT_EQ(new (__FILE__, __LINE__) Widget[4], nullptr);
    EXPECT_EQ(new (1, __FILE__, __LINE__) Widget, nullptr);
}

} // namespace
