// Many threads allocating, resizing and freeing pooled blocks at once: no
// block may be handed out twice, and every new block must be zero-filled.
#include <docrt/memory.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace {

struct Live {
    unsigned char* block;
    ULONG size;
};

// An empty range counts as zeroed, which the resize step relies on when a block does not grow.
bool zeroed(const unsigned char* p, ULONG n) {
    for (ULONG i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Each thread fills its blocks with its own tag and looks for that tag before resizing or freeing
// them, so a block held by two threads shows up as a foreign byte.
TEST(PoolStress, EightThreadsNeverShareOrLoseZeroFill) {
    constexpr int kThreads = 8;
    constexpr int kSteps = 20000;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1);
            // Tags run from 1 to 8, never 0, so another block's leftover tag bytes cannot pass for
            // zero-fill.
            const auto tag = static_cast<unsigned char>(t + 1);
            std::vector<Live> live;
            for (int step = 0; step < kSteps; ++step) {
                const unsigned op = rng() % 4;
                // Half of the draws allocate, a quarter resize and a quarter free; an empty list
                // forces an allocation, which also keeps the modulo below from dividing by zero.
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
                            ++failures;
                            // The entry stays listed with its old block and size.
                            continue;
                        }
                        // Growing from 100 to 300 keeps 100 bytes and demands 200 zero bytes after
                        // them; shrinking demands none.
                        const ULONG kept = size < l.size ? size : l.size;
                        if (!zeroed(b + kept, size - kept)) ++failures;
                        for (ULONG j = 0; j < size; ++j)
                            b[j] = tag;
                        l = {b, size};
                    } else {
                        // l refers to live[i], so the block must be freed before the last entry
                        // overwrites it.
                        MKfree(l.block);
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

} // namespace
