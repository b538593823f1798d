// DMappedFile: writing, resizing, collapsing, copying into the file, faults of
// every system call it makes, and copies of the stream object.
#include "streams/mapped_file_support.h"

#include "support/fault.h"

#include <docrt/fixed_memory_block.h>
#include <docrt/sized_memory_block.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <functional>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace docrt::test {
namespace {

using Table = docrt::sys::Table;

// A writable stream over a new file holding `content`.
class MappedWriteTest : public MappedFileTest {
  protected:
    void open(const Bytes& content = {}) {
        writeFileBytes(path(), content);
        ASSERT_EQ(f.Create(path().c_str(), OPEN_EXISTING, kStreamReadWrite),
                  static_cast<LONGLONG>(content.size()));
    }
    DMappedFile f;
};

TEST_F(MappedWriteTest, SmallWritesStayInsideTheMapping) {
    open();
    FailCall<&Table::CreateFileMappingA> mappings(0, 0); // counts only
    const Bytes ten = patternBytes(10);
    EXPECT_EQ(f.Write(ten.data(), 10), 10);
    EXPECT_EQ(f.GetDataSize(), 10);
    EXPECT_EQ(f.GetCurPos(), 10);
    EXPECT_EQ(f.GetTotalSize(), G);
    EXPECT_EQ(mappings.calls(), 0);

    // Past the mapping: rebuilt one granule beyond the new data size.
    const Bytes big = patternBytes(G, 2);
    EXPECT_EQ(f.Write(big.data(), G), G);
    EXPECT_EQ(f.GetDataSize(), G + 10);
    EXPECT_EQ(f.GetTotalSize(), 2 * G);
    EXPECT_EQ(mappings.calls(), 1);
    f.Close();
    Bytes expected = ten;
    expected.insert(expected.end(), big.begin(), big.end());
    EXPECT_EQ(readFileBytes(path()), expected);
}

TEST_F(MappedWriteTest, WritesAcrossViewsLandInTheFile) {
    Bytes model = patternBytes(3 * G + 7);
    open(model);
    const Bytes piece = patternBytes(2 * G + 3, 5);
    ASSERT_EQ(f.Seek(kSeekFromStart, G - 1), G - 1);
    EXPECT_EQ(f.Write(piece.data(), static_cast<ULONG>(piece.size())), 2 * G + 3);
    EXPECT_EQ(f.GetCurPos(), 3 * G + 2);
    std::copy(piece.begin(), piece.end(), model.begin() + G - 1);
    EXPECT_EQ(readAll(f), model);
    f.Close();
    EXPECT_EQ(readFileBytes(path()), model);
}

TEST_F(MappedWriteTest, SetNewSizeMovesThePositionAndRefusesNegativeSizes) {
    open(patternBytes(1000));
    ASSERT_EQ(f.Seek(kSeekFromStart, 800), 800);
    EXPECT_EQ(f.SetNewSize(500), 500);
    EXPECT_EQ(f.GetCurPos(), 500);
    EXPECT_EQ(f.GetTotalSize(), G) << "never shrunk here";
    for (LONGLONG bad : {-1LL, LLONG_MIN, LLONG_MAX}) {
        EXPECT_EQ(f.SetNewSize(bad), makeStreamResult(kErrIOInvalidSeekPos)) << bad;
        EXPECT_EQ(f.GetDataSize(), 500);
        EXPECT_EQ(f.GetCurPos(), 500);
    }
    EXPECT_EQ(f.SetNewSize(5 * G), 5 * G);
    EXPECT_EQ(f.GetTotalSize(), 6 * G);
    EXPECT_EQ(f.GetCurPos(), 500);
    EXPECT_GE(fileSizeOf(path()), 6 * G);
    f.Close();
    EXPECT_EQ(fileSizeOf(path()), 5 * G);
    Bytes data = readFileBytes(path());
    EXPECT_EQ(slice(data, 0, 1000), patternBytes(1000)) << "the file kept its bytes";
    EXPECT_EQ(slice(data, 1000, 5 * G - 1000), Bytes(5 * G - 1000, 0)) << "the extension is zeros";
}

// SetNewSize never shortens the file: bytes past a smaller data size are still
// the file's, and growing again brings them back as they were, whether the
// mapping was rebuilt in between or not. Close cuts them off for good.
TEST_F(MappedWriteTest, BytesPastASmallerDataSizeComeBackUntilClose) {
    open();
    const Bytes content = patternBytes(3 * G + 100, 3);
    ASSERT_EQ(f.Write(content.data(), static_cast<ULONG>(content.size())), 3 * G + 100);

    // Down and up inside the mapping.
    ASSERT_EQ(f.SetNewSize(10), 10);
    ASSERT_EQ(f.SetNewSize(100), 100);
    EXPECT_EQ(readAll(f), slice(content, 0, 100));

    // Down, the mapping collapsed, then up past it: rebuilt over the same file.
    ASSERT_EQ(f.SetNewSize(10), 10);
    ASSERT_EQ(f.Collapse(), G);
    ASSERT_EQ(f.SetNewSize(3 * G + 100), 3 * G + 100);
    EXPECT_EQ(f.GetTotalSize(), 4 * G);
    EXPECT_EQ(readAll(f), content);
    // Past what the file ever held: zeros.
    ASSERT_EQ(f.SetNewSize(3 * G + 200), 3 * G + 200);
    EXPECT_EQ(slice(readAll(f), 3 * G + 100, 100), Bytes(100, 0));

    ASSERT_EQ(f.SetNewSize(10), 10);
    f.Close();
    EXPECT_EQ(readFileBytes(path()), slice(content, 0, 10));
    ASSERT_EQ(f.Create(path().c_str(), OPEN_EXISTING, kStreamReadWrite), 10);
    ASSERT_EQ(f.SetNewSize(100), 100);
    Bytes expected = slice(content, 0, 10);
    expected.resize(100, 0);
    EXPECT_EQ(readAll(f), expected) << "cut at Close: the file extends with zeros";
}

TEST_F(MappedWriteTest, ReadOnlyStreamsRefuseEveryChange) {
    writeFileBytes(path(), patternBytes(100));
    ASSERT_EQ(f.Create(path().c_str(), OPEN_EXISTING, kStreamRead), 100);
    DSizedMemoryBlock source;
    ASSERT_EQ(source.Create(10, 0), 10);
    const LONGLONG refused = makeStreamResult(kErrIOInvalidAccessMode);
    EXPECT_EQ(f.Write("x", 1), refused);
    EXPECT_EQ(f.SetNewSize(10), refused);
    EXPECT_EQ(f.CopyFrom(&source, kSeekFromStart, 0, 5), refused);
    EXPECT_EQ(f.Collapse(), refused);
    f.Close();
    EXPECT_EQ(readFileBytes(path()), patternBytes(100));
}

TEST_F(MappedWriteTest, CollapseShrinksTheMappingOnce) {
    open(patternBytes(10));
    ASSERT_EQ(f.SetNewSize(2 * G + 5), 2 * G + 5);
    ASSERT_EQ(f.SetNewSize(10), 10);
    EXPECT_EQ(f.GetTotalSize(), 3 * G);
    EXPECT_EQ(f.Collapse(), G);
    EXPECT_EQ(f.GetTotalSize(), G);
    {
        FailCall<&Table::CreateFileMappingA> mappings(0, 0);
        EXPECT_EQ(f.Collapse(), G);
        EXPECT_EQ(mappings.calls(), 0);
    }
    EXPECT_EQ(readAll(f), patternBytes(10));
    f.Close();
    EXPECT_EQ(readFileBytes(path()), patternBytes(10));
}

TEST_F(MappedWriteTest, CopyFromReadsTheSourceIntoTheViews) {
    open(patternBytes(100));
    const Bytes src = patternBytes(3 * G, 4);
    DFixedMemoryBlock source;
    ASSERT_EQ(source.Create(const_cast<BYTE*>(src.data()), 3 * G, kStreamRead), 3 * G);
    ASSERT_EQ(source.Seek(kSeekFromStart, 1000), 1000);

    // Nothing to copy: the target is still checked; neither stream moves.
    EXPECT_EQ(f.CopyFrom(&source, kSeekFromCurrent, 5, 0), 0);
    EXPECT_EQ(f.CopyFrom(&source, kSeekFromStart, 3 * G + 1, 0),
              makeStreamResult(kErrIOInvalidSeekPos));
    EXPECT_EQ(f.GetCurPos(), 0);
    EXPECT_EQ(source.GetCurPos(), 1000);

    // From the source's own position (origin 1), which it keeps.
    ASSERT_EQ(f.Seek(kSeekFromStart, 50), 50);
    EXPECT_EQ(f.CopyFrom(&source, kSeekFromCurrent, 0, 2 * G), 2 * G);
    EXPECT_EQ(source.GetCurPos(), 1000);
    EXPECT_EQ(f.GetCurPos(), 50 + 2 * G);
    EXPECT_EQ(f.GetDataSize(), 50 + 2 * G);

    // A failing source: its failure, the position and the data size restored.
    EXPECT_EQ(f.CopyFrom(&source, kSeekFromEnd, -10, 20), makeStreamResult(kErrIOTooLargeData, 10));
    EXPECT_EQ(f.GetCurPos(), 50 + 2 * G);
    EXPECT_EQ(f.GetDataSize(), 50 + 2 * G);
    EXPECT_EQ(f.CopyFrom(nullptr, kSeekFromStart, 0, 1),
              makeStreamResult(makeECode(kSeverityError, kFacilityIO, kCodeInvalidArgument)));

    Bytes expected = slice(patternBytes(100), 0, 50);
    const Bytes copied = slice(src, 1000, 2 * G);
    expected.insert(expected.end(), copied.begin(), copied.end());
    EXPECT_EQ(readAll(f), expected);
}

// The source runs short in the second piece (the first fills the 2·G view):
// its failure comes back as it gave it, the count being what it had from that
// piece on, and this stream is as it was.
TEST_F(MappedWriteTest, CopyFromReturnsTheFailureOfALaterPieceUnchanged) {
    open(patternBytes(100));
    const Bytes src = patternBytes(2 * G + G / 2, 4);
    DFixedMemoryBlock source;
    ASSERT_EQ(source.Create(const_cast<BYTE*>(src.data()), 2 * G + G / 2, kStreamRead),
              2 * G + G / 2);
    ASSERT_EQ(source.RandomRead(Bytes(G).data(), G, kSeekFromStart, 2 * G),
              makeStreamResult(kErrIOTooLargeData, static_cast<ULONG>(G / 2)));
    EXPECT_EQ(f.CopyFrom(&source, kSeekFromStart, 0, 3 * G),
              makeStreamResult(kErrIOTooLargeData, static_cast<ULONG>(G / 2)));
    EXPECT_EQ(f.GetCurPos(), 0);
    EXPECT_EQ(f.GetDataSize(), 100);
    EXPECT_EQ(readAll(f), slice(src, 0, 100)) << "the first piece stays in the file";
    f.Close();
    EXPECT_EQ(fileSizeOf(path()), 100);
}

TEST_F(MappedWriteTest, CopyFromItselfBehavesAsAMove) {
    const Bytes content = patternBytes(3 * G);
    open(content);
    // Forward overlap: 2·G bytes from 1000 to 1000 + G/2.
    ASSERT_EQ(f.Seek(kSeekFromStart, 1000 + G / 2), 1000 + G / 2);
    EXPECT_EQ(f.CopyFrom(&f, kSeekFromStart, 1000, 2 * G), 2 * G);
    EXPECT_EQ(f.GetCurPos(), 1000 + G / 2 + 2 * G);
    Bytes model = content;
    std::copy(content.begin() + 1000, content.begin() + 1000 + 2 * G, model.begin() + 1000 + G / 2);
    EXPECT_EQ(readAll(f), model);
    // The other overlap: from a later offset to an earlier one.
    const Bytes before = model;
    ASSERT_EQ(f.Seek(kSeekFromStart, 100), 100);
    EXPECT_EQ(f.CopyFrom(&f, kSeekFromStart, 100 + G / 2, 2 * G), 2 * G);
    std::copy(before.begin() + 100 + G / 2, before.begin() + 100 + G / 2 + 2 * G,
              model.begin() + 100);
    EXPECT_EQ(readAll(f), model);
}

// A self-copy that grows the file keeps every byte it reported, in the file
// too: Close cuts the file at the grown data size.
TEST_F(MappedWriteTest, ASelfCopyThatGrowsKeepsItsBytesAfterClose) {
    const Bytes content = patternBytes(100);
    open(content);
    ASSERT_EQ(f.Seek(kSeekFromStart, 100), 100);
    EXPECT_EQ(f.CopyFrom(&f, kSeekFromStart, 0, 50), 50);
    EXPECT_EQ(f.GetCurPos(), 150);
    EXPECT_EQ(f.GetDataSize(), 150);
    f.Close();
    Bytes expected = content;
    expected.insert(expected.end(), content.begin(), content.begin() + 50);
    EXPECT_EQ(readFileBytes(path()), expected);
}

// A self-copy that grew the file and then cannot map a view: the failure, the
// position and the data size as they were, and the file cut back at Close.
TEST_F(MappedWriteTest, ASelfCopyThatFailsPartWayGivesTheGrowthBack) {
    const Bytes content = patternBytes(3 * G);
    open(content);
    ASSERT_EQ(f.Seek(kSeekFromStart, 3 * G - 100), 3 * G - 100);
    {
        // Views 1 and 2 read and write the first 64 KiB piece, view 3 reads
        // the second, view 4 (where it would go) fails.
        FailCall<&Table::MapViewOfFile> fail(4, ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(f.CopyFrom(&f, kSeekFromStart, 0, 2 * G),
                  osFailure(ERROR_NOT_ENOUGH_MEMORY, kFailIO));
    }
    EXPECT_EQ(f.GetCurPos(), 3 * G - 100);
    EXPECT_EQ(f.GetDataSize(), 3 * G);
    f.Close();
    // The piece copied stays where it lies within the data.
    Bytes expected = content;
    std::copy(content.begin(), content.begin() + 100, expected.end() - 100);
    EXPECT_EQ(readFileBytes(path()), expected);
}

// ---------------------------------------------------------------------------
// Faults of the system calls.

TEST_F(MappedFileTest, FailedOpeningStepsReportTheirCodes) {
    writeFileBytes(path(), patternBytes(100));
    DMappedFile f;
    {
        FailCall<&Table::CreateFileA> fail(1, ERROR_TOO_MANY_OPEN_FILES, false,
                                           INVALID_HANDLE_VALUE);
        EXPECT_EQ(f.Create(path().c_str(), OPEN_EXISTING, kStreamRead),
                  osFailure(ERROR_TOO_MANY_OPEN_FILES, kFailIOInit));
    }
    {
        FailCall<&Table::CreateFileW> fail(1, ERROR_SHARING_VIOLATION, false, INVALID_HANDLE_VALUE);
        EXPECT_EQ(f.Create(widePath().data(), OPEN_EXISTING, kStreamRead),
                  osFailure(ERROR_SHARING_VIOLATION, kFailIOInit));
    }
    {
        FailCall<&Table::GetFileSize> fail(1, ERROR_INVALID_HANDLE, false, INVALID_FILE_SIZE);
        FailCall<&Table::CloseHandle> closes(0, 0);
        EXPECT_EQ(f.Create(path().c_str(), OPEN_EXISTING, kStreamRead),
                  osFailure(ERROR_INVALID_HANDLE, kFailIOInit));
        EXPECT_EQ(closes.calls(), 1) << "the file is closed again";
    }
    {
        FailCall<&Table::CreateFileMappingA> fail(1, ERROR_NOT_ENOUGH_MEMORY);
        FailCall<&Table::CloseHandle> closes(0, 0);
        EXPECT_EQ(f.Create(path().c_str(), OPEN_EXISTING, kStreamReadWrite),
                  osFailure(ERROR_NOT_ENOUGH_MEMORY, kFailIOCritical));
        EXPECT_EQ(closes.calls(), 1);
    }
    EXPECT_EQ(f.Close(), 0);
    EXPECT_EQ(readFileBytes(path()), patternBytes(100));
}

TEST_F(MappedWriteTest, AViewThatCannotBeMappedFailsWithThePositionRestored) {
    const Bytes content = patternBytes(4 * G);
    open(content);
    ASSERT_EQ(f.Seek(kSeekFromStart, 100), 100);
    Bytes buf(3 * G);
    const LONGLONG failed = osFailure(ERROR_NOT_ENOUGH_MEMORY, kFailIO);
    // nth view: 1 fails the first one, 2 one in the middle of the transfer.
    for (int nth : {1, 2}) {
        {
            FailCall<&Table::MapViewOfFile> fail(nth, ERROR_NOT_ENOUGH_MEMORY);
            EXPECT_EQ(f.Read(buf.data(), 3 * G), failed) << nth;
            EXPECT_EQ(f.GetCurPos(), 100) << nth;
        }
        {
            FailCall<&Table::MapViewOfFile> fail(nth, ERROR_NOT_ENOUGH_MEMORY);
            EXPECT_EQ(f.Write(buf.data(), 3 * G), failed) << nth;
            EXPECT_EQ(f.GetCurPos(), 100) << nth;
            EXPECT_EQ(f.GetDataSize(), 4 * G) << nth;
        }
        {
            FailCall<&Table::MapViewOfFile> fail(nth, ERROR_NOT_ENOUGH_MEMORY);
            EXPECT_EQ(f.RandomRead(buf.data(), 3 * G, kSeekFromStart, 10), failed) << nth;
            EXPECT_EQ(f.GetCurPos(), 100) << nth;
        }
    }
    {
        FailCall<&Table::MapViewOfFile> fail(1, ERROR_NOT_ENOUGH_MEMORY);
        LONGLONG result = 0;
        EXPECT_EQ(f.GetReadBuffer(kSeekFromStart, 2 * G, 10, &result), nullptr);
        EXPECT_EQ(result, failed);
        EXPECT_EQ(f.GetCurPos(), 100);
    }
    EXPECT_EQ(readAll(f), content);
}

// A larger mapping the system refuses (a full disk): the stream keeps its
// former mapping, nothing changes, and the refusal is the result of
// SetNewSize and, unchanged, of the Write or CopyFrom that needed it.
TEST_F(MappedWriteTest, AGrowthTheSystemRefusesFailsAndChangesNothing) {
    const Bytes first = patternBytes(1000);
    open(first);
    ASSERT_EQ(f.Seek(kSeekFromStart, 500), 500);
    const Bytes more = patternBytes(2 * G, 3);
    DFixedMemoryBlock source;
    ASSERT_EQ(source.Create(const_cast<BYTE*>(more.data()), 2 * G, kStreamRead), 2 * G);
    const LONGLONG diskFull = osFailure(ERROR_DISK_FULL, kFailIOCritical);
    const std::function<LONGLONG()> growths[] = {
        [&] { return f.SetNewSize(3 * G); },
        [&] { return f.Write(more.data(), 2 * G); },
        [&] { return f.CopyFrom(&source, kSeekFromStart, 0, 2 * G); },
    };
    for (const auto& grow : growths) {
        {
            // The larger mapping is refused; the former one is made again.
            FailCall<&Table::CreateFileMappingA> fail(1, ERROR_DISK_FULL);
            EXPECT_EQ(grow(), diskFull);
            EXPECT_EQ(fail.calls(), 2);
        }
        EXPECT_EQ(f.GetCurPos(), 500);
        EXPECT_EQ(f.GetDataSize(), 1000);
        EXPECT_EQ(f.GetTotalSize(), G);
        EXPECT_EQ(fileSizeOf(path()), G);
        // Still usable on the former mapping.
        ASSERT_EQ(f.Seek(kSeekFromStart, 500), 500);
        EXPECT_EQ(readAll(f), first);
        ASSERT_EQ(f.Seek(kSeekFromStart, 500), 500);
    }
    ASSERT_EQ(f.Write("abc", 3), 3);
    f.Close();
    Bytes expected = first;
    std::copy_n("abc", 3, expected.begin() + 500);
    EXPECT_EQ(readFileBytes(path()), expected) << "not longer than the data";

    // Neither mapping can be made: the stream closes, the data stays.
    open(first);
    ASSERT_EQ(f.Seek(kSeekFromEnd, 0), 1000);
    {
        FailCall<&Table::CreateFileMappingA> fail(1, ERROR_DISK_FULL, true);
        EXPECT_EQ(f.Write(more.data(), 2 * G), diskFull);
    }
    EXPECT_EQ(f.GetAccessFlags(), 0u);
    EXPECT_EQ(f.Close(), 0);
    EXPECT_EQ(readFileBytes(path()), first);
}

TEST_F(MappedWriteTest, SetAvaibleSizeFallsBackToTheFormerView) {
    open(patternBytes(10 * G));
    ASSERT_EQ(f.Seek(kSeekFromStart, 100), 100);
    {
        FailCall<&Table::MapViewOfFile> fail(1, ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(f.SetAvaibleSize(4 * G), makeStreamResult(kFailIO, ERROR_NOT_ENOUGH_MEMORY));
    }
    EXPECT_EQ(f.GetAvaibleSize(), ULONG(G));
    EXPECT_EQ(f.GetCurPos(), 100);
    Bytes buf(G);
    EXPECT_EQ(f.Read(buf.data(), G), G);
    {
        FailCall<&Table::MapViewOfFile> fail(1, ERROR_NOT_ENOUGH_MEMORY, true);
        EXPECT_EQ(f.SetAvaibleSize(4 * G), osFailure(ERROR_NOT_ENOUGH_MEMORY, kFailIOCritical));
    }
    EXPECT_EQ(f.GetAccessFlags(), 0u) << "closed";
    EXPECT_EQ(fileSizeOf(path()), 10 * G);
}

TEST_F(MappedWriteTest, CollapseKeepsTheMappingWhenTheSmallerOneFails) {
    open(patternBytes(10));
    ASSERT_EQ(f.SetNewSize(3 * G), 3 * G);
    ASSERT_EQ(f.SetNewSize(10), 10);
    {
        FailCall<&Table::CreateFileMappingA> fail(1, ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(f.Collapse(), 4 * G);
    }
    EXPECT_EQ(readAll(f), patternBytes(10));
    {
        FailCall<&Table::CreateFileMappingA> fail(1, ERROR_NOT_ENOUGH_MEMORY, true);
        EXPECT_EQ(f.Collapse(), osFailure(ERROR_NOT_ENOUGH_MEMORY, kFailIOCritical));
    }
    EXPECT_EQ(readFileBytes(path()), patternBytes(10));
}

TEST_F(MappedWriteTest, CloseIgnoresAFailedCut) {
    open(patternBytes(100));
    ASSERT_EQ(f.Write("abc", 3), 3);
    FailCall<&Table::SetEndOfFile> fail(1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(f.Close(), 3);
    EXPECT_EQ(fileSizeOf(path()), G) << "the file keeps the mapping's length";
    EXPECT_EQ(slice(readFileBytes(path()), 0, 3), (Bytes{'a', 'b', 'c'}));
}

#if !defined(_WIN32)
// A real limit on POSIX: the process may not make files beyond 4·G bytes.
// The refused growth fails as above; nothing written is lost.
TEST_F(MappedWriteTest, AFileSizeLimitStopsGrowthWithoutLosingData) {
    open(patternBytes(100));
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4 * G;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Bytes block = patternBytes(G, 6);
    LONGLONG last = 0;
    int written = 0;
    while (written < 8 && !streamFailed(last = f.Write(block.data(), G)))
        ++written;
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    // The fourth block needs a mapping of 5·G, past the limit: the mapping
    // stays at 3·G and the write fails with the system's refusal, having
    // moved nothing.
    EXPECT_EQ(written, 3);
    EXPECT_EQ(last, osFailure(ERROR_FILE_TOO_LARGE, kFailIOCritical));
    EXPECT_EQ(f.GetTotalSize(), 3 * G);
    EXPECT_EQ(f.GetDataSize(), 3 * G);
    EXPECT_EQ(f.GetCurPos(), 3 * G);
    f.Close();
    const Bytes data = readFileBytes(path());
    ASSERT_EQ(static_cast<LONGLONG>(data.size()), 3 * G);
    EXPECT_EQ(slice(data, 2 * G, G), block);
}
#endif

// ---------------------------------------------------------------------------
// Copies of the stream object.

TEST_F(MappedWriteTest, CopiesBorrowTheFileAndReleaseOnlyTheirOwnViews) {
    const Bytes content = patternBytes(5 * G);
    open(content);
    Bytes buf(4 * G);
    ASSERT_EQ(f.Read(buf.data(), 10), 10);
    {
        DMappedFile copy(f);
        EXPECT_EQ(copy.GetCurPos(), 10);
        EXPECT_EQ(copy.GetDataSize(), 5 * G);
        // Each maps and slides its own views.
        ASSERT_EQ(copy.Read(buf.data(), 3 * G), 3 * G);
        EXPECT_EQ(slice(buf, 0, 3 * G), slice(content, 10, 3 * G));
        ASSERT_EQ(copy.Seek(kSeekFromStart, 0), 0);
        ASSERT_EQ(copy.Write("XY", 2), 2);
        ASSERT_EQ(f.Read(buf.data(), 4 * G), 4 * G);
        EXPECT_EQ(buf[0], content[10]);
        FailCall<&Table::CloseHandle> closes(0, 0);
        EXPECT_EQ(copy.Close(), 3);
        EXPECT_EQ(closes.calls(), 0) << "borrowed handles are not closed";
    }
    EXPECT_EQ(fileSizeOf(path()), 6 * G) << "a copy does not cut the file";
    // A copy that grows the file makes a mapping of its own and releases it.
    {
        DMappedFile copy;
        copy = f;
        ASSERT_EQ(copy.SetNewSize(7 * G), 7 * G);
        FailCall<&Table::CloseHandle> closes(0, 0);
        EXPECT_EQ(copy.Close(), 2);
        EXPECT_EQ(closes.calls(), 1);
    }
    ASSERT_EQ(f.Seek(kSeekFromStart, 0), 0);
    ASSERT_EQ(f.Read(buf.data(), 2), 2);
    EXPECT_EQ(buf[0], 'X');
    EXPECT_EQ(buf[1], 'Y');
    {
        FailCall<&Table::CloseHandle> closes(0, 0);
        EXPECT_EQ(f.Close(), 3);
        EXPECT_EQ(closes.calls(), 2);
    }
    EXPECT_EQ(fileSizeOf(path()), 5 * G);
    // Assignment releases what the target held.
    DMappedFile a, b;
    ASSERT_EQ(a.Create(path().c_str(), OPEN_EXISTING, kStreamRead), 5 * G);
    writeFileBytes(path("other.bin"), patternBytes(10));
    ASSERT_EQ(b.Create(path("other.bin").c_str(), OPEN_EXISTING, kStreamRead), 10);
    FailCall<&Table::CloseHandle> closes(0, 0);
    b = a;
    EXPECT_EQ(closes.calls(), 2);
    b = b;
    EXPECT_EQ(b.GetDataSize(), 5 * G);
}

// ---------------------------------------------------------------------------
// The same random operations on a mapped file with the default window and on
// a memory block give the same results, positions and bytes.

class Rng {
  public:
    explicit Rng(unsigned seed) : state(seed * 2654435761u + 1) {}
    unsigned next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    LONGLONG below(LONGLONG n) { return n <= 0 ? 0 : static_cast<LONGLONG>(next() % n); }

  private:
    unsigned state;
};

TEST_F(MappedWriteTest, BehavesAsAMemoryBlockUnderRandomOperations) {
    const Bytes start = patternBytes(300 * 1024, 8);
    open(start);
    DSizedMemoryBlock model;
    ASSERT_EQ(model.Create(0, 0), 0);
    ASSERT_EQ(model.Write(start.data(), static_cast<ULONG>(start.size())),
              static_cast<LONGLONG>(start.size()));
    ASSERT_EQ(model.Seek(kSeekFromStart, 0), 0);
    const Bytes src = patternBytes(200 * 1024, 9);
    DFixedMemoryBlock source;
    ASSERT_EQ(
        source.Create(const_cast<BYTE*>(src.data()), static_cast<ULONG>(src.size()), kStreamRead),
        static_cast<LONGLONG>(src.size()));

    // What the file holds past its data size: the memory block zeroes what a
    // smaller size cuts off, the mapped file keeps it until Close, so a growth
    // brings it back. The model gets those bytes from here; past them both
    // read zeros.
    Bytes tail;
    const auto overwriteTail = [&](LONGLONG before) {
        const auto grown = static_cast<std::size_t>(model.GetDataSize() - before);
        tail.erase(tail.begin(), tail.begin() + static_cast<long>(std::min(grown, tail.size())));
    };

    Rng rng(7);
    Bytes a, b;
    for (int step = 0; step < 3000; ++step) {
        const LONGLONG data = model.GetDataSize();
        const LONG mode = static_cast<LONG>(rng.below(3));
        const LONGLONG offset = rng.below(data + 2000) - (mode == 0 ? 0 : data / 2 + 1000);
        const ULONG size =
            static_cast<ULONG>(rng.next() % 4 == 0 ? rng.below(3 * G) : rng.below(300));
        const int op = static_cast<int>(rng.below(9));
        SCOPED_TRACE(::testing::Message() << "step " << step << " op " << op << " mode " << mode
                                          << " offset " << offset << " size " << size);
        switch (op) {
        case 0:
            ASSERT_EQ(f.Seek(mode, offset), model.Seek(mode, offset));
            break;
        case 1:
            a.assign(size, 1);
            b.assign(size, 1);
            ASSERT_EQ(f.Read(a.data(), size), model.Read(b.data(), size));
            ASSERT_EQ(a, b);
            break;
        case 2:
        case 3: {
            const Bytes piece = patternBytes(size, static_cast<unsigned>(step));
            ASSERT_EQ(f.Write(piece.data(), size), model.Write(piece.data(), size));
            overwriteTail(data);
            break;
        }
        case 4: {
            a.assign(size, 1);
            b.assign(size, 1);
            const LONGLONG got = f.RandomRead(a.data(), size, mode, offset);
            const LONGLONG expected = model.RandomRead(b.data(), size, mode, offset);
            ASSERT_EQ(got, expected);
            ASSERT_EQ(a, b);
            // The mapped file stays behind the bytes read; the model does not.
            if (!streamFailed(got)) {
                ASSERT_EQ(model.Seek(kSeekFromStart, f.GetCurPos()), f.GetCurPos());
            }
            break;
        }
        case 5: {
            const LONGLONG newSize = rng.below(data + 2 * G) + (rng.below(20) == 0 ? -data - 5 : 0);
            if (newSize >= 0 && newSize < data) {
                const BYTE* cut = model.GetDataPtr() + newSize;
                tail.insert(tail.begin(), cut, cut + (data - newSize));
            }
            ASSERT_EQ(f.SetNewSize(newSize), model.SetNewSize(newSize));
            if (newSize > data) {
                const auto back = std::min(static_cast<std::size_t>(newSize - data), tail.size());
                std::copy_n(tail.begin(), back, model.GetDataPtr() + data);
                tail.erase(tail.begin(), tail.begin() + static_cast<long>(back));
            }
            break;
        }
        case 6: {
            // A source that runs short part-way leaves the pieces already
            // copied in the mapped file; keep to what the source holds, or
            // to a target it refuses before anything moves.
            const LONGLONG srcSize = static_cast<LONGLONG>(src.size());
            const LONGLONG from = rng.below(20) == 0 ? srcSize + 1 : rng.below(srcSize);
            const LONGLONG n = from > srcSize ? size : (size % (srcSize - from + 1));
            ASSERT_EQ(f.CopyFrom(&source, kSeekFromStart, from, n),
                      model.CopyFrom(&source, kSeekFromStart, from, n));
            overwriteTail(data);
            break;
        }
        case 7: {
            // Lending within the data size and one granule: both can lend.
            const ULONG n = size % G;
            LONGLONG r1 = 0, r2 = 0;
            BYTE* p = f.GetWriteBuffer(mode, offset, n, &r1);
            BYTE* q = model.GetWriteBuffer(mode, offset, n, &r2);
            if (q) {
                ASSERT_NE(p, nullptr) << "the mapped file lends at least as much";
                for (ULONG i = 0; i < n; ++i)
                    p[i] = q[i] = static_cast<BYTE>(i ^ static_cast<ULONG>(step));
            } else if (p) {
                // Lent past the data size only: nothing written, but the
                // mapped file moved to the target.
                ASSERT_EQ(model.Seek(kSeekFromStart, f.GetCurPos()), f.GetCurPos());
            } else {
                ASSERT_EQ(streamResultCode(r1), streamResultCode(r2));
            }
            break;
        }
        default:
            f.Collapse();
            model.Collapse();
            break;
        }
        ASSERT_EQ(f.GetCurPos(), model.GetCurPos());
        ASSERT_EQ(f.GetDataSize(), model.GetDataSize());
    }
    const Bytes expected = readAll(model);
    EXPECT_EQ(readAll(f), expected);
    f.Close();
    EXPECT_EQ(readFileBytes(path()), expected);
}

} // namespace
} // namespace docrt::test
