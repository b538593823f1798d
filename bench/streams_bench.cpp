// The in-memory stream against a plain std::vector, in one run: 256 MiB
// written sequentially in pieces of 16 bytes, 4 KiB and 64 KiB into a fresh
// DSizedMemoryBlock (which grows by its default rule), then read back in the
// same pieces; the peer grows a std::vector with resize and copies with
// memcpy. Throughput counts the bytes written plus the bytes read.
//
// The second workload writes over storage that already holds the 256 MiB
// (the stream created at that size, the vector resized to it), so it measures
// the transfers without the growth: with growth, most of the time goes to the
// page faults of each new, larger block, and the stream's rule (grow by half)
// makes more of them than the vector's doubling.
#include <docrt/sized_memory_block.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kTotal = std::size_t{256} << 20;

std::vector<unsigned char> piece(std::size_t n) {
    std::vector<unsigned char> p(n);
    for (std::size_t i = 0; i < n; ++i)
        p[i] = static_cast<unsigned char>(i * 13 + 7);
    return p;
}

template <bool Presized> void BM_SizedBlock(benchmark::State& state) {
    const auto n = static_cast<ULONG>(state.range(0));
    const std::vector<unsigned char> src = piece(n);
    std::vector<unsigned char> dst(n);
    for (auto _ : state) {
        DSizedMemoryBlock s;
        if (s.Create(Presized ? static_cast<ULONG>(kTotal) : 0, 0) < 0) {
            state.SkipWithError("Create failed");
            return;
        }
        for (std::size_t done = 0; done < kTotal; done += n) {
            if (s.Write(src.data(), n) < 0) {
                state.SkipWithError("Write failed");
                return;
            }
        }
        s.Seek(docrt::kSeekFromStart, 0);
        for (std::size_t done = 0; done < kTotal; done += n) {
            s.Read(dst.data(), n);
            benchmark::DoNotOptimize(dst.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal * 2));
}

template <bool Presized> void BM_Vector(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<unsigned char> src = piece(n);
    std::vector<unsigned char> dst(n);
    for (auto _ : state) {
        std::vector<unsigned char> v(Presized ? kTotal : 0);
        std::size_t pos = 0;
        for (std::size_t done = 0; done < kTotal; done += n) {
            if (v.size() < pos + n) v.resize(pos + n);
            std::memcpy(v.data() + pos, src.data(), n);
            pos += n;
        }
        pos = 0;
        for (std::size_t done = 0; done < kTotal; done += n) {
            if (v.size() - pos >= n) std::memcpy(dst.data(), v.data() + pos, n);
            pos += n;
            benchmark::DoNotOptimize(dst.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal * 2));
}

#define STREAM_BENCH(fn, name)                                                                     \
    BENCHMARK(fn)->Name(name)->Arg(16)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)

STREAM_BENCH(BM_SizedBlock<false>, "stream_write_read_256M/docrt");
STREAM_BENCH(BM_Vector<false>, "stream_write_read_256M/vector");
STREAM_BENCH(BM_SizedBlock<true>, "stream_overwrite_read_256M/docrt");
STREAM_BENCH(BM_Vector<true>, "stream_overwrite_read_256M/vector");

} // namespace

BENCHMARK_MAIN();
