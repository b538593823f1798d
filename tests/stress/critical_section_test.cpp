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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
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

// Every way the library's threads use a section, at once, for a bounded
// time (DOCRT_STRESS_SECONDS sets it, 2 s by default; a long run of the
// hand-over protocol is e.g. DOCRT_STRESS_SECONDS=600): back-to-back runs of
// entries by one thread (its waiters watch from afar and take over after a
// while), entries between short pieces of work (waiters take turns),
// sections held for long (waiters sleep), nested entries and TryEnter. A
// thread joins and leaves the mix now and then. Waiters' safety time limit
// is raised far above the longest wait allowed, so that a lost wake-up
// shows as a wait that long.
TEST(CriticalSection, HandsOverAndWakesUnderEveryKindOfUse) {
    using Clock = std::chrono::steady_clock;
    const char* seconds = std::getenv("DOCRT_STRESS_SECONDS");
    const auto duration = std::chrono::milliseconds(1000 * (seconds ? std::atoi(seconds) : 2));
    const auto longestAllowed = std::chrono::seconds(5);
#if !defined(_WIN32)
    docrt::posix::setCriticalSectionSleeperLimit(60000000000L);
#endif
    Section s;
    const unsigned cores = std::max(4u, std::thread::hardware_concurrency());
    const int threads = static_cast<int>(std::min(32u, 2 * cores));
    long counter = 0; // guarded by the section only
    std::atomic<long> entries{0};
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::atomic<long long> longestWaitNs{0};
    const Clock::time_point end = Clock::now() + duration;

    auto enter = [&](std::mt19937& rng) {
        const Clock::time_point before = Clock::now();
        if (rng() % 8 != 0 || !TryEnterCriticalSection(&s.cs)) EnterCriticalSection(&s.cs);
        const long long waited =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before).count();
        long long longest = longestWaitNs.load();
        while (waited > longest && !longestWaitNs.compare_exchange_weak(longest, waited)) {
        }
        if (inside.fetch_add(1) != 0) overlap = true;
        ++counter;
    };
    auto leave = [&] {
        inside.fetch_sub(1);
        LeaveCriticalSection(&s.cs);
        ++entries;
    };
    auto spin = [](std::chrono::nanoseconds d) {
        const Clock::time_point until = Clock::now() + d;
        while (Clock::now() < until) {
        }
    };
    // One thread's share: a random mix of the kinds of use until `stop`.
    auto work = [&](unsigned seed, Clock::time_point stop) {
        std::mt19937 rng(seed);
        while (Clock::now() < stop) {
            switch (rng() % 8) {
            case 0: // a run of entries back to back
                for (int i = 0, n = 1000 + static_cast<int>(rng() % 10000); i < n; ++i) {
                    enter(rng);
                    leave();
                }
                break;
            case 1: // held long: the others sleep
                enter(rng);
                std::this_thread::sleep_for(std::chrono::microseconds(50 + rng() % 400));
                leave();
                break;
            case 2: // nested, and busy inside
                enter(rng);
                EnterCriticalSection(&s.cs);
                EXPECT_TRUE(TryEnterCriticalSection(&s.cs));
                spin(std::chrono::nanoseconds(rng() % 5000));
                LeaveCriticalSection(&s.cs);
                LeaveCriticalSection(&s.cs);
                leave();
                break;
            default: // entries between pieces of work
                for (int i = 0; i < 100; ++i) {
                    enter(rng);
                    leave();
                    spin(std::chrono::nanoseconds(rng() % 20000));
                }
                break;
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            // Each slot runs a few threads one after another.
            unsigned seed = static_cast<unsigned>(t) * 7919u + 1;
            while (Clock::now() < end) {
                const Clock::time_point stop = std::min(end, Clock::now() + duration / 4);
                std::thread(work, seed++, stop).join();
            }
        });
    }
    for (auto& th : pool)
        th.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(counter, entries.load());
    EXPECT_GT(entries.load(), threads);
    EXPECT_LT(longestWaitNs.load(),
              std::chrono::duration_cast<std::chrono::nanoseconds>(longestAllowed).count());
#if !defined(_WIN32)
    docrt::posix::setCriticalSectionSleeperLimit(20000000L);
#endif
}

} // namespace
