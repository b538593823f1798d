// The contract of every stream, run over each implementation's StreamKind.
#include "streams/stream_contract.h"

#include <docrt/fixed_memory_block.h>
#include <docrt/sized_memory_block.h>

#include <climits>
#include <cstdint>

namespace docrt::test {
namespace {

// Failure result for a request that runs past the end. The detail half carries how many bytes were
// available at the target, so 7 bytes asked for at position 4 of 10 give kTooLarge(6).
constexpr LONGLONG kTooLarge(ULONG available) {
    return makeStreamResult(kErrIOTooLargeData, available);
}

// The stream's whole content, read from the start; the position ends at the
// data size.
Bytes contentOf(ZQIO& io) {
    Bytes out(static_cast<std::size_t>(io.GetDataSize()));
    // EXPECT, not ASSERT, because gtest's fatal checks only compile in functions that return void.
    EXPECT_EQ(io.Seek(kSeekFromStart, 0), 0);
    EXPECT_EQ(io.Read(out.data(), static_cast<ULONG>(out.size())),
              static_cast<LONGLONG>(out.size()));
    return out;
}

// The mode is a plain LONG so that values outside the origins 0 (start), 1 (current) and 2 (end)
// can be listed too.
struct SeekCase {
    LONG mode;
    LONGLONG offset;
    LONGLONG expected; // the new position, or the failure result
};

// On 10 bytes positioned at 4.
const SeekCase kSeekCases[] = {
    {0, 0, 0},
    {0, 10, 10},
    {0, 11, makeStreamResult(kErrIOInvalidSeekPos)},
    {0, -1, makeStreamResult(kErrIOInvalidSeekPos)},
    {0, 0x100000000LL, makeStreamResult(kErrIOInvalidSeekPos)},
    {0, LLONG_MIN, makeStreamResult(kErrIOInvalidSeekPos)},
    {1, 3, 7},
    {1, 6, 10},
    {1, -4, 0},
    {1, -5, makeStreamResult(kErrIOInvalidSeekPos)},
    {1, 7, makeStreamResult(kErrIOInvalidSeekPos)},
    {1, LLONG_MAX, makeStreamResult(kErrIOInvalidSeekPos)},
    {1, LLONG_MIN, makeStreamResult(kErrIOInvalidSeekPos)},
    {2, 0, 10},
    {2, -10, 0},
    {2, 1, makeStreamResult(kErrIOInvalidSeekPos)},
    {2, LLONG_MAX, makeStreamResult(kErrIOInvalidSeekPos)},
    {3, 0, makeStreamResult(kErrIOInvalidSeekMode)},
    {-1, 0, makeStreamResult(kErrIOInvalidSeekMode)},
    {INT_MIN, 0, makeStreamResult(kErrIOInvalidSeekMode)},
    {INT_MAX, 0, makeStreamResult(kErrIOInvalidSeekMode)},
};

// The data size itself is a valid position: from 4, an offset of 6 lands on 10, while 7 would be
// 11 and is refused. The extreme offsets catch a range check made after a plain addition, since 4
// + LLONG_MAX overflows, and 0x100000000 catches a cut to 32 bits, which would turn it into a
// valid 0.
TEST_P(StreamContract, SeekFollowsTheOriginTableAndKeepsThePositionOnFailure) {
    auto s = make(patternBytes(10));
    ZQIO& io = s->io();
    for (const SeekCase& c : kSeekCases) {
        // Successful cases leave the position elsewhere, and the offsets of mode 1 are only right
        // when counted from 4.
        ASSERT_EQ(io.Seek(kSeekFromStart, 4), 4);
        EXPECT_EQ(io.Seek(c.mode, c.offset), c.expected) << c.mode << " " << c.offset;
        EXPECT_EQ(io.GetCurPos(), streamFailed(c.expected) ? 4 : c.expected)
            << c.mode << " " << c.offset;
    }
}

TEST_P(StreamContract, ReadIsAllOrNothing) {
    const Bytes data = patternBytes(10);
    auto s = make(data);
    ZQIO& io = s->io();
    ASSERT_EQ(io.Seek(kSeekFromStart, 4), 4);

    // One byte longer than the 6 that remain after position 4. The 0xEE filling shows whether a
    // refused read copied a part of them.
    Bytes buf(7, 0xEE);
    EXPECT_EQ(io.Read(buf.data(), 7), kTooLarge(6));
    EXPECT_EQ(io.GetCurPos(), 4);
    EXPECT_EQ(buf, Bytes(7, 0xEE));

    EXPECT_EQ(io.Read(buf.data(), 6), 6);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 6), Bytes(data.begin() + 4, data.end()));
    EXPECT_EQ(io.GetCurPos(), 10);
    // At the end of the data a read of 0 bytes still succeeds, while a read of 1 fails with 0
    // bytes available.
    EXPECT_EQ(io.Read(buf.data(), 0), 0);
    EXPECT_EQ(io.Read(buf.data(), 1), kTooLarge(0));
    EXPECT_EQ(io.GetCurPos(), 10);
}

