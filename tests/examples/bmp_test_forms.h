// The forms of BMP file the example host reads, one input of each, with what
// it writes for them: every depth, every header size, uncompressed, bit
// fields of many layouts (alpha among them) and RLE, bottom-up and top-down.
#pragma once

#include "bmp_test_image.h"

#include <ostream>

namespace bmptest {

constexpr bmp::Masks kM555{0x7C00, 0x03E0, 0x001F, 0};
constexpr bmp::Masks kM565{0xF800, 0x07E0, 0x001F, 0};
constexpr bmp::Masks kM1555{0x7C00, 0x03E0, 0x001F, 0x8000};
constexpr bmp::Masks kM4444{0x0F00, 0x00F0, 0x000F, 0xF000};
constexpr bmp::Masks kM655{0xFC00, 0x03E0, 0x001F, 0};
constexpr bmp::Masks kM111{0x8000, 0x4000, 0x2000, 0}; // 1-bit channels
constexpr bmp::Masks kBGRX{0xFF0000, 0xFF00, 0xFF, 0};
constexpr bmp::Masks kXBGR{0xFF000000, 0xFF0000, 0xFF00, 0};
constexpr bmp::Masks kRGBX{0xFF, 0xFF00, 0xFF0000, 0};
constexpr bmp::Masks kABGR{0xFF000000, 0xFF0000, 0xFF00, 0xFF};
constexpr bmp::Masks kRGBA{0xFF, 0xFF00, 0xFF0000, 0xFF000000};
constexpr bmp::Masks kBGRA{0xFF0000, 0xFF00, 0xFF, 0xFF000000};
constexpr bmp::Masks kM1010102{0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000};
constexpr bmp::Masks kM111110{0xFFE00000, 0x001FFC00, 0x000003FF, 0};

constexpr ULONG kRgb = bmp::kRgb, kRle8 = bmp::kRle8, kRle4 = bmp::kRle4, kBf = bmp::kBitFields,
                kAbf = bmp::kAlphaBitFields;

// name, bpp, header, compression, masks, top-down, colours, stated, colour
// table of direct colour, then what is written: header, depth, whether
// Pillow reads the masks.
inline const FileForm kForms[] = {
    {"1 bit", 1, 40, kRgb, {}},
    {"1 bit, core header", 1, 12, kRgb, {}},
    {"1 bit, V5 header, top-down", 1, 124, kRgb, {}, true},
    {"1 bit, OS/2 16-byte header", 1, 16, kRgb, {}},
    {"2 bits", 2, 40, kRgb, {}, false, 0, true, 0, 40, 4},
    {"2 bits, 3 colours, top-down", 2, 40, kRgb, {}, true, 3, true, 0, 40, 4},
    {"2 bits, core header", 2, 12, kRgb, {}, false, 0, true, 0, 40, 4},
    {"4 bits", 4, 40, kRgb, {}},
    {"4 bits, V4 header, top-down", 4, 108, kRgb, {}, true},
    {"4 bits, core header", 4, 12, kRgb, {}},
    {"4 bits, 12 colours not counted in the header", 4, 40, kRgb, {}, false, 12, false},
    {"RLE4", 4, 40, kRle4, {}},
    {"RLE4, V5 header, 9 colours", 4, 124, kRle4, {}, false, 9},
    {"8 bits", 8, 40, kRgb, {}},
    {"8 bits, V3 header, top-down", 8, 56, kRgb, {}, true},
    {"8 bits, OS/2 64-byte header, 200 colours", 8, 64, kRgb, {}, false, 200},
    {"RLE8", 8, 40, kRle8, {}},
    {"RLE8, V4 header, 77 colours", 8, 108, kRle8, {}, false, 77},
    {"16 bits 5-5-5", 16, 40, kRgb, {}},
    {"16 bits 5-6-5", 16, 40, kBf, kM565},
    {"16 bits 5-6-5 and a colour table", 16, 40, kBf, kM565, false, 0, true, 16},
    {"16 bits 5-5-5, V2 header, top-down", 16, 52, kBf, kM555, true},
    {"16 bits 1-5-5-5, V3 header", 16, 56, kBf, kM1555, false, 0, true, 0, 108},
    {"16 bits 4-4-4-4, V5 header", 16, 124, kBf, kM4444, false, 0, true, 0, 124, 0, false},
    {"16 bits 1-5-5-5, BI_ALPHABITFIELDS", 16, 40, kAbf, kM1555, false, 0, true, 0, 108},
    {"16 bits 6-5-5", 16, 40, kBf, kM655, false, 0, true, 0, 40, 0, false},
    {"16 bits of 1-bit channels", 16, 40, kBf, kM111, false, 0, true, 0, 40, 0, false},
    {"24 bits", 24, 40, kRgb, {}},
    {"24 bits, top-down", 24, 40, kRgb, {}, true},
    {"24 bits, core header", 24, 12, kRgb, {}},
    {"24 bits, OS/2 16-byte header, top-down", 24, 16, kRgb, {}, true},
    {"24 bits and a colour table", 24, 40, kRgb, {}, false, 0, true, 256},
    {"32 bits", 32, 40, kRgb, {}},
    {"32 bits XBGR", 32, 40, kBf, kXBGR},
    {"32 bits BGRX, top-down", 32, 40, kBf, kBGRX, true},
    {"32 bits RGBX", 32, 40, kBf, kRGBX, false, 0, true, 0, 40, 0, false},
    {"32 bits ABGR, V4 header", 32, 108, kBf, kABGR, false, 0, true, 0, 108},
    {"32 bits RGBA, V5 header, top-down", 32, 124, kBf, kRGBA, true, 0, true, 0, 124},
    {"32 bits BGRA, BI_ALPHABITFIELDS", 32, 40, kAbf, kBGRA, false, 0, true, 0, 108},
    {"32 bits BGRX, V5 header", 32, 124, kBf, kBGRX, false, 0, true, 0, 124},
    {"32 bits 10-10-10-2, V4 header", 32, 108, kBf, kM1010102, false, 0, true, 0, 108, 0, false},
    {"32 bits 11-11-10", 32, 40, kBf, kM111110, false, 0, true, 0, 40, 0, false},
};

inline void PrintTo(const FileForm& form, std::ostream* os) {
    *os << form.name;
}

// The rectangle the form tests invert in their 29 x 11 pictures: both edges
// inside a byte at 2 and 4 bits.
constexpr ULONG kFormWidth = 29, kFormHeight = 11;
constexpr RECT kFormRect{3, 2, 27, 10};

inline bool insideRect(ULONG x, ULONG y, const RECT& r) {
    return static_cast<LONG>(x) >= r.left && static_cast<LONG>(x) < r.right &&
           static_cast<LONG>(y) >= r.top && static_cast<LONG>(y) < r.bottom;
}

} // namespace bmptest
