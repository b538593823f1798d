// DMappedFile: opening, the view window, reading, lending and the available
// size. Writing, resizing, faults and copies are in mapped_file_write_test.cpp.
#include "streams/mapped_file_support.h"

#include <docrt/platform.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace docrt::test {
namespace {

// Builds the mapped-file entry for the shared contract tests. The factory writes the content
// first, because OPEN_EXISTING needs the file to be there, and checks that Create returns its
// length. Opening read-write also lets empty content through, which a read-only mapping refuses.
// The returned object holds the scratch folder, the path and the stream in that order, so the
// stream is destroyed, and its file closed, before the folder goes.
StreamKind mappedKind() {
    StreamKind kind{"MappedFile", iotMappedFile, true, false, [](const Bytes& content) {
                        auto s = std::make_unique<MappedOverFile>();
                        writeFileBytes(s->file, content);
                        EXPECT_EQ(
                            s->stream.Create(s->file.c_str(), OPEN_EXISTING, kStreamReadWrite),
                            static_cast<LONGLONG>(content.size()));
                        return s;
                    }};
    // Two traits the contract has to allow for: a buffer can be lent past the data size up to the
    // end of the mapping, and GetTotalSize still reports the mapping's size after Close.
    kind.lendsToTotalSize = true;
    kind.closeKeepsTotalSize = true;
    return kind;
}

INSTANTIATE_TEST_SUITE_P(Mapped, StreamContract, ::testing::Values(mappedKind()), streamKindName);

// One opening with its expected mapping size. Writable: (fileSize / G + 1) * G, so 2·G + 5 bytes
// give 3·G and exactly G bytes still gain a whole granule, 2·G. Read-only: the file size itself.
struct SizeCase {
    ULONG access;
    LONGLONG fileSize;
    LONGLONG totalSize;
};

class MappedCreateSizes : public MappedFileTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(MappedCreateSizes, WritableMappingsRunAGranuleAheadOfTheData) {
    const SizeCase c = GetParam();
    const Bytes content = patternBytes(static_cast<std::size_t>(c.fileSize));
    writeFileBytes(path(), content);
    DMappedFile f;
    EXPECT_EQ(f.Create(path().c_str(), OPEN_EXISTING, c.access), c.fileSize);
    EXPECT_EQ(f.GetDataSize(), c.fileSize);
    EXPECT_EQ(f.GetTotalSize(), c.totalSize);
    // Asking for write access alone yields a read-write stream, which is why readAll works below
    // for the kStreamWrite case too.
    EXPECT_EQ(f.GetAccessFlags(), c.access == kStreamRead ? kStreamRead : kStreamReadWrite);
    EXPECT_EQ(f.GetCurPos(), 0);
    EXPECT_EQ(readAll(f), content);
    EXPECT_GE(fileSizeOf(path()), c.totalSize) << "the file is at least the mapping";
    // The file has to be closed before its bytes are compared: while a writable stream is open,
    // the file is as long as the mapping, for example 65536 bytes for 100 bytes of data.
    f.Close();
    EXPECT_EQ(readFileBytes(path()), content) << "Close cuts back to the data size";
}

// Covers the edges of the size rule: an empty file, lengths on an exact granule boundary, and one
// just past a boundary.
INSTANTIATE_TEST_SUITE_P(
    Cases, MappedCreateSizes,
    ::testing::Values(SizeCase{kStreamReadWrite, 100, G}, SizeCase{kStreamWrite, 100, G},
                      SizeCase{kStreamReadWrite, 0, G}, SizeCase{kStreamReadWrite, G, 2 * G},
                      SizeCase{kStreamReadWrite, 2 * G + 5, 3 * G}, SizeCase{kStreamRead, 100, 100},
                      SizeCase{kStreamRead, 3 * G, 3 * G}));

TEST_F(MappedFileTest, CreateFailuresCarryTheSystemErrorAndLeaveNothingOpen) {
    writeFileBytes(path("empty.bin"), {});
    writeFileBytes(path("ro.bin"), patternBytes(10));
    makeReadOnly(path("ro.bin"));
    // Which code comes back depends on the step that failed. A refused opening gives kFailIOInit;
    // the empty file opens for reading but cannot be mapped, hence kFailIOCritical. The access
    // value 4 is refused by the library itself, so that result carries no system error. CREATE_NEW
    // fails because empty.bin already exists.
    struct Case {
        std::string file;
        ULONG disposition, access;
        LONGLONG expected;
    } cases[] = {
        {path("none.bin"), OPEN_EXISTING, kStreamRead,
         osFailure(ERROR_FILE_NOT_FOUND, kFailIOInit)},
        {path("no/f.bin"), CREATE_ALWAYS, kStreamReadWrite,
         osFailure(ERROR_PATH_NOT_FOUND, kFailIOInit)},
        {path("ro.bin"), OPEN_EXISTING, kStreamReadWrite,
         osFailure(ERROR_ACCESS_DENIED, kFailIOInit)},
        {path("empty.bin"), OPEN_EXISTING, kStreamRead,
         osFailure(ERROR_FILE_INVALID, kFailIOCritical)},
        {path("empty.bin"), OPEN_EXISTING, 4, makeStreamResult(kErrIOInvalidAccessMode)},
        {path("empty.bin"), CREATE_NEW, kStreamReadWrite,
         osFailure(ERROR_FILE_EXISTS, kFailIOInit)},
    };
    // Asked once, after the attribute is set. Where the system lets this user write the file
    // anyway, the ro.bin case would open successfully, so the loop skips it.
    const bool enforced = readOnlyIsEnforced(path("ro.bin"));
    for (const Case& c : cases) {
        if (c.file == path("ro.bin") && !enforced) continue;
        DMappedFile f;
        EXPECT_EQ(f.Create(c.file.c_str(), c.disposition, c.access), c.expected) << c.file;
        EXPECT_EQ(f.GetDataSize(), 0);
        // Close returns how many things it released, so 0 shows that a failed Create had already
        // given back whatever it acquired.
        EXPECT_EQ(f.Close(), 0) << "nothing left open: " << c.file;
    }
    // The empty file was not held open: it can be opened exclusively.
    HANDLE h = CreateFileA(path("empty.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST_F(MappedFileTest, WidePathsOpenTheSameFile) {
    const Bytes content = patternBytes(300);
    writeFileBytes(path(), content);
    DMappedFile f;
    EXPECT_EQ(f.Create(widePath().data(), OPEN_EXISTING, kStreamRead), 300);
    EXPECT_EQ(readAll(f), content);
    // Reopening returns the data size, like Create. The total size then goes from 300 to a full
    // granule, since the mapping is now writable.
    EXPECT_EQ(f.ReopenFileForWriting(widePath().data()), 300);
    EXPECT_EQ(f.GetAccessFlags(), kStreamReadWrite);
    EXPECT_EQ(f.GetTotalSize(), G);
}

// Exposes the protected view planning.
class ViewProbe : public DMappedFile {
  public:
    using DMappedFile::GetMapStart;
    // Sets the size that view planning works from, so that GetMapStart can be tried on any total
    // without a file being opened.
    void setTotalSize(LONGLONG size) { totalSize = size; }
};

// The start is the position rounded down to a granule, moved back by one more if no more than G
// bytes follow it, but never below 0. With a total of 3·G, position 2·G has exactly G bytes after
// it and starts at G; one more byte in the total and it starts at 2·G.
TEST(MappedFileView, StartsAtTheGranuleOrOneEarlierNearTheEnd) {
    struct Case {
        LONGLONG total, position, start;
    } cases[] = {
        {200000, 70000, G},  {200000, 190000, 2 * G}, // 68928 bytes after 131072
        {150000, 140000, G},                          // only 18928 after 131072
        {150000, 0, 0},      {G, G, 0},
        {3 * G, 2 * G, G},   {3 * G + 1, 2 * G, 2 * G},
    };
    ViewProbe probe;
    for (const Case& c : cases) {
        probe.setTotalSize(c.total);
        EXPECT_EQ(probe.GetMapStart(c.position), c.start) << c.total << " " << c.position;
    }
}

TEST_F(MappedFileTest, ReadsAcrossViewsAndRefusesWhatIsNotThere) {
    const Bytes content = patternBytes(5 * G + 123);
    writeFileBytes(path(), content);
    DMappedFile f;
    ASSERT_EQ(f.Create(path().c_str(), OPEN_EXISTING, kStreamRead), 5 * G + 123);

    // Exactly the bytes left in the view: served by the transfer loop.
    Bytes buf(2 * G);
    // The default view spans 2·G bytes, so this request from position 0 uses up the first view to
    // its last byte.
    EXPECT_EQ(f.Read(buf.data(), 2 * G), 2 * G);
    EXPECT_EQ(buf, slice(content, 0, 2 * G));
    // Across several views.
    Bytes big(3 * G);
    ASSERT_EQ(f.Seek(kSeekFromStart, 1000), 1000);
    // Longer than any single default view: the first supplies at most 2·G - 1000 bytes, and the
    // read has to map further ones to finish.
    EXPECT_EQ(f.Read(big.data(), 3 * G), 3 * G);
    EXPECT_EQ(big, slice(content, 1000, 3 * G));
    EXPECT_EQ(f.GetCurPos(), 1000 + 3 * G);
    // Small reads at the very end.
    ASSERT_EQ(f.Seek(kSeekFromEnd, -3), 5 * G + 120);
    for (int i = 0; i < 3; ++i) {
        BYTE b = 0;
        EXPECT_EQ(f.Read(&b, 1), 1);
        EXPECT_EQ(b, content[static_cast<std::size_t>(5 * G + 120 + i)]);
    }
    BYTE b = 0;
    // The low half of a too-large failure says how many bytes could still have been read. At the
    // end of the data that is 0.
    EXPECT_EQ(f.Read(&b, 1), makeStreamResult(kErrIOTooLargeData, 0));
}

TEST_F(MappedFileTest, ReachesPast4GiB) {
    // A sparse file of 4 GiB + G + 3 bytes, read-only so nothing is reserved.
    HANDLE h = CreateFileA(path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // SetFilePointer takes the upper 32 bits of the offset through this variable. A high part of 1
    // and a low part of G put the three bytes at 4 GiB + 65536.
    LONG high = 1;
    SetFilePointer(h, static_cast<LONG>(G), &high, FILE_BEGIN);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, "far", 3, &done, nullptr));
    CloseHandle(h);

    const LONGLONG size = (1LL << 32) + G + 3;
    DMappedFile f;
    ASSERT_EQ(f.Create(path().c_str(), OPEN_EXISTING, kStreamRead), size);
    EXPECT_EQ(f.Seek(kSeekFromEnd, -3), size - 3);
    // A stream result keeps its code in the upper 32 bits, with failures negative. This position
    // has 1 there, so the test for failure has to go by the sign and not by a non-zero code.
    EXPECT_GT(streamResultCode(f.GetCurPos()), 0) << "a position past 4 GiB is a success";
    char tail[3] = {};
    EXPECT_EQ(f.Read(tail, 3), 3);
    EXPECT_EQ(std::string(tail, 3), "far");
    // Five bytes from 4 GiB - 2 straddle the 32-bit boundary within one view. They lie in the gap
    // before the written tail, so they read as zeros.
    const BYTE* p = f.GetReadBuffer(kSeekFromStart, (1LL << 32) - 2, 5, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p, p + 5), Bytes(5, 0));
    BYTE b;
    // Jumps back from beyond 4 GiB to the first byte, so the upper half of the offset must be
    // dropped as well as the lower one changed.
    EXPECT_EQ(f.RandomRead(&b, 1, kSeekFromStart, 0), 1);
    EXPECT_EQ(f.GetCurPos(), 1);
}

TEST_F(MappedFileTest, ReadStopsAtTheDataSizeNotTheMapping) {
    writeFileBytes(path(), patternBytes(100));
    DMappedFile f;
    ASSERT_EQ(f.Create(path().c_str(), OPEN_EXISTING, kStreamReadWrite), 100);
    Bytes buf(200, 0xEE);
    // The mapping holds 65536 bytes, but only 100 are data. The request is refused whole rather
    // than cut short: the result reports 100, nothing is copied and the position stays at 0.
    EXPECT_EQ(f.Read(buf.data(), 200), makeStreamResult(kErrIOTooLargeData, 100));
    EXPECT_EQ(f.GetCurPos(), 0);
    EXPECT_EQ(buf, Bytes(200, 0xEE));
}

// Another opener tries to cut the file under the stream. Through the system's
// own calls it is refused on every target: the second handle for writing
// (sharing violation) or, where it opens, its cut (the file is mapped). On
// POSIX a program may still cut it directly (the share modes are advisory):
// then a view the file no longer holds is refused with the end-of-file code,
// the position stays, and views the file still holds read as before.
TEST_F(MappedFileTest, AFileCutByAnotherOpenerFailsInsteadOfFaulting) {
    const Bytes content = patternBytes(5 * G);
    for (ULONG flags : {kStreamRead, kStreamReadWrite}) {
        SCOPED_TRACE(flags);
        writeFileBytes(path(), content);
        DMappedFile f;
        ASSERT_EQ(f.Create(path().c_str(), OPEN_EXISTING, flags), 5 * G);
        Bytes buf(G);
        ASSERT_EQ(f.Read(buf.data(), 100), 100); // maps the view at 0

        HANDLE other = CreateFileA(path().c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (other == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        } else {
            SetFilePointer(other, static_cast<LONG>(G), nullptr, FILE_BEGIN);
            EXPECT_FALSE(SetEndOfFile(other));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_USER_MAPPED_FILE));
            CloseHandle(other);
        }
        // The refused cut changed nothing. The writable stream's file is 6·G long because 5·G is
        // an exact multiple and its mapping runs one granule further.
        EXPECT_EQ(fileSizeOf(path()), flags == kStreamRead ? 5 * G : 6 * G);
        // Slides the view away from 0 to show that the stream can still map new ones after the
        // other opener's attempt.
        EXPECT_EQ(f.RandomRead(buf.data(), G, kSeekFromStart, 3 * G), G);
        EXPECT_EQ(buf, slice(content, 3 * G, G));
        // Back to the view at 0, which the cut below leaves whole.
        ASSERT_EQ(f.RandomRead(buf.data(), 100, kSeekFromStart, 0), 100);

#if defined(_WIN32)
        f.Close();
#else
        // A direct cut to 2·G + 100 bytes, as another process would make it.
        const int fd = ::open(path().c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        // The view at 0 covers bytes 0 to 2·G, so this cut leaves it whole with 100 bytes to
        // spare, while a view starting at 3·G has nothing left behind it.
        ASSERT_EQ(::ftruncate(fd, 2 * G + 100), 0);
        ::close(fd);

        const LONGLONG cut = osFailure(ERROR_HANDLE_EOF, kFailIO);
        // Seek still succeeds, because the stream goes by its own data size of 5·G. The missing
        // bytes are noticed only when a view has to be mapped.
        ASSERT_EQ(f.Seek(kSeekFromStart, 3 * G), 3 * G);
        EXPECT_EQ(f.Read(buf.data(), 100), cut) << "a new view past the end";
        EXPECT_EQ(f.GetCurPos(), 3 * G);
        EXPECT_EQ(f.RandomRead(buf.data(), 100, kSeekFromStart, 4 * G), cut);
        EXPECT_EQ(f.GetCurPos(), 3 * G);
        LONGLONG result = 0;
        EXPECT_EQ(f.GetReadBuffer(kSeekFromStart, 3 * G, 10, &result), nullptr);
        EXPECT_EQ(result, cut);
        if (flags == kStreamReadWrite) {
            ASSERT_EQ(f.Seek(kSeekFromStart, 3 * G), 3 * G);
            EXPECT_EQ(f.Write(buf.data(), 100), cut);
            // The refused write leaves the stream's own data size alone, even though the file on
            // disk is now shorter.
            EXPECT_EQ(f.GetDataSize(), 5 * G);
        }
        // The view at 0 lies wholly inside what is left: it reads as before.
        ASSERT_EQ(f.Seek(kSeekFromStart, 200), 200);
        EXPECT_EQ(f.Read(buf.data(), 1000), 1000);
        EXPECT_EQ(slice(buf, 0, 1000), slice(content, 200, 1000));
        f.Close();
#endif
    }
}

TEST_F(MappedFileTest, RandomReadLeavesThePositionBehindTheBytes) {
    const Bytes content = patternBytes(3 * G);
    writeFileBytes(path(), content);
    DMappedFile f;
    ASSERT_EQ(f.Create(path().c_str(), OPEN_EXISTING, kStreamRead), 3 * G);
    Bytes buf(10);
    EXPECT_EQ(f.RandomRead(buf.data(), 10, kSeekFromStart, 50), 10);
    EXPECT_EQ(f.GetCurPos(), 60);
    EXPECT_EQ(buf, slice(content, 50, 10));
    // Only 5 of the 10 bytes exist, so the read is refused whole. The position stays at 60, where
    // the previous read ended, not at the target 5 bytes before the end.
    EXPECT_EQ(f.RandomRead(buf.data(), 10, kSeekFromEnd, -5),
              makeStreamResult(kErrIOTooLargeData, 5));
    EXPECT_EQ(f.GetCurPos(), 60);
}

TEST_F(MappedFileTest, LendsViewBytesAndRestoresThePositionWhenTooMany) {
    const Bytes content = patternBytes(4 * G);
    writeFileBytes(path(), content);
    DMappedFile f;
    ASSERT_EQ(f.Create(path().c_str(), OPEN_EXISTING, kStreamReadWrite), 4 * G);
    ASSERT_EQ(f.Seek(kSeekFromStart, 7), 7);

    LONGLONG result = 0;
    // The view at G + 100 holds 2·G − 100 bytes.
    EXPECT_EQ(f.GetReadBuffer(kSeekFromStart, G + 100, 2 * G - 99, &result), nullptr);
    EXPECT_EQ(result, makeStreamResult(kErrIOTooLargeData, 2 * G - 100));
    EXPECT_EQ(f.GetCurPos(), 7);

    const BYTE* p = f.GetReadBuffer(kSeekFromStart, G + 100, 2 * G - 100, &result);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(result, makeStreamResult(0, 2 * G - 100));
    // A successful loan moves the position to the first lent byte, not past the last one as a read
    // would.
    EXPECT_EQ(f.GetCurPos(), G + 100);
    // The lent bytes are compared before the next request: a buffer at 4·G lies outside this view,
    // so serving it replaces the view that p points into.
    EXPECT_EQ(Bytes(p, p + 2 * G - 100), slice(content, G + 100, 2 * G - 100));

    // A write buffer reaches past the data size, which it never raises.
    BYTE* w = f.GetWriteBuffer(kSeekFromEnd, 0, 16, &result);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(result, makeStreamResult(0, G)); // up to the mapping's end
    EXPECT_EQ(f.GetDataSize(), 4 * G);
    w = f.GetWriteBuffer(kSeekFromStart, 3, 4, nullptr);
    ASSERT_NE(w, nullptr);
    // Bytes stored through the lent pointer go straight into the mapping. No Write call follows,
    // and they are in the file after Close.
    std::memcpy(w, "ABCD", 4);
    f.Close();
    Bytes expected = content;
    std::memcpy(expected.data() + 3, "ABCD", 4);
    EXPECT_EQ(readFileBytes(path()), expected);

    DMappedFile ro;
    ASSERT_EQ(ro.Create(path().c_str(), OPEN_EXISTING, kStreamRead), 4 * G);
    EXPECT_EQ(ro.GetWriteBuffer(kSeekFromStart, 0, 1, &result), nullptr);
    EXPECT_EQ(result, makeStreamResult(kErrIOInvalidAccessMode));
}

TEST_F(MappedFileTest, AvailableSizeFollowsTheWindow) {
    writeFileBytes(path(), patternBytes(10 * G));
    DMappedFile f;
    EXPECT_EQ(f.GetAvaibleSize(), ULONG(G));
    ASSERT_EQ(f.Create(path().c_str(), OPEN_EXISTING, kStreamRead), 10 * G);
    // Sizes are rounded up to whole granules, with one granule as the least: 0 and 1 both give G,
    // and G + 1 gives 2·G. The return value is the size now in force.
    EXPECT_EQ(f.SetAvaibleSize(1), G);
    EXPECT_EQ(f.GetAvaibleSize(), ULONG(G));
    EXPECT_EQ(f.SetAvaibleSize(0), G);
    EXPECT_EQ(f.SetAvaibleSize(G + 1), 2 * G);
    EXPECT_EQ(f.GetAvaibleSize(), ULONG(2 * G));
    // The larger window lends more in one piece.
    LONGLONG result = 0;
    // A view spans the available size plus one granule, here 3·G. From position 100 that leaves
    // 3·G - 100 bytes, where the default window would lend no more than 2·G - 100.
    EXPECT_NE(f.GetReadBuffer(kSeekFromStart, 100, 3 * G - 100, &result), nullptr);
    EXPECT_EQ(result, makeStreamResult(0, 3 * G - 100));
    // It survives Close and applies to the next Create.
    f.Close();
    EXPECT_EQ(f.GetAvaibleSize(), ULONG(2 * G));
    ASSERT_EQ(f.Create(path().c_str(), OPEN_EXISTING, kStreamRead), 10 * G);
    EXPECT_NE(f.GetReadBuffer(kSeekFromStart, 0, 3 * G, nullptr), nullptr);
    // Sizes that cannot be rounded within 32 bits are capped, not wrapped.
    f.Close();
    // Rounding 4294967295 up to a granule would give 2^32, which is 0 in 32 bits. The call fails
    // on the closed stream, and the former size of 2·G stays in force.
    const LONGLONG huge = f.SetAvaibleSize(0xFFFFFFFFu);
    EXPECT_TRUE(streamFailed(huge)); // not created: no view can be mapped
    EXPECT_EQ(f.GetAvaibleSize(), ULONG(2 * G));
}

TEST_F(MappedFileTest, SetAvaibleSizeKeepsThePositionInsideAView) {
    const Bytes content = patternBytes(10 * G);
    writeFileBytes(path(), content);
    DMappedFile f;
    ASSERT_EQ(f.Create(path().c_str(), OPEN_EXISTING, kStreamRead), 10 * G);
    ASSERT_EQ(f.Seek(kSeekFromStart, 5 * G + 10), 5 * G + 10);
    // Changing the window of an open stream maps a new view around the current position. The 4·G
    // bytes read afterwards, ending at 9·G + 10, show that the data still matches that position.
    EXPECT_EQ(f.SetAvaibleSize(4 * G), 4 * G);
    EXPECT_EQ(f.GetCurPos(), 5 * G + 10);
    Bytes buf(4 * G);
    EXPECT_EQ(f.Read(buf.data(), 4 * G), 4 * G);
    EXPECT_EQ(buf, slice(content, 5 * G + 10, 4 * G));
}

TEST_F(MappedFileTest, ReopenFileForWriting) {
    writeFileBytes(path(), patternBytes(100));
    DMappedFile f;
    ASSERT_EQ(f.Create(path().c_str(), OPEN_EXISTING, kStreamRead), 100);
    ASSERT_EQ(f.Seek(kSeekFromStart, 40), 40);
    // Switching from reading to writing starts afresh: the data size is returned and the position
    // goes from 40 to 0. On a stream that is already writable, the second call below returns 0 and
    // keeps the position.
    EXPECT_EQ(f.ReopenFileForWriting(path().c_str()), 100);
    EXPECT_EQ(f.GetAccessFlags(), kStreamReadWrite);
    EXPECT_EQ(f.GetCurPos(), 0);
    ASSERT_EQ(f.Seek(kSeekFromStart, 40), 40);
    EXPECT_EQ(f.ReopenFileForWriting(path().c_str()), 0) << "already writable: untouched";
    EXPECT_EQ(f.GetCurPos(), 40);
    // Cuts the file from the mapping's length back to 100 bytes, the size the read-only Create
    // below expects.
    f.Close();

    makeReadOnly(path());
    if (!readOnlyIsEnforced(path())) GTEST_SKIP() << "this user may write read-only files";
    ASSERT_EQ(f.Create(path().c_str(), OPEN_EXISTING, kStreamRead), 100);
    ASSERT_EQ(f.Seek(kSeekFromStart, 40), 40);
    // Here the library code is in the high half and the system's in the low half, the reverse of
    // osFailure. The stream is not lost: it is readable again with all its data, only back at
    // position 0.
    EXPECT_EQ(f.ReopenFileForWriting(path().c_str()),
              makeStreamResult(kErrIOInvalidAccessMode,
                               static_cast<ULONG>(osErrorCode(ERROR_ACCESS_DENIED))));
    EXPECT_EQ(f.GetAccessFlags(), kStreamRead);
    EXPECT_EQ(f.GetCurPos(), 0);
    EXPECT_EQ(f.GetDataSize(), 100);
}

TEST_F(MappedFileTest, CloseCountsWhatItReleasesAndCutsTheFile) {
    writeFileBytes(path(), patternBytes(100));
    DMappedFile f;
    EXPECT_EQ(f.Close(), 0);
    ASSERT_EQ(f.Create(path().c_str(), OPEN_EXISTING, kStreamReadWrite), 100);
    // Create opens the file and the mapping but maps no view until bytes are needed, so Close has
    // two things to release. After the one-byte read below there is a view as well, which makes
    // three.
    EXPECT_EQ(f.Close(), 2) << "view only planned";
    ASSERT_EQ(f.Create(path().c_str(), OPEN_EXISTING, kStreamReadWrite), 100);
    BYTE b;
    ASSERT_EQ(f.Read(&b, 1), 1);
    EXPECT_EQ(fileSizeOf(path()), G);
    EXPECT_EQ(f.Close(), 3) << "view mapped";
    EXPECT_EQ(fileSizeOf(path()), 100);
    EXPECT_EQ(f.GetTotalSize(), G) << "kept after Close";
    // Access flags of 0 mark a closed stream, and a second Close finds nothing to release.
    EXPECT_EQ(f.GetAccessFlags(), 0u);
    EXPECT_EQ(f.Close(), 0);
}

} // namespace
} // namespace docrt::test
