// The lock table shared by every store: slot choice, the overlap rule, the
// codes of refused locks, and the order of the virtual slots.
#include <docrt/framebuffer.h>

#include "fb_test_util.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

using fbtest::Inspect;
using fbtest::isFree;
using fbtest::sameBits;
using fbtest::sameSlot;

// Exercises the two-slot lock table through a store laid over the fixture's own pixel buffer. A
// successful lock fills a descriptor whose index names the slot it took, and handing that
// descriptor back to an unlock frees the slot. The tests follow this cycle through slot choice,
// refusal and release, reading the slot records directly to see what was stored or left alone. The
// last tests work without the fixture: they check rectangle intersection, the positions of the
// virtual functions, and calls made through the base interface.
constexpr ULONG kRW = fbLockRead | fbLockWrite;

// A 20 x 20 8-bit image in caller memory: locks never allocate.
class LockTable : public ::testing::Test {
  protected:
    // The stride of 20 equals the width at one byte a pixel, so pixel (x, y) lies at byte y * 20 +
    // x.
    LockTable() : pixels(20 * 20) { fb.Init(20, 20, 8, 20, pixels.data()); }
    ECode lock(const RECT& r, DBitsData& d, ULONG flags = kRW) { return fb.LockRect(r, flags, d); }

    // Declared before fb so that it is destroyed after it: the store holds a pointer into this
    // buffer.
    std::vector<BYTE> pixels;
    Inspect<DUserMemFrameBuffer> fb;
};

TEST_F(LockTable, CountsFreeSlots) {
    DBitsData a{}, b{};
    // Despite its name the call returns the number of free slots, so an untouched table gives 2.
    EXPECT_EQ(fb.GetLockedBlocksCount(), 2u);
    ASSERT_EQ(lock({0, 0, 5, 5}, a), 0);
    EXPECT_EQ(a.index, 0);
    EXPECT_EQ(fb.GetLockedBlocksCount(), 1u);
    ASSERT_EQ(lock({5, 5, 9, 9}, b), 0);
    EXPECT_EQ(b.index, 1);
    EXPECT_EQ(fb.GetLockedBlocksCount(), 0u);
    EXPECT_EQ(fb.UnlockRect(a), 0);
    EXPECT_EQ(fb.GetLockedBlocksCount(), 1u);
    // The lowest free slot is taken again.
    DBitsData c{};
    ASSERT_EQ(lock({10, 10, 12, 12}, c), 0);
    EXPECT_EQ(c.index, 0);
}

// One table state and one request. The expected value is the slot to use, -1 when both slots are
// taken, or -2 when the request overlaps a held lock. When only held1 is set, slot0 is still
// locked for a moment, so it must not overlap slot1.
struct IndexCase {
    const char* name;
    bool held0, held1;
    RECT slot0, slot1;
    RECT request;
    LONG expected;
};

class RectIndex : public LockTable, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(RectIndex, ChoosesTheSlotOrReportsWhyNot) {
    const IndexCase& c = GetParam();
    // Occupy slot 1 only when slot 0 must stay free: lock both, then release 0.
    DBitsData d0{}, d1{};
    // With neither slot held, an empty rectangle is locked and released below, so that case also
    // starts from a table that has been used.
    ASSERT_EQ(lock(c.held0 || c.held1 ? c.slot0 : RECT{0, 0, 0, 0}, d0), 0);
    if (c.held1) {
        ASSERT_EQ(lock(c.slot1, d1), 0);
    }
    // Released only after slot 1 is taken; released earlier, slot 0 would be the lowest free one
    // and the second lock would land there.
    if (!c.held0) {
        ASSERT_EQ(fb.UnlockRect(d0), 0);
    }
    EXPECT_EQ(fb.GetIndex(c.request), c.expected);
}

