// Eight threads registering, unregistering and formatting at once against the
// library's own registry: the array must stay sorted and whole, and no
// built-in facility may go missing. Facilities 300-379 belong to this test.
#include "errors/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Stresses the shared registry with threads that each register, look up and unregister facilities
// from a range of their own, so that every lookup has one right answer whatever the other threads
// do. A helper takes snapshots during and after the run and checks order, built-ins and the stored
// pointers. Failures are counted and the first reason kept, to be reported once the threads have
// joined.
constexpr int kThreads = 8;
constexpr int kPerThread = 10;
constexpr ULONG kFirst = 300;
constexpr int kRounds = 2000;

// Holds the names at fixed addresses for the whole run. The registry stores the pointers, and the
// snapshot check compares these very addresses.
struct Names {
    char text[kThreads * kPerThread][16];
    Names() {
        for (int i = 0; i < kThreads * kPerThread; ++i)
            std::snprintf(text[i], sizeof text[i], "Stress %lu",
                          static_cast<unsigned long>(kFirst + i));
    }
    const char* of(ULONG facility) const { return text[facility - kFirst]; }
};

const Names& names() {
    // Initialisation of a local static is thread-safe, so threads may make the first call at the
    // same time.
    static const Names n;
    return n;
}

const ZQ_ECodeDescription kStressTable[] = {{77, "stress seventy-seven"}};

bool reject(std::string* why, const char* text) {
    *why = text;
    return false;
}

// Sorted, no duplicates, every built-in present, every stress entry whole.
bool consistent(docrt::errors::Registry& registry, std::string* why) {
    docrt::errors::FacilityEntry entries[128];
    const ULONG n = registry.snapshot(entries, 128);
    // Tested before the loop, which would otherwise read past the array.
    if (n > 128) return reject(why, "too many entries");
    int builtins = 0;
    for (ULONG i = 0; i < n; ++i) {
        const auto& e = entries[i];
        // The >= rejects a duplicate as well as a wrong order.
        if (i > 0 && entries[i - 1].facility >= e.facility) return reject(why, "not sorted");
        for (const auto& b : docrt::errors::kBuiltinFacilities)
            if (b.facility == e.facility) {
                if (std::strcmp(b.name, e.name) != 0) return reject(why, "built-in torn");
                ++builtins;
            }
        if (e.facility >= kFirst && e.facility < kFirst + kThreads * kPerThread &&
            (e.name != names().of(e.facility) || e.table != kStressTable || e.count != 1))
            return reject(why, "entry torn");
    }
    if (builtins != 5) return reject(why, "built-in lost");
    return true;
}

TEST(RegistryStress, EightThreadsRegisterUnregisterAndFormat) {
    static const char anchorName[] = "Stress anchor";
    // This entry stays until the threads are done, so the built-ins are in place before the first
    // of them starts.
    RegisterFacilityErrorInfo(kFirst - 1, nullptr, 0, anchorName); // built-ins entered
    docrt::errors::Registry& registry = docrt::errors::libraryRegistry();
    std::atomic<int> failures{0};
    std::string firstFailure;
    std::atomic<bool> recorded{false};
    const auto fail = [&](const std::string& why) {
        // Only the thread that turns the flag from false to true writes the string, so no two
        // threads write it; it is read after the joins.
        if (!recorded.exchange(true)) firstFailure = why;
        ++failures;
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            char buffer[64];
            for (int round = 0; round < kRounds; ++round) {
                // Thread 3 in round 27 uses 300 + 30 + 7 = 337; no other thread touches 330 to
                // 339.
                const ULONG f = kFirst + static_cast<ULONG>(t * kPerThread + round % kPerThread);
                RegisterFacilityErrorInfo(f, kStressTable, 1, names().of(f));
                const ECode own = docrt::makeECode(docrt::kSeverityError, f, 77);
                if (FormatError(own, errLookupFacility, buffer, sizeof buffer) !=
                        static_cast<LONG>(std::strlen(names().of(f)) + 1) ||
                    std::strcmp(buffer, names().of(f)) != 0)
                    fail("own facility name");
                // "stress seventy-seven" has 20 characters, plus the terminator.
                if (FormatError(own, errLookupMessage, buffer, sizeof buffer) != 21)
                    fail("own message");
                if (FormatError(docrt::kErrFBTooManyRectangles, errLookupMessage, buffer,
                                sizeof buffer) != 30)
                    fail("frame-buffer message");
                if (FormatError(docrt::kErrIOInvalidSeekMode, errLookupFacility, buffer,
                                sizeof buffer) != 13)
                    fail("built-in facility name");
                if (round % 64 == 0) {
                    std::string why;
                    if (!consistent(registry, &why)) fail(why);
                }
                // Every third round leaves its entry in place, so a later round also registers a
                // facility that is already present, with the same pointers.
                if (round % 3 != 0) UnRegisterFacilityErrorInfo(f);
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0) << firstFailure;

    std::string why;
    EXPECT_TRUE(consistent(registry, &why)) << why;
    // Starts one below kFirst to take out the anchor too; facilities that are already gone are
    // simply passed over.
    for (ULONG f = kFirst - 1; f < kFirst + kThreads * kPerThread; ++f)
        UnRegisterFacilityErrorInfo(f);
    char buffer[64];
    for (ULONG f = kFirst - 1; f < kFirst + kThreads * kPerThread; ++f)
        EXPECT_EQ(FormatError(docrt::makeECode(2, f, 0), errLookupFacility, buffer, 64), 0) << f;
}

} // namespace
