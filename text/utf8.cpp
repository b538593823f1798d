// Unicode2UTF8, UTF8toUnicode and zq_strcpyn.
//
// Both conversions run a loop over blocks of eight units while the source
// holds eight more units (decoding: 24 bytes, the longest eight units) and
// the destination has room for their longest output: all-ASCII blocks are
// copied unit for byte, other blocks are converted unit by unit without
// bounds checks. Nothing is written beyond the units or bytes counted. The
// ends of the source and the destination are handled one unit at a time.
//
// On x86-64 ELF systems with SSSE3 the dynamic loader gives the encoder a
// second block loop (a GNU indirect function) that encodes blocks of eight
// units in 128-bit registers: all below U+0800, all from U+0800 on, or four
// units of any length at a time. Its stores may reach past a block's output;
// it runs only while at least sixteen more units follow and there is room
// for them, so later output always writes those bytes again.
#include <docrt/utf8.h>

#include <docrt/memory.h>

#include "platform/compiler.h"
#include "text/wide_length.h"
#include "platform/win32_api.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define DOCRT_SIMD_UTF8 1
#include <immintrin.h>
#else
#define DOCRT_SIMD_UTF8 0
#endif

namespace {

// Results are LONG: conversions never write more than this, and size
// queries report at most this.
constexpr std::uint32_t kMaxCount = 0x7FFFFFFF;

const unsigned char kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

// High bits that make a unit or byte non-ASCII, for eight bytes at a time.
constexpr std::uint64_t kWideHighBits = 0xFF80FF80FF80FF80ull;
constexpr std::uint64_t kByteHighBits = 0x8080808080808080ull;

inline std::uint64_t load8(const void* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::uint32_t clampCount(std::uint64_t n) {
    return n > kMaxCount ? kMaxCount : static_cast<std::uint32_t>(n);
}

inline unsigned encodedLength(unsigned u) {
    return 1u + (u >= 0x80) + (u >= 0x800);
}

// Writes all bytes of `u`; returns the position after them.
inline unsigned char* encodeUnit(unsigned u, unsigned char* d) {
    if (u < 0x80) {
        d[0] = static_cast<unsigned char>(u);
        return d + 1;
    }
    if (u < 0x800) {
        d[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
        d[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        return d + 2;
    }
    d[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
    d[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
    d[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    return d + 3;
}

std::uint64_t utf8Size(const WCHAR* s, std::uint32_t n) {
    std::uint64_t total = 0;
    std::uint32_t i = 0;
    for (; n - i >= 4; i += 4) {
        if ((load8(s + i) & kWideHighBits) == 0) {
            total += 4;
            continue;
        }
        total += encodedLength(s[i]) + encodedLength(s[i + 1]) + encodedLength(s[i + 2]) +
                 encodedLength(s[i + 3]);
    }
    for (; i < n; ++i)
        total += encodedLength(s[i]);
    return total;
}

// Bytes a lead byte takes.
inline std::uint32_t leadLength(unsigned b) {
    return b < 0xC0 ? 1 : b < 0xE0 ? 2 : 3;
}

// Decodes the unit whose lead byte is s[i], all of whose bytes lie inside
// the source; advances i.
inline WCHAR decodeUnit(const unsigned char* s, std::uint32_t& i) {
    const unsigned b = s[i];
    if (b < 0xC0) {
        i += 1;
        return static_cast<WCHAR>(b & 0x7F);
    }
    if (b < 0xE0) {
        const unsigned u = ((b & 0x1F) << 6) | (s[i + 1] & 0x3Fu);
        i += 2;
        return static_cast<WCHAR>(u);
    }
    const unsigned u = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
    i += 3;
    return static_cast<WCHAR>(u);
}

// The same near the end of the source: bytes at or beyond n are not read
// and contribute zero bits.
inline WCHAR decodeUnitAtEnd(const unsigned char* s, std::uint32_t n, std::uint32_t& i) {
    const unsigned b = s[i];
    const std::uint32_t length = leadLength(b);
    const unsigned b1 = length > 1 && i + 1 < n ? s[i + 1] : 0u;
    const unsigned b2 = length > 2 && i + 2 < n ? s[i + 2] : 0u;
    i += length;
    if (length == 1) return static_cast<WCHAR>(b & 0x7F);
    if (length == 2) return static_cast<WCHAR>(((b & 0x1F) << 6) | (b1 & 0x3F));
    return static_cast<WCHAR>(((b & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
}

std::uint32_t unitCount(const unsigned char* s, std::uint32_t n, std::uint32_t i) {
    std::uint32_t count = 0;
    // A lead byte near the end may step i past n.
    while (i < n && n - i >= 8) {
        if ((load8(s + i) & kByteHighBits) == 0) {
            count += 8;
            i += 8;
            continue;
        }
        for (int k = 0; k < 8 && i < n; ++k, ++count)
            i += leadLength(s[i]);
    }
    for (; i < n; ++count)
        i += leadLength(s[i]);
    return count;
}

// Encodes blocks of eight units from source[i] while eight remain and the
// destination has room for their longest output; returns the new position
// in the destination and advances i.
std::uint32_t encodeBlocksPlain(const WCHAR* source, std::uint32_t n, std::uint32_t& i,
                                unsigned char* dest, std::uint32_t room, std::uint32_t pos) {
    while (n - i >= 8 && room - pos >= 24) {
        const WCHAR* s = source + i;
        unsigned char* d = dest + pos;
        if (((load8(s) | load8(s + 4)) & kWideHighBits) == 0) {
            for (int k = 0; k < 8; ++k)
                d[k] = static_cast<unsigned char>(s[k]);
            pos += 8;
        } else {
            // Mixed text: each half of the block copied when it is ASCII.
            unsigned char* e = d;
            for (int half = 0; half < 8; half += 4) {
                if ((load8(s + half) & kWideHighBits) == 0) {
                    for (int k = half; k < half + 4; ++k)
                        *e++ = static_cast<unsigned char>(s[k]);
                } else {
                    for (int k = half; k < half + 4; ++k)
                        e = encodeUnit(s[k], e);
                }
            }
            pos += static_cast<std::uint32_t>(e - d);
        }
        i += 8;
    }
    return pos;
}

#if DOCRT_SIMD_UTF8

// For each set of two-byte units among eight units below U+0800 (bit k:
// unit k), the shuffle that packs the units' 16-bit lanes (lead byte low,
// continuation byte high) into their bytes: both bytes of a two-byte unit,
// the low byte of a one-byte unit; 0x80 selects zero. And the bytes it makes.
struct PackTable {
    alignas(16) unsigned char shuffle[256][16];
    unsigned char length[256];
};

constexpr PackTable makePackTable() {
    PackTable t{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned out = 0;
        for (unsigned k = 0; k < 8; ++k) {
            t.shuffle[mask][out++] = static_cast<unsigned char>(2 * k);
            if (mask & (1u << k)) t.shuffle[mask][out++] = static_cast<unsigned char>(2 * k + 1);
        }
        t.length[mask] = static_cast<unsigned char>(out);
        for (; out < 16; ++out)
            t.shuffle[mask][out] = 0x80;
    }
    return t;
}

constexpr PackTable kPack = makePackTable();

// For four units of any length in 32-bit lanes (bytes in order from the
// low one), indexed by which are ASCII (bits 0-3) and which are below U+0800
// (bits 4-7): the shuffle that packs their bytes, and how many there are.
constexpr PackTable makeFourTable() {
    PackTable t{};
    for (unsigned index = 0; index < 256; ++index) {
        unsigned out = 0;
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned length = (index >> k) & 1u ? 1 : (index >> (k + 4)) & 1u ? 2 : 3;
            for (unsigned b = 0; b < length; ++b)
                t.shuffle[index][out++] = static_cast<unsigned char>(4 * k + b);
        }
        t.length[index] = static_cast<unsigned char>(out);
        for (; out < 16; ++out)
            t.shuffle[index][out] = 0x80;
    }
    return t;
}

constexpr PackTable kFour = makeFourTable();

// Encodes the four units in the 32-bit lanes of `w` at `e` with one 16-byte
// store; returns the position after their bytes.
__attribute__((target("ssse3"))) inline unsigned char* encodeFour(__m128i w, unsigned char* e) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low6 = _mm_set1_epi32(0x3F);
    const __m128i cont = _mm_set1_epi32(0x80);
    const __m128i ascii = _mm_cmpeq_epi32(_mm_and_si128(w, _mm_set1_epi32(0xFF80)), zero);
    const __m128i shorter = _mm_cmpeq_epi32(_mm_and_si128(w, _mm_set1_epi32(0xF800)), zero);
    const __m128i last = _mm_or_si128(_mm_and_si128(w, low6), cont);
    const __m128i two = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(w, 6), _mm_set1_epi32(0xC0)),
                                     _mm_slli_epi32(last, 8));
    const __m128i mid = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(w, 6), low6), cont);
    const __m128i three =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_srli_epi32(w, 12), _mm_set1_epi32(0xE0)),
                                  _mm_slli_epi32(mid, 8)),
                     _mm_slli_epi32(last, 16));
    __m128i lanes = _mm_or_si128(_mm_and_si128(shorter, two), _mm_andnot_si128(shorter, three));
    lanes = _mm_or_si128(_mm_and_si128(ascii, w), _mm_andnot_si128(ascii, lanes));
    const unsigned index = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(ascii))) |
                           static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(shorter))) << 4;
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kFour.shuffle[index]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(e), _mm_shuffle_epi8(lanes, shuffle));
    return e + kFour.length[index];
}

