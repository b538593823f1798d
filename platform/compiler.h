// Compiler-specific hints, behind names of the library's own. Each has a
// plain fallback, so the code means the same on every compiler; they only
// steer inlining.
#pragma once

#if defined(_MSC_VER) && !defined(__clang__)
#define DOCRT_FORCEINLINE __forceinline
#define DOCRT_NOINLINE __declspec(noinline)
#elif defined(__GNUC__) || defined(__clang__)
#define DOCRT_FORCEINLINE inline __attribute__((always_inline))
#define DOCRT_NOINLINE __attribute__((noinline))
#else
#define DOCRT_FORCEINLINE inline
#define DOCRT_NOINLINE
#endif
