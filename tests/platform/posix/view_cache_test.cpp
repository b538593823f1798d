// The window cache of 64-bit builds, through the Win32 calls: views of up to
// 16 MiB come from inside 48 MiB windows that start every 32 MiB, clipped to
// the mapping; streaming keeps a bounded part of a window resident, a second
// pass all of it; flushing, two mapping objects and copy-on-write views.
#if !defined(_WIN32)

#include "platform/win32_api.h"

#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using docrt::test::ScratchDir;
constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD G = 65536;

HANDLE open(const std::string& path, DWORD access, DWORD disposition = OPEN_EXISTING) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

constexpr ULONGLONG kMiB = 1 << 20;
constexpr bool kCached = sizeof(void*) >= 8;

// True while `address` lies in some mapping of the process.
bool isMapped(const void* address) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto a = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
    unsigned char resident = 0;
    return ::mincore(reinterpret_cast<void*>(a), page, &resident) == 0;
}

// The length of the process's mapping that contains `address` (0 if none).
ULONGLONG regionLength(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    std::string line;
    while (std::getline(maps, line)) {
        const std::uintptr_t from = std::stoull(line, nullptr, 16);
        const std::uintptr_t to = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
        if (a >= from && a < to) return to - from;
    }
    return 0;
}

// A writable mapping of `size` bytes whose byte i holds (i / 4096 + i) & 0xFF.
struct PatternMapping {
    ScratchDir dir;
    std::string file = dir.path("big.bin");
    HANDLE h = open(file, kRW, CREATE_NEW);
    HANDLE m;
    explicit PatternMapping(ULONGLONG size) {
        m = CreateFileMappingA(h, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), nullptr);
        auto* all = static_cast<unsigned char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
        for (ULONGLONG i = 0; i < size; ++i)
            all[i] = expected(i);
        UnmapViewOfFile(all);
    }
    ~PatternMapping() {
        if (m) CloseHandle(m);
        CloseHandle(h);
    }
    static unsigned char expected(ULONGLONG i) { return static_cast<unsigned char>(i / 4096 + i); }
    static bool holds(const unsigned char* view, ULONGLONG offset, ULONGLONG bytes) {
        for (ULONGLONG i = 0; i < bytes; i += 997)
            if (view[i] != expected(offset + i)) return false;
        return view[bytes - 1] == expected(offset + bytes - 1);
    }
};

TEST(ViewCache, ViewsAcrossA32MiBBoundaryAndTheClippedLastWindow) {
    const ULONGLONG size = 80 * kMiB + 3 * G + 100; // windows at 0, 32 and 64 MiB
    PatternMapping p(size);
    ASSERT_NE(p.m, nullptr);
    struct Case {
        ULONGLONG offset;
        SIZE_T bytes; // 0: to the end
    } cases[] = {
        {32 * kMiB - G, 2 * G},         // crosses the boundary, served by the first window
        {32 * kMiB - 2 * G, 16 * kMiB}, // the largest cached view, reaching into the overlap
        {32 * kMiB, 128 * 1024},        // the same bytes from the second window
        {80 * kMiB, 0},                 // the last window, clipped to the mapping's end
        {80 * kMiB + 3 * G, 100},       // the mapping's very last bytes
        {0, 17 * kMiB},                 // larger than a window holds: mapped alone
    };
    for (const Case& c : cases) {
        auto* view = static_cast<unsigned char*>(
            MapViewOfFile(p.m, FILE_MAP_READ, static_cast<DWORD>(c.offset >> 32),
                          static_cast<DWORD>(c.offset), c.bytes));
        ASSERT_NE(view, nullptr) << c.offset;
        const ULONGLONG bytes = c.bytes ? c.bytes : size - c.offset;
        EXPECT_TRUE(PatternMapping::holds(view, c.offset, bytes)) << c.offset;
        if (kCached && c.offset >= 64 * kMiB) {
            // The window holding the end reaches no further than the mapping
            // (rounded up to a page): no touch can fault past the file.
            const ULONGLONG window = size - 64 * kMiB;
            EXPECT_GE(regionLength(view), bytes);
            EXPECT_LE(regionLength(view), (window + 4095) / 4096 * 4096) << c.offset;
        }
        EXPECT_TRUE(UnmapViewOfFile(view));
    }
}