__attribute__((target("ssse3"))) std::uint32_t
encodeBlocksSsse3(const WCHAR* source, std::uint32_t n, std::uint32_t& i, unsigned char* dest,
                  std::uint32_t room, std::uint32_t pos) {
    const __m128i high9 = _mm_set1_epi16(static_cast<short>(0xFF80)); // set from U+0080 on
    const __m128i high5 = _mm_set1_epi16(static_cast<short>(0xF800)); // set from U+0800 on
    const __m128i low6 = _mm_set1_epi16(0x3F);
    const __m128i cont = _mm_set1_epi16(0x80);
    const __m128i zero = _mm_setzero_si128();
    // Three-byte units: the lead and first continuation byte of each unit in
    // a 16-bit lane of `a`, the last continuation byte in the low byte of a
    // lane of `b`; these pick the 24 bytes out in order.
    const __m128i a0 = _mm_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10);
    const __m128i b0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 2, -1, -1, 4, -1, -1, 6, -1, -1, 8, -1);
    const __m128i a1 =
        _mm_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b1 =
        _mm_setr_epi8(-1, 10, -1, -1, 12, -1, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    // 24 units to come leave 16 after this block, whose output writes again
    // what its stores wrote past their bytes, and 32 bytes of room keep the
    // stores inside the destination (see above).
    while (n - i >= 24 && room - pos >= 32) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        unsigned char* d = dest + pos;
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, high9), zero);
        const __m128i belowThree = _mm_cmpeq_epi16(_mm_and_si128(v, high5), zero);
        const int asciiBits = _mm_movemask_epi8(ascii);
        const int belowThreeBits = _mm_movemask_epi8(belowThree);
        if (asciiBits == 0xFFFF) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(v, v));
            pos += 8;
        } else if (belowThreeBits == 0xFFFF) {
            // One byte (the unit) or two: 110xxxxx 10xxxxxx.
            const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 6), _mm_set1_epi16(0xC0));
            const __m128i tail = _mm_slli_epi16(_mm_or_si128(_mm_and_si128(v, low6), cont), 8);
            const __m128i two = _mm_or_si128(lead, tail);
            const __m128i lanes =
                _mm_or_si128(_mm_and_si128(ascii, v), _mm_andnot_si128(ascii, two));
            const unsigned twoBits =
                ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, zero))) & 0xFFu;
            const __m128i packed = _mm_shuffle_epi8(
                lanes, _mm_load_si128(reinterpret_cast<const __m128i*>(kPack.shuffle[twoBits])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), packed);
            pos += kPack.length[twoBits];
        } else if (belowThreeBits == 0) {
            // Three bytes each: 1110xxxx 10xxxxxx 10xxxxxx.
            const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 12), _mm_set1_epi16(0xE0));
            const __m128i mid = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), low6), cont);
            const __m128i a = _mm_or_si128(lead, _mm_slli_epi16(mid, 8));
            const __m128i b = _mm_or_si128(_mm_and_si128(v, low6), cont);
            const __m128i first = _mm_or_si128(_mm_shuffle_epi8(a, a0), _mm_shuffle_epi8(b, b0));
            const __m128i second = _mm_or_si128(_mm_shuffle_epi8(a, a1), _mm_shuffle_epi8(b, b1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), first);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), second);
            pos += 24;
        } else {
            // Three-byte units among shorter ones: four units at a time.
            unsigned char* e = encodeFour(_mm_unpacklo_epi16(v, zero), d);
            e = encodeFour(_mm_unpackhi_epi16(v, zero), e);
            pos += static_cast<std::uint32_t>(e - d);
        }
        i += 8;
    }
    return encodeBlocksPlain(source, n, i, dest, room, pos);
}

