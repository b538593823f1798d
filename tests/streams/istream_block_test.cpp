// DIStreamBlock: the contract over the system's memory stream, and over the
// test stream everything that depends on how the IStream behaves: reference
// counts, the lending buffer, pending writes, failures, short transfers.
#include <docrt/fixed_memory_block.h>
#include <docrt/istream_block.h>
#include <docrt/mapped_file.h>
#include <docrt/sized_memory_block.h>

#include "streams/stream_contract.h"
#include "support/fault.h"
#include "support/scratch_dir.h"
#include "support/test_istream.h"

#include <cstring>

namespace docrt::test {
namespace {

// Lets the shared contract suite drive a DIStreamBlock through the StreamUnderTest interface, with
// a real system memory stream behind it. A failed setup shows up as a test failure in the
// constructor.
class OverSystemStream : public StreamUnderTest {
  public:
    explicit OverSystemStream(const Bytes& content) : host(createSystemStream(content)) {
        EXPECT_NE(host.get(), nullptr);
        // Create returns the data size on success, so comparing with the content size checks both
        // at once. Flags 3 combine read (1) and write (2).
        EXPECT_EQ(stream.Create(host.get(), 3), static_cast<LONGLONG>(content.size()));
    }
    ZQIO& io() override { return stream; }
    ComRef<IStream> host; // released after the stream below
    DIStreamBlock stream;
};

// Describes this stream to the contract suite. The lambda builds a new host and block on every
// call, so contract tests share no stream state.
StreamKind istreamKind() {
    StreamKind kind{"IStreamBlock", iotIStreamBlock, true, true, [](const Bytes& content) {
                        return std::make_unique<OverSystemStream>(content);
                    }};
    // CopyFrom grows the target before it moves data and leaves it grown on some failures, as
    // CopyFromWithoutAPieceBufferPutsTheSourceBack shows with 10 bytes becoming 50. The contract
    // has to expect that here.
    kind.failedCopyKeepsGrowth = true;
    return kind;
}

INSTANTIATE_TEST_SUITE_P(IStream, StreamContract, ::testing::Values(istreamKind()), streamKindName);

// Builds the result expected when the library itself refuses a call. The detail carries a number
// belonging to the failure, such as the lending limit or a byte count.
constexpr LONGLONG fail(ECode code, ULONG detail = 0) {
    return makeStreamResult(code, detail);
}
// Builds the result expected when the IStream fails: its HRESULT is used unchanged as the code,
// and the detail holds the bytes that moved before the failure.
LONGLONG platform(HRESULT hr, ULONG detail = 0) {
    return makeStreamResult(static_cast<ECode>(hr), detail);
}

// A DIStreamBlock over a fresh test stream.
struct Fixture : public ::testing::Test {
    // Overwrites host without releasing it, so a test that opens twice must release the first
    // stream itself. A failed ASSERT here leaves only this helper, not the calling test.
    void open(const Bytes& content, ULONG flags = 3) {
        host = VectorStream::create(content);
        ASSERT_EQ(block.Create(host, flags), static_cast<LONGLONG>(content.size()));
    }
    // The block is closed before the references are counted, because an open block still holds
    // one. Tests that never create a host leave it null and skip the count.
    void TearDown() override {
        block.Close();
        if (host) {
            EXPECT_EQ(host->refs(), 1u); // every reference the stream took is back
            host->Release();
        }
    }
    // The test owns the one reference that create hands out; the block adds its own while it is
    // open.
    VectorStream* host = nullptr;
    DIStreamBlock block;
};

using IStreamBlock = Fixture;

TEST_F(IStreamBlock, CreateTakesTheSizeAndThePositionOfTheIStream) {
    host = VectorStream::create(patternBytes(1000));
    host->setPosition(100);
    // The result is the whole size, 1000, not the 900 bytes left after position 100.
    EXPECT_EQ(block.Create(host, 3), 1000);
    EXPECT_EQ(host->refs(), 2u);
    EXPECT_EQ(block.GetDataSize(), 1000);
    EXPECT_EQ(block.GetTotalSize(), 1000);
    EXPECT_EQ(block.GetCurPos(), 100);
    // The lending limit starts at 16384 whatever the data size; here it is larger than the 1000
    // bytes of data.
    EXPECT_EQ(block.GetAvaibleSize(), 16384u);
    // Close returns how many things it released. Here that is just the IStream reference; a
    // lending buffer would make it 2, and a second Close finds nothing and returns 0.
    EXPECT_EQ(block.Close(), 1);
    EXPECT_EQ(host->refs(), 1u);
    EXPECT_EQ(block.Close(), 0);
}

TEST_F(IStreamBlock, CreateRefusesWithoutTouchingTheIStream) {
    host = VectorStream::create(patternBytes(10));
    // Access bits are 1 and 2, so 4 names no valid mode. The zero call counts below prove that the
    // arguments are checked before the IStream is used.
    EXPECT_EQ(block.Create(host, 4), fail(kErrIOInvalidAccessMode));
    EXPECT_EQ(block.Create(nullptr, 3), fail(kFailIOInit));
    EXPECT_EQ(host->refs(), 1u);
    EXPECT_EQ(host->calls(StreamMethod::Stat), 0);
    EXPECT_EQ(host->calls(StreamMethod::Seek), 0);
}

TEST_F(IStreamBlock, FailedCreateGivesTheReferenceBack) {
    // Create needs both calls, so each is made to fail in turn on a fresh stream. Reusing the same
    // block also shows that a failed Create leaves it ready for another.
    for (StreamMethod m : {StreamMethod::Stat, StreamMethod::Seek}) {
        VectorStream* s = VectorStream::create(patternBytes(10));
        s->failCall(m, STG_E_ACCESSDENIED);
        EXPECT_EQ(block.Create(s, 3), platform(STG_E_ACCESSDENIED));
        EXPECT_EQ(s->refs(), 1u);
        EXPECT_EQ(block.GetDataSize(), 0);
        EXPECT_EQ(block.GetAccessFlags(), 0u);
        EXPECT_EQ(block.Close(), 0);
        s->Release();
    }
}

TEST_F(IStreamBlock, ReferencesComeBackAfterDestruction) {
    host = VectorStream::create(patternBytes(100));
    {
        auto* b = new DIStreamBlock;
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->Create(host, 3), 100);
        // Lending a buffer first gives the destructor two things to release, the buffer and the
        // reference. The lending itself adds no reference, so the count stays at 2.
        ASSERT_NE(b->GetReadBuffer(kSeekFromStart, 0, 10, nullptr), nullptr);
        EXPECT_EQ(host->refs(), 2u);
        // Deleting through the base pointer depends on ZQIO having a virtual destructor; without
        // one the reference would not be given back.
        delete static_cast<ZQIO*>(b);
    }
    EXPECT_EQ(host->refs(), 1u);
}

TEST_F(IStreamBlock, CopiesHoldAReferenceOfTheirOwn) {
    open(patternBytes(100));
    // Leaves a write pending in the original, so the copy below can be shown not to inherit it.
    ASSERT_NE(block.GetWriteBuffer(kSeekFromStart, 0, 10, nullptr), nullptr);
    {
        DIStreamBlock copy(block);
        EXPECT_EQ(host->refs(), 3u);
        EXPECT_EQ(copy.GetDataSize(), 100);
        // The copy has no buffer and no pending write: closing it releases
        // only its reference and writes nothing.
        EXPECT_EQ(copy.Close(), 1);
        EXPECT_EQ(host->calls(StreamMethod::Write), 0);

        DIStreamBlock other;
        VectorStream* second = VectorStream::create(patternBytes(5));
        ASSERT_EQ(other.Create(second, 3), 5);
        // Assignment has to drop the reference on the old stream and take one on the new. The 3 on
        // host are the test, block and other, since copy is already closed.
        other = block;
        EXPECT_EQ(second->refs(), 1u);
        EXPECT_EQ(host->refs(), 3u);
        second->Release();
        // Self-assignment must leave the count alone; releasing before taking a new reference
        // could destroy the stream still in use.
        other = other;
        EXPECT_EQ(host->refs(), 3u);
    }
    EXPECT_EQ(host->refs(), 2u);
}

TEST_F(IStreamBlock, GetReadBufferIsLimitedToTheAvailableSize) {
    open(patternBytes(50000));
    LONGLONG result = 0;
    EXPECT_EQ(block.GetReadBuffer(kSeekFromStart, 0, 20000, &result), nullptr);
    // The detail is the limit in force, 16384, not the 20000 bytes asked for, so a caller can tell
    // how much it may request.
    EXPECT_EQ(result, fail(kErrIOTooLargeData, 16384));
    EXPECT_EQ(block.SetAvaibleSize(32768), 32768);
    const BYTE* p = block.GetReadBuffer(kSeekFromStart, 0, 20000, &result);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(result, 20000);
    EXPECT_EQ(block.GetCurPos(), 20000);
    EXPECT_EQ(std::memcmp(p, host->bytes().data(), 20000), 0);
    // The buffer is reused while requests fit it.
    EXPECT_EQ(block.GetReadBuffer(kSeekFromStart, 100, 50, nullptr), p);
    // Two releases: the lending buffer and the reference. The raised limit is a setting of the
    // block and survives Close.
    EXPECT_EQ(block.Close(), 2);
    EXPECT_EQ(block.GetAvaibleSize(), 32768u);
}

TEST_F(IStreamBlock, GetWriteBufferPreFillsAndWritesBackAtTheNextOperation) {
    const Bytes data = patternBytes(1000);
    open(data);
    // An earlier lending leaves other bytes in the buffer.
    ASSERT_NE(block.GetReadBuffer(kSeekFromStart, 0, 20, nullptr), nullptr);
    LONGLONG result = 0;
    // The range 990 to 1010 crosses the end at 1000. The first 10 bytes come from the stream and
    // the last 10 must be cleared explicitly, because the reused buffer still holds the earlier
    // read.
    BYTE* p = block.GetWriteBuffer(kSeekFromStart, 990, 20, &result);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(result, 20);
    EXPECT_EQ(std::memcmp(p, data.data() + 990, 10), 0);
    EXPECT_TRUE(std::all_of(p + 10, p + 20, [](BYTE b) { return b == 0; }));
    // The position stops at the current end, 1000, rather than 1010, because the stream does not
    // grow until the write is completed.
    EXPECT_EQ(block.GetCurPos(), 1000);
    p[15] = 0xAB;

    // Collapse and the accessors do not complete the write.
    EXPECT_EQ(block.Collapse(), 1000);
    EXPECT_EQ(host->bytes().size(), 1000u);
    EXPECT_EQ(host->calls(StreamMethod::Write), 0);

    // Seek writes the 20 bytes at 990 first, then moves.
    EXPECT_EQ(block.Seek(kSeekFromCurrent, -10), 1000);
    EXPECT_EQ(block.GetDataSize(), 1010);
    ASSERT_EQ(host->bytes().size(), 1010u);
    // Index 15 of the lent buffer lies at 990 + 15 = 1005 in the stream.
    EXPECT_EQ(host->bytes()[1005], 0xAB);
    EXPECT_EQ(std::memcmp(host->bytes().data(), data.data(), 1000), 0);
}

TEST_F(IStreamBlock, FreeTempBuffersReportsThePendingWrite) {
    open(patternBytes(100));
    EXPECT_EQ(block.FreeTempBuffers(), 0);
    ASSERT_NE(block.GetWriteBuffer(kSeekFromStart, 10, 20, nullptr), nullptr);
    // The result is the number of bytes written back, and the buffer is freed with it. The next
    // call therefore returns 0 and Close counts only the reference.
    EXPECT_EQ(block.FreeTempBuffers(), 20);
    EXPECT_EQ(block.FreeTempBuffers(), 0);
    EXPECT_EQ(block.Close(), 1); // the buffer is gone already
}

TEST_F(IStreamBlock, SetNewSizeMovesThePositionBackButNotTheTotalSize) {
    open(patternBytes(1000));
    ASSERT_EQ(block.Seek(kSeekFromStart, 800), 800);
    EXPECT_EQ(block.SetNewSize(500), 500);
    EXPECT_EQ(host->bytes().size(), 500u);
    // Position 800 lies past the new end and is pulled back to 500, in the IStream as well as in
    // the block. The total size keeps the 1000 from Create.
    EXPECT_EQ(block.GetCurPos(), 500);
    EXPECT_EQ(host->position(), 500u);
    EXPECT_EQ(block.GetTotalSize(), 1000);
    EXPECT_EQ(block.SetNewSize(-1), fail(kErrIOInvalidSeekPos));
    EXPECT_EQ(block.GetDataSize(), 500);
}

TEST_F(IStreamBlock, CopyFromMovesPiecesAndRestoresTheSource) {
    open(Bytes(1, 0));
    ASSERT_EQ(block.Seek(kSeekFromStart, 0), 0);
    const Bytes data = patternBytes(50000);
    DFixedMemoryBlock source;
    ASSERT_EQ(source.Create(data.data(), 50000, 1), 50000);
    ASSERT_EQ(source.Seek(kSeekFromStart, 123), 123);
    // Copies source bytes 5000 to 45000 over a one-byte stream, so the target has to grow. The
    // source stood at 123, well away from the copied range, which makes its restoration visible.
    EXPECT_EQ(block.CopyFrom(&source, kSeekFromStart, 5000, 40000), 40000);
    EXPECT_EQ(host->calls(StreamMethod::Write), 3); // 16384, 16384, 7232
    EXPECT_EQ(source.GetCurPos(), 123);
    EXPECT_EQ(block.GetCurPos(), 40000);
    ASSERT_EQ(host->bytes().size(), 40000u);
    EXPECT_EQ(std::memcmp(host->bytes().data(), data.data() + 5000, 40000), 0);
}

// The block is never created, so transfers fail with one common code. Collapse and FreeTempBuffers
// have nothing to do and return 0 instead of a failure.
TEST_F(IStreamBlock, NotCreatedRefusesEveryTransfer) {
    BYTE buf[4] = {};
    LONGLONG result = 0;
    const LONGLONG none = fail(kErrIONotInitialised);
    EXPECT_EQ(block.Seek(kSeekFromStart, 0), none);
    EXPECT_EQ(block.Read(buf, 1), none);
    EXPECT_EQ(block.Write(buf, 1), none);
    EXPECT_EQ(block.RandomRead(buf, 1, kSeekFromStart, 0), none);
    EXPECT_EQ(block.SetNewSize(1), none);
    EXPECT_EQ(block.GetReadBuffer(kSeekFromStart, 0, 1, &result), nullptr);
    EXPECT_EQ(result, none);
    EXPECT_EQ(block.GetWriteBuffer(kSeekFromStart, 0, 1, &result), nullptr);
    EXPECT_EQ(result, none);
    EXPECT_EQ(block.Collapse(), 0);
    EXPECT_EQ(block.FreeTempBuffers(), 0);
    EXPECT_EQ(block.GetType(), iotIStreamBlock);
}

TEST_F(IStreamBlock, EachTransferNeedsItsAccessBit) {
    BYTE buf[4] = {};
    LONGLONG result = 0;
    const LONGLONG denied = fail(kErrIOInvalidAccessMode);
    open(patternBytes(10), 1);
    EXPECT_EQ(block.Write(buf, 1), denied);
    EXPECT_EQ(block.SetNewSize(5), denied);
    EXPECT_EQ(block.GetWriteBuffer(kSeekFromStart, 0, 1, &result), nullptr);
    EXPECT_EQ(result, denied);
    EXPECT_EQ(block.Read(buf, 4), 4);
    block.Close();
    // The second open replaces the pointer, so the first stream's last reference has to be given
    // up here; TearDown checks only the second stream.
    host->Release();
    open(patternBytes(10), 2);
    EXPECT_EQ(block.Read(buf, 1), denied);
    EXPECT_EQ(block.RandomRead(buf, 1, kSeekFromStart, 0), denied);
    EXPECT_EQ(block.GetReadBuffer(kSeekFromStart, 0, 1, &result), nullptr);
    EXPECT_EQ(result, denied);
    EXPECT_EQ(block.Write(buf, 4), 4);
}

// ---- An IStream that fails or moves fewer bytes

TEST_F(IStreamBlock, FailedAndShortReadsReportWhatMoved) {
    const Bytes data = patternBytes(100);
    open(data);
    BYTE buf[10] = {};
    // The first Read fails after moving 4 of the 10 bytes, and the result carries that 4 as its
    // detail.
    host->failCall(StreamMethod::Read, STG_E_ACCESSDENIED, 1, false, 4);
    EXPECT_EQ(block.Read(buf, 10), platform(STG_E_ACCESSDENIED, 4));
    EXPECT_EQ(block.GetCurPos(), 4); // the bytes that did move count
    host->limitRead(3);
    // A short read without an error is a success that returns the smaller count, so the position
    // goes from 4 to 7.
    EXPECT_EQ(block.Read(buf, 10), 3);
    EXPECT_EQ(block.GetCurPos(), 7);
    EXPECT_EQ(std::memcmp(buf, data.data() + 4, 3), 0);

    // A lent buffer is never short: the call fails and the position stays.
    LONGLONG result = 0;
    EXPECT_EQ(block.GetReadBuffer(kSeekFromStart, 20, 10, &result), nullptr);
    // The detail is the 3 bytes that arrived out of 10. Both positions then return to 7, although
    // the IStream had already been moved to 20 for the attempt.
    EXPECT_EQ(result, fail(kErrIOTooLargeData, 3));
    EXPECT_EQ(block.GetCurPos(), 7);
    EXPECT_EQ(host->position(), 7u);
}

TEST_F(IStreamBlock, FailedAndShortWritesReportWhatMoved) {
    open(patternBytes(100));
    const Bytes piece = patternBytes(10, 3);
    ASSERT_EQ(block.Seek(kSeekFromStart, 20), 20);
    host->failCall(StreamMethod::Write, STG_E_MEDIUMFULL, 1, false, 4);
    EXPECT_EQ(block.Write(piece.data(), 10), platform(STG_E_MEDIUMFULL, 4));
    // Unlike a failed read, a failed write does not advance the position, even though 4 bytes
    // reached the stream. The IStream must be moved back to match, or the next write would land at
    // 24.
    EXPECT_EQ(block.GetCurPos(), 20);
    EXPECT_EQ(host->position(), 20u); // kept in step with the position
    host->limitWrite(3);
    EXPECT_EQ(block.Write(piece.data(), 10), 3);
    EXPECT_EQ(block.GetCurPos(), 23);
    EXPECT_EQ(host->position(), 23u);
}

TEST_F(IStreamBlock, FailingMethodsPassTheirValueThrough) {
    open(patternBytes(100));
    BYTE buf[8] = {};
    ASSERT_EQ(block.Seek(kSeekFromStart, 30), 30);

    host->failCall(StreamMethod::Seek, E_FAIL);
    EXPECT_EQ(block.Seek(kSeekFromStart, 10), platform(E_FAIL));
    EXPECT_EQ(block.GetCurPos(), 30);

    // Growing fails: nothing is written.
    host->failCall(StreamMethod::SetSize, STG_E_MEDIUMFULL);
    // Eight bytes from 98 would end at 106, past the size of 100, so Write must call SetSize first
    // and meets the failure prepared above.
    ASSERT_EQ(block.Seek(kSeekFromEnd, -2), 98);
    EXPECT_EQ(block.Write(buf, 8), platform(STG_E_MEDIUMFULL));
    EXPECT_EQ(host->calls(StreamMethod::Write), 0);
    EXPECT_EQ(block.GetDataSize(), 100);

    // GetWriteBuffer's Stat fails: null, and the position comes back.
    host->failCall(StreamMethod::Stat, E_FAIL);
    LONGLONG result = 0;
    EXPECT_EQ(block.GetWriteBuffer(kSeekFromStart, 10, 4, &result), nullptr);
    EXPECT_EQ(result, platform(E_FAIL));
    // Still 98, where the seek from the end left it, not the requested 10.
    EXPECT_EQ(block.GetCurPos(), 98);

    // RandomRead seeks back even when its read fails.
    host->failCall(StreamMethod::Read, E_FAIL);
    EXPECT_EQ(block.RandomRead(buf, 4, kSeekFromStart, 0), platform(E_FAIL));
    EXPECT_EQ(block.GetCurPos(), 98);
    EXPECT_EQ(host->position(), 98u);
}

TEST_F(IStreamBlock, AFailedWriteBackFailsTheOperationThatTriggeredIt) {
    const Bytes data = patternBytes(100);
    open(data);
    BYTE* p = block.GetWriteBuffer(kSeekFromStart, 10, 4, nullptr);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xCC, 4);
    host->failCall(StreamMethod::Write, STG_E_MEDIUMFULL);
    BYTE buf[4] = {};
    // Read has to complete the pending write before it can start, so it returns that write's
    // failure and reads nothing.
    EXPECT_EQ(block.Read(buf, 4), platform(STG_E_MEDIUMFULL));
    // The pending write is over: the next operation works, the bytes are lost.
    EXPECT_EQ(block.RandomRead(buf, 4, kSeekFromStart, 10), 4);
    EXPECT_EQ(std::memcmp(buf, data.data() + 10, 4), 0);
    // The single call is the failed one: the lost bytes are not tried again.
    EXPECT_EQ(host->calls(StreamMethod::Write), 1);
}