TEST_P(StreamContract, RandomReadReadsAtTheTarget) {
    const Bytes data = patternBytes(20);
    auto s = make(data);
    ZQIO& io = s->io();
    ASSERT_EQ(io.Seek(kSeekFromStart, 5), 5);

    struct Case {
        LONG mode;
        LONGLONG offset;
        ULONG size;
        LONGLONG expected;
        std::size_t from; // where the bytes come from, on success
    };
    // Counted from position 5 in 20 bytes: mode 1 with offset 3 reads from 8, mode 2 with -6 reads
    // from 14. Mode 2 with -3 targets 17, where only 3 of the 4 bytes exist. A target of 20 is
    // allowed when no bytes are asked for.
    const Case cases[] = {
        {0, 2, 4, 4, 2},
        {1, 3, 4, 4, 8},
        {2, -6, 6, 6, 14},
        {2, 0, 0, 0, 20},
        {2, -3, 4, kTooLarge(3), 0},
        {0, 21, 1, makeStreamResult(kErrIOInvalidSeekPos), 0},
        {1, -6, 1, makeStreamResult(kErrIOInvalidSeekPos), 0},
        {5, 0, 1, makeStreamResult(kErrIOInvalidSeekMode), 0},
    };
    for (const Case& c : cases) {
        // A stream that keeps its position is not moved back, so this check also proves that the
        // case before left it at 5. The others may have moved and are put back.
        if (GetParam().randomReadKeepsPosition) {
            ASSERT_EQ(io.GetCurPos(), 5);
        } else {
            ASSERT_EQ(io.Seek(kSeekFromStart, 5), 5);
        }
        Bytes buf(c.size, 0xEE);
        EXPECT_EQ(io.RandomRead(buf.data(), c.size, c.mode, c.offset), c.expected)
            << c.mode << " " << c.offset;
        if (!streamFailed(c.expected)) {
            EXPECT_EQ(buf, Bytes(data.begin() + c.from, data.begin() + c.from + c.size));
        } else {
            EXPECT_EQ(buf, Bytes(c.size, 0xEE));
            // A failed read must not move the position of either sort of stream, whatever
            // randomReadKeepsPosition says.
            EXPECT_EQ(io.GetCurPos(), 5);
        }
    }
}

TEST_P(StreamContract, GetReadBufferLendsTheBytesAtTheTarget) {
    const Bytes data = patternBytes(100);
    auto s = make(data);
    ZQIO& io = s->io();

    LONGLONG result = -1;
    const BYTE* p = io.GetReadBuffer(kSeekFromStart, 30, 20, &result);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(streamResultCode(result), 0);
    // The detail counts the bytes lent from the target on, which may be more than the 20 asked
    // for.
    EXPECT_GE(streamResultDetail(result), 20u);
    EXPECT_EQ(Bytes(p, p + 20), Bytes(data.begin() + 30, data.begin() + 50));

    // Too many bytes: null, the available count, the position kept.
    const LONGLONG before = io.GetCurPos();
    const bool toTotal = GetParam().lendsToTotalSize;
    // The target is position 90. A stream that lends up to its data size has 10 bytes there, so 11
    // is the smallest refused count. One that lends up to its total size needs one more than total
    // - 90: with a total of 4096 that is 4006 + 1 = 4007.
    const ULONG tooMany = toTotal ? ClampToULong(io.GetTotalSize() - 90) + 1 : 11;
    EXPECT_EQ(io.GetReadBuffer(kSeekFromEnd, -10, tooMany, &result), nullptr);
    if (toTotal) {
        EXPECT_EQ(streamResultCode(result), kErrIOTooLargeData);
    } else {
        EXPECT_EQ(result, kTooLarge(10));
    }
    EXPECT_EQ(io.GetCurPos(), before);

    // The target is bounded by the data size even for streams that lend up to the total size, and
    // even when no bytes are asked for.
    EXPECT_EQ(io.GetReadBuffer(kSeekFromStart, 101, 0, &result), nullptr);
    EXPECT_EQ(result, makeStreamResult(kErrIOInvalidSeekPos));
    EXPECT_EQ(io.GetReadBuffer(9, 0, 0, &result), nullptr);
    EXPECT_EQ(result, makeStreamResult(kErrIOInvalidSeekMode));
    EXPECT_EQ(io.GetCurPos(), before);

    // Without a result pointer the call still lends.
    p = io.GetReadBuffer(kSeekFromStart, 0, 5, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p, p + 5), Bytes(data.begin(), data.begin() + 5));
    // Counted from 0 instead of 90, the smallest refused count is 90 higher: (total - 90 + 1) + 90
    // = total + 1.
    EXPECT_EQ(io.GetReadBuffer(kSeekFromStart, 0, toTotal ? tooMany + 90 : 101, nullptr), nullptr);
}

