/*
 * Converts text between UTF-8 and UTF-16 and prepares paths for the system's byte calls. Both path
 * functions fill the output first and then share one separator pass; utf8ToWide leaves separators
 * alone. A null path leaves the output untouched, while malformed text leaves the part converted
 * so far, so callers must check the result.
 */
#include "platform/posix/paths.h"

#include "platform/posix/codepage.h"

namespace docrt::posix {

namespace {

void toSlashes(std::string& path) {
    // Working by bytes cannot split a UTF-8 character: its multi-byte sequences hold no byte below
    // 0x80.
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
}

} // namespace

bool utf8ToWide(const std::string& text, std::u16string& out) {
    out.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        char32_t cp;
        i += decodeUtf8(s + i, n - i, &cp);
        if (cp == kNoCodePoint) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return false;
        }
        // Above 0xFFFF a surrogate pair is needed: U+1F600 leaves 0xF600, giving 0xD83D and
        // 0xDE00.
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return true;
}

bool pathFromWide(LPCWSTR path, std::string& out) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::size_t units = 0;
    while (path[units])
        ++units;
    out.clear();
    // A minimum, not the final size: one unit can need three bytes.
    out.reserve(units);
    for (std::size_t i = 0; i < units;) {
        const char32_t cp = nextCodePoint(path, units, i);
        if (cp == kNoCodePoint) {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        unsigned char bytes[4];
        out.append(reinterpret_cast<const char*>(bytes),
                   static_cast<std::size_t>(encodeUtf8(cp, bytes)));
    }
    toSlashes(out);
    return true;
}

bool pathFromNarrow(LPCSTR path, std::string& out) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    out.assign(path);
    toSlashes(out);
    return true;
}

} // namespace docrt::posix