TEST_F(IStreamBlock, BufferWithoutMemoryLeavesThePosition) {
    open(patternBytes(100));
    ASSERT_EQ(block.Seek(kSeekFromStart, 7), 7);
    LONGLONG result = 0;
    {
        // The scope ends the forced failure before the checks below, so it covers just the lending
        // call. The detail of the result is the 10 bytes that could not be allocated.
        FailAllocation failing(1);
        EXPECT_EQ(block.GetReadBuffer(kSeekFromStart, 50, 10, &result), nullptr);
    }
    EXPECT_EQ(result, fail(kFailIOInsufficientMemory, 10));
    EXPECT_EQ(block.GetCurPos(), 7);
    {
        FailAllocation failing(1);
        EXPECT_EQ(block.GetWriteBuffer(kSeekFromStart, 50, 10, &result), nullptr);
    }
    EXPECT_EQ(result, fail(kFailIOInsufficientMemory, 10));
    EXPECT_EQ(block.GetCurPos(), 7);
    EXPECT_EQ(host->position(), 7u);
}

TEST_F(IStreamBlock, CopyFromWithoutAPieceBufferPutsTheSourceBack) {
    open(patternBytes(10));
    DSizedMemoryBlock source;
    ASSERT_EQ(source.Create(100, 0), 100);
    ASSERT_EQ(source.Seek(kSeekFromStart, 40), 40);
    {
        FailAllocation failing(1);
        // The piece buffer is requested at its full 16384 bytes even for a copy of 50, which is
        // why the detail is 16384. The target has grown to 50 by then.
        EXPECT_EQ(block.CopyFrom(&source, kSeekFromStart, 0, 50),
                  fail(kFailIOInsufficientMemory, 16384));
    }
    EXPECT_EQ(source.GetCurPos(), 40);
    EXPECT_EQ(block.GetCurPos(), 0);
    EXPECT_EQ(block.GetDataSize(), 50); // the growth stays
}

