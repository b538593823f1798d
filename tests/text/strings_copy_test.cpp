// Copying, appending, the operators and substrings, for both widths;
// sources inside the string's own storage and failed growth included.
#include "strings_support.h"

namespace {

using namespace strtest;
using docrt::test::FailAllocation;

// Empty fixture: each test below runs once for DString and once for DStringW, with TypeParam as
// the string class, and no state passes between tests.
template <typename S> class StringCopy : public ::testing::Test {};
TYPED_TEST_SUITE(StringCopy, Widths);

TYPED_TEST(StringCopy, CopyReplacesTheText) {
    TypeParam s = make<TypeParam>("previous text");
    EXPECT_EQ(s.Copy(lit<TypeParam>("abc"), -1), S_OK);
    EXPECT_EQ(str(s), "abc");
    EXPECT_EQ(s.Copy(lit<TypeParam>("abcdef"), 2), S_OK);
    EXPECT_EQ(str(s), "ab");
    EXPECT_EQ(capacity(s), 32);
}

TYPED_TEST(StringCopy, CopyOfNothingReleasesTheStorage) {
    using Ch = ChOf<TypeParam>;
    // Reserves storage but holds no text: its length is 0 while its buffer is not null, a state
    // that a plain empty string does not show.
    TypeParam withStorage(LONG{5});
    const struct {
        const char* what;
        LONG (*copy)(TypeParam&, TypeParam&);
    } cases[] = {
        {"null text",
         [](TypeParam& s, TypeParam&) { return s.Copy(static_cast<const Ch*>(nullptr), 5); }},
        {"length 0", [](TypeParam& s, TypeParam&) { return s.Copy(lit<TypeParam>("abc"), 0); }},
        {"empty text", [](TypeParam& s, TypeParam&) { return s.Copy(lit<TypeParam>(""), -1); }},
        {"empty string with storage", [](TypeParam& s, TypeParam& e) { return s.Copy(e); }},
        {"null string",
         [](TypeParam& s, TypeParam&) { return s.Copy(static_cast<TypeParam*>(nullptr)); }},
    };
    for (const auto& c : cases) {
        TypeParam s = make<TypeParam>("abc");
        EXPECT_EQ(c.copy(s, withStorage), S_FALSE) << c.what;
        EXPECT_EQ(buffer(s), nullptr) << c.what;
        EXPECT_EQ(capacity(s), 0) << c.what;
    }
}

// The source points into the block that Copy is about to overwrite. A length is an upper bound
// that stops at the terminator, so offset 2 with length 100 gives "cdef"; offset 6 is the
// terminator itself, so nothing is copied and the storage is released.
TYPED_TEST(StringCopy, CopyFromTheOwnStorage) {
    const struct {
        LONG offset, length;
        const char* expected;
    } cases[] = {{0, 2, "ab"}, {0, 10, "abcdef"}, {0, -1, "abcdef"}, {2, -1, "cdef"},
                 {2, 2, "cd"}, {2, 100, "cdef"},  {5, 1, "f"},       {6, 3, "<none>"}};
    for (const auto& c : cases) {
        TypeParam s = make<TypeParam>("abcdef");
        const LONG r = s.Copy(buffer(s) + c.offset, c.length);
        EXPECT_EQ(r, std::string(c.expected) == "<none>" ? S_FALSE : S_OK) << c.offset;
        EXPECT_EQ(str(s), c.expected) << c.offset << " " << c.length;
    }
}

// Append and Copy read lengths alike: -1 measures up to the terminator, and other negative values
// are refused. Appending nothing gives S_FALSE and leaves the text, whereas copying nothing
// releases it.
TYPED_TEST(StringCopy, AppendAddsAtTheEnd) {
    using Ch = ChOf<TypeParam>;
    TypeParam s = make<TypeParam>("ab");
    EXPECT_EQ(s.Append(lit<TypeParam>("cdef"), 2), S_OK);
    EXPECT_EQ(str(s), "abcd");
    TypeParam other = make<TypeParam>("XY");
    EXPECT_EQ(s.Append(other), S_OK);
    EXPECT_EQ(str(s), "abcdXY");
    EXPECT_EQ(s.Append(lit<TypeParam>("z"), 0), S_FALSE);
    EXPECT_EQ(s.Append(static_cast<const Ch*>(nullptr), -1), S_FALSE);
    EXPECT_EQ(s.Append(lit<TypeParam>(""), -1), S_FALSE);
    EXPECT_EQ(s.Append(lit<TypeParam>("z"), -2), E_INVALIDARG);
    EXPECT_EQ(s.Copy(lit<TypeParam>("z"), -7), E_INVALIDARG);
    EXPECT_EQ(str(s), "abcdXY");
}

// A source inside the own text, with spare capacity (appended in place) and
// without (the storage moves while the source is read).
TYPED_TEST(StringCopy, AppendFromTheOwnStorage) {
    const struct {
        LONG offset, length;
        const char* added;
    } cases[] = {{0, -1, "abcdef"}, {0, 6, "abcdef"}, {0, 2, "ab"}, {1, 2, "bc"},
                 {3, -1, "def"},    {3, 50, "def"},   {6, -1, ""}};
    for (bool grows : {false, true}) {
        for (const auto& c : cases) {
            TypeParam s;
            // Under the default step of 32 this reserves 96 units, so even the largest case, 12
            // characters and a terminator, fits without moving the block.
            if (!grows) s.ExpandTo(64, 1);
            // The step has to be set before Copy, because it decides how much spare room the copy
            // leaves: with 1 the block has 8 units for six characters and the terminator, so the
            // shortest real addition, two characters, already forces growth.
            s.SetGrowBy(grows ? 1 : 32);
            s.Copy(lit<TypeParam>("abcdef"), -1);
            if (grows) {
                ASSERT_EQ(capacity(s), 8); // room for one more character only
            }
            const auto* before = buffer(s);
            const LONG r = s.Append(buffer(s) + c.offset, c.length);
            const std::string added = c.added;
            EXPECT_EQ(r, added.empty() ? S_FALSE : S_OK) << c.offset;
            EXPECT_EQ(str(s), "abcdef" + added) << grows << " " << c.offset << " " << c.length;
            // The old pointer is only compared, not read, because its block may be gone by now. It
            // must differ exactly when growth was needed.
            EXPECT_EQ(buffer(s) != before, grows && !added.empty());
        }
    }
}

TYPED_TEST(StringCopy, AppendToItself) {
    TypeParam s = make<TypeParam>("abc");
    s += s;
    EXPECT_EQ(str(s), "abcabc");
    // Doubling these 30 characters needs 60 units and a terminator, more than the 32 held, so the
    // source is the very block being replaced.
    TypeParam full = make<TypeParam>("012345678901234567890123456789"); // room for one more
    ASSERT_EQ(capacity(full), 32);
    EXPECT_EQ(full.Append(full), S_OK);
    EXPECT_EQ(str(full), "012345678901234567890123456789012345678901234567890123456789");
}

TYPED_TEST(StringCopy, AppendRepeatedCharacter) {
    TypeParam s = make<TypeParam>("ab");
    EXPECT_EQ(s.Append('x', 3), S_OK);
    EXPECT_EQ(str(s), "abxxx");
    // A zero count is an error here, unlike the zero length of a text append, which gives S_FALSE.
    EXPECT_EQ(s.Append('x', 0), E_INVALIDARG);
    // Added in 32 bits, 5 and 0xFFFFFFFF would wrap to 4 and seem to fit; the call must report
    // failure instead.
    EXPECT_EQ(s.Append('x', 0xFFFFFFFFu), E_OUTOFMEMORY);
    EXPECT_EQ(str(s), "abxxx");
    TypeParam e;
    EXPECT_EQ(e.Append('-', 40), S_OK);
    EXPECT_EQ(str(e), std::string(40, '-'));
    EXPECT_EQ(capacity(e), 64);
}

TYPED_TEST(StringCopy, AssignmentOperators) {
    using Ch = ChOf<TypeParam>;
    TypeParam s = make<TypeParam>("abc");
    const auto* storage = buffer(s);
    s = s;
    EXPECT_EQ(buffer(s), storage);
    EXPECT_EQ(str(s), "abc");
    s += lit<TypeParam>("de").get();
    EXPECT_EQ(str(s), "abcde");
    s += static_cast<const Ch*>(nullptr);
    EXPECT_EQ(str(s), "abcde");
    TypeParam t = make<TypeParam>("xy");
    s = t;
    EXPECT_EQ(str(s), "xy");
    s += t;
    EXPECT_EQ(str(s), "xyxy");
    s = lit<TypeParam>("q").get();
    EXPECT_EQ(str(s), "q");
    // Assigning null releases the storage, while adding null above changed nothing.
    s = static_cast<const Ch*>(nullptr);
    EXPECT_EQ(buffer(s), nullptr);
    s = make<TypeParam>("abc");
    TypeParam empty;
    s = empty;
    EXPECT_EQ(buffer(s), nullptr);
}

TYPED_TEST(StringCopy, ConstructionCopiesText) {
    using Ch = ChOf<TypeParam>;
    TypeParam a(lit<TypeParam>("abcdef"), 3);
    EXPECT_EQ(str(a), "abc");
    TypeParam b(a);
    EXPECT_EQ(str(b), "abc");
    EXPECT_NE(buffer(b), buffer(a));
    TypeParam c(&a);
    EXPECT_EQ(str(c), "abc");
    TypeParam d(static_cast<TypeParam*>(nullptr));
    EXPECT_EQ(buffer(d), nullptr);
    TypeParam e(static_cast<const Ch*>(nullptr), -1);
    EXPECT_EQ(buffer(e), nullptr);
}

TYPED_TEST(StringCopy, ConcatenationLeavesTheOperands) {
    using Ch = ChOf<TypeParam>;
    TypeParam a = make<TypeParam>("abc");
    TypeParam b = make<TypeParam>("def");
    TypeParam sum = a + b;
    EXPECT_EQ(str(sum), "abcdef");
    EXPECT_EQ(capacity(sum), 32);
    EXPECT_EQ(str(a), "abc");
    EXPECT_EQ(str(b), "def");
    EXPECT_EQ(str(a + lit<TypeParam>("XY").get()), "abcXY");
    EXPECT_EQ(str(a + static_cast<const Ch*>(nullptr)), "abc");
    EXPECT_EQ(str(a + a), "abcabc");
    TypeParam e1, e2;
    EXPECT_EQ(str(e1 + e2), "<none>");
    TypeParam longer = make<TypeParam>("0123456789012345678901234567890");
    // 31 and 3 characters make 34, which passes the first step of 32 and takes a second.
    EXPECT_EQ(capacity(longer + a), 64);
}

// Left returns the last characters, not the first: Left(2) of "abcdef" is "ef". Both functions
// build a new string, cut a count that is too large down to what exists, and give a string without
// storage when nothing is selected.
TYPED_TEST(StringCopy, LeftTakesTheEndMidTakesAPiece) {
    TypeParam s = make<TypeParam>("abcdef");
    const struct {
        ULONG count;
        const char* expected;
    } lefts[] = {{2, "ef"}, {6, "abcdef"}, {100, "abcdef"}, {0, "<none>"}};
    for (const auto& c : lefts)
        EXPECT_EQ(str(s.Left(c.count)), c.expected) << c.count;
    // Start 1 with count 0xFFFFFFFF would wrap to an end of 0 in 32-bit arithmetic; the expected
    // "bcdef" requires the count to be limited by the characters left after start.
    const struct {
        ULONG start, count;
        const char* expected;
    } mids[] = {{2, 3, "cde"},
                {4, 10, "ef"},
                {10, 1, "<none>"},
                {1, 0xFFFFFFFFu, "bcdef"},
                {0, 0, "<none>"},
                {6, 1, "<none>"},
                {0xFFFFFFFFu, 0xFFFFFFFFu, "<none>"}};
    for (const auto& c : mids)
        EXPECT_EQ(str(s.Mid(c.start, c.count)), c.expected) << c.start << " " << c.count;
    EXPECT_EQ(str(s), "abcdef");
    TypeParam empty;
    EXPECT_EQ(str(empty.Left(3)), "<none>");
    EXPECT_EQ(str(empty.Mid(0, 3)), "<none>");
}

TYPED_TEST(StringCopy, OutOfMemoryLeavesTheStringAsItWas) {
    // 30 characters in 32 units leave room for one more, so adding two has to allocate.
    TypeParam s = make<TypeParam>("012345678901234567890123456789");
    TypeParam other = make<TypeParam>("abcdefghijklmnopqrstuvwxyz0123456789");
    const auto* storage = buffer(s);
    FailAllocation fail(1, true);
    EXPECT_EQ(s.Append(lit<TypeParam>("xy"), -1), E_OUTOFMEMORY);
    EXPECT_EQ(s.Append(s), E_OUTOFMEMORY);
    EXPECT_EQ(s.Append('x', 2), E_OUTOFMEMORY);
    EXPECT_EQ(s.Copy(other), E_OUTOFMEMORY);
    // The operators are used without a status, so a failure shows only in the unchanged buffer and
    // text.
    s = other;
    s += other;
    EXPECT_EQ(buffer(s), storage);
    EXPECT_EQ(str(s), "012345678901234567890123456789");
    EXPECT_EQ(str(s + other), "<none>");
    // Three characters are available, but the result needs a block of its own, so the failure
    // shows as a string without storage.
    EXPECT_EQ(str(s.Left(3)), "<none>");
    EXPECT_EQ(str(s.Mid(1, 3)), "<none>");
    // In place, nothing needs memory.
    EXPECT_EQ(s.Copy(lit<TypeParam>("abc"), -1), S_OK);
    EXPECT_EQ(s.Append(s), S_OK);
    EXPECT_EQ(str(s), "abcabc");
}

} // namespace

