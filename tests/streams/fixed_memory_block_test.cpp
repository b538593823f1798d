// DFixedMemoryBlock: the contract, plus what is particular to a caller's block.
#include <docrt/fixed_memory_block.h>

#include "streams/stream_contract.h"

#include <climits>
#include <cstring>

namespace docrt::test {
namespace {

// Runs the shared stream contract over a stream that works on memory owned by the caller, then
// checks what is particular to such a block: it cannot grow, it lends pointers straight into the
// caller's memory, and closing or deleting it leaves the bytes alone. This fixture keeps a copy of
// the content and hands the copy's storage to Create, so the vector must not be resized while the
// stream is open. The later tests work over local arrays and compare results with values packed
// from an error code and a detail.
class FixedOverBytes : public StreamUnderTest {
  public:
    // Flags 3 ask for reading and writing. The content must not be empty, because Create refuses a
    // size of zero. EXPECT is used since googletest's fatal assertions cannot be used in a
    // constructor.
    explicit FixedOverBytes(const Bytes& content) : bytes(content) {
        EXPECT_EQ(stream.Create(bytes.data(), static_cast<LONGLONG>(bytes.size()), 3),
                  static_cast<LONGLONG>(bytes.size()));
    }
    ZQIO& io() override { return stream; }
    // Declared before the stream, so it is built first and destroyed last; the stream points into
    // this vector.
    Bytes bytes;
    DFixedMemoryBlock stream;
};

// Each call of the factory makes a new fixture with its own copy of the content, so what one
// contract test writes cannot reach another.
StreamKind fixedKind() {
    return {"FixedMemoryBlock", iotFixedMemoryBlock, false, true,
            [](const Bytes& content) { return std::make_unique<FixedOverBytes>(content); }};
}

INSTANTIATE_TEST_SUITE_P(Fixed, StreamContract, ::testing::Values(fixedKind()), streamKindName);

constexpr LONGLONG fail(ECode code, ULONG detail = 0) {
    return makeStreamResult(code, detail);
}

TEST(FixedMemoryBlock, CreateRefusesUnusableArguments) {
    BYTE block[10] = {};
    struct Case {
        const void* data;
        LONGLONG size;
        ULONG flags;
        LONGLONG expected;
        ULONG accessAfter;
    };
    // Only the two low flag bits count: 7 is stored as 3 and 0x102 as 2, while 4 and 0 have
    // neither bit and are refused with no access stored. A bad pointer or size is refused with the
    // flags already stored, which is why those rows expect 3 or 1 afterwards.
    const Case cases[] = {
        {block, 10, 3, 10, 3},
        {block, 10, 7, 10, 3},
        {block, 10, 1, 10, 1},
        {block, 10, 0x102, 10, 2},
        {block, 10, 4, fail(kErrIOInvalidAccessMode), 0},
        {block, 10, 0, fail(kErrIOInvalidAccessMode), 0},
        {nullptr, 10, 3, fail(kFailIOInit), 3},
        {block, 0, 3, fail(kFailIOInit), 3},
        {block, -1, 1, fail(kFailIOInit), 1},
        {block, LLONG_MIN, 3, fail(kFailIOInit), 3},
    };
    for (const Case& c : cases) {
        DFixedMemoryBlock s;
        EXPECT_EQ(s.Create(c.data, c.size, c.flags), c.expected) << c.size << " " << c.flags;
        EXPECT_EQ(s.GetAccessFlags(), c.accessAfter);
        // The expected value decides which state to check, so a refused row must show a null
        // pointer and zero sizes.
        const bool created = !streamFailed(c.expected);
        EXPECT_EQ(s.GetDataPtr(), created ? block : nullptr);
        EXPECT_EQ(s.GetDataSize(), created ? c.size : 0);
        EXPECT_EQ(s.GetTotalSize(), created ? c.size : 0);
        EXPECT_EQ(s.GetCurPos(), 0);
    }
}

TEST(FixedMemoryBlock, CreateAgainForgetsTheOldBlock) {
    BYTE a[10] = {}, b[20] = {};
    DFixedMemoryBlock s;
    ASSERT_EQ(s.Create(a, 10, 3), 10);
    ASSERT_EQ(s.Seek(kSeekFromStart, 6), 6);
    EXPECT_EQ(s.Create(b, 20, 1), 20);
    EXPECT_EQ(s.GetDataPtr(), b);
    EXPECT_EQ(s.GetCurPos(), 0);
    // A Create that fails still drops the block held before; the stream must not go on pointing at
    // b.
    EXPECT_EQ(s.Create(nullptr, 20, 1), fail(kFailIOInit));
    EXPECT_EQ(s.GetDataPtr(), nullptr);
}

TEST(FixedMemoryBlock, EachTransferNeedsItsAccessBit) {
    BYTE block[16] = {};
    BYTE buf[4] = {};
    BYTE other[4] = {1, 2, 3, 4};
    DFixedMemoryBlock src;
    ASSERT_EQ(src.Create(other, 4, 1), 4);
    const LONGLONG denied = fail(kErrIOInvalidAccessMode);

    DFixedMemoryBlock readOnly;
    ASSERT_EQ(readOnly.Create(block, 16, 1), 16);
    LONGLONG result = 1;
    EXPECT_EQ(readOnly.Write(buf, 1), denied);
    EXPECT_EQ(readOnly.GetWriteBuffer(kSeekFromStart, 0, 1, &result), nullptr);
    EXPECT_EQ(result, denied);
    // The source is readable, so the refusal comes from the destination's missing write bit.
    EXPECT_EQ(readOnly.CopyFrom(&src, kSeekFromStart, 0, 4), denied);
    EXPECT_EQ(readOnly.Read(buf, 4), 4);

    DFixedMemoryBlock writeOnly;
    ASSERT_EQ(writeOnly.Create(block, 16, 2), 16);
    EXPECT_EQ(writeOnly.Read(buf, 1), denied);
    EXPECT_EQ(writeOnly.RandomRead(buf, 1, kSeekFromStart, 0), denied);
    EXPECT_EQ(writeOnly.GetReadBuffer(kSeekFromStart, 0, 1, &result), nullptr);
    EXPECT_EQ(result, denied);
    EXPECT_EQ(writeOnly.CopyFrom(&src, kSeekFromStart, 0, 4), 4);
    EXPECT_EQ(std::memcmp(block, other, 4), 0);
    // Another stream cannot read from a write-only block.
    DFixedMemoryBlock sink;
    BYTE sinkBlock[4] = {};
    ASSERT_EQ(sink.Create(sinkBlock, 4, 3), 4);
    // Here the sink has both bits, so the refusal comes from the source. Its position stays at 4,
    // where the earlier copy into it ended.
    EXPECT_EQ(sink.CopyFrom(&writeOnly, kSeekFromStart, 0, 4), denied);
    EXPECT_EQ(writeOnly.GetCurPos(), 4);
}

TEST(FixedMemoryBlock, WriteNeverPassesTheEnd) {
    BYTE block[100];
    std::memset(block, 0x11, sizeof block);
    const BYTE ten[10] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    DFixedMemoryBlock s;
    ASSERT_EQ(s.Create(block, 100, 3), 100);
    ASSERT_EQ(s.Seek(kSeekFromStart, 95), 95);
    // At 95 of 100 there is room for 5 bytes. A write of 10 is refused whole, with the room as the
    // detail, instead of being cut to 5.
    EXPECT_EQ(s.Write(ten, 10), fail(kErrIOTooLargeData, 5));
    EXPECT_EQ(s.GetCurPos(), 95);
    for (BYTE b : block)
        ASSERT_EQ(b, 0x11);
    EXPECT_EQ(s.Write(ten, 5), 5);
    EXPECT_EQ(block[99], 9);
}

TEST(FixedMemoryBlock, LendingAtTheEndGivesThePointerPastTheBlock) {
    BYTE block[100] = {};
    DFixedMemoryBlock s;
    ASSERT_EQ(s.Create(block, 100, 3), 100);
    LONGLONG result = -1;
    // Position 100 with a count of zero is valid. The result starts at -1 so that the 0 can only
    // come from the call.
    EXPECT_EQ(s.GetReadBuffer(kSeekFromStart, 100, 0, &result), block + 100);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(s.GetCurPos(), 100);
    // The count is what is available at the pointer, not what was asked.
    EXPECT_EQ(s.GetWriteBuffer(kSeekFromStart, 30, 5, &result), block + 30);
    EXPECT_EQ(result, 70);
    // Lending leaves the position at the start of the region, 30, and does not advance it by the 5
    // bytes asked for.
    EXPECT_EQ(s.GetCurPos(), 30);
}

TEST(FixedMemoryBlock, SizeOperationsChangeNothing) {
    BYTE block[100] = {};
    DFixedMemoryBlock s;
    // The size is fixed by design, so even a stream without a block answers "unsupported" and not
    // "not initialised".
    EXPECT_EQ(s.SetNewSize(10), fail(kErrIOUnsupportedOperation));
    ASSERT_EQ(s.Create(block, 100, 3), 100);
    EXPECT_EQ(s.SetNewSize(50), fail(kErrIOUnsupportedOperation));
    EXPECT_EQ(s.SetNewSize(-1), fail(kErrIOUnsupportedOperation));
    EXPECT_EQ(s.Collapse(), 100);
    EXPECT_EQ(s.SetAvaibleSize(7), 100);
    EXPECT_EQ(s.GetAvaibleSize(), 100u);
    EXPECT_EQ(s.FreeTempBuffers(), 0);
    EXPECT_EQ(s.GetDataSize(), 100);
    EXPECT_EQ(s.GetTotalSize(), 100);
}

TEST(FixedMemoryBlock, NotCreatedRefusesEveryTransfer) {
    DFixedMemoryBlock s;
    BYTE buf[4] = {};
    LONGLONG result = 0;
    const LONGLONG none = fail(kErrIONotInitialised);
    EXPECT_EQ(s.Seek(kSeekFromStart, 0), none);
    // A count of zero is no way round the check: the missing block is reported before the count
    // matters.
    EXPECT_EQ(s.Read(buf, 0), none);
    EXPECT_EQ(s.Write(buf, 0), none);
    EXPECT_EQ(s.RandomRead(buf, 0, kSeekFromStart, 0), none);
    EXPECT_EQ(s.CopyFrom(&s, kSeekFromStart, 0, 0), none);
    EXPECT_EQ(s.GetReadBuffer(kSeekFromStart, 0, 0, &result), nullptr);
    EXPECT_EQ(result, none);
    EXPECT_EQ(s.GetWriteBuffer(kSeekFromStart, 0, 0, &result), nullptr);
    EXPECT_EQ(result, none);
    EXPECT_EQ(s.Collapse(), 0);
    EXPECT_EQ(s.GetAvaibleSize(), 0u);
    EXPECT_EQ(s.Close(), 0);
}

TEST(FixedMemoryBlock, CloseForgetsButNeverTouchesTheBlock) {
    BYTE block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto* s = new DFixedMemoryBlock;
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->Create(block, 8, 3), 8);
    EXPECT_EQ(s->Close(), 1);
    EXPECT_EQ(s->Close(), 0);
    EXPECT_EQ(s->GetAccessFlags(), 0u);
    // Opened again so that the delete below runs the destructor on a stream that still holds a
    // block.
    ASSERT_EQ(s->Create(block, 8, 3), 8);
    delete static_cast<ZQIO*>(s);
    const BYTE same[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(block, same, 8), 0);
}

TEST(FixedMemoryBlock, CopiesShareTheCallersBlock) {
    BYTE block[8] = {};
    DFixedMemoryBlock a;
    ASSERT_EQ(a.Create(block, 8, 3), 8);
    ASSERT_EQ(a.Seek(kSeekFromStart, 3), 3);
    DFixedMemoryBlock b(a);
    DFixedMemoryBlock c;
    c = a;
    for (DFixedMemoryBlock* s : {&b, &c}) {
        EXPECT_EQ(s->GetDataPtr(), block);
        EXPECT_EQ(s->GetCurPos(), 3);
        EXPECT_EQ(s->GetAccessFlags(), 3u);
    }
    const BYTE x = 42;
    // The write goes to b's own position, 3, and lands in the shared block, while a's position
    // does not move.
    EXPECT_EQ(b.Write(&x, 1), 1);
    EXPECT_EQ(block[3], 42);
    EXPECT_EQ(a.GetCurPos(), 3);
}

// Sizes and positions past 32 bits. The block is never touched by these
// calls, so a small real block stands in for a large one.
TEST(FixedMemoryBlock, PositionsBeyond32BitsAreSuccesses) {
    BYTE standIn[16] = {};
    const LONGLONG big = 0x140000000LL; // 5 GiB
    DFixedMemoryBlock s;
    ASSERT_EQ(s.Create(standIn, big, 1), big);
    // The available size is a 32-bit value, so 5 GiB is reported as the largest ULONG and not as
    // its low half, 0x40000000.
    EXPECT_EQ(s.GetAvaibleSize(), 0xFFFFFFFFu);
    EXPECT_EQ(s.Seek(kSeekFromStart, 0x100000002LL), 0x100000002LL);
    // The upper half of 0x100000002 is 1, so a large position has a nonzero code part and is still
    // a success. Callers must test with streamFailed and not compare the code with zero.
    EXPECT_EQ(streamResultCode(s.GetCurPos()), 1);
    EXPECT_EQ(s.Seek(kSeekFromEnd, -3), big - 3);
    BYTE buf[4] = {};
    // Three bytes remain, so the read of four is refused before any memory is touched. A read that
    // passed the check would run off the 16-byte array.
    EXPECT_EQ(s.Read(buf, 4), fail(kErrIOTooLargeData, 3));
    EXPECT_EQ(s.Seek(kSeekFromEnd, 1), fail(kErrIOInvalidSeekPos));
    // Adding LLONG_MAX to the position overflows 64 bits; the seek must be refused and not wrap to
    // a negative position.
    EXPECT_EQ(s.Seek(kSeekFromCurrent, LLONG_MAX), fail(kErrIOInvalidSeekPos));
    EXPECT_EQ(s.GetCurPos(), big - 3);
    EXPECT_EQ(s.Collapse(), big);
    EXPECT_EQ(s.SetAvaibleSize(1), big);
}

TEST(FixedMemoryBlock, CopyFromClampsTheCountTo32Bits) {
    BYTE block[100] = {};
    BYTE other[8] = {};
    DFixedMemoryBlock s, src;
    ASSERT_EQ(s.Create(block, 100, 3), 100);
    ASSERT_EQ(src.Create(other, 8, 1), 8);
    ASSERT_EQ(s.Seek(kSeekFromStart, 40), 40);
    // Cut to its low 32 bits, 0x100000005 would be 5 and the copy would fit. Clamped, it stays far
    // above the 60 bytes left after position 40.
    EXPECT_EQ(s.CopyFrom(&src, kSeekFromStart, 0, 0x100000005LL), fail(kErrIOTooLargeData, 60));
    // The source holds only 8 bytes, yet the detail is the destination's room, 60, so the
    // destination's limit is the one reported.
    EXPECT_EQ(s.CopyFrom(&src, kSeekFromStart, 0, 61), fail(kErrIOTooLargeData, 60));
    EXPECT_EQ(s.GetCurPos(), 40);
}

} // namespace
} // namespace docrt::test