TEST_P(StreamContract, GetWriteBufferWritesIntoTheStream) {
    Bytes data = patternBytes(100);
    auto s = make(data);
    ZQIO& io = s->io();

    LONGLONG result = -1;
    BYTE* p = io.GetWriteBuffer(kSeekFromStart, 40, 8, &result);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(streamResultCode(result), 0);
    EXPECT_GE(streamResultDetail(result), 8u);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<BYTE>(0xA0 + i);
    for (int i = 0; i < 8; ++i)
        data[40 + i] = static_cast<unsigned char>(0xA0 + i);
    // Reading back with Seek and Read shows that the pointer leads into the stream's own data and
    // that no further call is needed to store the bytes.
    EXPECT_EQ(contentOf(io), data);
}

// A write inside the data replaces bytes and advances the position by the count, here 10 + 6 = 16.
// A write of 0 bytes returns 0 and changes nothing.
TEST_P(StreamContract, WriteStoresBytesAtThePosition) {
    Bytes data = patternBytes(50);
    auto s = make(data);
    ZQIO& io = s->io();
    const Bytes piece = patternBytes(6, 9);
    ASSERT_EQ(io.Seek(kSeekFromStart, 10), 10);
    EXPECT_EQ(io.Write(piece.data(), 6), 6);
    EXPECT_EQ(io.GetCurPos(), 16);
    EXPECT_EQ(io.Write(piece.data(), 0), 0);
    EXPECT_EQ(io.GetCurPos(), 16);
    std::copy(piece.begin(), piece.end(), data.begin() + 10);
    EXPECT_EQ(contentOf(io), data);
}

// Ten bytes at 45 of 50 reach 5 past the end. A growing stream takes them all and ends at 55. A
// fixed one reports the 5 available and stores none, not even those that would fit.
TEST_P(StreamContract, WritePastTheEndGrowsOrWritesNothing) {
    Bytes data = patternBytes(50);
    auto s = make(data);
    ZQIO& io = s->io();
    const Bytes piece = patternBytes(10, 5);
    ASSERT_EQ(io.Seek(kSeekFromStart, 45), 45);
    const LONGLONG written = io.Write(piece.data(), 10);
    if (GetParam().grows) {
        EXPECT_EQ(written, 10);
        EXPECT_EQ(io.GetCurPos(), 55);
        EXPECT_EQ(io.GetDataSize(), 55);
        data.resize(45);
        data.insert(data.end(), piece.begin(), piece.end());
    } else {
        EXPECT_EQ(written, kTooLarge(5));
        EXPECT_EQ(io.GetCurPos(), 45);
        EXPECT_EQ(io.GetDataSize(), 50);
    }
    EXPECT_EQ(contentOf(io), data);
}

