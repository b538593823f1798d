// The memory routine table and its default routines.
#include <docrt/memory.h>

#include "platform/compiler.h"
#include "platform/syscalls.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// On x86-64 ELF systems the default copy, move, fill and zero routines come
// in two builds, and the dynamic loader picks one while it relocates the
// library (a GNU indirect function): the table's pointers then hold the
// chosen routine from the start, as constant data, and a call costs nothing
// for the choice. The wide build, for processors with AVX2, moves up to
// 16 KiB with 32-byte registers and fills 32 to 64 bytes in two stores.
#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define DOCRT_WIDE_COPIES 1
#include <immintrin.h>
#define DOCRT_WIDE __attribute__((target("avx2")))
// The wide routines start on a cache line, so that the short cases (a few
// dozen bytes of code) sit in one line and one fetch.
#define DOCRT_WIDE_ENTRY __attribute__((target("avx2"), aligned(64)))
#else
#define DOCRT_WIDE_COPIES 0
#endif

namespace {

// Sizes from 0xFFFF0000 up are negative sizes from a caller's arithmetic.
constexpr ULONG kFirstImpossibleSize = 0xFFFF0000u;

// Kept out of line: the copy and move fast paths need no stack frame.
DOCRT_NOINLINE DOCRT_COLD void reportImpossibleSize(const char* routine, void* dest,
                                                    const void* src, ULONG size) {
    char line[128];
    if constexpr (sizeof(void*) == 4) {
        wsprintfA(line, "%s: d: 0x%08x,  s: 0x%08x,  l: %d(0x%08x)\n", routine,
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(dest)),
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(src)),
                  static_cast<int>(size), static_cast<unsigned>(size));
    } else {
        // Addresses are shown in full on 64-bit targets, as two 32-bit
        // halves: the system's wsprintfA has no 64-bit conversion.
        const auto d = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(dest));
        const auto s = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(src));
        wsprintfA(line, "%s: d: 0x%08x%08x,  s: 0x%08x%08x,  l: %d(0x%08x)\n", routine,
                  static_cast<unsigned>(d >> 32), static_cast<unsigned>(d),
                  static_cast<unsigned>(s >> 32), static_cast<unsigned>(s), static_cast<int>(size),
                  static_cast<unsigned>(size));
    }
    docrt::sys::calls.OutputDebugStringA(line);
}

// Fills up to 64 bytes inline with overlapping stores: of 16 bytes from 17
// bytes on (two from the front and two from the back above 32), of 8 or 4
// bytes below that.
inline void fillSmall(void* dest, ULONG n, BYTE value) {
    auto* d = static_cast<unsigned char*>(dest);
    const std::uint64_t word = 0x0101010101010101ull * value;
    if (n > 16) {
        unsigned char piece[16];
        std::memcpy(piece, &word, 8);
        std::memcpy(piece + 8, &word, 8);
        if (n > 32) {
            std::memcpy(d + 16, piece, 16);
            std::memcpy(d + n - 32, piece, 16);
        }
        std::memcpy(d, piece, 16);
        std::memcpy(d + n - 16, piece, 16);
    } else if (n >= 8) {
        std::memcpy(d, &word, 8);
        std::memcpy(d + n - 8, &word, 8);
    } else if (n >= 4) {
        std::memcpy(d, &word, 4);
        std::memcpy(d + n - 4, &word, 4);
    } else {
        for (ULONG i = 0; i < n; ++i)
            d[i] = value;
    }
}

constexpr ULONG kInlineLimit = 64;

// Fixed-size pieces for the small moves: a memcpy of a constant size into or
// out of one of these compiles to a single unaligned load or store (16 bytes:
// one SSE register on x86, two or four plain moves elsewhere).
template <std::size_t N> struct Piece { unsigned char bytes[N]; };
template <std::size_t N> inline Piece<N> load(const unsigned char* p) {
    Piece<N> piece;
    std::memcpy(&piece, p, N);
    return piece;
}
template <std::size_t N> inline void store(unsigned char* p, const Piece<N>& piece) {
    std::memcpy(p, &piece, N);
}

