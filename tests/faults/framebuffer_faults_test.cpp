// Frame-buffer operations with the Nth failable call failing (once, and from
// then on), for n = 1, 2, ... until the operation runs without a fault. A
// failure must return the documented code and leave the store, its pixels
// and its lock table as they were; a success must match a run made without
// faults. The store must stay usable either way, and nothing may leak.
#include <docrt/framebuffer.h>
#include <docrt/mapped_framebuffer.h>
#include <docrt/progress.h>

#include "support/fault.h"
#include "support/full_disk.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace docrt;
using docrt::test::FailCall;
using docrt::test::FailNth;
using docrt::test::forEachFault;
using docrt::test::FullDisk;
using Bytes = std::vector<unsigned char>;

// Every pixel byte of the frame, read through a user-buffer lock (which
// allocates nothing in the memory stores).
Bytes image(DFrameBuffer& fb) {
    const ULONG line = fb.GetLineByteWidth();
    Bytes out(static_cast<std::size_t>(line) * fb.GetHeight());
    if (out.empty()) return out;
    DBitsData d{};
    d.bits = out.data();
    d.stride = static_cast<LONG>(line);
    const RECT all{0, 0, static_cast<LONG>(fb.GetWidth()), static_cast<LONG>(fb.GetHeight())};
    EXPECT_EQ(fb.LockRect(all, fbLockRead | fbLockUserBuffer, d), 0);
    EXPECT_EQ(fb.UnlockRect(d), 0);
    return out;
}

// Fills every pixel byte with a pattern through a user-buffer lock.
void paint(DFrameBuffer& fb, unsigned seed) {
    const ULONG line = fb.GetLineByteWidth();
    Bytes in(static_cast<std::size_t>(line) * fb.GetHeight());
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<unsigned char>(i * 29 + seed);
    DBitsData d{};
    d.bits = in.data();
    d.stride = static_cast<LONG>(line);
    const RECT all{0, 0, static_cast<LONG>(fb.GetWidth()), static_cast<LONG>(fb.GetHeight())};
    EXPECT_EQ(fb.LockRect(all, fbLockWrite | fbLockUserBuffer, d), 0);
    EXPECT_EQ(fb.UnlockRect(d), 0);
}

struct Geometry {
    ULONG width, height, bpp, align;
};

void expectGeometry(DFrameBuffer& fb, const Geometry& g, const std::string& where) {
    EXPECT_EQ(fb.GetWidth(), g.width) << where;
    EXPECT_EQ(fb.GetHeight(), g.height) << where;
    EXPECT_EQ(fb.GetBPP(), g.bpp) << where;
    EXPECT_EQ(fb.GetAlign(), g.align) << where;
}

class InitStoreFaults : public ::testing::TestWithParam<bool> {};

