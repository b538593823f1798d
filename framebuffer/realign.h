// 1-bit realignment: moving a run of 1-bit pixels that starts inside a byte
// of the store to the start of a buffer row, and merging it back. Every store
// that realigns (memory and file) uses these routines.
//
// A run is `width` pixels whose first pixel is bit `shift` (0 to 7, counted
// from the most significant bit) of its first covering byte. It occupies
// coveringBytes(shift, width) bytes of the store and bufferBytes(width) bytes
// of the buffer, pixel i being buffer bit i from the most significant bit.
#pragma once

#include <docrt/api.h>

namespace docrt::fb {

// The stores that realign (memory and file) do so for 1-bit rectangles
// whose left edge lies inside a byte.
inline bool realigns(ULONG bpp, const RECT& rect) {
    return bpp == 1 && (rect.left & 7) != 0;
}

inline ULONG bufferBytes(ULONG width) {
    return static_cast<ULONG>((width + 7ull) / 8);
}
inline ULONG coveringBytes(ULONG shift, ULONG width) {
    return static_cast<ULONG>((shift + static_cast<ULONGLONG>(width) + 7) / 8);
}

// Store to buffer: writes exactly bufferBytes(width) bytes of `buffer`,
// reading the covering bytes. Bits after the last pixel in the last buffer
// byte are the store's bits that follow the run, or 0 beyond its last
// covering byte.
void realignToBuffer(BYTE* buffer, const BYTE* covering, ULONG shift, ULONG width);

// Buffer to store: merges the run's pixels from `buffer` into the covering
// bytes. Every other bit of the covering bytes keeps its value; only the
// first and the last covering byte are read (a store that keeps its pixels
// elsewhere needs to fetch just those two), the ones between are overwritten
// whole. The buffer is not modified.
void realignToStore(BYTE* covering, const BYTE* buffer, ULONG shift, ULONG width);

} // namespace docrt::fb
