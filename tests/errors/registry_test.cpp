// The facility registry on a registry of the test's own, so that "before the
// first registration" and growth failures can be seen from a known state.
#include "errors/format.h"
#include "errors/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/fault.h"

namespace {

using docrt::errors::FacilityEntry;
using docrt::errors::Registry;

// Each test runs on its own fixture object, so no registration carries over from one test to the
// next. SetUp and TearDown bracket the test body with construct() and destroy().
class FreshRegistry : public ::testing::Test {
  protected:
    void SetUp() override { registry.construct(); }
    void TearDown() override { registry.destroy(); }

    // Returns formatError's result unchanged. As the tests pin it down, that is the text's length
    // with its terminating zero, 0 when nothing is found, and a negative value for a foreign code.
    LONG format(ECode code, ErrLookupType kind, char* buffer, LONG size) {
        return docrt::errors::formatError(registry, code, kind, buffer, size);
    }
    // The buffer starts zeroed and the result of format is dropped, so a lookup that writes
    // nothing comes back as an empty string.
    std::string text(ECode code, ErrLookupType kind) {
        char buffer[128] = {};
        format(code, kind, buffer, sizeof buffer);
        return buffer;
    }
    // Copies the registry's content out through snapshot. The 256 slots exceed the 65 entries of
    // the largest test here, and the resize cuts the vector to the count snapshot returned.
    std::vector<FacilityEntry> entries() {
        std::vector<FacilityEntry> out(256);
        const ULONG n = registry.snapshot(out.data(), static_cast<ULONG>(out.size()));
        out.resize(n);
        return out;
    }
    std::vector<ULONG> facilities() {
        std::vector<ULONG> out;
        for (const FacilityEntry& e : entries())
            out.push_back(e.facility);
        return out;
    }

