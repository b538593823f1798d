// Copy between frame buffers: identical pixels through a backing file and
// back, blocks and progress, and what a failing block leaves behind.
#include <docrt/mapped_framebuffer.h>
#include <docrt/progress.h>

#include "mapped_test_util.h"
#include "support/fault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using docrt::osErrorCode;
using docrt::sys::Table;
using docrt::test::FailAllocation;
using docrt::test::FailCall;
using fbtest::InspectMapped;
using fbtest::u16;

struct Event {
    ULONG event;
    ULONG value;
    bool operator==(const Event& o) const { return event == o.event && value == o.value; }
};
void PrintTo(const Event& e, std::ostream* os) {
    *os << "(" << e.event << ", " << e.value << ")";
}
using Events = std::vector<Event>;

// A DCallback whose host function records every event.
struct Recording {
    Events events;
    DCallback callback;
    Recording() { callback.SetExtCallBack(&record, reinterpret_cast<LONG_PTR>(this)); }
    static LONG record(ULONG event, ULONG value, LONG_PTR user) {
        reinterpret_cast<Recording*>(user)->events.push_back({event, value});
        return 0; // asks to stop: Copy does not
    }
};

// A memory store that notes the rectangles locked in it.
struct NotingMemory : DMemFrameBuffer {
    std::vector<RECT> locks;
    ECode LockRect(const RECT& rect, ULONG flags, DBitsData& data) override {
        locks.push_back(rect);
        return DMemFrameBuffer::LockRect(rect, flags, data);
    }
};

std::vector<LONG> heights(const std::vector<RECT>& rects) {
    std::vector<LONG> out;
    for (const RECT& r : rects)
        out.push_back(r.bottom - r.top);
    return out;
}

class CopyTest : public ::testing::Test {
  protected:
    // A file-backed frame buffer in the scratch folder.
    ECode initFile(InspectMapped& fb, ULONG budget, const char* name = "fb.bin") {
        return fb.Init(u16(dir.wide(name)), budget);
    }
    docrt::test::ScratchDir dir;
};

struct Shape {
    ULONG width, height, bpp, align, budget;
};

class CopyRoundTrip : public CopyTest, public ::testing::WithParamInterface<Shape> {};

// Memory -> file -> memory gives back every pixel, with the file copied in
// blocks of a few rows; the file holds the rows at row x stride.
TEST_P(CopyRoundTrip, KeepsEveryPixel) {
    const Shape& s = GetParam();
    DMemFrameBuffer source;
    ASSERT_EQ(source.InitStore(s.width, s.height, s.bpp, s.align), 0);
    fbtest::fillFrame(source, s.width * 31 + s.bpp);
    const std::vector<BYTE> pixels = fbtest::framePixels(source);

    InspectMapped file;
    ASSERT_EQ(initFile(file, s.budget), 0);
    DCallback silent;
    ASSERT_EQ(file.Copy(&source, silent, 1), 0);
    EXPECT_EQ(file.GetStride(), source.GetStride());
    EXPECT_EQ(file.GetLockedBlocksCount(), 2u);
    const std::vector<BYTE> stored = fbtest::fileBytes(dir.root() / "fb.bin");
    const ULONG line = source.GetLineByteWidth();
    ASSERT_GE(stored.size(), static_cast<size_t>(s.height - 1) * file.GetStride() + line);
    for (ULONG r = 0; r < s.height; ++r)
        ASSERT_EQ(std::vector<BYTE>(stored.begin() + r * file.GetStride(),
                                    stored.begin() + r * file.GetStride() + line),
                  std::vector<BYTE>(pixels.begin() + r * line, pixels.begin() + (r + 1) * line))
            << "row " << r;

    NotingMemory back;
    ASSERT_EQ(back.Copy(&file, silent, 1), 0);
    EXPECT_GT(back.locks.size(), 1u); // in blocks
    EXPECT_EQ(back.GetWidth(), s.width);
    EXPECT_EQ(back.GetHeight(), s.height);
    EXPECT_EQ(back.GetBPP(), s.bpp);
    EXPECT_EQ(back.GetAlign(), s.align);
    EXPECT_EQ(back.GetStride(), source.GetStride());
    EXPECT_EQ(back.GetLockedBlocksCount(), 2u);
    EXPECT_EQ(file.GetLockedBlocksCount(), 2u);
    EXPECT_EQ(fbtest::framePixels(back), pixels);
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyRoundTrip,
                         ::testing::Values(Shape{13, 9, 1, 4, 8}, Shape{64, 7, 1, 1, 16},
                                           Shape{7, 11, 8, 4, 24}, Shape{5, 10, 24, 4, 40},
                                           Shape{9, 8, 32, 4, 80}, Shape{16, 6, 32, 1, 64},
                                           Shape{3, 5, 4, 2, 2}));

