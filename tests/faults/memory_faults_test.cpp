// Every allocation of the memory manager made to fail in turn: the first,
// the second, ... failable call (system store or pool chunk), once and from
// then on. A failure must be a null result with the old block untouched and
// still owned; a success must hold zeros where the contract says so; and the
// manager must work normally afterwards. Leaks show up under LSan.
#include <docrt/memory.h>

#include "memory/allocator_internal.h"
#include "support/fault.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace {

using docrt::test::FailNth;
using docrt::test::forEachFault;

bool allBytes(const void* p, ULONG n, unsigned char value) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (ULONG i = 0; i < n; ++i) {
        if (b[i] != value) return false;
    }
    return true;
}

void fill(void* p, ULONG n, unsigned char value) {
    auto* b = static_cast<unsigned char*>(p);
    for (ULONG i = 0; i < n; ++i)
        b[i] = value;
}

struct AllocCase {
    ULONG size;
    ULONG flags;
    friend void PrintTo(const AllocCase& c, std::ostream* os) {
        *os << c.size << " bytes, flags " << c.flags;
    }
};

class AllocFaults : public ::testing::TestWithParam<std::tuple<AllocCase, bool>> {};

// One allocation of every kind and size band; a failed one is null, a later
// one of the same request succeeds with zeros.
TEST_P(AllocFaults, FailedAllocationIsNullAndTheNextOneWorks) {
    const AllocCase c = std::get<0>(GetParam());
    const bool persistent = std::get<1>(GetParam());
    const int runs = forEachFault([&](int n) {
        FailNth fail(n, persistent);
        void* p = MKallocI(c.size, c.flags);
        fail.disarm();
        if (fail.fired()) {
            EXPECT_EQ(p, nullptr) << "n=" << n;
        } else {
            EXPECT_NE(p, nullptr);
        }
        MKfree(p);
        void* again = MKallocI(c.size, c.flags);
        EXPECT_NE(again, nullptr) << "n=" << n;
        if (again) {
            EXPECT_TRUE(allBytes(again, c.size, 0)) << "n=" << n;
        }
        MKfree(again);
        return fail.fired();
    });
    EXPECT_GT(runs, 1) << "the allocation made no failable call";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AllocFaults,
    ::testing::Combine(::testing::Values(AllocCase{0, 255}, AllocCase{24, 4}, AllocCase{1024, 255},
                                         AllocCase{1025, 255}, AllocCase{100, 1}, AllocCase{100, 2},
                                         AllocCase{100, 3}, AllocCase{70000, 255}),
                       ::testing::Bool()));

// Many pooled blocks of one class: some allocations need a new chunk. A
// failure anywhere gives null for that request only; every block handed out
// is zero-filled and distinct, and all of them go back.
TEST(PoolFaults, ChunkCreationFailureRefusesOnlyThatRequest) {
    constexpr int kBlocks = 300;
    constexpr ULONG kSize = 1000;
    forEachFault([&](int n) {
        std::vector<void*> blocks;
        FailNth fail(n);
        for (int i = 0; i < kBlocks; ++i) {
            void* p = MKallocI(kSize, 255);
            if (p) {
                EXPECT_TRUE(allBytes(p, kSize, 0));
                fill(p, kSize, static_cast<unsigned char>(i + 1));
                blocks.push_back(p);
            }
        }
        fail.disarm();
        EXPECT_EQ(blocks.size(), static_cast<std::size_t>(kBlocks - fail.failures()));
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            // Nobody else wrote into a block: no block was handed out twice.
            const auto tag = static_cast<const unsigned char*>(blocks[i])[0];
            EXPECT_TRUE(allBytes(blocks[i], kSize, tag)) << "n=" << n;
        }
        void* extra = MKallocI(kSize, 255);
        EXPECT_NE(extra, nullptr);
        MKfree(extra);
        for (void* p : blocks)
            MKfree(p);
        return fail.fired();
    });
    MKOptimizeSmallBlockUsage(0);
}