TEST_P(StreamContract, SetNewSizeResizesOrIsRefused) {
    Bytes data = patternBytes(50);
    auto s = make(data);
    ZQIO& io = s->io();
    ASSERT_EQ(io.Seek(kSeekFromStart, 40), 40);
    if (!GetParam().grows) {
        // A fixed stream refuses to shrink as well as to grow, and keeps its size and position.
        EXPECT_TRUE(streamFailed(io.SetNewSize(20)));
        EXPECT_EQ(io.GetDataSize(), 50);
        EXPECT_EQ(io.GetCurPos(), 40);
        return;
    }
    // Shrinking moves a position beyond the new end back to it.
    EXPECT_EQ(io.SetNewSize(30), 30);
    EXPECT_EQ(io.GetDataSize(), 30);
    EXPECT_EQ(io.GetCurPos(), 30);
    data.resize(30);
    EXPECT_EQ(contentOf(io), data);

    // A negative size is refused; size and position never go negative.
    for (LONGLONG bad : {-1LL, LLONG_MIN}) {
        EXPECT_TRUE(streamFailed(io.SetNewSize(bad))) << bad;
        EXPECT_EQ(io.GetDataSize(), 30);
        // Still 30, where contentOf left it after reading to the end.
        EXPECT_EQ(io.GetCurPos(), 30);
    }

    // Growing keeps the data and the position.
    ASSERT_EQ(io.Seek(kSeekFromStart, 12), 12);
    EXPECT_EQ(io.SetNewSize(5000), 5000);
    EXPECT_EQ(io.GetDataSize(), 5000);
    EXPECT_EQ(io.GetCurPos(), 12);
    Bytes back(30);
    // Only the first 30 bytes are compared; the contract says nothing about the value of the bytes
    // added by growing.
    EXPECT_EQ(io.RandomRead(back.data(), 30, kSeekFromStart, 0), 30);
    EXPECT_EQ(back, data);
}

// The stream is the source here and a growing memory block the destination. The pieces come from
// 2, from 10 + 5 = 15 and from 40 - 2 = 38, and are appended one after the other, 4 + 3 + 2 = 9
// bytes.
TEST_P(StreamContract, CopyFromReadsTheSourceAtItsTarget) {
    const Bytes data = patternBytes(40);
    auto s = make(data);
    ZQIO& source = s->io();
    ASSERT_EQ(source.Seek(kSeekFromStart, 10), 10);

    DSizedMemoryBlock dest;
    ASSERT_EQ(dest.Create(0, 0), 0);
    struct Piece {
        LONG mode;
        LONGLONG offset;
        LONGLONG size;
    };
    for (const Piece& c :
         {Piece{kSeekFromStart, 2, 4}, Piece{kSeekFromCurrent, 5, 3}, Piece{kSeekFromEnd, -2, 2}}) {
        // Streams whose position moves with a copy must be put back, or the piece counted from the
        // current position would not start at 15.
        ASSERT_EQ(source.Seek(kSeekFromStart, 10), 10);
        EXPECT_EQ(dest.CopyFrom(&source, c.mode, c.offset, c.size), c.size);
        if (GetParam().randomReadKeepsPosition) {
            EXPECT_EQ(source.GetCurPos(), 10);
        }
    }
    EXPECT_EQ(dest.GetCurPos(), 9);

    Bytes expected(data.begin() + 2, data.begin() + 6);
    expected.insert(expected.end(), data.begin() + 15, data.begin() + 18);
    expected.insert(expected.end(), data.end() - 2, data.end());
    EXPECT_EQ(contentOf(dest), expected);

    // The source's failure comes back unchanged and the destination is as it was.
    ASSERT_EQ(dest.Seek(kSeekFromStart, 9), 9);
    // Only 2 bytes remain at 38 of 40. The last checks of this test show that none of them reached
    // the destination.
    EXPECT_EQ(dest.CopyFrom(&source, kSeekFromStart, 38, 3), kTooLarge(2));
    EXPECT_EQ(dest.CopyFrom(&source, 3, 0, 1), makeStreamResult(kErrIOInvalidSeekMode));
    // A size of 0 copies nothing, but the source still checks the target.
    EXPECT_EQ(dest.CopyFrom(&source, kSeekFromStart, 41, 0),
              makeStreamResult(kErrIOInvalidSeekPos));
    EXPECT_EQ(dest.CopyFrom(&source, kSeekFromStart, 40, 0), 0);
    // A negative size counts as nothing to copy, not as a failure.
    EXPECT_EQ(dest.CopyFrom(&source, kSeekFromStart, 0, -5), 0);
    EXPECT_EQ(dest.GetCurPos(), 9);
    EXPECT_EQ(dest.GetDataSize(), 9);
}

