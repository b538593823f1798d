// DMemFrameBuffer: geometry, pointer locks, 1-bit realignment, user buffers
// and the refusals of InitStore.
#include <docrt/framebuffer.h>

#include "fb_test_util.h"
#include "memory/allocator_internal.h"
#include "support/fault.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using fbtest::bitAt;
using fbtest::Inspect;
using fbtest::isFree;
using fbtest::sameBits;
using fbtest::sameSlot;

constexpr ULONG kRW = fbLockRead | fbLockWrite;

struct Geometry {
    ULONG width, height, bpp, align;
    ULONG lineBytes;
    LONG stride;
    ULONG padding;
};

class InitStoreGeometry : public ::testing::TestWithParam<Geometry> {};

TEST_P(InitStoreGeometry, ComputesStrideAndAllocatesAZeroBlock) {
    const Geometry& g = GetParam();
    Inspect<DMemFrameBuffer> fb;
    fbtest::AllocationLog log;
    ASSERT_EQ(fb.InitStore(g.width, g.height, g.bpp, g.align), 0);
    EXPECT_EQ(fb.GetWidth(), g.width);
    EXPECT_EQ(fb.GetHeight(), g.height);
    EXPECT_EQ(fb.GetBPP(), g.bpp);
    EXPECT_EQ(fb.GetAlign(), g.align);
    EXPECT_EQ(fb.GetLineByteWidth(), g.lineBytes);
    EXPECT_EQ(fb.GetStride(), g.stride);
    EXPECT_EQ(fb.rowPadding(), g.padding);
    const ULONG size = static_cast<ULONG>(g.stride) * g.height;
    ASSERT_NE(fb.pixels(), nullptr);
    ASSERT_FALSE(log.requested().empty());
    EXPECT_EQ(log.requested().front(), size); // a pool may follow with a chunk
    EXPECT_EQ(std::vector<BYTE>(fb.pixels(), fb.pixels() + size), std::vector<BYTE>(size, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InitStoreGeometry,
    ::testing::Values(Geometry{10, 5, 1, 4, 2, 4, 2}, Geometry{3, 2, 24, 4, 9, 12, 3},
                      Geometry{3, 2, 24, 1, 9, 9, 0}, Geometry{7, 3, 4, 2, 4, 4, 0},
                      Geometry{33, 2, 1, 8, 5, 8, 3}, Geometry{100, 40, 32, 16, 400, 400, 0}));

TEST(DMemFrameBuffer, InitStoreRefusesWhatDoesNotFitAndKeepsTheStore) {
    Inspect<DMemFrameBuffer> fb;
    ASSERT_EQ(fb.InitStore(10, 10, 8, 4), 0);
    BYTE* const block = fb.pixels();
    block[5] = 0x77;
    const struct {
        ULONG width, height, bpp, align;
    } refused[] = {
        {0, 10, 8, 4},
        {10, 0, 8, 4},
        {10, 10, 0, 4},
        {10, 10, 8, 0},
        {0x40000000, 1, 32, 1},   // stride 2^32
        {0x80000000, 1, 8, 1},    // stride above 0x7FFFFFFF
        {0x10000, 0x10000, 8, 1}, // block of 2^32 bytes
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        {1, 1, 1, 0x80000000}, // one row of 2^31 bytes
    };
    for (const auto& r : refused) {
        EXPECT_EQ(fb.InitStore(r.width, r.height, r.bpp, r.align), docrt::kErrFBInvalidArgument)
            << r.width << "x" << r.height << "x" << r.bpp << " align " << r.align;
    }
    EXPECT_EQ(fb.pixels(), block);
    EXPECT_EQ(block[5], 0x77);
    EXPECT_EQ(fb.GetWidth(), 10u);
    EXPECT_EQ(fb.GetStride(), 12);
    EXPECT_EQ(fb.GetLineByteWidth(), 10u);
}

TEST(DMemFrameBuffer, InitStoreWithoutMemoryChangesNothing) {
    Inspect<DMemFrameBuffer> fb;
    {
        docrt::test::FailAllocation fail(1);
        EXPECT_EQ(fb.InitStore(10, 10, 8, 4), docrt::kFailFBInsufficientMemory);
    }
    EXPECT_EQ(fb.pixels(), nullptr);
    EXPECT_EQ(fb.GetWidth(), 0u);
    EXPECT_EQ(fb.GetStride(), 0);

    ASSERT_EQ(fb.InitStore(4, 4, 8, 1), 0);
    BYTE* const block = fb.pixels();
    {
        docrt::test::FailAllocation fail(1);
        EXPECT_EQ(fb.InitStore(20, 20, 24, 4), docrt::kFailFBInsufficientMemory);
    }
    EXPECT_EQ(fb.pixels(), block);
    EXPECT_EQ(fb.GetWidth(), 4u);
    EXPECT_EQ(fb.GetStride(), 4);
    EXPECT_EQ(fb.GetLineByteWidth(), 4u);
}

// A second InitStore releases the first block and every lock on it.
TEST(DMemFrameBuffer, InitStoreAgainReplacesTheStore) {
    Inspect<DMemFrameBuffer> fb;
    ASSERT_EQ(fb.InitStore(16384, 4, 1, 1), 0);
    DBitsData realigned{}, plain{};
    ASSERT_EQ(fb.LockRect({3, 0, 16000, 2}, kRW, realigned), 0); // owns a buffer
    ASSERT_EQ(fb.LockRect({8, 2, 16, 4}, kRW, plain), 0);
    ASSERT_EQ(fb.InitStore(5, 3, 8, 4), 0);
    EXPECT_EQ(fb.GetLockedBlocksCount(), 2u);
    EXPECT_EQ(fb.GetStride(), 8);
    EXPECT_EQ(fb.pixels()[0], 0); // a fresh zero block; leak checkers see the old one freed
}

TEST(DMemFrameBuffer, ByteAlignedLockHandsOutThePixels) {
    Inspect<DMemFrameBuffer> fb;
    ASSERT_EQ(fb.InitStore(20, 6, 8, 4), 0);
    DBitsData d{};
    {
        docrt::test::FailAllocation fail(1, true); // nothing may be allocated
        ASSERT_EQ(fb.LockRect({8, 2, 16, 4}, fbLockRead, d), 0);
    }
    EXPECT_EQ(d.bits, fb.pixels() + 2 * 20 + 8);
    EXPECT_EQ(d.stride, 20);
    EXPECT_EQ(d.width, 8u);
    EXPECT_EQ(d.height, 2u);
    d.bits[d.stride + 1] = 0x42;
    EXPECT_EQ(fb.pixels()[3 * 20 + 9], 0x42); // visible before the unlock
    EXPECT_EQ(fb.UnlockRect(d), 0);
    EXPECT_EQ(fb.pixels()[3 * 20 + 9], 0x42);

    // Sub-byte depths start with the byte that holds the left pixel.
    ASSERT_EQ(fb.InitStore(20, 6, 4, 4), 0);
    ASSERT_EQ(fb.LockRect({3, 1, 9, 2}, kRW, d), 0);
    EXPECT_EQ(d.bits, fb.pixels() + fb.GetStride() + 1);
    EXPECT_EQ(fb.UnlockRect(d), 0);
}

class OneBit : public ::testing::Test {
  protected:
    OneBit() {
        EXPECT_EQ(fb.InitStore(16, 3, 1, 1), 0);
        const BYTE image[6] = {0xB4, 0x6D, 0x0F, 0xF0, 0x55, 0xAA};
        for (int i = 0; i < 6; ++i)
            fb.pixels()[i] = image[i];
    }
    std::vector<BYTE> image() const { return {fb.pixels(), fb.pixels() + 6}; }
    Inspect<DMemFrameBuffer> fb;
};

TEST_F(OneBit, UnalignedLeftEdgeIsRealignedEvenForAWriteOnlyLock) {
    DBitsData d{};
    {
        fbtest::AllocationLog log;
        ASSERT_EQ(fb.LockRect({3, 0, 11, 2}, fbLockWrite, d), 0);
        ASSERT_FALSE(log.requested().empty());
        EXPECT_EQ(log.requested().front(), 2u);
    }
    EXPECT_EQ(d.stride, 1);
    EXPECT_EQ(d.width, 8u);
    EXPECT_EQ(d.height, 2u);
    for (int row = 0; row < 2; ++row)
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(bitAt(d.bits + row, i), bitAt(fb.pixels() + 2 * row, 3 + i)) << row << i;

    const std::vector<BYTE> before = image();
    d.bits[0] = 0x00;
    d.bits[1] = 0xFF;
    EXPECT_EQ(image(), before); // a copy: the store waits for the unlock
    EXPECT_EQ(fb.UnlockRect(d), 0);
    for (int bit = 0; bit < 48; ++bit) {
        const int row = bit / 16, col = bit % 16;
        const bool locked = row < 2 && col >= 3 && col <= 10;
        const int expected = locked ? row : bitAt(before.data(), bit);
        EXPECT_EQ(bitAt(fb.pixels(), bit), expected) << row << "," << col;
    }
    EXPECT_EQ(fb.GetLockedBlocksCount(), 2u);
}

TEST_F(OneBit, ReadOnlyRealignedLockLeavesTheStore) {
    DBitsData d{};
    ASSERT_EQ(fb.LockRect({1, 1, 16, 3}, fbLockRead, d), 0);
    const std::vector<BYTE> before = image();
    d.bits[0] = static_cast<BYTE>(~d.bits[0]);
    EXPECT_EQ(fb.UnlockRect(d), 0);
    EXPECT_EQ(image(), before);
}

TEST_F(OneBit, RealignedLockWithoutMemoryTakesNoSlot) {
    DBitsData d{1, 2, 3, nullptr, 4};
    {
        docrt::test::FailAllocation fail(1);
        EXPECT_EQ(fb.LockRect({3, 0, 11, 2}, kRW, d), docrt::kFailFBInsufficientMemory);
    }
    EXPECT_TRUE(sameBits(d, DBitsData{1, 2, 3, nullptr, 4}));
    EXPECT_TRUE(isFree(fb.slot(0)));
    EXPECT_TRUE(isFree(fb.slot(1)));
}

TEST_F(OneBit, UserBufferIsRealignedBothWays) {
    BYTE client[2][3] = {{0xEE, 0xEE, 0xEE}, {0xEE, 0xEE, 0xEE}};
    DBitsData d{99, 98, 3, &client[0][0], 0};
    {
        docrt::test::FailAllocation fail(1, true);
        ASSERT_EQ(fb.LockRect({5, 1, 14, 3}, fbLockRead | fbLockWrite | fbLockUserBuffer, d), 0);
    }
    EXPECT_EQ(d.width, 99u); // as the client set them
    EXPECT_EQ(d.height, 98u);
    for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(bitAt(client[row], i), bitAt(fb.pixels() + 2 * (row + 1), 5 + i));
        EXPECT_EQ(client[row][2], 0xEE); // two bytes per row, no more
    }
    const std::vector<BYTE> before = image();
    client[0][0] = 0x00;
    client[0][1] = 0x00;
    EXPECT_EQ(fb.UnlockRect(d), 0);
    for (int bit = 0; bit < 48; ++bit) {
        const bool cleared = bit >= 16 + 5 && bit < 16 + 14;
        EXPECT_EQ(bitAt(fb.pixels(), bit), cleared ? 0 : bitAt(before.data(), bit)) << bit;
    }
}

TEST(DMemFrameBuffer, UserBufferLocksCopyWholeLines) {
    Inspect<DMemFrameBuffer> fb;
    ASSERT_EQ(fb.InitStore(4, 3, 24, 4), 0); // stride 12
    for (ULONG i = 0; i < 36; ++i)
        fb.pixels()[i] = static_cast<BYTE>(i);

    // A bottom-up client buffer: bits at its last row, negative stride.
    std::vector<BYTE> client(2 * 8, 0xEE);
    DBitsData d{0, 0, -8, client.data() + 8, 0};
    ASSERT_EQ(fb.LockRect({1, 1, 3, 3}, fbLockRead | fbLockWrite | fbLockUserBuffer, d), 0);
    const std::vector<BYTE> expected = {27, 28, 29, 30, 31, 32, 0xEE, 0xEE,
                                        15, 16, 17, 18, 19, 20, 0xEE, 0xEE};
    EXPECT_EQ(client, expected);
    client[8] = 0xAB;  // row 1, first byte
    client[13] = 0xCD; // row 1, last line byte
    client[6] = 0x11;  // padding: not part of the lock
    EXPECT_EQ(fb.UnlockRect(d), 0);
    EXPECT_EQ(fb.pixels()[12 + 3], 0xAB);
    EXPECT_EQ(fb.pixels()[12 + 8], 0xCD);
    EXPECT_EQ(fb.pixels()[24 + 9], 33);

    // Without fbLockRead nothing is copied at the lock.
    std::vector<BYTE> untouched(8, 0x5A);
    DBitsData w{0, 0, 8, untouched.data(), 0};
    ASSERT_EQ(fb.LockRect({0, 0, 2, 1}, fbLockWrite | fbLockUserBuffer, w), 0);
    EXPECT_EQ(untouched, std::vector<BYTE>(8, 0x5A));
    EXPECT_EQ(fb.UnlockRect(w), 0);
    EXPECT_EQ(fb.pixels()[0], 0x5A);
    EXPECT_EQ(fb.pixels()[5], 0x5A);
    EXPECT_EQ(fb.pixels()[6], 6);
}

TEST(DMemFrameBuffer, RowLocks) {
    Inspect<DMemFrameBuffer> fb;
    ASSERT_EQ(fb.InitStore(5, 4, 8, 4), 0); // stride 8
    for (ULONG i = 0; i < 32; ++i)
        fb.pixels()[i] = static_cast<BYTE>(i);
    DBitsData d{};
    LONG result = -1;
    EXPECT_EQ(fb.LockRow(2, fbLockRead, d, result), fb.pixels() + 16);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(sameBits(d, DBitsData{5, 1, 8, fb.pixels() + 16, 0}));
    EXPECT_EQ(fb.UnlockRow(d), 0);

    // A client buffer receives the row even without fbLockRead.
    std::vector<BYTE> client(7, 0xEE);
    DBitsData u{1, 1, 7, client.data(), 0};
    EXPECT_EQ(fb.LockRow(3, fbLockWrite | fbLockUserBuffer, u, result), client.data());
    EXPECT_EQ(client, (std::vector<BYTE>{24, 25, 26, 27, 28, 0xEE, 0xEE}));
    client[4] = 0x99;
    EXPECT_EQ(fb.UnlockRow(u), 0);
    EXPECT_EQ(fb.pixels()[28], 0x99);
}

TEST(DMemFrameBuffer, FreeStoreForgetsLocksAndRefusesLaterOnes) {
    Inspect<DMemFrameBuffer> fb;
    ASSERT_EQ(fb.InitStore(16, 2, 1, 1), 0);
    DBitsData d{};
    ASSERT_EQ(fb.LockRect({1, 0, 9, 1}, kRW, d), 0); // realigned: owns a buffer
    EXPECT_EQ(fb.FreeStore(), 0);
    EXPECT_EQ(fb.pixels(), nullptr);
    EXPECT_EQ(fb.GetLockedBlocksCount(), 2u);
    EXPECT_EQ(fb.GetWidth(), 16u);
    EXPECT_EQ(fb.GetStride(), 2);
    DBitsData e{};
    EXPECT_EQ(fb.LockRect({0, 0, 8, 1}, kRW, e), docrt::kErrFBInvalidArgument);
    LONG result = 0;
    EXPECT_EQ(fb.LockRow(0, kRW, e, result), nullptr);
    EXPECT_EQ(result, docrt::kErrFBInvalidArgument);
    EXPECT_EQ(fb.InitStore(8, 8, 8, 4), 0);
}

TEST(DMemFrameBuffer, DestructionFreesBuffersOfLocksStillHeld) {
    auto* fb = new DMemFrameBuffer;
    ASSERT_NE(fb, nullptr);
    // Buffers too large for the pools, so that leak checkers see them.
    ASSERT_EQ(fb->InitStore(16384, 4, 1, 4), 0);
    DBitsData a{}, b{};
    ASSERT_EQ(fb->LockRect({1, 0, 16000, 2}, kRW, a), 0);
    ASSERT_EQ(fb->LockRect({7, 2, 16380, 4}, kRW, b), 0);
    delete fb;
}

TEST(DMemFrameBuffer, UnlockWithoutABufferToReadFromKeepsTheLock) {
    Inspect<DMemFrameBuffer> fb;
    ASSERT_EQ(fb.InitStore(16, 2, 1, 1), 0);
    DBitsData d{};
    ASSERT_EQ(fb.LockRect({3, 0, 9, 2}, kRW, d), 0);
    const InternalBitsData held = fb.slot(0);
    DBitsData stale = d;
    stale.bits = nullptr;
    EXPECT_EQ(fb.UnlockRect(stale), docrt::kErrFBInvalidArgument);
    EXPECT_TRUE(sameSlot(fb.slot(0), held));
    EXPECT_EQ(fb.UnlockRect(d), 0);
}

TEST(DMemFrameBuffer, AdviceAndTempBuffers) {
    DMemFrameBuffer fb;
    ASSERT_EQ(fb.InitStore(100, 40, 8, 4), 0);
    EXPECT_EQ(fb.GetMaxRows(5), 40u);
    EXPECT_EQ(fb.GetMaxRows(0), 40u);
    EXPECT_EQ(fb.GetMaxColumns(3), 100u);
    EXPECT_EQ(fb.GetMaxSquare(), 40u);
    EXPECT_EQ(fb.GetType(), fbtMemory);
    DBitsData d{1, 2, 3, nullptr, 4};
    EXPECT_EQ(fb.AllocTempBuf(d, 10, 10), 0);
    EXPECT_EQ(fb.FreeTempBuf(d, fbLockUserBuffer), 0);
    EXPECT_TRUE(sameBits(d, DBitsData{1, 2, 3, nullptr, 4}));
}

} // namespace
