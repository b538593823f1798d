// Conversion between the widths and formatting. The format table is shared by
// both widths and holds the Windows run-time's own output.
#include "strings_support.h"

#include <functional>

namespace {

using namespace strtest;
using docrt::test::FailAllocation;

TEST(StringConvert, NarrowFromWide) {
    DStringW abc = make<DStringW>("abc");
    DString a(&abc);
    EXPECT_EQ(str(a), "abc");
    EXPECT_EQ(capacity(a), 32);
    DStringW empty;
    EXPECT_EQ(str(DString(&empty)), "<none>");
    EXPECT_EQ(str(DString(static_cast<const DStringW*>(nullptr))), "<none>");

    const Lit<WCHAR> hello("hello");
    EXPECT_EQ(str(DString(hello.get(), -5)), "hello");
    EXPECT_EQ(str(DString(hello.get(), 3)), "hel");
    EXPECT_EQ(str(DString(hello.get(), 0)), "<none>");
    EXPECT_EQ(str(DString(static_cast<const WCHAR*>(nullptr), -1)), "<none>");
}

TEST(StringConvert, WideFromNarrow) {
    EXPECT_EQ(str(DStringW("hello", -5)), "hello");
    EXPECT_EQ(str(DStringW("hello", 2)), "he");
    EXPECT_EQ(str(DStringW("hello", 0)), "<none>");
    EXPECT_EQ(str(DStringW(static_cast<const char*>(nullptr), -1)), "<none>");
    EXPECT_EQ(capacity(DStringW("hello", -1)), 32);
}

// The ANSI code page is Windows-1252: one byte per character.
TEST(StringConvert, AnsiCodePageCharacters) {
    // 0xE9 keeps its value but 0x80 becomes 0x20AC, so merely widening the bytes would fail here.
    // The way back must restore both bytes.
    const char narrow[] = {'\xE9', '\x80', 'z', 0};
    DStringW w(narrow, -1);
    ASSERT_EQ(w.GetLength(), 3u);
    EXPECT_EQ(w.At(0), 0x00E9);
    EXPECT_EQ(w.At(1), 0x20AC);
    EXPECT_EQ(w.At(2), 'z');
    DString back(&w);
    EXPECT_EQ(str(back), "\\xE9\\x80z");
    // A unit without a 1252 byte becomes a single '?', so the text keeps its length of three.
    const WCHAR cjk[] = {'a', 0x4E00, 'b', 0};
    EXPECT_EQ(str(DString(cjk, -1)), "a?b");
}

TEST(StringConvert, AttachConvertsACopy) {
    DString s = make<DString>("previous");
    // The growth step has to be set before Attach for the capacities below to follow it.
    s.SetGrowBy(100);
    const auto* old = buffer(s);
    std::vector<WCHAR> text(98, 'w');
    // Attach receives a pointer without a length, so the vector must carry its own terminator.
    text.push_back(0);
    s.Attach(text.data());
    EXPECT_NE(buffer(s), old);
    EXPECT_EQ(str(s), std::string(98, 'w'));
    EXPECT_EQ(capacity(s), 100);
    // One more character makes 99, or 100 with the terminator. A need that equals a multiple of
    // the step moves on to the next one, hence 200. The insertion may move the vector's storage,
    // so data() is fetched again.
    text.insert(text.begin(), 'w');
    s.Attach(text.data());
    EXPECT_EQ(s.GetLength(), 99u);
    EXPECT_EQ(capacity(s), 200);
    s.Attach(static_cast<const WCHAR*>(nullptr));
    EXPECT_EQ(str(s), "<none>");

    DStringW w = make<DStringW>("old");
    w.Attach("new text");
    EXPECT_EQ(str(w), "new text");
    w.Attach("");
    EXPECT_EQ(str(w), "<none>");
}

TEST(StringConvert, WideAppendOfNarrowText) {
    DStringW s = make<DStringW>("abc");
    EXPECT_EQ(s.Append("de", -1), S_OK);
    EXPECT_EQ(str(s), "abcde");
    EXPECT_EQ(s.Append("xyz", 1), S_OK);
    EXPECT_EQ(str(s), "abcdex");
    EXPECT_EQ(s.Append(static_cast<const char*>(nullptr), -1), S_FALSE);
    EXPECT_EQ(s.Append("", -1), S_FALSE);
    EXPECT_EQ(s.Append("q", 0), S_FALSE);
    // Unlike the converting constructors, Append accepts -1 as the one negative length tested; -4
    // is refused and the text stays as it was.
    EXPECT_EQ(s.Append("q", -4), E_INVALIDARG);
    EXPECT_EQ(str(s), "abcdex");
}

TEST(StringConvert, OutOfMemory) {
    DString narrow = make<DString>("keep");
    DStringW wide = make<DStringW>("keep");
    // Both strings are built before this point because they need memory of their own. Afterwards a
    // failed constructor leaves no text, while a failed Attach or Append must keep the old one.
    FailAllocation fail(1, true);
    const Lit<WCHAR> abc("abc");
    EXPECT_EQ(str(DString(abc.get(), -1)), "<none>");
    EXPECT_EQ(str(DStringW("abc", -1)), "<none>");
    narrow.Attach(abc.get());
    wide.Attach("abc");
    EXPECT_EQ(str(narrow), "keep");
    EXPECT_EQ(str(wide), "keep");
    // 4 + 40 characters and a terminator need 45 units, which forces the string to grow.
    EXPECT_EQ(wide.Append(std::string(40, 'x').c_str(), -1), E_OUTOFMEMORY);
    EXPECT_EQ(str(wide), "keep");
}

// ---- formatting

template <typename S> class StringFormat : public ::testing::Test {};
TYPED_TEST_SUITE(StringFormat, Widths);

template <typename S> struct FormatCase {
    const char* expected;
    std::function<int(S&)> print;
};

// One row per conversion; %s is the string's own width and %S the other.
template <typename S> std::vector<FormatCase<S>> formatCases() {
    using Own = Lit<ChOf<S>>;
    using Other = Lit<typename Traits<S>::OtherCh>;
    // Text arguments are passed as raw pointers through get(), since variable arguments are not
    // converted. The temporaries behind them live until the full expression ends, and so outlast
    // the Format call.
    return {
        {"42", [](S& s) { return s.Format(Own("%d"), 42); }},
        {"-42|4294967295", [](S& s) { return s.Format(Own("%d|%u"), -42, 4294967295u); }},
        {"beef BEEF", [](S& s) { return s.Format(Own("%x %X"), 0xBEEFu, 0xBEEFu); }},
        {"[abc]", [](S& s) { return s.Format(Own("[%s]"), Own("abc").get()); }},
        {"[xyz]", [](S& s) { return s.Format(Own("[%S]"), Other("xyz").get()); }},
        {"Q!", [](S& s) { return s.Format(Own("%c!"), 'Q'); }},
        {" 3.14", [](S& s) { return s.Format(Own("%5.2f"), 3.14159); }},
        {"ab      |", [](S& s) { return s.Format(Own("%-8s|"), Own("ab").get()); }},
        {"100%", [](S& s) { return s.Format(Own("%d%%"), 100); }},
        {"", [](S& s) { return s.Format(Own("")); }},
        {"0000000000000000000000000000000000000007",
         [](S& s) { return s.Format(Own("%040d"), 7); }},
    };
}

TYPED_TEST(StringFormat, MatchesTheRunTimeForBothWidths) {
    for (const auto& c : formatCases<TypeParam>()) {
        TypeParam s = make<TypeParam>("previous");
        EXPECT_EQ(c.print(s), 1) << c.expected;
        EXPECT_EQ(str(s), c.expected);
    }
}

// Short output goes through a local buffer, long output is measured first;
// both grow once and read arguments from the old text safely.
TYPED_TEST(StringFormat, GrowsOnceAndKeepsArgumentsFromTheOldText) {
    // The capacities follow from steps of 32: 3 + 1 + 40 + 1 + 3 = 48 characters give 64, and 308
    // give 320.
    const struct {
        const char* format;
        std::size_t zeros;
        LONG capacity;
    } cases[] = {{"%s-%040d-%s", 40, 64}, {"%s-%0300d-%s", 300, 320}};
    for (const auto& c : cases) {
        TypeParam s = make<TypeParam>("abc");
        const auto* old = buffer(s);
        // The string's own buffer is passed as both text arguments, so the old text must stay
        // readable until the output is complete.
        EXPECT_EQ(s.Format(lit<TypeParam>(c.format), buffer(s), 7, buffer(s)), 1);
        EXPECT_NE(buffer(s), old);
        // The field width includes the digit 7, which leaves one zero fewer than the width.
        EXPECT_EQ(str(s), "abc-" + std::string(c.zeros - 1, '0') + "7-abc");
        EXPECT_EQ(capacity(s), c.capacity);
        // Within the capacity the text is replaced in place.
        const auto* grown = buffer(s);
        EXPECT_EQ(s.Format(lit<TypeParam>("%d"), 5), 1);
        EXPECT_EQ(buffer(s), grown);
        EXPECT_EQ(str(s), "5");
    }
}

TYPED_TEST(StringFormat, FailureLeavesTheStringUnchanged) {
    TypeParam s = make<TypeParam>("abc");
    EXPECT_EQ(s.Format(nullptr), 0);
    EXPECT_EQ(str(s), "abc");
    FailAllocation fail(1, true);
    // Both outputs are longer than the short string's buffer, so Format needs memory, gets none
    // and returns 0.
    EXPECT_EQ(s.Format(lit<TypeParam>("%0100d"), 1), 0);
    EXPECT_EQ(s.Format(lit<TypeParam>("%0500d"), 1), 0);
    EXPECT_EQ(str(s), "abc");
    // Allocation still fails here, but five digits fit the existing buffer, so this call must
    // succeed.
    EXPECT_EQ(s.Format(lit<TypeParam>("%d"), 12345), 1);
    EXPECT_EQ(str(s), "12345");
}

} // namespace
