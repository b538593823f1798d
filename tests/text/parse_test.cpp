/*
 * Checks the number parsers from docrt/parse.h by the value they return and the count they report.
 * Tables of cases drive parameterized tests, which copy each text into a block of just the
 * readable characters, parse it and compare; one table serves both character widths where the
 * parser has both. In the 8-bit table tests, a text without a limit is parsed again with padding
 * and an explicit length, and must give the same answer. Separate tests cover wide units above
 * 0xFF, null text, prefixes and generated texts.
 */
#include <docrt/parse.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

// A text in a heap block of exactly the characters that may be read: the
// given length without a terminator, or with no limit (-1) the text and its
// terminator. Under ASan any read beyond is reported.
template <typename Char> class ExactText {
  public:
    // A length beyond the text is filled up with zeros: "12" with length 100 gives a block of 100
    // characters, the third of which is the terminator. With length 1 the block holds only '1', so
    // a parser that looks one character too far leaves it.
    ExactText(const std::basic_string<Char>& text, LONG length) {
        const std::size_t n = length < 0 ? text.size() + 1 : static_cast<std::size_t>(length);
        block_.reset(new Char[n ? n : 1]);
        for (std::size_t i = 0; i < n; ++i)
            block_[i] = i < text.size() ? text[i] : Char(0);
    }
    const Char* get() const { return block_.get(); }

  private:
    std::unique_ptr<Char[]> block_;
};

// Going through unsigned char keeps the byte 0xB9 at 0x00B9; where char is signed, a direct
// conversion would give 0xFFB9 and test another character.
std::basic_string<WCHAR> widen(const std::string& s) {
    std::basic_string<WCHAR> w;
    for (char c : s)
        w.push_back(static_cast<unsigned char>(c));
    return w;
}

std::string describe(const std::string& s, LONG length) {
    std::string out = "\"";
    for (char c : s) {
        const unsigned u = static_cast<unsigned char>(c);
        if (u >= 32 && u < 127) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        }
    }
    return out + "\" length " + std::to_string(length);
}

// ---------------------------------------------------------------------------
// a2int, both widths (the text's bytes become 16-bit units 0x00-0xFF).

struct IntCase {
    std::string text;
    LONG length;
    LONG value;
    // Characters used up to the last digit or, if there is no digit, minus the number of leading
    // blanks and sign: 5 for "  -42abc", -2 for "  x" and 0 for "abc".
    LONG consumed;
};

class A2Int : public ::testing::TestWithParam<IntCase> {};

TEST_P(A2Int, EightBit) {
    const IntCase& c = GetParam();
    ExactText<char> text(c.text, c.length);
    // No case expects 12345, so a parser that leaves the count unset fails the comparison.
    LONG consumed = 12345;
    EXPECT_EQ(a2int(text.get(), c.length, &consumed), c.value) << describe(c.text, c.length);
    EXPECT_EQ(consumed, c.consumed) << describe(c.text, c.length);
    EXPECT_EQ(a2int(text.get(), c.length, nullptr), c.value);
    if (c.length < 0) {
        // The same text counted instead of terminated, followed by enough
        // characters that fit no step for every way of reading ahead.
        const std::string padded = c.text + std::string(17, 'x');
        const LONG size = static_cast<LONG>(padded.size());
        ExactText<char> counted(padded, size);
        EXPECT_EQ(a2int(counted.get(), size, &consumed), c.value) << describe(padded, size);
        EXPECT_EQ(consumed, c.consumed) << describe(padded, size);
    }
}

TEST_P(A2Int, SixteenBit) {
    const IntCase& c = GetParam();
    ExactText<WCHAR> text(widen(c.text), c.length);
    LONG consumed = 12345;
    EXPECT_EQ(a2int(text.get(), c.length, &consumed), c.value) << describe(c.text, c.length);
    EXPECT_EQ(consumed, c.consumed) << describe(c.text, c.length);
}

// The value of the 32-bit pattern 0x80000000, which both 2147483648 and its negative reach.
const LONG kMin = std::numeric_limits<LONG>::min();

