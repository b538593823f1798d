// The mapped-file stream against plain file I/O, in one run:
//  - sequential Read of a 256 MiB file, warm in the page cache, in pieces of
//    4 KiB and 64 KiB: DMappedFile with its default window (2 granules), with
//    a 16 MiB window (SetAvaibleSize), a read() loop with the same pieces, and
//    memcpy of the same 256 MiB from memory (the limit);
//  - sequential Write of 256 MiB into a new file in the same pieces:
//    DMappedFile (growing the file granule by granule, Close cutting it) and a
//    write() loop, each including the file's creation and close;
//  - the peak resident memory of one forward pass over a 1 GiB file (written
//    once, in the page cache), per access pattern and record size:
//      file_pass_peak/docrt/<pattern>/<record>[ window16m]
//    pattern: read (Read), random_read (RandomRead at the next offset),
//    get_read_buffer (GetReadBuffer, every byte lent read), get_write_buffer
//    (GetWriteBuffer, every byte lent written), write (Write over the file's
//    bytes); records of 1 to 64 KiB with the default window, and of 1 to
//    1024 KiB with a window of 16 MiB (views of 16 MiB: SetAvaibleSize of
//    16 MiB - 64 KiB). The figure (peak_MiB) is what the pass adds to the
//    resident set: the process's high-water mark is reset before it
//    (clear_refs 5) and read after it. One run each; the time shown is that
//    pass's.
// Throughput counts the bytes moved.
#include <docrt/mapped_file.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kTotal = std::size_t{256} << 20;

std::string scratchPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/docrt-bench-" + std::to_string(::getpid()) +
           "-" + name;
}

// The 256 MiB source file, written once and read once so it is in the cache.
const std::string& sourceFile() {
    static const std::string path = [] {
        std::string p = scratchPath("source.bin");
        const int fd = ::open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        std::vector<unsigned char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<unsigned char>(i * 13 + 7);
        for (std::size_t done = 0; done < kTotal; done += block.size())
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                std::abort();
        ::close(fd);
        const int rfd = ::open(p.c_str(), O_RDONLY);
        while (::read(rfd, block.data(), block.size()) > 0) {
        }
        ::close(rfd);
        return p;
    }();
    return path;
}

constexpr std::size_t kPassTotal = std::size_t{1} << 30;

