// The run-time's formatted print as the string classes use it. One table of
// formats runs in both widths and on both systems: under Wine it checks what
// the Windows run-time prints, natively that the POSIX engine prints the same.
#include "platform/win32_api.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <type_traits>

namespace {

using Text16 = std::basic_string<WCHAR>;

// 8-bit text to 16-bit, byte for unit (the tests use ASCII and Latin-1).
Text16 widen(const std::string& text) {
    Text16 out;
    for (char c : text)
        out.push_back(static_cast<WCHAR>(static_cast<unsigned char>(c)));
    return out;
}

int print8(char* buffer, std::size_t count, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = crt_vsnprintf(buffer, count, format, args);
    va_end(args);
    return n;
}

int count8(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = crt_vscprintf(format, args);
    va_end(args);
    return n;
}

int print16(WCHAR* buffer, std::size_t count, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    int n = crt_vsnwprintf(buffer, count, format, args);
    va_end(args);
    return n;
}

int count16(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    int n = crt_vscwprintf(format, args);
    va_end(args);
    return n;
}

// Text arguments, written once and passed in the width each run needs.
struct Own {
    const char* text;
}; // the format's own width: %s, %-8s
struct Other {
    const char* text;
}; // the other width: %S
struct Narrow {
    const char* text;
}; // always 8-bit: %hs
struct Wide {
    const char* text;
}; // always 16-bit: %ls, %ws

// Turns the placeholders into pointers for output width C; other arguments
// pass unchanged. Converted texts live as long as the mapper.
template <typename C> class ArgMapper {
  public:
    template <typename T> T operator()(T value) { return value; }
    const char* operator()(Narrow a) { return a.text; }
    const WCHAR* operator()(Wide a) { return wide(a.text); }
    auto operator()(Own a) {
        if constexpr (sizeof(C) == 1)
            return a.text;
        else
            return wide(a.text);
    }
    auto operator()(Other a) {
        if constexpr (sizeof(C) == 1)
            return wide(a.text);
        else
            return a.text;
    }

  private:
    const WCHAR* wide(const char* text) {
        if (!text) return nullptr;
        texts_.push_back(widen(text));
        return texts_.back().c_str();
    }
    std::deque<Text16> texts_;
};

// Formats in both widths, measuring and printing, and compares with the
// expected output.
template <typename... A>
void expectFormat(const std::string& expected, const char* format, A... args) {
    SCOPED_TRACE(format);
    const int length = static_cast<int>(expected.size());
    {
        ArgMapper<char> map;
        char buffer[256];
        EXPECT_EQ(count8(format, map(args)...), length);
        EXPECT_EQ(print8(buffer, sizeof buffer, format, map(args)...), length);
        EXPECT_EQ(std::string(buffer), expected);
    }
    {
        ArgMapper<WCHAR> map;
        const Text16 format16 = widen(format);
        WCHAR buffer[256];
        EXPECT_EQ(count16(format16.c_str(), map(args)...), length);
        EXPECT_EQ(print16(buffer, 256, format16.c_str(), map(args)...), length);
        EXPECT_EQ(Text16(buffer), widen(expected));
    }
}

TEST(PlatformFormat, IntegersWithFlagsWidthsAndPrecisions) {
    expectFormat("-42 42 ff FF 10", "%d %u %x %X %o", -42, 42u, 255, 255, 8);
    expectFormat("+5| 5|0xff|010|0X1F", "%+d|% d|%#x|%#o|%#X", 5, 5, 255, 8, 31);
    expectFormat("-000000042|42        |+0003", "%010d|%-010d|%+05d", -42, 42, 3);
    expectFormat("000b|0000FFEA|0x00ff", "%04x|%08X|%#06x", 0xb, 0xffea, 0xff);
    expectFormat("-00042|   00042|000ff   |", "%.5d|%8.5d|%-8.5x|", -42, 42, 255);
    expectFormat("+1    |4    |  0x5|06   ", "%-+6d|%0-5d|%#5x|%-#5o", 1, 4, 5, 6);
    expectFormat("|     |0", "%.0d|%5.0d|%d", 0, 0, 0);
    expectFormat("    1|2    |6   |5", "%*d|%-*d|%*d|%.*d", 5, 1, 5, 2, -4, 6, -1, 5);
    expectFormat("100%", "100%%");
    expectFormat("", "");
}

TEST(PlatformFormat, IntegerSizes) {
    expectFormat("-5|123456789ab|7|-9|abcdef012", "%I64d|%I64x|%I32d|%lld|%llx",
                 static_cast<long long>(-5), 0x123456789abLL, 7, -9LL, 0xabcdef012LL);
    expectFormat("18446744073709551615", "%I64u", 18446744073709551615ULL);
    expectFormat("4464|4464|-1|4000000000", "%hd|%hu|%ld|%lu", 70000, 70000, -1L, 4000000000UL);
    expectFormat("-3|4|ff", "%Id|%Iu|%Ix", static_cast<std::ptrdiff_t>(-3), std::size_t{4},
                 std::size_t{255});
}

TEST(PlatformFormat, FloatingPointWithThreeDigitExponents) {
    expectFormat(" 3.14|-003.500|1.500000", "%5.2f|%08.3f|%f", 3.14159, -3.5, 1.5);
    expectFormat("1.234568e+004|1.230000E-004|1e-010|1E+020", "%e|%E|%g|%G", 12345.678, 0.000123,
                 1e-10, 1e20);
    expectFormat("1.5e+000|2.500E+000  |+0.000000e+000|1.e+000", "%5.1e|%-12.3E|%+e|%#.0e", 1.5,
                 2.5, 0.0, 1.0);
    expectFormat("1e+100|1e-005|1.23e+006|1.00|3|1e-300", "%g|%g|%.3g|%#.3g|%.0f|%g", 1e100, 1e-5,
                 1234567.0, 1.0, 2.75, 1e-300);
    expectFormat("    1.50|0001.5e+000", "%*.*f|%011.1e", 8, 2, 1.5, 1.5);
}

TEST(PlatformFormat, TextOfBothWidths) {
    expectFormat("a8|w16|h8|l16|w16b", "%s|%S|%hs|%ls|%ws", Own{"a8"}, Other{"w16"}, Narrow{"h8"},
                 Wide{"l16"}, Wide{"w16b"});
    expectFormat("b|c|d", "%hS|%lS|%wS", Narrow{"b"}, Wide{"c"}, Wide{"d"});
    expectFormat("ab      |abc|       uvw|abcd|x  |000ab", "%-8s|%.3s|%10.3S|%3s|%-3.1s|%05s",
                 Own{"ab"}, Own{"abcdef"}, Other{"uvwxyz"}, Own{"abcd"}, Own{"xyz"}, Own{"ab"});
    expectFormat("ab|abcde", "%.*s|%.9s", 2, Own{"abcdef"}, Own{"abcde"});
    expectFormat("(null)|(null)", "%s|%S", Own{nullptr}, Other{nullptr});
    expectFormat("\xe9|\xe9!", "%S|%S", Other{"\xe9"}, Other{"\xe9!"});
}

TEST(PlatformFormat, CharactersOfBothWidths) {
    expectFormat("a|b|c|d|e", "%c|%C|%hc|%lc|%wc", 'a', 'b', 'c', 'd', 'e');
    expectFormat("x    |    y|0000z|\xe9|\xe9", "%-5c|%5c|%05c|%c|%C", 'x', 'y', 'z', 0xE9, 0xE9);
}

TEST(PlatformFormat, PointersUseEveryNibbleOfThePointer) {
    const std::string digits(2 * sizeof(void*) - 2, '0');
    void* p = reinterpret_cast<void*>(std::uintptr_t{0xab});
    expectFormat(digits + "AB|" + digits + "AB|", "%p|%-*p|", p,
                 static_cast<int>(2 * sizeof(void*)), p);
    expectFormat("    " + digits + "AB", "%*p", static_cast<int>(2 * sizeof(void*) + 4), p);
}

// The issue's table of the formats the string classes must print alike.
TEST(PlatformFormat, SharedTableOfTheStringClasses) {
    expectFormat("-1 2 ff w n w n  3.14 ab       %", "%d %u %x %s %S %c %C %5.2f %-8s %%", -1, 2u,
                 255, Own{"w"}, Other{"n"}, 'w', 'n', 3.14159, Own{"ab"});
}

// 16-bit text the 8-bit output cannot represent fails the whole print in
// both forms; the 16-bit output takes any 8-bit text.
TEST(PlatformFormat, UnrepresentableTextFailsTheNarrowPrint) {
    const WCHAR text[] = {0x4E2D, '!', 0};
    char buffer[16];
    EXPECT_EQ(count8("%S", text), -1);
    EXPECT_EQ(print8(buffer, sizeof buffer, "a%S", text), -1);
    EXPECT_EQ(count8("%ls", text), -1);
    WCHAR wide[16];
    const WCHAR format[] = {'%', 's', 0};
    EXPECT_EQ(print16(wide, 16, format, text), 2);
    EXPECT_EQ(wide[0], 0x4E2D);
}

// The bounded forms: terminated when the output fits with room to spare;
// exactly filling the buffer returns the count without a terminator; an
// output that does not fit returns -1, writes what fits and no terminator.
struct BoundCase {
    std::size_t count;
    int result;
    const char* contents; // the buffer afterwards ('#' untouched)
};

class PlatformFormatBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(PlatformFormatBound, NarrowAndWide) {
    const BoundCase& c = GetParam();
    const std::string expected(c.contents, 8);

