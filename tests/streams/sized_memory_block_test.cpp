// DSizedMemoryBlock: the contract, the growth rule, Collapse, running out of
// memory, copies, and a random sequence checked against a plain model.
#include <docrt/fixed_memory_block.h>
#include <docrt/sized_memory_block.h>

#include "streams/stream_contract.h"
#include "support/fault.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>

namespace docrt::test {
namespace {

using Table = docrt::sys::Table;

// Builds the fixture the shared StreamContract suite runs on. The factory creates an empty stream
// and fills it through Write, so the contract also covers content that arrived by growth.
StreamKind sizedKind() {
    return {"SizedMemoryBlock", iotSizedMemoryBlock, true, true, [](const Bytes& content) {
                auto s = std::make_unique<PlainStream<DSizedMemoryBlock>>();
                // The EXPECT macros are needed in this lambda: a fatal ASSERT returns void from
                // the enclosing function and would not compile where a stream is returned.
                EXPECT_EQ(s->stream.Create(0, 0), 0);
                EXPECT_EQ(s->stream.Write(content.data(), static_cast<ULONG>(content.size())),
                          static_cast<LONGLONG>(content.size()));
                // Write leaves the position behind the last byte, so the stream is rewound before
                // it is handed over.
                EXPECT_EQ(s->stream.Seek(kSeekFromStart, 0), 0);
                return s;
            }};
}

INSTANTIATE_TEST_SUITE_P(Sized, StreamContract, ::testing::Values(sizedKind()), streamKindName);

// Packs code and detail into one LONGLONG, the form stream calls return, so a test can compare the
// whole result at once. Model relies on these values being negative: it tells an error from a
// position by the sign.
constexpr LONGLONG fail(ECode code, ULONG detail = 0) {
    return makeStreamResult(code, detail);
}

// True for n = 0 as well, which the random test needs when capacity and data size are equal and
// there is no spare tail.
bool allZero(const BYTE* p, std::size_t n) {
    return std::all_of(p, p + n, [](BYTE b) { return b == 0; });
}

TEST(SizedMemoryBlock, NewObjectIsNotCreatedWithBothAccessBits) {
    DSizedMemoryBlock s;
    EXPECT_EQ(s.GetAccessFlags(), 3u);
    EXPECT_EQ(s.GetGrowStep(), -2);
    EXPECT_EQ(s.GetDataPtr(), nullptr);
    EXPECT_EQ(s.GetType(), iotSizedMemoryBlock);
    EXPECT_EQ(s.Close(), 0);
}

// One Create call and what it must lead to. storedStep differs from step where Create normalises
// it: 0 is stored as -2, and values below -4, such as -9 or INT_MIN, become -4.
struct CreateCase {
    ULONG size;
    LONG step;
    LONG storedStep;
    // With a positive step the size is rounded up to a multiple of it, so 100 with step 64 gives
    // 128, and size 0 gives one full step. With a negative step the size is taken exactly, except
    // that size 0 gives 4096.
    LONGLONG capacity;
};

class SizedCreate : public ::testing::TestWithParam<CreateCase> {};

TEST_P(SizedCreate, ChoosesTheCapacityByTheGrowStep) {
    const CreateCase& c = GetParam();
    DSizedMemoryBlock s;
    EXPECT_EQ(s.Create(c.size, c.step), c.size);
    EXPECT_EQ(s.GetGrowStep(), c.storedStep);
    EXPECT_EQ(s.GetDataSize(), c.size);
    EXPECT_EQ(s.GetTotalSize(), c.capacity);
    EXPECT_EQ(s.GetCurPos(), 0);
    ASSERT_NE(s.GetDataPtr(), nullptr);
    // The whole capacity is checked, not just the data size: spare bytes must be zero from the
    // start, because later growth inside the capacity exposes them.
    EXPECT_TRUE(allZero(s.GetDataPtr(), static_cast<std::size_t>(c.capacity)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizedCreate,
    ::testing::Values(CreateCase{0, 0, -2, 4096}, CreateCase{100, 64, 64, 128},
                      CreateCase{128, 64, 64, 128}, CreateCase{0, 1000, 1000, 1000},
                      CreateCase{5000, -1, -1, 5000}, CreateCase{10, -9, -4, 10},
                      CreateCase{10, INT_MIN, -4, 10}, CreateCase{0, -3, -3, 4096},
                      CreateCase{70000, 0, -2, 70000}));

// One growth from a full block. For a positive step the new capacity is the next multiple: 128
// with step 64 and size 130 gives 192. For a negative step the capacity grows by its own fraction:
// 10000 gives 20000 for -1, 15000 for -2, 13333 for -3 and 12500 for -4. Where that is not enough,
// the size is rounded up to 4096: 20000 gives 20480. Small blocks end at 8192 at least, as 100
// growing to 101 shows.
struct GrowthCase {
    ULONG capacity; // created with this data size, so data size = capacity
    LONG step;
    LONGLONG size;
    LONGLONG grown;
};

class SizedGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(SizedGrowth, FollowsTheGrowthRule) {
    const GrowthCase& c = GetParam();
    DSizedMemoryBlock s;
    ASSERT_EQ(s.Create(c.capacity, c.step), c.capacity);
    // Guards the table: a row is only meaningful if the block starts full. A row with a positive
    // step therefore needs a capacity that is a multiple of the step, otherwise Create rounds up
    // and the test stops here.
    ASSERT_EQ(s.GetTotalSize(), c.capacity);
    // A non-zero fill lets the checks below tell bytes carried over from the old block from the
    // zeroed tail.
    std::memset(s.GetDataPtr(), 0x5A, c.capacity);
    ASSERT_EQ(s.Seek(kSeekFromStart, 3), 3);
    EXPECT_EQ(s.SetNewSize(c.size), c.size);
    EXPECT_EQ(s.GetTotalSize(), c.grown);
    EXPECT_EQ(s.GetDataSize(), c.size);
    EXPECT_EQ(s.GetCurPos(), 3);
    const BYTE* p = s.GetDataPtr();
    EXPECT_TRUE(std::all_of(p, p + c.capacity, [](BYTE b) { return b == 0x5A; }));
    EXPECT_TRUE(allZero(p + c.capacity, static_cast<std::size_t>(c.grown - c.capacity)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizedGrowth,
    ::testing::Values(GrowthCase{10000, -2, 12000, 15000}, GrowthCase{10000, -2, 20000, 20480},
                      GrowthCase{4096, -2, 5000, 8192}, GrowthCase{4096, -2, 9000, 12288},
                      GrowthCase{100, -2, 101, 8192}, GrowthCase{10000, -1, 12000, 20000},
                      GrowthCase{10000, -3, 12000, 13333}, GrowthCase{10000, -4, 10001, 12500},
                      GrowthCase{128, 64, 130, 192}, GrowthCase{64, 64, 65, 128},
                      GrowthCase{60000, -2, 60001, 90000}));

// The first write fits into the initial 4096 bytes. The second needs 10 + 5000 = 5010, more than
// half again of 4096 reaches only in part of the cases, so the capacity goes to 8192.
TEST(SizedMemoryBlock, WritingGrowsTheDataAndTheCapacity) {
    DSizedMemoryBlock s;
    ASSERT_EQ(s.Create(0, 0), 0);
    const Bytes ten = patternBytes(10);
    EXPECT_EQ(s.Write(ten.data(), 10), 10);
    EXPECT_EQ(s.GetDataSize(), 10);
    EXPECT_EQ(s.GetTotalSize(), 4096);
    EXPECT_EQ(s.GetCurPos(), 10);
    const Bytes more = patternBytes(5000, 2);
    EXPECT_EQ(s.Write(more.data(), 5000), 5000);
    EXPECT_EQ(s.GetTotalSize(), 8192);
    EXPECT_EQ(s.GetDataSize(), 5010);
    EXPECT_EQ(std::memcmp(s.GetDataPtr(), ten.data(), 10), 0);
    EXPECT_EQ(std::memcmp(s.GetDataPtr() + 10, more.data(), 5000), 0);
}

// The source pointer is taken before Write runs and points into the block that has to grow from
// 4096 to hold 6000 bytes. If growing released the old block before the source was dealt with, the
// copy would read freed memory.
TEST(SizedMemoryBlock, WriteFromItsOwnBlockSurvivesTheMove) {
    DSizedMemoryBlock s;
    const Bytes data = patternBytes(3000);
    ASSERT_EQ(s.Create(0, 0), 0);
    ASSERT_EQ(s.Write(data.data(), 3000), 3000);
    // Doubling the content reallocates while the source is the block itself.
    EXPECT_EQ(s.Write(s.GetDataPtr(), 3000), 3000);
    EXPECT_EQ(s.GetTotalSize(), 8192);
    EXPECT_EQ(std::memcmp(s.GetDataPtr(), data.data(), 3000), 0);
    EXPECT_EQ(std::memcmp(s.GetDataPtr() + 3000, data.data(), 3000), 0);
}

// Shrinking from 100 to 40 pulls the position back to 40, and growing again does not restore it.
// The 60 bytes that reappear lie inside the old capacity and once held data, so they must have
// been cleared rather than merely hidden.
TEST(SizedMemoryBlock, ShrinkingKeepsTheCapacityAndRegrowingShowsZeros) {
    DSizedMemoryBlock s;
    const Bytes data = patternBytes(100);
    ASSERT_EQ(s.Create(0, 0), 0);
    ASSERT_EQ(s.Write(data.data(), 100), 100);
    EXPECT_EQ(s.SetNewSize(40), 40);
    EXPECT_EQ(s.GetTotalSize(), 4096);
    EXPECT_EQ(s.GetCurPos(), 40);
    EXPECT_EQ(s.SetNewSize(100), 100);
    EXPECT_EQ(s.GetCurPos(), 40);
    EXPECT_EQ(std::memcmp(s.GetDataPtr(), data.data(), 40), 0);
    EXPECT_TRUE(allZero(s.GetDataPtr() + 40, 60));
}

// Shrinking to 10 leaves a capacity of 20, so ten allocated bytes lie beyond the data. Neither
// Read nor the buffer calls may reach them.
TEST(SizedMemoryBlock, ReadAndLendStopAtTheDataSizeNotTheCapacity) {
    DSizedMemoryBlock s;
    ASSERT_EQ(s.Create(20, 0), 20);
    ASSERT_EQ(s.GetTotalSize(), 20);
    ASSERT_EQ(s.SetNewSize(10), 10);
    ASSERT_EQ(s.Seek(kSeekFromStart, 4), 4);
    BYTE buf[8];
    // At position 4 of 10 only 6 bytes are left, so a read of 7 is refused as a whole, and the
    // detail tells how many were available.
    EXPECT_EQ(s.Read(buf, 7), fail(kErrIOTooLargeData, 6));

    LONGLONG result = 0;
    EXPECT_EQ(s.GetWriteBuffer(kSeekFromEnd, 0, 10, &result), nullptr);
    EXPECT_EQ(result, fail(kErrIOTooLargeData, 0));
    EXPECT_EQ(s.GetCurPos(), 4);
    ASSERT_EQ(s.SetNewSize(20), 20);
    BYTE* p = s.GetWriteBuffer(kSeekFromStart, 10, 10, &result);
    ASSERT_EQ(p, s.GetDataPtr() + 10);
    // The result is the number of bytes from the lent position to the end of the data, here 20 -
    // 10. The position moves to the start of the lent range, not past it.
    EXPECT_EQ(result, 10);
    EXPECT_EQ(s.GetCurPos(), 10);
    EXPECT_EQ(s.GetReadBuffer(kSeekFromStart, 0, 20, &result), s.GetDataPtr());
    // The requested 7 has no effect: the data is in memory already, so both calls report the full
    // data size.
    EXPECT_EQ(s.SetAvaibleSize(7), 20);
    EXPECT_EQ(s.GetAvaibleSize(), 20u);
    EXPECT_EQ(s.FreeTempBuffers(), 0);
}

TEST(SizedMemoryBlock, CollapseTrimsTheCapacityOnce) {
    DSizedMemoryBlock s;
    // Collapsing a stream that was not created is not an error; it returns 0, the data size.
    EXPECT_EQ(s.Collapse(), 0);
    ASSERT_EQ(s.Create(0, 0), 0);
    const Bytes ten = patternBytes(10);
    ASSERT_EQ(s.Write(ten.data(), 10), 10);
    EXPECT_EQ(s.Collapse(), 10);
    EXPECT_EQ(s.GetTotalSize(), 10);
    EXPECT_EQ(std::memcmp(s.GetDataPtr(), ten.data(), 10), 0);
    const BYTE* block = s.GetDataPtr();
    EXPECT_EQ(s.Collapse(), 10);
    // With capacity and data size already equal the second call must not move the block, so
    // pointers into it stay valid.
    EXPECT_EQ(s.GetDataPtr(), block);
    // A collapsed block grows again by the rule.
    EXPECT_EQ(s.Write(ten.data(), 10), 10);
    EXPECT_EQ(s.GetTotalSize(), 8192);
}

// A created stream keeps a non-null block even with no data. That pointer is what tells an empty
// stream from one that was not created, so Collapse must not free it down to nothing.
TEST(SizedMemoryBlock, CollapseOfAnEmptyStreamKeepsItCreated) {
    DSizedMemoryBlock s;
    ASSERT_EQ(s.Create(0, 0), 0);
    EXPECT_EQ(s.Collapse(), 0);
    EXPECT_NE(s.GetDataPtr(), nullptr);
    const BYTE x = 1;
    EXPECT_EQ(s.Write(&x, 1), 1);
    EXPECT_EQ(s.GetDataPtr()[0], 1);
}

// Close returns 1 when it released a block and 0 when there was none. The grow step and access
// bits outlive the block, while the sizes go back to 0.
TEST(SizedMemoryBlock, CloseFreesTheBlockAndKeepsTheSettings) {
    auto* s = new DSizedMemoryBlock;
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->Create(50, 64), 50);
    EXPECT_EQ(s->Close(), 1);
    EXPECT_EQ(s->Close(), 0);
    EXPECT_EQ(s->GetAccessFlags(), 3u);
    EXPECT_EQ(s->GetGrowStep(), 64);
    EXPECT_EQ(s->GetTotalSize(), 0);
    ASSERT_EQ(s->Create(50, 0), 50);
    // Deleting through the base pointer also checks that the destructor is virtual; without that
    // the block would not be released properly.
    delete static_cast<ZQIO*>(s); // frees the block: ASan reports a leak otherwise
}

// The length is 0 in most of these calls on purpose: the missing block must be reported before an
// empty transfer could count as a success.
TEST(SizedMemoryBlock, NotCreatedRefusesEveryTransfer) {
    DSizedMemoryBlock s;
    DSizedMemoryBlock src;
    ASSERT_EQ(src.Create(8, 0), 8);
    BYTE buf[4] = {};
    LONGLONG result = 0;
    const LONGLONG none = fail(kErrIONotInitialised);
    EXPECT_EQ(s.Seek(kSeekFromStart, 0), none);
    EXPECT_EQ(s.Read(buf, 0), none);
    EXPECT_EQ(s.Write(buf, 0), none);
    EXPECT_EQ(s.RandomRead(buf, 0, kSeekFromStart, 0), none);
    EXPECT_EQ(s.SetNewSize(0), none);
    EXPECT_EQ(s.CopyFrom(&src, kSeekFromStart, 0, 4), none);
    EXPECT_EQ(s.GetReadBuffer(kSeekFromStart, 0, 0, &result), nullptr);
    EXPECT_EQ(result, none);
    EXPECT_EQ(s.GetWriteBuffer(kSeekFromStart, 0, 0, &result), nullptr);
    EXPECT_EQ(result, none);
    // Nothing to copy: only the source's checks apply.
    EXPECT_EQ(s.CopyFrom(&src, kSeekFromStart, 0, 0), 0);
    // A count of 0 skips the target's check but not the source's seek, so an unknown mode is still
    // reported.
    EXPECT_EQ(s.CopyFrom(&src, 4, 0, 0), fail(kErrIOInvalidSeekMode));
    EXPECT_EQ(s.GetDataPtr(), nullptr);
}

// Negative sizes are reported as a bad position, and sizes too large to allocate as lack of
// memory. In both cases size, capacity, position and block address stay as they were.
TEST(SizedMemoryBlock, RefusedSizesChangeNothing) {
    DSizedMemoryBlock s;
    ASSERT_EQ(s.Create(100, 0), 100);
    ASSERT_EQ(s.Seek(kSeekFromStart, 60), 60);
    const BYTE* block = s.GetDataPtr();
    struct Case {
        LONGLONG size;
        LONGLONG expected;
    };
    const Case cases[] = {
        {-1, fail(kErrIOInvalidSeekPos)},
        {LLONG_MIN, fail(kErrIOInvalidSeekPos)},
        // Capacities past 32 bits cannot be obtained on any target.
        {0x100000000LL, fail(kFailIOInsufficientMemory, osErrorCode(ERROR_NOT_ENOUGH_MEMORY))},
        {LLONG_MAX, fail(kFailIOInsufficientMemory, osErrorCode(ERROR_NOT_ENOUGH_MEMORY))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s.SetNewSize(c.size), c.expected) << c.size;
        EXPECT_EQ(s.GetDataSize(), 100);
        EXPECT_EQ(s.GetTotalSize(), 100);
        EXPECT_EQ(s.GetCurPos(), 60);
        EXPECT_EQ(s.GetDataPtr(), block);
    }
    // CopyFrom of more than 32 bits grows through the same refusal.
    DSizedMemoryBlock src;
    ASSERT_EQ(src.Create(8, 0), 8);
    // The source holds only 8 bytes, yet the result is the memory error: the target grows before
    // the source is asked for data.
    EXPECT_EQ(s.CopyFrom(&src, kSeekFromStart, 0, 0x100000005LL),
              fail(kFailIOInsufficientMemory, osErrorCode(ERROR_NOT_ENOUGH_MEMORY)));
    // Position 60 plus LLONG_MAX does not fit into a LONGLONG. The call must refuse it like other
    // oversized requests instead of working with a wrapped sum.
    EXPECT_EQ(s.CopyFrom(&src, kSeekFromStart, 0, LLONG_MAX),
              fail(kFailIOInsufficientMemory, osErrorCode(ERROR_NOT_ENOUGH_MEMORY)));
    EXPECT_EQ(s.GetDataSize(), 100);
    EXPECT_EQ(s.GetCurPos(), 60);
}

TEST(SizedMemoryBlock, FailedCopyFromLeavesTheDataSizeAsItWas) {
    DSizedMemoryBlock s;
    ASSERT_EQ(s.Create(10, 0), 10);
    ASSERT_EQ(s.Seek(kSeekFromEnd, 0), 10);
    DSizedMemoryBlock src;
    ASSERT_EQ(src.Create(8, 0), 8);
    // The source has only 8 bytes: the copy grows first, then the source refuses.
    EXPECT_EQ(s.CopyFrom(&src, kSeekFromStart, 0, 20), fail(kErrIOTooLargeData, 8));
    // The target had to grow to 10 + 20 = 30 for the copy, and the refusal takes the data size
    // back to 10. The growth to 30 below then shows zeros in the bytes the failed copy had
    // claimed.
    EXPECT_EQ(s.GetDataSize(), 10);
    EXPECT_EQ(s.GetCurPos(), 10);
    EXPECT_EQ(s.SetNewSize(30), 30);
    EXPECT_TRUE(allZero(s.GetDataPtr() + 10, 20));
}

// ---- Running out of memory

TEST(SizedMemoryBlock, CreateWithoutMemoryLeavesTheStreamNotCreated) {
    DSizedMemoryBlock s;
    ASSERT_EQ(s.Create(100, 0), 100);
    {
        FailAllocation failing(1);
        EXPECT_EQ(s.Create(5000, 0), fail(kFailIOInsufficientMemory, 5000));
    }
    EXPECT_EQ(s.GetDataPtr(), nullptr);
    EXPECT_EQ(s.GetDataSize(), 0);
    EXPECT_EQ(s.GetTotalSize(), 0);
    EXPECT_EQ(s.Close(), 0);
    {
        FailAllocation failing(1);
        EXPECT_EQ(s.Create(0, 1000), fail(kFailIOInsufficientMemory, 1000));
    }
    EXPECT_EQ(s.Create(0, 1000), 0);
}

// Growth failures, wherever the memory manager takes the memory from.
struct GrowFailure {
    // Becomes the test's name suffix, so it must be unique and made of letters, digits or
    // underscores, as googletest demands.
    const char* name;
    ULONG startSize; // pool, local memory or virtual memory
    LONGLONG newSize;
};

class SizedGrowFailure : public ::testing::TestWithParam<GrowFailure> {};

TEST_P(SizedGrowFailure, LeavesTheStreamUnchanged) {
    const GrowFailure& c = GetParam();
    DSizedMemoryBlock s;
    // Step 0 with a non-zero size makes the capacity equal to the data size. Both the resize and
    // the one-byte write below therefore have to allocate.
    ASSERT_EQ(s.Create(c.startSize, 0), c.startSize);
    std::memset(s.GetDataPtr(), 0x77, c.startSize);
    ASSERT_EQ(s.Seek(kSeekFromStart, 5), 5);
    const BYTE* block = s.GetDataPtr();
    const LONGLONG capacity = s.GetTotalSize();
    {
        // Every way the memory manager could find the memory fails with
        // ERROR_NOT_ENOUGH_MEMORY; the pools' own chunks come from MKallocI.
        FailCall<&Table::LocalReAlloc> reAlloc(1, ERROR_NOT_ENOUGH_MEMORY, true);
        FailCall<&Table::LocalAlloc> local(1, ERROR_NOT_ENOUGH_MEMORY, true);
        FailCall<&Table::VirtualAlloc> virt(1, ERROR_NOT_ENOUGH_MEMORY, true);
        FailCall<&Table::VirtualResizeMove> remap(1, ERROR_NOT_ENOUGH_MEMORY, true);
        FailAllocation alloc(1, true);
        // FailAllocation is given no error number, so the thread's last error is set beforehand to
        // the one the detail is compared with.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        const LONGLONG r = s.SetNewSize(c.newSize);
        EXPECT_EQ(streamResultCode(r), kFailIOInsufficientMemory);
        EXPECT_EQ(streamResultDetail(r), static_cast<ULONG>(osErrorCode(ERROR_NOT_ENOUGH_MEMORY)));
        const BYTE one = 1;
        // Writing a single byte at the end needs startSize + 1 bytes, so Write runs into the same
        // failed growth and must hand back the same result. The position is then put back to 5 for
        // the checks after the block.
        ASSERT_EQ(s.Seek(kSeekFromEnd, 0), c.startSize);
        EXPECT_EQ(s.Write(&one, 1), r);
        ASSERT_EQ(s.Seek(kSeekFromStart, 5), 5);
    }
    EXPECT_EQ(s.GetDataPtr(), block);
    EXPECT_EQ(s.GetTotalSize(), capacity);
    EXPECT_EQ(s.GetDataSize(), c.startSize);
    EXPECT_EQ(s.GetCurPos(), 5);
    const BYTE* p = s.GetDataPtr();
    EXPECT_TRUE(std::all_of(p, p + c.startSize, [](BYTE b) { return b == 0x77; }));
    // With the injected failures gone the same request succeeds, which shows the failed attempts
    // left the block usable.
    EXPECT_EQ(s.SetNewSize(c.newSize), c.newSize);
}

INSTANTIATE_TEST_SUITE_P(Stores, SizedGrowFailure,
                         ::testing::Values(GrowFailure{"PoolToLocal", 100, 200},
                                           GrowFailure{"LocalInPlace", 4096, 5000},
                                           GrowFailure{"LocalToVirtual", 4096, 100000},
                                           GrowFailure{"VirtualInStore", 100000, 200000}),
                         [](const ::testing::TestParamInfo<GrowFailure>& param) {
                             return std::string(param.param.name);
                         });

TEST(SizedMemoryBlock, CollapseWithoutMemoryChangesNothing) {
    // A large block lives in virtual memory; collapsing moves it to a fresh,
    // smaller allocation, which fails here with the system's error number.
    DSizedMemoryBlock s;
    ASSERT_EQ(s.Create(200000, 0), 200000);
    // Shrinking keeps the capacity at 200000, which gives Collapse something to trim.
    ASSERT_EQ(s.SetNewSize(100000), 100000);
    const BYTE* block = s.GetDataPtr();
    {
        FailCall<&Table::VirtualAlloc> virt(1, ERROR_NOT_ENOUGH_MEMORY, true);
        EXPECT_EQ(s.Collapse(), fail(kFailIOInsufficientMemory, ERROR_NOT_ENOUGH_MEMORY));
    }
    EXPECT_EQ(s.GetDataPtr(), block);
    EXPECT_EQ(s.GetTotalSize(), 200000);
    EXPECT_EQ(s.Collapse(), 100000);
    EXPECT_EQ(s.GetTotalSize(), 100000);

    // A small remainder moves into the pools, through the memory manager.
    ASSERT_EQ(s.SetNewSize(10), 10);
    {
        FailAllocation alloc(1, true);
        EXPECT_EQ(streamResultCode(s.Collapse()), kFailIOInsufficientMemory);
    }
    EXPECT_EQ(s.GetTotalSize(), 100000);
    EXPECT_EQ(s.Collapse(), 10);
}

// ---- Copies

TEST(SizedMemoryBlock, ACopyOwnsACopyOfTheBytes) {
    DSizedMemoryBlock a;
    const Bytes data = patternBytes(300);
    ASSERT_EQ(a.Create(0, 64), 0);
    ASSERT_EQ(a.Write(data.data(), 300), 300);
    ASSERT_EQ(a.Seek(kSeekFromStart, 7), 7);

    DSizedMemoryBlock b(a);
    EXPECT_NE(b.GetDataPtr(), a.GetDataPtr());
    EXPECT_EQ(b.GetDataSize(), 300);
    EXPECT_EQ(b.GetTotalSize(), a.GetTotalSize());
    EXPECT_EQ(b.GetCurPos(), 7);
    EXPECT_EQ(b.GetGrowStep(), 64);
    EXPECT_EQ(std::memcmp(b.GetDataPtr(), data.data(), 300), 0);

    // Changing one leaves the other alone; growing one never moves the other.
    const Bytes more = patternBytes(5000, 4);
    ASSERT_EQ(b.Seek(kSeekFromEnd, 0), 300);
    EXPECT_EQ(b.Write(more.data(), 5000), 5000);
    b.GetDataPtr()[0] ^= 0xFF;
    EXPECT_EQ(a.GetDataSize(), 300);
    EXPECT_EQ(std::memcmp(a.GetDataPtr(), data.data(), 300), 0);
}

TEST(SizedMemoryBlock, AssignmentReplacesTheBlockWithACopy) {
    DSizedMemoryBlock a, b, empty;
    const Bytes data = patternBytes(50);
    ASSERT_EQ(a.Create(0, 0), 0);
    ASSERT_EQ(a.Write(data.data(), 50), 50);
    ASSERT_EQ(b.Create(9000, 100), 9000);

    // The target's former step 100 and its 9000 bytes are dropped; -2 is the stored form of the
    // step 0 that a was created with.
    b = a;
    EXPECT_NE(b.GetDataPtr(), a.GetDataPtr());
    EXPECT_EQ(b.GetDataSize(), 50);
    EXPECT_EQ(b.GetCurPos(), 50);
    EXPECT_EQ(b.GetGrowStep(), -2);
    EXPECT_EQ(std::memcmp(b.GetDataPtr(), data.data(), 50), 0);

    // Self-assignment must not free the block before copying from it, or the content would be
    // lost.
    b = b;
    EXPECT_EQ(b.GetDataSize(), 50);
    EXPECT_EQ(std::memcmp(b.GetDataPtr(), data.data(), 50), 0);

    // Assigning a stream that was not created releases the target's block, so the Close below
    // finds nothing to free.
    b = empty;
    EXPECT_EQ(b.GetDataPtr(), nullptr);
    EXPECT_EQ(b.GetDataSize(), 0);
    EXPECT_EQ(b.Close(), 0);
}

// Neither copy operation can return an error, so the only sign of failure is a stream that is not
// created. Assignment also loses the target's old 200 bytes in that case; the source stays intact.
TEST(SizedMemoryBlock, ACopyWithoutMemoryIsNotCreated) {
    DSizedMemoryBlock a, b;
    ASSERT_EQ(a.Create(100, 0), 100);
    ASSERT_EQ(b.Create(200, 0), 200);
    FailAllocation alloc(1, true);
    DSizedMemoryBlock c(a);
    EXPECT_EQ(c.GetDataPtr(), nullptr);
    EXPECT_EQ(c.GetDataSize(), 0);
    EXPECT_EQ(c.GetCurPos(), 0);
    b = a;
    EXPECT_EQ(b.GetDataPtr(), nullptr);
    EXPECT_EQ(b.GetDataSize(), 0);
    EXPECT_EQ(b.Close(), 0);
    EXPECT_NE(a.GetDataPtr(), nullptr);
}

// ---- The same random sequence against a plain model

// A vector with a position, following the documented rules.
struct Model {
    Bytes data;
    LONGLONG pos = 0;

    // Returns the absolute position or a negative error. Position size itself is allowed, so with
    // size 10 an offset of 0 from the end gives 10, while 11 is refused.
    static LONGLONG target(LONG mode, LONGLONG offset, LONGLONG cur, LONGLONG size) {
        LONGLONG base;
        if (mode == 0) {
            base = 0;
        } else if (mode == 1) {
            base = cur;
        } else if (mode == 2) {
            base = size;
        } else {
            return fail(kErrIOInvalidSeekMode);
        }
        const LONGLONG t = base + offset; // offsets here stay small
        if (t < 0 || t > size) return fail(kErrIOInvalidSeekPos);
        return t;
    }
    LONGLONG size() const { return static_cast<LONGLONG>(data.size()); }
    LONGLONG seek(LONG mode, LONGLONG offset) {
        const LONGLONG t = target(mode, offset, pos, size());
        if (t >= 0) pos = t;
        return t;
    }
    LONGLONG read(BYTE* out, ULONG n) {
        // Reads are all or nothing: with 6 bytes left a read of 7 copies nothing and reports 6.
        if (size() - pos < n) return fail(kErrIOTooLargeData, static_cast<ULONG>(size() - pos));
        std::copy(data.begin() + pos, data.begin() + pos + n, out);
        pos += n;
        return n;
    }
    LONGLONG write(const BYTE* in, ULONG n) {
        // Writing extends the data but never cuts it: with size 10 and position 4, 3 bytes leave
        // the size at 10, and 8 bytes make it 12.
        if (size() < pos + n) data.resize(static_cast<std::size_t>(pos + n));
        std::copy(in, in + n, data.begin() + pos);
        pos += n;
        return n;
    }
    LONGLONG setSize(LONGLONG n) {
        if (n < 0) return fail(kErrIOInvalidSeekPos);
        // resize fills added elements with zeros, which matches the rule that regrown bytes of the
        // stream read as zero.
        data.resize(static_cast<std::size_t>(n));
        pos = std::min(pos, n);
        return n;
    }
    // From a source of `src` bytes positioned at `srcPos`.
    LONGLONG copyFrom(const Bytes& src, LONGLONG srcPos, LONG mode, LONGLONG offset, LONGLONG n) {
        // A negative count is treated as 0, but the source position is still checked below, so a
        // bad mode or offset fails even when nothing is copied.
        const LONGLONG want = n > 0 ? n : 0;
        const LONGLONG t = target(mode, offset, srcPos, static_cast<LONGLONG>(src.size()));
        if (t < 0) return t;
        // Tested before the resize, so the model keeps its size when the source is too short, as
        // the stream must after undoing its growth.
        if (static_cast<LONGLONG>(src.size()) - t < want)
            return fail(kErrIOTooLargeData, static_cast<ULONG>(src.size() - t));
        if (size() < pos + want) data.resize(static_cast<std::size_t>(pos + want));
        std::copy(src.begin() + t, src.begin() + t + want, data.begin() + pos);
        pos += want;
        return want;
    }
};

TEST(SizedMemoryBlock, RandomSequenceMatchesAPlainModel) {
    // The fixed seed makes a failing sequence repeatable with the same standard library; the
    // distributions may give other values with a different one.
    std::mt19937 rng(20261222);
    // Both bounds are included, so pick(0, 6) has seven outcomes, one for each case of the switch.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    const Bytes srcBytes = patternBytes(700, 6);
    DFixedMemoryBlock source;
    ASSERT_EQ(source.Create(srcBytes.data(), 700, kStreamRead), 700);

    for (LONG step : {0, -1, -4, 1, 100}) {
        DSizedMemoryBlock s;
        Model m;
        bool collapsed = false; // Collapse makes the capacity the data size
        ASSERT_EQ(s.Create(0, step), 0);
        for (int i = 0; i < 1500; ++i) {
            LONGLONG got = 0, want = 0;
            const int op = pick(0, 6);
            // About one call in ten uses an unknown mode from 3 to 5, so the error paths are mixed
            // in with valid operations.
            const LONG mode = pick(0, 9) == 0 ? pick(3, 5) : pick(0, 2);
            const LONGLONG offset = pick(-200, 900);
            const ULONG n = static_cast<ULONG>(pick(0, 9) == 0 ? pick(0, 20000) : pick(0, 300));
            // Both buffers start with the same fill, so comparing them after Read also shows that
            // a refused read left the caller's buffer untouched.
            Bytes buf(n, 0xEE), modelBuf(n, 0xEE);
            switch (op) {
            case 0:
                got = s.Seek(mode, offset);
                want = m.seek(mode, offset);
                break;
            case 1:
                got = s.Read(buf.data(), n);
                want = m.read(modelBuf.data(), n);
                EXPECT_EQ(buf, modelBuf);
                break;
            case 2:
                for (ULONG k = 0; k < n; ++k)
                    buf[k] = static_cast<BYTE>(pick(0, 255));
                got = s.Write(buf.data(), n);
                want = m.write(buf.data(), n);
                break;
            case 3: {
                // One time in thirteen the size is -1, which must be refused; otherwise it ranges
                // over sizes that force both shrinking and growth.
                const LONGLONG size = pick(-3, 9) == -3 ? -1 : pick(0, 12000);
                got = s.SetNewSize(size);
                want = m.setSize(size);
                break;
            }
            case 4: {
                const LONGLONG srcPos = pick(0, 700);
                // The source is positioned anew for each copy because the model keeps no position
                // for it and takes srcPos as an argument, which mode 1 counts from.
                ASSERT_EQ(source.Seek(kSeekFromStart, srcPos), srcPos);
                const LONGLONG size = pick(-5, 400);
                // The remainder keeps the sign of the offset: 900 becomes 200, and -200 stays
                // -200, so positions before the start are still tried.
                got = s.CopyFrom(&source, mode, offset % 700, size);
                want = m.copyFrom(srcBytes, srcPos, mode, offset % 700, size);
                break;
            }
            case 5:
                collapsed = true;
                got = s.Collapse();
                want = m.size();
                break;
            default: {
                const LONGLONG t = Model::target(mode, offset, m.pos, m.size());
                LONGLONG result = 0;
                BYTE* p = s.GetWriteBuffer(mode, offset, n, &result);
                // A range is lent only if it lies wholly inside the data. With 100 bytes, t = 40
                // and n = 10 the result is 60, all that follows t, not the 10 asked for.
                if (t >= 0 && m.size() - t >= n) {
                    ASSERT_EQ(p, s.GetDataPtr() + t);
                    // The same values go through the lent pointer and into the model, so the
                    // comparison after the switch proves that the pointer addresses the stream's
                    // own bytes.
                    for (ULONG k = 0; k < n; ++k)
                        p[k] = static_cast<BYTE>(k);
                    for (ULONG k = 0; k < n; ++k)
                        m.data[t + k] = static_cast<BYTE>(k);
                    m.pos = t;
                    want = static_cast<LONGLONG>(m.size() - t);
                } else {
                    EXPECT_EQ(p, nullptr);
                    want = t < 0 ? t : fail(kErrIOTooLargeData, static_cast<ULONG>(m.size() - t));
                }
                got = result;
                break;
            }
            }
            // In these messages "step" is the iteration number i, not the grow step.
            ASSERT_EQ(got, want) << "step " << i << " op " << op;
            ASSERT_EQ(s.GetCurPos(), m.pos) << "step " << i;
            ASSERT_EQ(s.GetDataSize(), m.size()) << "step " << i;
            ASSERT_GE(s.GetTotalSize(), s.GetDataSize());
            // Collapse may leave a capacity that is not a multiple of the step, so this check is
            // given up for the rest of the run once it has been called.
            if (step > 0 && !collapsed) {
                ASSERT_EQ(s.GetTotalSize() % step, 0) << "step " << i;
            }
            ASSERT_EQ(Bytes(s.GetDataPtr(), s.GetDataPtr() + m.data.size()), m.data)
                << "step " << i;
            // The spare capacity must be zero after each operation, including refused ones.
            // Growing inside the capacity relies on this to expose zeros.
            ASSERT_TRUE(allZero(s.GetDataPtr() + m.data.size(),
                                static_cast<std::size_t>(s.GetTotalSize() - m.size())));
        }
    }
}

} // namespace
} // namespace docrt::test
