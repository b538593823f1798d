// Number parsing, UTF-8 conversion and the bounded 16-bit copy.
#include "host_sections.h"

#include <stdio.h>
#include <string.h>

namespace host {
namespace {

struct IntCase {
    const char* text;
    // -1 has the text measured. Otherwise this is a limit: "12" with 1 reads one digit, and "123"
    // with 0 reads nothing.
    LONG length;
    // Values wrap to 32 bits, so 4294967295 gives -1. Reading stops after ten digits, leading
    // zeros not counted, so "12345678901" gives 1234567890.
    LONG value;
    // With digits found, this is the position after the last one read: 5 for "  -42abc". Without
    // digits it is minus the number of spaces and signs skipped: -2 for "  x", and 0 for "abc".
    LONG consumed;
};

// The documented examples, for both widths of a2int.
const IntCase kIntCases[] = {
    {"  -42abc", -1, -42, 5},
    {"abc", -1, 0, 0},
    {"  x", -1, 0, -2},
    {"-", -1, 0, -1},
    {"   ", -1, 0, -3},
    {"123", 0, 0, 0},
    {"000", -1, 0, 3},
    {"12345678901", -1, 1234567890, 10},
    {"0012345678901", -1, 1234567890, 12},
    {"4294967295", -1, -1, 10},
    {"2147483648", -1, static_cast<LONG>(0x80000000u), 10},
    {"12", 1, 1, 1},
    {"\t\n\v\f\r +7", -1, 7, 8},
    {"+-1", -1, 0, -1},
};

struct DoubleCase {
    const char* text;
    double value;
    // Counts an exponent letter even when no digits follow, so "1e" gives 2. A text with no number
    // at its start, such as "e5", gives 0.
    LONG consumed;
};

// The letter d introduces an exponent just as e does: "2.5d-1" is 0.25 with 6 characters consumed.
const DoubleCase kDoubleCases[] = {
    {"3.25", 3.25, 4},       {".5", 0.5, 2},       {"5.", 5.0, 2},        {".", 0.0, 1},
    {"1e3", 1000.0, 3},      {"1E+03", 1000.0, 5}, {"2.5d-1", 0.25, 6},   {"1e", 1.0, 2},
    {"1e0005", 100000.0, 6}, {"e5", 0.0, 0},       {"-0.125", -0.125, 6},
};

// Comparing bytes tells -0.0 from 0.0, which == would treat as equal, and allows no rounding
// difference.
bool sameBits(double a, double b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

void runParse() {
    beginSection("parse");
    char bits[24];
    WCHAR wide[64];
    for (const IntCase& c : kIntCases) {
        // No case expects 99, so a call that fails to store its count is caught.
        LONG consumed = 99, consumedWide = 99;
        const LONG value = a2int(c.text, c.length, &consumed);
        widen(c.text, wide, 64);
        const LONG valueWide = a2int(wide, c.length, &consumedWide);
        // The case that begins with a tab is printed under a label, which keeps its control
        // characters out of the log.
        say("parse: a2int(\"%s\", %ld) = %ld, consumed %ld",
            c.text[0] == '\t' ? "<spaces>+7" : c.text, static_cast<long>(c.length),
            static_cast<long>(value), static_cast<long>(consumed));
        HOST_CHECK(value == c.value && consumed == c.consumed);
        HOST_CHECK(valueWide == c.value && consumedWide == c.consumed);
    }
    HOST_CHECK(a2int("77", -1, nullptr) == 77 && a2int(HOST_W("77"), -1, nullptr) == 77);
    // Bytes 0x80 and above are never spaces, signs or digits in 8-bit text.
    LONG consumed = 0;
    // The literal is split because a hex escape takes every hex digit that follows, so "\xA05"
    // would be read as one escape.
    HOST_CHECK(a2int("\xA0"
                     "5",
                     -1, &consumed) == 0 &&
               consumed == 0);

    char text[24];
    consumed = 0;
    const LONGLONG smallest = a2int64zq("-9223372036854775808", -1, &consumed);
    say("parse: a2int64zq(\"-9223372036854775808\") = %s, consumed %ld", decimal64(smallest, text),
        static_cast<long>(consumed));
    // The sign counts as consumed: one minus and 19 digits make 20.
    HOST_CHECK(smallest == static_cast<LONGLONG>(0x8000000000000000ull) && consumed == 20);
    const LONGLONG wrapped = a2int64zq("18446744073709551615", -1, &consumed);
    HOST_CHECK(wrapped == -1 && consumed == 20);
    // The 64-bit parser stops after 20 digits, so the final 1 of the 21 is left unread.
    HOST_CHECK(a2int64zq("123456789012345678901", -1, &consumed) ==
                   static_cast<LONGLONG>(12345678901234567890ull) &&
               consumed == 20);
    HOST_CHECK(a2int64zq("  -15x", -1, nullptr) == -15);

    for (const DoubleCase& c : kDoubleCases) {
        LONG n = 99, nWide = 99;
        const double value = a2double(c.text, -1, &n);
        widen(c.text, wide, 64);
        const double valueWide = a2double(wide, -1, &nWide);
        say("parse: a2double(\"%s\") = %s, consumed %ld", c.text, doubleBits(value, bits),
            static_cast<long>(n));
        HOST_CHECK(sameBits(value, c.value) && n == c.consumed);
        HOST_CHECK(sameBits(valueWide, c.value) && nWide == c.consumed);
    }
    // A lone minus: negative zero, one character skipped.
    LONG n = 0;
    const double negativeZero = a2double("-", -1, &n);
    HOST_CHECK(sameBits(negativeZero, -0.0) && n == -1);
    // The exponent is applied by repeated multiplication: the exact value is
    // part of the interface.
    const double big = a2double("1e1234", -1, &n);
    // 1.0 multiplied by 10.0 123 times, each product rounded to double.
    ULONGLONG expectedBits = 0x59783425A5F872F5ull;
    double expected;
    // Copying the bytes gives the double with exactly this bit pattern, where a cast would convert
    // the integer's value.
    memcpy(&expected, &expectedBits, sizeof expected);
    say("parse: a2double(\"1e1234\") = %s, consumed %ld", doubleBits(big, bits),
        static_cast<long>(n));
    // Three exponent digits are read and the 4 is left, so five characters, "1e123", are consumed.
    HOST_CHECK(sameBits(big, expected) && n == 5);
    const double tenth = a2double(HOST_W("0.1"), -1, nullptr);
    double tenthExpected = 0.0 + 1 * 0.1;
    HOST_CHECK(sameBits(tenth, tenthExpected));
    endSection();
}

void runUtf8() {
    beginSection("utf8");
    unsigned char out[16];
    char hex[64];
    struct Case {
        WCHAR units[3];
        // An explicit count lets a zero unit inside the text be converted, as in the last case,
        // instead of ending it.
        LONG count;
        ULONG room;
        const char* bytes;
    };
    // The byte order mark comes first and is not doubled when the input already has one. 0xE9
    // splits into 3 and 0x29, giving C3 A9. Output stops when the room is used up, even inside a
    // character, and the two surrogates are encoded separately, three bytes each.
    static const Case kCases[] = {
        {{0x41}, 1, 10, "EF BB BF 41"},
        {{0xFEFF, 0x41}, 2, 10, "EF BB BF 41"},
        {{0xE9}, 1, 10, "EF BB BF C3 A9"},
        {{0x20AC}, 1, 10, "EF BB BF E2 82 AC"},
        {{0x20AC}, 1, 5, "EF BB BF E2 82"},
        {{0x20AC}, 1, 3, "EF BB BF"},
        {{0x20AC}, 1, 2, "EF BB"},
        {{0xD83D, 0xDE00}, 2, 16, "EF BB BF ED A0 BD ED B8 80"},
        {{0x41, 0, 0x42}, 3, 16, "EF BB BF 41 00 42"},
    };
    for (const Case& c : kCases) {
        // The fill exposes a write past the reported end. The longest result is 9 bytes, so
        // out[written] stays inside the 16.
        memset(out, 0xCC, sizeof out);
        const LONG written = Unicode2UTF8(c.units, c.count, out, c.room);
        const LONG needed = Unicode2UTF8(c.units, c.count, nullptr, 0);
        bytesHex(out, written > 0 ? static_cast<size_t>(written) : 0, hex, sizeof hex);
        say("utf8: Unicode2UTF8 of %ld units into %lu bytes: %ld (%s), size query %ld",
            static_cast<long>(c.count), static_cast<unsigned long>(c.room),
            static_cast<long>(written), hex, static_cast<long>(needed));
        HOST_CHECK(strcmp(hex, c.bytes) == 0);
        HOST_CHECK(written <= static_cast<LONG>(c.room) && out[written] == 0xCC);
    }
    // With no output buffer the result is the size needed: three bytes of mark and one for the
    // letter.
    HOST_CHECK(Unicode2UTF8(HOST_W("A"), 1, nullptr, 0) == 4);
    HOST_CHECK(Unicode2UTF8(HOST_W("abc"), -1, out, sizeof out) == 6);
    // Null or empty input gives 0, without even the mark.
    HOST_CHECK(Unicode2UTF8(nullptr, 5, out, sizeof out) == 0);
    HOST_CHECK(Unicode2UTF8(HOST_W("abc"), 0, out, sizeof out) == 0);

    struct Back {
        const char* bytes;
        LONG count;
        ULONG room;
        LONG result;
        WCHAR units[3];
    };
    // A leading mark is dropped, and missing continuation bytes count as zero bits, so C3 alone
    // gives 0x00C0. F0 is read as the start of three bytes: 0x1F shifted left by 6, plus 0x18, is
    // 0x07D8, and the 80 left over gives 0.
    static const Back kBack[] = {
        {"\xEF\xBB\xBF\x41", 4, 8, 1, {0x41}},
        {"\xC3\xA9", 2, 8, 1, {0xE9}},
        {"\xE2\x82\xAC", 3, 8, 1, {0x20AC}},
        {"ABC", 3, 2, 2, {0x41, 0x42}},
        {"\x80", 1, 8, 1, {0x0000}},
        {"\xC3", 1, 8, 1, {0x00C0}},
        {"\xF0\x9F\x98\x80", 4, 8, 2, {0x07D8, 0x0000}},
    };
    for (const Back& c : kBack) {
        WCHAR units[8] = {0x7777, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777};
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(c.bytes);
        const LONG r = UTF8toUnicode(bytes, c.count, units, c.room);
        char shown[64];
        say("utf8: UTF8toUnicode of %ld bytes: %ld units \"%s\"", static_cast<long>(c.count),
            static_cast<long>(r),
            wideCounted(units, r > 0 ? static_cast<ULONG>(r) : 0, shown, sizeof shown));
        // The count is compared first, so a wrong or negative result never becomes the length for
        // memcmp.
        HOST_CHECK(r == c.result && memcmp(units, c.units, r * sizeof(WCHAR)) == 0);
        HOST_CHECK(units[r] == 0x7777);
    }
    HOST_CHECK(UTF8toUnicode(reinterpret_cast<const unsigned char*>("ABC"), 3, nullptr, 0) == 3);
    HOST_CHECK(UTF8toUnicode(reinterpret_cast<const unsigned char*>("abcd"), -1, nullptr, 5) == 4);
    HOST_CHECK(UTF8toUnicode(nullptr, 3, nullptr, 0) == 0);

    // zq_strcpyn always terminates.
    WCHAR dest[8];
    for (WCHAR& u : dest)
        u = 0x7777;
    HOST_CHECK(zq_strcpyn(dest, HOST_W("abcdef"), 4) == dest && wideEquals(dest, "abc"));
    // The limit of 4 includes the terminator, and nothing after it is touched.
    HOST_CHECK(dest[4] == 0x7777);
    // A limit of 1 leaves room for just the terminator. The 'b' remains from the previous call, so
    // the order of these checks matters.
    HOST_CHECK(zq_strcpyn(dest, HOST_W("abcdef"), 1) == dest && dest[0] == 0 && dest[1] == 'b');
    // A nonzero first unit makes it visible that a null source still writes a terminator.
    dest[0] = 'q';
    HOST_CHECK(zq_strcpyn(dest, nullptr, 8) == dest && dest[0] == 0);
    HOST_CHECK(zq_strcpyn(dest, HOST_W("xy"), 8) == dest && wideEquals(dest, "xy"));
    say("utf8: zq_strcpyn of \"abcdef\" into 4 units keeps \"abc\"");
    endSection();
}

} // namespace host
