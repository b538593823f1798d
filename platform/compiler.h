// Compiler-specific hints, behind names of the library's own. Each has a
// plain fallback, so the code means the same on every compiler; they only
// steer inlining.
#pragma once

#if defined(_MSC_VER) && !defined(__clang__)
#define DOCRT_FORCEINLINE __forceinline
#define DOCRT_NOINLINE __declspec(noinline)
#define DOCRT_COLD
#elif defined(__GNUC__) || defined(__clang__)
#define DOCRT_FORCEINLINE inline __attribute__((always_inline))
#define DOCRT_NOINLINE __attribute__((noinline))
// Rarely run: kept out of the way of the hot code around it.
#define DOCRT_COLD __attribute__((cold))
#else
#define DOCRT_FORCEINLINE inline
#define DOCRT_NOINLINE
#define DOCRT_COLD
#endif
