// a2int, a2int64zq, a2double: decimal numbers at the start of counted text.
//
// One template per kind of number serves both widths. Every read is guarded
// by the limit, and the terminating zero fits no step, so a scan without a
// limit stops there; indexes are unsigned counts from the start (no pointer
// past the end is ever formed).
#include <docrt/parse.h>

#include <cstdint>

namespace {

// The value a character is compared as: 8-bit text as signed bytes, 16-bit
// text as unsigned units.
inline int unitOf(char c) {
    return static_cast<signed char>(c);
}
inline unsigned unitOf(unsigned short c) {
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

// White space and one sign; returns the index after them.
template <typename Char>
inline std::uint32_t skipSpaceAndSign(const Char* text, std::uint32_t limit, bool& negative) {
    std::uint32_t i = 0;
    while (i < limit && isSpace(text[i]))
        ++i;
    negative = false;
    if (i < limit) {
        if (unitOf(text[i]) == '-') {
            negative = true;
            ++i;
        } else if (unitOf(text[i]) == '+') {
            ++i;
        }
    }
    return i;
}

inline void store(LONG* consumed, std::uint32_t index, bool found) {
    if (consumed) *consumed = found ? static_cast<LONG>(index) : -static_cast<LONG>(index);
}

template <typename Unsigned, typename Char>
Unsigned parseInteger(const Char* text, LONG length, LONG* consumed, int digits,
                      int digitsAfterMinus) {
    if (!text || length == 0) {
        store(consumed, 0, true);
        return 0;
    }
    const std::uint32_t limit = limitOf(length);
    bool negative;
    std::uint32_t i = skipSpaceAndSign(text, limit, negative);
    const std::uint32_t start = i;
    // Leading zeros are digits read but do not use up the digit budget.
    while (i < limit && unitOf(text[i]) == '0')
        ++i;
    Unsigned value = 0;
    const std::uint32_t budget = static_cast<std::uint32_t>(negative ? digitsAfterMinus : digits);
    const std::uint32_t last = limit - i < budget ? limit : i + budget;
    for (unsigned d; i < last && (d = digitOf(text[i])) <= 9; ++i)
        value = static_cast<Unsigned>(value * 10u + d);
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
    bool negative;
    std::uint32_t i = skipSpaceAndSign(text, limit, negative);
    const std::uint32_t start = i;
    // Each operation is a statement of its own so that none is fused or
    // reordered: the results must be exactly those of this sequence.
    double value = 0.0;
    for (unsigned d; i < limit && (d = digitOf(text[i])) <= 9; ++i) {
        const double scaled = value * 10.0;
        value = scaled + static_cast<double>(d);
    }
    if (i < limit && unitOf(text[i]) == '.') {
        ++i;
        double factor = 0.1;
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
    return negative ? -value : value;
}

} // namespace

LONG a2int(const char* text, LONG length, LONG* consumed) {
    return static_cast<LONG>(parseInteger<std::uint32_t>(text, length, consumed, 10, 10));
}

LONG a2int(const unsigned short* text, LONG length, LONG* consumed) {
    return static_cast<LONG>(parseInteger<std::uint32_t>(text, length, consumed, 10, 10));
}

LONGLONG a2int64zq(const char* text, LONG length, LONG* consumed) {
    return static_cast<LONGLONG>(parseInteger<std::uint64_t>(text, length, consumed, 20, 19));
}

double a2double(const char* text, LONG length, LONG* consumed) {
    return parseDouble(text, length, consumed);
}

double a2double(const unsigned short* text, LONG length, LONG* consumed) {
    return parseDouble(text, length, consumed);
}