namespace {

using Table = docrt::sys::Table;

// Long texts live in local or virtual memory and grow by the memory manager's
// resize; a store that refuses leaves the text as it was.
TYPED_TEST(StringCopy, GrowthRefusedByTheStores) {
    // All four guards are set for both sizes, so the test need not know which store holds which
    // text. Rounding leaves at most one step of 32 spare, so 5000 more characters cannot fit in
    // place.
    for (std::size_t size : {std::size_t{2000}, std::size_t{70000}}) {
        const std::string text(size, 'a');
        TypeParam s = make<TypeParam>(text.c_str());
        const std::string more(5000, 'b');
        {
            // The guards end with this block; the append after it must succeed on the same string,
            // which shows that the refusals left it usable.
            docrt::test::FailCall<&Table::LocalReAlloc> failResize(1, ERROR_NOT_ENOUGH_MEMORY,
                                                                   true);
            docrt::test::FailCall<&Table::LocalAlloc> failLocal(1, ERROR_NOT_ENOUGH_MEMORY, true);
            docrt::test::FailCall<&Table::VirtualAlloc> failVirtual(1, ERROR_NOT_ENOUGH_MEMORY,
                                                                    true);
            docrt::test::FailCall<&Table::VirtualResizeMove> failRemap(1, ERROR_NOT_ENOUGH_MEMORY,
                                                                       true);
            EXPECT_EQ(s.Append(lit<TypeParam>(more.c_str()), -1), E_OUTOFMEMORY) << size;
            EXPECT_EQ(s.Append('c', 5000), E_OUTOFMEMORY) << size;
            EXPECT_EQ(s.GetLength(), size);
            EXPECT_EQ(str(s), text);
        }
        EXPECT_EQ(s.Append(lit<TypeParam>(more.c_str()), -1), S_OK);
        EXPECT_EQ(str(s), text + more);
    }
}

} // namespace
