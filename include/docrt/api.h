// docrt public API basics: the export macro and the 32-bit type names.
//
// Public signatures use LONG/ULONG for the library's 32-bit integers: the
// system's own `long`/`unsigned long` on Windows, exactly 32 bits elsewhere.
// 16-bit text is WCHAR: the native wchar_t on Windows (so hosts pass L"..."
// literals as they are), char16_t elsewhere (u"..." literals).
#pragma once

#include <docrt/win32.h>

#if defined(_WIN32)
#if defined(DOCRT_STATIC)
#define DOCRT_API
#elif defined(DOCRT_BUILDING)
#define DOCRT_API __declspec(dllexport)
#else
#define DOCRT_API __declspec(dllimport)
#endif
#else
#define DOCRT_API __attribute__((visibility("default")))
#endif

static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4, "LONG/ULONG must be 32-bit");
static_assert(sizeof(LONG_PTR) == sizeof(void*), "LONG_PTR must be pointer-wide");
