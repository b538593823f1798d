// The two pieces of shared state, the memory manager's pools and the error
// registry, hammered from 16 threads for a bounded time (run under TSan in
// CI). Every block a thread holds is filled with the thread's own pattern and
// checked before it is resized or freed: a block handed out twice, a lost
// zero-fill or a torn registry entry shows as a wrong byte or a wrong text.
#include <docrt/errors.h>
#include <docrt/memory.h>

#include "memory/allocator_internal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 16;
constexpr auto kDuration = std::chrono::milliseconds(2000);

// Runs `body(thread index, stop flag)` on kThreads threads for kDuration.
template <typename Body> void hammer(Body body) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &stop, &body] { body(t, stop); });
    std::this_thread::sleep_for(kDuration);
    stop = true;
    for (auto& th : threads)
        th.join();
}

struct Held {
    unsigned char* p;
    ULONG size;
};

// The bytes a client may use: the pools serve a request of 0 with one byte.
ULONG usable(const void* block, ULONG size) {
    return size == 0 && docrt::mem::isPooled(block) ? 1 : size;
}

bool allOf(const unsigned char* p, ULONG n, unsigned char v) {
    for (ULONG i = 0; i < n; ++i)
        if (p[i] != v) return false;
    return true;
}

// Flags of every kind a host may use, automatic placement most often.
constexpr ULONG kFlags[] = {255, 255, 255, 4, 1, 2, 3, 0x800000FFu};

ULONG randomSize(std::mt19937& rng) {
    switch (rng() % 10) {
    case 0:
        return 1025 + rng() % 8000; // local memory
    case 1:
        return rng() % 8 == 0 ? 65520 + rng() % 40000 : 2000; // virtual memory, now and then
    default:
        return rng() % 1025; // the pools
    }
}

TEST(AllocatorStress, SixteenThreadsNeverShareABlockOrLoseZeroFill) {
    std::atomic<long> faults{0};
    std::atomic<long> operations{0};
    hammer([&](int t, const std::atomic<bool>& stop) {
        std::mt19937 rng(static_cast<unsigned>(t) * 2654435761u + 7);
        const auto tag = static_cast<unsigned char>(0x11 * (t % 15) + 1 + t / 15);
        std::vector<Held> held;
        long ops = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            ++ops;
            const unsigned op = rng() % 16;
            if (held.empty() || op < 6) {
                if (held.size() > 200) continue;
                const ULONG size = randomSize(rng);
                const ULONG flags = kFlags[rng() % 8];
                auto* p = static_cast<unsigned char*>(MKallocI(size, flags));
                if (!p || !allOf(p, size, 0)) {
                    ++faults;
                    continue;
                }
                const ULONG n = usable(p, size);
                std::memset(p, tag, n);
                held.push_back({p, n});
                continue;
            }
            const std::size_t i = rng() % held.size();
            Held& h = held[i];
            if (!allOf(h.p, h.size, tag)) ++faults;
            if (op < 11) {
                const ULONG size = randomSize(rng);
                const ULONG flags = rng() % 3 == 0 ? kFlags[rng() % 8] : 0;
                const bool wasPooled = docrt::mem::isPooled(h.p);
                auto* p = static_cast<unsigned char*>(MKreallocI(h.p, size, flags));
                if (!p) {
                    ++faults;
                    continue;
                }
                // A resize within the pools keeps the whole slot; other moves
                // copy the smaller of the two sizes.
                const ULONG n = usable(p, size);
                const ULONG limit = wasPooled ? n : size;
                const ULONG kept = limit < h.size ? limit : h.size;
                if (!allOf(p, kept, tag)) ++faults;
                // The grown part is zero, except after a resize in place in
                // virtual memory (only header blocks are resized in place
                // without zeroing; the pools and the heap stores zero).
                const bool maybeVirtualInPlace = p == h.p && !docrt::mem::isPooled(p) &&
                                                 static_cast<const unsigned char*>(p)[-16] == 3;
                if (!maybeVirtualInPlace && !allOf(p + kept, n - kept, 0)) ++faults;
                std::memset(p, tag, n);
                h = {p, n};
            } else if (op < 15) {
                MKfree(h.p);
                h = held.back();
                held.pop_back();
            } else {
                MKOptimizeSmallBlockUsage(0);
            }
        }
        for (const Held& h : held) {
            if (!allOf(h.p, h.size, tag)) ++faults;
            MKfree(h.p);
        }
        operations += ops;
    });
    EXPECT_EQ(faults.load(), 0);
    EXPECT_GT(operations.load(), kThreads);
    MKOptimizeSmallBlockUsage(0);
}

// Each thread owns a few facilities with a table of its own and registers,
// looks up and unregisters them while the others do the same; the texts it
// reads back must be its own. The built-in facilities stay readable.
TEST(RegistryStress, SixteenThreadsRegisterLookUpAndUnregister) {
    constexpr ULONG kPerThread = 6;
    constexpr ULONG kFirst = 200; // facilities 200 .. 295 (nine bits)
    struct Owned {
        std::string name;
        std::string message;
        ZQ_ECodeDescription row[2];
    };
    static Owned owned[kThreads][kPerThread];
    for (int t = 0; t < kThreads; ++t) {
        for (ULONG k = 0; k < kPerThread; ++k) {
            Owned& o = owned[t][k];
            o.name = "facility " + std::to_string(t) + "/" + std::to_string(k);
            o.message = "message of " + o.name;
            o.row[0] = {77, o.message.c_str()};
            o.row[1] = {78, "second row"};
        }
    }
    std::atomic<long> faults{0};
    hammer([&](int t, const std::atomic<bool>& stop) {
        std::mt19937 rng(static_cast<unsigned>(t) + 99);
        bool registered[kPerThread] = {};
        char buffer[64];
        while (!stop.load(std::memory_order_relaxed)) {
            const ULONG k = rng() % kPerThread;
            const ULONG facility = kFirst + static_cast<ULONG>(t) * kPerThread + k;
            const Owned& o = owned[t][k];
            const ECode code = docrt::makeECode(docrt::kSeverityError, facility, 77);
            switch (rng() % 4) {
            case 0:
                RegisterFacilityErrorInfo(facility, o.row, 2, o.name.c_str());
                registered[k] = true;
                break;
            case 1:
                UnRegisterFacilityErrorInfo(facility);
                registered[k] = false;
                break;
            default: {
                const LONG n = FormatError(code, errLookupFacility, buffer, sizeof buffer);
                const LONG m = FormatError(code, errLookupMessage, nullptr, 0);
                if (registered[k]) {
                    if (n != static_cast<LONG>(o.name.size() + 1) || o.name != buffer) ++faults;
                    if (m != static_cast<LONG>(o.message.size() + 1)) ++faults;
                } else if (n != 0) {
                    ++faults;
                }
                // A built-in facility, entered by the first registration.
                if (FormatError(docrt::kErrIOInvalidSeekMode, errLookupMessage, buffer,
                                sizeof buffer) != 18 ||
                    std::strcmp(buffer, "Invalid seek mode") != 0)
                    ++faults;
                break;
            }
            }
        }
        for (ULONG k = 0; k < kPerThread; ++k)
            UnRegisterFacilityErrorInfo(kFirst + static_cast<ULONG>(t) * kPerThread + k);
    });
    EXPECT_EQ(faults.load(), 0);
}

} // namespace