// Moves 5 to 64 bytes inline. Every byte is loaded before any is stored
// (two pieces from the front and two from the back, overlapping in the
// middle), so the result is right for overlapping ranges in either
// direction.
inline void moveSmall(unsigned char* d, const unsigned char* s, ULONG n) {
    if (n > 32) {
        const Piece<16> a = load<16>(s), b = load<16>(s + 16), c = load<16>(s + n - 32),
                        e = load<16>(s + n - 16);
        store(d, a);
        store(d + 16, b);
        store(d + n - 32, c);
        store(d + n - 16, e);
    } else if (n > 16) {
        const Piece<16> a = load<16>(s), b = load<16>(s + n - 16);
        store(d, a);
        store(d + n - 16, b);
    } else if (n > 8) {
        const Piece<8> a = load<8>(s), b = load<8>(s + n - 8);
        store(d, a);
        store(d + n - 8, b);
    } else {
        const Piece<4> a = load<4>(s), b = load<4>(s + n - 4);
        store(d, a);
        store(d + n - 4, b);
    }
}

// Copies and moves 1 to 4 bytes. The copy writes each unit right after
// reading it (not overlap-safe for 3 bytes); the move reads both units of the
// 3-byte case first.
template <bool Move>
DOCRT_FORCEINLINE void moveTiny(unsigned char* d, const unsigned char* s, ULONG n) {
    switch (n) {
    case 1:
        d[0] = s[0];
        return;
    case 2:
        store(d, load<2>(s));
        return;
    case 4:
        store(d, load<4>(s));
        return;
    case 3:
        if (Move) {
            const Piece<2> front = load<2>(s);
            const unsigned char last = s[2];
            store(d, front);
            d[2] = last;
        } else {
            store(d, load<2>(s));
            d[2] = s[2];
        }
        return;
    default:
        return;
    }
}

DOCRT_NOINLINE DOCRT_COLD void refuseSize(bool move, void* dest, const void* src, ULONG size) {
    reportImpossibleSize(move ? "MoveMemory" : "CopyMemory", dest, src, size);
}

// The sizes the inline pieces leave: 1 to 4 bytes inline, impossible sizes
// refused, the rest by the C library's move, which handles overlapping ranges.
template <bool Move>
DOCRT_FORCEINLINE void moveRest(unsigned char* d, const unsigned char* s, ULONG size) {
    if (size > 4) {
        if (size >= kFirstImpossibleSize) {
            refuseSize(Move, d, s, size);
            return;
        }
        RtlMoveMemory(d, s, size);
        return;
    }
    moveTiny<Move>(d, s, size);
}

// The default copy and move. They differ only in the 3-byte case and in the
// name their diagnostic gives. Sizes of 5 to 64 are moved inline
// (overlap-safe), larger ones by the C library's move, which handles
// overlapping ranges too.
template <bool Move> void copyOrMove(void* dest, const void* src, ULONG size) {
    auto* d = static_cast<unsigned char*>(dest);
    auto* s = static_cast<const unsigned char*>(src);
    if (size - 5 <= kInlineLimit - 5) { // 5 to 64, in one unsigned comparison
        moveSmall(d, s, size);
        return;
    }
    moveRest<Move>(d, s, size);
}

void defaultCopyPlain(void* dest, const void* src, ULONG size) {
    copyOrMove<false>(dest, src, size);
}

void defaultMovePlain(void* dest, const void* src, ULONG size) {
    copyOrMove<true>(dest, src, size);
}

#if DOCRT_WIDE_COPIES

constexpr ULONG kWideLimit = 16384;

struct Wide {
    __m256i v;
};
DOCRT_WIDE DOCRT_FORCEINLINE Wide loadWide(const unsigned char* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
}
DOCRT_WIDE DOCRT_FORCEINLINE void storeWide(unsigned char* p, Wide w) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), w.v);
}