// Ten digits after any leading zeros are taken, and the value wraps at 32 bits: 9999999999 less
// twice 4294967296 is 1410065407. The characters '/' and ':' come directly before '0' and after
// '9', so they probe the edges of the digit test. Some literals are split after a \x escape,
// because the escape would otherwise swallow the digits that follow it.
INSTANTIATE_TEST_SUITE_P(
    Cases, A2Int,
    ::testing::Values(
        IntCase{"  -42abc", -1, -42, 5}, IntCase{"abc", -1, 0, 0}, IntCase{"  x", -1, 0, -2},
        IntCase{"-", -1, 0, -1}, IntCase{"   ", -1, 0, -3}, IntCase{"", -1, 0, 0},
        IntCase{"123", 0, 0, 0}, IntCase{"000", -1, 0, 3}, IntCase{"-0", -1, 0, 2},
        IntCase{"12345678901", -1, 1234567890, 10}, IntCase{"0012345678901", -1, 1234567890, 12},
        IntCase{"4294967295", -1, -1, 10}, IntCase{"2147483648", -1, kMin, 10},
        IntCase{"-2147483648", -1, kMin, 11}, IntCase{"9999999999", -1, 1410065407, 10},
        IntCase{"-4294967295", -1, 1, 11}, IntCase{"12", 1, 1, 1},
        IntCase{"12", 100, 12, 2}, // the terminator ends a generous limit
        IntCase{"12345678", -1, 12345678, 8}, IntCase{"123456789", -1, 123456789, 9},
        IntCase{"1234567 89", -1, 1234567, 7}, IntCase{"9876543210123", 9, 987654321, 9},
        IntCase{"-98765432109", -1, -1286608618, 11}, IntCase{"7:::::::", -1, 7, 1},
        IntCase{"1/345678", -1, 1, 1},
        IntCase{"12345\xFA"
                "789",
                -1, 12345, 5},
        IntCase{"1234\xFF"
                "6789",
                -1, 1234, 4},
        IntCase{"   5", 2, 0, -2}, IntCase{"-5", 1, 0, -1}, IntCase{"\t\n\v\f\r 7", -1, 7, 7},
        IntCase{"+-5", -1, 0, -1}, IntCase{"--5", -1, 0, -1}, IntCase{"+8", -1, 8, 2},
        IntCase{"0x1F", -1, 0, 1}, IntCase{"1,000", -1, 1, 1},
        // Bytes 0x80-0xFF are never white space, signs or digits, also
        // those whose low 7 bits would be.
        IntCase{"\xA0"
                "7",
                -1, 0, 0},
        IntCase{"\x89"
                "7",
                -1, 0, 0},
        IntCase{"\xAD"
                "7",
                -1, 0, 0},
        IntCase{"7\xB9", -1, 7, 1}, IntCase{"-\xB5", -1, 0, -1}, IntCase{"\xFF\xFF", -1, 0, 0}));

// Cutting a unit to 8 bits before classifying it would turn 0x0130 into '0' and 0x0109 into a tab.
// The last case checks that a number in front of such a unit still counts in full: blank, minus
// and 9 make 3.
TEST(A2IntWide, UnitsAboveTheByteRangeAreNotDigitsOrSpace) {
    struct Case {
        std::basic_string<WCHAR> text;
        LONG value, consumed;
    };
    const Case cases[] = {
        {{0x0130}, 0, 0},      // '0' + 0x100
        {{0x0109, '5'}, 0, 0}, // tab + 0x100
        {{0x3000, '5'}, 0, 0}, // ideographic space
        {{0x012D, '5'}, 0, 0}, // '-' + 0x100
        {{'4', 0x0132}, 4, 1}, // '2' + 0x100
        {{'4', 0xFF15}, 4, 1}, // full-width digit
        {{' ', '-', '9', 0xFFFF}, -9, 3},
    };
    for (const Case& c : cases) {
        ExactText<WCHAR> text(c.text, -1);
        LONG consumed = 0;
        EXPECT_EQ(a2int(text.get(), -1, &consumed), c.value) << c.text[0];
        EXPECT_EQ(consumed, c.consumed) << c.text[0];
    }
}

// ---------------------------------------------------------------------------
// a2int64zq

struct Int64Case {
    std::string text;
    LONG length;
    std::int64_t value;
    LONG consumed;
};

class A2Int64 : public ::testing::TestWithParam<Int64Case> {};

