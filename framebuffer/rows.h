// Addressing and copying of pixel rows, shared by the frame-buffer stores.
#pragma once

#include <docrt/memory.h>

#include <cstdint>

namespace docrt::fb {

// The byte `offset` bytes from `base`, where `offset` may be negative (rows of
// an image kept bottom-up) or, on 32-bit targets, beyond the signed 32-bit
// range of a pointer difference (a block of more than 2 GiB).
inline BYTE* offsetBytes(BYTE* base, LONGLONG offset) {
    return reinterpret_cast<BYTE*>(reinterpret_cast<std::uintptr_t>(base) +
                                   static_cast<std::uintptr_t>(offset));
}

// First byte of row `row` of rows that start `stride` bytes apart.
inline BYTE* rowAt(BYTE* base, LONG row, LONG stride) {
    return offsetBytes(base, static_cast<LONGLONG>(row) * stride);
}

// Bytes that hold `pixels` pixels of `bpp` bits, in 64-bit arithmetic so
// that no product wraps.
inline ULONGLONG bytesForPixels(ULONGLONG pixels, ULONG bpp) {
    return (pixels * bpp + 7) / 8;
}

// Rows that lie back to back on both sides are copied this many bytes at a
// time at most: far below the sizes the copy routine takes for a caller's
// negative arithmetic (0xFFFF0000 and up).
constexpr ULONGLONG kMaxBlockCopy = 0x40000000;

// Copies `bytes` bytes of each of `rows` rows. When both strides equal
// `bytes`, the rows form one run of bytes on each side; runs that do not
// overlap go in one call of the copy routine (in pieces of kMaxBlockCopy),
// which moves the very same bytes as a call per row. Overlapping runs are
// copied row by row, in row order, as always.
inline void copyRows(BYTE* dest, LONG destStride, BYTE* src, LONG srcStride, ULONG rows,
                     ULONG bytes) {
    if (rows > 1 && bytes > 0 && destStride == srcStride &&
        destStride == static_cast<LONG>(bytes)) {
        const ULONGLONG total = static_cast<ULONGLONG>(rows) * bytes;
        const auto d = reinterpret_cast<std::uintptr_t>(dest);
        const auto s = reinterpret_cast<std::uintptr_t>(src);
        const bool apart = d >= s ? d - s >= total : s - d >= total;
        if (apart) {
            for (ULONGLONG done = 0; done < total;) {
                const ULONGLONG n = total - done < kMaxBlockCopy ? total - done : kMaxBlockCopy;
                mki_CopyMemory(offsetBytes(dest, static_cast<LONGLONG>(done)),
                               offsetBytes(src, static_cast<LONGLONG>(done)),
                               static_cast<ULONG>(n));
                done += n;
            }
            return;
        }
    }
    for (ULONG r = 0; r < rows; ++r) {
        mki_CopyMemory(dest, src, bytes);
        dest = offsetBytes(dest, destStride);
        src = offsetBytes(src, srcStride);
    }
}

} // namespace docrt::fb
