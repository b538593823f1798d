// DMappedFrameBuffer whose store is larger than 4 GiB: rows and rectangles
// near the top, across the 4 GiB offset and at the bottom, locked with every
// flag combination, written, read back through the frame buffer and checked
// in the file at row x stride (64-bit). Only the rows touched are written,
// so the backing file stays sparse; the lock-size limits follow the budget.
#include <docrt/mapped_framebuffer.h>

#include "large/large_support.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace docrt::test {
namespace {

constexpr ULONGLONG kMemoryLimit = 64ull << 20;

// Reads the store size and budget the frame buffer keeps.
class ProbedFrameBuffer : public DMappedFrameBuffer {
  public:
    LONGLONG storeSize() const { return m_storeSize; }
    LONG lockBudget() const { return m_lockBudget; }
};

std::vector<BYTE> pattern(size_t size, unsigned seed) {
    std::vector<BYTE> out(size);
    unsigned x = seed * 2654435761u + 7;
    for (BYTE& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<BYTE>(x >> 23);
    }
    return out;
}

struct Geometry {
    ULONG width, height, bpp;
    LONG stride;
    LONGLONG storeSize;
};

// 40000 x 40000 at 32 bits: 160000-byte rows, 6.4 GB; row 26843 holds the
// byte at 4 GiB (pixel 21824). 200000 x 200000 at 1 bit: 25000-byte rows,
// 5 GB; row 171798 holds it (pixel 138368).
const Geometry kFrames[] = {
    {40000, 40000, 32, 160000, 6400000000LL},
    {200000, 200000, 1, 25000, 5000000000LL},
};

struct Area {
    RECT rect;
    bool row; // a row lock of rect.top (the full width)
};

std::vector<Area> areasOf(const Geometry& g) {
    const LONG w = static_cast<LONG>(g.width);
    const LONG h = static_cast<LONG>(g.height);
    if (g.bpp == 32) {
        return {{{0, 0, 1000, 3}, false},      {{21000, 26842, 23000, 26845}, false},
                {{39000, h - 3, w, h}, false}, {{0, 0, w, 1}, true},
                {{0, 26843, w, 26844}, true},  {{0, h - 1, w, h}, true}};
    }
    // Left edges inside a byte are realigned; whole bytes elsewhere.
    return {{{3, 0, 803, 2}, false},
            {{138003, 171797, 139603, 171800}, false},
            {{w - 805, h - 2, w - 5, h}, false},
            {{137968, 171798, 138768, 171799}, false},
            {{0, 171798, w, 171799}, true},
            {{0, h - 1, w, h}, true}};
}

class LargeFrameBuffer : public ::testing::TestWithParam<Geometry> {
  protected:
    void SetUp() override {
        const Geometry& g = GetParam();
        ASSERT_EQ(fb.Init(reinterpret_cast<const WCHAR*>(wide.c_str()), 4u << 20), 0);
        ASSERT_EQ(fb.InitStore(g.width, g.height, g.bpp, 4), 0);
        ASSERT_EQ(fb.GetStride(), g.stride);
        ASSERT_EQ(fb.storeSize(), g.storeSize);
    }

    ULONG lineBytes(const RECT& r) const {
        return static_cast<ULONG>((static_cast<ULONGLONG>(r.right - r.left) * GetParam().bpp + 7) /
                                  8);
    }
    // The file offset of the first byte of row `row` that the area touches.
    ULONGLONG fileOffset(const RECT& r, LONG row) const {
        const Geometry& g = GetParam();
        const ULONGLONG rowStart = static_cast<ULONGLONG>(row) * static_cast<ULONG>(g.stride);
        return rowStart + (g.bpp == 1 ? static_cast<ULONGLONG>(r.left) / 8
                                      : static_cast<ULONGLONG>(r.left) * g.bpp / 8);
    }
    // The bytes of the file that hold one buffer row: the row itself, or for
    // a realigned 1-bit row its pixels shifted into the covering bytes (bits
    // outside the area are never written, so they are zero).
    std::vector<BYTE> onDisk(const RECT& r, const BYTE* row) const {
        const ULONG n = lineBytes(r);
        const ULONG shift = static_cast<ULONG>(r.left) & 7;
        if (GetParam().bpp != 1 || shift == 0) return std::vector<BYTE>(row, row + n);
        const ULONG width = static_cast<ULONG>(r.right - r.left);
        std::vector<BYTE> covering((shift + width + 7) / 8, 0);
        for (ULONG i = 0; i < width; ++i) {
            const ULONG bit = (row[i / 8] >> (7 - i % 8)) & 1u;
            covering[(shift + i) / 8] |= static_cast<BYTE>(bit << (7 - (shift + i) % 8));
        }
        return covering;
    }

