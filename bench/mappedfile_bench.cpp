// The mapped-file stream against plain file I/O, in one run:
//  - sequential Read of a 256 MiB file, warm in the page cache, in pieces of
//    4 KiB and 64 KiB: DMappedFile with its default window (2 granules), with
//    a 16 MiB window (SetAvaibleSize), a read() loop with the same pieces, and
//    memcpy of the same 256 MiB from memory (the limit);
//  - sequential Write of 256 MiB into a new file in the same pieces:
//    DMappedFile (growing the file granule by granule, Close cutting it) and a
//    write() loop, each including the file's creation and close.
// Throughput counts the bytes moved.
#include <docrt/mapped_file.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

struct RemoveAtExit {
    ~RemoveAtExit() {
        ::unlink(scratchPath("source.bin").c_str());
        ::unlink(scratchPath("out.bin").c_str());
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

#define PIECES(b) b->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime()

PIECES(BENCHMARK(BM_MappedRead<0>)->Name("file_read/docrt"));
PIECES(BENCHMARK(BM_MappedRead<16u << 20>)->Name("file_read/docrt_window16m"));
PIECES(BENCHMARK(BM_ReadLoop)->Name("file_read/read_loop"));
PIECES(BENCHMARK(BM_Memcpy)->Name("file_read/memcpy"));
PIECES(BENCHMARK(BM_MappedWrite)->Name("file_write/docrt"));
PIECES(BENCHMARK(BM_WriteLoop)->Name("file_write/write_loop"));

} // namespace

BENCHMARK_MAIN();