TEST_P(A2Int64, Parses) {
    const Int64Case& c = GetParam();
    ExactText<char> text(c.text, c.length);
    LONG consumed = 12345;
    EXPECT_EQ(a2int64zq(text.get(), c.length, &consumed), c.value) << describe(c.text, c.length);
    EXPECT_EQ(consumed, c.consumed) << describe(c.text, c.length);
    EXPECT_EQ(a2int64zq(text.get(), c.length, nullptr), c.value);
    if (c.length < 0) {
        const std::string padded = c.text + std::string(17, 'x');
        const LONG size = static_cast<LONG>(padded.size());
        ExactText<char> counted(padded, size);
        EXPECT_EQ(a2int64zq(counted.get(), size, &consumed), c.value) << describe(padded, size);
        EXPECT_EQ(consumed, c.consumed) << describe(padded, size);
    }
}

// Values wrap at 64 bits: the first 20 digits of the longest unsigned text, 12345678901234567890,
// less 18446744073709551616 give -6101065172474983726. Leading zeros are consumed but do not use
// up the digit limit: in the third case 2 blanks, a sign, 3 zeros and 19 digits make 25.
INSTANTIATE_TEST_SUITE_P(
    Cases, A2Int64,
    ::testing::Values(
        Int64Case{"-9223372036854775808", -1, std::numeric_limits<std::int64_t>::min(), 20},
        Int64Case{"18446744073709551615", -1, -1, 20},
        Int64Case{"  +0009223372036854775807", -1, std::numeric_limits<std::int64_t>::max(), 25},
        // 19 digits after a minus, 20 otherwise; the next digit stays.
        Int64Case{"-18446744073709551615", -1, -1844674407370955161, 20},
        Int64Case{"123456789012345678901", -1, -6101065172474983726, 20},
        Int64Case{"4294967296", -1, 4294967296, 10}, Int64Case{"42", 1, 4, 1},
        Int64Case{"x", -1, 0, 0}, Int64Case{" -", -1, 0, -2}, Int64Case{"7", 0, 0, 0},
        Int64Case{"\xB1"
                  "1",
                  -1, 0, 0}));

// ---------------------------------------------------------------------------
// a2double, both widths. Expected values are those of the documented
// sequence of double operations, written as exact hexadecimal literals; some
// differ in the last bit from the correctly rounded value (0.3, 1e-6, 1e123).

struct DoubleCase {
    std::string text;
    LONG length;
    double value;
    // A lone point counts as consumed (1 for "."), and so does an exponent marker with no digits
    // after it (2 for "1e").
    LONG consumed;
};

class A2Double : public ::testing::TestWithParam<DoubleCase> {};

// Compares bits, because == would accept 0.0 where "-" must give -0.0. A NaN may have many bit
// patterns, so it is settled first and any of them will do. The message uses hexfloat, which shows
// a difference in the last bit that a rounded decimal could hide.
void expectSameDouble(double got, double expected, const std::string& what) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got)) << what;
        return;
    }
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
        << what << ": got " << std::hexfloat << got << ", expected " << expected;
}

TEST_P(A2Double, EightBit) {
    const DoubleCase& c = GetParam();
    ExactText<char> text(c.text, c.length);
    LONG consumed = 12345;
    expectSameDouble(a2double(text.get(), c.length, &consumed), c.value,
                     describe(c.text, c.length));
    EXPECT_EQ(consumed, c.consumed) << describe(c.text, c.length);
    expectSameDouble(a2double(text.get(), c.length, nullptr), c.value, "no count");
    if (c.length < 0) {
        const std::string padded = c.text + std::string(17, 'x');
        const LONG size = static_cast<LONG>(padded.size());
        ExactText<char> counted(padded, size);
        expectSameDouble(a2double(counted.get(), size, &consumed), c.value, describe(padded, size));
        EXPECT_EQ(consumed, c.consumed) << describe(padded, size);
    }
}

TEST_P(A2Double, SixteenBit) {
    const DoubleCase& c = GetParam();
    ExactText<WCHAR> text(widen(c.text), c.length);
    LONG consumed = 12345;
    expectSameDouble(a2double(text.get(), c.length, &consumed), c.value,
                     describe(c.text, c.length));
    EXPECT_EQ(consumed, c.consumed) << describe(c.text, c.length);
}

const double kInf = std::numeric_limits<double>::infinity();

