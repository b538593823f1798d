// Compiler-specific spellings, behind names of the library's own: inlining
// hints (each with a plain fallback, so the code means the same on every
// compiler; they only steer inlining) and a bit scan.
#pragma once

#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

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

// A GNU indirect function's resolver: the dynamic loader runs it while it
// relocates the library, before any start-up code or sanitiser run-time, so
// it must carry no instrumentation and stays internal to the library.
#if defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define DOCRT_RESOLVER                                                                             \
    __attribute__((visibility("hidden"), no_sanitize("address", "thread", "undefined")))
#endif

namespace docrt {

// Index of the lowest set bit of a word that is not 0. Visual C++ has no
// 64-bit scan on 32-bit x86, so there the two halves are scanned in turn.
inline unsigned lowestSetBit64(std::uint64_t x) {
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long index;
    if (_BitScanForward(&index, static_cast<unsigned long>(x))) return index;
    _BitScanForward(&index, static_cast<unsigned long>(x >> 32));
    return index + 32;
#else
    return static_cast<unsigned>(__builtin_ctzll(x));
#endif
}

} // namespace docrt
