// Memory manager against its peers, in one run:
//  - zero-filled allocate + free pairs at pooled sizes (docrt MKallocI/MKfree,
//    glibc calloc/free, mimalloc mi_zalloc/mi_free; see peers.h for jemalloc),
//    twice: "unthreaded" rows run before this process has started any thread
//    (glibc's allocator then skips its locks), "threaded" rows after one has
//    run, as in every document host (glibc locks from then on, for good). The
//    unthreaded rows are registered first and refuse to run once a thread
//    has been started;
//  - pairs from 1 to 16 threads at once (the pools share one lock; run the
//    program under taskset -c 0-3 to see 16 threads on 4 cores);
//  - resident memory of one million live 16-byte blocks (measured in a child
//    process per allocator, so the allocators do not disturb each other);
//  - the copy, move and fill routines against memcpy, memmove and memset.
#include <docrt/memory.h>

#include "peers.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void* docrtZalloc(std::size_t n) {
    return MKallocI(static_cast<ULONG>(n), 255);
}
void docrtFree(void* p) {
    MKfree(p);
}

bench::Allocator docrtAllocator() {
    return {"docrt", &docrtZalloc, &docrtFree};
}

// Set once a thread other than the main one has run in this process.
std::atomic<bool> threadStarted{false};

void startAThread() {
    static const bool started = [] {
        std::thread([] {}).join();
        threadStarted = true;
        return true;
    }();
    (void)started;
}

enum class Process { Unthreaded, Threaded };

template <bench::Allocator (*Get)(), Process P> void BM_Pair(benchmark::State& state) {
    const bench::Allocator a = Get();
    if (!a) {
        state.SkipWithError("allocator not available");
        return;
    }
    if (P == Process::Threaded) {
        startAThread();
    } else if (threadStarted) {
        state.SkipWithError("a thread has already run in this process");
        return;
    }
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        void* p = a.zalloc(n);
        benchmark::DoNotOptimize(p);
        a.free(p);
    }
}

