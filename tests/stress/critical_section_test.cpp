// The platform's recursive critical sections, as the library uses them:
// recursion, TryEnter against another owner, and exclusivity with sleeping
// waiters under heavy contention (more threads than cores, sections held
// long enough now and then that waiters go to sleep). A lost wake-up shows
// as a hang, a broken exclusion as a wrong count.
#include "platform/win32_api.h"
#if !defined(_WIN32)
#include "platform/posix/critical_section.h"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <thread>
#include <vector>

namespace {

struct Section {
    CRITICAL_SECTION cs;
    Section() { InitializeCriticalSection(&cs); }
    ~Section() { DeleteCriticalSection(&cs); }
};

TEST(CriticalSection, IsRecursiveAndRefusesOtherThreadsUntilFullyLeft) {
    Section s;
    EnterCriticalSection(&s.cs);
    EXPECT_TRUE(TryEnterCriticalSection(&s.cs));
    EnterCriticalSection(&s.cs);
    auto tryFromAnotherThread = [&s] {
        BOOL took = FALSE;
        std::thread([&] {
            took = TryEnterCriticalSection(&s.cs);
            if (took) LeaveCriticalSection(&s.cs);
        }).join();
        return took != FALSE;
    };
    LeaveCriticalSection(&s.cs);
    LeaveCriticalSection(&s.cs);
    EXPECT_FALSE(tryFromAnotherThread()); // still held once
    LeaveCriticalSection(&s.cs);
    EXPECT_TRUE(tryFromAnotherThread());
}

TEST(CriticalSection, ExcludesAndWakesEveryWaiterUnderOversubscription) {
#if !defined(_WIN32)
    std::printf("critical sections use the %s protocol\n",
                docrt::posix::criticalSectionsUseMembarrier() ? "membarrier" : "compatible");
#endif
    Section s;
    const int threads = static_cast<int>(
        4 * (std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 4));
    constexpr int kRounds = 3000;
    long counter = 0; // guarded by the section only
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const bool viaTry = (i + t) % 7 == 0;
                if (!viaTry || !TryEnterCriticalSection(&s.cs)) EnterCriticalSection(&s.cs);
                if (inside.fetch_add(1) != 0) overlap = true;
                ++counter;
                // Now and then hold the section long enough that the others
                // stop spinning and sleep.
                if ((i + t) % 500 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                inside.fetch_sub(1);
                LeaveCriticalSection(&s.cs);
            }
        });
    }
    for (auto& th : pool)
        th.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(counter, static_cast<long>(threads) * kRounds);
}

} // namespace