// 1-bit rectangles at every bit offset survive the way through the file:
// each is written into the file store, and the image copied back to memory
// equals the same edits made in memory.
TEST_F(CopyTest, OneBitRectanglesAtEveryOffsetSurviveTheFile) {
    DMemFrameBuffer reference;
    ASSERT_EQ(reference.InitStore(45, 16, 1, 4), 0);
    InspectMapped file;
    ASSERT_EQ(initFile(file, 24), 0);
    DCallback silent;
    ASSERT_EQ(file.Copy(&reference, silent, 1), 0);
    for (LONG left = 0; left < 16; ++left) {
        const RECT rect{left, left, left + 29, left + 1};
        DBitsData f{}, m{};
        ASSERT_EQ(file.LockRect(rect, fbLockRead | fbLockWrite, f), 0);
        ASSERT_EQ(reference.LockRect(rect, fbLockRead | fbLockWrite, m), 0);
        for (ULONG b = 0; b < 4; ++b)
            f.bits[b] = m.bits[b] = fbtest::patternByte(b, static_cast<unsigned>(left));
        ASSERT_EQ(file.UnlockRect(f), 0);
        ASSERT_EQ(reference.UnlockRect(m), 0);
    }
    DMemFrameBuffer back;
    ASSERT_EQ(back.Copy(&file, silent, 1), 0);
    EXPECT_EQ(fbtest::framePixels(back), fbtest::framePixels(reference));
}

TEST_F(CopyTest, MemoryToFileIsOneBlockAndOneTick) {
    DMemFrameBuffer source;
    ASSERT_EQ(source.InitStore(10, 100, 8, 4), 0);
    InspectMapped file;
    ASSERT_EQ(initFile(file, 0), 0);
    Recording progress;
    ASSERT_EQ(file.Copy(&source, progress.callback, 1), 0);
    EXPECT_EQ(progress.events, (Events{{1, 100}, {2, 100}, {3, 100}}));
}

TEST_F(CopyTest, FileToMemoryGoesInBlocksOfTheLockBudget) {
    InspectMapped source;
    ASSERT_EQ(initFile(source, 65536), 0);
    ASSERT_EQ(source.InitStore(100, 500, 24, 4), 0);
    fbtest::fillFrame(source, 9);
    NotingMemory dest;
    Recording progress;
    ASSERT_EQ(dest.Copy(&source, progress.callback, 1), 0);
    EXPECT_EQ(heights(dest.locks), (std::vector<LONG>{218, 218, 64}));
    EXPECT_EQ(progress.events, (Events{{1, 500}, {2, 218}, {2, 436}, {2, 500}, {3, 500}}));
    EXPECT_EQ(fbtest::framePixels(dest), fbtest::framePixels(source));
}

// Progress counts rows, whatever the step: blocks of 218, 218 and 64 rows
// tick by their rows, and the step decides which ticks send an event.
struct StepCase {
    ULONG step;
    Events events;
    friend void PrintTo(const StepCase& c, std::ostream* os) { *os << "step " << c.step; }
};