// A batch of 64 live blocks per round: exercises the free stacks more like a
// real host than a single pair does.
template <bench::Allocator (*Get)()> void BM_Batch(benchmark::State& state) {
    const bench::Allocator a = Get();
    if (!a) {
        state.SkipWithError("allocator not available");
        return;
    }
    if (state.threads() > 1) threadStarted = true;
    const auto n = static_cast<std::size_t>(state.range(0));
    void* blocks[64];
    for (auto _ : state) {
        for (void*& b : blocks)
            b = a.zalloc(n);
        benchmark::DoNotOptimize(blocks);
        for (void* b : blocks)
            a.free(b);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

// Names are workload/implementation/argument, so reports can line up docrt
// with each peer on the same workload. Every unthreaded row comes first.
#define PAIR_BENCH(get, impl, process, label)                                                      \
    BENCHMARK(BM_Pair<get, process>)                                                               \
        ->Name("zalloc_free_pair/" impl "/" label)                                                 \
        ->Arg(16)                                                                                  \
        ->Arg(64)                                                                                  \
        ->Arg(256)                                                                                 \
        ->Arg(1024)
PAIR_BENCH(docrtAllocator, "docrt", Process::Unthreaded, "unthreaded");
PAIR_BENCH(bench::glibc, "glibc", Process::Unthreaded, "unthreaded");
PAIR_BENCH(bench::mimalloc, "mimalloc", Process::Unthreaded, "unthreaded");
PAIR_BENCH(docrtAllocator, "docrt", Process::Threaded, "threaded");
PAIR_BENCH(bench::glibc, "glibc", Process::Threaded, "threaded");
PAIR_BENCH(bench::mimalloc, "mimalloc", Process::Threaded, "threaded");

#define BATCH_BENCH(get, impl)                                                                     \
    BENCHMARK(BM_Batch<get>)->Name("zalloc_free_batch64/" impl)->Arg(16)->Arg(256);                \
    BENCHMARK(BM_Batch<get>)                                                                       \
        ->Name("zalloc_free_threads/" impl)                                                        \
        ->Arg(64)                                                                                  \
        ->ThreadRange(1, 8)                                                                        \
        ->Threads(16)                                                                              \
        ->UseRealTime()
BATCH_BENCH(docrtAllocator, "docrt");
BATCH_BENCH(bench::glibc, "glibc");
BATCH_BENCH(bench::mimalloc, "mimalloc");

// The threads table: each thread keeps 16 blocks live and replaces one per
// step (frees it, allocates a zero-filled block in its place); one step is
// one item. Sizes are 16 to 255 bytes, spread over the pool classes of 16 to
// 256 bytes ("mixed"), or always 64 bytes (one class); "mixed_work" also
// fills each new block and then works for about 3 us (on the machine of
// docs/performance.md) before the next step, as a host does between its
// allocations: there the threads should run side by side. mimalloc's blocks
// are zero-filled with memset after mi_malloc, as a host using it would do
// to get what docrt hands out.
//
// The threads are this benchmark's own, not Google Benchmark's: its threads
// each stop their clock when they finish their share and the figure is the
// mean of those clocks, which rewards a lock that lets one thread finish
// before the others start. Here every round gives each thread the same
// number of steps and is timed from the first thread's start to the last
// thread's end: total steps over wall time.
void* mimallocPlusMemset(std::size_t n) {
    static auto* const mallocFn =
        reinterpret_cast<void* (*)(std::size_t)>(bench::symbol("libmimalloc.so.2", "mi_malloc"));
    void* p = mallocFn(n);
    if (p) std::memset(p, 0, n);
    return p;
}

bench::Allocator mimallocWithMemset() {
    bench::Allocator a = bench::mimalloc();
    if (a) a.zalloc = &mimallocPlusMemset;
    return a;
}

enum class Sizes { Mixed, One, MixedWork };

constexpr std::size_t kLive = 16;

struct Replacer {
    bench::Allocator a;
    bool work;
    std::size_t sizes[256];
    void* live[kLive];
    std::size_t step = 0;

    Replacer(bench::Allocator alloc, Sizes s, unsigned seed)
        : a(alloc), work(s == Sizes::MixedWork) {
        // A small generator seeded by the thread: every run replays the
        // same sizes.
        std::uint32_t x = 2463534242u + seed * 7919u;
        for (std::size_t& n : sizes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            n = s == Sizes::One ? 64 : 16 + x % 240;
        }
        for (std::size_t i = 0; i < kLive; ++i)
            live[i] = a.zalloc(sizes[i]);
    }
    ~Replacer() {
        for (void* p : live)
            a.free(p);
    }
    Replacer(const Replacer&) = delete;
    Replacer& operator=(const Replacer&) = delete;

    void run(std::size_t steps) {
        for (std::size_t i = 0; i < steps; ++i, ++step) {
            const std::size_t slot = step % kLive;
            a.free(live[slot]);
            live[slot] = a.zalloc(sizes[step % 256]);
            benchmark::DoNotOptimize(live[slot]);
            if (work) {
                std::memset(live[slot], 0x5A, sizes[step % 256]);
                auto x = static_cast<std::uint32_t>(step);
                for (int w = 0; w < 3000; ++w)
                    x = x * 1664525u + 1013904223u;
                benchmark::DoNotOptimize(x);
            }
        }
    }
};

// Worker threads that run rounds of steps on command.
class Team {
  public:
    Team(int threads, bench::Allocator a, Sizes s) {
        threadStarted = true;
        for (int t = 0; t < threads; ++t)
            workers_.emplace_back([this, t, a, s] { work(t, a, s); });
    }
    ~Team() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            quit_ = true;
            ++round_;
        }
        wake_.notify_all();
        for (auto& w : workers_)
            w.join();
    }
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;

    // Seconds from the first start to the last end of a round of `steps`
    // steps on every thread.
    double round(std::size_t steps) {
        std::unique_lock<std::mutex> hold(mutex_);
        steps_ = steps;
        arrived_ = 0;
        pending_ = static_cast<int>(workers_.size());
        first_ = Clock::time_point::max();
        last_ = Clock::time_point::min();
        ++round_;
        wake_.notify_all();
        done_.wait(hold, [this] { return pending_ == 0; });
        return std::chrono::duration<double>(last_ - first_).count();
    }

  private:
    using Clock = std::chrono::steady_clock;

    void work(int t, bench::Allocator a, Sizes s) {
        Replacer r(a, s, static_cast<unsigned>(t));
        std::uint64_t seen = 0;
        for (;;) {
            std::size_t steps;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                wake_.wait(hold, [&] { return round_ != seen; });
                seen = round_;
                if (quit_) return;
                steps = steps_;
            }
            // Start together: wait (yielding, for the oversubscribed case)
            // until every thread of the round is awake.
            const int n = static_cast<int>(workers_.size());
            arrived_.fetch_add(1);
            while (arrived_.load() < n)
                std::this_thread::yield();
            const Clock::time_point start = Clock::now();
            r.run(steps);
            const Clock::time_point end = Clock::now();
            std::lock_guard<std::mutex> hold(mutex_);
            if (start < first_) first_ = start;
            if (end > last_) last_ = end;
            if (--pending_ == 0) done_.notify_one();
        }
    }

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::uint64_t round_ = 0;
    bool quit_ = false;
    std::size_t steps_ = 0;
    std::atomic<int> arrived_{0};
    int pending_ = 0;
    Clock::time_point first_, last_;
};

