// The platform's text services under one name per operation for both
// character widths, so the string implementation is written once.
#pragma once

#include <docrt/memory.h>

#include "text/wide_length.h"
#include "platform/win32_api.h"

#include <cstdarg>
#include <cstddef>
#include <cstring>

namespace docrt::text {

template <typename Ch> struct CharServices;

template <> struct CharServices<char> {
    // Space, tab, carriage return, line feed.
    static constexpr char kSpaces[] = {' ', '\t', '\r', '\n', 0};

    static LONG measure(const char* text) { return lstrlenA(text); }
    static LONG cspn(const char* text, const char* set) { return StrCSpnA(text, set); }
    static const char* search(const char* text, const char* pattern) {
        return std::strstr(text, pattern);
    }
    static int compare(const char* a, const char* b, LONG count) {
        return std::strncmp(a, b, static_cast<std::size_t>(count));
    }
    static void fill(char* dest, char c, LONG count) {
        mki_FillMemory(dest, static_cast<ULONG>(count), static_cast<BYTE>(c));
    }
    static void upper(char* text, LONG length) { CharUpperBuffA(text, static_cast<DWORD>(length)); }
    static void lower(char* text, LONG length) { CharLowerBuffA(text, static_cast<DWORD>(length)); }
    static int measureFormat(const char* format, va_list args) {
        return crt_vscprintf(format, args);
    }
    static int print(char* dest, LONG bound, const char* format, va_list args) {
        return crt_vsnprintf(dest, static_cast<std::size_t>(bound), format, args);
    }
    // 16-bit units to ANSI bytes; with a destination size of 0, the bytes
    // needed. 0 when the output does not fit or the text cannot be converted.
    static int convert(const WCHAR* src, LONG units, char* dest, LONG destSize) {
        return WideCharToMultiByte(CP_ACP, 0, src, units, dest, destSize, nullptr, nullptr);
    }
};

template <> struct CharServices<WCHAR> {
    static constexpr WCHAR kSpaces[] = {0x20, 0x09, 0x0D, 0x0A, 0};

    static LONG measure(const WCHAR* text) { return wideLength(text); }
    static LONG cspn(const WCHAR* text, const WCHAR* set) { return StrCSpnW(text, set); }
    static const WCHAR* search(const WCHAR* text, const WCHAR* pattern) {
        return crt_wcsstr(text, pattern);
    }
    static int compare(const WCHAR* a, const WCHAR* b, LONG count) {
        return crt_wcsncmp(a, b, static_cast<std::size_t>(count));
    }
    static void fill(WCHAR* dest, WCHAR c, LONG count) {
        for (LONG i = 0; i < count; ++i)
            dest[i] = c;
    }
    static void upper(WCHAR* text, LONG length) {
        CharUpperBuffW(text, static_cast<DWORD>(length));
    }
    static void lower(WCHAR* text, LONG length) {
        CharLowerBuffW(text, static_cast<DWORD>(length));
    }
    static int measureFormat(const WCHAR* format, va_list args) {
        return crt_vscwprintf(format, args);
    }
    static int print(WCHAR* dest, LONG bound, const WCHAR* format, va_list args) {
        return crt_vsnwprintf(dest, static_cast<std::size_t>(bound), format, args);
    }
    // ANSI bytes to 16-bit units; never more units than bytes.
    static int convert(const char* src, LONG bytes, WCHAR* dest, LONG destSize) {
        return MultiByteToWideChar(CP_ACP, 0, src, bytes, dest, destSize);
    }
};

} // namespace docrt::text
