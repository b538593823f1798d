// Random sequences of locks, client writes and unlocks on a DMemFrameBuffer,
// checked step by step against a plain model of the pixels and the two slots.
#include <docrt/framebuffer.h>

#include "fb_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using fbtest::bitAt;
using fbtest::Inspect;
using fbtest::setBit;

struct Config {
    ULONG width, height, bpp, align;
};

// One lock as the client and the model see it.
struct Lock {
    bool held = false;
    bool row = false;
    RECT rect{};
    ULONG flags = 0;
    enum Kind { Pointer, Own, User } kind = Pointer;
    // For a User lock, bits points into userMemory. Moving the Lock hands over the vector's heap
    // block, so the pointer stays valid in its slot; a copied Lock would still point at the memory
    // of the first.
    DBitsData desc{};
    std::vector<BYTE> userMemory; // the client's buffer (User)
    std::vector<BYTE> expected;   // what the handed-out buffer must hold (Own, User)
    LONG firstRowOffset = 0;      // offset of desc.bits in the buffer (User)
};

// Each random step makes a call on fb or writes through a lock, and replays the effect on store
// and locks; check() then compares the two sides. The model works out by itself which slot a lock
// takes, which code a call returns and when bytes move. Only the stride and the line width come
// from fb.
class Model : public ::testing::TestWithParam<Config> {
  protected:
    void SetUp() override {
        const Config& c = GetParam();
        ASSERT_EQ(fb.InitStore(c.width, c.height, c.bpp, c.align), 0);
        stride = fb.GetStride();
        // Padding bytes are part of the model, so a stray write into them is noticed.
        store.assign(static_cast<size_t>(stride) * c.height, 0);
    }

    ULONG lineBytes(ULONG pixels) const { return (pixels * GetParam().bpp + 7) / 8; }
    bool realigned(const RECT& r) const { return GetParam().bpp == 1 && (r.left & 7) != 0; }
    // The division drops the odd bits of sub-byte pixels: left edge 3 at 4 bits is bit 12, which
    // gives byte 1 of the row.
    size_t firstByte(const RECT& r, LONG row) const {
        return static_cast<size_t>(row) * stride + static_cast<size_t>(r.left) * GetParam().bpp / 8;
    }

    // Slot choice as documented: an overlap first, then the lowest free slot.
    LONG expectedSlot(const RECT& r, bool rowLock) const {
        // The result is a slot index, -1 when both slots are taken, or -2 on a conflict. The loop
        // does not stop at a free slot, since a conflict with a later one must win.
        LONG found = -1;
        for (LONG i = 0; i < 2; ++i) {
            if (!locks[i].held) {
                if (found < 0) found = i;
                continue;
            }
            const RECT& h = locks[i].rect;
            // A row lock compares rows alone, while two rectangles must share at least one pixel.
            // A held rectangle {3, 2, 3, 5}, which has no width, therefore blocks row locks on
            // rows 2 to 4 but no rectangle.
            const bool conflict = rowLock
                                      ? (h.top <= r.top && r.top < h.bottom)
                                      : (std::max(r.left, h.left) < std::min(r.right, h.right) &&
                                         std::max(r.top, h.top) < std::min(r.bottom, h.bottom));
            if (conflict) return -2;
        }
        return found;
    }

