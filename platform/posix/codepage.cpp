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

using docrt::posix::kNoCodePoint;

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

// UTF-8 to UTF-16, replacing each maximal ill-formed subsequence by U+FFFD,
// or failing (false) on the first one when `strict`.
bool utf16FromUtf8(const unsigned char* s, std::size_t n, bool strict, Output<WCHAR>& out) {
    for (std::size_t i = 0; i < n && !out.overflow;) {
        char32_t cp;
        i += docrt::posix::decodeUtf8(s + i, n - i, &cp);
        if (cp == kNoCodePoint) {
            if (strict) return false;
            out.put(kReplacement);
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            out.put(static_cast<WCHAR>(0xD800 + (cp >> 10)));
            out.put(static_cast<WCHAR>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.put(static_cast<WCHAR>(cp));
        }
    }
    return true;
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD, or fails (false) when
// `strict`.
bool utf8FromUtf16(const WCHAR* s, std::size_t n, bool strict, Output<char>& out) {
    for (std::size_t i = 0; i < n && !out.overflow;) {
        char32_t cp = docrt::posix::nextCodePoint(s, n, i);
        if (cp == kNoCodePoint) {
            if (strict) return false;
            cp = kReplacement;
        }
        unsigned char bytes[4];
        const int length = docrt::posix::encodeUtf8(cp, bytes);
        for (int k = 0; k < length; ++k)
            out.put(static_cast<char>(bytes[k]));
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
    } else if (!utf16FromUtf8(bytes, static_cast<std::size_t>(n),
                              (flags & MB_ERR_INVALID_CHARS) != 0, out)) {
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
        if (!utf8FromUtf16(src, static_cast<std::size_t>(n), (flags & WC_ERR_INVALID_CHARS) != 0,
                           out))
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