    char buffer[8];
    std::fill(buffer, buffer + 8, '#');
    EXPECT_EQ(print8(buffer, c.count, "%s", "hello"), c.result);
    EXPECT_EQ(std::string(buffer, 8), expected);

    WCHAR wide[8];
    std::fill(wide, wide + 8, static_cast<WCHAR>('#'));
    const WCHAR format[] = {'%', 'S', 0};
    EXPECT_EQ(print16(wide, c.count, format, "hello"), c.result);
    EXPECT_EQ(Text16(wide, 8), widen(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PlatformFormatBound,
    ::testing::Values(BoundCase{8, 5, "hello\0##"}, BoundCase{6, 5, "hello\0##"},
                      BoundCase{5, 5, "hello###"}, BoundCase{4, -1, "hell####"},
                      BoundCase{1, -1, "h#######"}, BoundCase{0, -1, "########"}));

TEST(PlatformFormat, EmptyOutputFitsEveryBuffer) {
    char buffer[2] = {'#', '#'};
    EXPECT_EQ(print8(buffer, 0, ""), 0);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(print8(buffer, 1, "%s", ""), 0);
    EXPECT_EQ(buffer[0], '\0');
}

TEST(PlatformFormat, LongOutputIsMeasuredAndPrintedWhole) {
    const std::string expected = std::string(299, ' ') + "7";
    EXPECT_EQ(count8("%300d", 7), 300);
    std::string buffer(301, '#');
    EXPECT_EQ(print8(&buffer[0], buffer.size(), "%300d", 7), 300);
    EXPECT_EQ(buffer.substr(0, 300), expected);
    EXPECT_EQ(count8("%.300f", 1.0), 302);
}

} // namespace

// What the POSIX engine decides where the Windows run-time has no rule of its
// own (it prints unknown conversions literally and lets %n write): formats it
// cannot process fail as a whole. On Windows WCHAR is the system's wchar_t.
class PosixFormatEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::is_same_v<WCHAR, wchar_t>) GTEST_SKIP() << "the Windows run-time prints these";
    }
};