    // Pixels of row `row` of `r` as a realigned buffer row.
    void realignFromStore(BYTE* out, const RECT& r, LONG row) const {
        const ULONG w = static_cast<ULONG>(r.right - r.left);
        const size_t base = static_cast<size_t>(row) * stride * 8;
        // A buffer row is filled to the end of its last byte, also with pixels right of the
        // rectangle, but reading stops at the bytes that cover it. Left 3 and width 9 end at bit
        // 16, so the two-byte buffer row gets 13 bits from the store and 3 zeros.
        const size_t coverEnd = 8 * ((r.left + w + 7) / 8); // end of the covering bytes
        for (ULONG i = 0; i < 8 * lineBytes(w); ++i) {
            const size_t bit = static_cast<size_t>(r.left) + i;
            setBit(out, i, bit < coverEnd ? bitAt(store.data(), base + bit) : 0);
        }
    }
    // Takes back just the pixels of the rectangle; the bits after them in the last buffer byte are
    // ignored, whatever the client put there.
    void mergeIntoStore(const BYTE* in, const RECT& r, LONG row) {
        const size_t base = static_cast<size_t>(row) * stride * 8;
        for (LONG i = 0; i < r.right - r.left; ++i)
            setBit(store.data(), base + static_cast<size_t>(r.left + i),
                   bitAt(in, static_cast<size_t>(i)));
    }

    // Edges may coincide, so empty rectangles occur. Heights of at most 3 rows leave room for two
    // locks at once. Swapping top and bottom changes nothing when they are equal, so lockRect
    // decides for itself whether the result is inside.
    RECT randomRect() {
        const Config& c = GetParam();
        auto pick = [&](ULONG limit) { return static_cast<LONG>(rng() % (limit + 1)); };
        RECT r;
        r.left = pick(c.width);
        r.right = r.left + pick(c.width - static_cast<ULONG>(r.left));
        r.top = pick(c.height);
        r.bottom = r.top + pick(std::min<ULONG>(3, c.height - static_cast<ULONG>(r.top)));
        switch (rng() % 20) { // now and then a rectangle outside the frame
        case 0:
            r.right = static_cast<LONG>(c.width) + 1;
            break;
        case 1:
            r.left = -1;
            break;
        case 2:
            std::swap(r.top, r.bottom);
            break;
        default:
            break;
        }
        return r;
    }

    // Gives a user-buffer lock its buffer: random contents, padded rows,
    // bottom-up now and then.
    void makeUserBuffer(Lock& l, ULONG rows, ULONG bytes) {
        const LONG rowStride = static_cast<LONG>(bytes + rng() % 3);
        const bool bottomUp = rng() % 3 == 0;
        // At least one byte, so that data() is not null even for an empty rectangle.
        l.userMemory.resize(std::max<size_t>(1, static_cast<size_t>(rows) * rowStride));
        for (BYTE& b : l.userMemory)
            b = static_cast<BYTE>(rng());
        l.expected = l.userMemory;
        // A bottom-up buffer starts at its last row: with 3 rows of 5 bytes the offset is 10 and
        // the rows lie at 10, 5 and 0. Index 7 below is no valid slot, so a successful lock has to
        // replace it.
        l.firstRowOffset = bottomUp && rows > 0 ? static_cast<LONG>(rows - 1) * rowStride : 0;
        l.desc = DBitsData{rng() % 100, rng() % 100, bottomUp ? -rowStride : rowStride,
                           l.userMemory.data() + l.firstRowOffset, 7};
    }
    BYTE* expectedUserRow(Lock& l, ULONG r) {
        // The row number is cast to LONG because an unsigned product would turn a negative stride
        // into a huge offset.
        return l.expected.data() + l.firstRowOffset + static_cast<LONG>(r) * l.desc.stride;
    }