    // Usable only between construct() and destroy(); the braces merely value-initialise it.
    Registry registry{};
};

// The rows are deliberately unsorted. Code 7 appears twice to show which row wins, and code 1 also
// exists in the common table to show which table is asked first.
const ZQ_ECodeDescription kHostTable[] = {
    {7, "first seven"},
    {42, "the answer"},
    {7, "second seven"},
    {1, "host's own invalid argument"},
};

TEST_F(FreshRegistry, BeforeAnyRegistrationOnlyTheCommonTableAnswers) {
    char buffer[64];
    // The fill tells an untouched buffer from one that received an empty string: a lookup that
    // finds nothing must not write even a terminator.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(format(docrt::kErrIOInvalidSeekMode, errLookupFacility, buffer, 64), 0);
    EXPECT_EQ(buffer[0], '#');
    // This message belongs to the frame buffer facility's own table, so it stays unknown until the
    // built-ins are entered.
    EXPECT_EQ(format(docrt::kErrFBTooManyRectangles, errLookupMessage, buffer, 64), 0);
    // 17 characters and the terminating zero make 18.
    EXPECT_EQ(format(docrt::kErrIOInvalidSeekMode, errLookupMessage, buffer, 64), 18);
    EXPECT_STREQ(buffer, "Invalid seek mode");
    // Unregistering and looking up do not enter the built-ins.
    registry.remove(2);
    EXPECT_TRUE(entries().empty());
}

TEST_F(FreshRegistry, FirstRegistrationEntersTheBuiltinsSorted) {
    // Static because the registry keeps the pointer instead of copying the text, so the name has
    // to outlive the test body.
    static const char name[] = "Host";
    registry.add(7, nullptr, 0, name);
    // Five entries are built in; the host's 7 is placed between 2 and 13, not appended.
    EXPECT_EQ(facilities(), (std::vector<ULONG>{0, 1, 2, 7, 13, 500}));
    EXPECT_EQ(text(docrt::kErrIOInvalidSeekMode, errLookupFacility), "IO subsystem");
    // A null buffer of size 0 only asks for the size needed: 12 characters plus the zero.
    EXPECT_EQ(format(docrt::kErrIOInvalidSeekMode, errLookupFacility, nullptr, 0), 13);
    EXPECT_EQ(text(docrt::kErrFBTooManyRectangles, errLookupMessage),
              "Too many rectangles requested");
    EXPECT_EQ(text(docrt::makeECode(1, 7, 0), errLookupFacility), "Host");
}

TEST_F(FreshRegistry, StoresTheCallersPointers) {
    static const char name[] = "Host";
    registry.add(9, kHostTable, 4, name);
    const std::vector<FacilityEntry> all = entries();
    for (const FacilityEntry& e : all) {
        if (e.facility != 9) continue;
        // Compares addresses, not text: a copy with equal characters would fail here.
        EXPECT_EQ(e.name, name);
        EXPECT_EQ(e.table, kHostTable);
        EXPECT_EQ(e.count, 4u);
    }
}

TEST_F(FreshRegistry, HostTableLookups) {
    static const char name[] = "Host";
    registry.add(9, kHostTable, 4, name);
    // The first of two rows for the same code wins.
    EXPECT_EQ(text(docrt::makeECode(2, 9, 7), errLookupMessage), "first seven");
    // The facility's own row comes before the common table's.
    EXPECT_EQ(text(docrt::makeECode(2, 9, 1), errLookupMessage), "host's own invalid argument");
    // A code missing from the facility's table falls back to the common table.
    EXPECT_EQ(text(docrt::makeECode(2, 9, 1003), errLookupMessage), "Buffer is too small");
    // Found nowhere.
    EXPECT_EQ(format(docrt::makeECode(2, 9, 9999), errLookupMessage, nullptr, 0), 0);
    // A foreign value of the same facility is still looked up, and negated.
    const ECode foreign = static_cast<ECode>(0x80090000u | 42u);
    // "the answer" has 10 characters, 11 with the zero, and the foreign value turns that into -11.
    EXPECT_EQ(format(foreign, errLookupMessage, nullptr, 0), -11);
    // A foreign value found nowhere gives -1, where the library's own code above gives 0.
    EXPECT_EQ(format(static_cast<ECode>(0x80090000u | 9999u), errLookupMessage, nullptr, 0), -1);
}

TEST_F(FreshRegistry, TableWithoutRowsOrNullTableUsesTheCommonTable) {
    static const char name[] = "Host";
    registry.add(9, nullptr, 5, name); // a count without a table is never read
    registry.add(10, kHostTable, 0, name);
    EXPECT_EQ(text(docrt::makeECode(2, 9, 1), errLookupMessage), "Invalid argument");
    EXPECT_EQ(text(docrt::makeECode(2, 10, 1), errLookupMessage), "Invalid argument");
}

TEST_F(FreshRegistry, BuiltinFacilityCannotBeReplacedByTheFirstRegistration) {
    static const char name[] = "Host frame buffer";
    // As the first registration, this enters the built-ins before the host's entry, so 13 is
    // already taken and the host's name and table are ignored.
    registry.add(13, kHostTable, 4, name);
    EXPECT_EQ(text(docrt::kErrFBTooManyRectangles, errLookupFacility), "Frame buffer");
    EXPECT_EQ(text(docrt::kErrFBTooManyRectangles, errLookupMessage),
              "Too many rectangles requested");
    EXPECT_EQ(text(docrt::makeECode(2, 13, 7), errLookupMessage), "Incompatible file format");
}

TEST_F(FreshRegistry, BuiltinFacilityIsReplacedAfterUnregistering) {
    static const char other[] = "Other";
    static const char name[] = "Host frame buffer";
    // Any registration will do here: it enters the built-ins, so that the removal of 13 has
    // something to remove. Without it, the add of 13 would be the first registration and lose to
    // the built-in entry.
    registry.add(100, nullptr, 0, other);
    registry.remove(13);
    registry.add(13, kHostTable, 4, name);
    EXPECT_EQ(text(docrt::kErrFBTooManyRectangles, errLookupFacility), "Host frame buffer");
    EXPECT_EQ(text(docrt::makeECode(2, 13, 7), errLookupMessage), "first seven");
    // The built-in table left with its entry, and neither the host's table nor the common one has
    // this code.
    EXPECT_EQ(format(docrt::kErrFBTooManyRectangles, errLookupMessage, nullptr, 0), 0);
}

TEST_F(FreshRegistry, DuplicateRegistrationKeepsTheFirstAndAbsentRemovalIsHarmless) {
    static const char first[] = "First";
    static const char second[] = "Second";
    registry.add(50, nullptr, 0, first);
    // Facility 50 is taken, so neither the second name nor its table is stored.
    registry.add(50, kHostTable, 4, second);
    EXPECT_EQ(text(docrt::makeECode(2, 50, 0), errLookupFacility), "First");
    const std::vector<ULONG> before = facilities();
    registry.remove(51);
    EXPECT_EQ(facilities(), before);
    registry.remove(50);
    EXPECT_EQ(format(docrt::makeECode(2, 50, 0), errLookupFacility, nullptr, 0), 0);
}

TEST_F(FreshRegistry, ManyFacilitiesStaySortedThroughGrowthAndRemoval) {
    static const char name[] = "Host";
    // Registered out of order, past several growth steps.
    std::vector<ULONG> expected = {0, 1, 2, 13, 500};
    for (ULONG i = 0; i < 60; ++i) {
        // 37 and 60 share no factor, so the 60 steps give each facility from 20 to 79 exactly once
        // in scattered order: 20, 57, 34, 71 and so on.
        const ULONG f = 20 + (i * 37) % 60;
        registry.add(f, nullptr, 0, name);
        expected.push_back(f);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(facilities(), expected);
    // Drops the 30 even facilities from 20 to 78, leaving 35 of the 65 entries.
    for (ULONG f = 20; f < 80; f += 2)
        registry.remove(f);
    std::vector<ULONG> remaining;
    for (ULONG f : expected)
        if (f < 20 || f >= 80 || f % 2) remaining.push_back(f);
    EXPECT_EQ(facilities(), remaining);
}

TEST_F(FreshRegistry, FailedFirstGrowthLeavesBuiltinsPending) {
    static const char name[] = "Host";
    {
        // With true, the allocations after the first fail as well; otherwise the fallback to a
        // fresh array would let the growth succeed.
        docrt::test::FailAllocation fail(1, true);
        registry.add(60, nullptr, 0, name);
    }
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(format(docrt::kErrIOInvalidSeekMode, errLookupFacility, nullptr, 0), 0);
    // The next registration enters the built-ins after all.
    registry.add(61, nullptr, 0, name);
    // Facility 60 is absent: a registration that failed is dropped, not retried later.
    EXPECT_EQ(facilities(), (std::vector<ULONG>{0, 1, 2, 13, 61, 500}));
}

TEST_F(FreshRegistry, FailedGrowthLeavesTheRegistryAsItWas) {
    static const char name[] = "Host";
    for (ULONG f = 60; f < 63; ++f)
        registry.add(f, nullptr, 0, name); // 8 entries: full
    const std::vector<ULONG> before = facilities();
    ASSERT_EQ(before.size(), 8u);
    {
        docrt::test::FailAllocation fail(1, true);
        registry.add(70, nullptr, 0, name);
        // Shows that the add really tried to allocate, so the unchanged list below results from a
        // failed growth.
        EXPECT_GE(fail.calls(), 1);
    }
    EXPECT_EQ(facilities(), before);
    EXPECT_EQ(text(docrt::makeECode(2, 61, 0), errLookupFacility), "Host");
    // The same registration succeeds once memory is available again.
    registry.add(70, nullptr, 0, name);
    EXPECT_EQ(facilities().size(), 9u);
}

TEST_F(FreshRegistry, GrowthFallsBackToAFreshArray) {
    static const char name[] = "Host";
    for (ULONG f = 60; f < 63; ++f)
        registry.add(f, nullptr, 0, name);
    std::vector<ULONG> expected = facilities();
    {
        // Only the re-allocation fails; the fresh array is granted.
        docrt::test::FailAllocation fail(1);
        registry.add(70, nullptr, 0, name);
        // The re-allocation, the fresh array, and a new pool chunk for it
        // when the process has none of that size yet.
        EXPECT_GE(fail.calls(), 2);
    }
    // 70 belongs just before the last entry, 500.
    expected.insert(expected.end() - 1, 70);
    EXPECT_EQ(facilities(), expected);
}

} // namespace
