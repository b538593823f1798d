// DUserMemFrameBuffer: caller memory, top-down and bottom-up.
#include <docrt/framebuffer.h>

#include "fb_test_util.h"
#include "support/fault.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using fbtest::Inspect;
using fbtest::isFree;

constexpr ULONG kRW = fbLockRead | fbLockWrite;

// Four rows of 6 bytes (5 pixels of 8 bits) kept bottom-up: row 0 is the
// last row in memory.
class BottomUp : public ::testing::Test {
  protected:
    BottomUp() : memory(4 * 6) {
        for (size_t i = 0; i < memory.size(); ++i)
            memory[i] = static_cast<BYTE>(i);
        last = memory.data() + 3 * 6;
        fb.Init(5, 4, 8, -6, last);
    }
    std::vector<BYTE> memory;
    BYTE* last;
    Inspect<DUserMemFrameBuffer> fb;
};

TEST_F(BottomUp, GeometryComesFromInit) {
    EXPECT_EQ(fb.GetWidth(), 5u);
    EXPECT_EQ(fb.GetHeight(), 4u);
    EXPECT_EQ(fb.GetStride(), -6);
    EXPECT_EQ(fb.GetLineByteWidth(), 5u);
    EXPECT_EQ(fb.rowPadding(), 1u);
    EXPECT_EQ(fb.GetAlign(), 0u);
}

TEST_F(BottomUp, LocksHandOutTheCallersRowsWithTheNegativeStride) {
    DBitsData d{};
    LONG result = -1;
    {
        docrt::test::FailAllocation fail(1, true); // never allocates
        EXPECT_EQ(fb.LockRow(0, kRW, d, result), last);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(d.stride, -6);
        EXPECT_EQ(d.bits + d.stride, last - 6); // row 1
        DBitsData r{};
        ASSERT_EQ(fb.LockRect({1, 2, 4, 4}, kRW, r), 0);
        EXPECT_EQ(r.bits, last - 2 * 6 + 1);
        EXPECT_EQ(r.stride, -6);
        EXPECT_EQ(r.width, 3u);
        EXPECT_EQ(r.height, 2u);
        EXPECT_EQ(fb.UnlockRect(r), 0);
    }
    EXPECT_EQ(fb.UnlockRow(d), 0);
}

TEST_F(BottomUp, UserBufferCopiesLineBytesBothWays) {
    std::vector<BYTE> client(2 * 4, 0xEE);
    DBitsData d{0, 0, 4, client.data(), 0};
    ASSERT_EQ(fb.LockRect({1, 1, 4, 3}, kRW | fbLockUserBuffer, d), 0);
    // Row 1 starts at memory offset 12, row 2 at offset 6.
    EXPECT_EQ(client, (std::vector<BYTE>{13, 14, 15, 0xEE, 7, 8, 9, 0xEE}));
    client[4] = 0x70;
    client[3] = 0x33; // padding of the client's row: not part of the lock
    EXPECT_EQ(fb.UnlockRect(d), 0);
    EXPECT_EQ(memory[7], 0x70);
    EXPECT_EQ(memory[16], 16);

    // Write-only: nothing copied at the lock, the buffer stored at unlock.
    std::vector<BYTE> out(3, 0x44);
    DBitsData w{0, 0, 3, out.data(), 0};
    ASSERT_EQ(fb.LockRect({0, 3, 3, 4}, fbLockWrite | fbLockUserBuffer, w), 0);
    EXPECT_EQ(out, std::vector<BYTE>(3, 0x44));
    EXPECT_EQ(fb.UnlockRect(w), 0);
    EXPECT_EQ(memory[0], 0x44);
    EXPECT_EQ(memory[2], 0x44);
    EXPECT_EQ(memory[3], 3);

    // Read-only user-buffer locks store nothing back.
    std::vector<BYTE> ro(5, 0);
    DBitsData r{0, 0, 5, ro.data(), 0};
    ASSERT_EQ(fb.LockRect({0, 0, 5, 1}, fbLockRead | fbLockUserBuffer, r), 0);
    ro[0] = 0xFF;
    EXPECT_EQ(fb.UnlockRect(r), 0);
    EXPECT_EQ(*last, 18);
}

TEST_F(BottomUp, StoreOperationsChangeNothing) {
    DBitsData d{};
    ASSERT_EQ(fb.LockRect({0, 0, 1, 1}, kRW, d), 0);
    EXPECT_EQ(fb.InitStore(100, 100, 32, 4), 0);
    EXPECT_EQ(fb.GetWidth(), 5u);
    EXPECT_EQ(fb.GetStride(), -6);
    EXPECT_EQ(fb.GetLockedBlocksCount(), 1u);
    alignas(8) unsigned char callback[64] = {}; // never called
    EXPECT_EQ(fb.Copy(nullptr, *reinterpret_cast<DCallback*>(callback), 1),
              docrt::kErrFBInvalidArgument);
    EXPECT_EQ(fb.GetLockedBlocksCount(), 1u);
    EXPECT_EQ(fb.FreeStore(), 0);
    EXPECT_EQ(fb.GetLockedBlocksCount(), 2u);
    EXPECT_EQ(fb.GetWidth(), 5u);
    EXPECT_EQ(memory[5], 5); // the caller's memory stays
    EXPECT_EQ(fb.GetMaxRows(2), 4u);
    EXPECT_EQ(fb.GetMaxColumns(2), 5u);
    EXPECT_EQ(fb.GetMaxSquare(), 4u);
}

TEST(DUserMemFrameBuffer, OneBitLeftEdgeIsNotRealigned) {
    BYTE pixels[2 * 2] = {0xB4, 0x6D, 0x0F, 0xF0};
    DUserMemFrameBuffer fb;
    fb.Init(16, 2, 1, 2, pixels);
    DBitsData d{};
    ASSERT_EQ(fb.LockRect({3, 0, 11, 2}, kRW, d), 0);
    EXPECT_EQ(d.bits, pixels);
    EXPECT_EQ(d.stride, 2);
    EXPECT_EQ(d.width, 8u);
    EXPECT_EQ(fb.UnlockRect(d), 0);
    ASSERT_EQ(fb.LockRect({9, 0, 12, 1}, kRW, d), 0);
    EXPECT_EQ(d.bits, pixels + 1);
    EXPECT_EQ(fb.UnlockRect(d), 0);
}

TEST(DUserMemFrameBuffer, InitForgetsLocksAndNullMemoryIsNeverTouched) {
    BYTE pixels[16] = {};
    Inspect<DUserMemFrameBuffer> fb;
    fb.Init(4, 4, 8, 4, pixels);
    DBitsData d{};
    ASSERT_EQ(fb.LockRect({0, 0, 2, 2}, kRW, d), 0);
    fb.Init(4, 4, 8, 4, nullptr);
    EXPECT_TRUE(isFree(fb.slot(0)));
    EXPECT_EQ(fb.LockRect({0, 0, 2, 2}, kRW, d), docrt::kErrFBInvalidArgument);
    LONG result = 0;
    EXPECT_EQ(fb.LockRow(1, kRW, d, result), nullptr);
    EXPECT_EQ(result, docrt::kErrFBInvalidArgument);
    EXPECT_EQ(fb.GetLockedBlocksCount(), 2u);
}

} // namespace