// At most three exponent digits count after leading zeros: "1e1234" is read as 1e123 and consumes
// 5 characters, while "1e0005" consumes all 6 and gives 100000. The mantissa has no ten- or
// twenty-digit limit, so all 30 nines are consumed. A length that ends inside the exponent keeps
// the number so far: "1e-5" with length 3 is 1.0. In "  -12.5e-2xyz", 2 blanks, the sign, 4
// mantissa and 3 exponent characters make 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, A2Double,
    ::testing::Values(
        DoubleCase{"3.25", -1, 3.25, 4}, DoubleCase{".5", -1, 0.5, 2}, DoubleCase{"5.", -1, 5.0, 2},
        DoubleCase{".", -1, 0.0, 1}, DoubleCase{"-", -1, -0.0, -1}, DoubleCase{"-x", -1, -0.0, -1},
        DoubleCase{"  ", -1, 0.0, -2}, DoubleCase{"1.5", 0, 0.0, 0},
        DoubleCase{"1e3", -1, 1000.0, 3}, DoubleCase{"1E+03", -1, 1000.0, 5},
        DoubleCase{"2.5d-1", -1, 0.25, 6}, DoubleCase{"4D2", -1, 400.0, 3},
        DoubleCase{"1e", -1, 1.0, 2}, DoubleCase{"1e+", -1, 1.0, 3},
        DoubleCase{"1e0005", -1, 100000.0, 6}, DoubleCase{"1e1234", -1, 0x1.83425a5f872f5p+408, 5},
        DoubleCase{"e5", -1, 0.0, 0}, DoubleCase{"-e5", -1, -0.0, -1},
        DoubleCase{"+.e5", -1, 0.0, 4}, DoubleCase{"0.3", -1, 0x1.3333333333334p-2, 3},
        DoubleCase{"0.000001", -1, 0x1.0c6f7a0b5ed8fp-20, 8},
        DoubleCase{"0.1e-5", -1, 0x1.0c6f7a0b5ed8fp-20, 6},
        DoubleCase{"1e-0001", -1, 0x1.999999999999ap-4, 7},
        DoubleCase{"123456789.987654321", -1, 0x1.d6f3457f35ba6p+26, 19},
        DoubleCase{"999999999999999999999999999999", -1, 0x1.93e5939a08ceap+99, 30},
        DoubleCase{"  -12.5e-2xyz", -1, -0.125, 10}, DoubleCase{"1.5e3.5", -1, 1500.0, 5},
        DoubleCase{"1e-320", -1, 0x0.00000000007e8p-1022, 6}, // subnormal on the way
        DoubleCase{"1e-400", -1, 0.0, 6}, DoubleCase{"1e999", -1, kInf, 5},
        DoubleCase{"-1e999", -1, -kInf, 6}, DoubleCase{"12.5", 3, 12.0, 3},
        DoubleCase{"1e5", 2, 1.0, 2}, DoubleCase{"1e-5", 3, 1.0, 3}, DoubleCase{"1,5", -1, 1.0, 1},
        DoubleCase{"\xAE"
                   "5",
                   -1, 0.0, 0},
        DoubleCase{"5\xAE"
                   "5",
                   -1, 5.0, 1},
        DoubleCase{"5\xE5", -1, 5.0, 1}, DoubleCase{"5e\xB1", -1, 5.0, 2}));

// 0x012E and 0x0165 are '.' and 'e' plus 0x100. Either must end the number after the first 5,
// giving neither 5.5 nor 500.
TEST(A2DoubleWide, UnitsAboveTheByteRangeAreNotPointsOrMarkers) {
    const std::basic_string<WCHAR> point = {'5', 0x012E, '5'};
    const std::basic_string<WCHAR> marker = {'5', 0x0165, '2'};
    LONG consumed = 0;
    ExactText<WCHAR> a(point, -1), b(marker, -1);
    EXPECT_EQ(a2double(a.get(), -1, &consumed), 5.0);
    EXPECT_EQ(consumed, 1);
    EXPECT_EQ(a2double(b.get(), -1, &consumed), 5.0);
    EXPECT_EQ(consumed, 1);
}

// ---------------------------------------------------------------------------
// Reads stay inside the text.

TEST(ParseBounds, NullTextReadsNothing) {
    LONG consumed = 99;
    // The cast picks the overload, since a bare nullptr would fit both character widths. Even a
    // length of 5 must not make the parser touch the null pointer.
    EXPECT_EQ(a2int(static_cast<const char*>(nullptr), 5, &consumed), 0);
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(a2int64zq(nullptr, -1, &consumed), 0);
    EXPECT_EQ(a2double(static_cast<const WCHAR*>(nullptr), -1, &consumed), 0.0);
    EXPECT_EQ(consumed, 0);
}