    ECode lock(const Area& a, ULONG flags, DBitsData& d) {
        if (!a.row) return fb.LockRect(a.rect, flags, d);
        LONG result = -1;
        BYTE* bits = fb.LockRow(a.rect.top, flags, d, result);
        EXPECT_EQ(bits == nullptr, result != 0);
        return result;
    }

    // Each buffer row, then what the file holds there.
    void expectRows(const Area& a, const DBitsData& d, const std::vector<BYTE>& rows,
                    const char* what) {
        const ULONG n = lineBytes(a.rect);
        const LONG height = a.rect.bottom - a.rect.top;
        for (LONG r = 0; r < height; ++r) {
            SCOPED_TRACE(::testing::Message() << what << ", row " << a.rect.top + r);
            const BYTE* got = d.bits + static_cast<LONGLONG>(r) * d.stride;
            const BYTE* want = rows.data() + static_cast<size_t>(r) * n;
            ASSERT_TRUE(std::equal(got, got + n, want));
        }
    }
    void expectDisk(const Area& a, const std::vector<BYTE>& rows) {
        const ULONG n = lineBytes(a.rect);
        for (LONG r = 0; r < a.rect.bottom - a.rect.top; ++r) {
            SCOPED_TRACE(::testing::Message() << "file, row " << a.rect.top + r);
            const std::vector<BYTE> want = onDisk(a.rect, rows.data() + static_cast<size_t>(r) * n);
            ASSERT_EQ(readFileAt(path, wide, fileOffset(a.rect, a.rect.top + r), want.size()),
                      want);
        }
    }
    // Writes `rows` into the area through a write-only lock.
    void store(const Area& a, const std::vector<BYTE>& rows) {
        DBitsData d{};
        ASSERT_EQ(lock(a, fbLockWrite, d), 0);
        const ULONG n = lineBytes(a.rect);
        for (LONG r = 0; r < a.rect.bottom - a.rect.top; ++r)
            std::copy_n(rows.data() + static_cast<size_t>(r) * n, n,
                        d.bits + static_cast<LONGLONG>(r) * d.stride);
        ASSERT_EQ(fb.UnlockRect(d), 0);
    }
    // Reads the area back through a read-only lock of the frame buffer.
    void expectStored(const Area& a, const std::vector<BYTE>& rows) {
        DBitsData d{};
        ASSERT_EQ(lock(a, fbLockRead, d), 0);
        expectRows(a, d, rows, "read back");
        ASSERT_EQ(fb.UnlockRect(d), 0);
    }

