// Regression tests for faults that the fault sweeps, the fuzzers and the
// stress tests found in the library, one test per fault.
#include <docrt/sized_memory_block.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace docrt;

// Rounding a size within one grow step of the largest 64-bit value up to the
// step overflowed in signed arithmetic (undefined behaviour; UBSan stops the
// sanitizer build here). Such a size is refused as too large.
TEST(FoundFaults, SizedBlockRoundsHugeSizesWithoutOverflow) {
    for (LONG step : {1, 2, 64, 4096}) {
        DSizedMemoryBlock s;
        ASSERT_EQ(s.Create(10, step), 10);
        const LONGLONG huge = INT64_MAX - (step - 1);
        const LONGLONG r = s.SetNewSize(huge);
        EXPECT_TRUE(streamFailed(r)) << step;
        EXPECT_EQ(streamResultCode(r), kFailIOInsufficientMemory) << step;
        EXPECT_EQ(s.GetDataSize(), 10) << step;
        EXPECT_EQ(s.Write("abc", 3), 3) << step;
    }
}

} // namespace
