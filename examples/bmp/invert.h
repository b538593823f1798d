// The operation of bmp_invert: the colours of a rectangle of a frame buffer
// inverted, at every depth a BMP image has.
//   palette (1, 2, 4, 8 bits)  each index becomes the index of the palette
//                              colour nearest to its colour's inverse;
//                              indexes past the palette stay
//   direct (16, 24, 32 bits)   each colour channel of n bits becomes
//                              (2^n - 1) - c; alpha and unused bits stay
#pragma once

#include "bmp_format.h"
#include "bmp_masks.h"
#include "status.h"

#include <docrt/docrt.h>

namespace bmp {

// For each palette index, the index of the colour nearest to its inverse.
inline void inverseIndexes(const Info& info, BYTE (&map)[256]) {
    for (ULONG i = 0; i < 256; ++i) {
        map[i] = static_cast<BYTE>(i); // indexes outside the palette stay
        if (i >= info.paletteCount) continue;
        const Color& c = info.palette[i];
        LONG best = -1;
        for (ULONG j = 0; j < info.paletteCount; ++j) {
            const Color& d = info.palette[j];
            const LONG db = 255 - c.blue - d.blue, dg = 255 - c.green - d.green,
                       dr = 255 - c.red - d.red;
            const LONG distance = db * db + dg * dg + dr * dr;
            if (best < 0 || distance < best) {
                best = distance;
                map[i] = static_cast<BYTE>(j);
            }
        }
    }
}

// What inverting a pixel does: the index map of a palette image, the bits
// to flip of a direct-colour one.
struct Inversion {
    ULONG bpp = 0;
    BYTE map[256] = {};
    BYTE flip[4] = {}; // per byte of a direct-colour pixel, little-endian
};

inline Inversion inversionOf(const Info& info) {
    Inversion inversion;
    inversion.bpp = info.bpp;
    if (info.bpp <= 8) {
        inverseIndexes(info, inversion.map);
    } else {
        const ULONG bits = inversionBits(info.masks);
        for (ULONG i = 0; i < 4; ++i)
            inversion.flip[i] = static_cast<BYTE>(bits >> (8 * i));
    }
    return inversion;
}

// Inverts pixels `first` to `first + width - 1` of each of `rows` rows at
// `bits`. Pixels below 8 bits are packed from the most significant bit of
// each byte; the bits of other pixels in the bytes they share stay.
inline void invertPixels(BYTE* bits, LONG stride, ULONG first, ULONG width, ULONG rows,
                         const Inversion& inversion) {
    const ULONG bpp = inversion.bpp;
    for (ULONG y = 0; y < rows; ++y) {
        BYTE* row = bits + LONGLONG{stride} * y;
        if (bpp < 8) {
            const ULONG mask = (1u << bpp) - 1;
            for (ULONG x = first; x < first + width; ++x) {
                const ULONG bit = x * bpp;
                const ULONG shift = 8 - bpp - bit % 8;
                BYTE& byte = row[bit / 8];
                const ULONG index = (byte >> shift) & mask;
                byte = static_cast<BYTE>((byte & ~(mask << shift)) |
                                         (ULONG{inversion.map[index]} & mask) << shift);
            }
        } else if (bpp == 8) {
            for (ULONG x = first; x < first + width; ++x)
                row[x] = inversion.map[row[x]];
        } else if (bpp == 24) { // 8-8-8: every byte is a colour channel
            BYTE* p = row + first * 3;
            for (ULONG i = 0; i < width * 3; ++i)
                p[i] = static_cast<BYTE>(~p[i]);
        } else if (bpp == 16) {
            BYTE* p = row + first * 2;
            for (ULONG x = 0; x < width; ++x, p += 2) {
                p[0] = static_cast<BYTE>(p[0] ^ inversion.flip[0]);
                p[1] = static_cast<BYTE>(p[1] ^ inversion.flip[1]);
            }
        } else {
            BYTE* p = row + first * 4;
            for (ULONG x = 0; x < width; ++x, p += 4)
                for (ULONG i = 0; i < 4; ++i)
                    p[i] = static_cast<BYTE>(p[i] ^ inversion.flip[i]);
        }
    }
}

// Inverts the colours inside `rect` of `image` (see invertPixels), in pieces
// of as many rows as the frame buffer's GetMaxRows allows for the rectangle's
// width. A file-backed frame buffer lends one buffer from AllocTempBuf to
// every lock (fbLockUserBuffer): each piece is read into it and written back
// at unlock; a memory frame buffer needs none and hands out pointers into
// its pixels. A 1-bit rectangle starting inside a byte comes realigned to
// bit 7 and is merged back at unlock. At 2 and 4 bits a lock's rows start
// with the byte that holds the left pixel, unshifted, so the lock starts at
// the first pixel of that byte and the pixels before `rect` in it are left
// as they are; the bits after the rectangle in its last byte travel with it
// and are written back unchanged.
inline Status invertRect(DFrameBuffer& image, const Info& info, const RECT& rect,
                         DCallback& progress) {
    const char* step = "inverting the rectangle";
    const ULONG perByte = info.bpp == 2 || info.bpp == 4 ? 8 / info.bpp : 1;
    const LONG left = rect.left - rect.left % static_cast<LONG>(perByte);
    const ULONG first = static_cast<ULONG>(rect.left - left);
    const ULONG width = static_cast<ULONG>(rect.right - rect.left);
    const ULONG height = static_cast<ULONG>(rect.bottom - rect.top);
    ULONG rowsPerLock = image.GetMaxRows(first + width);
    if (rowsPerLock == 0) rowsPerLock = 1;
    if (rowsPerLock > height) rowsPerLock = height;
    DBitsData buffer{};
    const LONG userBuffer = image.AllocTempBuf(buffer, first + width, rowsPerLock);
    if (userBuffer < 0) return failure(step, userBuffer);
    const Inversion inversion = inversionOf(info);

    Status status = ok();
    progress.Start(height, 1);
    for (ULONG done = 0; done < height;) {
        const ULONG rows = height - done < rowsPerLock ? height - done : rowsPerLock;
        const RECT piece{left, rect.top + static_cast<LONG>(done), rect.right,
                         rect.top + static_cast<LONG>(done + rows)};
        DBitsData pixels = buffer;
        if (ECode code = image.LockRect(piece, fbLockRead | fbLockWrite | userBuffer, pixels)) {
            // A file-backed lock whose read failed stays recorded; the frame
            // buffer forgets it with its store.
            status = failure(step, code, About::Scratch);
            break;
        }
        invertPixels(pixels.bits, pixels.stride, first, width, rows, inversion);
        if (ECode code = image.UnlockRect(pixels)) {
            status = failure(step, code, About::Scratch);
            break;
        }
        done += rows;
        progress.Tick(rows);
    }
    progress.Finish();
    image.FreeTempBuf(buffer, static_cast<ULONG>(userBuffer));
    return status;
}

} // namespace bmp
