// The peak-memory measurement the large-data tests rely on: it sees memory
// that was touched and given back, and a fresh mark forgets it.
#include "large/large_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace docrt::test {
namespace {

TEST(PeakMemory, SeesATransientPeakAndAFreshMarkForgetsIt) {
    // Small enough that, where the mark cannot be reset, later measurements in
    // the same process keep a usable bound.
    constexpr SIZE_T kBytes = 24u << 20;
    PeakMemory outer;
    void* block = VirtualAlloc(nullptr, kBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kBytes);
    ASSERT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
    EXPECT_GE(outer.growth(), 20u << 20);
    const ULONGLONG transient = outer.peak();

    PeakMemory inner;
    if (inner.fresh()) {
        EXPECT_LT(inner.growth(), 4u << 20);
        EXPECT_LT(inner.peak() + (16u << 20), transient);
    }
}

} // namespace
} // namespace docrt::test
