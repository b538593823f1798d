// Character-set spans, and the 16-bit substring search and bounded
// comparison of the C run-time. 16-bit text is compared unit by unit as
// unsigned values, the way the run-time compares its own wide characters.
#include "platform/win32_api.h"

namespace {

template <typename T> bool inSet(T c, const T* set) {
    for (; *set; ++set)
        if (*set == c) return true;
    return false;
}

// Index of the first character of `text` that is in `set`, or the length of
// `text` when there is none. A null text spans 0; a null set spans the text.
template <typename T> int span(const T* text, const T* set) {
    if (!text) return 0;
    int i = 0;
    if (!set) {
        while (text[i])
            ++i;
        return i;
    }
    while (text[i] && !inSet(text[i], set))
        ++i;
    return i;
}

} // namespace

extern "C" {

int StrCSpnA(LPCSTR text, LPCSTR set) {
    return span(text, set);
}
int StrCSpnW(LPCWSTR text, LPCWSTR set) {
    return span(text, set);
}

} // extern "C"

// First occurrence of `pattern` in `text`; `text` itself for an empty
// pattern, null when there is none (or either is null).
const WCHAR* crt_wcsstr(const WCHAR* text, const WCHAR* pattern) {
    if (!text || !pattern) return nullptr;
    if (!*pattern) return text;
    for (; *text; ++text) {
        const WCHAR* t = text;
        const WCHAR* p = pattern;
        while (*p && *t == *p) {
            ++t;
            ++p;
        }
        if (!*p) return text;
        if (!*t) return nullptr; // the rest of the text is shorter than the pattern
    }
    return nullptr;
}

// Compares at most `count` units, stopping after a terminator common to both.
int crt_wcsncmp(const WCHAR* a, const WCHAR* b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (!a[i]) return 0;
    }
    return 0;
}