#endif

} // namespace

#if DOCRT_SIMD_UTF8
// Run by the loader while it relocates the library (see above): it reads
// the processor's feature word and nothing else.
extern "C" DOCRT_RESOLVER decltype(&encodeBlocksPlain) docrtSelectUtf8Blocks() {
    unsigned a, b, c, d;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1u), "c"(0u));
    return (c & (1u << 9)) != 0 ? encodeBlocksSsse3 : encodeBlocksPlain;
}
#endif

namespace {
#if DOCRT_SIMD_UTF8
std::uint32_t encodeBlocks(const WCHAR* source, std::uint32_t n, std::uint32_t& i,
                           unsigned char* dest, std::uint32_t room, std::uint32_t pos)
    __attribute__((ifunc("docrtSelectUtf8Blocks")));
#else
constexpr auto encodeBlocks = encodeBlocksPlain;
#endif
} // namespace

LONG Unicode2UTF8(const WCHAR* source, LONG sourceLength, unsigned char* dest, ULONG destSize) {
    if (!source || sourceLength == 0) return 0;
    const std::uint32_t n = sourceLength < 0
                                ? static_cast<std::uint32_t>(docrt::text::wideLength(source))
                                : static_cast<std::uint32_t>(sourceLength);
    if (n == 0) return 0;
    const bool needsMark = source[0] != 0xFEFF;
    if (!dest || destSize == 0)
        return static_cast<LONG>(clampCount(utf8Size(source, n) + (needsMark ? 3 : 0)));

    const std::uint32_t room = destSize > kMaxCount ? kMaxCount : destSize;
    std::uint32_t pos = 0;
    if (needsMark) {
        pos = room < 3 ? room : 3;
        mki_CopyMemory(dest, kByteOrderMark, pos);
        if (pos == room) return static_cast<LONG>(pos);
    }
    std::uint32_t i = 0;
    pos = encodeBlocks(source, n, i, dest, room, pos);
    for (; i < n && room - pos >= 3; ++i)
        pos += static_cast<std::uint32_t>(encodeUnit(source[i], dest + pos) - (dest + pos));
    // The last bytes of room: a unit that no longer fits is cut.
    for (; i < n && pos < room; ++i) {
        unsigned char bytes[3];
        const std::uint32_t length =
            static_cast<std::uint32_t>(encodeUnit(source[i], bytes) - bytes);
        const std::uint32_t fit = room - pos < length ? room - pos : length;
        mki_CopyMemory(dest + pos, bytes, fit);
        pos += fit;
    }
    return static_cast<LONG>(pos);
}

