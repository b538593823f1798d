// 1-bit realignment, eight bytes at a time in the body of a run.
#include "framebuffer/realign.h"

#include <docrt/memory.h>

#include <cstdint>

namespace docrt::fb {
namespace {

// Pixels are packed from the most significant bit, so eight bytes read as a
// big-endian word shift like one 64-pixel register. Written out byte by byte
// (standard C++ on every compiler); optimising compilers turn each into one
// load or store and a byte swap.
inline std::uint64_t loadBig(const BYTE* p) {
    return (std::uint64_t{p[0]} << 56) | (std::uint64_t{p[1]} << 48) | (std::uint64_t{p[2]} << 40) |
           (std::uint64_t{p[3]} << 32) | (std::uint64_t{p[4]} << 24) | (std::uint64_t{p[5]} << 16) |
           (std::uint64_t{p[6]} << 8) | std::uint64_t{p[7]};
}
inline void storeBig(BYTE* p, std::uint64_t v) {
    p[0] = static_cast<BYTE>(v >> 56);
    p[1] = static_cast<BYTE>(v >> 48);
    p[2] = static_cast<BYTE>(v >> 40);
    p[3] = static_cast<BYTE>(v >> 32);
    p[4] = static_cast<BYTE>(v >> 24);
    p[5] = static_cast<BYTE>(v >> 16);
    p[6] = static_cast<BYTE>(v >> 8);
    p[7] = static_cast<BYTE>(v);
}
inline BYTE low8(unsigned v) {
    return static_cast<BYTE>(v & 0xFFu);
}
inline BYTE merge(BYTE old, BYTE value, unsigned mask) {
    return low8((old & ~mask) | (value & mask));
}

} // namespace

void realignToBuffer(BYTE* buffer, const BYTE* covering, ULONG shift, ULONG width) {
    const ULONG n = bufferBytes(width);
    if (n == 0) return;
    if (shift == 0) {
        mki_CopyMemory(buffer, covering, n);
        return;
    }
    // Buffer byte j is (cov[j] << s) | (cov[j + 1] >> (8 - s)); the last
    // covering byte is cov[last], and a buffer byte at j = last has no
    // successor to borrow from.
    const ULONG last = coveringBytes(shift, width) - 1;
    const unsigned back = 8 - shift;
    ULONG j = 0;
    for (; j + 8 <= last; j += 8)
        storeBig(buffer + j, (loadBig(covering + j) << shift) | (covering[j + 8] >> back));
    for (; j < last; ++j)
        buffer[j] = low8((unsigned{covering[j]} << shift) | (covering[j + 1] >> back));
    if (j < n) buffer[j] = low8(unsigned{covering[j]} << shift);
}

void realignToStore(BYTE* covering, const BYTE* buffer, ULONG shift, ULONG width) {
    if (width == 0) return;
    const ULONG n = bufferBytes(width);
    const ULONG last = coveringBytes(shift, width) - 1;
    // Pixel bits of the first and the last covering byte.
    const unsigned firstMask = 0xFFu >> shift;
    const unsigned lastEnd = shift + width - 8 * last; // 1 to 8 bits of the last byte
    const unsigned lastMask = (0xFF00u >> lastEnd) & 0xFFu;
    if (shift == 0) {
        mki_CopyMemory(covering, buffer, last);
        covering[last] = merge(covering[last], buffer[last], lastMask);
        return;
    }
    // Covering byte k takes (buf[k - 1] << (8 - s)) | (buf[k] >> s), where
    // buf[-1] and buf[n] read as 0.
    const unsigned back = 8 - shift;
    if (last == 0) {
        covering[0] = merge(covering[0], low8(unsigned{buffer[0]} >> shift), firstMask & lastMask);
        return;
    }
    covering[0] = merge(covering[0], low8(unsigned{buffer[0]} >> shift), firstMask);
    ULONG k = 1;
    for (; k + 8 <= last; k += 8)
        storeBig(covering + k, (loadBig(buffer + k - 1) << back) | (buffer[k + 7] >> shift));
    for (; k < last; ++k)
        covering[k] = low8((unsigned{buffer[k - 1]} << back) | (buffer[k] >> shift));
    const unsigned tail = low8((unsigned{buffer[last - 1]} << back) |
                               (last < n ? (unsigned{buffer[last]} >> shift) : 0u));
    covering[last] = merge(covering[last], static_cast<BYTE>(tail), lastMask);
}

} // namespace docrt::fb