// 65 to 16384 bytes. Up to 256 bytes every byte is loaded before any is
// stored (pieces from the front and the back, overlapping in the middle), so
// overlapping ranges come out right. Longer ranges that overlap go to the C
// library's move; the others are copied in 128-byte blocks from the front
// (the order the processor's prefetching expects), and the last 128 bytes
// once more from the end.
DOCRT_WIDE DOCRT_FORCEINLINE void moveMedium(unsigned char* d, const unsigned char* s, ULONG n) {
    if (n <= 128) {
        const Wide a = loadWide(s), b = loadWide(s + 32), c = loadWide(s + n - 64),
                   e = loadWide(s + n - 32);
        storeWide(d, a);
        storeWide(d + 32, b);
        storeWide(d + n - 64, c);
        storeWide(d + n - 32, e);
        return;
    }
    if (n <= 256) {
        const Wide a = loadWide(s), b = loadWide(s + 32), c = loadWide(s + 64),
                   e = loadWide(s + 96), f = loadWide(s + n - 128), g = loadWide(s + n - 96),
                   h = loadWide(s + n - 64), k = loadWide(s + n - 32);
        storeWide(d, a);
        storeWide(d + 32, b);
        storeWide(d + 64, c);
        storeWide(d + 96, e);
        storeWide(d + n - 128, f);
        storeWide(d + n - 96, g);
        storeWide(d + n - 64, h);
        storeWide(d + n - 32, k);
        return;
    }
    const auto gap = reinterpret_cast<std::uintptr_t>(d) - reinterpret_cast<std::uintptr_t>(s);
    if (gap < n || -gap < n) { // the ranges overlap
        RtlMoveMemory(d, s, n);
        return;
    }
    ULONG i = 0;
    for (; i + 128 <= n; i += 128) {
        const Wide a = loadWide(s + i), b = loadWide(s + i + 32), c = loadWide(s + i + 64),
                   e = loadWide(s + i + 96);
        storeWide(d + i, a);
        storeWide(d + i + 32, b);
        storeWide(d + i + 64, c);
        storeWide(d + i + 96, e);
    }
    if (i < n) {
        const Wide a = loadWide(s + n - 128), b = loadWide(s + n - 96), c = loadWide(s + n - 64),
                   e = loadWide(s + n - 32);
        storeWide(d + n - 128, a);
        storeWide(d + n - 96, b);
        storeWide(d + n - 64, c);
        storeWide(d + n - 32, e);
    }
}

// The wide build: the same cases, with 33 to 64 bytes in two 32-byte pieces
// and 65 to 16384 bytes moved here rather than by the C library.
template <bool Move> DOCRT_WIDE void copyOrMoveWide(void* dest, const void* src, ULONG size) {
    auto* d = static_cast<unsigned char*>(dest);
    auto* s = static_cast<const unsigned char*>(src);
    if (__builtin_expect(size - 33 <= kInlineLimit - 33, 1)) { // 33 to 64
        const Wide a = loadWide(s), b = loadWide(s + size - 32);
        storeWide(d, a);
        storeWide(d + size - 32, b);
        return;
    }
    if (size - 65 <= kWideLimit - 65) { // 65 to 16384
        moveMedium(d, s, size);
        return;
    }
    if (size - 5 <= 32 - 5) { // 5 to 32
        moveSmall(d, s, size);
        return;
    }
    moveRest<Move>(d, s, size);
}

DOCRT_WIDE_ENTRY void defaultCopyWide(void* dest, const void* src, ULONG size) {
    copyOrMoveWide<false>(dest, src, size);
}

DOCRT_WIDE_ENTRY void defaultMoveWide(void* dest, const void* src, ULONG size) {
    copyOrMoveWide<true>(dest, src, size);
}

} // namespace

// The loader calls these while it relocates the library, before the C
// library's start-up code and sanitiser run-times have run: they read the
// processor's feature words and nothing else. AVX2 counts only when the
// system saves the 256-bit registers (OSXSAVE, and XCR0 bits 1 and 2).
extern "C" {
DOCRT_RESOLVER bool docrtProcessorHasAvx2() {
    unsigned a, b, c, d;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0u), "c"(0u));
    if (a < 7) return false;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1u), "c"(0u));
    const unsigned osxsave = 1u << 27, avx = 1u << 28;
    if ((c & (osxsave | avx)) != (osxsave | avx)) return false;
    unsigned xcr0, xcr0High;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0u));
    if ((xcr0 & 6u) != 6u) return false;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(7u), "c"(0u));
    return (b & (1u << 5)) != 0;
}
DOCRT_RESOLVER
MKCopyMemoryRoutine docrtSelectDefaultCopy() {
    return docrtProcessorHasAvx2() ? defaultCopyWide : defaultCopyPlain;
}
DOCRT_RESOLVER
MKCopyMemoryRoutine docrtSelectDefaultMove() {
    return docrtProcessorHasAvx2() ? defaultMoveWide : defaultMovePlain;
}
}

