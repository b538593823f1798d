// Code-page conversion, case conversion, character spans, and the 16-bit
// substring search and comparison, as the string classes call them. The
// expectations hold for the system's ANSI code page 1252 on both systems.
#include "platform/win32_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Text16 = std::basic_string<WCHAR>;

// Zeros in the list are kept and counted in the size, so a test can spell out a terminator and the
// units behind it: units({'a', 'b', 'c', 0, '#'}) has size 5.
Text16 units(std::initializer_list<unsigned> list) {
    Text16 out;
    for (unsigned u : list)
        out.push_back(static_cast<WCHAR>(u));
    return out;
}

// The length 5 is given explicitly, so no terminator is converted or counted. Bytes 0x80 to 0x9F
// show that a table is used: 0x80 becomes 0x20AC, while 0xE9 keeps its value as 0x00E9.
TEST(PlatformCodePage, AnsiBytesBecomeTheir1252Units) {
    const char text[] = "A\x80\x9a\xe9\x9f";
    WCHAR out[8] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 5, out, 8), 5);
    EXPECT_EQ(Text16(out, 5), units({'A', 0x20AC, 0x0161, 0x00E9, 0x0178}));
}

TEST(PlatformCodePage, EveryAnsiByteConvertsBackUnchanged) {
    std::string bytes;
    // Byte 0 is left out, which gives 255 bytes. The range includes values to which 1252 assigns
    // no character, such as 0x81; these have to survive the round trip too.
    for (int b = 1; b < 256; ++b)
        bytes.push_back(static_cast<char>(b));
    Text16 wide(bytes.size(), 0);
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes.data(), 255, &wide[0], 255), 255);
    std::string back(bytes.size(), '\0');
    // Starts as TRUE so that the check at the end proves the call cleared it.
    BOOL usedDefault = TRUE;
    ASSERT_EQ(
        WideCharToMultiByte(CP_ACP, 0, wide.data(), 255, &back[0], 255, nullptr, &usedDefault),
        255);
    EXPECT_EQ(back, bytes);
    EXPECT_FALSE(usedDefault);
}

TEST(PlatformCodePage, UnrepresentableUnitsBecomeTheDefaultCharacter) {
    // One output byte per unit: each half of a surrogate pair is replaced.
    const Text16 text = units({0x4E2D, 0xD83D, 0xDE00, 'a', 0x20AC});
    char out[8] = {};
    // Starts as FALSE, the reverse of the round-trip test, so the check below proves that the call
    // set it.
    BOOL usedDefault = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text.data(), 5, out, 8, nullptr, &usedDefault), 5);
    EXPECT_EQ(std::string(out, 5), "???a\x80");
    EXPECT_TRUE(usedDefault);
    // A default character from the caller takes the place of '?'. The euro sign still becomes
    // 0x80, because it has a byte of its own in 1252.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text.data(), 5, out, 8, "#", nullptr), 5);
    EXPECT_EQ(std::string(out, 5), "###a\x80");
}

TEST(PlatformCodePage, MinusOneCountsTheTerminator) {
    WCHAR wide[8];
    // The fill shows where writing stops: three letters and the terminator take indexes 0 to 3,
    // and index 4 must still hold '#'.
    std::fill(wide, wide + 8, static_cast<WCHAR>('#'));
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 8), 4);
    EXPECT_EQ(Text16(wide, 5), units({'a', 'b', 'c', 0, '#'}));
    const Text16 text = units({'x', 'y', 0});
    char narrow[8] = "#######";
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, narrow, 8, nullptr, nullptr), 3);
    // The expected text needs its explicit length 4; without it the string would end at the
    // embedded zero and the untouched '#' would not be compared.
    EXPECT_EQ(std::string(narrow, 4), std::string("xy\0#", 4));
}

TEST(PlatformCodePage, SizeZeroMeasuresAndAnExactFitWritesNoTerminator) {
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, nullptr, 0), 3);
    // The list has no zero here. The terminator counted below is the one c_str() supplies, so
    // three letters measure as 4.
    const Text16 text = units({'x', 'y', 'z'});
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr), 4);

    // One element more than the size passed to the call, so that a terminator written after the
    // exact fit would overwrite the last '#'.
    WCHAR wide[4];
    std::fill(wide, wide + 4, static_cast<WCHAR>('#'));
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, wide, 3), 3);
    EXPECT_EQ(wide[3], '#');
}

