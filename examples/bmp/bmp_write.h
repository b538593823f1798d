// Writing a BMP file in the form it was read, as far as the common readers
// (ImageMagick, Pillow, the system's own) open it:
//   - the same depth, except 2 bits, which few readers open: those images
//     are written with 4 bits per pixel, the same indexes and palette;
//   - the same palette;
//   - bit fields keep their masks: a 40-byte header with BI_BITFIELDS and
//     the three masks after it, or, when there is an alpha mask or the image
//     came with a V4 or V5 header, that header (a V4 one for an alpha mask
//     from a smaller header) with all four masks inside, so that readers
//     keep the alpha channel; BI_ALPHABITFIELDS becomes BI_BITFIELDS there;
//   - everything else a 40-byte info header (the OS/2 headers among them);
//   - uncompressed: RLE images at their depth, without compression;
//   - rows padded to 4 bytes, bottom-up unless asked otherwise.
#pragma once

#include "bmp_format.h"

#include <docrt/docrt.h>

namespace bmp {

// The layout of the file written for an image.
struct Form {
    ULONG bpp = 0;
    ULONG headerSize = 40; // bytes of the info header
    ULONG compression = kRgb;
    ULONG maskBytes = 0;    // bytes of masks after a 40-byte header
    ULONG paletteCount = 0; // entries of 4 bytes
};

inline Form outputForm(const Info& info) {
    Form form;
    form.bpp = info.bpp == 2 ? 4 : info.bpp;
    if (info.bpp <= 8) form.paletteCount = info.paletteCount;
    if (hasBitFields(info)) {
        form.compression = kBitFields;
        if (info.headerSize >= 108 && info.headerSize != 64)
            form.headerSize = info.headerSize;
        else if (info.masks.alpha != 0)
            form.headerSize = 108;
        else
            form.maskBytes = 12;
    }
    return form;
}

// Bytes of the headers, masks and palette before the pixels, of one row, and
// of the whole file.
inline ULONG headerBytes(const Form& form) {
    return 14 + form.headerSize + form.maskBytes + 4 * form.paletteCount;
}
inline ULONGLONG outputStride(const Info& info) {
    return strideOf(info.width, outputForm(info).bpp);
}
inline ULONGLONG outputBytes(const Info& info) {
    return headerBytes(outputForm(info)) + outputStride(info) * info.height;
}

// Writes the file header, the info header (and the masks) and the palette
// for an image of `info`'s geometry and form, rows stored top-down or
// bottom-up. Returns the stream result of the write.
inline LONGLONG writeHeader(ZQIO& out, const Info& info, bool topDown) {
    BYTE header[14 + 124 + 12 + 4 * 256] = {};
    const Form form = outputForm(info);
    const ULONG headerSize = headerBytes(form);
    const ULONG imageBytes = static_cast<ULONG>(outputStride(info) * info.height);
    header[0] = 'B';
    header[1] = 'M';
    putU32(header + 2, headerSize + imageBytes);
    putU32(header + 10, headerSize);
    BYTE* p = header + 14;
    putU32(p, form.headerSize);
    putU32(p + 4, info.width);
    putU32(p + 8, topDown ? 0u - info.height : info.height);
    putU16(p + 12, 1);
    putU16(p + 14, form.bpp);
    putU32(p + 16, form.compression);
    putU32(p + 20, imageBytes);
    putU32(p + 24, 2835); // 72 dots per inch
    putU32(p + 28, 2835);
    putU32(p + 32, form.paletteCount);
    if (form.compression == kBitFields) {
        // After a 40-byte header, or inside a V4 or V5 one.
        BYTE* masks = p + 40;
        putU32(masks, info.masks.red);
        putU32(masks + 4, info.masks.green);
        putU32(masks + 8, info.masks.blue);
        if (form.headerSize >= 108) putU32(masks + 12, info.masks.alpha);
    }
    if (form.headerSize >= 108) putU32(p + 56, 0x73524742u); // colour space "sRGB"
    if (form.headerSize >= 124) putU32(p + 108, 4);          // LCS_GM_IMAGES
    BYTE* entry = p + form.headerSize + form.maskBytes;
    for (ULONG i = 0; i < form.paletteCount; ++i, entry += 4) {
        entry[0] = info.palette[i].blue;
        entry[1] = info.palette[i].green;
        entry[2] = info.palette[i].red;
    }
    return out.Write(header, headerSize);
}

} // namespace bmp