// Right and bottom edges are exclusive: {0, 0, 10, 10} and {10, 0, 20, 10} meet at x = 10 but
// share no pixel. Overlap outranks a full table, so {9, 9, 11, 11} gives -2 with both slots held,
// while the empty {5, 5, 5, 9} gives only -1 although it lies inside slot 0's rectangle.
const IndexCase kRectCases[] = {
    {"FreeTableGivesSlot0", false, false, {}, {}, {1, 1, 2, 2}, 0},
    {"OverlapWithFreeSlot", false, true, {15, 15, 16, 16}, {0, 0, 10, 10}, {5, 5, 6, 6}, -2},
    {"SharedEdgeDoesNotOverlap", false, true, {15, 15, 16, 16}, {0, 0, 10, 10}, {10, 0, 20, 10}, 0},
    {"SharedBottomEdge", true, false, {0, 0, 10, 10}, {}, {0, 10, 10, 20}, 1},
    {"EmptyRequestOverlapsNothing", true, true, {0, 0, 10, 10}, {10, 10, 20, 20}, {5, 5, 5, 9}, -1},
    {"BothHeld", true, true, {0, 0, 10, 10}, {10, 10, 20, 20}, {0, 10, 10, 20}, -1},
    {"BothHeldAndOverlapIsOverlap",
     true,
     true,
     {0, 0, 10, 10},
     {10, 10, 20, 20},
     {9, 9, 11, 11},
     -2},
};
// The names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, RectIndex, ::testing::ValuesIn(kRectCases),
                         [](const ::testing::TestParamInfo<IndexCase>& p) { return p.param.name; });

TEST_F(LockTable, RowConflictsWithAnyHeldLockOverItsRow) {
    DBitsData d{};
    ASSERT_EQ(lock({3, 5, 4, 8}, d), 0);
    // The LONG argument selects the row overload. The held lock covers rows 5 to 7, its bottom of
    // 8 being exclusive, so row 8 is the first one free of conflict.
    EXPECT_EQ(fb.GetIndex(LONG{7}), -2);
    EXPECT_EQ(fb.GetIndex(LONG{5}), -2);
    EXPECT_EQ(fb.GetIndex(LONG{8}), 1);
    ASSERT_EQ(fb.UnlockRect(d), 0);
    ASSERT_EQ(lock({3, 8, 4, 9}, d), 0);
    EXPECT_EQ(fb.GetIndex(LONG{7}), 1);
    // Columns do not matter for a row: a held lock of no width still counts.
    DBitsData e{};
    // This takes the last slot, so a row without a conflict would now give -1; the -2 below can
    // come only from the row rule.
    ASSERT_EQ(lock({6, 2, 6, 4}, e), 0);
    EXPECT_EQ(fb.GetIndex(LONG{3}), -2);
}

TEST_F(LockTable, ThirdLockIsRefusedAndChangesNothing) {
    DBitsData a{}, b{};
    ASSERT_EQ(lock({0, 0, 10, 10}, a), 0);
    LONG held = -1;
    // The row lock is recorded as the full-width rectangle {0, 15, 20, 16}, which is what the
    // third refusal below runs into.
    ASSERT_NE(fb.LockRow(15, fbLockRead, b, held), nullptr);
    // Copies, not references: slot() returns the live record, which would compare equal to itself
    // whatever the refused locks did.
    const InternalBitsData before0 = fb.slot(0), before1 = fb.slot(1);

    struct Refusal {
        RECT rect;
        ECode code;
    } refusals[] = {{{12, 0, 14, 2}, docrt::kErrFBTooManyRectangles},
                    {{9, 9, 11, 11}, docrt::kErrFBRectanglesIntersect},
                    {{0, 15, 1, 16}, docrt::kErrFBRectanglesIntersect}};
    for (const Refusal& r : refusals) {
        // Arbitrary nonzero values, so that a refused lock that clears or fills the descriptor is
        // noticed.
        DBitsData d{7, 8, 9, nullptr, 5};
        const DBitsData original = d;
        EXPECT_EQ(lock(r.rect, d), r.code) << r.rect;
        EXPECT_TRUE(sameBits(d, original)) << r.rect;
    }
    DBitsData row{7, 8, 9, nullptr, 5};
    LONG result = 0;
    // Row 12 misses both rows 0 to 9 and row 15, so the full table is the only ground for refusal.
    EXPECT_EQ(fb.LockRow(12, fbLockRead, row, result), nullptr);
    EXPECT_EQ(result, docrt::kErrFBTooManyRectangles);
    EXPECT_TRUE(sameBits(row, DBitsData{7, 8, 9, nullptr, 5}));
    EXPECT_TRUE(sameSlot(fb.slot(0), before0));
    EXPECT_TRUE(sameSlot(fb.slot(1), before1));
}

