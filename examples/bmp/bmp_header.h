// Reading the headers of a BMP file: the file header, the info header in each
// of its sizes, the colour masks and the colour table, from any docrt stream.
//
// The headers by their size:
//   12        BITMAPCOREHEADER (OS/2 1.x): 16-bit sides, no compression,
//             3-byte colour table entries, as many as the depth indexes
//   16, 64    OS/2 2.x: 32-bit sides; the 64-byte one has the compression
//             field of the info header and fields of its own after it
//   40        BITMAPINFOHEADER; with bit fields the masks follow it (three,
//             or four with BI_ALPHABITFIELDS)
//   52, 56    V2 and V3: the info header with the red, green, blue (and
//             alpha) masks inside
//   108, 124  V4 and V5: those masks and colour-space fields
//
// Where the file's numbers disagree, the reading follows its pixel data
// offset, as the common readers do: the pixels start there, and a colour
// table ends where the pixels start. An offset that lies inside the headers
// or at the colour table's start leaves the table its whole count, read after
// the headers.
#pragma once

#include "bmp_format.h"
#include "bmp_masks.h"

#include <docrt/docrt.h>

namespace bmp {

inline bool knownHeaderSize(ULONG size) {
    switch (size) {
    case 12:
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
        return true;
    default:
        return false;
    }
}

inline bool knownDepth(ULONG bpp) {
    return bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

// 0 when `compression` can be read at `bpp` bits from a header of
// `headerSize` bytes, otherwise the code that names the reason.
inline ECode checkCompression(ULONG compression, ULONG bpp, ULONG headerSize) {
    const bool os2 = headerSize == 16 || headerSize == 64;
    // OS/2 gives 3 and 4 meanings of its own: Huffman 1D and RLE24.
    if (os2 && (compression == 3 || compression == 4)) return errorCode(kCodeOs2Compression);
    if (!os2 && (compression == kJpeg || compression == kPng)) return errorCode(kCodeJpegPng);
    const bool known = compression == kRgb || compression == kRle8 || compression == kRle4 ||
                       (!os2 && (compression == kBitFields || compression == kAlphaBitFields));
    if (!known) return errorCode(kCodeCompression);
    // The depth is checked after the compression: an embedded JPEG or PNG
    // often gives a depth of 0.
    if (!knownDepth(bpp)) return errorCode(kCodeDepth);
    if ((compression == kRle8 && bpp != 8) || (compression == kRle4 && bpp != 4) ||
        ((compression == kBitFields || compression == kAlphaBitFields) && bpp != 16 && bpp != 32))
        return errorCode(kCodeCompressionDepth);
    return 0;
}

// Reads the masks of a bit-field image with a 40-byte info header: they
// follow it at `tableStart`, which moves past them.
inline ECode readMasksAfterHeader(ZQIO& file, Info& info, LONGLONG& tableStart) {
    const ULONG count = info.compression == kAlphaBitFields ? 4 : 3;
    ECode code = 0;
    const BYTE* p = borrow(file, tableStart, 4 * count, errorCode(kCodeTruncatedHeader), code);
    if (p == nullptr) return code;
    info.masks.red = u32At(p);
    info.masks.green = u32At(p + 4);
    info.masks.blue = u32At(p + 8);
    info.masks.alpha = count == 4 ? u32At(p + 12) : 0;
    tableStart += 4 * count;
    return 0;
}

// Reads the colour table of a palette image, which starts at `tableStart`
// with entries of `entryBytes` bytes; `stated` is the header's colour count
// (0: as many as the depth indexes).
inline ECode readPalette(ZQIO& file, Info& info, LONGLONG tableStart, ULONG entryBytes,
                         ULONG stated) {
    // Colours past what the depth can index are never used.
    const ULONG most = 1u << info.bpp;
    ULONG count = stated != 0 && stated < most ? stated : most;
    // The table ends where the pixels start.
    if (info.pixelOffset > tableStart) {
        const LONGLONG room = (info.pixelOffset - tableStart) / entryBytes;
        if (room >= 1 && room < count) count = static_cast<ULONG>(room);
    }
    // And it cannot run past the end of the file.
    const LONGLONG inFile =
        tableStart < info.fileSize ? (info.fileSize - tableStart) / entryBytes : 0;
    if (inFile < count) count = static_cast<ULONG>(inFile);
    if (count == 0) return errorCode(kCodePalette);
    ECode code = 0;
    const BYTE* p = borrow(file, tableStart, count * entryBytes, errorCode(kCodePalette), code);
    if (p == nullptr) return code;
    info.paletteCount = count;
    for (ULONG i = 0; i < count; ++i, p += entryBytes)
        info.palette[i] = Color{p[0], p[1], p[2], 0};
    return 0;
}

// Reads and checks the headers and the palette of the BMP image in `file`.
// Returns 0 with `info` filled in, a "BMP image" code, or a stream's failure.
// On a refusal of the masks, `info.masks` holds them.
inline ECode readHeader(ZQIO& file, Info& info) {
    info = Info{};
    info.fileSize = file.GetDataSize();
    if (info.fileSize == 0) return errorCode(kCodeEmpty);
    ECode code = 0;
    const BYTE* p = borrow(file, 0, 2, errorCode(kCodeNotBmp), code);
    if (p == nullptr) return code;
    if (p[0] != 'B' || p[1] != 'M') return errorCode(kCodeNotBmp);

    // File header (14 bytes) and the size field of the info header.
    const ECode truncatedHeader = errorCode(kCodeTruncatedHeader);
    if ((p = borrow(file, 0, 18, truncatedHeader, code)) == nullptr) return code;
    const ULONG pixelOffset = u32At(p + 10);
    info.headerSize = u32At(p + 14);
    if (!knownHeaderSize(info.headerSize)) return errorCode(kCodeHeaderSize);

    if ((p = borrow(file, 14, info.headerSize, truncatedHeader, code)) == nullptr) return code;
    LONGLONG width, height;
    ULONG planes, colorsUsed = 0, entryBytes = 4;
    if (info.headerSize == 12) {
        width = u16At(p + 4);
        height = u16At(p + 6);
        planes = u16At(p + 8);
        info.bpp = u16At(p + 10);
        entryBytes = 3;
    } else {
        width = static_cast<LONG>(u32At(p + 4));
        height = static_cast<LONG>(u32At(p + 8));
        planes = u16At(p + 12);
        info.bpp = u16At(p + 14);
        if (info.headerSize >= 40) {
            info.compression = u32At(p + 16);
            colorsUsed = u32At(p + 32);
        }
    }
    // Bytes 40 on of the 64-byte OS/2 header are fields of its own.
    const bool masksInHeader = info.headerSize >= 52 && info.headerSize != 64;
    if (masksInHeader) {
        info.masks.red = u32At(p + 40);
        info.masks.green = u32At(p + 44);
        info.masks.blue = u32At(p + 48);
        if (info.headerSize >= 56) info.masks.alpha = u32At(p + 52);
    }
    if (width <= 0 || width > kMaxSide || height == 0 || height > kMaxSide ||
        height < -LONGLONG{kMaxSide})
        return errorCode(kCodeDimensions);
    info.width = static_cast<ULONG>(width);
    info.topDown = height < 0;
    info.height = static_cast<ULONG>(height < 0 ? -height : height);
    if (planes != 1) return errorCode(kCodePlanes);
    if (ECode refused = checkCompression(info.compression, info.bpp, info.headerSize))
        return refused;
    if (isRle(info) && info.topDown) return errorCode(kCodeRleTopDown);

    LONGLONG tableStart = 14 + LONGLONG{info.headerSize};
    if (info.bpp >= 16) {
        if (!hasBitFields(info)) {
            info.masks = defaultMasks(info.bpp);
        } else if (!masksInHeader) {
            if ((code = readMasksAfterHeader(file, info, tableStart)) != 0) return code;
        }
        if ((code = checkMasks(info.masks, info.bpp)) != 0) return code;
    } else {
        info.masks = Masks{};
    }

    if (pixelOffset < 14 || pixelOffset >= info.fileSize) return errorCode(kCodePixelOffset);
    info.pixelOffset = pixelOffset;
    // A colour table of a direct-colour image only suggests colours for a
    // display of few colours: it is skipped.
    if (info.bpp <= 8 && (code = readPalette(file, info, tableStart, entryBytes, colorsUsed)) != 0)
        return code;

    info.lineBytes = static_cast<ULONG>(lineBytesOf(info.width, info.bpp));
    info.fileStride = static_cast<ULONG>(strideOf(info.width, info.bpp));
    // An RLE stream runs to the end of the file at most (bmp_rle.h). Every
    // stored row of an uncompressed image must lie inside the file; the last
    // row's padding may be missing, as some writers leave it out.
    if (isRle(info)) return 0;
    const LONGLONG end =
        info.pixelOffset + LONGLONG{info.fileStride} * (info.height - 1) + info.lineBytes;
    if (end > info.fileSize) return errorCode(kCodeTruncatedPixels);
    return 0;
}

} // namespace bmp
