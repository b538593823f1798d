// Regression tests for faults that the fault sweeps, the fuzzers and the
// stress tests found in the library, one test per fault.
#include <docrt/mapped_file.h>
#include <docrt/mapped_framebuffer.h>
#include <docrt/sized_memory_block.h>

#include "support/fault.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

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

using docrt::sys::Table;
using docrt::test::FailCall;
using docrt::test::ScratchDir;

std::uintmax_t sizeOf(const std::string& path) {
    return std::filesystem::file_size(std::filesystem::u8path(path));
}

void makeFile(const std::string& path, std::size_t n) {
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
    out << std::string(n, 'd');
}

// Opening an existing file for writing while its size cannot be read closed
// it through the cut at the data size, still 0: the host's file was emptied.
TEST(FoundFaults, FailedSizeQueryLeavesAnExistingFileAlone) {
    ScratchDir dir;
    const std::string path = dir.path("kept.bin");
    makeFile(path, 5000);
    {
        DMappedFile f;
        FailCall<&Table::GetFileSize> fail(1, ERROR_ACCESS_DENIED, false, INVALID_FILE_SIZE);
        const LONGLONG r = f.Create(path.c_str(), OPEN_EXISTING, kStreamReadWrite);
        EXPECT_EQ(
            r, makeStreamResult(osErrorCode(ERROR_ACCESS_DENIED), static_cast<ULONG>(kFailIOInit)));
    }
    EXPECT_EQ(sizeOf(path), 5000u);
}

// Close cuts a writable file at the data size; when the move to that offset
// failed, the cut happened wherever the file pointer was (the start), and
// every byte written was lost.
TEST(FoundFaults, FailedMoveAtCloseDoesNotCutTheFile) {
    ScratchDir dir;
    const std::string path = dir.path("written.bin");
    makeFile(path, 100);
    DMappedFile f;
    ASSERT_EQ(f.Create(path.c_str(), OPEN_EXISTING, kStreamReadWrite), 100);
    ASSERT_EQ(f.Seek(2, 0), 100);
    ASSERT_EQ(f.Write("abcdefgh", 8), 8);
    {
        FailCall<&Table::SetFilePointer> fail(1, ERROR_ACCESS_DENIED, false,
                                              INVALID_SET_FILE_POINTER);
        f.Close();
    }
    // The written bytes are there; the tail past them is the mapping's zero
    // growth, which the failed cut could not remove.
    EXPECT_GE(sizeOf(path), 108u);
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::string head(108, '\0');
    in.read(&head[0], 108);
    EXPECT_EQ(head, std::string(100, 'd') + "abcdefgh");
}

// The folder probe answered success when its probe file could not be
// deleted, leaving the file behind unreported.
TEST(FoundFaults, CheckPathReportsAProbeFileItCannotDelete) {
    ScratchDir dir;
    {
        FailCall<&Table::DeleteFileA> fail(1, ERROR_ACCESS_DENIED);
        EXPECT_EQ(_CheckPath(dir.ansi().c_str(), 0), osErrorCode(ERROR_ACCESS_DENIED));
    }
    {
        FailCall<&Table::DeleteFileW> fail(1, ERROR_SHARING_VIOLATION);
        const std::u16string w = dir.wide();
        EXPECT_EQ(_CheckPath(reinterpret_cast<const WCHAR*>(w.c_str()), -1),
                  osErrorCode(ERROR_SHARING_VIOLATION));
    }
}

} // namespace