template <bench::Allocator (*Get)(), Sizes S> void BM_Replace(benchmark::State& state) {
    const bench::Allocator a = Get();
    if (!a) {
        state.SkipWithError("allocator not available");
        return;
    }
    const auto threads = static_cast<int>(state.range(0));
    // Per thread and round: a round takes 10 to 100 ms.
    const std::size_t steps = S == Sizes::MixedWork ? 20000 : 500000;
    Team team(threads, a, S);
    for (auto _ : state)
        state.SetIterationTime(team.round(steps));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * threads *
                            static_cast<std::int64_t>(steps));
}

#define REPLACE_BENCH(get, impl, sizes, label)                                                     \
    BENCHMARK(BM_Replace<get, sizes>)                                                              \
        ->Name("zalloc_replace_threads/" impl "/" label)                                           \
        ->ArgName("threads")                                                                       \
        ->Arg(1)                                                                                   \
        ->Arg(2)                                                                                   \
        ->Arg(4)                                                                                   \
        ->Arg(8)                                                                                   \
        ->Arg(16)                                                                                  \
        ->UseManualTime()
REPLACE_BENCH(docrtAllocator, "docrt", Sizes::Mixed, "mixed");
REPLACE_BENCH(bench::glibc, "glibc", Sizes::Mixed, "mixed");
REPLACE_BENCH(mimallocWithMemset, "mimalloc", Sizes::Mixed, "mixed");
REPLACE_BENCH(docrtAllocator, "docrt", Sizes::One, "64");
REPLACE_BENCH(bench::glibc, "glibc", Sizes::One, "64");
REPLACE_BENCH(mimallocWithMemset, "mimalloc", Sizes::One, "64");
REPLACE_BENCH(docrtAllocator, "docrt", Sizes::MixedWork, "mixed_work");
REPLACE_BENCH(bench::glibc, "glibc", Sizes::MixedWork, "mixed_work");
REPLACE_BENCH(mimallocWithMemset, "mimalloc", Sizes::MixedWork, "mixed_work");

long residentBytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