// Requests outside the frame, flags of 0 and user-buffer locks without a
// buffer would touch memory the store does not hold: refused, nothing changed.
TEST_F(LockTable, RefusesRequestsOutsideTheContract) {
    BYTE client[64];
    // Each entry breaks the contract: an edge below 0 or above 20, right before left, bottom
    // before top, no flags, or a user-buffer lock with a null pointer.
    struct Bad {
        RECT rect;
        ULONG flags;
        BYTE* bits;
    } bad[] = {
        {{-1, 0, 3, 3}, kRW, nullptr},    {{0, -1, 3, 3}, kRW, nullptr},
        {{0, 0, 21, 3}, kRW, nullptr},    {{0, 0, 3, 21}, kRW, nullptr},
        {{5, 0, 4, 3}, kRW, nullptr},     {{0, 5, 3, 4}, kRW, nullptr},
        {{0, 0, 3, 3}, 0, nullptr},       {{0, 0, 3, 3}, fbLockUserBuffer | fbLockRead, nullptr},
        {{-5, -5, -1, -1}, kRW, nullptr},
    };
    for (const Bad& b : bad) {
        DBitsData d{1, 2, 3, b.bits, 4};
        EXPECT_EQ(fb.LockRect(b.rect, b.flags, d), docrt::kErrFBInvalidArgument) << b.rect;
        EXPECT_TRUE(sameBits(d, DBitsData{1, 2, 3, b.bits, 4})) << b.rect;
    }
    const struct {
        LONG row;
        ULONG flags;
        BYTE* bits;
    } badRows[] = {
        {20, kRW, nullptr}, {-1, kRW, nullptr}, {3, 0, nullptr}, {3, fbLockUserBuffer, nullptr}};
    for (const auto& b : badRows) {
        DBitsData d{1, 2, 3, b.bits, 4};
        LONG result = 0;
        EXPECT_EQ(fb.LockRow(b.row, b.flags, d, result), nullptr) << b.row;
        EXPECT_EQ(result, docrt::kErrFBInvalidArgument) << b.row;
        EXPECT_TRUE(sameBits(d, DBitsData{1, 2, 3, b.bits, 4}));
    }
    EXPECT_TRUE(isFree(fb.slot(0)));
    EXPECT_TRUE(isFree(fb.slot(1)));
    // The edges of the frame themselves are fine.
    DBitsData d{};
    EXPECT_EQ(lock({0, 0, 20, 20}, d), 0);
    DBitsData user{0, 0, 8, client, 0};
    EXPECT_EQ(fb.UnlockRect(d), 0);
    // Edges may equal the frame size, so an empty rectangle at the corner (20, 20) is accepted;
    // client supplies the non-null pointer that the user-buffer flag demands.
    EXPECT_EQ(fb.LockRect({20, 20, 20, 20}, fbLockUserBuffer, user), 0);
}