TEST_F(IStreamBlock, CopyFromABrokenSourceRestoresBothPositions) {
    open(patternBytes(10));
    ASSERT_EQ(block.Seek(kSeekFromEnd, 0), 10);

    VectorStream* other = VectorStream::create(patternBytes(40000));
    DIStreamBlock source;
    ASSERT_EQ(source.Create(other, 1), 40000);
    ASSERT_EQ(source.Seek(kSeekFromStart, 9), 9);

    // The first piece of 16384 bytes is read normally and the second read fails. The detail is 0
    // because it counts what the failing read moved, not the piece already copied.
    other->failCall(StreamMethod::Read, STG_E_ACCESSDENIED, 2);
    EXPECT_EQ(block.CopyFrom(&source, kSeekFromStart, 0, 30000), platform(STG_E_ACCESSDENIED, 0));
    EXPECT_EQ(block.GetCurPos(), 10);
    EXPECT_EQ(source.GetCurPos(), 9);
    EXPECT_EQ(other->position(), 9u);

    // A source that delivers less than it holds ends the copy as a failure.
    other->limitRead(1000);
    // The first read delivers 1000 of the 3000 bytes, and that shortfall ends the copy with 1000
    // as the detail.
    EXPECT_EQ(block.CopyFrom(&source, kSeekFromStart, 0, 3000), fail(kFailIO, 1000));
    EXPECT_EQ(block.GetCurPos(), 10);
    EXPECT_EQ(source.GetCurPos(), 9);
    // This source is not covered by TearDown, so it is closed here before its stream's references
    // are counted.
    source.Close();
    EXPECT_EQ(other->refs(), 1u);
    other->Release();
}