    void lockRect() {
        const RECT r = randomRect();
        const ULONG flags = rng() % 16 == 0 ? 0 : 1 + rng() % 7;
        const Config& c = GetParam();
        const bool inside = r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom &&
                            static_cast<ULONG>(r.right) <= c.width &&
                            static_cast<ULONG>(r.bottom) <= c.height;
        // An outside rectangle may have negative extents, so its sizes are taken as 0 instead of
        // being converted to ULONG.
        const ULONG rows = inside ? static_cast<ULONG>(r.bottom - r.top) : 0;
        const ULONG bytes = inside ? lineBytes(static_cast<ULONG>(r.right - r.left)) : 0;
        Lock l;
        if (flags & fbLockUserBuffer) makeUserBuffer(l, rows, bytes);
        const DBitsData before = l.desc;
        const LONG slot = inside && flags != 0 ? expectedSlot(r, false) : 0;
        const ECode expected = !inside || flags == 0 ? docrt::kErrFBInvalidArgument
                               : slot == -1          ? docrt::kErrFBTooManyRectangles
                               : slot == -2          ? docrt::kErrFBRectanglesIntersect
                                                     : 0;
        ASSERT_EQ(fb.LockRect(r, flags, l.desc), expected) << r << " flags " << flags;
        if (expected != 0) {
            EXPECT_TRUE(fbtest::sameBits(l.desc, before));
            return;
        }
        ASSERT_EQ(l.desc.index, slot);
        l.held = true;
        l.rect = r;
        l.flags = flags;
        if (flags & fbLockUserBuffer) {
            l.kind = Lock::User;
            EXPECT_EQ(l.desc.width, before.width);
            // Without fbLockRead the client's random bytes must still be there after the lock, so
            // expected stays as it is.
            if (flags & fbLockRead) {
                for (ULONG i = 0; i < rows; ++i) {
                    const LONG y = r.top + static_cast<LONG>(i);
                    if (realigned(r))
                        realignFromStore(expectedUserRow(l, i), r, y);
                    else
                        std::copy_n(store.data() + firstByte(r, y), bytes, expectedUserRow(l, i));
                }
            }
        } else {
            EXPECT_EQ(l.desc.width, static_cast<ULONG>(r.right - r.left));
            EXPECT_EQ(l.desc.height, rows);
            if (realigned(r)) {
                l.kind = Lock::Own;
                EXPECT_EQ(l.desc.stride, static_cast<LONG>(bytes));
                // The frame buffer fills its own buffer whatever the flags say, unlike a client's.
                l.expected.assign(static_cast<size_t>(rows) * bytes, 0);
                for (ULONG i = 0; i < rows; ++i)
                    realignFromStore(l.expected.data() + i * bytes, r,
                                     r.top + static_cast<LONG>(i));
            } else {
                l.kind = Lock::Pointer;
                EXPECT_EQ(l.desc.stride, stride);
                EXPECT_EQ(l.desc.bits, fb.pixels() + firstByte(r, r.top));
            }
        }
        locks[slot] = std::move(l);
    }

    void lockRow() {
        const Config& c = GetParam();
        const LONG row = static_cast<LONG>(rng() % (c.height + 1)) - (rng() % 10 == 0 ? 1 : 0);
        const ULONG flags = 1 + rng() % 7;
        const bool inside = row >= 0 && static_cast<ULONG>(row) < c.height;
        const RECT r{0, row, static_cast<LONG>(c.width), row + 1};
        Lock l;
        if (flags & fbLockUserBuffer) makeUserBuffer(l, 1, fb.GetLineByteWidth());
        const LONG slot = inside ? expectedSlot(r, true) : 0;
        const ECode expected = !inside      ? docrt::kErrFBInvalidArgument
                               : slot == -1 ? docrt::kErrFBTooManyRectangles
                               : slot == -2 ? docrt::kErrFBRectanglesIntersect
                                            : 0;
        LONG result = -1;
        BYTE* bits = fb.LockRow(row, flags, l.desc, result);
        ASSERT_EQ(result, expected) << "row " << row;
        if (expected != 0) {
            EXPECT_EQ(bits, nullptr);
            return;
        }
        EXPECT_EQ(bits, l.desc.bits);
        ASSERT_EQ(l.desc.index, slot);
        l.held = true;
        l.row = true;
        l.rect = r;
        l.flags = flags;
        if (flags & fbLockUserBuffer) {
            l.kind = Lock::User;
            // LockRow fills a client buffer even without fbLockRead, which LockRect does not.
            std::copy_n(store.data() + firstByte(r, row), fb.GetLineByteWidth(),
                        expectedUserRow(l, 0));
        } else {
            l.kind = Lock::Pointer;
            EXPECT_EQ(bits, fb.pixels() + firstByte(r, row));
            EXPECT_EQ(l.desc.height, 1u);
        }
        locks[slot] = std::move(l);
    }