class CopyProgress : public CopyTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(CopyProgress, TicksByRowsAndFinishesAtTheHeight) {
    InspectMapped source;
    ASSERT_EQ(initFile(source, 65536), 0);
    ASSERT_EQ(source.InitStore(100, 500, 24, 4), 0);
    DMemFrameBuffer dest;
    Recording progress;
    ASSERT_EQ(dest.Copy(&source, progress.callback, GetParam().step), 0);
    EXPECT_EQ(progress.events, GetParam().events);
    // A silent callback (step 0) does not move.
    EXPECT_EQ(progress.callback.position, GetParam().step != 0 ? 500u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CopyProgress,
    ::testing::Values(StepCase{1, {{1, 500}, {2, 218}, {2, 436}, {2, 500}, {3, 500}}},
                      StepCase{218, {{1, 500}, {2, 218}, {2, 436}, {2, 500}, {3, 500}}},
                      StepCase{300, {{1, 500}, {2, 436}, {2, 500}, {3, 500}}},
                      StepCase{500, {{1, 500}, {2, 500}, {3, 500}}},
                      StepCase{501, {{1, 500}, {3, 500}}}, StepCase{0, {}}));

// Into a file-backed store, the blocks share one buffer from the
// destination's AllocTempBuf instead of a new one per block; rows the source
// has nothing for (past the end of its file) still arrive as zeros, never as
// the rows of the block before.
TEST_F(CopyTest, FileToFileSharesOneBufferAndKeepsRowsPastTheSourcesEnd) {
    InspectMapped source;
    ASSERT_EQ(initFile(source, 65536, "source.bin"), 0);
    ASSERT_EQ(source.InitStore(100, 500, 24, 4), 0); // blocks of 218, 218, 64 rows
    fbtest::fillFrame(source, 5);
    // The source's file ends after row 300: rows 300 to 499 read as nothing.
    {
        HANDLE file = source.file();
        LONG high = 0;
        ASSERT_NE(SetFilePointer(file, 300 * 300, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        ASSERT_TRUE(SetEndOfFile(file));
    }
    std::vector<BYTE> expected = fbtest::framePixels(source);
    ASSERT_EQ(std::count(expected.begin() + 300 * 300, expected.end(), 0),
              static_cast<std::ptrdiff_t>(200 * 300));

    InspectMapped dest;
    ASSERT_EQ(initFile(dest, 0, "dest.bin"), 0);
    DCallback silent;
    {
        fbtest::AllocationLog log;
        ASSERT_EQ(dest.Copy(&source, silent, 1), 0);
        EXPECT_EQ(log.requested(), (std::vector<ULONG>{218 * 300}));
    }
    EXPECT_EQ(fbtest::framePixels(dest), expected);
    EXPECT_EQ(fbtest::fileBytes(dir.root() / "dest.bin").size(), 500u * 300);
}

TEST_F(CopyTest, MemoryToMemory) {
    DMemFrameBuffer source;
    ASSERT_EQ(source.InitStore(33, 17, 24, 8), 0);
    fbtest::fillFrame(source, 4);
    DMemFrameBuffer dest;
    ASSERT_EQ(dest.InitStore(2, 2, 8, 4), 0); // replaced
    Recording progress;
    ASSERT_EQ(dest.Copy(&source, progress.callback, 1), 0);
    EXPECT_EQ(dest.GetStride(), source.GetStride());
    EXPECT_EQ(fbtest::framePixels(dest), fbtest::framePixels(source));
    EXPECT_EQ(progress.events, (Events{{1, 17}, {2, 17}, {3, 17}}));
}

// Records the size of every call of the copy routine while it lives and
// copies as the default does.
class CopyLog {
  public:
    CopyLog() : saved_(mki_CopyMemory) {
        sizes().clear();
        mki_CopyMemory = &record;
    }
    ~CopyLog() { mki_CopyMemory = saved_; }
    CopyLog(const CopyLog&) = delete;
    CopyLog& operator=(const CopyLog&) = delete;
    const std::vector<ULONG>& calls() const { return sizes(); }

  private:
    static std::vector<ULONG>& sizes() {
        static std::vector<ULONG> s;
        return s;
    }
    static void record(void* dest, const void* src, ULONG size) {
        sizes().push_back(size);
        std::memmove(dest, src, size);
    }
    MKCopyMemoryRoutine saved_;
};

// Rows without padding lie back to back in both stores: a memory-to-memory
// copy moves them with one call of the copy routine. With padding, a call
// per row (the padding is not copied).
TEST_F(CopyTest, RowsBackToBackGoInOneCallOfTheCopyRoutine) {
    struct Case {
        ULONG width, height, bpp, align;
        std::vector<ULONG> calls;
    };
    const Case cases[] = {
        {16, 6, 32, 4, {6 * 64}},
        {24, 5, 8, 1, {5 * 24}},
        {33, 3, 24, 8, {99, 99, 99}}, // stride 104
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.bpp);
        DMemFrameBuffer source;
        ASSERT_EQ(source.InitStore(c.width, c.height, c.bpp, c.align), 0);
        fbtest::fillFrame(source, c.width);
        const std::vector<BYTE> pixels = fbtest::framePixels(source);
        DMemFrameBuffer dest;
        DCallback silent;
        {
            CopyLog log;
            ASSERT_EQ(dest.Copy(&source, silent, 1), 0);
            EXPECT_EQ(log.calls(), c.calls);
        }
        EXPECT_EQ(fbtest::framePixels(dest), pixels);
    }
}

// A client's buffer that overlaps the rows it receives (here caller memory
// locked into itself, one row further down) is filled row by row in row
// order, exactly as before: each row copied sees the rows copied before it.
TEST_F(CopyTest, OverlappingRowsAreCopiedInRowOrder) {
    std::vector<BYTE> memory(6 * 8);
    for (size_t i = 0; i < memory.size(); ++i)
        memory[i] = static_cast<BYTE>(i);
    DUserMemFrameBuffer user;
    user.Init(8, 6, 8, 8, memory.data());
    DBitsData d{};
    d.bits = memory.data() + 8;
    d.stride = 8;
    CopyLog log;
    ASSERT_EQ(user.LockRect({0, 0, 8, 4}, fbLockRead | fbLockUserBuffer, d), 0);
    EXPECT_EQ(log.calls(), (std::vector<ULONG>{8, 8, 8, 8}));
    ASSERT_EQ(user.UnlockRect(d), 0);
    for (size_t r = 1; r <= 4; ++r)
        EXPECT_EQ(std::vector<BYTE>(memory.begin() + 8 * r, memory.begin() + 8 * r + 8),
                  std::vector<BYTE>(memory.begin(), memory.begin() + 8))
            << "row " << r;
    EXPECT_EQ(memory[40], 40);
}

// A read of the file-backed source fails in the second block: the code comes
// back, the destination has no store, the callback is finished, and the lock
// that the failed read left in the source is released, so the source can be
// copied again.
TEST_F(CopyTest, ASourceWhoseReadFailsStaysUsable) {
    InspectMapped source;
    ASSERT_EQ(initFile(source, 40), 0);
    ASSERT_EQ(source.InitStore(10, 12, 8, 2), 0); // 4 rows per block, 10 bytes per row
    fbtest::fillFrame(source, 6);
    fbtest::Inspect<DMemFrameBuffer> dest;
    Recording progress;
    {
        FailCall<&Table::ReadFile> fail(2, ERROR_READ_FAULT);
        EXPECT_EQ(dest.Copy(&source, progress.callback, 1), osErrorCode(ERROR_READ_FAULT));
    }
    EXPECT_EQ(source.GetLockedBlocksCount(), 2u);
    EXPECT_EQ(dest.GetLockedBlocksCount(), 2u);
    EXPECT_EQ(dest.pixels(), nullptr);
    EXPECT_EQ(progress.events, (Events{{1, 12}, {2, 4}, {3, 4}}));

    ASSERT_EQ(dest.Copy(&source, progress.callback, 1), 0);
    EXPECT_EQ(fbtest::framePixels(dest), fbtest::framePixels(source));
}

// Locks the caller holds on the source are its own: a block that runs into
// one fails with the lock table's code and the caller's lock stays.
TEST_F(CopyTest, ALockHeldOnTheSourceStopsTheCopy) {
    DMemFrameBuffer source;
    ASSERT_EQ(source.InitStore(8, 8, 8, 4), 0);
    DBitsData held{};
    ASSERT_EQ(source.LockRect({2, 5, 3, 6}, fbLockRead, held), 0);
    DMemFrameBuffer dest;
    Recording progress;
    EXPECT_EQ(dest.Copy(&source, progress.callback, 1), docrt::kErrFBRectanglesIntersect);
    EXPECT_EQ(source.GetLockedBlocksCount(), 1u);
    EXPECT_EQ(progress.events, (Events{{1, 8}, {3, 0}}));
    EXPECT_EQ(source.UnlockRect(held), 0);
}

// The destination's file cannot be written (a full disk): the copy fails
// with the system's code instead of reporting a copy it does not hold.
TEST_F(CopyTest, ADestinationWhoseWriteFails) {
    DMemFrameBuffer source;
    ASSERT_EQ(source.InitStore(8, 8, 8, 4), 0);
    InspectMapped dest;
    ASSERT_EQ(initFile(dest, 0), 0);
    Recording progress;
    {
        FailCall<&Table::WriteFile> fail(1, ERROR_DISK_FULL, true);
        EXPECT_EQ(dest.Copy(&source, progress.callback, 1), osErrorCode(ERROR_DISK_FULL));
    }
    EXPECT_EQ(dest.GetLockedBlocksCount(), 2u);
    EXPECT_TRUE(fbtest::fileBytes(dir.root() / "fb.bin").empty());
    EXPECT_EQ(progress.events, (Events{{1, 8}, {3, 0}}));
}

TEST_F(CopyTest, ADestinationWithoutMemoryForItsBlock) {
    DMemFrameBuffer source;
    ASSERT_EQ(source.InitStore(8, 8, 8, 4), 0);
    InspectMapped dest;
    ASSERT_EQ(initFile(dest, 0), 0);
    Recording progress;
    {
        FailAllocation fail(1, true);
        EXPECT_EQ(dest.Copy(&source, progress.callback, 1), docrt::kFailFBInsufficientMemory);
    }
    EXPECT_EQ(progress.events, (Events{{1, 8}, {3, 0}}));
    DMemFrameBuffer memory;
    {
        FailAllocation fail(1, true);
        EXPECT_EQ(memory.Copy(&source, progress.callback, 1), docrt::kFailFBInsufficientMemory);
    }
}

TEST_F(CopyTest, RefusedCopies) {
    std::vector<BYTE> caller(64, 0x5A);
    DUserMemFrameBuffer user;
    user.Init(8, 8, 8, 8, caller.data());
    DMemFrameBuffer memory;
    ASSERT_EQ(memory.InitStore(4, 4, 8, 4), 0);
    Recording progress;

    // Into caller memory: never, and nothing changes.
    EXPECT_EQ(user.Copy(&memory, progress.callback, 1), docrt::kErrFBInvalidArgument);
    EXPECT_EQ(user.GetWidth(), 8u);
    EXPECT_EQ(caller, std::vector<BYTE>(64, 0x5A));

    // From caller memory: its align is 0, so the destination refuses the
    // geometry; it is left without a store and the callback is untouched.
    fbtest::Inspect<DMemFrameBuffer> dest;
    ASSERT_EQ(dest.InitStore(4, 4, 8, 4), 0);
    EXPECT_EQ(dest.Copy(&user, progress.callback, 1), docrt::kErrFBInvalidArgument);
    EXPECT_EQ(dest.pixels(), nullptr);

    // Nothing to copy from, or a copy onto itself: nothing changes.
    EXPECT_EQ(memory.Copy(nullptr, progress.callback, 1), docrt::kErrFBInvalidArgument);
    EXPECT_EQ(memory.Copy(&memory, progress.callback, 1), docrt::kErrFBInvalidArgument);
    EXPECT_EQ(memory.GetWidth(), 4u);
    EXPECT_TRUE(progress.events.empty());
}

} // namespace
