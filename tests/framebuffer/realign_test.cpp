// The 1-bit realignment routines against a bit-by-bit reference, at every
// bit offset and for runs that end anywhere in a byte.
#include "framebuffer/realign.h"

#include "fb_test_util.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using docrt::fb::bufferBytes;
using docrt::fb::coveringBytes;
using docrt::fb::realignToBuffer;
using docrt::fb::realignToStore;
using fbtest::bitAt;
using fbtest::setBit;

// Compares realignToBuffer and realignToStore with results worked out one bit at a time, so the
// expected values owe nothing to the routines' own arithmetic. The test parameter gives the bit
// offset, runsAt pairs it with a list of widths, and randomBytes fills the memory on both sides.
// One test covers each direction and a third sends a run out and back. The closing examples use
// fixed bytes that can be followed by hand.
constexpr BYTE kGuard = 0xA5;
constexpr size_t kPad = 4; // guard bytes on each side of every run

// The shift counts bits from the most significant bit of the first store byte, and the width
// counts pixels of one bit each.
struct PixelRun {
    ULONG shift;
    ULONG width;
};

// Runs at one bit offset, ending at every position of a byte, spanning one to
// several eight-byte words.
std::vector<PixelRun> runsAt(ULONG shift) {
    std::vector<PixelRun> runs;
    // The widths sit around byte and word edges because the shift changes how many bytes are
    // touched: 64 pixels at shift 7 end at store bit 70, so they touch nine store bytes but fill
    // only eight buffer bytes.
    for (ULONG width : {1u,  2u,  3u,  5u,  7u,  8u,  9u,  13u, 15u,  16u,
                        17u, 31u, 63u, 64u, 65u, 71u, 72u, 73u, 129u, 200u})
        runs.push_back({shift, width});
    return runs;
}

class Realign : public ::testing::TestWithParam<ULONG> {
  protected:
    std::vector<BYTE> randomBytes(size_t n, unsigned seed) {
        // The generator is seeded by the caller and its sequence is fixed by the standard, so a
        // failing run sees the same bytes again.
        std::mt19937 rng(seed);
        std::vector<BYTE> v(n);
        for (BYTE& b : v)
            b = static_cast<BYTE>(rng());
        return v;
    }
};

TEST_P(Realign, LockMovesEachPixelToTheStartOfTheBuffer) {
    for (const PixelRun& run : runsAt(GetParam())) {
        SCOPED_TRACE(run.width);
        const ULONG cover = coveringBytes(run.shift, run.width);
        const ULONG n = bufferBytes(run.width);
        // The padding around the store is random too. Widths stay below 1000, so each pair of
        // shift and width has its own seed.
        std::vector<BYTE> store = randomBytes(cover + 2 * kPad, run.shift * 1000 + run.width);
        std::vector<BYTE> buffer(n + 2 * kPad, kGuard);

        realignToBuffer(buffer.data() + kPad, store.data() + kPad, run.shift, run.width);

        for (ULONG i = 0; i < run.width; ++i)
            ASSERT_EQ(bitAt(buffer.data() + kPad, i), bitAt(store.data() + kPad, run.shift + i))
                << i;
        // The tail bits of the last buffer byte: the store's bits after the run
        // within its last covering byte, zeros beyond it.
        for (ULONG i = run.width; i < 8 * n; ++i) {
            // With shift 3 and width 2, buffer bits 2 to 4 must equal store bits 5 to 7, while
            // buffer bits 5 to 7 lie past the covering byte and must be zero.
            const ULONG storeBit = run.shift + i;
            const int expected = storeBit < 8 * cover ? bitAt(store.data() + kPad, storeBit) : 0;
            ASSERT_EQ(bitAt(buffer.data() + kPad, i), expected) << i;
        }
        for (size_t i = 0; i < kPad; ++i) {
            EXPECT_EQ(buffer[i], kGuard);
            EXPECT_EQ(buffer[kPad + n + i], kGuard);
        }
    }
}