TEST_F(PosixFormatEngine, FormatsItCannotProcessFail) {
    int target = 0;
    char buffer[32];
    for (const char* format : {"%k", "abc%", "%5", "%'d", "%I", "%Z"}) {
        EXPECT_EQ(count8(format, 1), -1) << format;
        EXPECT_EQ(print8(buffer, sizeof buffer, format, 1), -1) << format;
    }
    EXPECT_EQ(print8(buffer, sizeof buffer, "%n", &target), -1);
    EXPECT_EQ(target, 0);
    EXPECT_EQ(count8(nullptr), -1);
    EXPECT_EQ(count8("%99999999999d", 1), -1);
    const WCHAR wideFormat[] = {'%', 0x00E9, 0};
    EXPECT_EQ(count16(wideFormat, 1), -1);
}

TEST_F(PosixFormatEngine, OutputsBeyondIntMaxFailAndWideFieldsMeasureQuickly) {
    EXPECT_EQ(count8("%2000000000d", 1), 2000000000);
    EXPECT_EQ(count8("%2000000000d%200000000d", 1, 2), -1);
}

TEST_F(PosixFormatEngine, TextCrossesWidthsThroughCodePage1252) {
    const WCHAR euro[] = {0x20AC, 0x0153, 0};
    char buffer[8];
    EXPECT_EQ(print8(buffer, sizeof buffer, "%S", euro), 2);
    EXPECT_STREQ(buffer, "\x80\x9c");
    EXPECT_EQ(count8("%C", 0x4E2D), -1);
    WCHAR wide[8];
    const WCHAR format[] = {'%', 'S', '%', 'C', 0};
    EXPECT_EQ(print16(wide, 8, format, "\x80", 0x9C), 2);
    EXPECT_EQ(Text16(wide), Text16({0x20AC, 0x0153}));
}

TEST_F(PosixFormatEngine, InfinitiesPadWithSpaces) {
    expectFormat("     inf|-inf     ", "%08f|%-9f", HUGE_VAL, -HUGE_VAL);
}