// The 1 GiB file of the one-pass rows, written once and read once.
const std::string& passFile() {
    static const std::string path = [] {
        std::string p = scratchPath("pass.bin");
        const int fd = ::open(p.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
        std::vector<unsigned char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<unsigned char>(i * 11 + 3);
        for (std::size_t done = 0; done < kPassTotal; done += block.size())
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                std::abort();
        ::lseek(fd, 0, SEEK_SET);
        while (::read(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
        return p;
    }();
    return path;
}

struct RemoveAtExit {
    ~RemoveAtExit() {
        ::unlink(scratchPath("source.bin").c_str());
        ::unlink(scratchPath("out.bin").c_str());
        ::unlink(scratchPath("pass.bin").c_str());
    }
} removeAtExit;

template <ULONG Window> void BM_MappedRead(benchmark::State& state) {
    const auto n = static_cast<ULONG>(state.range(0));
    std::vector<unsigned char> buf(n);
    DMappedFile f;
    if (f.Create(sourceFile().c_str(), OPEN_EXISTING, 1) != static_cast<LONGLONG>(kTotal) ||
        (Window && f.SetAvaibleSize(Window) < 0)) {
        state.SkipWithError("Create failed");
        return;
    }
    for (auto _ : state) {
        f.Seek(0, 0);
        for (std::size_t done = 0; done < kTotal; done += n)
            benchmark::DoNotOptimize(f.Read(buf.data(), n));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_ReadLoop(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> buf(n);
    const int fd = ::open(sourceFile().c_str(), O_RDONLY);
    for (auto _ : state) {
        ::lseek(fd, 0, SEEK_SET);
        for (std::size_t done = 0; done < kTotal; done += n)
            benchmark::DoNotOptimize(::read(fd, buf.data(), n));
        benchmark::ClobberMemory();
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_Memcpy(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> src(kTotal, 1), buf(n);
    for (auto _ : state) {
        for (std::size_t done = 0; done < kTotal; done += n)
            std::memcpy(buf.data(), src.data() + done, n);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_MappedWrite(benchmark::State& state) {
    const auto n = static_cast<ULONG>(state.range(0));
    const std::vector<unsigned char> buf(n, 0x5A);
    const std::string out = scratchPath("out.bin");
    for (auto _ : state) {
        DMappedFile f;
        if (f.Create(out.c_str(), CREATE_ALWAYS, 3) < 0) {
            state.SkipWithError("Create failed");
            return;
        }
        for (std::size_t done = 0; done < kTotal; done += n)
            benchmark::DoNotOptimize(f.Write(buf.data(), n));
        f.Close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_WriteLoop(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<unsigned char> buf(n, 0x5A);
    const std::string out = scratchPath("out.bin");
    for (auto _ : state) {
        const int fd = ::open(out.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
        for (std::size_t done = 0; done < kTotal; done += n)
            benchmark::DoNotOptimize(::write(fd, buf.data(), n));
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

// Resident memory in KiB from /proc/self/status ("VmRSS:" or "VmHWM:").
long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
    return -1;
}

enum class Pattern { Read, RandomRead, GetReadBuffer, GetWriteBuffer, Write };

// One forward pass in records of `n` bytes; false when a call fails.
bool pass(DMappedFile& f, Pattern pattern, ULONG n, std::vector<unsigned char>& buf) {
    unsigned sum = 0;
    for (std::size_t at = 0; at + n <= kPassTotal; at += n) {
        const auto offset = static_cast<LONGLONG>(at);
        LONGLONG result = 0;
        switch (pattern) {
        case Pattern::Read:
            result = f.Read(buf.data(), n);
            break;
        case Pattern::RandomRead:
            result = f.RandomRead(buf.data(), n, 0, offset);
            break;
        case Pattern::GetReadBuffer:
            if (const BYTE* p = f.GetReadBuffer(0, offset, n, &result)) {
                for (ULONG i = 0; i < n; i += 64)
                    sum += p[i];
            }
            break;
        case Pattern::GetWriteBuffer:
            if (BYTE* p = f.GetWriteBuffer(0, offset, n, &result)) std::memcpy(p, buf.data(), n);
            break;
        case Pattern::Write:
            result = f.Write(buf.data(), n);
            break;
        }
        if (result < 0) return false;
    }
    benchmark::DoNotOptimize(sum);
    return true;
}

template <Pattern P, ULONG Window> void BM_PassPeak(benchmark::State& state) {
    const auto n = static_cast<ULONG>(state.range(0));
    const bool writes = P == Pattern::GetWriteBuffer || P == Pattern::Write;
    std::vector<unsigned char> buf(n);
    for (std::size_t i = 0; i < n; ++i)
        buf[i] = static_cast<unsigned char>(i * 11 + 3); // the file's own bytes
    const std::string& path = passFile();
    double peakMiB = 0;
    for (auto _ : state) {
        DMappedFile f;
        if (f.Create(path.c_str(), OPEN_EXISTING, writes ? 3 : 1) !=
                static_cast<LONGLONG>(kPassTotal) ||
            (Window && f.SetAvaibleSize(Window) < 0)) {
            state.SkipWithError("Create failed");
            return;
        }
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKiB("VmRSS:");
        if (!pass(f, P, n, buf)) {
            state.SkipWithError("a call failed");
            return;
        }
        peakMiB = static_cast<double>(statusKiB("VmHWM:") - before) / 1024.0;
        f.Close();
    }
    state.counters["peak_MiB"] = peakMiB;
}

#define PASS_PEAK(pattern, name)                                                                   \
    BENCHMARK(BM_PassPeak<Pattern::pattern, 0>)                                                    \
        ->Name("file_pass_peak/docrt/" name)                                                       \
        ->Arg(1024)                                                                                \
        ->Arg(4096)                                                                                \
        ->Arg(16384)                                                                               \
        ->Arg(32768)                                                                               \
        ->Arg(65536)                                                                               \
        ->Iterations(1)                                                                            \
        ->Repetitions(1)                                                                           \
        ->Unit(benchmark::kMillisecond);                                                           \
    BENCHMARK(BM_PassPeak<Pattern::pattern, (16u << 20) - 65536>)                                  \
        ->Name("file_pass_peak/docrt_window16m/" name)                                             \
        ->Arg(1024)                                                                                \
        ->Arg(65536)                                                                               \
        ->Arg(1 << 20)                                                                             \
        ->Iterations(1)                                                                            \
        ->Repetitions(1)                                                                           \
        ->Unit(benchmark::kMillisecond)

#define PIECES(b) b->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime()

PIECES(BENCHMARK(BM_MappedRead<0>)->Name("file_read/docrt"));
PIECES(BENCHMARK(BM_MappedRead<16u << 20>)->Name("file_read/docrt_window16m"));
PIECES(BENCHMARK(BM_ReadLoop)->Name("file_read/read_loop"));
PIECES(BENCHMARK(BM_Memcpy)->Name("file_read/memcpy"));
PIECES(BENCHMARK(BM_MappedWrite)->Name("file_write/docrt"));
PIECES(BENCHMARK(BM_WriteLoop)->Name("file_write/write_loop"));

// Last: their writes go back to the disk while they run.
PASS_PEAK(Read, "read");
PASS_PEAK(RandomRead, "random_read");
PASS_PEAK(GetReadBuffer, "get_read_buffer");
PASS_PEAK(GetWriteBuffer, "get_write_buffer");
PASS_PEAK(Write, "write");

} // namespace

BENCHMARK_MAIN();
