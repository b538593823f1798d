// Frame-buffer copies of an 8192 x 8192 32-bit image (256 MiB).
//
//   framebuffer_copy/docrt/file_to_mem_{1,16}MiB
//       DMemFrameBuffer::Copy from a DMappedFrameBuffer whose lock budget is
//       1 MiB or 16 MiB (blocks of 32 or 512 rows), the backing file in the
//       page cache.
//   framebuffer_copy/pread/file_to_mem_{1,16}MiB
//       the peer: a fresh zeroed image of the same size and one pread per row
//       of the same file into it.
//   framebuffer_copy/docrt/file_to_file_1MiB
//       DMappedFrameBuffer::Copy from the 1 MiB-budget DMappedFrameBuffer into
//       a second one (blocks of 32 rows, written to its backing file).
//   framebuffer_copy/pread_pwrite/file_to_file_1MiB
//       the peer: a plain loop of one pread and one pwrite of 1 MiB (32 rows)
//       from the same source file into a file truncated first, as Copy
//       truncates its store.
//   framebuffer_copy/docrt/mem_to_mem
//       DMemFrameBuffer::Copy from a DMemFrameBuffer.
//   framebuffer_copy/memcpy/mem_to_mem
//       the peer: a fresh zeroed image and one memcpy of the whole image.
//   framebuffer_copy_peak/docrt/file_to_mem_{1,16}MiB
//       peak resident memory a file-to-memory Copy adds, in MiB (the
//       destination image is 256 MiB of it).
//
// Every Copy creates its destination store anew, so each peer allocates its
// destination too: both sides pay for the same fresh pages.
#include <docrt/mapped_framebuffer.h>
#include <docrt/progress.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr ULONG kSide = 8192;
constexpr ULONG kBpp = 32;
constexpr size_t kRowBytes = kSide * 4;
constexpr size_t kImageBytes = kRowBytes * kSide;

// A file-backed source whose lock budget the benchmarks choose.
struct Source : DMappedFrameBuffer {
    void setBudget(ULONG bytes) { m_lockBudget = static_cast<LONG>(bytes); }
};

struct Images {
    std::filesystem::path path;
    DMemFrameBuffer memory;
    Source file;
    bool ok = false;

    Images() {
        path = std::filesystem::temp_directory_path() /
               ("docrt-fbcopy-bench-" + std::to_string(::getpid()) + ".bin");
        if (memory.InitStore(kSide, kSide, kBpp, 4) != 0) return;
        DBitsData d{};
        if (memory.LockRect({0, 0, static_cast<LONG>(kSide), static_cast<LONG>(kSide)}, fbLockWrite,
                            d) != 0)
            return;
        for (size_t i = 0; i < kImageBytes; i += 8) {
            const unsigned long long v = (i + 1) * 0x9E3779B97F4A7C15ull;
            std::memcpy(d.bits + i, &v, 8);
        }
        memory.UnlockRect(d);
        const std::u16string wide = path.u16string();
        DCallback silent;
        ok = file.Init(reinterpret_cast<const WCHAR*>(wide.c_str()), 1 << 20) == 0 &&
             file.Copy(&memory, silent, 0) == 0;
    }
};

Images& images() {
    static Images i;
    return i;
}