namespace {

void defaultCopy(void* dest, const void* src, ULONG size)
    __attribute__((ifunc("docrtSelectDefaultCopy")));
void defaultMove(void* dest, const void* src, ULONG size)
    __attribute__((ifunc("docrtSelectDefaultMove")));

#else

constexpr MKCopyMemoryRoutine defaultCopy = defaultCopyPlain;
constexpr MKCopyMemoryRoutine defaultMove = defaultMovePlain;

#endif

void defaultFillPlain(void* dest, ULONG size, BYTE value) {
    if (size <= kInlineLimit)
        fillSmall(dest, size, value);
    else
        RtlFillMemory(dest, size, value);
}

void defaultZeroPlain(void* dest, ULONG size) {
    if (size <= kInlineLimit)
        fillSmall(dest, size, 0);
    else
        RtlZeroMemory(dest, size);
}

#if DOCRT_WIDE_COPIES

// The wide fill and zero: 32 to 64 bytes in two overlapping 32-byte stores.
DOCRT_WIDE_ENTRY void defaultFillWide(void* dest, ULONG size, BYTE value) {
    auto* d = static_cast<unsigned char*>(dest);
    if (size - 32 <= kInlineLimit - 32) {
        const Wide w{_mm256_set1_epi8(static_cast<char>(value))};
        storeWide(d, w);
        storeWide(d + size - 32, w);
    } else if (size < 32) {
        fillSmall(dest, size, value);
    } else {
        RtlFillMemory(dest, size, value);
    }
}

DOCRT_WIDE_ENTRY void defaultZeroWide(void* dest, ULONG size) {
    auto* d = static_cast<unsigned char*>(dest);
    if (size - 32 <= kInlineLimit - 32) {
        const Wide w{_mm256_setzero_si256()};
        storeWide(d, w);
        storeWide(d + size - 32, w);
    } else if (size < 32) {
        fillSmall(dest, size, 0);
    } else {
        RtlZeroMemory(dest, size);
    }
}

} // namespace

extern "C" {
DOCRT_RESOLVER
MKFillMemoryRoutine docrtSelectDefaultFill() {
    return docrtProcessorHasAvx2() ? defaultFillWide : defaultFillPlain;
}
DOCRT_RESOLVER
MKZeroMemoryRoutine docrtSelectDefaultZero() {
    return docrtProcessorHasAvx2() ? defaultZeroWide : defaultZeroPlain;
}
}

namespace {

void defaultFill(void* dest, ULONG size, BYTE value)
    __attribute__((ifunc("docrtSelectDefaultFill")));
void defaultZero(void* dest, ULONG size) __attribute__((ifunc("docrtSelectDefaultZero")));

#else

constexpr MKFillMemoryRoutine defaultFill = defaultFillPlain;
constexpr MKZeroMemoryRoutine defaultZero = defaultZeroPlain;

#endif

LONG defaultCompare(const void* first, const void* second, ULONG size) {
    auto* a = static_cast<const unsigned char*>(first);
    auto* b = static_cast<const unsigned char*>(second);
    ULONG i = 0;
    if (((reinterpret_cast<std::uintptr_t>(a) | reinterpret_cast<std::uintptr_t>(b)) & 3) == 0) {
        // Skip equal 32-bit units; the first differing byte is found below.
        for (; i + 4 <= size; i += 4) {
            std::uint32_t x, y;
            std::memcpy(&x, a + i, 4);
            std::memcpy(&y, b + i, 4);
            if (x != y) break;
        }
    }
    for (; i < size; ++i) {
        if (a[i] != b[i]) return b[i] > a[i] ? 1 : -1;
    }
    return 0;
}

void defaultPatternFill(void* dest, ULONG size, const void* pattern, ULONG patternSize) {
    if (patternSize == 0) {
        mki_FillMemory(dest, size, 0);
        return;
    }
    if (patternSize == 1) {
        mki_FillMemory(dest, size, *static_cast<const BYTE*>(pattern));
        return;
    }
    auto* d = static_cast<unsigned char*>(dest);
    ULONG filled = patternSize < size ? patternSize : size;
    mki_CopyMemory(d, pattern, filled);
    while (filled < size) {
        ULONG missing = size - filled;
        ULONG chunk = filled < missing ? filled : missing;
        mki_CopyMemory(d + filled, d, chunk);
        filled += chunk;
    }
}

} // namespace

MKCopyMemoryRoutine mki_CopyMemory = defaultCopy;
MKCopyMemoryRoutine mki_MoveMemory = defaultMove;
MKFillMemoryRoutine mki_FillMemory = defaultFill;
MKZeroMemoryRoutine mki_ZeroMemory = defaultZero;
MKCompareMemoryRoutine mki_CompareMemory = defaultCompare;
MKPatternFillMemoryRoutine mki_PatternFillMemory = defaultPatternFill;

void MKSetOptimizedMemoryRoutines() {}