// Resident bytes per live 16-byte block, measured in a child process.
double bytesPerBlock(bench::Allocator a) {
    constexpr std::size_t kBlocks = 1000000;
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<void*> blocks(kBlocks);
        a.free(a.zalloc(16)); // let the allocator set itself up first
        const long before = residentBytes();
        for (void*& b : blocks)
            b = a.zalloc(16);
        const double perBlock = double(residentBytes() - before) / double(kBlocks);
        ssize_t ignored = write(fds[1], &perBlock, sizeof perBlock);
        (void)ignored;
        _exit(0);
    }
    double perBlock = -1;
    if (read(fds[0], &perBlock, sizeof perBlock) != sizeof perBlock) perBlock = -1;
    close(fds[0]);
    close(fds[1]);
    waitpid(pid, nullptr, 0);
    return perBlock;
}

template <bench::Allocator (*Get)()> void BM_PeakMemory(benchmark::State& state) {
    const bench::Allocator a = Get();
    if (!a) {
        state.SkipWithError("allocator not available");
        return;
    }
    double perBlock = 0;
    for (auto _ : state)
        perBlock = bytesPerBlock(a);
    state.counters["bytes_per_16B_block"] = perBlock;
}
BENCHMARK(BM_PeakMemory<docrtAllocator>)->Name("live_1M_16B_blocks/docrt")->Iterations(1);
BENCHMARK(BM_PeakMemory<bench::glibc>)->Name("live_1M_16B_blocks/glibc")->Iterations(1);
BENCHMARK(BM_PeakMemory<bench::mimalloc>)->Name("live_1M_16B_blocks/mimalloc")->Iterations(1);

// Raw routines. Sources and destinations are distinct buffers for copy and
// fill, and overlap by 1 byte of shift for move.
struct Buffers {
    std::vector<unsigned char> a, b;
    explicit Buffers(std::size_t n) : a(n + 64, 1), b(n + 64, 2) {}
};

void BM_CopyDocrt(benchmark::State& state) {
    const auto n = static_cast<ULONG>(state.range(0));
    Buffers buf(n);
    for (auto _ : state) {
        mki_CopyMemory(buf.b.data(), buf.a.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * n);
}
void BM_CopyMemcpy(benchmark::State& state) {
    auto n = static_cast<std::size_t>(state.range(0));
    Buffers buf(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(n);
        std::memcpy(buf.b.data(), buf.a.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(n));
}
void BM_MoveDocrt(benchmark::State& state) {
    const auto n = static_cast<ULONG>(state.range(0));
    Buffers buf(n);
    for (auto _ : state) {
        mki_MoveMemory(buf.a.data() + 1, buf.a.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * n);
}
void BM_MoveMemmove(benchmark::State& state) {
    auto n = static_cast<std::size_t>(state.range(0));
    Buffers buf(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(n);
        std::memmove(buf.a.data() + 1, buf.a.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(n));
}
void BM_FillDocrt(benchmark::State& state) {
    const auto n = static_cast<ULONG>(state.range(0));
    Buffers buf(n);
    for (auto _ : state) {
        mki_FillMemory(buf.b.data(), n, 0x5A);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * n);
}
void BM_FillMemset(benchmark::State& state) {
    auto n = static_cast<std::size_t>(state.range(0));
    Buffers buf(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(n);
        std::memset(buf.b.data(), 0x5A, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(n));
}
// Copies and moves also at 100 to 256 bytes, just past the inline sizes.
#define ROUTINE_BENCH(fn, label) BENCHMARK(fn)->Name(label)->Arg(64)->Arg(4096)->Arg(1 << 20)
#define COPY_BENCH(fn, label)                                                                      \
    BENCHMARK(fn)->Name(label)->Arg(64)->Arg(100)->Arg(128)->Arg(200)->Arg(256)->Arg(4096)->Arg(   \
        1 << 20)
COPY_BENCH(BM_CopyDocrt, "copy/docrt");
COPY_BENCH(BM_CopyMemcpy, "copy/memcpy");
COPY_BENCH(BM_MoveDocrt, "move/docrt");
COPY_BENCH(BM_MoveMemmove, "move/memmove");
ROUTINE_BENCH(BM_FillDocrt, "fill/docrt");
ROUTINE_BENCH(BM_FillMemset, "fill/memset");

} // namespace

BENCHMARK_MAIN();