TEST_F(LockTable, UnlockOfAnUnknownSlot) {
    DBitsData d{};
    ASSERT_EQ(lock({0, 0, 2, 2}, d), 0);
    // Index 2 is the first past the table. The rest of the descriptor stays valid, so only the
    // index can cause the refusal.
    for (LONG index : {2, 3, -1, 0x7FFFFFFF}) {
        DBitsData bad = d;
        bad.index = index;
        EXPECT_EQ(fb.UnlockRect(bad), docrt::kErrFBInvalidArgument) << index;
        EXPECT_EQ(fb.UnlockRow(bad), docrt::kErrFBInvalidArgument) << index;
    }
    EXPECT_EQ(fb.GetLockedBlocksCount(), 1u);
    // A free slot is cleared again without complaint.
    DBitsData other{};
    other.index = 1;
    EXPECT_EQ(fb.UnlockRect(other), 0);
    EXPECT_EQ(fb.GetLockedBlocksCount(), 1u);
    // The lock came from LockRect, yet UnlockRow releases it: in this store either unlock frees
    // the slot named by the index.
    EXPECT_EQ(fb.UnlockRow(d), 0);
    EXPECT_EQ(fb.GetLockedBlocksCount(), 2u);
}

TEST_F(LockTable, SlotRecordsTheDescriptorTheRectangleAndTheFlags) {
    DBitsData d{};
    ASSERT_EQ(lock({2, 3, 7, 9}, d, fbLockWrite), 0);
    const InternalBitsData& s = fb.slot(0);
    EXPECT_EQ(s.width, 5u);
    EXPECT_EQ(s.height, 6u);
    EXPECT_EQ(s.stride, 20);
    // Row 3, column 2 is byte 3 * 20 + 2 = 62 of the buffer.
    EXPECT_EQ(s.bits, pixels.data() + 3 * 20 + 2);
    EXPECT_EQ(s.index, 0);
    EXPECT_EQ(s.rect.left, 2);
    EXPECT_EQ(s.rect.bottom, 9);
    EXPECT_EQ(s.flags, ULONG{fbLockWrite});

    LONG result = -1;
    DBitsData row{};
    EXPECT_EQ(fb.LockRow(12, fbLockRead, row, result), pixels.data() + 12 * 20);
    EXPECT_EQ(result, 0);
    const InternalBitsData& r = fb.slot(1);
    EXPECT_EQ(r.rect.left, 0);
    EXPECT_EQ(r.rect.top, 12);
    EXPECT_EQ(r.rect.right, 20);
    EXPECT_EQ(r.rect.bottom, 13);
    EXPECT_EQ(r.width, 20u);
    EXPECT_EQ(r.height, 1u);

    EXPECT_EQ(fb.UnlockRow(row), 0);
    EXPECT_TRUE(isFree(fb.slot(1)));
}

// Touching, empty and inverted inputs all count as no intersection, and the output must then be
// all zeros. It is prefilled with 9s so that an output left unwritten fails the comparison.
TEST(IntersectRect, MatchesTheSystemContract) {
    const struct {
        RECT a, b;
        BOOL nonEmpty;
        RECT result;
    } cases[] = {
        {{0, 0, 10, 10}, {5, 5, 15, 15}, TRUE, {5, 5, 10, 10}},
        {{0, 0, 10, 10}, {10, 0, 20, 10}, FALSE, {0, 0, 0, 0}},
        {{0, 0, 10, 10}, {3, 3, 3, 8}, FALSE, {0, 0, 0, 0}},
        {{0, 0, 10, 10}, {2, 2, 4, 4}, TRUE, {2, 2, 4, 4}},
        {{5, 5, 1, 1}, {0, 0, 10, 10}, FALSE, {0, 0, 0, 0}},
        {{-5, -5, 0, 3}, {-10, -2, -1, 8}, TRUE, {-5, -2, -1, 3}},
    };
    for (const auto& c : cases) {
        RECT out{9, 9, 9, 9};
        EXPECT_EQ(IntersectRect(&out, &c.a, &c.b), c.nonEmpty) << c.a << c.b;
        EXPECT_EQ(std::memcmp(&out, &c.result, sizeof out), 0) << c.a << c.b << out;
    }
}