    // The client changes a few bytes of what it was handed.
    void clientWrites() {
        Lock& l = locks[rng() % 2];
        if (!l.held) return;
        const ULONG rows = static_cast<ULONG>(l.rect.bottom - l.rect.top);
        const ULONG bytes = lineBytes(static_cast<ULONG>(l.rect.right - l.rect.left));
        // An empty rectangle has no byte to write, and a remainder by 0 would be undefined.
        if (rows == 0 || bytes == 0) return;
        // The lock's flags are not consulted, so writes into locks without fbLockWrite also occur
        // and show whether the unlock discards a changed copy.
        for (int n = 0; n < 4; ++n) {
            const ULONG y = rng() % rows, x = rng() % bytes;
            const BYTE v = static_cast<BYTE>(rng());
            writeByte(l, y, x, v);
        }
    }
    void writeByte(Lock& l, ULONG y, ULONG x, BYTE v) {
        switch (l.kind) {
        // The handed-out pointer is the store, so the model's store changes now and not at the
        // unlock.
        case Lock::Pointer:
            l.desc.bits[static_cast<LONG>(y) * l.desc.stride + static_cast<LONG>(x)] = v;
            store[firstByte(l.rect, l.rect.top + static_cast<LONG>(y)) + x] = v;
            break;
        case Lock::Own:
            l.desc.bits[static_cast<LONG>(y) * l.desc.stride + static_cast<LONG>(x)] = v;
            l.expected[y * static_cast<ULONG>(l.desc.stride) + x] = v;
            break;
        case Lock::User:
            l.userMemory[static_cast<size_t>(l.firstRowOffset +
                                             static_cast<LONG>(y) * l.desc.stride) +
                         x] = v;
            expectedUserRow(l, y)[x] = v;
            break;
        }
    }

    void unlock() {
        const LONG choice = static_cast<LONG>(rng() % 10);
        const LONG index = choice < 8 ? choice % 2 : (choice == 8 ? 2 : -1);
        if (index < 0 || index > 1) {
            DBitsData bad{};
            bad.index = index;
            EXPECT_EQ(fb.UnlockRect(bad), docrt::kErrFBInvalidArgument);
            return;
        }
        Lock& l = locks[index];
        DBitsData d = l.desc;
        // Unlocking a free slot succeeds and changes nothing, even with null bits.
        if (!l.held) d = DBitsData{0, 0, 0, nullptr, index};
        // A row lock goes back through UnlockRow; a rectangle lock may be released by either call,
        // with the same effect.
        const ECode code = l.row || rng() % 2 ? fb.UnlockRow(d) : fb.UnlockRect(d);
        ASSERT_EQ(code, 0);
        if (!l.held) return;
        const ULONG rows = static_cast<ULONG>(l.rect.bottom - l.rect.top);
        const ULONG bytes = l.row ? fb.GetLineByteWidth()
                                  : lineBytes(static_cast<ULONG>(l.rect.right - l.rect.left));
        // Pointer locks need no step here, as writeByte has already changed the model's store.
        if (l.flags & fbLockWrite) {
            for (ULONG i = 0; i < rows; ++i) {
                const LONG y = l.rect.top + static_cast<LONG>(i);
                if (l.kind == Lock::Own) {
                    mergeIntoStore(l.expected.data() + i * bytes, l.rect, y);
                } else if (l.kind == Lock::User) {
                    // Realigned rows merge pixel by pixel, the others copy whole bytes. A 1-bit
                    // rectangle from column 8 to 13 thus carries the client's bits for columns 13
                    // to 15 into the store too.
                    if (realigned(l.rect))
                        mergeIntoStore(expectedUserRow(l, i), l.rect, y);
                    else
                        std::copy_n(expectedUserRow(l, i), bytes,
                                    store.data() + firstByte(l.rect, y));
                }
            }
        }
        l = Lock();
    }

