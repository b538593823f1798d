// Case conversion in place. 8-bit text follows Windows-1252; 16-bit text the
// simple (one unit to one unit) Unicode case mappings of the BMP, from the
// generated run table. Neither depends on the process locale. Both return the
// number of characters processed (the length given, 0 for a null text).
#include "platform/posix/case_mapping_table.h"

#include "platform/win32_api.h"

namespace {

using docrt::posix::CaseRun;

template <std::size_t N> char16_t mapUnit(const CaseRun (&runs)[N], char16_t unit) {
    std::size_t lo = 0, hi = N;
    while (lo < hi) { // the last run whose first is <= unit
        std::size_t mid = (lo + hi) / 2;
        if (runs[mid].first <= unit)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0) return unit;
    const CaseRun& run = runs[lo - 1];
    if (unit > run.last || (unit - run.first) % run.stride != 0) return unit;
    return static_cast<char16_t>(unit + run.delta);
}

char16_t upperUnit(char16_t u) {
    if (u < 0x80) return (u >= 'a' && u <= 'z') ? static_cast<char16_t>(u - 32) : u;
    return mapUnit(docrt::posix::kUpperRuns, u);
}

char16_t lowerUnit(char16_t u) {
    if (u < 0x80) return (u >= 'A' && u <= 'Z') ? static_cast<char16_t>(u + 32) : u;
    return mapUnit(docrt::posix::kLowerRuns, u);
}

// 1252: letters a-z, 0xE0-0xFE except the division sign 0xF7, and the
// letter pairs s/z/oe with caron or ligature (0x9A/0x8A, 0x9E/0x8E,
// 0x9C/0x8C) and y with diaeresis (0xFF/0x9F). Micro sign and sharp s have
// no upper-case form in 1252 and stay.
unsigned char upperAnsi(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
    switch (c) {
    case 0x9A:
        return 0x8A;
    case 0x9C:
        return 0x8C;
    case 0x9E:
        return 0x8E;
    case 0xFF:
        return 0x9F;
    default:
        return c;
    }
}

unsigned char lowerAnsi(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
    switch (c) {
    case 0x8A:
        return 0x9A;
    case 0x8C:
        return 0x9C;
    case 0x8E:
        return 0x9E;
    case 0x9F:
        return 0xFF;
    default:
        return c;
    }
}

template <typename T, typename F> DWORD convert(T* text, DWORD length, F map) {
    if (!text) return 0;
    for (DWORD i = 0; i < length; ++i)
        text[i] = static_cast<T>(map(text[i]));
    return length;
}

} // namespace

extern "C" {

DWORD CharUpperBuffA(LPSTR text, DWORD length) {
    return convert(text, length, [](char c) { return upperAnsi(static_cast<unsigned char>(c)); });
}

DWORD CharLowerBuffA(LPSTR text, DWORD length) {
    return convert(text, length, [](char c) { return lowerAnsi(static_cast<unsigned char>(c)); });
}

DWORD CharUpperBuffW(LPWSTR text, DWORD length) {
    return convert(text, length, upperUnit);
}

DWORD CharLowerBuffW(LPWSTR text, DWORD length) {
    return convert(text, length, lowerUnit);
}

} // extern "C"
