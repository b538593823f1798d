// Read-only searches over a string's text (buffer, length) for both widths.
// The text is zero-terminated at its length; nothing here reads past it.
#pragma once

#include "text/char_services.h"

namespace docrt::text {

template <typename Ch> struct TextSearch {
    using Services = CharServices<Ch>;

    // The zero ends a set and is never a member; a null set is empty.
    static bool inSet(const Ch* set, Ch c) {
        if (!set || c == 0) return false;
        for (; *set; ++set)
            if (*set == c) return true;
        return false;
    }

    static bool isSpace(Ch c) { return inSet(Services::kSpaces, c); }

    static int isOneOf(const Ch* text, LONG length, const Ch* set, LONG position) {
        return position >= 0 && position < length && inSet(set, text[position]) ? 1 : 0;
    }

    static int isASCII(const Ch* text, LONG length) {
        for (LONG i = 0; i < length; ++i)
            if (static_cast<unsigned>(text[i]) > 0x7F) return 0;
        return 1;
    }

    // The count of characters before the first space stops at the text's
    // first zero, so a zero stored inside the text ends the search there and
    // its index is the result.
    static LONG findFirstSpace(const Ch* text, LONG length, LONG start) {
        if (start < 0 || start > length || length == 0) return -1;
        const LONG i = start + Services::cspn(text + start, Services::kSpaces);
        return i < length ? i : -1;
    }

    static LONG findFirstSpaceRevert(const Ch* text, LONG length, LONG start) {
        if (start < 0 || start > length || length == 0) return -1;
        for (LONG i = start < length ? start : length - 1; i >= 0; --i)
            if (isSpace(text[i])) return i;
        return -1;
    }

    // The pattern's whole zero-terminated text is searched for, up to the
    // text's first zero; the length only has to be positive.
    static LONG find(const Ch* text, LONG length, const Ch* pattern, LONG patternLength,
                     LONG start) {
        if (!pattern) return E_POINTER;
        if (patternLength == -1) patternLength = Services::measure(pattern);
        if (patternLength <= 0 || pattern[0] == 0) return E_POINTER;
        if (start < 0 || start >= length) return E_INVALIDARG;
        const Ch* hit = Services::search(text + start, pattern);
        return hit ? static_cast<LONG>(hit - text) : E_FAIL;
    }

    // The pattern's first patternLength characters, compared with the bounded
    // comparison at every place from the start down; every place compared
    // lies within the text.
    static LONG findRevert(const Ch* text, LONG length, const Ch* pattern, LONG patternLength,
                           LONG start) {
        if (!pattern) return E_POINTER;
        if (patternLength == -1) patternLength = Services::measure(pattern);
        if (patternLength <= 0) return E_POINTER;
        LONG p = start == 0 ? length : start;
        if (p < 0) return E_INVALIDARG;
        if (length - p < patternLength) p = length - patternLength;
        if (p < 0) return E_FAIL;
        for (LONG i = p; i >= 0; --i)
            if (Services::compare(text + i, pattern, patternLength) == 0) return i;
        return E_FAIL;
    }

    static LONG skipOneOf(const Ch* text, LONG length, const Ch* set, LONG start) {
        if (length == 0 || start >= length) return start;
        LONG i = start < 0 ? 0 : start;
        while (i < length && inSet(set, text[i]))
            ++i;
        return i;
    }

    static LONG skipOneOfRevert(const Ch* text, LONG length, const Ch* set, LONG start) {
        LONG i = start <= 0 || start >= length ? length - 1 : start;
        while (i >= 0 && inSet(set, text[i]))
            --i;
        return i;
    }
};

} // namespace docrt::text
