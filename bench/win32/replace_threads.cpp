// The memory manager's threads table on Windows (run under Wine): each
// thread keeps 16 blocks live and replaces one per step (frees it, allocates
// a zero-filled block in its place), one step being one item; sizes 16 to
// 255 bytes ("mixed") or always 64 bytes; 1, 2, 4, 8 and 16 threads. Every
// round gives each thread the same number of steps and is timed from the
// first thread's start to the last thread's end. The peers are the system's
// zero-filled allocations: HeapAlloc with HEAP_ZERO_MEMORY on the process
// heap, and the C run-time's calloc. Google Benchmark is not built for the
// Windows targets, and the Microsoft-ABI build has no C++ run-time, so this
// is a plain program: no static objects with constructors, Win32 threads.
//
//   replace_threads [steps per thread and round, default 200000] [rounds, default 5]
//                   [most threads, default 16]
//
// prints, per workload and thread count, the median of the rounds in
// millions of steps per second, docrt's ratio to each peer, and docrt's
// total against its own single thread.
#include <docrt/memory.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct Allocator {
    const char* name;
    void* (*zalloc)(size_t);
    void (*release)(void*);
};

void* docrtZalloc(size_t n) {
    return MKallocI(static_cast<ULONG>(n), 255);
}
void docrtFree(void* p) {
    MKfree(p);
}
void* heapZalloc(size_t n) {
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, n);
}
void heapFree(void* p) {
    HeapFree(GetProcessHeap(), 0, p);
}
void* crtZalloc(size_t n) {
    return calloc(1, n);
}
void crtFree(void* p) {
    free(p);
}

const Allocator kAllocators[] = {
    {"docrt", &docrtZalloc, &docrtFree},
    {"HeapAlloc", &heapZalloc, &heapFree},
    {"calloc", &crtZalloc, &crtFree},
};
constexpr int kAllocatorCount = 3;
const int kThreadCounts[] = {1, 2, 4, 8, 16};
constexpr int kThreadCountCount = 5;
constexpr int kMaxThreads = 16;
constexpr int kMaxRounds = 15;
constexpr int kLive = 16;

struct Worker {
    const Allocator* a;
    bool mixed;
    unsigned seed;
    unsigned long steps;
    volatile LONG* arrived;
    LONG threads;
    LARGE_INTEGER start, end;
};

DWORD WINAPI work(LPVOID parameter) {
    Worker* w = static_cast<Worker*>(parameter);
    size_t sizes[256];
    unsigned x = 2463534242u + w->seed * 7919u;
    for (size_t& n : sizes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        n = w->mixed ? 16 + x % 240 : 64;
    }
    void* live[kLive];
    for (int i = 0; i < kLive; ++i)
        live[i] = w->a->zalloc(sizes[i]);
    // Start together.
    InterlockedIncrement(w->arrived);
    while (*w->arrived < w->threads)
        SwitchToThread();
    QueryPerformanceCounter(&w->start);
    for (unsigned long step = 0; step < w->steps; ++step) {
        const unsigned long slot = step % kLive;
        w->a->release(live[slot]);
        live[slot] = w->a->zalloc(sizes[step % 256]);
    }
    QueryPerformanceCounter(&w->end);
    for (void* p : live)
        w->a->release(p);
    return 0;
}

// Millions of steps per second of one round.
double timeRound(const Allocator* a, bool mixed, int threads, unsigned long steps) {
    static Worker workers[kMaxThreads];
    HANDLE handles[kMaxThreads];
    volatile LONG arrived = 0;
    for (int t = 0; t < threads; ++t) {
        workers[t] = Worker{a, mixed, static_cast<unsigned>(t), steps, &arrived, threads, {}, {}};
        handles[t] = CreateThread(nullptr, 0, &work, &workers[t], 0, nullptr);
        if (!handles[t]) return 0;
    }
    WaitForMultipleObjects(static_cast<DWORD>(threads), handles, TRUE, INFINITE);
    LONGLONG first = workers[0].start.QuadPart, last = workers[0].end.QuadPart;
    for (int t = 0; t < threads; ++t) {
        CloseHandle(handles[t]);
        if (workers[t].start.QuadPart < first) first = workers[t].start.QuadPart;
        if (workers[t].end.QuadPart > last) last = workers[t].end.QuadPart;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const double seconds =
        static_cast<double>(last - first) / static_cast<double>(frequency.QuadPart);
    return static_cast<double>(threads) * static_cast<double>(steps) / seconds / 1e6;
}

int byValue(const void* a, const void* b) {
    const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

double median(const Allocator* a, bool mixed, int threads, unsigned long steps, int rounds) {
    double figures[kMaxRounds];
    for (int r = 0; r < rounds; ++r)
        figures[r] = timeRound(a, mixed, threads, steps);
    qsort(figures, static_cast<size_t>(rounds), sizeof figures[0], &byValue);
    return figures[rounds / 2];
}

} // namespace

int main(int argc, char** argv) {
    const unsigned long steps = argc > 1 ? strtoul(argv[1], nullptr, 10) : 200000;
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    if (rounds < 1) rounds = 1;
    if (rounds > kMaxRounds) rounds = kMaxRounds;
    const int mostThreads = argc > 3 ? atoi(argv[3]) : kMaxThreads;
    printf("steps per thread and round: %lu, rounds: %d; M steps/s, median of the rounds\n", steps,
           rounds);
    printf("| sizes | threads | docrt | HeapAlloc | calloc | docrt vs HeapAlloc | docrt vs calloc "
           "| docrt vs its 1 thread |\n|---|---|---|---|---|---|---|---|\n");
    for (int mixed = 1; mixed >= 0; --mixed) {
        double single = 0;
        for (int c = 0; c < kThreadCountCount; ++c) {
            const int threads = kThreadCounts[c];
            if (threads > mostThreads) break;
            double figure[kAllocatorCount];
            for (int i = 0; i < kAllocatorCount; ++i)
                figure[i] = median(&kAllocators[i], mixed != 0, threads, steps, rounds);
            if (threads == 1) single = figure[0];
            printf("| %s | %d | %.3g | %.3g | %.3g | %.2f | %.2f | %.2f |\n",
                   mixed ? "16-255" : "64", threads, figure[0], figure[1], figure[2],
                   figure[0] / figure[1], figure[0] / figure[2], figure[0] / single);
            fflush(stdout);
        }
    }
    return 0;
}