    ScratchDir dir;
    std::string path = dir.path("store.bin");
    std::u16string wide = dir.wide("store.bin");
    StrictFilePointer strictPointer; // outlives the frame buffer
    ProbedFrameBuffer fb;
};

TEST_P(LargeFrameBuffer, LocksNearTopAcrossFourGiBAndAtBottom) {
    PeakMemory memory;
    unsigned seed = 0;
    for (const Area& a : areasOf(GetParam())) {
        const ULONG n = lineBytes(a.rect);
        const LONG height = a.rect.bottom - a.rect.top;
        const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(height);
        for (ULONG flags = 1; flags <= 7; ++flags) {
            SCOPED_TRACE(::testing::Message()
                         << (a.row ? "row " : "rect ") << a.rect.left << "," << a.rect.top << ","
                         << a.rect.right << "," << a.rect.bottom << " flags " << flags);
            const std::vector<BYTE> before = pattern(bytes, ++seed);
            const std::vector<BYTE> after = pattern(bytes, ++seed);
            ASSERT_NO_FATAL_FAILURE(store(a, before));
            ASSERT_NO_FATAL_FAILURE(expectDisk(a, before));

            // A client buffer with a stride of its own, marked to show what
            // the lock leaves alone.
            std::vector<BYTE> client;
            DBitsData d{};
            if (flags & fbLockUserBuffer) {
                d.stride = static_cast<LONG>(n + 12);
                client.assign(static_cast<size_t>(d.stride) * static_cast<size_t>(height), 0xEE);
                d.bits = client.data();
            }
            ASSERT_EQ(lock(a, flags, d), 0);
            std::vector<BYTE> shown = before;
            if (!(flags & fbLockRead)) shown.assign(bytes, (flags & fbLockUserBuffer) ? 0xEE : 0);
            ASSERT_NO_FATAL_FAILURE(expectRows(a, d, shown, "locked"));
            for (LONG r = 0; r < height; ++r)
                std::copy_n(after.data() + static_cast<size_t>(r) * n, n,
                            d.bits + static_cast<LONGLONG>(r) * d.stride);
            ASSERT_EQ(fb.UnlockRect(d), 0);

            const std::vector<BYTE>& kept = (flags & fbLockWrite) ? after : before;
            ASSERT_NO_FATAL_FAILURE(expectDisk(a, kept));
            ASSERT_NO_FATAL_FAILURE(expectStored(a, kept));
        }
    }
    // The last byte of the bottom row is the last byte of the file, and only
    // the rows written occupy disk.
    EXPECT_EQ(fileLength(path, wide), GetParam().storeSize);
    EXPECT_LT(diskUsage(path, wide), 64ll << 20);
    EXPECT_EQ(fb.FreeStore(), 0);
    EXPECT_EQ(StrictFilePointer::refusals(), 0);
    EXPECT_EQ(fileLength(path, wide), 0);
    expectPeakBelow(memory, kMemoryLimit);
}

INSTANTIATE_TEST_SUITE_P(Frames, LargeFrameBuffer, ::testing::ValuesIn(kFrames),
                         [](const ::testing::TestParamInfo<Geometry>& param) {
                             return std::to_string(param.param.width) + "x" +
                                    std::to_string(param.param.height) + "x" +
                                    std::to_string(param.param.bpp);
                         });

// Lock sizes for the 6.4 GB store, against budgets from the smallest (one
// stride) to the largest signed one.
struct Limits {
    ULONG budget;
    LONG effectiveBudget;
    ULONG rows0, rows1000, columns0, columns200, square;
};

const Limits kLimits[] = {
    {4u << 20, 4 << 20, 26, 1048, 26, 5242, 1024},
    {0x7FFFFFFFu, 0x7FFFFFFF, 13421, 40000, 13421, 40000, 23170},
    {0, 160000, 1, 40, 1, 200, 200},
    {0x80000000u, 160000, 1, 40, 1, 200, 200}, // negative as a signed budget
};

TEST(LargeFrameBufferLimits, FollowTheBudgetForAStoreAboveFourGiB) {
    ScratchDir dir;
    const std::u16string wide = dir.wide("limits.bin");
    for (const Limits& l : kLimits) {
        SCOPED_TRACE(::testing::Message() << "budget " << l.budget);
        ProbedFrameBuffer fb;
        ASSERT_EQ(fb.Init(reinterpret_cast<const WCHAR*>(wide.c_str()), l.budget), 0);
        ASSERT_EQ(fb.InitStore(40000, 40000, 32, 4), 0);
        EXPECT_EQ(fb.storeSize(), 6400000000LL);
        EXPECT_EQ(fb.lockBudget(), l.effectiveBudget);
        EXPECT_EQ(fb.GetMaxRows(0), l.rows0);
        EXPECT_EQ(fb.GetMaxRows(1000), l.rows1000);
        EXPECT_EQ(fb.GetMaxColumns(0), l.columns0);
        EXPECT_EQ(fb.GetMaxColumns(200), l.columns200);
        EXPECT_EQ(fb.GetMaxSquare(), l.square);
    }
}

} // namespace
} // namespace docrt::test