// Here the stream is the destination: the bytes go to its own position, while the offset applies
// to the source alone.
TEST_P(StreamContract, CopyFromWritesAtThePosition) {
    Bytes data = patternBytes(40);
    auto s = make(data);
    ZQIO& io = s->io();
    Bytes src = patternBytes(16, 3);
    DFixedMemoryBlock source;
    ASSERT_EQ(source.Create(src.data(), 16, kStreamRead), 16);

    ASSERT_EQ(io.Seek(kSeekFromStart, 20), 20);
    EXPECT_EQ(io.CopyFrom(&source, kSeekFromStart, 4, 8), 8);
    EXPECT_EQ(io.GetCurPos(), 28);
    std::copy(src.begin() + 4, src.begin() + 12, data.begin() + 20);

    // Sixteen bytes at 28 would end at 44. In a stream fixed at 40 only 12 fit, so nothing is
    // copied and the position stays at 28.
    const LONGLONG beyond = io.CopyFrom(&source, kSeekFromStart, 0, 16);
    if (GetParam().grows) {
        EXPECT_EQ(beyond, 16);
        EXPECT_EQ(io.GetDataSize(), 44);
        data.resize(28);
        data.insert(data.end(), src.begin(), src.end());
    } else {
        EXPECT_EQ(beyond, kTooLarge(12));
        EXPECT_EQ(io.GetCurPos(), 28);
    }
    EXPECT_EQ(contentOf(io), data);
}

// A copy whose source is the stream itself gives the bytes a copy through a
// temporary buffer would give, overlapping or not, and keeps the growth it
// made; a failure changes nothing (the IStream block keeps its growth).
struct SelfCopyCase {
    const char* name;
    LONGLONG position; // where the copy is written
    LONG mode;         // the source's target: origin and offset
    LONGLONG offset;
    LONGLONG size;
    LONGLONG failure = 0; // the result of a copy that must fail, or 0
};

// On 300000 bytes: several views of a mapped file, several pieces of the
// IStream block's copy. A growing copy's source stays within the bytes the
// stream held (what a growth brings is the storage's own: zeros in memory,
// what the file or the host stream held there).
constexpr LONGLONG kSelfSize = 300000;
const SelfCopyCase kSelfCopies[] = {
    {"ForwardApart", 200000, kSeekFromStart, 1000, 50000},
    {"BackwardApart", 1000, kSeekFromStart, 200000, 50000},
    {"ForwardOverlapping", 31000, kSeekFromStart, 1000, 100000},
    {"BackwardOverlapping", 1000, kSeekFromStart, 31000, 100000},
    {"OntoItself", 5000, kSeekFromStart, 5000, 70000},
    {"ThreeBytesOneOn", 1, kSeekFromStart, 0, 3},
    {"ThreeBytesOneBack", 0, kSeekFromStart, 1, 3},
    {"FromThePosition", 150000, kSeekFromCurrent, -20000, 70000},
    {"FromTheEnd", 1000, kSeekFromEnd, -70000, 69000},
    {"Nothing", 7, kSeekFromEnd, 0, 0},
    {"GrowingApart", kSelfSize, kSeekFromStart, 0, 50000},
    {"GrowingOverlapping", 290000, kSeekFromStart, 270000, 30000},
    {"GrowingAcrossViews", kSelfSize - 10, kSeekFromStart, 10, 3 * 65536 + 7},
    {"SourceRunsShort", 0, kSeekFromStart, kSelfSize - 10, 20, kTooLarge(10)},
    {"SourcePastTheGrowth", kSelfSize, kSeekFromStart, kSelfSize + 100, 50,
     makeStreamResult(kErrIOInvalidSeekPos)},
    {"BadOrigin", 10, 3, 0, 5, makeStreamResult(kErrIOInvalidSeekMode)},
};

