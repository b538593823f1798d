// a2int, a2int64zq, a2double: decimal numbers at the start of counted text.
//
// One template per kind of number serves both widths. Every read is guarded
// by the limit, and the terminating zero fits no step, so a scan without a
// limit stops there; indexes are unsigned counts from the start (no pointer
// past the end is ever formed).
#include <docrt/parse.h>

#include "platform/win32_api.h"

#include "platform/compiler.h"

#include <cstdint>
#include <cstring>

namespace {

// The value a character is compared as: 8-bit text as signed bytes, 16-bit
// text as unsigned units.
inline int unitOf(char c) {
    return static_cast<signed char>(c);
}
inline unsigned unitOf(WCHAR c) {
    return c;
}

// 0-9 for a digit, anything above 9 otherwise (signed bytes wrap high).
template <typename Char> inline unsigned digitOf(Char c) {
    return static_cast<unsigned>(unitOf(c)) - '0';
}

template <typename Char> inline bool isSpace(Char c) {
    const int u = static_cast<int>(unitOf(c));
    return u == ' ' || (u >= 9 && u <= 13);
}

inline std::uint32_t limitOf(LONG length) {
    return length < 0 ? 0x7FFFFFFFu : static_cast<std::uint32_t>(length);
}

// Index after the white space at the start.
template <typename Char> inline std::uint32_t skipSpace(const Char* text, std::uint32_t limit) {
    std::uint32_t i = 0;
    while (i < limit && isSpace(text[i]))
        ++i;
    return i;
}

// One sign at i, if any: consumes it and tells whether it was '-'.
template <typename Char>
inline bool takeSign(const Char* text, std::uint32_t limit, std::uint32_t& i) {
    if (i >= limit) return false;
    const int c = static_cast<int>(unitOf(text[i]));
    i += static_cast<std::uint32_t>(c == '-' || c == '+');
    return c == '-';
}

inline void store(LONG* consumed, std::uint32_t index, bool found) {
    if (consumed) *consumed = found ? static_cast<LONG>(index) : -static_cast<LONG>(index);
}

// Eight 8-bit characters as one word, in text order whatever the byte order
// of the machine (the first character in the low byte).
inline std::uint64_t loadEight(const char* p) {
    const auto byte = [p](int k) { return std::uint64_t{static_cast<unsigned char>(p[k])}; };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24 | byte(4) << 32 | byte(5) << 40 |
           byte(6) << 48 | byte(7) << 56;
}

constexpr std::uint64_t kThrees = 0x3030303030303030ull;

inline unsigned lowestSetBit(std::uint64_t x) {
    return docrt::lowestSetBit64(x);
}

// Length (0 to 8) of the run of digits at the start of a word. A byte is a
// digit when its high nibble is 3 both before and after adding 6. A carry
// out of a byte 0xFA-0xFF only disturbs the bytes after it, and that byte is
// no digit itself, so the first non-digit found is the true one.
inline unsigned digitRun(std::uint64_t x) {
    constexpr std::uint64_t nibbles = 0xF0F0F0F0F0F0F0F0ull;
    const std::uint64_t nonDigit =
        ((x & nibbles) ^ kThrees) | (((x + 0x0606060606060606ull) & nibbles) ^ kThrees);
    return nonDigit ? lowestSetBit(nonDigit) / 8 : 8;
}

// Value of the first `count` (0 to 8) digits of a word: the digits moved to
// the top, so that the bytes below read as leading zeros (borrows from the
// bytes after them are shifted out), then pairs, quads and the whole eight
// combined in three multiplications.
inline std::uint64_t runValue(std::uint64_t x, unsigned count) {
    const unsigned shift = 8 * (8 - count);
    std::uint64_t v = shift < 64 ? (x - kThrees) << shift : 0;
    v = v * 10 + (v >> 8);
    return ((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
            ((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >>
           32;
}

// Digits from i on, at most `budget` of them, into `value`.
template <typename Unsigned, typename Char>
inline Unsigned moreDigits(const Char* text, std::uint32_t limit, std::uint32_t& i,
                           std::uint32_t budget, Unsigned value) {
    const std::uint32_t last = limit - i < budget ? limit : i + budget;
    for (unsigned d; i < last && (d = digitOf(text[i])) <= 9; ++i)
        value = static_cast<Unsigned>(value * 10u + d);
    return value;
}

template <typename Unsigned, typename Char>
Unsigned parseInteger(const Char* text, LONG length, LONG* consumed, std::uint32_t digits,
                      std::uint32_t digitsAfterMinus) {
    if (!text || length == 0) {
        store(consumed, 0, true);
        return 0;
    }
    const std::uint32_t limit = limitOf(length);
    std::uint32_t i = skipSpace(text, limit);
    if constexpr (sizeof(Char) == 1) {
        // 8-bit text whose length leaves a sign and eight digits to read:
        // the first eight digits at once. Both words, with and without the
        // sign, are read so that the sign picks data, not an address: the
        // next number's position depends on this one's count. Without a
        // length only the terminator bounds the text, so nothing is read
        // ahead. Numbers with a leading zero take the general path.
        if (length > 0 && limit - i >= 9) {
            const int c = static_cast<int>(unitOf(text[i]));
            const bool negative = c == '-';
            const bool hasSign = negative || c == '+';
            const std::uint64_t plain = loadEight(text + i), afterSign = loadEight(text + i + 1);
            const std::uint64_t word = hasSign ? afterSign : plain;
            if ((word & 0xFF) != '0') {
                const unsigned count = digitRun(word);
                Unsigned value = static_cast<Unsigned>(runValue(word, count));
                i += static_cast<std::uint32_t>(hasSign) + count;
                if (count == 8) // the budget is at least 10
                    value = moreDigits(text, limit, i, (negative ? digitsAfterMinus : digits) - 8,
                                       value);
                store(consumed, i, count > 0);
                return negative ? static_cast<Unsigned>(0u - value) : value;
            }
        }
    }
    const bool negative = takeSign(text, limit, i);
    const std::uint32_t start = i;
    // Leading zeros are digits read but do not use up the budget.
    while (i < limit && unitOf(text[i]) == '0')
        ++i;
    const Unsigned value =
        moreDigits(text, limit, i, negative ? digitsAfterMinus : digits, Unsigned{0});
    store(consumed, i, i > start);
    return negative ? static_cast<Unsigned>(0u - value) : value;
}

template <typename Char>
DOCRT_DOUBLE_ARITHMETIC double parseDouble(const Char* text, LONG length, LONG* consumed) {
    if (!text || length == 0) {
        store(consumed, 0, true);
        return 0.0;
    }
    const std::uint32_t limit = limitOf(length);
    std::uint32_t i = skipSpace(text, limit);
    const bool negative = takeSign(text, limit, i);
    const std::uint32_t start = i;
    // Each operation is a statement of its own so that none is fused or
    // reordered: the results must be exactly those of this sequence.
    double value = 0.0;
    // 8-bit text whose length leaves eight characters to read: digits are
    // found eight at a time, without branches on how many there are, which
    // are unpredictable in a text of numbers. Without a length nothing is
    // read ahead.
    bool integerDone = false;
    if constexpr (sizeof(Char) == 1) {
        if (length > 0 && limit - i >= 8) {
            // Up to eight integer digits as an integer: value * 10.0 + digit
            // is exact below 2^53, so the value is the same.
            const std::uint64_t word = loadEight(text + i);
            const unsigned count = digitRun(word);
            value = static_cast<double>(runValue(word, count));
            i += count;
            integerDone = count < 8;
        }
    }
    if (!integerDone)
        for (unsigned d; i < limit && (d = digitOf(text[i])) <= 9; ++i) {
            const double scaled = value * 10.0;
            value = scaled + static_cast<double>(d);
        }
    if (i < limit && unitOf(text[i]) == '.') {
        ++i;
        double factor = 0.1;
        bool fractionDone = false;
        if constexpr (sizeof(Char) == 1) {
            if (length > 0 && limit - i >= 8) {
                // Eight steps; those past the run of digits add part * 0.0,
                // which changes nothing (the factor is not used after them).
                const std::uint64_t word = loadEight(text + i);
                const unsigned count = digitRun(word);
                static const double keeps[2] = {0.0, 1.0};
                for (unsigned k = 0; k < 8; ++k) {
                    const double keep = keeps[k < count];
                    const double digit =
                        static_cast<double>(static_cast<int>(word >> (8 * k) & 0xFF) - '0');
                    const double part = digit * factor;
                    const double kept = part * keep;
                    value = value + kept;
                    factor = factor * 0.1;
                }
                i += count;
                fractionDone = count < 8;
            }
        }
        if (!fractionDone)
            for (unsigned d; i < limit && (d = digitOf(text[i])) <= 9; ++i) {
                const double part = static_cast<double>(d) * factor;
                value = value + part;
                factor = factor * 0.1;
            }
    }
    const bool found = i > start;
    if (found && i < limit) {
        const int marker = static_cast<int>(unitOf(text[i]));
        if (marker == 'e' || marker == 'E' || marker == 'd' || marker == 'D') {
            ++i;
            bool negativeExponent = false;
            if (i < limit && (unitOf(text[i]) == '-' || unitOf(text[i]) == '+')) {
                negativeExponent = unitOf(text[i]) == '-';
                ++i;
            }
            while (i < limit && unitOf(text[i]) == '0')
                ++i;
            unsigned exponent = 0;
            for (unsigned n = 0, d; n < 3 && i < limit && (d = digitOf(text[i])) <= 9; ++n, ++i)
                exponent = exponent * 10 + d;
            const double factor = negativeExponent ? 0.1 : 10.0;
            for (; exponent > 0; --exponent)
                value = value * factor;
        }
    }
    store(consumed, i, found);
    // The sign applied to the bits, without a branch on it.
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits ^= std::uint64_t{negative} << 63;
    std::memcpy(&value, &bits, sizeof bits);
    return value;
}

} // namespace

LONG a2int(const char* text, LONG length, LONG* consumed) {
    return static_cast<LONG>(parseInteger<std::uint32_t>(text, length, consumed, 10, 10));
}

LONG a2int(const WCHAR* text, LONG length, LONG* consumed) {
    return static_cast<LONG>(parseInteger<std::uint32_t>(text, length, consumed, 10, 10));
}

LONGLONG a2int64zq(const char* text, LONG length, LONG* consumed) {
    return static_cast<LONGLONG>(parseInteger<std::uint64_t>(text, length, consumed, 20, 19));
}

double a2double(const char* text, LONG length, LONG* consumed) {
    return parseDouble(text, length, consumed);
}

double a2double(const WCHAR* text, LONG length, LONG* consumed) {
    return parseDouble(text, length, consumed);
}