// Hosts reach the operations through the table by position. In the ABI of
// both targets a pointer to a virtual member holds 1 + the byte offset of
// its entry, and the virtual destructor fills the first two entries, so the
// documented slot n is entry n + 1.
template <typename M> std::ptrdiff_t entryOf(M member) {
    static_assert(sizeof(M) == 2 * sizeof(std::ptrdiff_t), "pointer and adjustment");
    std::ptrdiff_t raw[2];
    std::memcpy(raw, &member, sizeof raw);
    // Taking off the 1 leaves the byte offset; with 8-byte pointers a raw value of 17 gives 16 / 8
    // = entry 2, the first after the destructor pair.
    return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// Adding, removing or reordering a virtual function ahead of any of these shifts its entry and
// breaks callers that go by position.
TEST(FrameBufferInterface, SlotOrderIsFixed) {
    EXPECT_EQ(entryOf(&DFrameBuffer::GetMaxRows), 2);
    EXPECT_EQ(entryOf(&DFrameBuffer::GetMaxColumns), 3);
    EXPECT_EQ(entryOf(&DFrameBuffer::GetMaxSquare), 4);
    EXPECT_EQ(entryOf(&DFrameBuffer::GetType), 5);
    EXPECT_EQ(entryOf(&DFrameBuffer::Copy), 6);
    EXPECT_EQ(entryOf(&DFrameBuffer::InitStore), 7);
    EXPECT_EQ(entryOf(&DFrameBuffer::FreeStore), 8);
    EXPECT_EQ(entryOf(&DFrameBuffer::LockRect), 9);
    EXPECT_EQ(entryOf(&DFrameBuffer::UnlockRect), 10);
    EXPECT_EQ(entryOf(&DFrameBuffer::LockRow), 11);
    EXPECT_EQ(entryOf(&DFrameBuffer::AllocTempBuf), 12);
    EXPECT_EQ(entryOf(&DFrameBuffer::FreeTempBuf), 13);
}

// Every slot called through the interface reaches the store's own operation.
TEST(FrameBufferInterface, EverySlotDispatchesToTheStore) {
    DMemFrameBuffer* mem = new DMemFrameBuffer;
    ASSERT_NE(mem, nullptr);
    DFrameBuffer* fb = mem;
    EXPECT_EQ(fb->InitStore(100, 40, 8, 4), 0);
    EXPECT_EQ(fb->GetWidth(), 100u);
    EXPECT_EQ(fb->GetMaxRows(5), 40u);
    EXPECT_EQ(fb->GetMaxColumns(5), 100u);
    // The largest square is bounded by the shorter side, here the 40 rows.
    EXPECT_EQ(fb->GetMaxSquare(), 40u);
    EXPECT_EQ(fb->GetType(), fbtMemory);
    DBitsData d{};
    // Returns 0 rather than fbLockUserBuffer and leaves the descriptor untouched, so the locks
    // that follow use the store's own pixels.
    EXPECT_EQ(fb->AllocTempBuf(d, 10, 10), 0);
    EXPECT_TRUE(sameBits(d, DBitsData{}));
    EXPECT_EQ(fb->LockRect({0, 0, 4, 4}, kRW, d), 0);
    EXPECT_EQ(fb->GetLockedBlocksCount(), 1u);
    EXPECT_EQ(fb->UnlockRect(d), 0);
    LONG result = -1;
    EXPECT_NE(fb->LockRow(3, kRW, d, result), nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fb->UnlockRow(d), 0);
    EXPECT_EQ(fb->FreeTempBuf(d, fbLockUserBuffer), 0);
    EXPECT_EQ(fb->FreeStore(), 0);
    // FreeStore drops the store but keeps the geometry.
    EXPECT_EQ(fb->GetWidth(), 100u);
    delete fb; // through the interface: the store's destructor runs

    std::vector<BYTE> pixels(16);
    DUserMemFrameBuffer user;
    user.Init(4, 4, 8, 4, pixels.data());
    DFrameBuffer* u = &user;
    // For caller memory InitStore reports success without effect: the width stays the 4 given to
    // Init, not 8.
    EXPECT_EQ(u->InitStore(8, 8, 8, 4), 0);
    EXPECT_EQ(u->GetWidth(), 4u);
    EXPECT_EQ(u->GetType(), fbtMemory);
}

} // namespace