LONG UTF8toUnicode(const unsigned char* source, LONG sourceLength, WCHAR* dest, ULONG destSize) {
    if (!source || sourceLength == 0) return 0;
    const std::uint32_t n =
        sourceLength < 0 ? static_cast<std::uint32_t>(lstrlenA(reinterpret_cast<LPCSTR>(source)))
                         : static_cast<std::uint32_t>(sourceLength);
    if (n == 0) return 0;
    std::uint32_t i = 0;
    if (n >= 3 && source[0] == 0xEF && source[1] == 0xBB && source[2] == 0xBF) i = 3;
    if (!dest || destSize == 0) return static_cast<LONG>(unitCount(source, n, i));

    const std::uint32_t room = destSize > kMaxCount ? kMaxCount : destSize;
    std::uint32_t out = 0;
    // Blocks of eight units while 24 bytes remain to read (eight units of
    // at most three bytes) and there is room for eight units: eight ASCII
    // bytes are copied as units, other blocks decoded unit by unit.
    while (n - i >= 24 && room - out >= 8) {
        if ((load8(source + i) & kByteHighBits) == 0) {
            for (int k = 0; k < 8; ++k)
                dest[out + k] = source[i + k];
            i += 8;
        } else {
            for (int k = 0; k < 8; ++k)
                dest[out + k] = decodeUnit(source, i);
        }
        out += 8;
    }
    // Near either end: unit by unit.
    while (n - i >= 3 && out < room)
        dest[out++] = decodeUnit(source, i);
    while (i < n && out < room)
        dest[out++] = decodeUnitAtEnd(source, n, i);
    return static_cast<LONG>(out);
}

WCHAR* zq_strcpyn(WCHAR* dest, const WCHAR* source, int size) {
    if (!dest || size <= 0) return dest;
    std::uint32_t length = 0;
    if (source && size > 1) {
        const std::uint32_t limit = static_cast<std::uint32_t>(size) - 1;
        while (length < limit && source[length])
            ++length;
        // In pieces the copy routine accepts (it refuses sizes near 4 GiB).
        for (std::uint32_t done = 0; done < length;) {
            const std::uint32_t piece = length - done < 0x40000000u ? length - done : 0x40000000u;
            mki_CopyMemory(dest + done, source + done, piece * static_cast<ULONG>(sizeof(WCHAR)));
            done += piece;
        }
    }
    dest[length] = 0;
    return dest;
}