TEST(PlatformCodePage, TooSmallDestinationFails) {
    WCHAR wide[8];
    // The last error is reset before the call so that a code left by an earlier failure cannot
    // satisfy the check.
    SetLastError(0);
    // With -1 the terminator needs room as well: "abc" takes 4 units and 3 are offered. The result
    // is 0, not the number of units that would have fitted.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    const Text16 text = units({'x', 'y', 'z'});
    char narrow[8];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text.c_str(), 3, narrow, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(PlatformCodePage, InvalidParametersFail) {
    WCHAR wide[8];
    char narrow[8];
    const Text16 text = units({'x', 'y', 0});
    struct Case {
        const char* what;
        int result;
    };
    // The calls run while this array is initialised, and the loop below looks at their stored
    // results. The last error is therefore checked on separate calls further down, where no other
    // conversion can come in between.
    const Case cases[] = {
        {"null source", MultiByteToWideChar(CP_ACP, 0, nullptr, 3, wide, 8)},
        {"empty source", MultiByteToWideChar(CP_ACP, 0, "abc", 0, wide, 8)},
        {"negative size", MultiByteToWideChar(CP_ACP, 0, "abc", 3, wide, -1)},
        {"size without buffer", MultiByteToWideChar(CP_ACP, 0, "abc", 3, nullptr, 4)},
        {"unknown code page",
         WideCharToMultiByte(77, 0, text.c_str(), 2, narrow, 8, nullptr, nullptr)},
        {"wide null source",
         WideCharToMultiByte(CP_ACP, 0, nullptr, 2, narrow, 8, nullptr, nullptr)},
        {"wide empty source",
         WideCharToMultiByte(CP_ACP, 0, text.c_str(), 0, narrow, 8, nullptr, nullptr)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, 0) << c.what;
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, wide, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    // Source, lengths and buffer are valid here, so the flags alone cause the failure, and they
    // have their own error code, distinct from the one for bad parameters.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0x1234, text.c_str(), 2, narrow, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

TEST(PlatformCodePage, Utf8BothWays) {
    // Characters of 1, 2, 3 and 4 bytes, 10 in total. They become 1 + 1 + 1 + 2 = 5 units, since
    // the last one lies above 0xFFFF and needs a surrogate pair.
    const char utf8[] = "h\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    const Text16 text = units({'h', 0xE9, 0x20AC, 0xD83D, 0xDE00});
    WCHAR wide[8];
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8, 10, wide, 8), 5);
    EXPECT_EQ(Text16(wide, 5), text);
    char narrow[16];
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), 5, narrow, 16, nullptr, nullptr), 10);
    EXPECT_EQ(std::string(narrow, 10), std::string(utf8, 10));
}

TEST(PlatformCodePage, IllFormedUtf8IsReplacedOrRefused) {
    WCHAR wide[8];
    // The literal is split after \xff because 'b' is a hex digit and would otherwise be read as
    // part of the escape.
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0,
                                  "a\xff"
                                  "b",
                                  3, wide, 8),
              3);
    EXPECT_EQ(Text16(wide, 3), units({'a', 0xFFFD, 'b'}));
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                  "a\xff"
                                  "b",
                                  3, wide, 8),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));

    // A high surrogate with no low one after it has no UTF-8 form. It is replaced by U+FFFD, which
    // takes three bytes, so the result is 1 + 3 + 1 = 5.
    const Text16 lone = units({'a', 0xD800, 'b'});
    char narrow[8];
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone.c_str(), 3, narrow, 8, nullptr, nullptr), 5);
    EXPECT_EQ(std::string(narrow, 5), "a\xef\xbf\xbd"
                                      "b");
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.c_str(), 3, narrow, 8,
                                  nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(PlatformCase, AnsiFollows1252) {
    // The pairs do not share one distance: 0xE0 and 0xC0 are 0x20 apart, 0x9A and 0x8A 0x10, and
    // 0xFF goes to 0x9F. 0xF7, 0xB5 and 0xDF have no upper-case byte in 1252 and stay. The length
    // 13 leaves out the final 'x'.
    char text[] = "abz\xe0\xfe\xf7\x9a\x9c\x9e\xff\xb5\xdf-x";
    EXPECT_EQ(CharUpperBuffA(text, 13), 13u);
    EXPECT_STREQ(text, "ABZ\xc0\xde\xf7\x8a\x8c\x8e\x9f\xb5\xdf-x"); // stops at the length
    EXPECT_EQ(CharLowerBuffA(text, 14), 14u);
    EXPECT_STREQ(text, "abz\xe0\xfe\xf7\x9a\x9c\x9e\xff\xb5\xdf-x");
    // The multiplication sign lies 0x20 below the division sign, as a capital lies below its small
    // letter, yet neither is a letter; a plain offset rule would change it.
    char sign[] = "\xd7";
    CharLowerBuffA(sign, 1);
    EXPECT_STREQ(sign, "\xd7");
}

