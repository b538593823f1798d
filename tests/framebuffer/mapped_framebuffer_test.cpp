// DMappedFrameBuffer: the backing file's life, geometry and lock sizes, lock
// buffers, the file layout, 1-bit realignment against the memory store, 64-bit
// offsets, and failures of the file calls.
#include <docrt/mapped_framebuffer.h>

#include "mapped_test_util.h"
#include "support/fault.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using docrt::osErrorCode;
using docrt::sys::Table;
using docrt::test::FailAllocation;
using docrt::test::FailCall;
using fbtest::fileBytes;
using fbtest::InspectMapped;
using fbtest::isFree;
using fbtest::u16;

constexpr ULONG kRW = fbLockRead | fbLockWrite;

class MappedTest : public ::testing::Test {
  protected:
    std::u16string path(const char* name = "fb.bin") const { return dir.wide(name); }
    std::filesystem::path file(const char* name = "fb.bin") const { return dir.root() / name; }
    // Init at `name` with `budget`, then InitStore.
    void open(InspectMapped& fb, ULONG width, ULONG height, ULONG bpp, ULONG align = 4,
              ULONG budget = 0, const char* name = "fb.bin") {
        ASSERT_EQ(fb.Init(u16(path(name)), budget), 0);
        ASSERT_EQ(fb.InitStore(width, height, bpp, align), 0);
    }
    docrt::test::ScratchDir dir;
};

TEST_F(MappedTest, InitCreatesTruncatesReplacesAndDeletesTheFile) {
    { std::ofstream(file("a.bin"), std::ios::binary) << "old contents"; }
    {
        InspectMapped fb;
        ASSERT_EQ(fb.Init(u16(path("a.bin")), 1000), 0);
        EXPECT_NE(fb.file(), nullptr);
        EXPECT_EQ(fbtest::nameOf(fb), path("a.bin"));
        EXPECT_EQ(fb.budget(), 1000);
        EXPECT_TRUE(fileBytes(file("a.bin")).empty());

        ASSERT_EQ(fb.Init(u16(path("b.bin")), 0), 0);
        EXPECT_FALSE(fbtest::exists(file("a.bin")));
        EXPECT_TRUE(fbtest::exists(file("b.bin")));
    }
    EXPECT_EQ(fbtest::entriesIn(dir.root()), 0u);
}

TEST_F(MappedTest, CloseDeletesTheFileAndEmptiesTheName) {
    InspectMapped fb;
    open(fb, 4, 4, 8);
    fb.Close();
    EXPECT_EQ(fb.file(), nullptr);
    EXPECT_TRUE(fbtest::nameOf(fb).empty());
    EXPECT_EQ(fbtest::entriesIn(dir.root()), 0u);
}