    void renew() {
        const Config& c = GetParam();
        // InitStore must work on a live store as well as on a freed one. Locks still held end
        // without an unlock, so what clients wrote into copies is lost and the model returns to
        // zeros and empty slots.
        if (rng() % 2) {
            ASSERT_EQ(fb.FreeStore(), 0);
        }
        ASSERT_EQ(fb.InitStore(c.width, c.height, c.bpp, c.align), 0);
        std::fill(store.begin(), store.end(), BYTE{0});
        locks[0] = Lock();
        locks[1] = Lock();
    }

    void check() {
        ASSERT_TRUE(std::equal(store.begin(), store.end(), fb.pixels()));
        ULONG freeSlots = 0;
        for (int i = 0; i < 2; ++i) {
            const Lock& l = locks[i];
            const InternalBitsData& s = fb.slot(i);
            if (!l.held) {
                ++freeSlots;
                ASSERT_TRUE(fbtest::isFree(s)) << i;
                continue;
            }
            // The slot must record the rectangle as requested, not widened to whole bytes.
            ASSERT_EQ(s.flags, l.flags);
            ASSERT_EQ(s.rect.left, l.rect.left);
            ASSERT_EQ(s.rect.top, l.rect.top);
            ASSERT_EQ(s.rect.right, l.rect.right);
            ASSERT_EQ(s.rect.bottom, l.rect.bottom);
            ASSERT_EQ(s.index, i);
            if (l.kind == Lock::User) {
                ASSERT_EQ(l.userMemory, l.expected) << i;
            } else if (l.kind == Lock::Own) {
                ASSERT_TRUE(std::equal(l.expected.begin(), l.expected.end(), l.desc.bits)) << i;
            }
        }
        ASSERT_EQ(fb.GetLockedBlocksCount(), freeSlots);
    }

    Inspect<DMemFrameBuffer> fb;
    LONG stride = 0;
    std::vector<BYTE> store;
    Lock locks[2];
    ULONG rng() { return static_cast<ULONG>(engine()); }
    std::mt19937 engine;
};

TEST_P(Model, RandomSequencesMatchTheModel) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        // The seed fixes the whole round and SCOPED_TRACE prints it with a failure, so a round can
        // be repeated on its own.
        engine.seed(seed);
        renew();
        // A renewed store is all zeros, where a lost or misplaced copy could pass unseen, so both
        // sides start from the same random bytes.
        for (BYTE& b : store)
            b = static_cast<BYTE>(rng());
        std::copy(store.begin(), store.end(), fb.pixels());
        for (int step = 0; step < 300; ++step) {
            const unsigned op = rng() % 100;
            if (op < 35)
                lockRect();
            else if (op < 45)
                lockRow();
            else if (op < 70)
                clientWrites();
            else if (op < 98)
                unlock();
            else
                renew();
            check();
            // A failed ASSERT leaves just the helper it is in, so the loop has to stop here
            // itself; after a mismatch the two sides no longer agree and later steps would tell
            // nothing new.
            if (HasFatalFailure()) return;
        }
    }
}

// 37 and 29 one-bit pixels leave spare bits in the last byte, 11 pixels of 4 bits end in half a
// byte, and the 15 line bytes of the 24-bit frame are padded to 16.
INSTANTIATE_TEST_SUITE_P(Geometries, Model,
                         ::testing::Values(Config{37, 9, 1, 1}, Config{29, 6, 1, 4},
                                           Config{13, 7, 8, 4}, Config{11, 5, 4, 2},
                                           Config{5, 6, 24, 4}));

} // namespace
