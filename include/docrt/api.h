// docrt public API basics: the export macro, the calling convention, the
// 32-bit type names and the layout checks every public header uses.
//
// Public signatures use LONG/ULONG for the library's 32-bit integers: the
// system's own `long`/`unsigned long` on Windows, exactly 32 bits elsewhere.
// 16-bit text is WCHAR: the native wchar_t on Windows (so hosts pass L"..."
// literals as they are), char16_t elsewhere (u"..." literals).
//
// The headers leave the host's settings alone and pin their own:
//   - packing: every public header declares its types under
//     `#pragma pack(push, 8)` and restores the host's packing at its end, so
//     /Zp1../Zp4 or a `#pragma pack(1)` left in force by a host header does
//     not change the library's layouts. The 64-bit fields also carry
//     DOCRT_ALIGN8, which every compiler honours under any packing option
//     (clang ignores a #pragma pack of 8 under /Zp on 32-bit x86);
//   - calling conventions: every free function, static member function,
//     class operator new/delete and function-pointer type of the interface
//     is DOCRT_CDECL (__cdecl on Windows), so hosts built with /Gz or /Gr
//     bind to the same names; non-static members keep the compiler's member
//     convention (__thiscall on 32-bit Windows). A host's callbacks and
//     replacement routines must be declared DOCRT_CDECL (or __cdecl) too;
//   - no configuration macro of the host (NOMINMAX, WIN32_LEAN_AND_MEAN,
//     _WIN32_WINNT, ...) is defined or undefined here, and min/max macros do
//     no harm.
// Every documented size and offset is checked at compile time, so a host
// whose settings would still give a different layout fails to compile with
// a message that names the setting.
#pragma once

#include <docrt/win32.h>

#include <cstddef>

#if defined(_WIN32)
#if defined(DOCRT_STATIC)
#define DOCRT_API
#elif defined(DOCRT_BUILDING)
#define DOCRT_API __declspec(dllexport)
#else
#define DOCRT_API __declspec(dllimport)
#endif
#define DOCRT_CDECL __cdecl
#else
#define DOCRT_API __attribute__((visibility("default")))
#define DOCRT_CDECL
#endif

// __cdecl is a keyword of Microsoft-mode compilers: a macro of that name
// (say, one defined empty to silence a portability warning) would leave the
// interface in the host's default convention.
#if defined(_MSC_VER) && defined(__cdecl)
#error                                                                                             \
    "docrt: __cdecl is defined as a macro; the docrt headers need the compiler's own __cdecl (remove the #define, or include docrt before it)"
#endif

#pragma pack(push, 8)

// The alignment of the 64-bit fields of the interface (their natural one).
#define DOCRT_ALIGN8 alignas(8)

namespace docrt {

// The documented value of a size or offset on this target: `bits32` on
// 32-bit targets, `bits64` on 64-bit ones (Windows x64 and Linux x86-64
// give the same layouts).
constexpr std::size_t layout(std::size_t bits32, std::size_t bits64) {
    return sizeof(void*) == 4 ? bits32 : bits64;
}

// Layout checks of the classes with protected or private fields are
// specialisations of this template, which those classes befriend.
template <typename T> struct LayoutCheck;

} // namespace docrt

static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4, "LONG/ULONG must be 32-bit");
static_assert(sizeof(LONG_PTR) == sizeof(void*), "LONG_PTR must be pointer-wide");

#pragma pack(pop)

// A layout check: the message names what differs and the setting that
// changes it.
#define DOCRT_CHECK_LAYOUT(condition)                                                              \
    static_assert(condition, "docrt: layout differs from the library's (" #condition               \
                             "): a structure packing option the headers cannot undo (such as "     \
                             "-fpack-struct without a value) is in force")

// offsetof on classes with virtual functions is supported by every compiler
// the library targets; GCC and clang warn about it all the same.
#if defined(__GNUC__) || defined(__clang__)
#define DOCRT_LAYOUT_CHECKS_BEGIN                                                                  \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")
#define DOCRT_LAYOUT_CHECKS_END _Pragma("GCC diagnostic pop")
#else
#define DOCRT_LAYOUT_CHECKS_BEGIN
#define DOCRT_LAYOUT_CHECKS_END
#endif
