// Code-page conversions of the POSIX layer: the ANSI code page (CP_ACP, here
// always Windows-1252) and UTF-8, with the Win32 contract for lengths, sizes
// and errors:
//  - a source length of -1 means "up to and including the terminator", so
//    the terminator is converted and counted; 0 or below -1 is invalid;
//  - a destination size of 0 asks for the size needed (nothing is written);
//  - a destination too small fails with ERROR_INSUFFICIENT_BUFFER after
//    filling what fits;
//  - null sources, negative sizes, a missing destination with a size, and a
//    destination that is the source are ERROR_INVALID_PARAMETER.
// 1252 maps one byte to one 16-bit unit and back, so n units always give n
// bytes: units it cannot represent (including each half of a surrogate
// pair) become the default character, '?' unless the caller gives another.
#include "platform/posix/codepage.h"

#include <climits>
#include <cstdint>

namespace {

// Bytes 0x80-0x9F of Windows-1252. The undefined bytes 0x81, 0x8D, 0x8F,
// 0x90 and 0x9D stand for the C1 controls of the same number, so every byte
// converts and converts back unchanged.
constexpr char16_t kHigh1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr UINT kCodePage1252 = 1252;
constexpr char16_t kReplacement = 0xFFFD;

bool isAnsi(UINT codePage) {
    return codePage == CP_ACP || codePage == kCodePage1252;
}

int fail(DWORD error) {
    SetLastError(error);
    return 0;
}

// Collects output units: counts them all, stores them while they fit.
template <typename T> struct Output {
    T* dest;
    std::int64_t capacity; // 0: measure only
    std::int64_t count = 0;
    bool overflow = false;

    void put(T value) {
        if (capacity) {
            if (count >= capacity) {
                overflow = true;
                return;
            }
            dest[count] = value;
        }
        ++count;
    }
};

template <typename T> int finish(const Output<T>& out) {
    if (out.overflow) return fail(ERROR_INSUFFICIENT_BUFFER);
    if (out.count > INT_MAX) return fail(ERROR_ARITHMETIC_OVERFLOW);
    return static_cast<int>(out.count);
}

// Decodes UTF-8, replacing each maximal ill-formed subsequence by U+FFFD
// (or failing when `strict`). Returns false on an ill-formed sequence in
// strict mode.
bool decodeUtf8(const unsigned char* s, std::int64_t n, bool strict, Output<WCHAR>& out) {
    std::int64_t i = 0;
    while (i < n && !out.overflow) {
        unsigned b = s[i];
        if (b < 0x80) {
            out.put(static_cast<WCHAR>(b));
            ++i;
            continue;
        }
        int need;
        unsigned lo = 0x80, hi = 0xBF;
        std::uint32_t cp;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0)
                lo = 0xA0; // no overlong forms
            else if (b == 0xED)
                hi = 0x9F; // no encoded surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0)
                lo = 0x90;
            else if (b == 0xF4)
                hi = 0x8F; // nothing above U+10FFFF
        } else {
            if (strict) return false;
            out.put(kReplacement);
            ++i;
            continue;
        }
        int k = 0;
        for (; k < need; ++k) {
            if (i + 1 + k >= n) break;
            unsigned c = s[i + 1 + k];
            if (c < lo || c > hi) break;
            cp = (cp << 6) | (c & 0x3F);
            lo = 0x80;
            hi = 0xBF;
        }
        if (k < need) {
            if (strict) return false;
            out.put(kReplacement);
            i += 1 + k;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.put(static_cast<WCHAR>(0xD800 + (cp >> 10)));
            out.put(static_cast<WCHAR>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.put(static_cast<WCHAR>(cp));
        }
        i += 1 + need;
    }
    return true;
}

// Encodes UTF-16 as UTF-8; a lone surrogate becomes U+FFFD (or fails when
// `strict`).
bool encodeUtf8(const WCHAR* s, std::int64_t n, bool strict, Output<char>& out) {
    for (std::int64_t i = 0; i < n && !out.overflow; ++i) {
        std::uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
                ++i;
            } else if (strict) {
                return false;
            } else {
                cp = kReplacement;
            }
        }
        if (cp < 0x80) {
            out.put(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.put(static_cast<char>(0xC0 | (cp >> 6)));
            out.put(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.put(static_cast<char>(0xE0 | (cp >> 12)));
            out.put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.put(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.put(static_cast<char>(0xF0 | (cp >> 18)));
            out.put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.put(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

template <typename T> std::int64_t measured(const T* text) {
    std::int64_t n = 0;
    while (text[n])
        ++n;
    return n + 1; // the terminator is part of the source
}

} // namespace

namespace docrt::posix {

char16_t unitFromAnsi(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) return kHigh1252[byte - 0x80];
    return byte;
}

bool ansiFromUnit(char16_t unit, unsigned char* byte) {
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

} // namespace docrt::posix

extern "C" {

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dest,
                        int destUnits) {
    if (!src || srcBytes == 0 || srcBytes < -1 || destUnits < 0 || (destUnits > 0 && !dest) ||
        (dest && static_cast<const void*>(dest) == static_cast<const void*>(src)))
        return fail(ERROR_INVALID_PARAMETER);
    if (!isAnsi(codePage) && codePage != CP_UTF8) return fail(ERROR_INVALID_PARAMETER);
    if (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) return fail(ERROR_INVALID_FLAGS);

    std::int64_t n = srcBytes == -1 ? measured(src) : srcBytes;
    Output<WCHAR> out{dest, destUnits};
    const auto* bytes = reinterpret_cast<const unsigned char*>(src);
    if (isAnsi(codePage)) {
        for (std::int64_t i = 0; i < n && !out.overflow; ++i)
            out.put(docrt::posix::unitFromAnsi(bytes[i]));
    } else if (!decodeUtf8(bytes, n, (flags & MB_ERR_INVALID_CHARS) != 0, out)) {
        return fail(ERROR_NO_UNICODE_TRANSLATION);
    }
    return finish(out);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcUnits, LPSTR dest,
                        int destBytes, LPCSTR defaultChar, BOOL* usedDefault) {
    if (!src || srcUnits == 0 || srcUnits < -1 || destBytes < 0 || (destBytes > 0 && !dest) ||
        (dest && static_cast<const void*>(dest) == static_cast<const void*>(src)))
        return fail(ERROR_INVALID_PARAMETER);
    std::int64_t n = srcUnits == -1 ? measured(src) : srcUnits;
    Output<char> out{dest, destBytes};

    if (codePage == CP_UTF8) {
        // UTF-8 has no default character: every unit is representable.
        if (defaultChar || usedDefault) return fail(ERROR_INVALID_PARAMETER);
        if (flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) return fail(ERROR_INVALID_FLAGS);
        if (!encodeUtf8(src, n, (flags & WC_ERR_INVALID_CHARS) != 0, out))
            return fail(ERROR_NO_UNICODE_TRANSLATION);
        return finish(out);
    }
    if (!isAnsi(codePage)) return fail(ERROR_INVALID_PARAMETER);
    if (flags) return fail(ERROR_INVALID_FLAGS);

    const char substitute = defaultChar ? defaultChar[0] : '?';
    bool substituted = false;
    for (std::int64_t i = 0; i < n && !out.overflow; ++i) {
        unsigned char byte;
        if (docrt::posix::ansiFromUnit(src[i], &byte)) {
            out.put(static_cast<char>(byte));
        } else {
            out.put(substitute);
            substituted = true;
        }
    }
    if (usedDefault) *usedDefault = substituted ? TRUE : FALSE;
    return finish(out);
}

} // extern "C"