TEST_F(MappedTest, InitIntoAMissingFolderFailsWithTheSystemCode) {
    InspectMapped fb;
    ASSERT_EQ(fb.Init(u16(path("a.bin")), 0), 0);
    EXPECT_EQ(fb.Init(u16(dir.wide("missing/fb.bin")), 5000), osErrorCode(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(fb.file(), nullptr);
    EXPECT_TRUE(fbtest::nameOf(fb).empty());
    EXPECT_EQ(fb.budget(), 0);                   // unchanged
    EXPECT_FALSE(fbtest::exists(file("a.bin"))); // the earlier file went
    EXPECT_EQ(fb.Init(nullptr, 0) & 0xFFFF0000, osErrorCode(0) & 0xFFFF0000);
}

TEST_F(MappedTest, InitThatCannotStoreTheNameCreatesNoFile) {
    InspectMapped fb;
    {
        FailAllocation fail(1, true);
        EXPECT_EQ(fb.Init(u16(path()), 0), docrt::kFailFBInsufficientMemory);
    }
    EXPECT_EQ(fb.file(), nullptr);
    EXPECT_EQ(fbtest::entriesIn(dir.root()), 0u);
}

TEST_F(MappedTest, InitWhoseCreateFails) {
    InspectMapped fb;
    FailCall<&Table::CreateFileW> fail(1, ERROR_ACCESS_DENIED, false, INVALID_HANDLE_VALUE);
    EXPECT_EQ(fb.Init(u16(path()), 0), osErrorCode(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(fbtest::nameOf(fb).empty());
    EXPECT_EQ(fb.file(), nullptr);
}

TEST_F(MappedTest, LocksWithoutAFileAreRefused) {
    InspectMapped fb;
    ASSERT_EQ(fb.InitStore(8, 8, 8, 4), 0);
    DBitsData d{};
    EXPECT_EQ(fb.LockRect({0, 0, 8, 8}, kRW, d), docrt::kErrFBInvalidArgument);
    LONG result = 0;
    EXPECT_EQ(fb.LockRow(0, kRW, d, result), nullptr);
    EXPECT_EQ(result, docrt::kErrFBInvalidArgument);
    EXPECT_EQ(fb.GetLockedBlocksCount(), 2u);
}

struct Limits {
    ULONG budget;
    ULONG width, height, bpp;
    LONG budgetAfter;
    ULONG maxRows0, maxColumns10, maxColumns1, maxSquare;
};

class MappedLimits : public ::testing::TestWithParam<Limits> {};

TEST_P(MappedLimits, FollowTheLockBudget) {
    const Limits& c = GetParam();
    docrt::test::ScratchDir dir;
    InspectMapped fb;
    ASSERT_EQ(fb.Init(u16(dir.wide("fb.bin")), c.budget), 0);
    ASSERT_EQ(fb.InitStore(c.width, c.height, c.bpp, 4), 0);
    EXPECT_EQ(fb.budget(), c.budgetAfter);
    EXPECT_EQ(fb.GetMaxRows(0), c.maxRows0);
    EXPECT_EQ(fb.GetMaxColumns(10), c.maxColumns10);
    EXPECT_EQ(fb.GetMaxColumns(1), c.maxColumns1);
    EXPECT_EQ(fb.GetMaxSquare(), c.maxSquare);
    EXPECT_EQ(fb.GetType(), fbtMapped);
}

INSTANTIATE_TEST_SUITE_P(Cases, MappedLimits,
                         ::testing::Values(Limits{0, 100, 50, 24, 300, 1, 10, 100, 10},
                                           Limits{65536, 100, 50, 24, 65536, 50, 100, 100, 50},
                                           // A budget that reads as negative becomes one stride.
                                           Limits{0xFFFFFFFFu, 100, 50, 24, 300, 1, 10, 100, 10},
                                           Limits{4096, 1000, 1000, 1, 4096, 32, 1000, 1000, 64},
                                           // Wide arithmetic: (2^30 / 1) * 8 does not fit 32 bits.
                                           Limits{0x40000000u, 0x1000000u, 4, 32, 0x40000000, 4,
                                                  0x1000000u, 0x1000000u, 4}));

TEST_F(MappedTest, InitStoreSetsTheGeometryAndRefusesWhatDoesNotFit) {
    InspectMapped fb;
    open(fb, 100, 50, 24);
    EXPECT_EQ(fb.GetStride(), 300);
    EXPECT_EQ(fb.GetLineByteWidth(), 300u);
    EXPECT_EQ(fb.storeSize(), 15000);
    EXPECT_EQ(fb.GetMaxRows(5), 20u); // 300 / 15
    EXPECT_EQ(fb.GetMaxColumns(1), 100u);
    EXPECT_EQ(fb.InitStore(0, 5, 8, 4), docrt::kErrFBInvalidArgument);
    EXPECT_EQ(fb.InitStore(5, 5, 8, 0), docrt::kErrFBInvalidArgument);
    // A stride of 2 GiB does not fit its field; a height of 4 G rows is fine.
    EXPECT_EQ(fb.InitStore(0x20000000u, 1, 32, 4), docrt::kErrFBInvalidArgument);
    EXPECT_EQ(fb.GetWidth(), 100u);
    EXPECT_EQ(fb.GetStride(), 300);
    ASSERT_EQ(fb.InitStore(0x1FFFFFFFu, 0xFFFFFFFFu, 32, 4), 0);
    EXPECT_EQ(fb.storeSize(), 0x7FFFFFFCll * 0xFFFFFFFFll);
}

TEST_F(MappedTest, AllocTempBufPadsRowsToFourBytes) {
    InspectMapped fb;
    open(fb, 20, 20, 24);
    DBitsData d{};
    d.width = 77;
    fbtest::AllocationLog log;
    EXPECT_EQ(fb.AllocTempBuf(d, 10, 3), fbLockUserBuffer);
    ASSERT_NE(d.bits, nullptr);
    EXPECT_EQ(d.stride, 32);
    ASSERT_FALSE(log.requested().empty());
    EXPECT_EQ(log.requested().front(), 96u);
    EXPECT_EQ(d.width, 77u);
    EXPECT_EQ(fb.FreeTempBuf(d, 0), 0); // without the flag: nothing
    EXPECT_NE(d.bits, nullptr);
    EXPECT_EQ(fb.FreeTempBuf(d, fbLockUserBuffer), 0);
    EXPECT_EQ(d.bits, nullptr);
    EXPECT_EQ(d.stride, 0);
}

TEST_F(MappedTest, AllocTempBufWithoutMemory) {
    InspectMapped fb;
    open(fb, 20, 20, 24);
    DBitsData d{};
    {
        FailAllocation fail(1, true);
        EXPECT_EQ(fb.AllocTempBuf(d, 10, 3), docrt::kFailFBInsufficientMemory);
    }
    EXPECT_EQ(d.bits, nullptr);
    // A buffer whose size does not fit 32 bits cannot be allocated either.
    EXPECT_EQ(fb.AllocTempBuf(d, 0x10000000u, 64), docrt::kFailFBInsufficientMemory);
}

TEST_F(MappedTest, OwnBuffersOfRectanglesArePaddedAndOfRowsAreNot) {
    InspectMapped fb;
    open(fb, 3, 4, 24);
    DBitsData d{};
    ASSERT_EQ(fb.LockRect({0, 0, 3, 2}, fbLockRead, d), 0);
    EXPECT_EQ(d.stride, 12);
    EXPECT_EQ(d.width, 3u);
    EXPECT_EQ(d.height, 2u);
    EXPECT_EQ(fb.slot(0).bits, d.bits);
    DBitsData r{};
    LONG result = -1;
    BYTE* row = fb.LockRow(3, fbLockRead, r, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(row, r.bits);
    EXPECT_EQ(r.stride, 9);
    EXPECT_EQ(r.width, 3u);
    EXPECT_EQ(r.height, 1u);
    EXPECT_EQ(r.index, 1);
    EXPECT_EQ(fb.slot(1).rect.top, 3);
    EXPECT_EQ(fb.UnlockRow(r), 0);
    EXPECT_EQ(fb.UnlockRect(d), 0);
    EXPECT_EQ(fb.GetLockedBlocksCount(), 2u);
}

TEST_F(MappedTest, RowsLieInTheFileAtRowTimesStride) {
    InspectMapped fb;
    open(fb, 5, 3, 24); // line 15, stride 16
    DBitsData d{};
    ASSERT_EQ(fb.LockRect({1, 1, 3, 3}, fbLockWrite, d), 0);
    for (int r = 0; r < 2; ++r)
        for (int b = 0; b < 6; ++b)
            d.bits[r * d.stride + b] = static_cast<BYTE>(0x10 * (r + 1) + b);
    ASSERT_EQ(fb.UnlockRect(d), 0);
    std::vector<BYTE> expected(16 * 2 + 3 + 6, 0);
    for (int r = 0; r < 2; ++r)
        for (int b = 0; b < 6; ++b)
            expected[(r + 1) * 16 + 3 + b] = static_cast<BYTE>(0x10 * (r + 1) + b);
    EXPECT_EQ(fileBytes(file()), expected);
}

TEST_F(MappedTest, RowsPastTheEndReadAsNothing) {
    InspectMapped fb;
    open(fb, 4, 4, 8);
    DBitsData own{};
    ASSERT_EQ(fb.LockRect({0, 2, 4, 4}, fbLockRead, own), 0);
    EXPECT_EQ(std::vector<BYTE>(own.bits, own.bits + 8), std::vector<BYTE>(8, 0));
    ASSERT_EQ(fb.UnlockRect(own), 0);

    std::vector<BYTE> client(8, 0xEE);
    DBitsData user{};
    user.bits = client.data();
    user.stride = 4;
    ASSERT_EQ(fb.LockRect({0, 2, 4, 4}, fbLockRead | fbLockUserBuffer, user), 0);
    EXPECT_EQ(client, std::vector<BYTE>(8, 0xEE));
    ASSERT_EQ(fb.UnlockRect(user), 0);
}

// 1-bit rectangles past the end of the file, realigned or not: a client's
// buffer keeps its bytes, a buffer the lock allocated holds zeros. Where the
// file ends inside a row, the buffer bytes whose first pixel lies in the file
// are filled (later pixels of such a byte read as 0) and the others are left.
struct PastTheEnd {
    RECT rect;
    std::vector<BYTE> client; // the client's buffer afterwards, 4 bytes a row (0xEE: left)
    friend void PrintTo(const PastTheEnd& c, std::ostream* os) {
        *os << "rect " << c.rect.left << "," << c.rect.top << "," << c.rect.right << ","
            << c.rect.bottom;
    }
};

class MappedPastTheEnd : public MappedTest, public ::testing::WithParamInterface<PastTheEnd> {};

TEST_P(MappedPastTheEnd, LeavesAClientBufferAsItWas) {
    const PastTheEnd& c = GetParam();
    InspectMapped fb;
    open(fb, 32, 4, 1); // stride 4
    // The file: row 0 whole, then the first two bytes of row 1 (6 bytes).
    const BYTE written[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    DBitsData d{};
    ASSERT_EQ(fb.LockRect({0, 0, 32, 1}, fbLockWrite, d), 0);
    std::copy(written, written + 4, d.bits);
    ASSERT_EQ(fb.UnlockRect(d), 0);
    ASSERT_EQ(fb.LockRect({0, 1, 16, 2}, fbLockWrite, d), 0);
    std::copy(written + 4, written + 6, d.bits);
    ASSERT_EQ(fb.UnlockRect(d), 0);
    ASSERT_EQ(fileBytes(file()), std::vector<BYTE>(written, written + 6));

    std::vector<BYTE> client(c.client.size(), 0xEE);
    DBitsData user{};
    user.bits = client.data();
    user.stride = 4;
    ASSERT_EQ(fb.LockRect(c.rect, fbLockRead | fbLockUserBuffer, user), 0);
    ASSERT_EQ(fb.UnlockRect(user), 0);
    EXPECT_EQ(client, c.client);

    std::vector<BYTE> zeros = c.client;
    for (BYTE& b : zeros)
        if (b == 0xEE) b = 0;
    DBitsData lent{};
    ASSERT_EQ(fb.LockRect(c.rect, fbLockRead, lent), 0);
    ASSERT_EQ(lent.stride, 4);
    // Only the line bytes of each row belong to the lock.
    const size_t line = (static_cast<size_t>(c.rect.right - c.rect.left) + 7) / 8;
    for (LONG r = 0; r < c.rect.bottom - c.rect.top; ++r)
        EXPECT_EQ(std::vector<BYTE>(lent.bits + 4 * r, lent.bits + 4 * r + line),
                  std::vector<BYTE>(zeros.begin() + 4 * r, zeros.begin() + 4 * r + line))
            << "row " << r;
    ASSERT_EQ(fb.UnlockRect(lent), 0);
}

const BYTE E = 0xEE;
INSTANTIATE_TEST_SUITE_P(Cases, MappedPastTheEnd,
                         ::testing::Values(
                             // Rows 2 and 3 lie wholly past the end.
                             PastTheEnd{{3, 2, 11, 4}, {E, E, E, E, E, E, E, E}},
                             PastTheEnd{{1, 2, 25, 4}, {E, E, E, E, E, E, E, E}},
                             PastTheEnd{{0, 2, 16, 4}, {E, E, E, E, E, E, E, E}},
                             // Row 1 ends after byte 5: only buffer byte 0 starts in the file.
                             PastTheEnd{{9, 1, 31, 2}, {0x78, E, E, E}},
                             PastTheEnd{{8, 1, 32, 2}, {0xBC, E, E, E}},
                             // Row 0 whole, row 1 cut after two of its covering bytes.
                             PastTheEnd{{3, 0, 27, 2}, {0x91, 0xA2, 0xB3, E, 0xD5, 0xE0, E, E}}));

TEST_F(MappedTest, FreeStoreTruncatesTheFileAndKeepsItOpen) {
    InspectMapped fb;
    open(fb, 4, 4, 8, 4, 64);
    fbtest::fillFrame(fb, 1);
    EXPECT_EQ(fileBytes(file()).size(), 16u);
    DBitsData held{};
    ASSERT_EQ(fb.LockRect({0, 0, 2, 2}, fbLockRead, held), 0);
    EXPECT_EQ(fb.FreeStore(), 0); // frees the held lock's buffer
    EXPECT_EQ(fb.GetLockedBlocksCount(), 2u);
    EXPECT_TRUE(fileBytes(file()).empty());
    EXPECT_NE(fb.file(), nullptr);
    EXPECT_EQ(fbtest::nameOf(fb), path());
    EXPECT_EQ(fb.GetWidth(), 4u);
    EXPECT_EQ(fb.budget(), 64);
    ASSERT_EQ(fb.InitStore(4, 4, 8, 4), 0);
    EXPECT_EQ(fbtest::framePixels(fb), std::vector<BYTE>(16, 0));
}

// Row locks with a client's buffer read only with fbLockRead, and write back
// at unlock with fbLockWrite.
TEST_F(MappedTest, RowLocksWithAClientBuffer) {
    InspectMapped fb;
    open(fb, 6, 3, 8);
    fbtest::fillFrame(fb, 2);
    const std::vector<BYTE> before = fbtest::framePixels(fb);
    std::vector<BYTE> client(6, 0xAA);
    DBitsData d{};
    d.bits = client.data();
    d.stride = 6;
    LONG result = -1;
    EXPECT_EQ(fb.LockRow(1, fbLockWrite | fbLockUserBuffer, d, result), client.data());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(client, std::vector<BYTE>(6, 0xAA)); // not read
    ASSERT_EQ(fb.UnlockRow(d), 0);
    EXPECT_EQ(fb.LockRow(2, fbLockRead | fbLockUserBuffer, d, result), client.data());
    EXPECT_EQ(client, std::vector<BYTE>(before.begin() + 12, before.begin() + 18));
    ASSERT_EQ(fb.UnlockRow(d), 0);
    std::vector<BYTE> after = before;
    std::fill(after.begin() + 6, after.begin() + 12, 0xAA);
    EXPECT_EQ(fbtest::framePixels(fb), after);
}

// 1-bit realignment: every left edge in two bytes, a range of widths, and a
// row long enough to be moved in several pieces. The memory store is the
// reference: the same locks on both must hand out the same bytes and leave
// the same frames.
struct Realign {
    ULONG frameWidth;
    LONG left, right;
};

class MappedRealign : public MappedTest, public ::testing::WithParamInterface<Realign> {};

TEST_P(MappedRealign, MatchesTheMemoryStore) {
    const Realign& c = GetParam();
    InspectMapped file;
    open(file, c.frameWidth, 3, 1);
    DMemFrameBuffer memory;
    ASSERT_EQ(memory.InitStore(c.frameWidth, 3, 1, 4), 0);
    fbtest::fillFrame(file, 3);
    fbtest::fillFrame(memory, 3);

    const RECT rect{c.left, 0, c.right, 3};
    DBitsData f{}, m{};
    ASSERT_EQ(file.LockRect(rect, kRW, f), 0);
    ASSERT_EQ(memory.LockRect(rect, kRW, m), 0);
    ASSERT_EQ(f.width, m.width);
    const ULONG n = (f.width + 7) / 8;
    for (ULONG r = 0; r < 3; ++r) {
        BYTE* fr = f.bits + r * f.stride;
        BYTE* mr = m.bits + r * m.stride;
        ASSERT_EQ(std::vector<BYTE>(fr, fr + n), std::vector<BYTE>(mr, mr + n)) << "row " << r;
        for (ULONG b = 0; b < n; ++b)
            fr[b] = mr[b] = static_cast<BYTE>(~fr[b] ^ (b * 7));
    }
    ASSERT_EQ(file.UnlockRect(f), 0);
    ASSERT_EQ(memory.UnlockRect(m), 0);
    EXPECT_EQ(fbtest::framePixels(file), fbtest::framePixels(memory));
}

std::vector<Realign> realignCases() {
    std::vector<Realign> cases;
    for (LONG left = 1; left < 16; ++left)
        for (LONG width : {1, 2, 7, 8, 9, 17, 40 - 16})
            if (left % 8 != 0) cases.push_back({40, left, left + width});
    // 5000 bytes per row: more than one piece.
    cases.push_back({40000, 3, 39999});
    cases.push_back({40000, 7, 32775});
    cases.push_back({40000, 1, 32770});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, MappedRealign, ::testing::ValuesIn(realignCases()));

// The unlock of a realigned rectangle past the end of the file: bits around
// the rectangle read as zero and stay zero.
TEST_F(MappedTest, RealignedUnlockPastTheEndOfTheFile) {
    InspectMapped fb;
    open(fb, 16, 2, 1); // stride 4
    DBitsData d{};
    ASSERT_EQ(fb.LockRect({2, 1, 5, 2}, fbLockWrite, d), 0);
    d.bits[0] = 0xE0; // three pixels set
    ASSERT_EQ(fb.UnlockRect(d), 0);
    EXPECT_EQ(fileBytes(file()), (std::vector<BYTE>{0, 0, 0, 0, 0x38}));
}

// Offsets beyond 4 GiB: a frame with a 256 MiB stride, written at row 20 (a
// sparse file of 5 GiB).
TEST_F(MappedTest, OffsetsAreSixtyFourBits) {
    InspectMapped fb;
    open(fb, 0x10000000u, 24, 8, 1);
    DBitsData d{};
    ASSERT_EQ(fb.LockRect({5, 20, 9, 22}, fbLockWrite, d), 0);
    for (int i = 0; i < 4; ++i) {
        d.bits[i] = static_cast<BYTE>(0xA0 + i);
        d.bits[d.stride + i] = static_cast<BYTE>(0xB0 + i);
    }
    ASSERT_EQ(fb.UnlockRect(d), 0);
    EXPECT_EQ(std::filesystem::file_size(file()), 21ull * 0x10000000u + 9);

    std::vector<BYTE> back(8, 0);
    DBitsData r{};
    r.bits = back.data();
    r.stride = 4;
    ASSERT_EQ(fb.LockRect({5, 20, 9, 22}, fbLockRead | fbLockUserBuffer, r), 0);
    EXPECT_EQ(back, (std::vector<BYTE>{0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3}));
    ASSERT_EQ(fb.UnlockRect(r), 0);
    ASSERT_EQ(fb.FreeStore(), 0);
}

// ---- failures of the file calls

TEST_F(MappedTest, LockRectWhoseReadFailsKeepsTheLockRecorded) {
    InspectMapped fb;
    open(fb, 8, 8, 8);
    fbtest::fillFrame(fb, 4);
    DBitsData d{};
    {
        FailCall<&Table::ReadFile> fail(2, ERROR_READ_FAULT);
        EXPECT_EQ(fb.LockRect({0, 0, 4, 4}, kRW, d), osErrorCode(ERROR_READ_FAULT));
    }
    EXPECT_EQ(fb.GetLockedBlocksCount(), 1u);
    EXPECT_EQ(fb.slot(0).bits, d.bits);
    EXPECT_EQ(fb.UnlockRect(d), 0); // the own buffer is freed here
    EXPECT_EQ(fb.GetLockedBlocksCount(), 2u);
}

TEST_F(MappedTest, LockRectWhoseSeekFails) {
    InspectMapped fb;
    open(fb, 8, 8, 8);
    DBitsData d{};
    {
        FailCall<&Table::SetFilePointer> fail(1, ERROR_SEEK, false, INVALID_SET_FILE_POINTER);
        EXPECT_EQ(fb.LockRect({0, 0, 4, 4}, fbLockRead, d), osErrorCode(ERROR_SEEK));
    }
    EXPECT_EQ(fb.UnlockRect(d), 0);
    EXPECT_EQ(fb.GetLockedBlocksCount(), 2u);
}

TEST_F(MappedTest, LockRowWhoseReadFailsRecordsNothing) {
    InspectMapped fb;
    open(fb, 8, 8, 8);
    FailCall<&Table::ReadFile> fail(1, ERROR_READ_FAULT, true);
    DBitsData own{};
    LONG result = 0;
    EXPECT_EQ(fb.LockRow(3, fbLockRead, own, result), nullptr);
    EXPECT_EQ(result, osErrorCode(ERROR_READ_FAULT));
    EXPECT_EQ(own.bits, nullptr); // freed
    EXPECT_EQ(fb.GetLockedBlocksCount(), 2u);

    // A client's buffer stays in its descriptor, so FreeTempBuf still frees it.
    DBitsData temp{};
    ASSERT_EQ(fb.AllocTempBuf(temp, 8, 1), fbLockUserBuffer);
    BYTE* const buffer = temp.bits;
    EXPECT_EQ(fb.LockRow(3, fbLockRead | fbLockUserBuffer, temp, result), nullptr);
    EXPECT_EQ(result, osErrorCode(ERROR_READ_FAULT));
    EXPECT_EQ(temp.bits, buffer);
    EXPECT_EQ(fb.GetLockedBlocksCount(), 2u);
    EXPECT_EQ(fb.FreeTempBuf(temp, fbLockUserBuffer), 0);
}

TEST_F(MappedTest, LocksWithoutMemoryRecordNothing) {
    InspectMapped fb;
    open(fb, 8, 8, 8);
    FailAllocation fail(1, true);
    DBitsData d{};
    EXPECT_EQ(fb.LockRect({0, 0, 4, 4}, kRW, d), docrt::kFailFBInsufficientMemory);
    LONG result = 0;
    EXPECT_EQ(fb.LockRow(1, kRW, d, result), nullptr);
    EXPECT_EQ(result, docrt::kFailFBInsufficientMemory);
    EXPECT_EQ(fb.GetLockedBlocksCount(), 2u);
}

struct UnlockFault {
    const char* name;
    RECT rect;
    int failRead; // 0: fail the write instead
};

class MappedUnlockFault : public MappedTest, public ::testing::WithParamInterface<UnlockFault> {};

// A full disk, or a failing read of a realigned row's edge bytes: the code is
// returned and the slot is released all the same.
TEST_P(MappedUnlockFault, ReleasesTheSlot) {
    const UnlockFault& c = GetParam();
    InspectMapped fb;
    open(fb, 64, 8, 1);
    DBitsData d{};
    ASSERT_EQ(fb.LockRect(c.rect, fbLockWrite, d), 0);
    ECode code = 0;
    if (c.failRead) {
        FailCall<&Table::ReadFile> fail(1, ERROR_READ_FAULT, true);
        code = fb.UnlockRect(d);
        EXPECT_EQ(code, osErrorCode(ERROR_READ_FAULT));
    } else {
        FailCall<&Table::WriteFile> fail(1, ERROR_DISK_FULL, true);
        code = fb.UnlockRect(d);
        EXPECT_EQ(code, osErrorCode(ERROR_DISK_FULL));
    }
    EXPECT_EQ(fb.GetLockedBlocksCount(), 2u);
    EXPECT_TRUE(isFree(fb.slot(0)));
    // The slot can be taken again.
    ASSERT_EQ(fb.LockRect(c.rect, fbLockRead, d), 0);
    EXPECT_EQ(fb.UnlockRect(d), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, MappedUnlockFault,
                         ::testing::Values(UnlockFault{"whole bytes", {8, 1, 40, 5}, 0},
                                           UnlockFault{"realigned write", {3, 1, 40, 5}, 0},
                                           UnlockFault{"realigned read", {3, 1, 40, 5}, 1}),
                         [](const auto& test) {
                             std::string s = test.param.name;
                             for (char& ch : s)
                                 if (ch == ' ') ch = '_';
                             return s;
                         });

TEST_F(MappedTest, UnlockWithoutABufferKeepsTheLock) {
    InspectMapped fb;
    open(fb, 8, 8, 8);
    DBitsData d{};
    ASSERT_EQ(fb.LockRect({0, 0, 4, 4}, fbLockWrite, d), 0);
    DBitsData empty = d;
    empty.bits = nullptr;
    EXPECT_EQ(fb.UnlockRect(empty), docrt::kErrFBInvalidArgument);
    EXPECT_EQ(fb.GetLockedBlocksCount(), 1u);
    EXPECT_EQ(fb.UnlockRect(d), 0);
    DBitsData bad{};
    bad.index = 2;
    EXPECT_EQ(fb.UnlockRect(bad), docrt::kErrFBInvalidArgument);
}

// The folder of the backing file removed while it is open, where the system
// allows that: the open file keeps working, and closing it is not an error.
TEST_F(MappedTest, ARemovedFolder) {
    docrt::test::ScratchDir outer;
    const auto folder = outer.root() / "sub";
    std::filesystem::create_directory(folder);
    {
        InspectMapped fb;
        ASSERT_EQ(fb.Init(u16((folder / "fb.bin").u16string()), 0), 0);
        ASSERT_EQ(fb.InitStore(8, 4, 8, 4), 0);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        if (!ec && !fbtest::exists(folder)) {
            fbtest::fillFrame(fb, 5);
            EXPECT_EQ(fbtest::framePixels(fb).size(), 32u);
        }
        fb.Close();
        EXPECT_TRUE(fbtest::nameOf(fb).empty());
        std::filesystem::remove_all(folder, ec);
        // A new file in the removed folder cannot be created.
        EXPECT_EQ(fb.Init(u16((folder / "fb.bin").u16string()), 0),
                  osErrorCode(ERROR_PATH_NOT_FOUND));
        EXPECT_EQ(_CheckPath(u16(folder.u16string()), -1) & 0xFFFF0000, 0x83F40000);
    }
    EXPECT_FALSE(fbtest::exists(folder));
}

// ---- _CheckPath

TEST_F(MappedTest, CheckPathOnAWritableFolderLeavesNothing) {
    const std::string narrow = dir.ansi();
    const std::u16string wide = dir.wide();
    EXPECT_EQ(_CheckPath(narrow.c_str(), -1), 0);
    EXPECT_EQ(_CheckPath(narrow.c_str(), static_cast<LONG>(narrow.size())), 0);
    EXPECT_EQ(_CheckPath(u16(wide), 0), 0);
    EXPECT_EQ(_CheckPath(u16(wide), static_cast<LONG>(wide.size())), 0);
    EXPECT_EQ(fbtest::entriesIn(dir.root()), 0u);
}

TEST_F(MappedTest, CheckPathOnAMissingFolder) {
    const ECode narrow = _CheckPath(dir.ansi("missing").c_str(), -1);
    const ECode wide = _CheckPath(u16(dir.wide("missing")), -1);
    EXPECT_EQ(narrow & 0xFFFF0000, 0x83F40000);
    EXPECT_NE(narrow, static_cast<ECode>(0x83F40000));
    EXPECT_EQ(wide, narrow);
    EXPECT_EQ(fbtest::entriesIn(dir.root()), 0u);
}

// A folder where the probe file can be created but not opened for reading and
// writing, and one where it cannot be created: the system's code, no file left.
TEST_F(MappedTest, CheckPathOnAnUnwritableFolder) {
    {
        FailCall<&Table::CreateFileA> fail(1, ERROR_ACCESS_DENIED, false, INVALID_HANDLE_VALUE);
        EXPECT_EQ(_CheckPath(dir.ansi().c_str(), -1), osErrorCode(ERROR_ACCESS_DENIED));
    }
    {
        FailCall<&Table::CreateFileW> fail(1, ERROR_SHARING_VIOLATION, false, INVALID_HANDLE_VALUE);
        EXPECT_EQ(_CheckPath(u16(dir.wide()), -1), osErrorCode(ERROR_SHARING_VIOLATION));
    }
    EXPECT_EQ(fbtest::entriesIn(dir.root()), 0u);
    {
        FailCall<&Table::GetTempFileNameW> fail(1, ERROR_ACCESS_DENIED);
        EXPECT_EQ(_CheckPath(u16(dir.wide()), -1), osErrorCode(ERROR_ACCESS_DENIED));
    }
    {
        FailAllocation fail(1, true);
        EXPECT_EQ(_CheckPath(dir.ansi().c_str(), -1), docrt::kErrInsufficientMemory);
    }
}

TEST_F(MappedTest, CheckPathSizesTheNameBufferFromTheLength) {
    fbtest::AllocationLog log;
    EXPECT_EQ(_CheckPath(u16(dir.wide()), 1000), 0);
    ASSERT_FALSE(log.requested().empty());
    EXPECT_EQ(log.requested().front(), 2u * 1013);
}

} // namespace
