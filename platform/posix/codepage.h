// The character sets of the POSIX layer, each rule defined once: the ANSI
// code page (Windows-1252, one byte per character), used by the code-page
// conversions and the formatted print, and UTF-8, used by the code-page
// conversions and by the 16-bit paths.
#pragma once

#include "platform/win32_api.h"

#include <cstddef>
#include <cstdint>

namespace docrt::posix {

// ---- Windows-1252

// Bytes 0x80-0x9F of Windows-1252. The bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 controls of the same
// number, as the system's conversion has them, so every byte converts and
// converts back unchanged. Every other byte is the unit of the same number.
inline constexpr char16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The 16-bit unit a 1252 byte stands for.
inline char16_t unitFromAnsi(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F ? kHigh1252[byte - 0x80] : static_cast<char16_t>(byte);
}

// The 1252 byte for a 16-bit unit; false when 1252 cannot represent it (the
// caller substitutes its default character).
inline bool ansiFromUnit(char16_t unit, unsigned char* byte) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
        *byte = static_cast<unsigned char>(unit);
        return true;
    }
    for (int i = 0; i < 32; ++i) {
        if (kHigh1252[i] == unit) {
            *byte = static_cast<unsigned char>(0x80 + i);
            return true;
        }
    }
    return false;
}

// ---- UTF-16 and UTF-8

// What the readers below give for text that does not form a code point.
constexpr char32_t kNoCodePoint = 0xFFFFFFFF;

// The code point that starts at text[i] of a UTF-16 text of `units` units,
// with `i` moved past it: a surrogate pair is one code point; a lone
// surrogate gives kNoCodePoint (and `i` moves past that one unit).
inline char32_t nextCodePoint(const char16_t* text, std::size_t units, std::size_t& i) {
    const char32_t u = text[i++];
    if (u < 0xD800 || u > 0xDFFF) return u;
    if (u <= 0xDBFF && i < units && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
        return 0x10000 + ((u - 0xD800) << 10) + (text[i++] - 0xDC00u);
    return kNoCodePoint;
}

// The UTF-8 form of a code point (up to U+10FFFF) in `out`; returns its
// length, 1 to 4 bytes.
inline int encodeUtf8(char32_t cp, unsigned char out[4]) {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

// Reads the UTF-8 sequence at the start of `bytes` (`n` >= 1 bytes
// available). A well-formed sequence stores its code point and returns its
// length. Anything else (a byte that cannot lead, an overlong form, an
// encoded surrogate, a value above U+10FFFF, a sequence cut short) stores
// kNoCodePoint and returns the length of its maximal ill-formed part, 1 to 3
// bytes, where decoding resumes.
inline std::size_t decodeUtf8(const unsigned char* bytes, std::size_t n, char32_t* cp) {
    const unsigned lead = bytes[0];
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    }
    std::size_t need;
    unsigned lo = 0x80, hi = 0xBF; // the range of the next byte
    char32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0F;
        if (lead == 0xE0)
            lo = 0xA0; // no overlong forms
        else if (lead == 0xED)
            hi = 0x9F; // no encoded surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07;
        if (lead == 0xF0)
            lo = 0x90; // no overlong forms
        else if (lead == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else {
        *cp = kNoCodePoint;
        return 1;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (k >= n || bytes[k] < lo || bytes[k] > hi) {
            *cp = kNoCodePoint;
            return k;
        }
        value = (value << 6) | (bytes[k] & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    *cp = value;
    return need + 1;
}

} // namespace docrt::posix