TEST(ViewCache, UnmapThenMapAgainAndTwoViewsOfOneRange) {
    PatternMapping p(4 * G);
    ASSERT_NE(p.m, nullptr);
    auto* first = static_cast<unsigned char*>(MapViewOfFile(p.m, FILE_MAP_WRITE, 0, G, G));
    auto* second = static_cast<unsigned char*>(MapViewOfFile(p.m, FILE_MAP_WRITE, 0, G, 2 * G));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    if (kCached) {
        EXPECT_EQ(first, second); // one window serves both
    }
    first[10] = 'A';
    EXPECT_EQ(second[10], 'A');
    EXPECT_TRUE(UnmapViewOfFile(first));
    EXPECT_EQ(second[G + 5], PatternMapping::expected(2 * G + 5)); // the longer one lives on
    EXPECT_TRUE(UnmapViewOfFile(second));
    EXPECT_FALSE(UnmapViewOfFile(second)); // each view goes once
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    EXPECT_FALSE(FlushViewOfFile(second, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    if (kCached) {
        EXPECT_TRUE(isMapped(first)); // the idle window stays until the close
    }

    auto* again = static_cast<unsigned char*>(MapViewOfFile(p.m, FILE_MAP_READ, 0, G, G));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again[10], 'A');
    EXPECT_TRUE(UnmapViewOfFile(again));
    ASSERT_TRUE(CloseHandle(p.m));
    p.m = nullptr;
    EXPECT_FALSE(isMapped(first)); // closed: its windows are gone
}

TEST(ViewCache, ClosingWithViewsOutstandingKeepsThemUntilUnmapped) {
    PatternMapping p(3 * G);
    ASSERT_NE(p.m, nullptr);
    auto* a = static_cast<unsigned char*>(MapViewOfFile(p.m, FILE_MAP_WRITE, 0, 0, G));
    auto* b = static_cast<unsigned char*>(MapViewOfFile(p.m, FILE_MAP_READ, 0, 2 * G, G));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(CloseHandle(p.m));
    p.m = nullptr;
    a[1] = 'z';
    EXPECT_EQ(b[7], PatternMapping::expected(2 * G + 7));
    SetFilePointer(p.h, 10, nullptr, FILE_BEGIN);
    EXPECT_FALSE(SetEndOfFile(p.h)); // the views hold the mapping
    EXPECT_TRUE(UnmapViewOfFile(a));
    EXPECT_TRUE(isMapped(b));
    EXPECT_TRUE(UnmapViewOfFile(b));
    EXPECT_FALSE(isMapped(a));
    EXPECT_FALSE(isMapped(b));
    EXPECT_TRUE(SetEndOfFile(p.h)); // nothing maps the file any more
    char c = 0;
    DWORD done = 0;
    SetFilePointer(p.h, 1, nullptr, FILE_BEGIN);
    EXPECT_TRUE(ReadFile(p.h, &c, 1, &done, nullptr));
    EXPECT_EQ(c, 'z');
}

// The resident bytes of the process's mapping that contains `address`.
ULONGLONG residentBytes(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        const std::size_t dash = line.find('-');
        if (dash != std::string::npos && dash < 17 &&
            std::isxdigit(static_cast<unsigned char>(line[0]))) {
            const std::uintptr_t from = std::stoull(line, nullptr, 16);
            const std::uintptr_t to = std::stoull(line.substr(dash + 1), nullptr, 16);
            inside = a >= from && a < to;
        } else if (inside && line.compare(0, 4, "Rss:") == 0) {
            return std::stoull(line.substr(4)) * 1024;
        }
    }
    return 0;
}

