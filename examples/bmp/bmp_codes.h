// The failures of the BMP reader and writer of the example host programs, as
// result codes of their own facility.
//
// A host gives its own failures the library's ECode layout under a facility
// of its own, registered with a name and a table of messages. FormatError then
// describes them exactly like the library's codes. Every refusal names its
// reason: a file this program does not read ends it with exit status 3.
#pragma once

#include <docrt/docrt.h>

namespace bmp {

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
    kCodeJpegPng,
    kCodeOs2Compression,
    kCodeCompressionDepth,
    kCodeRleTopDown,
    kCodeMaskZero,
    kCodeMaskOutside,
    kCodeMaskNotContiguous,
    kCodeMaskOverlap,
};

constexpr ECode errorCode(ULONG code) {
    return docrt::makeECode(docrt::kSeverityError, kFacility, code);
}

// The registry keeps these pointers, so the table is static.
inline constexpr ZQ_ECodeDescription kMessages[] = {
    {kCodeEmpty, "The file is empty"},
    {kCodeNotBmp, "Not a BMP file: it does not start with \"BM\""},
    {kCodeTruncatedHeader, "The file ends inside its headers"},
    {kCodeHeaderSize,
     "Unknown bitmap header size (12, 16, 40, 52, 56, 64, 108 and 124 bytes are read)"},
    {kCodeDimensions, "Width or height out of range"},
    {kCodePlanes, "The plane count is not 1"},
    {kCodeDepth, "Bit depth not supported (1, 2, 4, 8, 16, 24 and 32 bits per pixel are)"},
    {kCodeCompression, "Unknown compression (uncompressed, RLE8, RLE4 and bit fields are read)"},
    {kCodePalette, "The colour table is missing: the file ends before it"},
    {kCodePixelOffset,
     "The pixel data offset lies inside the file header or past the end of the file"},
    {kCodeTruncatedPixels, "The file ends inside its pixel data"},
    {kCodeNotRegularFile, "Not a regular file (a device, pipe or socket): only files are read"},
    {kCodeTooLarge, "Too large for this build: a BMP file's sizes are 32-bit"},
    {kCodeJpegPng, "JPEG/PNG inside a BMP is not supported"},
    {kCodeOs2Compression, "OS/2 Huffman and RLE24 compression are not supported"},
    {kCodeCompressionDepth, "The compression does not fit the bit depth (RLE8 is for 8 bits, "
                            "RLE4 for 4, bit fields for 16 and 32 bits per pixel)"},
    {kCodeRleTopDown, "An RLE image is stored bottom-up: a negative height is not allowed"},
    {kCodeMaskZero, "A colour mask is zero"},
    {kCodeMaskOutside, "A colour mask has bits outside the pixel"},
    {kCodeMaskNotContiguous, "A colour mask is not contiguous"},
    {kCodeMaskOverlap, "The colour masks overlap"},
};

// Enters the "BMP image" facility. The first registration of a process also
// enters the library's built-in facilities, whose names FormatError needs.
inline void registerFacility() {
    RegisterFacilityErrorInfo(kFacility, kMessages, sizeof kMessages / sizeof kMessages[0],
                              "BMP image");
}

} // namespace bmp
