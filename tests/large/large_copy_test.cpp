// End-to-end copies of images and files larger than a 32-bit address space,
// as a prepress or scanning host runs them. Run only with DOCRT_LARGE=1: each
// writes 10 to 13 GB for real.
//
// Frame buffers: a 6.4 GB (40000 x 40000 at 32 bits) and a 5 GB (200000 x
// 200000 at 1 bit) file-backed store is filled with a pattern row by row,
// copied with Copy into a second file-backed store with a progress callback,
// and every row of the copy is checked against the pattern, read back in
// pieces of the lock budget. Mapped files: a 6 GiB file is filled through a
// DMappedFile and copied with CopyFrom into another.
//
// Each test reports (as test properties, and one "large-row:" line on
// stdout for scripts/bench_large.sh) the size, the peak memory it added, the
// times, and the copy's throughput against a plain pread/pwrite (ReadFile/
// WriteFile) loop over the same two files, timed before and after the copy
// (the filled source first written out to the disk); the ratio is against
// the faster of the two. Timings are reported, never
// asserted. The peak memory must stay below 64 MiB, the progress events must
// be those documented.
#include <docrt/mapped_file.h>
#include <docrt/mapped_framebuffer.h>
#include <docrt/progress.h>

#include "large/large_support.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace docrt::test {
namespace {

constexpr ULONGLONG kMemoryLimit = 64ull << 20;
constexpr ULONG kBudget = 1u << 20;

const char* targetName() {
#if defined(_WIN32)
    return sizeof(void*) == 4 ? "win32 (Wine)" : "win64 (Wine)";
#else
    return "linux-x64";
#endif
}

struct Event {
    ULONG event;
    ULONG value;
};

// Records every progress event of a Copy.
struct ProgressLog {
    std::vector<Event> events;
    DCallback callback;
    ProgressLog() {
        events.reserve(16384);
        callback.SetExtCallBack(&record, reinterpret_cast<LONG_PTR>(this));
    }
    static LONG record(ULONG event, ULONG value, LONG_PTR user) {
        reinterpret_cast<ProgressLog*>(user)->events.push_back({event, value});
        return 1;
    }
};

// Start with the height, one progress event per block at the rows done so
// far (step 1), strictly rising, the last at the height, then the finish
// event at the height.
void expectProgressOf(const ProgressLog& log, ULONG height, ULONG rowsPerBlock) {
    const ULONG blocks = (height + rowsPerBlock - 1) / rowsPerBlock;
    ASSERT_EQ(log.events.size(), static_cast<size_t>(blocks) + 2);
    EXPECT_EQ(log.events.front().event, kProgressStart);
    EXPECT_EQ(log.events.front().value, height);
    ULONG last = 0;
    for (size_t i = 1; i + 1 < log.events.size(); ++i) {
        const Event& e = log.events[i];
        ASSERT_EQ(e.event, kProgressTick) << "event " << i;
        ASSERT_EQ(e.value, std::min<ULONGLONG>(ULONGLONG{rowsPerBlock} * i, height))
            << "event " << i;
        ASSERT_GT(e.value, last) << "event " << i;
        last = e.value;
    }
    EXPECT_EQ(last, height);
    EXPECT_EQ(log.events.back().event, kProgressFinish);
    EXPECT_EQ(log.events.back().value, height);
}

std::string gb(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", bytes / 1e9);
    return text;
}
std::string fixed(double value, const char* format = "%.1f") {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The figures of one run: properties of the test and one line for the script.
struct Figures {
    std::string workload;
    ULONGLONG bytes = 0;
    double fillSeconds = 0, copySeconds = 0, checkSeconds = 0;
    double peerSeconds[2] = {0, 0};
    ULONGLONG peakGrowth = 0, peakSlack = 0;
    std::string progress;

    void report() const {
        const double peer = std::min(peerSeconds[0], peerSeconds[1]);
        const double copyRate = static_cast<double>(bytes) / copySeconds;
        const double peerRate = static_cast<double>(bytes) / peer;
        ::testing::Test::RecordProperty("bytes", std::to_string(bytes));
        ::testing::Test::RecordProperty("fill_seconds", fixed(fillSeconds, "%.2f"));
        ::testing::Test::RecordProperty("copy_seconds", fixed(copySeconds, "%.2f"));
        ::testing::Test::RecordProperty("check_seconds", fixed(checkSeconds, "%.2f"));
        ::testing::Test::RecordProperty("peer_seconds", fixed(peerSeconds[0], "%.2f") + " " +
                                                            fixed(peerSeconds[1], "%.2f"));
        ::testing::Test::RecordProperty("ratio", fixed(copyRate / peerRate, "%.2f"));
        const std::string peak =
            fixed(static_cast<double>(peakGrowth) / 1048576.0) + " MiB" +
            (peakSlack ? " (bound, +" + fixed(static_cast<double>(peakSlack) / 1048576.0) +
                             " MiB earlier peak)"
                       : "");
        std::printf("large-row: | %s | %s | %s GB | %s | %s s | %s s (%s GB/s) | %s s (%s GB/s) | "
                    "%s | %s |\n",
                    targetName(), workload.c_str(), gb(static_cast<double>(bytes)).c_str(),
                    peak.c_str(), fixed(fillSeconds).c_str(), fixed(copySeconds).c_str(),
                    fixed(copyRate / 1e9, "%.2f").c_str(), fixed(peer).c_str(),
                    fixed(peerRate / 1e9, "%.2f").c_str(),
                    fixed(copyRate / peerRate, "%.2f").c_str(), progress.c_str());
        std::fflush(stdout);
    }
};

struct Frame {
    ULONG width, height, bpp;
    const char* name;
};

const Frame kFrames[] = {
    {40000, 40000, 32, "40000x40000x32"},
    {200000, 200000, 1, "200000x200000x1"},
};

// What both large copies need: a source and a copy file in a scratch folder,
// and why the test cannot run, if it cannot (not asked for, or too little
// disk for two files of `bytes` and a margin).
template <typename Param> class LargeCopyFixture : public ::testing::TestWithParam<Param> {
  protected:
    std::string whyNot(ULONGLONG bytes) {
        if (!largeRunsWanted())
            return "set DOCRT_LARGE=1 to run (writes about 13 GB to the temporary folder)";
        return lackOfDisk(dir.path(""), 2 * bytes + kGiB);
    }
    const WCHAR* w(const std::u16string& s) { return reinterpret_cast<const WCHAR*>(s.c_str()); }

    ScratchDir dir;
    std::string sourcePath = dir.path("source.bin");
    std::u16string sourceWide = dir.wide("source.bin");
    std::string copyPath = dir.path("copy.bin");
    std::u16string copyWide = dir.wide("copy.bin");
    StrictFilePointer strictPointer; // outlives the frame buffers and streams
};

class LargeCopyFrameBuffer : public LargeCopyFixture<Frame> {
  protected:
    void SetUp() override {
        const Frame& f = GetParam();
        storeBytes =
            static_cast<ULONGLONG>(f.height) * ((ULONGLONG{f.width} * f.bpp + 31) / 32 * 4);
        // The source and the copy are both written in full.
        const std::string why = whyNot(storeBytes);
        if (!why.empty()) GTEST_SKIP() << why;
    }

    ULONGLONG storeBytes = 0;
};

TEST_P(LargeCopyFrameBuffer, FillCopyAndCheckEveryRow) {
    const Frame& f = GetParam();
    constexpr ULONGLONG kSeed = 0x5EED;
    Figures figures;
    figures.workload = std::string("Copy ") + f.name;
    figures.bytes = storeBytes;
    PeakMemory memory;

    DMappedFrameBuffer source;
    ASSERT_EQ(source.Init(w(sourceWide), kBudget), 0);
    ASSERT_EQ(source.InitStore(f.width, f.height, f.bpp, 4), 0);
    const ULONG stride = static_cast<ULONG>(source.GetStride());
    const ULONG line = source.GetLineByteWidth();
    ASSERT_EQ(static_cast<ULONGLONG>(stride) * f.height, storeBytes);

    // Fill row by row through a buffer of the caller's own.
    {
        const Stopwatch clock;
        DBitsData d{};
        const LONG added = source.AllocTempBuf(d, f.width, 1);
        ASSERT_EQ(added, fbLockUserBuffer);
        for (ULONG r = 0; r < f.height; ++r) {
            patternAt(d.bits, ULONGLONG{r} * stride, line, kSeed);
            LONG result = -1;
            ASSERT_EQ(
                source.LockRow(static_cast<LONG>(r), fbLockWrite | fbLockUserBuffer, d, result),
                d.bits);
            ASSERT_EQ(source.UnlockRow(d), 0) << "row " << r;
        }
        source.FreeTempBuf(d, fbLockUserBuffer);
        figures.fillSeconds = clock.seconds();
    }
    ASSERT_EQ(fileLength(sourcePath, sourceWide), static_cast<LONGLONG>(storeBytes));
    flushToDisk(sourcePath, sourceWide);

    // The peer, over the same two files, before the copy.
    const ULONG rowsPerBlock = source.GetMaxRows(0);
    const size_t block = static_cast<size_t>(rowsPerBlock) * stride;
    figures.peerSeconds[0] =
        plainCopyLoop(sourcePath, sourceWide, copyPath, copyWide, storeBytes, block);
    ASSERT_GT(figures.peerSeconds[0], 0);
    ASSERT_TRUE(std::filesystem::remove(dir.root() / "copy.bin"));

    {
        DMappedFrameBuffer copy;
        ASSERT_EQ(copy.Init(w(copyWide), kBudget), 0);
        ProgressLog progress;
        {
            const Stopwatch clock;
            ASSERT_EQ(copy.Copy(&source, progress.callback, 1), 0);
            figures.copySeconds = clock.seconds();
        }
        EXPECT_EQ(copy.GetStride(), source.GetStride());
        EXPECT_EQ(fileLength(copyPath, copyWide), static_cast<LONGLONG>(storeBytes));
        ASSERT_NO_FATAL_FAILURE(expectProgressOf(progress, f.height, rowsPerBlock));
        figures.progress = std::to_string(progress.events.size() - 2) +
                           " progress events, last at " +
                           std::to_string(progress.events[progress.events.size() - 2].value) +
                           " of " + std::to_string(f.height);

        // Every row of the copy, read back in pieces of the lock budget.
        const Stopwatch clock;
        const ULONG rows = copy.GetMaxRows(0);
        DBitsData d{};
        ASSERT_EQ(copy.AllocTempBuf(d, f.width, rows), fbLockUserBuffer);
        std::vector<BYTE> expected(line);
        ULONG wrongRows = 0, firstWrong = 0;
        for (ULONG top = 0; top < f.height; top += rows) {
            const ULONG n = std::min(rows, f.height - top);
            const RECT piece{0, static_cast<LONG>(top), static_cast<LONG>(f.width),
                             static_cast<LONG>(top + n)};
            ASSERT_EQ(copy.LockRect(piece, fbLockRead | fbLockUserBuffer, d), 0) << "row " << top;
            for (ULONG r = 0; r < n; ++r) {
                patternAt(expected.data(), ULONGLONG{top + r} * stride, line, kSeed);
                if (std::memcmp(d.bits + static_cast<size_t>(r) * d.stride, expected.data(),
                                line) != 0 &&
                    wrongRows++ == 0)
                    firstWrong = top + r;
            }
            ASSERT_EQ(copy.UnlockRect(d), 0);
        }
        copy.FreeTempBuf(d, fbLockUserBuffer);
        figures.checkSeconds = clock.seconds();
        EXPECT_EQ(wrongRows, 0u) << "first wrong row " << firstWrong;
        EXPECT_EQ(copy.FreeStore(), 0);
    }
    // The peer again, now that the copy's file is gone.
    figures.peerSeconds[1] =
        plainCopyLoop(sourcePath, sourceWide, copyPath, copyWide, storeBytes, block);
    EXPECT_GT(figures.peerSeconds[1], 0);
    std::filesystem::remove(dir.root() / "copy.bin");
    EXPECT_EQ(source.FreeStore(), 0);
    EXPECT_EQ(fileLength(sourcePath, sourceWide), 0);
    EXPECT_EQ(StrictFilePointer::refusals(), 0);

    figures.peakGrowth = memory.growth();
    figures.peakSlack = memory.slack();
    expectPeakBelow(memory, kMemoryLimit);
    figures.report();
}

INSTANTIATE_TEST_SUITE_P(Frames, LargeCopyFrameBuffer, ::testing::ValuesIn(kFrames),
                         [](const ::testing::TestParamInfo<Frame>& param) {
                             return std::string(param.param.name) == "40000x40000x32"
                                        ? "Rgba40000"
                                        : "Bilevel200000";
                         });

// DMappedFile::CopyFrom from one 6 GiB mapped file into another, with the
// default view window (2 x 64 KiB) and with a 16 MiB one (SetAvaibleSize) on
// both streams.
class LargeCopyMappedFile : public LargeCopyFixture<ULONG> {
  protected:
    static constexpr ULONGLONG kBytes = 6 * kGiB;
    void SetUp() override {
        // Both files are written in full; a writable mapping reserves the disk
        // it covers.
        const std::string why = whyNot(kBytes);
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

TEST_P(LargeCopyMappedFile, FillCopyFromAndCheckEveryPiece) {
    const ULONG window = GetParam(); // 0: the default
    constexpr ULONGLONG kSeed = 0xF11E;
    constexpr size_t kPiece = 1u << 20;
    constexpr LONGLONG kSize = static_cast<LONGLONG>(kBytes);
    Figures figures;
    figures.workload = std::string("CopyFrom 6 GiB mapped file, ") +
                       (window ? std::to_string(window >> 20) + " MiB window" : "default window");
    figures.bytes = kBytes;
    figures.progress = "(no progress callback)";
    PeakMemory memory;
    std::vector<BYTE> piece(kPiece);

    // Fill through the library: the data size set once, then written in pieces.
    {
        const Stopwatch clock;
        DMappedFile source;
        ASSERT_EQ(source.Create(w(sourceWide), CREATE_ALWAYS, kStreamReadWrite), 0);
        if (window) {
            ASSERT_EQ(source.SetAvaibleSize(window), static_cast<LONGLONG>(window));
        }
        ASSERT_EQ(source.SetNewSize(kSize), kSize);
        for (ULONGLONG at = 0; at < kBytes; at += kPiece) {
            patternAt(piece.data(), at, kPiece, kSeed);
            ASSERT_EQ(source.Write(piece.data(), kPiece), static_cast<LONGLONG>(kPiece))
                << "at " << at;
        }
        EXPECT_GE(source.Close(), 2);
        figures.fillSeconds = clock.seconds();
    }
    ASSERT_EQ(fileLength(sourcePath, sourceWide), kSize);
    flushToDisk(sourcePath, sourceWide);

    figures.peerSeconds[0] =
        plainCopyLoop(sourcePath, sourceWide, copyPath, copyWide, kBytes, kPiece);
    ASSERT_GT(figures.peerSeconds[0], 0);
    ASSERT_TRUE(std::filesystem::remove(dir.root() / "copy.bin"));

    {
        DMappedFile source;
        ASSERT_EQ(source.Create(w(sourceWide), OPEN_EXISTING, kStreamRead), kSize);
        DMappedFile copy;
        ASSERT_EQ(copy.Create(w(copyWide), CREATE_ALWAYS, kStreamReadWrite), 0);
        if (window) {
            ASSERT_EQ(source.SetAvaibleSize(window), static_cast<LONGLONG>(window));
            ASSERT_EQ(copy.SetAvaibleSize(window), static_cast<LONGLONG>(window));
        }
        const Stopwatch clock;
        const LONGLONG copied = copy.CopyFrom(&source, kSeekFromStart, 0, kSize);
        const LONGLONG closed = copy.Close();
        figures.copySeconds = clock.seconds();
        ASSERT_EQ(copied, kSize) << "code 0x" << std::hex << streamResultCode(copied)
                                 << " detail 0x" << streamResultDetail(copied);
        EXPECT_GE(closed, 2);
        // The source is left behind the last piece it read.
        EXPECT_EQ(source.GetCurPos(), kSize);
    }
    EXPECT_EQ(fileLength(copyPath, copyWide), kSize);

    // Every piece of the copy, read back through the library.
    {
        const Stopwatch clock;
        DMappedFile copy;
        ASSERT_EQ(copy.Create(w(copyWide), OPEN_EXISTING, kStreamRead), kSize);
        std::vector<BYTE> expected(kPiece);
        ULONGLONG wrongPieces = 0, firstWrong = 0;
        for (ULONGLONG at = 0; at < kBytes; at += kPiece) {
            ASSERT_EQ(copy.Read(piece.data(), kPiece), static_cast<LONGLONG>(kPiece))
                << "at " << at;
            patternAt(expected.data(), at, kPiece, kSeed);
            if (piece != expected && wrongPieces++ == 0) firstWrong = at;
        }
        figures.checkSeconds = clock.seconds();
        EXPECT_EQ(wrongPieces, 0u) << "first wrong piece at " << firstWrong;
    }
    ASSERT_TRUE(std::filesystem::remove(dir.root() / "copy.bin"));
    figures.peerSeconds[1] =
        plainCopyLoop(sourcePath, sourceWide, copyPath, copyWide, kBytes, kPiece);
    EXPECT_GT(figures.peerSeconds[1], 0);
    EXPECT_EQ(StrictFilePointer::refusals(), 0);

    figures.peakGrowth = memory.growth();
    figures.peakSlack = memory.slack();
    expectPeakBelow(memory, kMemoryLimit);
    figures.report();
}

INSTANTIATE_TEST_SUITE_P(Windows, LargeCopyMappedFile, ::testing::Values(0u, 16u << 20),
                         [](const ::testing::TestParamInfo<ULONG>& param) {
                             return param.param ? "Window16MiB" : "DefaultWindow";
                         });

} // namespace
} // namespace docrt::test