template <ULONG BudgetMiB> void fileToMem(benchmark::State& state) {
    Images& im = images();
    if (!im.ok) {
        state.SkipWithError("set-up");
        return;
    }
    im.file.setBudget(BudgetMiB << 20);
    DMemFrameBuffer dest;
    DCallback silent;
    for (auto _ : state) {
        if (dest.Copy(&im.file, silent, 0) != 0) {
            state.SkipWithError("Copy");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(fileToMem<1>)
    ->Name("framebuffer_copy/docrt/file_to_mem_1MiB")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(fileToMem<16>)
    ->Name("framebuffer_copy/docrt/file_to_mem_16MiB")
    ->Unit(benchmark::kMillisecond);

void preadRows(benchmark::State& state) {
    Images& im = images();
    const int fd = im.ok ? ::open(im.path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        state.SkipWithError("set-up");
        return;
    }
    for (auto _ : state) {
        auto* image = static_cast<unsigned char*>(std::calloc(1, kImageBytes));
        for (size_t r = 0; r < kSide; ++r) {
            if (::pread(fd, image + r * kRowBytes, kRowBytes, static_cast<off_t>(r * kRowBytes)) !=
                static_cast<ssize_t>(kRowBytes)) {
                state.SkipWithError("pread");
                break;
            }
        }
        benchmark::DoNotOptimize(image);
        benchmark::ClobberMemory();
        std::free(image);
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(preadRows)
    ->Name("framebuffer_copy/pread/file_to_mem_1MiB")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(preadRows)
    ->Name("framebuffer_copy/pread/file_to_mem_16MiB")
    ->Unit(benchmark::kMillisecond);

std::filesystem::path copyPath() {
    return std::filesystem::temp_directory_path() /
           ("docrt-fbcopy-bench-" + std::to_string(::getpid()) + "-copy.bin");
}

void fileToFile(benchmark::State& state) {
    Images& im = images();
    const std::u16string wide = copyPath().u16string();
    DMappedFrameBuffer dest;
    if (!im.ok || dest.Init(reinterpret_cast<const WCHAR*>(wide.c_str()), 1 << 20) != 0) {
        state.SkipWithError("set-up");
        return;
    }
    im.file.setBudget(1 << 20);
    DCallback silent;
    for (auto _ : state) {
        if (dest.Copy(&im.file, silent, 0) != 0) {
            state.SkipWithError("Copy");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(fileToFile)
    ->Name("framebuffer_copy/docrt/file_to_file_1MiB")
    ->Unit(benchmark::kMillisecond);

void preadPwrite(benchmark::State& state) {
    Images& im = images();
    const int in = im.ok ? ::open(im.path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    const int out = ::open(copyPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (in < 0 || out < 0) {
        state.SkipWithError("set-up");
        return;
    }
    constexpr size_t kChunk = 32 * kRowBytes;
    auto* buffer = static_cast<unsigned char*>(std::malloc(kChunk));
    for (auto _ : state) {
        if (::ftruncate(out, 0) != 0) state.SkipWithError("ftruncate");
        for (size_t at = 0; at < kImageBytes; at += kChunk) {
            if (::pread(in, buffer, kChunk, static_cast<off_t>(at)) !=
                    static_cast<ssize_t>(kChunk) ||
                ::pwrite(out, buffer, kChunk, static_cast<off_t>(at)) !=
                    static_cast<ssize_t>(kChunk)) {
                state.SkipWithError("pread/pwrite");
                break;
            }
        }
    }
    std::free(buffer);
    ::close(in);
    ::close(out);
    ::unlink(copyPath().c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(preadPwrite)
    ->Name("framebuffer_copy/pread_pwrite/file_to_file_1MiB")
    ->Unit(benchmark::kMillisecond);

void memToMem(benchmark::State& state) {
    Images& im = images();
    if (!im.ok) {
        state.SkipWithError("set-up");
        return;
    }
    DMemFrameBuffer dest;
    DCallback silent;
    for (auto _ : state) {
        if (dest.Copy(&im.memory, silent, 0) != 0) {
            state.SkipWithError("Copy");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(memToMem)->Name("framebuffer_copy/docrt/mem_to_mem")->Unit(benchmark::kMillisecond);

void memcpyImage(benchmark::State& state) {
    Images& im = images();
    DBitsData d{};
    if (!im.ok || im.memory.LockRect({0, 0, static_cast<LONG>(kSide), static_cast<LONG>(kSide)},
                                     fbLockRead, d) != 0) {
        state.SkipWithError("set-up");
        return;
    }
    const unsigned char* pixels = d.bits;
    im.memory.UnlockRect(d);
    for (auto _ : state) {
        auto* image = static_cast<unsigned char*>(std::calloc(1, kImageBytes));
        std::memcpy(image, pixels, kImageBytes);
        benchmark::DoNotOptimize(image);
        benchmark::ClobberMemory();
        std::free(image);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(memcpyImage)->Name("framebuffer_copy/memcpy/mem_to_mem")->Unit(benchmark::kMillisecond);

// Resident memory in KiB from /proc/self/status ("VmRSS:" or "VmHWM:").
long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
    return -1;
}

// Peak resident memory that one file-to-memory Copy adds: the peak is reset
// (clear_refs 5) with the destination freed, and read after the copy.
template <ULONG BudgetMiB> void peakFileToMem(benchmark::State& state) {
    Images& im = images();
    if (!im.ok) {
        state.SkipWithError("set-up");
        return;
    }
    im.file.setBudget(BudgetMiB << 20);
    double peakMiB = 0;
    for (auto _ : state) {
        DMemFrameBuffer dest;
        DCallback silent;
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKiB("VmRSS:");
        if (dest.Copy(&im.file, silent, 0) != 0) {
            state.SkipWithError("Copy");
            return;
        }
        const long peak = statusKiB("VmHWM:");
        peakMiB = static_cast<double>(peak - before) / 1024.0;
    }
    state.counters["peak_MiB"] = peakMiB;
}
BENCHMARK(peakFileToMem<1>)
    ->Name("framebuffer_copy_peak/docrt/file_to_mem_1MiB")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(peakFileToMem<16>)
    ->Name("framebuffer_copy_peak/docrt/file_to_mem_16MiB")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
