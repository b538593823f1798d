// The file streams on a disk that runs full: every failure carries the
// system's "Disk full" (0x83F40070), nothing acknowledged is lost, nothing
// half-made is left behind, and a file is never left longer than its data.
#include "streams/mapped_file_support.h"

#include "support/full_disk.h"

#include <docrt/fixed_memory_block.h>
#include <docrt/temp_file.h>

namespace docrt::test {
namespace {

const ECode kDiskFull = osErrorCode(ERROR_DISK_FULL);

std::size_t filesIn(const std::string& folder) {
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(std::filesystem::u8path(folder));
         it != std::filesystem::directory_iterator(); ++it)
        n += it->path().filename() != "filler";
    return n;
}

class FullDiskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!disk.ready()) GTEST_SKIP() << disk.why();
    }
    FullDisk disk{1 << 20};
};

// A growth past what the disk holds: the larger mapping is refused, the stream
// stays as it was and usable, the failure says "Disk full", and Close leaves
// the file exactly as long as its data.
TEST_F(FullDiskTest, AMappedFileThatCannotGrowSaysSoAndChangesNothing) {
    const std::string file = disk.path("data.bin");
    const Bytes content = patternBytes(100000, 2);
    DMappedFile f;
    ASSERT_EQ(f.Create(file.c_str(), CREATE_ALWAYS, kStreamReadWrite), 0);
    ASSERT_EQ(f.Write(content.data(), 100000), 100000);
    ASSERT_EQ(f.Seek(kSeekFromStart, 700), 700);
    const LONGLONG total = f.GetTotalSize();

    const LONGLONG refused = makeStreamResult(kDiskFull, static_cast<ULONG>(kFailIOCritical));
    EXPECT_EQ(f.SetNewSize(50000000), refused);
    const Bytes big = patternBytes(3 << 20, 5);
    ASSERT_EQ(f.Seek(kSeekFromEnd, 0), 100000);
    EXPECT_EQ(f.Write(big.data(), static_cast<ULONG>(big.size())), refused);
    DFixedMemoryBlock source;
    ASSERT_EQ(source.Create(const_cast<BYTE*>(big.data()), static_cast<LONGLONG>(big.size()),
                            kStreamRead),
              static_cast<LONGLONG>(big.size()));
    EXPECT_EQ(f.CopyFrom(&source, kSeekFromStart, 0, static_cast<LONGLONG>(big.size())), refused);

    EXPECT_EQ(f.GetCurPos(), 100000);
    EXPECT_EQ(f.GetDataSize(), 100000);
    EXPECT_EQ(f.GetTotalSize(), total);
    EXPECT_EQ(readAll(f), content);
    // Still usable: a write inside the mapping.
    ASSERT_EQ(f.Write("tail", 4), 4);
    f.Close();
    Bytes expected = content;
    expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
    EXPECT_EQ(readFileBytes(file), expected);
}

// A copy of the file onto its own end: one that fits the disk keeps its bytes
// (in the file, after Close), one that does not fails with "Disk full" and
// changes nothing.
TEST_F(FullDiskTest, ASelfCopyKeepsWhatFitsAndChangesNothingWhenTheDiskIsFull) {
    const std::string file = disk.path("self.bin");
    const Bytes content = patternBytes(100000, 6);
    DMappedFile f;
    ASSERT_EQ(f.Create(file.c_str(), CREATE_ALWAYS, kStreamReadWrite), 0);
    ASSERT_EQ(f.Write(content.data(), 100000), 100000);
    // Room for the first growth (the mapping to 262144 bytes), not the second.
    ASSERT_TRUE(disk.leaveFree(180000));

    EXPECT_EQ(f.CopyFrom(&f, kSeekFromStart, 0, 100000), 100000);
    EXPECT_EQ(f.GetCurPos(), 200000);
    EXPECT_EQ(f.GetDataSize(), 200000);
    EXPECT_EQ(f.CopyFrom(&f, kSeekFromStart, 0, 200000),
              makeStreamResult(kDiskFull, static_cast<ULONG>(kFailIOCritical)));
    EXPECT_EQ(f.GetCurPos(), 200000);
    EXPECT_EQ(f.GetDataSize(), 200000);

    Bytes expected = content;
    expected.insert(expected.end(), content.begin(), content.end());
    EXPECT_EQ(readAll(f), expected);
    f.Close();
    EXPECT_EQ(readFileBytes(file), expected);
}

// Writing until the disk is full: every acknowledged byte is in the file, the
// write that does not fit fails with "Disk full", and nothing of it counts.
TEST_F(FullDiskTest, WritesUntilTheDiskIsFullKeepEveryAcknowledgedByte) {
    const std::string file = disk.path("fill.bin");
    ASSERT_TRUE(disk.leaveFree(600000));
    DMappedFile f;
    ASSERT_EQ(f.Create(file.c_str(), CREATE_ALWAYS, kStreamReadWrite), 0);
    Bytes written;
    LONGLONG last = 0;
    for (unsigned piece = 0; piece < 40 && !streamFailed(last); ++piece) {
        const Bytes chunk = patternBytes(50000, piece);
        last = f.Write(chunk.data(), 50000);
        if (!streamFailed(last)) written.insert(written.end(), chunk.begin(), chunk.end());
    }
    ASSERT_TRUE(streamFailed(last)) << "the disk never ran full";
    EXPECT_EQ(last, makeStreamResult(kDiskFull, static_cast<ULONG>(kFailIOCritical)));
    EXPECT_GT(written.size(), 0u);
    EXPECT_EQ(f.GetDataSize(), static_cast<LONGLONG>(written.size()));
    f.Close();
    EXPECT_EQ(readFileBytes(file), written);
}

// A temporary file on a full disk: Create fails with "Disk full" and leaves no
// file; on a disk with a little room, growing it fails the same way, and
// Close removes it.
TEST_F(FullDiskTest, ATemporaryFileOnAFullDiskLeavesNothingBehind) {
    const auto folder = wideText(disk.wide());
    ASSERT_TRUE(disk.leaveFree(0));
    DTempFile t;
    const LONGLONG made = t.Create(nullptr, folder.data());
    ASSERT_TRUE(streamFailed(made));
    EXPECT_EQ(streamResultCode(made), kDiskFull);
    EXPECT_EQ(filesIn(disk.path()), 0u) << "a half-made temporary file";
    EXPECT_EQ(t.Close(), 0);
}

TEST_F(FullDiskTest, ATemporaryFileThatCannotGrowSaysSo) {
    const auto folder = wideText(disk.wide());
    ASSERT_TRUE(disk.leaveFree(3 * G));
    DTempFile t;
    ASSERT_EQ(t.Create(nullptr, folder.data()), 0);
    const Bytes big = patternBytes(8 * G, 3);
    const Bytes small = patternBytes(1000, 4);
    ASSERT_EQ(t.Write(small.data(), 1000), 1000);
    EXPECT_EQ(t.Write(big.data(), static_cast<ULONG>(big.size())),
              makeStreamResult(kDiskFull, static_cast<ULONG>(kFailIOCritical)));
    ASSERT_EQ(t.Seek(kSeekFromStart, 500), 500);
    EXPECT_EQ(t.CopyFrom(&t, kSeekFromStart, 0, 8 * G),
              makeStreamResult(kDiskFull, static_cast<ULONG>(kFailIOCritical)));
    EXPECT_EQ(t.GetCurPos(), 500);
    EXPECT_EQ(readAll(t), small);
    EXPECT_FALSE(streamFailed(t.Close()));
    EXPECT_EQ(filesIn(disk.path()), 0u);
}

} // namespace
} // namespace docrt::test
