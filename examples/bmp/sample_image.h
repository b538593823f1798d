// A sample picture for the example host programs, so they run without any
// input: a colour gradient with a "page" of text-like stripes on it, drawn
// row by row through the frame-buffer interface. At 16, 24 and 32 bits it is
// in colour (5-5-5 at 16 bits); at 8 bits in 256 greys; at 4 and 2 bits in 16
// and 4 greys, and at 1 bit black text on white, the gradient dithered.
#pragma once

#include "bmp_format.h"

#include <docrt/docrt.h>

namespace bmp {

constexpr ULONG kSampleWidth = 320;
constexpr ULONG kSampleHeight = 200;

struct Rgb {
    ULONG red, green, blue;
};

// The colour of pixel (x, y) of a width x height sample.
inline Rgb sampleColor(ULONG x, ULONG y, ULONG width, ULONG height) {
    // The page: lines of "words" 4 pixels high every 8 pixels, each word a
    // run of dark pixels whose length comes from a small hash of its line;
    // every fourth line ends a paragraph early.
    const ULONG left = width / 8, right = width / 2, top = height / 8, bottom = height - height / 8;
    if (x >= left && x < right && y >= top && y < bottom) {
        const ULONG line = (y - top) / 8, inLine = (y - top) % 8;
        const ULONG end = line % 4 == 3 ? left + (right - left) / 2 : right - 6;
        if (inLine >= 2 && inLine < 6 && x >= left + 6 && x < end) {
            ULONG start = left + 6, seed = line * 2654435761u + 12345u;
            while (start <= x) {
                seed = seed * 1103515245u + 12345u;
                const ULONG word = 3 + (seed >> 16) % 14;
                if (x < start + word) return Rgb{24, 24, 32};
                start += word + 3;
            }
        }
        return Rgb{244, 240, 228};
    }
    const ULONG w = width > 1 ? width - 1 : 1, h = height > 1 ? height - 1 : 1;
    return Rgb{255 * x / w, 255 * y / h, 255 - 255 * (x + y) / (w + h)};
}

inline ULONG grey(const Rgb& c) {
    return (c.red * 77 + c.green * 150 + c.blue * 29) >> 8;
}

// The palette index of grey level `level` (0 to 255) at pixel (x, y) with
// `levels` evenly spaced greys, by ordered dithering.
inline ULONG ditheredIndex(ULONG level, ULONG levels, ULONG x, ULONG y) {
    static const ULONG kDither[4][4] = {
        {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    // level * (levels - 1) / 255 rounded by a threshold of (d + 0.5) / 16.
    const ULONG scaled = level * (levels - 1) * 32 + (kDither[y & 3][x & 3] * 2 + 1) * 255;
    const ULONG index = scaled / (255 * 32);
    return index < levels ? index : levels - 1;
}

// Gives `info` the geometry and palette of a sample at `bpp` (1, 2, 4, 8, 16,
// 24 or 32; bmp_invert writes 2 bits as 4) and draws it into `image`, which gets a new store.
// Returns 0 or the frame buffer's code.
inline ECode makeSample(DMemFrameBuffer& image, ULONG bpp, Info& info, ULONG width = kSampleWidth,
                        ULONG height = kSampleHeight) {
    info = Info{};
    info.width = width;
    info.height = height;
    info.bpp = bpp;
    info.masks = defaultMasks(bpp);
    if (bpp <= 8) {
        info.paletteCount = 1u << bpp;
        for (ULONG i = 0; i < info.paletteCount; ++i) {
            const BYTE level = static_cast<BYTE>(i * 255 / (info.paletteCount - 1));
            info.palette[i] = Color{level, level, level, 0};
        }
    }
    image.FreeStore();
    if (ECode code = image.InitStore(width, height, bpp, 4)) return code;

    for (ULONG y = 0; y < height; ++y) {
        // A write lock of a row of a memory frame buffer is a pointer into it.
        DBitsData lock{};
        LONG code = 0;
        BYTE* row = image.LockRow(static_cast<LONG>(y), fbLockWrite, lock, code);
        if (row == nullptr) return code;
        for (ULONG x = 0; x < width; ++x) {
            const Rgb c = sampleColor(x, y, width, height);
            switch (bpp) {
            case 1:
            case 2:
            case 4: {
                const ULONG index = ditheredIndex(grey(c), 1u << bpp, x, y);
                const ULONG shift = 8 - bpp - x * bpp % 8;
                row[x * bpp / 8] = static_cast<BYTE>(row[x * bpp / 8] | index << shift);
                break;
            }
            case 8:
                row[x] = static_cast<BYTE>(grey(c));
                break;
            case 16:
                bmp::putU16(row + 2 * x, (c.red >> 3) << 10 | (c.green >> 3) << 5 | c.blue >> 3);
                break;
            default: {
                BYTE* p = row + x * (bpp / 8);
                p[0] = static_cast<BYTE>(c.blue);
                p[1] = static_cast<BYTE>(c.green);
                p[2] = static_cast<BYTE>(c.red);
                if (bpp == 32) p[3] = 255;
            }
            }
        }
        image.UnlockRow(lock);
    }
    return 0;
}

} // namespace bmp
