// DMappedFile over a 6 GiB file: positions, transfers and lent buffers on
// both sides of 4 GiB, the length the file is cut to at Close, and CopyFrom
// into the file beyond 4 GiB. The file is sparse, so the test costs little
// disk and time; on a 32-bit host only the sliding view is ever in memory.
#include <docrt/fixed_memory_block.h>
#include <docrt/mapped_file.h>

#include "large/large_support.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

namespace docrt::test {
namespace {

constexpr LONGLONG k4G = static_cast<LONGLONG>(k4GiB);
constexpr LONGLONG kFileSize = static_cast<LONGLONG>(6 * kGiB);
constexpr LONGLONG kGranule = 65536;
// What the test may add to the process's resident set at its peak.
constexpr ULONGLONG kMemoryLimit = 64ull << 20;

std::vector<BYTE> pattern(size_t size, unsigned seed) {
    std::vector<BYTE> out(size);
    unsigned x = seed * 2654435761u + 1;
    for (BYTE& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<BYTE>(x >> 23);
    }
    return out;
}

// A success result of `expected`: high half and low half both as expected.
void expectValue(LONGLONG result, LONGLONG expected) {
    EXPECT_EQ(streamResultCode(result), static_cast<ECode>(static_cast<ULONGLONG>(expected) >> 32));
    EXPECT_EQ(streamResultDetail(result), static_cast<ULONG>(expected));
}

void expectFailure(LONGLONG result, ECode code, ULONG detail) {
    EXPECT_EQ(streamResultCode(result), code);
    EXPECT_EQ(streamResultDetail(result), detail);
}

class LargeMappedFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable mapping reserves the disk space it covers (so a full
        // disk fails at mapping time, never later); the 6 GiB file therefore
        // needs that much free space for the moments the test maps it.
        std::error_code error;
        const auto space = std::filesystem::space(dir.path(""), error);
        if (!error && space.available < static_cast<std::uintmax_t>(kFileSize) + kGiB)
            GTEST_SKIP() << "needs " << (kFileSize + kGiB) / kGiB << " GiB of free disk space";
        ASSERT_TRUE(makeSparseFile(wide, static_cast<ULONGLONG>(kFileSize)));
        ASSERT_EQ(fileLength(path, wide), kFileSize);
    }
    void open() {
        const LONGLONG created = file.Create(reinterpret_cast<const WCHAR*>(wide.c_str()),
                                             OPEN_EXISTING, kStreamReadWrite);
        expectValue(created, onDisk);
        ASSERT_EQ(file.GetDataSize(), onDisk);
        ASSERT_EQ(file.GetTotalSize(), (onDisk / kGranule + 1) * kGranule);
    }
    std::vector<BYTE> disk(LONGLONG offset, size_t bytes) const {
        return readFileAt(path, wide, static_cast<ULONGLONG>(offset), bytes);
    }

