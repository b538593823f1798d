// The BMP file format for the example host programs: the headers, read from
// any docrt stream with strict checks, and written back.
//
// What is read: uncompressed images of 1, 8, 24 and 32 bits per pixel
// (BI_RGB, and BI_BITFIELDS with the usual 8-8-8 masks at 32 bits), bottom-up
// (positive height) or top-down (negative height), with the 12-byte core
// header or the 40- to 124-byte info headers. Every field is checked against
// the real size of the file before a byte is read, so a file whose header
// sizes lie, whose offsets point past the end or whose dimensions are absurd
// is refused with a code of the "BMP image" facility below; bfSize and
// biSizeImage, which many writers get wrong, are not relied on.
//
// What is written: a 40-byte info header, the palette for 1 and 8 bits, and
// rows padded to 4 bytes, bottom-up unless asked otherwise.
#pragma once

#include <docrt/docrt.h>

namespace bmp {

// ---- error codes -----------------------------------------------------------
// A host gives its own failures the library's ECode layout under a facility
// of its own, registered with a name and a table of messages. FormatError then
// describes them exactly like the library's codes.
constexpr ULONG kFacility = 450;

enum Code : ULONG {
    kCodeEmpty = 1,
    kCodeNotBmp,
    kCodeTruncatedHeader,
    kCodeHeaderSize,
    kCodeDimensions,
    kCodePlanes,
    kCodeDepth,
    kCodeCompression,
    kCodePalette,
    kCodePixelOffset,
    kCodeTruncatedPixels,
    kCodeNotRegularFile,
    kCodeTooLarge,
};

constexpr ECode errorCode(ULONG code) {
    return docrt::makeECode(docrt::kSeverityError, kFacility, code);
}

// The registry keeps these pointers, so the table is static.
inline constexpr ZQ_ECodeDescription kMessages[] = {
    {kCodeEmpty, "The file is empty"},
    {kCodeNotBmp, "Not a BMP file: it does not start with \"BM\""},
    {kCodeTruncatedHeader, "The file ends inside its headers"},
    {kCodeHeaderSize, "Unknown bitmap header size"},
    {kCodeDimensions, "Width or height out of range"},
    {kCodePlanes, "The plane count is not 1"},
    {kCodeDepth, "Bit depth not supported (1, 8, 24 and 32 bits per pixel are)"},
    {kCodeCompression, "Compression not supported (only uncompressed images are)"},
    {kCodePalette, "The colour table does not fit before the pixels"},
    {kCodePixelOffset, "The pixel data offset lies outside the file"},
    {kCodeTruncatedPixels, "The file ends inside its pixel data"},
    {kCodeNotRegularFile, "Not a regular file (a device, pipe or socket): only files are read"},
    {kCodeTooLarge, "Too large for this build: a BMP file's sizes are 32-bit"},
};

// Enters the "BMP image" facility. The first registration of a process also
// enters the library's built-in facilities, whose names FormatError needs.
inline void registerFacility() {
    RegisterFacilityErrorInfo(kFacility, kMessages, sizeof kMessages / sizeof kMessages[0],
                              "BMP image");
}

// ---- the image description -------------------------------------------------
struct Color {
    BYTE blue, green, red, reserved;
};

// Sides above this are refused as absurd.
constexpr ULONG kMaxSide = 0x10000;

struct Info {
    ULONG width = 0;
    ULONG height = 0;
    ULONG bpp = 0;
    bool topDown = false;   // rows stored from the top (negative height)
    ULONG headerSize = 0;   // bytes of the info header
    ULONG paletteCount = 0; // colours in the palette (1 and 8 bits only)
    Color palette[256] = {};
    LONGLONG pixelOffset = 0; // file offset of the first stored row
    ULONG lineBytes = 0;      // bytes of one row's pixels
    ULONG fileStride = 0;     // bytes from one stored row to the next (padded to 4)
    LONGLONG fileSize = 0;
};

// Bytes of `width` pixels, and of a row padded to 4 bytes as BMP and the
// frame buffers with an alignment of 4 store it.
constexpr ULONGLONG lineBytesOf(ULONG width, ULONG bpp) {
    return (static_cast<ULONGLONG>(width) * bpp + 7) / 8;
}
constexpr ULONGLONG strideOf(ULONG width, ULONG bpp) {
    return (static_cast<ULONGLONG>(width) * bpp + 31) / 32 * 4;
}

// ---- reading ----------------------------------------------------------------
inline ULONG u16At(const BYTE* p) {
    return static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8;
}
inline ULONG u32At(const BYTE* p) {
    return u16At(p) | u16At(p + 2) << 16;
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

inline bool knownHeaderSize(ULONG size) {
    return size == 12 || size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// Reads and checks the headers and the palette of the BMP image in `file`.
// Returns 0 with `info` filled in, a "BMP image" code, or a stream's failure.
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
    ULONG planes, compression = 0, colorsUsed = 0, entryBytes = 4;
    ULONG masks[3] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
    if (info.headerSize == 12) { // BITMAPCOREHEADER: 16-bit sides, 3-byte colours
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
        compression = u32At(p + 16);
        colorsUsed = u32At(p + 32);
        if (info.headerSize >= 52)
            for (int i = 0; i < 3; ++i)
                masks[i] = u32At(p + 40 + 4 * i);
    }
    if (width <= 0 || width > kMaxSide || height == 0 || height > kMaxSide ||
        height < -LONGLONG{kMaxSide})
        return errorCode(kCodeDimensions);
    info.width = static_cast<ULONG>(width);
    info.topDown = height < 0;
    info.height = static_cast<ULONG>(height < 0 ? -height : height);
    if (planes != 1) return errorCode(kCodePlanes);
    if (info.bpp != 1 && info.bpp != 8 && info.bpp != 24 && info.bpp != 32)
        return errorCode(kCodeDepth);

    LONGLONG tableStart = 14 + LONGLONG{info.headerSize};
    const ULONG kRgb = 0, kBitFields = 3;
    if (compression == kBitFields && info.bpp == 32) {
        if (info.headerSize == 40) { // the masks follow the header
            if ((p = borrow(file, tableStart, 12, truncatedHeader, code)) == nullptr) return code;
            for (int i = 0; i < 3; ++i)
                masks[i] = u32At(p + 4 * i);
            tableStart += 12;
        }
        if (masks[0] != 0x00FF0000u || masks[1] != 0x0000FF00u || masks[2] != 0x000000FFu)
            return errorCode(kCodeCompression);
    } else if (compression != kRgb) {
        return errorCode(kCodeCompression);
    }

    if (pixelOffset < tableStart || pixelOffset >= info.fileSize)
        return errorCode(kCodePixelOffset);
    info.pixelOffset = pixelOffset;

    if (info.bpp <= 8) {
        const ULONG most = 1u << info.bpp;
        info.paletteCount = colorsUsed != 0 ? colorsUsed : most;
        if (info.paletteCount > most ||
            tableStart + LONGLONG{info.paletteCount} * entryBytes > info.pixelOffset)
            return errorCode(kCodePalette);
        p = borrow(file, tableStart, info.paletteCount * entryBytes, errorCode(kCodePalette), code);
        if (p == nullptr) return code;
        for (ULONG i = 0; i < info.paletteCount; ++i, p += entryBytes)
            info.palette[i] = Color{p[0], p[1], p[2], 0};
    }

    // Every stored row must lie inside the file; the last row's padding may be
    // missing, as some writers leave it out.
    info.lineBytes = static_cast<ULONG>(lineBytesOf(info.width, info.bpp));
    info.fileStride = static_cast<ULONG>(strideOf(info.width, info.bpp));
    const LONGLONG end =
        info.pixelOffset + LONGLONG{info.fileStride} * (info.height - 1) + info.lineBytes;
    if (end > info.fileSize) return errorCode(kCodeTruncatedPixels);
    return 0;
}

// ---- writing ----------------------------------------------------------------
inline void putU16(BYTE* p, ULONG v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline void putU32(BYTE* p, ULONG v) {
    putU16(p, v & 0xFFFFu);
    putU16(p + 2, v >> 16);
}

// Bytes of the headers and palette that writeHeader writes for `info`.
inline ULONG headerBytes(const Info& info) {
    return 54 + (info.bpp <= 8 ? 4 * info.paletteCount : 0);
}

// Writes the file header, a 40-byte info header and the palette for an image
// of `info`'s width, height, depth and palette, rows stored top-down or
// bottom-up. Returns the stream result of the write.
inline LONGLONG writeHeader(ZQIO& out, const Info& info, bool topDown) {
    BYTE header[54 + 4 * 256] = {};
    const ULONG headerSize = headerBytes(info);
    const ULONG imageBytes = static_cast<ULONG>(strideOf(info.width, info.bpp) * info.height);
    header[0] = 'B';
    header[1] = 'M';
    putU32(header + 2, headerSize + imageBytes);
    putU32(header + 10, headerSize);
    putU32(header + 14, 40);
    putU32(header + 18, info.width);
    putU32(header + 22, topDown ? 0u - info.height : info.height);
    putU16(header + 26, 1);
    putU16(header + 28, info.bpp);
    putU32(header + 34, imageBytes);
    putU32(header + 38, 2835); // 72 dots per inch
    putU32(header + 42, 2835);
    if (info.bpp <= 8) {
        putU32(header + 46, info.paletteCount);
        for (ULONG i = 0; i < info.paletteCount; ++i) {
            BYTE* entry = header + 54 + 4 * i;
            entry[0] = info.palette[i].blue;
            entry[1] = info.palette[i].green;
            entry[2] = info.palette[i].red;
        }
    }
    return out.Write(header, headerSize);
}

} // namespace bmp