// Without a limit, a character that fits no step ends the scan even when no
// terminator follows: a block of high bytes is read at its first byte only.
TEST(ParseBounds, HighBytesEndAnUnlimitedScanAtOnce) {
    // Each block is a single byte without a terminator, so reading a second one would leave it.
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        std::unique_ptr<char[]> one(new char[1]);
        one[0] = static_cast<char>(b);
        LONG c1 = 1, c2 = 1, c3 = 1;
        EXPECT_EQ(a2int(one.get(), -1, &c1), 0) << b;
        EXPECT_EQ(a2int64zq(one.get(), -1, &c2), 0) << b;
        EXPECT_EQ(a2double(one.get(), -1, &c3), 0.0) << b;
        EXPECT_EQ(c1 | c2 | c3, 0) << b;
    }
}

// Every prefix of texts that end in the middle of each step, read with
// exactly that many characters available.
TEST(ParseBounds, EveryPrefixStaysWithinItsLength) {
    // The texts hold blanks, signs, leading zeros, more digits than the integer parsers take,
    // points and signed exponents, so the cuts fall inside each of these. For n = 5 the second
    // text is "\t+12." with nothing behind it.
    for (std::string s : {"  -0012345678901234567890123", "\t+12.3456e-0123x", "-.5D+999",
                          "0000000000000000000000000009"}) {
        for (LONG n = 0; n <= static_cast<LONG>(s.size()); ++n) {
            ExactText<char> narrow(s, n);
            ExactText<WCHAR> wide(widen(s), n);
            LONG c = 0;
            a2int(narrow.get(), n, &c);
            EXPECT_LE(c, n);
            a2int64zq(narrow.get(), n, &c);
            EXPECT_LE(c, n);
            a2double(narrow.get(), n, &c);
            EXPECT_LE(c, n);
            a2int(wide.get(), n, &c);
            EXPECT_LE(c, n);
            a2double(wide.get(), n, &c);
            EXPECT_LE(c, n);
            // A negative count covers blanks and sign inside the text, so -n is its floor.
            EXPECT_GE(c, -n);
        }
    }
}

// The 8-bit parsers read ahead in words when the length allows;
// the result must be that of the character-by-character reading the 16-bit
// form and the unlimited form do. Random texts over the characters that
// matter, compared all three ways.
TEST(ParseBounds, ReadingAheadChangesNothing) {
    // Characters that appear several times are drawn more often, which favours zeros, nines and
    // points. 0xB0 is '0' with the top bit set, a byte that a 7-bit digit test would accept.
    const char alphabet[] = "000123456789999-+ \tx..e\xB0\xFA";
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        // The fixed seed gives the same texts on each run. The arithmetic wraps at 32 bits, and
        // the upper half is returned because the low bits of such a generator repeat in short
        // cycles.
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        const unsigned n = next() % 26;
        // sizeof includes the literal's terminator, so 1 is taken off to keep zero characters out
        // of the text.
        for (unsigned k = 0; k < n; ++k)
            s += alphabet[next() % (sizeof alphabet - 1)];
        const std::string padded = s + std::string(17, 'x');
        const LONG size = static_cast<LONG>(padded.size());
        ExactText<char> terminated(s, -1), counted(padded, size);
        ExactText<WCHAR> wide(widen(s), -1);
        LONG c1 = 0, c2 = 0, c3 = 0;
        // The terminated reading is the reference for the others. Each parser overwrites c1 in
        // turn, so its counts must be compared before the next parser runs.
        const LONG v1 = a2int(terminated.get(), -1, &c1);
        EXPECT_EQ(a2int(counted.get(), size, &c2), v1) << describe(s, -1);
        EXPECT_EQ(a2int(wide.get(), -1, &c3), v1) << describe(s, -1);
        EXPECT_EQ(c2, c1) << describe(s, -1);
        EXPECT_EQ(c3, c1) << describe(s, -1);
        const LONGLONG w1 = a2int64zq(terminated.get(), -1, &c1);
        EXPECT_EQ(a2int64zq(counted.get(), size, &c2), w1) << describe(s, -1);
        EXPECT_EQ(c2, c1) << describe(s, -1);
        const double d1 = a2double(terminated.get(), -1, &c1);
        expectSameDouble(a2double(counted.get(), size, &c2), d1, describe(s, -1));
        expectSameDouble(a2double(wide.get(), -1, &c3), d1, describe(s, -1));
        EXPECT_EQ(c2, c1) << describe(s, -1);
        EXPECT_EQ(c3, c1) << describe(s, -1);
    }
}

} // namespace
