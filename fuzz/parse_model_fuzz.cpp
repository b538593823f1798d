// Number parsing against a straightforward model: a2int (8- and 16-bit),
// a2int64zq and a2double (8- and 16-bit), with every kind of length (a
// limit inside the text, exactly its length, no limit up to a terminator).
// The text lies in a block of exactly the characters that may be read, so
// ASan reports any read past the limit.
//
// Input: byte 0 selects the function and the form of the 16-bit text, byte 1
// the length; the rest is the text.
#include <docrt/parse.h>

#include "fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

// A byte of 0x80 or more comes out negative even where plain char is unsigned, so it can never
// pass for a space or a digit.
template <typename C> int unit(C c) {
    if constexpr (std::is_same_v<C, char>) {
        return static_cast<signed char>(c);
    } else {
        return c;
    }
}

bool isSpace(int c) {
    return (c >= 9 && c <= 13) || c == 32;
}
bool isDigit(int c) {
    return c >= '0' && c <= '9';
}

// The text as the parser sees it: characters up to a limit.
template <typename C> struct Scan {
    const C* text;
    long limit;
    long i = 0;
    bool more() const { return i < limit; }
    int peek() const { return unit(text[i]); }
};

// Takes at most one sign and no space after it: in "+-5" the scan stops at '-', and the caller
// then finds no digits.
template <typename C> bool skipSpaceAndSign(Scan<C>& s) {
    while (s.more() && isSpace(s.peek()))
        ++s.i;
    bool negative = false;
    if (s.more() && (s.peek() == '-' || s.peek() == '+')) {
        negative = s.peek() == '-';
        ++s.i;
    }
    return negative;
}

// Works in unsigned U, so an overflow wraps instead of being undefined. The count is negated when
// no digit was found: "  -x" gives value 0 and count -3.
template <typename U, typename C> U modelInt(const C* text, long length, long* consumed) {
    if (length == 0) {
        *consumed = 0;
        return 0;
    }
    // Any negative length means no limit; the scan then ends at the terminator, since 0 is neither
    // space, sign nor digit.
    Scan<C> s{text, length < 0 ? 0x7FFFFFFFL : length};
    const bool negative = skipSpaceAndSign(s);
    bool digits = false;
    // Leading zeros do not use up the digit limit below, yet they count as digits, so "0" alone is
    // a number.
    while (s.more() && s.peek() == '0') {
        ++s.i;
        digits = true;
    }
    // Digits past this limit stay unread: 32-bit "12345678901" gives 1234567890 with count 10. Ten
    // digits can still wrap: "4294967297" gives 1.
    int maxDigits = sizeof(U) == 4 ? 10 : negative ? 19 : 20;
    U value = 0;
    for (int n = 0; n < maxDigits && s.more() && isDigit(s.peek()); ++n) {
        value = static_cast<U>(value * 10u + static_cast<U>(s.peek() - '0'));
        ++s.i;
        digits = true;
    }
    if (negative) value = static_cast<U>(0u - value);
    *consumed = digits ? s.i : -s.i;
    return digits ? value : 0;
}

// The order of the floating-point steps is part of the model, because checkDouble compares bits
// and another order may round differently.
template <typename C> double modelDouble(const C* text, long length, long* consumed) {
    if (length == 0) {
        *consumed = 0;
        return 0;
    }
    Scan<C> s{text, length < 0 ? 0x7FFFFFFFL : length};
    const bool negative = skipSpaceAndSign(s);
    double v = 0.0;
    bool read = false;
    while (s.more() && isDigit(s.peek())) {
        // The product is rounded before the digit is added; fusing both steps could change the
        // last bit.
        const double tens = v * 10.0;
        v = tens + static_cast<double>(s.peek() - '0');
        ++s.i;
        read = true;
    }
    if (s.more() && s.peek() == '.') {
        ++s.i;
        // A point alone counts as a number: "." gives 0 with count 1.
        read = true;
        double f = 0.1;
        while (s.more() && isDigit(s.peek())) {
            const double part = static_cast<double>(s.peek() - '0') * f;
            v = v + part;
            f = f * 0.1;
            ++s.i;
        }
    }
    // The exponent letter is consumed even when no digits follow, so "5e" gives 5 with count 2.
    // Without a digit or point before it, the letter is left alone.
    if (read && s.more()) {
        const int c = s.peek();
        if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
            ++s.i;
            bool down = false;
            if (s.more() && (s.peek() == '-' || s.peek() == '+')) {
                down = s.peek() == '-';
                ++s.i;
            }
            while (s.more() && s.peek() == '0')
                ++s.i;
            int n = 0;
            // Three digits keep the scaling loop below 1000 rounds. "1e1234" scales by 123 and
            // leaves the '4' unread; zeros skipped above do not count.
            for (int k = 0; k < 3 && s.more() && isDigit(s.peek()); ++k) {
                n = n * 10 + (s.peek() - '0');
                ++s.i;
            }
            // Scales one factor at a time, down by 0.1 and not by dividing by 10, since each
            // step's rounding shows in the result.
            for (int k = 0; k < n; ++k)
                v = down ? v * 0.1 : v * 10.0;
        }
    }
    // Negating last gives "-0" the value -0.0, which differs in its bits from 0.0.
    if (negative) v = -v;
    *consumed = read ? s.i : -s.i;
    return v;
}

