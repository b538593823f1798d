// The memory routine table and its default routines.
#include <docrt/memory.h>

#include "platform/compiler.h"
#include "platform/syscalls.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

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
        // Addresses are shown in full on 64-bit targets.
        wsprintfA(line, "%s: d: 0x%08llx,  s: 0x%08llx,  l: %d(0x%08x)\n", routine,
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(dest)),
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(src)),
                  static_cast<int>(size), static_cast<unsigned>(size));
    }
    docrt::sys::calls.OutputDebugStringA(line);
}

// Fills up to 64 bytes inline with overlapping stores of one 8-byte word.
inline void fillSmall(void* dest, ULONG n, BYTE value) {
    auto* d = static_cast<unsigned char*>(dest);
    const std::uint64_t word = 0x0101010101010101ull * value;
    if (n >= 8) {
        for (ULONG i = 0; i + 8 < n; i += 8)
            std::memcpy(d + i, &word, 8);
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

// The default copy and move. They differ only in the 3-byte case, where the
// copy writes each unit right after reading it (not overlap-safe) and the
// move reads both units first, and in the name their diagnostic gives. Sizes
// of 5 to 64 are moved inline (overlap-safe), larger ones by the C library's
// move, which handles overlapping ranges too.
template <bool Move> void copyOrMove(void* dest, const void* src, ULONG size) {
    auto* d = static_cast<unsigned char*>(dest);
    auto* s = static_cast<const unsigned char*>(src);
    if (size - 5 <= kInlineLimit - 5) { // 5 to 64, in one unsigned comparison
        moveSmall(d, s, size);
        return;
    }
    if (size > 4) {
        if (size >= kFirstImpossibleSize) {
            reportImpossibleSize(Move ? "MoveMemory" : "CopyMemory", dest, src, size);
            return;
        }
        RtlMoveMemory(dest, src, size);
        return;
    }
    switch (size) {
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

void defaultCopy(void* dest, const void* src, ULONG size) {
    copyOrMove<false>(dest, src, size);
}

void defaultMove(void* dest, const void* src, ULONG size) {
    copyOrMove<true>(dest, src, size);
}

void defaultFill(void* dest, ULONG size, BYTE value) {
    if (size <= kInlineLimit)
        fillSmall(dest, size, value);
    else
        RtlFillMemory(dest, size, value);
}

void defaultZero(void* dest, ULONG size) {
    if (size <= kInlineLimit)
        fillSmall(dest, size, 0);
    else
        RtlZeroMemory(dest, size);
}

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
