// String growth and registry growth with the Nth allocation failing (once,
// and from then on), for n = 1, 2, ... until the operation runs without a
// fault. A string that cannot grow reports E_OUTOFMEMORY and keeps its text;
// a registration that cannot grow the array changes nothing; both work again
// once memory is back.
#include <docrt/errors.h>
#include <docrt/strings.h>

#include "errors/registry.h"
#include "support/fault.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using docrt::test::FailNth;
using docrt::test::forEachFault;

constexpr LONG kOutOfMemory = static_cast<LONG>(0x8007000Eu);

std::string textOf(DString& s) {
    const char* p = s;
    return p ? std::string(p, s.GetLength()) : std::string();
}

struct StringOp {
    const char* name;
    std::function<LONG(DString&)> run;
    std::string expected; // the text after a success, from "0123456789"
    friend void PrintTo(const StringOp& o, std::ostream* os) { *os << o.name; }
};

const std::string kStart = "0123456789";
const std::string kLong(5000, 'L');

std::vector<StringOp> stringOps() {
    return {
        {"AppendGrows", [](DString& s) { return s.Append(kLong.c_str(), -1); }, kStart + kLong},
        {"AppendRepeated", [](DString& s) { return s.Append('x', 3000); },
         kStart + std::string(3000, 'x')},
        {"CopyGrows", [](DString& s) { return s.Copy(kLong.c_str(), 4000); },
         kLong.substr(0, 4000)},
        {"FillChar", [](DString& s) { return s.FillChar('f', 2500); }, std::string(2500, 'f')},
        {"ExpandTo", [](DString& s) { return s.ExpandTo(100000); }, kStart},
        {"Format",
         [](DString& s) {
             return s.Format("%s-%d-%s", kLong.c_str(), 42, kLong.c_str()) ? 0 : kOutOfMemory;
         },
         kLong + "-42-" + kLong},
    };
}

class StringFaults : public ::testing::TestWithParam<std::tuple<StringOp, bool>> {};

TEST_P(StringFaults, OutOfMemoryKeepsTheText) {
    const StringOp& op = std::get<0>(GetParam());
    const bool persistent = std::get<1>(GetParam());
    const int runs = forEachFault([&](int n) {
        DString s(kStart.c_str());
        FailNth fail(n, persistent);
        const LONG r = op.run(s);
        fail.disarm();
        if (r != 0) {
            EXPECT_TRUE(fail.fired()) << op.name << " n=" << n;
            EXPECT_EQ(r, kOutOfMemory) << op.name << " n=" << n;
            EXPECT_EQ(textOf(s), kStart) << op.name << " n=" << n;
        } else {
            EXPECT_EQ(textOf(s), op.expected) << op.name << " n=" << n;
        }
        // Usable again.
        const std::string before = textOf(s);
        EXPECT_EQ(s.Append("!", 1), 0);
        EXPECT_EQ(textOf(s), before + "!");
        return fail.fired();
    });
    EXPECT_GT(runs, 1) << op.name << " allocated nothing";
}

INSTANTIATE_TEST_SUITE_P(Growth, StringFaults,
                         ::testing::Combine(::testing::ValuesIn(stringOps()), ::testing::Bool()),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "Persistent" : "Once");
                         });

// Appending a piece of the string's own text when the storage must grow:
// the source lives in the storage being replaced.
TEST(StringFaults, AppendOfOwnTextThatGrows) {
    for (bool persistent : {false, true}) {
        const std::string start = std::string(15, 'a') + std::string(16, 'b'); // capacity 32
        forEachFault([&](int n) {
            DString s(start.c_str());
            FailNth fail(n, persistent);
            const LONG r = s.Append(static_cast<const char*>(s) + 13, 5);
            fail.disarm();
            EXPECT_EQ(textOf(s), r == 0 ? start + "aabbb" : start) << "n=" << n;
            if (r != 0) {
                EXPECT_EQ(r, kOutOfMemory);
            }
            return fail.fired();
        });
    }
}

// New strings (copies, concatenations, pieces, conversions) without memory
// are shorter or empty, never wrong, and the operands stay as they were.
TEST(StringFaults, NewStringsWithoutMemoryAreEmptyOrShort) {
    for (bool persistent : {false, true}) {
        forEachFault([&](int n) {
            DString a(kLong.c_str());
            DString b("tail");
            FailNth fail(n, persistent);
            DString copy(a);
            DString sum = a + b;
            DString left = a.Left(3000);
            DString mid = a.Mid(10, 2000);
            DStringW wide(kLong.c_str(), -1);
            fail.disarm();
            EXPECT_EQ(textOf(a), kLong);
            EXPECT_EQ(textOf(b), "tail");
            const std::string whole = kLong + "tail";
            EXPECT_EQ(whole.compare(0, sum.GetLength(), textOf(sum)), 0) << "n=" << n;
            EXPECT_EQ(kLong.compare(0, copy.GetLength(), textOf(copy)), 0) << "n=" << n;
            EXPECT_TRUE(textOf(left).empty() || textOf(left) == kLong.substr(2000)) << "n=" << n;
            EXPECT_TRUE(textOf(mid).empty() || textOf(mid) == kLong.substr(10, 2000));
            EXPECT_TRUE(wide.GetLength() == 0 || wide.GetLength() == kLong.size());
            if (!fail.fired()) {
                EXPECT_EQ(textOf(sum), whole);
                EXPECT_EQ(textOf(copy), kLong);
            }
            return fail.fired();
        });
    }
}

// Registrations into a registry of the test's own: the first one enters the
// built-in facilities with the caller's; later ones grow the array. A
// registration that fails for want of memory leaves every earlier entry and
// nothing else; the next one succeeds.
TEST(RegistryFaults, FailedGrowthChangesNothing) {
    using docrt::errors::FacilityEntry;
    using docrt::errors::Registry;
    static const ZQ_ECodeDescription kRows[] = {{5, "five"}};
    for (bool persistent : {false, true}) {
        forEachFault([&](int n) {
            Registry r{};
            r.construct();
            std::vector<ULONG> present;
            FailNth fail(n, persistent);
            for (ULONG f = 100; f < 140; ++f) {
                FacilityEntry before[64];
                const ULONG count = r.snapshot(before, 64);
                r.add(f, kRows, 1, "host");
                FacilityEntry after[64];
                const ULONG now = r.snapshot(after, 64);
                if (now == count) {
                    // Not entered: everything as it was.
                    for (ULONG i = 0; i < count; ++i)
                        EXPECT_EQ(after[i].facility, before[i].facility);
                } else {
                    // Entered, with the built-ins on the first success.
                    EXPECT_EQ(now, count + (count == 0 ? 6u : 1u)) << "n=" << n;
                }
            }
            fail.disarm();
            // Works again: a last registration enters what is missing.
            r.add(500, nullptr, 0, "Operating system");
            r.add(999, kRows, 1, "last");
            char name[16];
            EXPECT_EQ(r.facilityName(999, name, sizeof name), 5);
            EXPECT_EQ(r.facilityName(2, name, sizeof name), 13) << "built-ins missing, n=" << n;
            EXPECT_EQ(r.codeMessage(999, 5, name, sizeof name), 5);
            r.destroy();
            return fail.fired();
        });
    }
}

} // namespace
