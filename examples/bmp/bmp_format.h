// The BMP file format for the example host programs: the description of an
// image that the readers fill in and the writer writes, and the little-endian
// helpers they share.
//
// What is read (bmp_header.h, bmp_masks.h, bmp_rle.h): 1, 2, 4, 8, 16, 24 and
// 32 bits per pixel, bottom-up (positive height) or top-down (negative
// height), with the 12-byte core header, the 16- and 64-byte OS/2 2.x
// headers, the 40-byte info header and its V2 to V5 successors (52, 56, 108
// and 124 bytes); uncompressed, with bit fields (any contiguous colour masks,
// BI_BITFIELDS and BI_ALPHABITFIELDS), or RLE8 and RLE4 compressed. Every
// field is checked against the real size of the file before a byte is read;
// bfSize and biSizeImage, which many writers get wrong, are not relied on.
//
// What is written (bmp_write.h): the image in the form it was read, with an
// info header, uncompressed.
#pragma once

#include "bmp_codes.h"

#include <docrt/docrt.h>

namespace bmp {

// ---- the image description -------------------------------------------------
struct Color {
    BYTE blue, green, red, reserved;
};

// Where the channels of a direct-colour pixel (16, 24 and 32 bits) lie: each
// mask holds the bits of its channel in the pixel, read as a little-endian
// number. Alpha 0: no alpha channel.
struct Masks {
    ULONG red = 0, green = 0, blue = 0, alpha = 0;
};

// The values of the compression field that this program meets.
enum Compression : ULONG {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitFields = 3,
    kJpeg = 4,
    kPng = 5,
    kAlphaBitFields = 6,
};

// Sides above this are refused as absurd.
constexpr ULONG kMaxSide = 0x10000;

struct Info {
    ULONG width = 0;
    ULONG height = 0;
    ULONG bpp = 0;
    bool topDown = false;     // rows stored from the top (negative height)
    ULONG headerSize = 0;     // bytes of the info header
    ULONG compression = kRgb; // kRgb, kRle8, kRle4, kBitFields or kAlphaBitFields
    Masks masks;              // 16, 24 and 32 bits: the channels in force
    ULONG paletteCount = 0;   // colours in the palette (1 to 8 bits only)
    Color palette[256] = {};
    LONGLONG pixelOffset = 0; // file offset of the first stored row (RLE: of the stream)
    ULONG lineBytes = 0;      // bytes of one row's pixels
    ULONG fileStride = 0;     // bytes from one stored row to the next (padded to 4)
    LONGLONG fileSize = 0;
};

inline bool isRle(const Info& info) {
    return info.compression == kRle8 || info.compression == kRle4;
}
inline bool hasBitFields(const Info& info) {
    return info.compression == kBitFields || info.compression == kAlphaBitFields;
}

// The form's name in the program's summary.
inline const char* compressionName(const Info& info) {
    switch (info.compression) {
    case kRle8:
        return "RLE8";
    case kRle4:
        return "RLE4";
    case kBitFields:
        return "bit fields";
    case kAlphaBitFields:
        return "bit fields with alpha";
    default:
        return "uncompressed";
    }
}

// The channels of direct-colour pixels without bit fields: 5-5-5 at 16 bits,
// 8-8-8 at 24 and 32 bits (the fourth byte of 32-bit pixels is no channel).
inline Masks defaultMasks(ULONG bpp) {
    Masks masks;
    if (bpp == 16) {
        masks.red = 0x7C00u;
        masks.green = 0x03E0u;
        masks.blue = 0x001Fu;
    } else if (bpp == 24 || bpp == 32) {
        masks.red = 0x00FF0000u;
        masks.green = 0x0000FF00u;
        masks.blue = 0x000000FFu;
    }
    return masks;
}

// Bytes of `width` pixels, and of a row padded to 4 bytes as BMP and the
// frame buffers with an alignment of 4 store it.
constexpr ULONGLONG lineBytesOf(ULONG width, ULONG bpp) {
    return (static_cast<ULONGLONG>(width) * bpp + 7) / 8;
}
constexpr ULONGLONG strideOf(ULONG width, ULONG bpp) {
    return (static_cast<ULONGLONG>(width) * bpp + 31) / 32 * 4;
}

// ---- little-endian fields -----------------------------------------------------
inline ULONG u16At(const BYTE* p) {
    return static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8;
}
inline ULONG u32At(const BYTE* p) {
    return u16At(p) | u16At(p + 2) << 16;
}
inline void putU16(BYTE* p, ULONG v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline void putU32(BYTE* p, ULONG v) {
    putU16(p, v & 0xFFFFu);
    putU16(p + 2, v >> 16);
}

// Borrows `size` bytes at `offset` of `file` with GetReadBuffer: a pointer into
// the stream's own storage (for a mapped file, into its view), valid until the
// next operation on the stream, so callers copy out what they need at once.
// `code` becomes 0, `truncated` when the file does not hold those bytes, or
// the stream's own failure.
inline const BYTE* borrow(ZQIO& file, LONGLONG offset, ULONG size, ECode truncated, ECode& code) {
    if (offset < 0 || offset > file.GetDataSize() || size > file.GetDataSize() - offset) {
        code = truncated;
        return nullptr;
    }
    LONGLONG result = 0;
    const BYTE* bytes = file.GetReadBuffer(docrt::kSeekFromStart, offset, size, &result);
    code = bytes != nullptr ? 0 : docrt::streamResultCode(result);
    return bytes;
}

} // namespace bmp