TEST(PlatformCase, WideUsesSimpleUnicodeMappings) {
    // e acute, omega, zhe, y diaeresis, a macron, io, alpha tonos, ayb,
    // fullwidth a, and ASCII.
    const Text16 lower = units({0xE9, 0x3C9, 0x436, 0xFF, 0x101, 0x451, 0x3AC, 0x561, 0xFF41, 'q'});
    const Text16 upper =
        units({0xC9, 0x3A9, 0x416, 0x178, 0x100, 0x401, 0x386, 0x531, 0xFF21, 'Q'});
    Text16 text = lower;
    EXPECT_EQ(CharUpperBuffW(&text[0], static_cast<DWORD>(text.size())), text.size());
    EXPECT_EQ(text, upper);
    EXPECT_EQ(CharLowerBuffW(&text[0], static_cast<DWORD>(text.size())), text.size());
    EXPECT_EQ(text, lower);

    // Digits, CJK and sharp s (no single upper-case unit) stay; only the
    // given length is converted.
    Text16 more = units({0x3A3, '7', 0x4E2D, 0xDF, 0x3A3});
    // The second sigma is at index 4, just past the length, and must remain a capital while the
    // first one changes.
    CharLowerBuffW(&more[0], 4);
    EXPECT_EQ(more, units({0x3C3, '7', 0x4E2D, 0xDF, 0x3A3}));
    CharUpperBuffW(&more[0], 4);
    EXPECT_EQ(more, units({0x3A3, '7', 0x4E2D, 0xDF, 0x3A3}));
}

// The expected span is the index of the first character of text that occurs in set, or the length
// of text if none does. The order within set does not matter: "abc" with "cb" gives 1, because 'b'
// comes before 'c' in the text.
struct SpanCase {
    const char* text;
    const char* set;
    int span;
};

class PlatformSpan : public ::testing::TestWithParam<SpanCase> {};

TEST_P(PlatformSpan, BothWidthsCountUpToTheFirstCharacterOfTheSet) {
    const SpanCase& c = GetParam();
    EXPECT_EQ(StrCSpnA(c.text, c.set), c.span);
    // The same case is widened for the 16-bit function. The cast takes char as it is, so the table
    // should stay with ASCII, where a signed char cannot turn negative.
    Text16 text, set;
    for (const char* p = c.text; *p; ++p)
        text.push_back(static_cast<WCHAR>(*p));
    for (const char* p = c.set; *p; ++p)
        set.push_back(static_cast<WCHAR>(*p));
    EXPECT_EQ(StrCSpnW(text.c_str(), set.c_str()), c.span);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlatformSpan,
                         ::testing::Values(SpanCase{"ab cd", " \t\r\n", 2},
                                           SpanCase{"ab\tcd", " \t\r\n", 2},
                                           SpanCase{" x", " \t\r\n", 0},
                                           SpanCase{"abcd", " \t\r\n", 4}, SpanCase{"", " ", 0},
                                           SpanCase{"abc", "", 3}, SpanCase{"abc", "cb", 1}));

TEST(PlatformSearch, WideSubstringSearch) {
    const Text16 text = units({'a', 'a', 'b', 'c', 'd', 'c', 'd', 0, 'x', 'y'});
    // Turns the returned pointer into an offset, with -1 for no match, so that the expectations
    // can be read as positions in text.
    auto find = [&](std::initializer_list<unsigned> pattern) -> std::ptrdiff_t {
        const Text16 p = units(pattern);
        const WCHAR* hit = crt_wcsstr(text.c_str(), p.c_str());
        return hit ? hit - text.c_str() : -1;
    };
    // The pair occurs at 3 and at 5; the first occurrence counts.
    EXPECT_EQ(find({'c', 'd'}), 3);
    EXPECT_EQ(find({'a', 'b'}), 1); // after a partial match at 0
    EXPECT_EQ(find({}), 0);
    EXPECT_EQ(find({'d', 'x'}), -1);      // the search ends at the terminator
    EXPECT_EQ(find({'c', 'd', 'e'}), -1); // longer than what is left
}

TEST(PlatformSearch, WideBoundedComparison) {
    // The two texts differ at index 2, so a count of 2 finds them equal and a count of 3 does not.
    // The checks look at the sign of the result, not its size.
    const Text16 abc = units({'a', 'b', 'c'}), abd = units({'a', 'b', 'd'});
    EXPECT_EQ(crt_wcsncmp(abc.c_str(), abd.c_str(), 2), 0);
    EXPECT_LT(crt_wcsncmp(abc.c_str(), abd.c_str(), 3), 0);
    EXPECT_GT(crt_wcsncmp(abd.c_str(), abc.c_str(), 3), 0);
    EXPECT_EQ(crt_wcsncmp(abc.c_str(), abd.c_str(), 0), 0);
    const Text16 ab = units({'a', 'b'});
    EXPECT_EQ(crt_wcsncmp(ab.c_str(), ab.c_str(), 10), 0); // stops at the common terminator
    // At index 2 the terminator of the shorter text meets 'c', so a prefix sorts before the longer
    // text.
    EXPECT_LT(crt_wcsncmp(ab.c_str(), abc.c_str(), 10), 0);
    // Units compare as unsigned 16-bit values.
    const Text16 high = units({0xFFFF}), low = units({'A'});
    // Read as a signed value, 0xFFFF would be -1 and sort before 'A'.
    EXPECT_GT(crt_wcsncmp(high.c_str(), low.c_str(), 1), 0);
}

} // namespace
