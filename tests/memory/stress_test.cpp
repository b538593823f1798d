// Many threads allocating, resizing and freeing pooled blocks at once: no
// block may be handed out twice, and every new block must be zero-filled.
#include <docrt/memory.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

struct Live {
    unsigned char* block;
    ULONG size;
};

// An empty range counts as zeroed, which the resize check relies on when a block shrinks.
bool zeroed(const unsigned char* p, ULONG n) {
    for (ULONG i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Each thread fills its blocks with its own nonzero tag and checks the tag before resizing or
// freeing. A block given to two threads shows the wrong tag, and leftover data shows up as nonzero
// bytes in a new block.
TEST(PoolStress, EightThreadsNeverShareOrLoseZeroFill) {
    constexpr int kThreads = 8;
    constexpr int kSteps = 20000;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            // A fixed seed per thread repeats the same random numbers in each run; only the
            // interleaving of the threads varies.
            std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1);
            const auto tag = static_cast<unsigned char>(t + 1);
            std::vector<Live> live;
            for (int step = 0; step < kSteps; ++step) {
                // Values 0 and 1 allocate, 2 resizes and 3 frees, so the list gains about one
                // block every four steps and reaches some 5000 per thread.
                const unsigned op = rng() % 4;
                if (op < 2 || live.empty()) {
                    const ULONG size = rng() % 1024 + 1;
                    auto* b = static_cast<unsigned char*>(MKallocI(size, 255));
                    if (!b || !zeroed(b, size)) ++failures;
                    if (b) {
                        for (ULONG i = 0; i < size; ++i)
                            b[i] = tag;
                        live.push_back({b, size});
                    }
                } else {
                    const std::size_t i = rng() % live.size();
                    Live& l = live[i];
                    for (ULONG j = 0; j < l.size; ++j)
                        if (l.block[j] != tag) {
                            ++failures;
                            break;
                        }
                    if (op == 2) {
                        const ULONG size = rng() % 1024 + 1;
                        auto* b = static_cast<unsigned char*>(MKreallocI(l.block, size, 0));
                        if (!b) {
                            // The list still holds the old block, which stays subject to later
                            // checks and to the final free.
                            ++failures;
                            continue;
                        }
                        // Growing from 100 to 300 checks bytes 100 to 299 for zero. When
                        // shrinking, kept equals size and the checked length is 0.
                        const ULONG kept = size < l.size ? size : l.size;
                        if (!zeroed(b + kept, size - kept)) ++failures;
                        for (ULONG j = 0; j < size; ++j)
                            b[j] = tag;
                        l = {b, size};
                    } else {
                        MKfree(l.block);
                        // Moves the last entry into the gap, as order doesn't matter here.
                        live[i] = live.back();
                        live.pop_back();
                    }
                }
            }
            for (Live& l : live)
                MKfree(l.block);
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    MKOptimizeSmallBlockUsage(0);
}

// Host routines that use the memory manager themselves: the copy routine
// runs under the pools' lock when a pooled block moves to a larger class,
// the zero routine whenever a pooled block is freed.
std::atomic<int> nestedFaults{0};
// Set before the wrappers are installed, because the wrappers forward through them.
MKCopyMemoryRoutine hostCopySaved = nullptr;
MKZeroMemoryRoutine hostZeroSaved = nullptr;
void allocatingCopy(void* dest, const void* src, ULONG size) {
    void* scratch = MKallocI(200, 255); // another class than the blocks moved
    if (!scratch || !zeroed(static_cast<unsigned char*>(scratch), 200)) ++nestedFaults;
    MKfree(scratch);
    hostCopySaved(dest, src, size);
}
void allocatingZero(void* dest, ULONG size) {
    hostZeroSaved(dest, size);
    // Stops the recursion: the nested free comes back here with size 608 and allocates nothing
    // more.
    if (size != 608) MKfree(MKallocI(600, 255)); // whose free zeroes 608 bytes
}

TEST(PoolStress, HostRoutinesMayCallTheMemoryManagerFromManyThreads) {
    hostCopySaved = mki_CopyMemory;
    hostZeroSaved = mki_ZeroMemory;
    // Replaced before the threads start and restored after they are joined, so no worker sees the
    // pointers change.
    mki_CopyMemory = allocatingCopy;
    mki_ZeroMemory = allocatingZero;
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&faults, t] {
            for (int i = 0; i < 2000; ++i) {
                auto* p = static_cast<unsigned char*>(MKallocI(10, 255));
                if (!p) {
                    ++faults;
                    continue;
                }
                std::memset(p, t + 1, 10);
                auto* q = static_cast<unsigned char*>(MKreallocI(p, 40, 0)); // to class 40
                // q[9] is the last of the ten bytes written. The zero check starts at 12, the next
                // multiple of 4 after 10, and runs to 12 + 28 = 40.
                if (!q || q[9] != t + 1 || !zeroed(q + 12, 28)) ++faults;
                // If the resize returned null, the original block is the one to free.
                MKfree(q ? q : p);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    mki_CopyMemory = hostCopySaved;
    mki_ZeroMemory = hostZeroSaved;
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(nestedFaults.load(), 0);
}

} // namespace