// InitStore on an empty frame buffer and over a store that holds pixels and
// a lock: a failure keeps what was there, a success gives a zero image.
TEST_P(InitStoreFaults, FailureKeepsTheOldStore) {
    const bool persistent = GetParam();
    const Geometry oldG{37, 9, 1, 4};
    const Geometry newG{300, 200, 24, 4};
    for (bool hadStore : {false, true}) {
        forEachFault([&](int n) {
            const std::string where =
                "hadStore=" + std::to_string(hadStore) + " n=" + std::to_string(n);
            DMemFrameBuffer fb;
            Bytes before;
            DBitsData held{};
            if (hadStore) {
                EXPECT_EQ(fb.InitStore(oldG.width, oldG.height, oldG.bpp, oldG.align), 0);
                paint(fb, 3);
                before = image(fb);
                EXPECT_EQ(fb.LockRect(RECT{3, 1, 20, 4}, fbLockRead | fbLockWrite, held), 0);
            }
            FailNth fail(n, persistent);
            const ECode code = fb.InitStore(newG.width, newG.height, newG.bpp, newG.align);
            fail.disarm();
            if (code != 0) {
                EXPECT_TRUE(fail.fired()) << where;
                EXPECT_EQ(code, kFailFBInsufficientMemory) << where;
                if (hadStore) {
                    expectGeometry(fb, oldG, where);
                    EXPECT_EQ(fb.GetLockedBlocksCount(), 1u) << where;
                    EXPECT_EQ(fb.UnlockRect(held), 0) << where;
                    EXPECT_TRUE(image(fb) == before) << where;
                } else {
                    expectGeometry(fb, Geometry{0, 0, 0, 0}, where);
                }
                // A second attempt without faults works.
                EXPECT_EQ(fb.InitStore(newG.width, newG.height, newG.bpp, newG.align), 0);
            }
            expectGeometry(fb, newG, where);
            EXPECT_EQ(fb.GetLockedBlocksCount(), 2u) << where;
            EXPECT_TRUE(image(fb) == Bytes(static_cast<std::size_t>(900) * 200, 0)) << where;
            return fail.fired();
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Memory, InitStoreFaults, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Persistent" : "Once"; });

struct LockCase {
    const char* name;
    RECT rect;
    ULONG flags;
    // Printed by name (the padding of the record holds no defined bytes).
    friend void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }
};

class LockFaults : public ::testing::TestWithParam<std::tuple<LockCase, bool>> {};

// Locks of 1-bit rectangles that start inside a byte need a buffer. A lock
// refused for want of memory changes neither the descriptor nor the table,
// and the same lock succeeds afterwards; the unlock stores exactly the
// rectangle's pixels back.
TEST_P(LockFaults, RefusedLockChangesNothing) {
    const LockCase c = std::get<0>(GetParam());
    const bool persistent = std::get<1>(GetParam());
    forEachFault([&](int n) {
        const std::string where = std::string(c.name) + " n=" + std::to_string(n);
        DMemFrameBuffer fb;
        EXPECT_EQ(fb.InitStore(61, 7, 1, 4), 0);
        paint(fb, 5);
        const Bytes before = image(fb);
        // A second lock elsewhere is held throughout.
        DBitsData other{};
        EXPECT_EQ(fb.LockRect(RECT{40, 0, 61, 7}, fbLockRead, other), 0);

        DBitsData d{};
        d.width = 0xDEAD;
        d.index = 77;
        const DBitsData untouched = d;
        FailNth fail(n, persistent);
        ECode code = fb.LockRect(c.rect, c.flags, d);
        fail.disarm();
        if (code != 0) {
            EXPECT_TRUE(fail.fired()) << where;
            EXPECT_EQ(code, kFailFBInsufficientMemory) << where;
            EXPECT_EQ(d.width, untouched.width) << where;
            EXPECT_EQ(d.index, untouched.index) << where;
            EXPECT_EQ(d.bits, untouched.bits) << where;
            EXPECT_EQ(fb.GetLockedBlocksCount(), 1u) << where;
            code = fb.LockRect(c.rect, c.flags, d);
            EXPECT_EQ(code, 0) << where;
        }
        EXPECT_EQ(fb.GetLockedBlocksCount(), 0u) << where;
        // Invert the locked pixels, unlock, and compare with the expected image.
        const ULONG w = static_cast<ULONG>(c.rect.right - c.rect.left);
        for (LONG r = 0; r < c.rect.bottom - c.rect.top; ++r) {
            for (ULONG i = 0; i < w; ++i)
                d.bits[r * d.stride + static_cast<LONG>(i / 8)] ^=
                    static_cast<BYTE>(0x80u >> (i % 8));
        }
        EXPECT_EQ(fb.UnlockRect(d), 0) << where;
        EXPECT_EQ(fb.UnlockRect(other), 0) << where;
        Bytes expected = before;
        if (c.flags & fbLockWrite) {
            const ULONG line = fb.GetLineByteWidth();
            for (LONG r = c.rect.top; r < c.rect.bottom; ++r) {
                for (LONG x = c.rect.left; x < c.rect.right; ++x)
                    expected[r * line + static_cast<ULONG>(x) / 8] ^=
                        static_cast<BYTE>(0x80u >> (x % 8));
            }
        }
        EXPECT_TRUE(image(fb) == expected) << where;
        return fail.fired();
    });
}

INSTANTIATE_TEST_SUITE_P(
    Memory, LockFaults,
    ::testing::Combine(::testing::Values(LockCase{"ReadWrite", RECT{3, 0, 29, 7}, 3},
                                         LockCase{"WriteOnly", RECT{5, 2, 12, 5}, 2},
                                         LockCase{"ReadOnly", RECT{1, 1, 39, 6}, 1},
                                         LockCase{"OneColumn", RECT{7, 0, 8, 7}, 3}),
                       ::testing::Bool()),
    [](const auto& p) {
        return std::string(std::get<0>(p.param).name) +
               (std::get<1>(p.param) ? "Persistent" : "Once");
    });

// A full disk and the file-backed store. InitStore does not pre-size the
// backing file (it grows as unlocks write rows), so it makes no system call
// at all and cannot meet the disk; the disk shows at the first unlock that
// writes, which fails with the system's code ("Disk full", 0x83F40070) and
// releases the lock. Copy into the store stops there with that code and
// leaves nothing half-made: no store, an empty file, the callback finished.
class MappedFullDisk : public ::testing::TestWithParam<int> {
  protected:
    const WCHAR* path(const char* name) {
        names.push_back(dir.wide(name));
        return reinterpret_cast<const WCHAR*>(names.back().c_str());
    }
    LONGLONG fileSize(const char* name) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(dir.root() / name, ec);
        return ec ? -1 : static_cast<LONGLONG>(size);
    }
    docrt::test::ScratchDir dir;
    std::vector<std::u16string> names;
};

TEST(MappedFullDiskInitStore, MakesNoSystemCall) {
    docrt::test::ScratchDir dir;
    const std::u16string wide = dir.wide("fb.bin");
    DMappedFrameBuffer fb;
    ASSERT_EQ(fb.Init(reinterpret_cast<const WCHAR*>(wide.c_str()), 1 << 20), 0);
    FailNth fail(1, true);
    EXPECT_EQ(fb.InitStore(40000, 40000, 32, 4), 0);
    fail.disarm();
    EXPECT_EQ(fail.calls(), 0);
    EXPECT_EQ(std::filesystem::file_size(dir.root() / "fb.bin"), 0u);
}

TEST(MappedFullDiskUnlock, ReportsTheDiskAndReleasesTheLock) {
    docrt::test::ScratchDir dir;
    const std::u16string wide = dir.wide("fb.bin");
    DMappedFrameBuffer fb;
    ASSERT_EQ(fb.Init(reinterpret_cast<const WCHAR*>(wide.c_str()), 0), 0);
    ASSERT_EQ(fb.InitStore(64, 8, 8, 4), 0);
    for (bool row : {false, true}) {
        DBitsData d{};
        LONG result = 0;
        if (row) {
            ASSERT_NE(fb.LockRow(3, fbLockWrite, d, result), nullptr);
        } else {
            ASSERT_EQ(fb.LockRect(RECT{5, 1, 60, 7}, fbLockWrite, d), 0);
        }
        FailCall<&docrt::sys::Table::WriteFile> full(1, ERROR_DISK_FULL, true);
        EXPECT_EQ(fb.UnlockRect(d), osErrorCode(ERROR_DISK_FULL)) << "row " << row;
        EXPECT_EQ(static_cast<ULONG>(osErrorCode(ERROR_DISK_FULL)), 0x83F40070u);
        EXPECT_EQ(fb.GetLockedBlocksCount(), 2u);
        EXPECT_EQ(std::filesystem::file_size(dir.root() / "fb.bin"), 0u);
    }
}

// The write that fails: the first one, one in the middle of the copy.
TEST_P(MappedFullDisk, CopyStopsWithTheDiskAndLeavesNothingHalfMade) {
    DMappedFrameBuffer source;
    ASSERT_EQ(source.Init(path("source.bin"), 3000), 0); // 10 rows of 300 bytes per block
    ASSERT_EQ(source.InitStore(100, 60, 24, 4), 0);
    paint(source, 11);
    const Bytes pixels = image(source);
    DMappedFrameBuffer dest;
    ASSERT_EQ(dest.Init(path("dest.bin"), 0), 0);
    DCallback progress;
    progress.SetExtCallBack([](ULONG, ULONG, LONG_PTR) -> LONG { return 1; }, 0);
    {
        // One write per block: the rows lie back to back in the file.
        FailCall<&docrt::sys::Table::WriteFile> full(GetParam(), ERROR_DISK_FULL, true);
        EXPECT_EQ(dest.Copy(&source, progress, 1), osErrorCode(ERROR_DISK_FULL));
    }
    EXPECT_EQ(dest.GetLockedBlocksCount(), 2u);
    EXPECT_EQ(source.GetLockedBlocksCount(), 2u);
    EXPECT_EQ(fileSize("dest.bin"), 0) << "the rows written before the failure are gone";
    EXPECT_EQ(progress.position, static_cast<ULONG>(10 * (GetParam() - 1)));
    EXPECT_TRUE(image(source) == pixels);
    // The same copy with room on the disk.
    EXPECT_EQ(dest.Copy(&source, progress, 1), 0);
    EXPECT_EQ(progress.position, 60u);
    EXPECT_TRUE(image(dest) == pixels);
}

INSTANTIATE_TEST_SUITE_P(Writes, MappedFullDisk, ::testing::Values(1, 4));

// The same on a small disk that really runs full (a tmpfs where the tests
// run as root; under Wine the system-call table stands in for it): the copy
// that does not fit fails with "Disk full", gives the space back and leaves
// an empty file; one that fits goes through.
TEST(MappedFullDiskFixture, CopyThatDoesNotFitGivesTheSpaceBack) {
    FullDisk disk{1 << 20};
    if (!disk.ready()) GTEST_SKIP() << disk.why();
    ASSERT_TRUE(disk.leaveFree(12000));
    const ULONGLONG free = disk.freeBytes();
    DMemFrameBuffer big, small;
    ASSERT_EQ(big.InitStore(100, 60, 24, 4), 0);   // 18000 bytes
    ASSERT_EQ(small.InitStore(100, 20, 24, 4), 0); // 6000 bytes
    paint(big, 1);
    paint(small, 2);
    {
        const std::u16string wide = disk.wide("fb.bin");
        DMappedFrameBuffer fb;
        ASSERT_EQ(fb.Init(reinterpret_cast<const WCHAR*>(wide.c_str()), 0), 0);
        DCallback progress;
        EXPECT_EQ(fb.Copy(&big, progress, 1), osErrorCode(ERROR_DISK_FULL));
        EXPECT_EQ(std::filesystem::file_size(std::filesystem::u8path(disk.path("fb.bin"))), 0u);
        EXPECT_GE(disk.freeBytes(), free);
        EXPECT_EQ(fb.Copy(&small, progress, 1), 0);
        EXPECT_TRUE(image(fb) == image(small));
    }
    EXPECT_GE(disk.freeBytes(), free);
}

// The frame buffers' shared operator new gives null, never throws.
TEST(FrameBufferNewFaults, OperatorNewFailsWithNull) {
    forEachFault([&](int n) {
        FailNth fail(n, true);
        DMemFrameBuffer* mem = new DMemFrameBuffer;
        DUserMemFrameBuffer* user = new DUserMemFrameBuffer;
        fail.disarm();
        if (!fail.fired()) {
            EXPECT_NE(mem, nullptr);
            EXPECT_NE(user, nullptr);
        }
        delete mem;
        delete user;
        return fail.fired();
    });
}

} // namespace