TEST_P(Realign, UnlockMergesOnlyThePixelsOfTheRun) {
    for (const PixelRun& run : runsAt(GetParam())) {
        SCOPED_TRACE(run.width);
        const ULONG cover = coveringBytes(run.shift, run.width);
        const ULONG n = bufferBytes(run.width);
        const std::vector<BYTE> before = randomBytes(cover + 2 * kPad, run.width * 7 + run.shift);
        // The bits after the run are random as well, so a routine that stored whole bytes would
        // leak them into neighbouring pixels and fail the comparison below.
        const std::vector<BYTE> buffer = randomBytes(n, run.width * 13 + run.shift + 1);
        std::vector<BYTE> store = before;
        const std::vector<BYTE> bufferCopy = buffer;

        realignToStore(store.data() + kPad, buffer.data(), run.shift, run.width);

        EXPECT_EQ(buffer, bufferCopy);
        // The loop walks the whole vector, padding included, so a stray write on either side of
        // the run shows up here.
        for (size_t bit = 0; bit < 8 * store.size(); ++bit) {
            // Positions count from the start of the padded vector: shift 2 gives 34, so a width of
            // 3 makes bits 34 to 36 the run.
            const size_t first = 8 * kPad + run.shift;
            const bool inRun = bit >= first && bit < first + run.width;
            const int expected =
                inRun ? bitAt(buffer.data(), bit - first) : bitAt(before.data(), bit);
            ASSERT_EQ(bitAt(store.data(), bit), expected) << bit;
        }
    }
}

TEST_P(Realign, UnlockOfALockedRunRestoresTheStore) {
    for (const PixelRun& run : runsAt(GetParam())) {
        SCOPED_TRACE(run.width);
        const std::vector<BYTE> before =
            randomBytes(coveringBytes(run.shift, run.width), run.width + 100 * run.shift);
        std::vector<BYTE> store = before;
        // The buffer starts as zeros, so the store can only come back unchanged if the lock really
        // delivered its pixels.
        std::vector<BYTE> buffer(bufferBytes(run.width));
        realignToBuffer(buffer.data(), store.data(), run.shift, run.width);
        realignToStore(store.data(), buffer.data(), run.shift, run.width);
        EXPECT_EQ(store, before);
    }
}

// The end of the range is exclusive, which gives offsets 0 to 7.
INSTANTIATE_TEST_SUITE_P(EveryOffset, Realign, ::testing::Range(ULONG{0}, ULONG{8}));

TEST(RealignExamples, ColumnsTwoToFive) {
    BYTE store = 0xB4; // 10110100
    BYTE buffer = 0xFF;
    realignToBuffer(&buffer, &store, 2, 3);
    // The whole byte is compared: 10110100 moved left by two is 11010000, so the tail bits count
    // too.
    EXPECT_EQ(buffer, 0xD0);  // starts with 1, 1, 0
    const BYTE pixels = 0x20; // 0, 0, 1
    realignToStore(&store, &pixels, 2, 3);
    EXPECT_EQ(store, 0x8C); // 10001100
}

TEST(RealignExamples, ColumnsSevenToNineSpanTwoStoreBytes) {
    const BYTE store[3] = {0x01, 0x80, 0x77}; // last bit of byte 0, first of byte 1
    BYTE buffer[2] = {0x00, kGuard};
    realignToBuffer(buffer, store, 7, 2);
    // The mask keeps the two pixels of the run and leaves the six tail bits out of this check.
    EXPECT_EQ(buffer[0] & 0xC0, 0xC0);
    EXPECT_EQ(buffer[1], kGuard);

    BYTE target[3] = {0xFF, 0xFF, 0x77};
    const BYTE cleared = 0x00;
    realignToStore(target, &cleared, 7, 2);
    EXPECT_EQ(target[0], 0xFE);
    EXPECT_EQ(target[1], 0x7F);
    EXPECT_EQ(target[2], 0x77);
}

// With width 0 even the tail of the buffer must keep its old bits instead of being zeroed.
TEST(RealignExamples, EmptyRunTouchesNothing) {
    BYTE store = 0x5A, buffer = kGuard;
    realignToBuffer(&buffer, &store, 3, 0);
    realignToStore(&store, &buffer, 3, 0);
    EXPECT_EQ(store, 0x5A);
    EXPECT_EQ(buffer, kGuard);
}

} // namespace
