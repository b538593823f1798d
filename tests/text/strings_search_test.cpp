// Classification, searches, trimming, filling and case conversion, for both
// widths.
#include "strings_support.h"

namespace {

using namespace strtest;
using docrt::test::FailAllocation;

// The wide-only checks at the end stand in a suite of their own, because IsASCII and units above
// 0xFF are tested for DStringW alone.
template <typename S> class StringSearch : public ::testing::Test {};
TYPED_TEST_SUITE(StringSearch, Widths);

TYPED_TEST(StringSearch, SpaceAndSetMembership) {
    TypeParam s = make<TypeParam>("a b\t\v\f");
    // Position 6 is the terminator and -1 lies before the text; both answer 0 instead of failing.
    // Blank and tab count as space, while \v and \f do not.
    const struct {
        LONG position;
        int space;
    } cases[] = {{0, 0}, {1, 1}, {3, 1}, {4, 0}, {5, 0}, {6, 0}, {-1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(s.IsSpaceSymbol(c.position), c.space) << c.position;
    EXPECT_EQ(s.IsOneOf(lit<TypeParam>("xa"), 0), 1);
    EXPECT_EQ(s.IsOneOf(lit<TypeParam>("xa"), 2), 0);
    EXPECT_EQ(s.IsOneOf(lit<TypeParam>(""), 0), 0);
    EXPECT_EQ(s.IsOneOf(nullptr, 0), 0);
    TypeParam empty;
    EXPECT_EQ(empty.IsSpaceSymbol(0), 0);
}

TYPED_TEST(StringSearch, SpaceSearchesInBothDirections) {
    TypeParam s = make<TypeParam>("ab cd");
    // Both searches include the start itself, as start 2 shows. The backward one also accepts the
    // length, 5, as a start just past the last character, but 6 gives -1.
    const struct {
        LONG start, forward, backward;
    } cases[] = {{0, 2, -1}, {1, 2, -1}, {2, 2, 2},   {3, -1, 2},
                 {4, -1, 2}, {5, -1, 2}, {6, -1, -1}, {-1, -1, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(s.FindFirstSpaceSymbol(c.start), c.forward) << c.start;
        EXPECT_EQ(s.FindFirstSpaceSymbolRevert(c.start), c.backward) << c.start;
    }
    TypeParam empty;
    EXPECT_EQ(empty.FindFirstSpaceSymbol(0), -1);
    EXPECT_EQ(empty.FindFirstSpaceSymbolRevert(0), -1);
}

// The forward space search counts up to the text's first zero: a zero stored
// inside the text ends it there, and its index is the result. Hosts that
// tokenise text holding zeros rely on that stop. The backward search looks
// at every character and never takes the zero for a space.
TYPED_TEST(StringSearch, AZeroStoredInsideTheTextEndsTheForwardSpaceSearch) {
    TypeParam s = make<TypeParam>("abxcd e");
    // The zero is stored afterwards because make measures its text up to the first zero and would
    // cut it to "ab"; SetAt leaves the length at 7.
    s.SetAt(2, 0);
    // From 3 the search has the zero behind it and finds the blank at 5. From 6 it meets only 'e'
    // and the terminator at 7, which is not reported, so only zeros within the length count.
    const struct {
        LONG start, forward, backward;
    } cases[] = {{0, 2, -1}, {1, 2, -1}, {2, 2, -1}, {3, 5, -1}, {5, 5, 5}, {6, -1, 5}, {7, -1, 5}};
    for (const auto& c : cases) {
        EXPECT_EQ(s.FindFirstSpaceSymbol(c.start), c.forward) << c.start;
        EXPECT_EQ(s.FindFirstSpaceSymbolRevert(c.start), c.backward) << c.start;
    }
    s.SetAt(5, 'y');
    EXPECT_EQ(s.FindFirstSpaceSymbol(0), 2);
    EXPECT_EQ(s.FindFirstSpaceSymbol(3), -1) << "no space and no zero after the start";
}

TYPED_TEST(StringSearch, FindForwardAndBackward) {
    // The two directions read start differently. Find begins there and needs it below the length,
    // so 6 is invalid for "abcdcd" and 0 is invalid for an empty text. FindRevert takes 0 as the
    // end of the text and accepts values past it; 3 limits it to the match at 2, and 1 leaves no
    // match. A missing or zero-length pattern gives E_POINTER, which keeps it apart from E_FAIL
    // for a pattern that does not occur.
    const struct {
        const char* text;
        const char* pattern;
        LONG patternLength, start, find, findRevert;
    } cases[] = {
        {"abcdcd", "cd", -1, 0, 2, 4},
        {"abcdcd", "cd", -1, 3, 4, 2},
        {"abcdcd", "cd", -1, 1, 2, E_FAIL},
        {"abcdcd", "cd", -1, 5, E_FAIL, 4},
        {"abcdcd", "cd", -1, 6, E_INVALIDARG, 4},
        {"abcdcd", "cd", -1, 100, E_INVALIDARG, 4},
        {"abcdcd", "cd", -1, -1, E_INVALIDARG, E_INVALIDARG},
        {"abcdcd", "x", -1, 0, E_FAIL, E_FAIL},
        {"abcdcd", "", -1, 0, E_POINTER, E_POINTER},
        {"abcdcd", "cd", 0, 0, E_POINTER, E_POINTER},
        {"abcdcd", "cd", -3, 0, E_POINTER, E_POINTER},
        {"abcd", "cdx", 2, 0, E_FAIL, 2}, // Find looks for the whole pattern
        {"abcd", "abcde", -1, 0, E_FAIL, E_FAIL},
        {"abab", "ab", -1, 0, 0, 2},
        {"", "a", -1, 0, E_INVALIDARG, E_FAIL},
    };
    for (const auto& c : cases) {
        TypeParam s = make<TypeParam>(c.text);
        const auto pattern = lit<TypeParam>(c.pattern);
        EXPECT_EQ(s.Find(pattern, c.patternLength, c.start), c.find)
            << c.text << " " << c.pattern << " " << c.start;
        EXPECT_EQ(s.FindRevert(pattern, c.patternLength, c.start), c.findRevert)
            << c.text << " " << c.pattern << " " << c.start;
    }
    TypeParam s = make<TypeParam>("abcdcd");
    EXPECT_EQ(s.Find(nullptr, -1, 0), E_POINTER);
    EXPECT_EQ(s.FindRevert(nullptr, -1, 0), E_POINTER);
}

TYPED_TEST(StringSearch, FindWithAStringPattern) {
    TypeParam s = make<TypeParam>("abcdcd");
    TypeParam cd = make<TypeParam>("cd");
    TypeParam empty;
    // Has a buffer but no text, so a null check on the buffer alone would let it through as a
    // pattern.
    TypeParam emptyWithStorage(LONG{4});
    EXPECT_EQ(s.Find(cd, 3), 4);
    EXPECT_EQ(s.Find(&cd, 0), 2);
    EXPECT_EQ(s.FindRevert(cd, 0), 4);
    EXPECT_EQ(s.FindRevert(&cd, 3), 2);
    EXPECT_EQ(s.Find(s, 0), 0);
    for (TypeParam* p : {&empty, &emptyWithStorage, static_cast<TypeParam*>(nullptr)}) {
        EXPECT_EQ(s.Find(p, 0), E_POINTER);
        EXPECT_EQ(s.FindRevert(p, 0), E_POINTER);
    }
    EXPECT_EQ(s.Find(empty, 0), E_POINTER);
    EXPECT_EQ(s.FindRevert(emptyWithStorage, 0), E_POINTER);
}

TYPED_TEST(StringSearch, SkipCharactersOfASet) {
    // The forward result is the first index whose character is not in the set, or the length when
    // all are, as with four blanks. A start past the end comes back unchanged, and a negative one
    // counts as 0. The backward search runs down from start, where 0, negative and too large
    // values mean the last character, and gives -1 when everything is skipped: "axx" from 2 ends
    // at 0.
    const struct {
        const char* text;
        const char* set;
        LONG start, forward, backward;
    } cases[] = {
        {"  ab", " ", 0, 2, 3}, {"ab  ", " ", 0, 0, 1}, {"    ", " ", 0, 4, -1},
        {"", " ", 0, 0, -1},    {"", " ", 3, 3, -1},    {"ab", "", 0, 0, 1},
        {"ab", "", 1, 1, 1},    {"abc", "ab", 5, 5, 2}, {"abc", "ab", -3, 2, 2},
        {"xxa", "x", 1, 2, -1}, {"axx", "x", 2, 3, 0},  {"ab", nullptr, 0, 0, 1},
    };
    for (const auto& c : cases) {
        TypeParam s = make<TypeParam>(c.text);
        const auto set = lit<TypeParam>(c.set ? c.set : "");
        const auto* setPtr = c.set ? set.get() : nullptr;
        EXPECT_EQ(s.SkipOneOf(setPtr, c.start), c.forward) << c.text << "|" << c.start;
        EXPECT_EQ(s.SkipOneOfRevert(setPtr, c.start), c.backward) << c.text << "|" << c.start;
    }
}

TYPED_TEST(StringSearch, TrimRemovesSpacesAtTheEnds) {
    const char* messy = " \t a b \r\n";
    // Blank, tab, CR and LF are trimmed at the ends and kept inside; \v and \f stay. A text of
    // blanks becomes an empty text that keeps its block, and type 3 removes nothing yet still
    // gives S_OK. The expected texts use the \xNN marks that str writes for control characters.
    const struct {
        int type;
        const char* text;
        const char* expected;
        LONG result;
    } cases[] = {
        {zqTrimBoth, messy, "a b", S_OK},
        {zqTrimLeft, messy, "a b \\x0D\\x0A", S_OK},
        {zqTrimRight, messy, " \\x09 a b", S_OK},
        {zqTrimBoth, "    ", "", S_OK},
        {zqTrimLeft, "    ", "", S_OK},
        {zqTrimRight, "    ", "", S_OK},
        {zqTrimBoth, "abc", "abc", S_OK},
        {3, messy, " \\x09 a b \\x0D\\x0A", S_OK},
        {zqTrimBoth, "\v a\f", "\\x0B a\\x0C", S_OK},
    };
    for (const auto& c : cases) {
        TypeParam s = make<TypeParam>(c.text);
        const LONG before = capacity(s);
        EXPECT_EQ(s.Trim(static_cast<zqTrimType>(c.type)), c.result) << c.type << c.text;
        EXPECT_EQ(str(s), c.expected) << c.type << c.text;
        EXPECT_EQ(capacity(s), before);
    }
    TypeParam l = make<TypeParam>(messy), r = make<TypeParam>(messy);
    EXPECT_EQ(l.TrimL(), S_OK);
    EXPECT_EQ(str(l), "a b \\x0D\\x0A");
    EXPECT_EQ(r.TrimR(), S_OK);
    EXPECT_EQ(str(r), " \\x09 a b");
    TypeParam empty, emptyWithStorage(LONG{3});
    // S_FALSE marks a string that had no text to begin with, not one that trimming emptied.
    EXPECT_EQ(empty.Trim(), S_FALSE);
    EXPECT_EQ(emptyWithStorage.TrimL(), S_FALSE);
    EXPECT_EQ(empty.TrimR(), S_FALSE);
}

TYPED_TEST(StringSearch, FillCharReplacesTheText) {
    TypeParam s;
    EXPECT_EQ(s.FillChar('-', 3), S_OK);
    EXPECT_EQ(str(s), "---");
    TypeParam t = make<TypeParam>("abcdef");
    const auto* storage = buffer(t);
    EXPECT_EQ(t.FillChar('-', 2), S_OK);
    EXPECT_EQ(str(t), "--");
    EXPECT_EQ(buffer(t), storage);
    EXPECT_EQ(t.FillChar('*', 40), S_OK);
    EXPECT_EQ(str(t), std::string(40, '*'));
    EXPECT_EQ(t.FillChar('x', -1), E_INVALIDARG);
    // A count of 0 is valid here and leaves an empty text in its block, unlike Append with a
    // repeated character, which refuses it.
    EXPECT_EQ(t.FillChar('x', 0), S_OK);
    EXPECT_EQ(str(t), "");

    TypeParam u = make<TypeParam>("abc");
    FailAllocation fail(1, true);
    EXPECT_EQ(u.FillChar('x', 100), E_OUTOFMEMORY);
    EXPECT_EQ(str(u), "abc");
}

TYPED_TEST(StringSearch, CaseConversionInPlace) {
    TypeParam s = make<TypeParam>("MiXed 12 text!");
    EXPECT_EQ(s.ToUpper(), S_OK);
    EXPECT_EQ(str(s), "MIXED 12 TEXT!");
    EXPECT_EQ(s.ToLower(), S_OK);
    EXPECT_EQ(str(s), "mixed 12 text!");
    TypeParam empty;
    EXPECT_EQ(empty.ToUpper(), S_FALSE);
    EXPECT_EQ(empty.ToLower(), S_FALSE);
}

// 0x007F still passes and 0x00E9 does not; a string without any units gives 1.
TEST(StringSearchWide, IsASCII) {
    EXPECT_EQ(make<DStringW>("abc").IsASCII(), 1);
    EXPECT_EQ(DStringW().IsASCII(), 1);
    DStringW s = make<DStringW>("abc");
    s.SetAt(1, 0x00E9);
    EXPECT_EQ(s.IsASCII(), 0);
    s.SetAt(1, 0x007F);
    EXPECT_EQ(s.IsASCII(), 1);
}

TEST(StringSearchWide, CaseConversionBeyondASCII) {
    // Lit widens single bytes and cannot express 0x0436, so the units are given directly, with a
    // closing zero because the length -1 measures them.
    const WCHAR text[] = {0x00E9, 0x0436, 'a', 0};
    DStringW s(text, -1);
    EXPECT_EQ(s.ToUpper(), S_OK);
    EXPECT_EQ(s.At(0), 0x00C9);
    EXPECT_EQ(s.At(1), 0x0416);
    EXPECT_EQ(s.At(2), 'A');
    EXPECT_EQ(s.ToLower(), S_OK);
    EXPECT_EQ(s.At(0), 0x00E9);
    EXPECT_EQ(s.At(1), 0x0436);
}

} // namespace
