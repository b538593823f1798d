#include "platform/posix/paths.h"

namespace docrt::posix {

namespace {

// Windows-1252 bytes 0x80-0x9F; the five bytes the code page leaves undefined
// map to the C1 controls of the same value, as the system's conversion does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t ansiUnit(unsigned char c) {
    return (c >= 0x80 && c < 0xA0) ? kCp1252High[c - 0x80] : static_cast<char16_t>(c);
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void toSlashes(std::string& path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
}

std::size_t wideLength(LPCWSTR text) {
    std::size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

} // namespace

bool wideToUtf8(const char16_t* text, std::size_t units, std::string& out) {
    out.clear();
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return false;
        }
        appendUtf8(out, cp);
    }
    return true;
}

bool utf8ToWide(const std::string& text, std::u16string& out) {
    out.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char lead = s[i];
        int extra;
        char32_t cp;
        if (lead < 0x80) {
            extra = 0, cp = lead;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            extra = 1, cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            extra = 2, cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            extra = 3, cp = lead & 0x07;
        } else {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return false;
        }
        if (i + static_cast<std::size_t>(extra) >= n) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            const unsigned char c = s[i + static_cast<std::size_t>(k)];
            if ((c & 0xC0) != 0x80) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return false;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are malformed.
        static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return false;
        }
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

bool pathFromWide(LPCWSTR path, std::string& out) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!wideToUtf8(path, wideLength(path), out)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    toSlashes(out);
    return true;
}

bool pathFromAnsi(LPCSTR path, std::string& out) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    out.clear();
    for (const char* p = path; *p; ++p)
        appendUtf8(out, ansiUnit(static_cast<unsigned char>(*p)));
    toSlashes(out);
    return true;
}

std::u16string ansiToWide(const char* text) {
    std::u16string out;
    if (text) {
        for (const char* p = text; *p; ++p)
            out += ansiUnit(static_cast<unsigned char>(*p));
    }
    return out;
}

std::string wideToAnsi(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        char c = '?';
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            c = static_cast<char>(u);
        } else {
            for (int k = 0; k < 32; ++k) {
                if (kCp1252High[k] == u) c = static_cast<char>(0x80 + k);
            }
        }
        // A surrogate pair is one character: one '?'.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            ++i;
        }
        out += c;
    }
    return out;
}

} // namespace docrt::posix