// Streaming once through a window keeps only a bounded part of its pages
// resident; coming back to the same bytes (a second pass) keeps them all.
TEST(ViewCache, StreamingStaysBoundedAndASecondPassKeepsThePages) {
    if (!kCached) GTEST_SKIP() << "views are mapped on their own on 32-bit targets";
    PatternMapping p(32 * kMiB);
    ASSERT_NE(p.m, nullptr);
    const void* window = nullptr;
    auto pass = [&] {
        for (ULONGLONG offset = 0; offset < 32 * kMiB; offset += 2 * G) {
            auto* view = static_cast<unsigned char*>(
                MapViewOfFile(p.m, FILE_MAP_READ, 0, static_cast<DWORD>(offset), 2 * G));
            ASSERT_NE(view, nullptr);
            unsigned sum = 0;
            for (ULONGLONG i = 0; i < 2 * G; i += 4096)
                sum += view[i];
            EXPECT_NE(sum, 0xFFFFFFFFu);
            window = view;
            UnmapViewOfFile(view);
        }
    };
    pass();
    EXPECT_LE(residentBytes(window), 20 * kMiB) << "one pass keeps at most the budget";
    pass(); // comes back to every byte: the window is read again
    pass();
    EXPECT_GE(residentBytes(window), 30 * kMiB) << "a window read again keeps its pages";
}

TEST(ViewCache, FlushViewOfFileWorksThroughAWindow) {
    PatternMapping p(40 * kMiB);
    ASSERT_NE(p.m, nullptr);
    const ULONGLONG offset = 32 * kMiB + 5 * G;
    auto* view = static_cast<char*>(
        MapViewOfFile(p.m, FILE_MAP_WRITE, 0, static_cast<DWORD>(offset), 2 * G));
    ASSERT_NE(view, nullptr);
    std::memcpy(view + G + 3, "flushed", 7);
    EXPECT_TRUE(FlushViewOfFile(view + G, 100));
    EXPECT_TRUE(FlushViewOfFile(view, 0));
    EXPECT_TRUE(UnmapViewOfFile(view));
    char text[8] = {};
    DWORD done = 0;
    SetFilePointer(p.h, static_cast<LONG>(offset + G + 3), nullptr, FILE_BEGIN);
    EXPECT_TRUE(ReadFile(p.h, text, 7, &done, nullptr));
    EXPECT_STREQ(text, "flushed");
}

TEST(ViewCache, TwoMappingObjectsOfOneFileHaveTheirOwnWindows) {
    PatternMapping p(2 * G);
    ASSERT_NE(p.m, nullptr);
    HANDLE other = CreateFileMappingA(p.h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(other, nullptr);
    auto* w = static_cast<char*>(MapViewOfFile(p.m, FILE_MAP_WRITE, 0, G, G));
    auto* r = static_cast<const char*>(MapViewOfFile(other, FILE_MAP_READ, 0, G, G));
    ASSERT_NE(w, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(static_cast<const void*>(w), static_cast<const void*>(r));
    w[20] = 'Q';
    EXPECT_EQ(r[20], 'Q'); // one file underneath
    EXPECT_TRUE(UnmapViewOfFile(w));
    ASSERT_TRUE(CloseHandle(p.m));
    p.m = nullptr;
    EXPECT_FALSE(isMapped(w));
    EXPECT_EQ(r[20], 'Q'); // the other mapping is untouched
    EXPECT_TRUE(UnmapViewOfFile(r));
    EXPECT_TRUE(CloseHandle(other));
}

TEST(ViewCache, CopyOnWriteViewsStayPrivate) {
    PatternMapping p(G);
    ASSERT_NE(p.m, nullptr);
    auto* shared = static_cast<char*>(MapViewOfFile(p.m, FILE_MAP_READ, 0, 0, G));
    auto* copy = static_cast<char*>(MapViewOfFile(p.m, FILE_MAP_COPY, 0, 0, G));
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(shared, copy);
    copy[0] = '!';
    EXPECT_EQ(shared[0], static_cast<char>(PatternMapping::expected(0)));
    EXPECT_TRUE(UnmapViewOfFile(copy));
    EXPECT_TRUE(UnmapViewOfFile(shared));
}

} // namespace

#endif // !_WIN32
