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

// Copies `bytes` bytes of each of `rows` rows.
inline void copyRows(BYTE* dest, LONG destStride, BYTE* src, LONG srcStride, ULONG rows,
                     ULONG bytes) {
    for (ULONG r = 0; r < rows; ++r) {
        mki_CopyMemory(dest, src, bytes);
        dest = offsetBytes(dest, destStride);
        src = offsetBytes(src, srcStride);
    }
}

} // namespace docrt::fb