struct ReallocCase {
    const char* name;
    ULONG oldSize;
    ULONG oldFlags;
    ULONG newSize;
    ULONG newFlags;
    friend void PrintTo(const ReallocCase& c, std::ostream* os) { *os << c.name; }
};

class ReallocFaults : public ::testing::TestWithParam<std::tuple<ReallocCase, bool>> {};

// A failed resize leaves the old block valid, unchanged and owned; a
// successful one keeps the old bytes and zero-fills the grown part (except in
// place in virtual memory, which these cases avoid).
TEST_P(ReallocFaults, FailureKeepsTheOldBlockSuccessKeepsTheBytes) {
    const ReallocCase c = std::get<0>(GetParam());
    const bool persistent = std::get<1>(GetParam());
    const ULONG kept = c.oldSize < c.newSize ? c.oldSize : c.newSize;
    forEachFault([&](int n) {
        void* old = MKallocI(c.oldSize, c.oldFlags);
        EXPECT_NE(old, nullptr);
        if (!old) return false;
        fill(old, c.oldSize, 0x5A);
        FailNth fail(n, persistent);
        void* p = MKreallocI(old, c.newSize, c.newFlags);
        fail.disarm();
        if (!p) {
            EXPECT_TRUE(fail.fired()) << "failed without a fault, n=" << n;
            EXPECT_TRUE(allBytes(old, c.oldSize, 0x5A)) << "n=" << n;
            p = old;
        } else {
            EXPECT_TRUE(allBytes(p, kept, 0x5A)) << "n=" << n;
            if (c.newSize > kept) {
                EXPECT_TRUE(allBytes(static_cast<unsigned char*>(p) + kept, c.newSize - kept, 0))
                    << "n=" << n;
            }
        }
        // Whatever happened, the block we hold can still be resized and freed.
        void* q = MKreallocI(p, c.newSize + 8, c.newFlags);
        EXPECT_NE(q, nullptr);
        MKfree(q ? q : p);
        return fail.fired();
    });
}

INSTANTIATE_TEST_SUITE_P(
    Moves, ReallocFaults,
    ::testing::Combine(::testing::Values(ReallocCase{"PoolToLargerClass", 10, 255, 13, 0},
                                         ReallocCase{"PoolToLocal", 800, 255, 5000, 0},
                                         ReallocCase{"LocalGrow", 2000, 255, 40000, 0},
                                         ReallocCase{"LocalToVirtual", 2000, 255, 100000, 0},
                                         ReallocCase{"VirtualToLocal", 100000, 255, 50000, 0},
                                         ReallocCase{"VirtualFresh", 100000, 3, 50000, 0x80000003u},
                                         ReallocCase{"VirtualGrow", 5000, 3, 200000, 0},
                                         ReallocCase{"HeapGrow", 100, 1, 3000, 0},
                                         ReallocCase{"HeapToPool", 100, 1, 50, 4},
                                         ReallocCase{"LocalToPool", 3000, 2, 500, 255},
                                         ReallocCase{"AutomaticAgain", 3000, 255, 3000, 255}),
                       ::testing::Bool()),
    [](const auto& p) {
        return std::string(std::get<0>(p.param).name) +
               (std::get<1>(p.param) ? "Persistent" : "Once");
    });

// The local store's resize falls back to a fresh block when LocalReAlloc
// fails; failing the fallback too must still leave the old block owned.
TEST(ReallocFaults, LocalFallbackFailureKeepsTheBlock) {
    void* old = MKallocI(3000, 2);
    ASSERT_NE(old, nullptr);
    fill(old, 3000, 0x33);
    {
        FailNth fail(1, true);
        EXPECT_EQ(MKreallocI(old, 6000, 0), nullptr);
        EXPECT_EQ(fail.failures(), 2); // LocalReAlloc, then LocalAlloc
    }
    EXPECT_TRUE(allBytes(old, 3000, 0x33));
    void* grown = MKreallocI(old, 6000, 0);
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(allBytes(grown, 3000, 0x33));
    EXPECT_TRUE(allBytes(static_cast<unsigned char*>(grown) + 3000, 3000, 0));
    MKfree(grown);
}

} // namespace