TEST_F(IStreamBlock, SystemStreamRoundTrip) {
    // The library's side of a host's stream: write through the block, read it
    // back through the IStream itself.
    ComRef<IStream> system(createSystemStream(Bytes()));
    ASSERT_NE(system.get(), nullptr);
    DIStreamBlock s;
    ASSERT_EQ(s.Create(system.get(), 3), 0);
    const Bytes data = patternBytes(100000);
    DFixedMemoryBlock source;
    ASSERT_EQ(source.Create(data.data(), 100000, 1), 100000);
    EXPECT_EQ(s.CopyFrom(&source, kSeekFromStart, 0, 100000), 100000);
    EXPECT_EQ(s.Close(), 1);

    LARGE_INTEGER start;
    start.QuadPart = 0;
    // The block moves the IStream's own position, which is left at the end after the copy. Without
    // this rewind the read below would find no data.
    ASSERT_EQ(system->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    Bytes back(100000);
    ULONG got = 0;
    EXPECT_EQ(system->Read(back.data(), 100000, &got), S_OK);
    EXPECT_EQ(got, 100000u);
    EXPECT_EQ(back, data);
}

TEST(IStreamBlockFromFile, CopiesAMappedFileIntoASystemStream) {
    // 1 MiB crosses many views of the file and many pieces of the copy.
    constexpr ULONG kSize = 1u << 20;
    const Bytes data = patternBytes(kSize, 11);
    ScratchDir dir;
    const std::string path = dir.ansi("source.bin");
    DMappedFile file;
    ASSERT_EQ(file.Create(path.c_str(), CREATE_ALWAYS, kStreamReadWrite), 0);
    ASSERT_EQ(file.Write(data.data(), kSize), kSize);
    // A position other than 0 makes it visible that CopyFrom puts the file back where it was.
    ASSERT_EQ(file.Seek(kSeekFromStart, 1000), 1000);

    ComRef<IStream> system(createSystemStream(Bytes()));
    ASSERT_NE(system.get(), nullptr);
    DIStreamBlock s;
    ASSERT_EQ(s.Create(system.get(), kStreamReadWrite), 0);
    EXPECT_EQ(s.CopyFrom(&file, kSeekFromStart, 0, kSize), kSize);
    EXPECT_EQ(file.GetCurPos(), 1000);
    EXPECT_EQ(s.GetDataSize(), kSize);
    EXPECT_EQ(s.GetCurPos(), kSize);

    Bytes back(kSize);
    ASSERT_EQ(s.Seek(kSeekFromStart, 0), 0);
    // 1 MiB is exactly 16 reads of 65536 bytes, so no read is short. Read is not bound by the
    // 16384-byte lending limit.
    for (ULONG at = 0; at < kSize; at += 65536) {
        ASSERT_EQ(s.Read(back.data() + at, 65536), 65536);
    }
    EXPECT_EQ(back, data);
    // Only the reference is released: the buffer CopyFrom used for its pieces is not kept
    // afterwards.
    EXPECT_EQ(s.Close(), 1);
    EXPECT_GT(file.Close(), 0);
}

} // namespace
} // namespace docrt::test