using fuzz::check;
using fuzz::fail;

void checkDouble(const char* what, double got, double want) {
    std::uint64_t g, w;
    std::memcpy(&g, &got, 8);
    std::memcpy(&w, &want, 8);
    if (g != w) {
        std::fprintf(stderr, "%s: got %.17g, model %.17g\n", what, got, want);
        std::abort();
    }
}

// Runs one function on `text` (n characters) with the length mode `mode`.
template <typename C> void run(int function, const std::vector<C>& chars, unsigned mode) {
    const long n = static_cast<long>(chars.size());
    long length;
    std::unique_ptr<C[]> block;
    // Modes 0, 3, 6 and 9 give lengths -1 to -4, as any negative length must behave alike.
    if (mode % 3 == 0) {
        // No limit: the text is read up to its terminator.
        length = -1 - static_cast<long>(mode / 3 % 4);
        block.reset(new C[chars.size() + 1]);
        std::copy(chars.begin(), chars.end(), block.get());
        block[chars.size()] = 0;
    } else {
        // The second form cuts the text anywhere from 0 to n: mode 8 with n = 5 gives 8 / 3 % 6 =
        // 2.
        length = mode % 3 == 1 ? n : static_cast<long>(mode / 3) % (n + 1);
        // No terminator is added, so a parser that runs past a length of n leaves the block.
        block.reset(new C[chars.empty() ? 1 : chars.size()]);
        std::copy(chars.begin(), chars.end(), block.get());
    }
    const C* text = block.get();
    // A start value that shows up in the last check if the parser leaves the count unset.
    LONG consumed = 12345;
    long wantConsumed = 0;
    if (function == 0) {
        const LONG got = a2int(text, static_cast<LONG>(length), &consumed);
        const auto want =
            static_cast<std::int32_t>(modelInt<std::uint32_t>(text, length, &wantConsumed));
        check("a2int", got, want);
        check("a2int (null count)", a2int(text, static_cast<LONG>(length), nullptr), want);
    } else if (function == 1) {
        const double got = a2double(text, static_cast<LONG>(length), &consumed);
        const double want = modelDouble(text, length, &wantConsumed);
        checkDouble("a2double", got, want);
        checkDouble("a2double (null count)", a2double(text, static_cast<LONG>(length), nullptr),
                    want);
    } else {
        if constexpr (std::is_same_v<C, char>) {
            const LONGLONG got = a2int64zq(text, static_cast<LONG>(length), &consumed);
            const auto want =
                static_cast<std::int64_t>(modelInt<std::uint64_t>(text, length, &wantConsumed));
            check("a2int64zq", got, want);
            check("a2int64zq (null count)", a2int64zq(text, static_cast<LONG>(length), nullptr),
                  want);
        } else {
            // Leaves before the count check, because no parser ran and consumed still holds its
            // start value.
            return;
        }
    }
    check("consumed count", consumed, wantConsumed);
}

} // namespace

// For example, select 0x31 is 49: 49 % 3 = 1 picks a2double, bit 0x10 the 16-bit text and bit 0x20
// units built from byte pairs, low byte first. An odd last byte is dropped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const unsigned select = data[0];
    const unsigned mode = data[1];
    data += 2;
    size -= 2;
    const int function = static_cast<int>(select % 3);
    if (select & 0x10) {
        std::vector<WCHAR> units;
        if (select & 0x20) {
            // Any 16-bit units, from byte pairs.
            for (std::size_t i = 0; i + 1 < size; i += 2)
                units.push_back(static_cast<WCHAR>(data[i] | data[i + 1] << 8));
        } else {
            for (std::size_t i = 0; i < size; ++i)
                units.push_back(data[i]);
        }
        run(function, units, mode);
    } else {
        run(function, std::vector<char>(data, data + size), mode);
    }
    return 0;
}