TEST_P(StreamContract, CopyFromItselfIsACopyThroughABuffer) {
    const Bytes data = patternBytes(kSelfSize, 5);
    for (const SelfCopyCase& c : kSelfCopies) {
        SCOPED_TRACE(c.name);
        auto s = make(data);
        ZQIO& io = s->io();
        ASSERT_EQ(io.Seek(kSeekFromStart, c.position), c.position);
        const LONGLONG end = c.position + c.size;
        const bool grows = end > kSelfSize;
        Bytes model = data;
        LONGLONG expected = c.failure;
        if (grows && !GetParam().grows) {
            expected = kTooLarge(static_cast<ULONG>(kSelfSize - c.position));
        } else if (!c.failure) {
            const LONGLONG newSize = grows ? end : kSelfSize;
            const LONGLONG from = c.mode == kSeekFromStart     ? c.offset
                                  : c.mode == kSeekFromCurrent ? c.position + c.offset
                                                               : newSize + c.offset;
            model.resize(static_cast<std::size_t>(newSize));
            const Bytes piece(model.begin() + from, model.begin() + from + c.size);
            std::copy(piece.begin(), piece.end(), model.begin() + c.position);
            expected = c.size;
        }
        EXPECT_EQ(io.CopyFrom(&io, c.mode, c.offset, c.size), expected);
        if (streamFailed(expected)) {
            EXPECT_EQ(io.GetCurPos(), c.position);
            const bool kept = grows && GetParam().grows && GetParam().failedCopyKeepsGrowth;
            EXPECT_EQ(io.GetDataSize(), kept ? end : kSelfSize);
            model.resize(static_cast<std::size_t>(io.GetDataSize()));
            Bytes now = contentOf(io);
            // What a kept growth brings is the host stream's own.
            std::copy(now.begin() + kSelfSize, now.end(), model.begin() + kSelfSize);
            EXPECT_TRUE(now == model) << "a failed copy changed the bytes";
        } else {
            EXPECT_EQ(io.GetCurPos(), end);
            EXPECT_EQ(io.GetDataSize(), static_cast<LONGLONG>(model.size()));
            EXPECT_TRUE(contentOf(io) == model) << "not the bytes of a copy through a buffer";
        }
    }
}

TEST_P(StreamContract, CollapseKeepsTheData) {
    const Bytes data = patternBytes(64);
    auto s = make(data);
    ZQIO& io = s->io();
    // Only a lower bound, because a stream may keep room beyond its data.
    EXPECT_GE(io.Collapse(), io.GetDataSize());
    EXPECT_EQ(io.GetDataSize(), 64);
    EXPECT_EQ(contentOf(io), data);
    EXPECT_EQ(io.FreeTempBuffers(), 0);
}

// Closing twice is allowed: the first call returns a positive value, the second 0. Afterwards
// reads, writes and buffer requests fail, but GetType still answers as before.
TEST_P(StreamContract, CloseReleasesOnceAndLeavesTheStreamNotCreated) {
    auto s = make(patternBytes(30));
    ZQIO& io = s->io();
    EXPECT_EQ(io.GetType(), GetParam().type);
    EXPECT_GT(io.Close(), 0);
    EXPECT_EQ(io.Close(), 0);
    EXPECT_EQ(io.GetCurPos(), 0);
    EXPECT_EQ(io.GetDataSize(), 0);
    if (!GetParam().closeKeepsTotalSize) {
        EXPECT_EQ(io.GetTotalSize(), 0);
    }
    Bytes buf(4);
    // Starts as a success value, so the check after GetReadBuffer passes only if that call stores
    // a failure.
    LONGLONG result = 0;
    if (GetParam().closeKeepsTotalSize) {
        EXPECT_EQ(io.Seek(kSeekFromStart, 0), 0);
    } else {
        EXPECT_TRUE(streamFailed(io.Seek(kSeekFromStart, 0)));
    }
    // Fails even where the total size is kept, because the data size, now 0, bounds the position.
    EXPECT_TRUE(streamFailed(io.Seek(kSeekFromStart, 1)));
    EXPECT_TRUE(streamFailed(io.Read(buf.data(), 1)));
    EXPECT_TRUE(streamFailed(io.Write(buf.data(), 1)));
    EXPECT_TRUE(streamFailed(io.RandomRead(buf.data(), 1, kSeekFromStart, 0)));
    EXPECT_EQ(io.GetReadBuffer(kSeekFromStart, 0, 1, &result), nullptr);
    EXPECT_TRUE(streamFailed(result));
    EXPECT_EQ(io.GetWriteBuffer(kSeekFromStart, 0, 1, &result), nullptr);
    EXPECT_TRUE(streamFailed(result));
    EXPECT_EQ(io.GetType(), GetParam().type);
}

} // namespace
} // namespace docrt::test
