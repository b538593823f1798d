// The colour masks of direct-colour BMP images (16, 24 and 32 bits per pixel):
// where they are in the file, what makes them usable, and what the inversion
// of a pixel does with them.
//
// A mask is one contiguous run of bits of any width (a 5-bit, a 10-bit or a
// 1-bit channel alike); the three colour masks are never zero; no two masks
// share a bit; and every mask lies inside the pixel's bits. Bits that no mask
// covers (unused, or alpha) are not colour: the inversion keeps them.
#pragma once

#include "bmp_format.h"

#include <docrt/docrt.h>

#include <cstdio>

namespace bmp {

// True when the set bits of `mask` form one run (0 counts as one).
inline bool isContiguous(ULONG mask) {
    const ULONG lowest = mask & (0u - mask);
    return ((mask + lowest) & mask) == 0;
}

// The number of bits set in `mask`: the channel's width.
inline ULONG bitsOf(ULONG mask) {
    ULONG n = 0;
    for (; mask != 0; mask &= mask - 1)
        ++n;
    return n;
}

// 0 when `masks` describe pixels of `bpp` bits, otherwise the code that says
// what is wrong with them.
inline ECode checkMasks(const Masks& masks, ULONG bpp) {
    const ULONG all[4] = {masks.red, masks.green, masks.blue, masks.alpha};
    if (masks.red == 0 || masks.green == 0 || masks.blue == 0) return errorCode(kCodeMaskZero);
    const ULONG pixel = bpp >= 32 ? 0xFFFFFFFFu : (1u << bpp) - 1;
    ULONG seen = 0;
    for (ULONG mask : all) {
        if ((mask & ~pixel) != 0) return errorCode(kCodeMaskOutside);
        if (!isContiguous(mask)) return errorCode(kCodeMaskNotContiguous);
        if ((mask & seen) != 0) return errorCode(kCodeMaskOverlap);
        seen |= mask;
    }
    return 0;
}

// The masks in words, for a refusal: "masks red 0x..., green 0x..., ...".
inline void describeMasks(const Masks& masks, char* text, size_t size) {
    std::snprintf(text, size, "masks red 0x%08lX, green 0x%08lX, blue 0x%08lX, alpha 0x%08lX",
                  static_cast<unsigned long>(masks.red), static_cast<unsigned long>(masks.green),
                  static_cast<unsigned long>(masks.blue), static_cast<unsigned long>(masks.alpha));
}

// Each channel c of n bits becomes (2^n - 1) - c, which is c with its n bits
// flipped: a whole pixel is inverted by flipping the bits of its three colour
// masks, whatever their widths; alpha and unused bits keep their value.
inline ULONG inversionBits(const Masks& masks) {
    return masks.red | masks.green | masks.blue;
}

} // namespace bmp