    ScratchDir dir;
    std::string path = dir.path("six.bin");
    std::u16string wide = dir.wide("six.bin");
    LONGLONG onDisk = kFileSize;
    StrictFilePointer strictPointer; // outlives the stream, which closes first
    DMappedFile file;
};

struct SeekStep {
    LONG mode;
    LONGLONG offset;
    LONGLONG expected; // the new position, or -1 for "Invalid seek pos"
};

// Each step starts where the one before left the stream.
const SeekStep kSeeks[] = {
    {kSeekFromStart, k4G - 1, k4G - 1},
    {kSeekFromCurrent, 1, k4G},
    {kSeekFromCurrent, 1, k4G + 1},
    {kSeekFromCurrent, -2, k4G - 1},
    {kSeekFromEnd, -(kFileSize - k4G), k4G},
    {kSeekFromEnd, -(kFileSize - k4G) - 1, k4G - 1},
    {kSeekFromStart, k4G + 12345, k4G + 12345},
    {kSeekFromCurrent, -(k4G + 12345), 0},
    {kSeekFromCurrent, kFileSize, kFileSize},
    {kSeekFromEnd, 0, kFileSize},
    {kSeekFromEnd, 1, -1},
    {kSeekFromCurrent, 1, -1},
    {kSeekFromStart, kFileSize + 1, -1},
    {kSeekFromStart, 2 * k4G, -1},
    {kSeekFromEnd, -kFileSize, 0},
    {kSeekFromEnd, -kFileSize - 1, -1},
    {kSeekFromStart, 3 * kGiB, 3 * kGiB}, // below 4 GiB, above 2 GiB
    {kSeekFromCurrent, kGiB + 7, k4G + 7},
};

TEST_F(LargeMappedFile, PositionsTransfersAndBuffersAcrossFourGiB) {
    PeakMemory memory;
    const std::vector<BYTE> seed = pattern(8192, 1);
    ASSERT_TRUE(writeFileAt(path, wide, static_cast<ULONGLONG>(k4G - 4096), seed));
    ASSERT_NO_FATAL_FAILURE(open());

    for (const SeekStep& step : kSeeks) {
        SCOPED_TRACE(::testing::Message() << "mode " << step.mode << " offset " << step.offset);
        const LONGLONG before = file.GetCurPos();
        const LONGLONG moved = file.Seek(step.mode, step.offset);
        if (step.expected < 0) {
            expectFailure(moved, kErrIOInvalidSeekPos, 0);
            EXPECT_EQ(file.GetCurPos(), before);
        } else {
            expectValue(moved, step.expected);
            EXPECT_EQ(file.GetCurPos(), step.expected);
        }
    }

    // Reading what was there before the stream opened, across the boundary.
    std::vector<BYTE> got(4096);
    expectValue(file.Seek(kSeekFromStart, k4G - 2048), k4G - 2048);
    expectValue(file.Read(got.data(), 4096), 4096);
    EXPECT_EQ(got, std::vector<BYTE>(seed.begin() + 2048, seed.begin() + 6144));
    EXPECT_EQ(file.GetCurPos(), k4G + 2048);

    // Writing across it keeps the data size.
    const std::vector<BYTE> written = pattern(6000, 2);
    expectValue(file.Seek(kSeekFromCurrent, -5048), k4G - 3000);
    expectValue(file.Write(written.data(), 6000), 6000);
    EXPECT_EQ(file.GetCurPos(), k4G + 3000);
    EXPECT_EQ(file.GetDataSize(), kFileSize);
    got.assign(6000, 0);
    expectValue(file.RandomRead(got.data(), 6000, kSeekFromEnd, -(kFileSize - k4G) - 3000), 6000);
    EXPECT_EQ(got, written);
    EXPECT_EQ(file.GetCurPos(), k4G + 3000);

    // Lent buffers at and across the boundary, one per origin. The view that
    // holds 4 GiB - 100 reaches one granule past 4 GiB.
    LONGLONG result = -1;
    const BYTE* in = file.GetReadBuffer(kSeekFromStart, k4G, 3000, &result);
    ASSERT_NE(in, nullptr);
    expectValue(result, 2 * kGranule);
    EXPECT_EQ(file.GetCurPos(), k4G);
    EXPECT_TRUE(std::equal(in, in + 3000, written.begin() + 3000));

    BYTE* out = file.GetWriteBuffer(kSeekFromCurrent, -100, 200, &result);
    ASSERT_NE(out, nullptr);
    expectValue(result, kGranule + 100);
    EXPECT_EQ(file.GetCurPos(), k4G - 100);
    const std::vector<BYTE> lentBytes = pattern(200, 3);
    std::copy(lentBytes.begin(), lentBytes.end(), out);

    in = file.GetReadBuffer(kSeekFromEnd, -(kFileSize - k4G) + 50, 16, &result);
    ASSERT_NE(in, nullptr);
    expectValue(result, 2 * kGranule - 50);
    EXPECT_TRUE(std::equal(in, in + 16, lentBytes.begin() + 150));
    EXPECT_EQ(file.GetCurPos(), k4G + 50);

    // Failures far out: the position stays, the low half says what is left.
    in = file.GetReadBuffer(kSeekFromEnd, -10, 0x20000, &result);
    EXPECT_EQ(in, nullptr);
    expectFailure(result, kErrIOTooLargeData, static_cast<ULONG>(kGranule + 10));
    EXPECT_EQ(file.GetCurPos(), k4G + 50);
    expectValue(file.Seek(kSeekFromEnd, -10), kFileSize - 10);
    expectFailure(file.Read(got.data(), 100), kErrIOTooLargeData, 10);
    EXPECT_EQ(file.GetCurPos(), kFileSize - 10);
    EXPECT_EQ(file.GetWriteBuffer(kSeekFromStart, kFileSize + 1, 1, &result), nullptr);
    expectFailure(result, kErrIOInvalidSeekPos, 0);

    EXPECT_GE(file.Close(), 2);
    EXPECT_EQ(StrictFilePointer::refusals(), 0);
    // Cut at the data size with a 64-bit file pointer: the length is exact.
    EXPECT_EQ(fileLength(path, wide), kFileSize);
    std::vector<BYTE> expected = written;
    std::copy(lentBytes.begin(), lentBytes.end(), expected.begin() + 2900);
    EXPECT_EQ(disk(k4G - 3000, 6000), expected);
    // The bytes around the write are as they were.
    EXPECT_EQ(disk(k4G - 4096, 1096), std::vector<BYTE>(seed.begin(), seed.begin() + 1096));
    EXPECT_EQ(disk(k4G + 3000, 1096), std::vector<BYTE>(seed.begin() + 7096, seed.end()));

    expectPeakBelow(memory, kMemoryLimit);
}

TEST_F(LargeMappedFile, CopyFromMemoryBlockBeyondFourGiB) {
    PeakMemory memory;
    ASSERT_NO_FATAL_FAILURE(open());
    const std::vector<BYTE> source = pattern(80000, 4);
    DFixedMemoryBlock block;
    expectValue(block.Create(source.data(), static_cast<LONGLONG>(source.size()), kStreamRead),
                80000);

    // Into the data, across 4 GiB, from the start of the block.
    expectValue(file.Seek(kSeekFromStart, k4G - 5000), k4G - 5000);
    expectValue(file.CopyFrom(&block, kSeekFromStart, 0, 10000), 10000);
    EXPECT_EQ(file.GetCurPos(), k4G + 5000);
    EXPECT_EQ(file.GetDataSize(), kFileSize);

    // From the block's own position (origin 1), which stays where it was.
    expectValue(block.Seek(kSeekFromStart, 100), 100);
    expectValue(file.CopyFrom(&block, kSeekFromCurrent, 0, 500), 500);
    EXPECT_EQ(block.GetCurPos(), 100);
    EXPECT_EQ(file.GetCurPos(), k4G + 5500);

    // At the end, from the block's end (origin 2): the file grows past its
    // mapping, which is rebuilt above 6 GiB.
    expectValue(file.Seek(kSeekFromEnd, 0), kFileSize);
    expectValue(file.CopyFrom(&block, kSeekFromEnd, -70000, 70000), 70000);
    EXPECT_EQ(file.GetCurPos(), kFileSize + 70000);
    EXPECT_EQ(file.GetDataSize(), kFileSize + 70000);
    EXPECT_EQ(file.GetTotalSize(), kFileSize + 2 * kGranule);

    // A source range past the block's end copies nothing.
    expectValue(file.Seek(kSeekFromStart, k4G), k4G);
    expectFailure(file.CopyFrom(&block, kSeekFromStart, 79000, 2000), kErrIOTooLargeData, 1000);
    EXPECT_EQ(file.GetCurPos(), k4G);
    EXPECT_EQ(file.GetDataSize(), kFileSize + 70000);

    file.Close();
    EXPECT_EQ(StrictFilePointer::refusals(), 0);
    EXPECT_EQ(fileLength(path, wide), kFileSize + 70000);
    EXPECT_EQ(disk(k4G - 5000, 10000), std::vector<BYTE>(source.begin(), source.begin() + 10000));
    EXPECT_EQ(disk(k4G + 5000, 500), std::vector<BYTE>(source.begin() + 100, source.begin() + 600));
    EXPECT_EQ(disk(kFileSize, 70000), std::vector<BYTE>(source.begin() + 10000, source.end()));
    EXPECT_EQ(disk(k4G + 5500, 16), std::vector<BYTE>(16, 0)) << "untouched bytes stay zero";

    expectPeakBelow(memory, kMemoryLimit);
}

// Views are sized in 32 bits: the window is at most G + the largest
// available size that keeps it within 32 bits, whatever the host asks. On a
// 64-bit host that whole view fits the address space and lends nearly 4 GiB
// in one piece, across the 4 GiB offset of the file.
TEST_F(LargeMappedFile, TheLargestViewStaysWithin32Bits) {
    if (sizeof(void*) == 4) GTEST_SKIP() << "a 32-bit host has no room for a view near 4 GiB";
    const std::vector<BYTE> seed = pattern(4096, 5);
    // At the first and the last 4 KiB of the view that starts at 1 GiB + G.
    ASSERT_TRUE(writeFileAt(path, wide, static_cast<ULONGLONG>(kGiB + kGranule), seed));
    ASSERT_TRUE(writeFileAt(path, wide, static_cast<ULONGLONG>(kGiB + k4G - 4096), seed));
    ASSERT_NO_FATAL_FAILURE(open());

    const LONGLONG largest = (0xFFFFFFFFll / kGranule - 1) * kGranule;
    expectValue(file.SetAvaibleSize(0xFFFFFFFFu), largest);
    EXPECT_EQ(file.GetAvaibleSize(), static_cast<ULONG>(largest));
    LONGLONG result = -1;
    const BYTE* in =
        file.GetReadBuffer(kSeekFromStart, kGiB + kGranule, static_cast<ULONG>(largest), &result);
    ASSERT_NE(in, nullptr);
    expectValue(result, largest + kGranule); // the whole view, from its start
    EXPECT_TRUE(std::equal(seed.begin(), seed.end(), in));
    EXPECT_TRUE(std::equal(seed.begin(), seed.end(), in + (largest + kGranule - 4096)));
    // One byte more than the largest view cannot be lent: the count is the view.
    EXPECT_EQ(
        file.GetReadBuffer(kSeekFromStart, 0, static_cast<ULONG>(largest + kGranule) + 1, &result),
        nullptr);
    expectFailure(result, kErrIOTooLargeData, static_cast<ULONG>(largest + kGranule));
    file.Close();
}

} // namespace
} // namespace docrt::test
