// Test images for the example host's BMP reader and writer, made and read by
// the tests' own code, not by the example's: a picture of known pixel values,
// encoded in any form a BMP file has (every depth, header, compression and
// mask layout, both orientations), and a decoder of the files bmp_invert
// writes.
//
// The picture: a palette whose entry i and entry n - 1 - i are exact inverse
// colours, so that the inverse of index i is n - 1 - i; direct-colour pixels
// of arbitrary bits (those outside the colour masks included, which the
// inversion must keep). RLE pictures are encoded with every escape: runs,
// absolute runs with their padding, early ends of line, a delta and an early
// end of bitmap; the pixels the stream skips are 0 in the picture.
#pragma once

#include "examples/bmp/bmp_format.h"

#include <string>
#include <vector>

namespace bmptest {

using Bytes = std::vector<BYTE>;

// The form of an input file.
struct FileForm {
    const char* name;
    ULONG bpp;
    ULONG headerSize;  // 12, 16, 40, 52, 56, 64, 108 or 124
    ULONG compression; // bmp::kRgb, kRle8, kRle4, kBitFields, kAlphaBitFields
    bmp::Masks masks;  // with bit fields; otherwise the format's own
    bool topDown = false;
    ULONG colours = 0;     // palette entries written (0: all the depth indexes)
    bool stated = true;    // their number written in the header (else 0)
    ULONG directTable = 0; // a colour table of a direct-colour image
    // What bmp_invert writes for it.
    ULONG outHeader = 40;
    ULONG outBpp = 0;        // 0: the same depth
    bool pillowMasks = true; // Pillow reads this mask layout
};

struct Picture {
    ULONG width = 0, height = 0, bpp = 0;
    std::vector<ULONG> values; // index or raw pixel, row y * width + x, top row 0
    std::vector<bmp::Color> palette;
    ULONG at(ULONG x, ULONG y) const { return values[size_t{y} * width + x]; }
};

inline ULONG hash(ULONG x, ULONG y) {
    ULONG h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 12);
}

// The palette of `n` colours: entry n - 1 - i is the inverse of entry i, and
// the middle entry of an odd count is mid-grey, its own nearest inverse.
inline std::vector<bmp::Color> paletteOf(ULONG n) {
    std::vector<bmp::Color> palette(n);
    for (ULONG i = 0; i < n / 2; ++i) {
        const ULONG h = hash(i, 77);
        const bmp::Color c{static_cast<BYTE>(h), static_cast<BYTE>(h >> 8),
                           static_cast<BYTE>(h >> 16), 0};
        palette[i] = c;
        palette[n - 1 - i] =
            bmp::Color{static_cast<BYTE>(255 - c.blue), static_cast<BYTE>(255 - c.green),
                       static_cast<BYTE>(255 - c.red), 0};
    }
    if (n % 2 == 1) palette[n / 2] = bmp::Color{128, 128, 128, 0};
    return palette;
}

// The palette's entries; 0 for direct colour.
inline ULONG paletteSize(const FileForm& form) {
    if (form.bpp > 8) return 0;
    return form.colours != 0 ? form.colours : 1u << form.bpp;
}

// The masks in force for `form`.
inline bmp::Masks masksOf(const FileForm& form) {
    if (form.compression == bmp::kBitFields || form.compression == bmp::kAlphaBitFields)
        return form.masks;
    bmp::Masks m;
    if (form.bpp == 16) {
        m.red = 0x7C00;
        m.green = 0x03E0;
        m.blue = 0x001F;
    } else if (form.bpp > 16) {
        m.red = 0xFF0000;
        m.green = 0xFF00;
        m.blue = 0xFF;
    }
    return m;
}

// The picture of `form` in `width` x `height` pixels, before RLE skips.
inline Picture pictureOf(const FileForm& form, ULONG width, ULONG height) {
    Picture p;
    p.width = width;
    p.height = height;
    p.bpp = form.bpp;
    p.values.resize(size_t{width} * height);
    if (form.bpp <= 8) p.palette = paletteOf(paletteSize(form));
    const ULONG n = paletteSize(form);
    const ULONG all = form.bpp >= 32 ? 0xFFFFFFFFu : (1u << form.bpp) - 1;
    for (ULONG y = 0; y < height; ++y)
        for (ULONG x = 0; x < width; ++x)
            p.values[size_t{y} * width + x] =
                form.bpp <= 8 ? ((x / 3) * 5 + y * 3 + (hash(x, y) % 7 == 0 ? 1 : 0)) % n
                              : hash(x, y) & all;
    return p;
}

inline void put16(Bytes& b, ULONG v) {
    b.push_back(static_cast<BYTE>(v));
    b.push_back(static_cast<BYTE>(v >> 8));
}
inline void put32(Bytes& b, ULONG v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
inline ULONG get16(const Bytes& b, size_t at) {
    return at + 2 <= b.size() ? ULONG{b[at]} | ULONG{b[at + 1]} << 8 : 0;
}
inline ULONG get32(const Bytes& b, size_t at) {
    return get16(b, at) | get16(b, at + 2) << 16;
}

// One row of values packed as a BMP row: below 8 bits from the most
// significant bit, direct colour little-endian, padded to 4 bytes.
inline Bytes packRow(const Picture& p, ULONG y) {
    Bytes row((size_t{p.width} * p.bpp + 31) / 32 * 4, 0);
    for (ULONG x = 0; x < p.width; ++x) {
        const ULONG v = p.at(x, y);
        if (p.bpp < 8) {
            const ULONG bit = x * p.bpp;
            row[bit / 8] = static_cast<BYTE>(row[bit / 8] | v << (8 - p.bpp - bit % 8));
        } else {
            for (ULONG i = 0; i < p.bpp / 8; ++i)
                row[size_t{x} * (p.bpp / 8) + i] = static_cast<BYTE>(v >> (8 * i));
        }
    }
    return row;
}

// The RLE stream of `p` (4 or 8 bits), with every escape. Pixels the stream
// skips become 0 in `p`.
inline Bytes encodeRle(Picture& p) {
    const bool rle4 = p.bpp == 4;
    std::vector<ULONG> decoded(p.values.size(), 0);
    Bytes out;
    auto pixel = [&](ULONG x, ULONG s) -> ULONG& {
        return decoded[size_t{p.height - 1 - s} * p.width + x];
    };
    // Encodes pixels from..to - 1 of stored row s: repeats as runs, up to 9
    // pixels that do not repeat as an absolute run, a lone one as a run of 1.
    auto encode = [&](ULONG s, ULONG from, ULONG to) {
        auto value = [&](ULONG x) { return p.at(x, p.height - 1 - s); };
        for (ULONG x = from; x < to;) {
            ULONG run = 1;
            while (x + run < to && run < 255 && value(x + run) == value(x))
                ++run;
            ULONG n = 1;
            if (run == 1)
                while (x + n < to && n < 9 && (x + n + 1 >= to || value(x + n) != value(x + n + 1)))
                    ++n;
            if (n >= 3) {
                out.push_back(0);
                out.push_back(static_cast<BYTE>(n));
                const ULONG bytes = rle4 ? (n + 1) / 2 : n;
                for (ULONG i = 0; i < bytes; ++i) {
                    ULONG b = rle4 ? value(x + 2 * i) << 4 : value(x + i);
                    if (rle4 && 2 * i + 1 < n) b |= value(x + 2 * i + 1);
                    out.push_back(static_cast<BYTE>(b));
                }
                if (bytes % 2 == 1) out.push_back(0);
                run = n;
            } else {
                out.push_back(static_cast<BYTE>(run));
                out.push_back(static_cast<BYTE>(rle4 ? value(x) << 4 | value(x) : value(x)));
            }
            for (ULONG i = 0; i < run; ++i)
                pixel(x + i, s) = value(x + i);
            x += run;
        }
    };
    const ULONG lastRow = p.height >= 4 ? p.height - 2 : p.height - 1; // then an early end
    ULONG s = 0, start = 0;
    while (s <= lastRow) {
        if (s == 1 && p.width > 4) { // half a row, then the end of line
            encode(s, start, p.width / 2);
        } else if (s == 2 && p.width > 6 && s + 2 <= lastRow) { // a delta two rows up
            encode(s, start, 5);
            out.insert(out.end(), {0, 2, 1, 2});
            s += 2;
            start = 6;
            continue;
        } else {
            encode(s, start, p.width);
        }
        start = 0;
        if (s == lastRow) break;
        out.insert(out.end(), {0, 0});
        ++s;
    }
    out.insert(out.end(), {0, 1});
    p.values = decoded;
    return out;
}

// The whole input file of `p` in `form`.
inline Bytes encodeFile(const FileForm& form, Picture& p) {
    const bmp::Masks masks = masksOf(form);
    Bytes header;
    const ULONG hs = form.headerSize;
    put32(header, hs);
    const ULONG colours = form.bpp <= 8 ? paletteSize(form) : form.directTable;
    if (hs == 12) {
        put16(header, p.width);
        put16(header, p.height);
        put16(header, 1);
        put16(header, form.bpp);
    } else {
        put32(header, p.width);
        put32(header, form.topDown ? 0u - p.height : p.height);
        put16(header, 1);
        put16(header, form.bpp);
        if (hs >= 40) {
            put32(header, form.compression);
            put32(header, 0); // biSizeImage: not relied on
            put32(header, 2835);
            put32(header, 2835);
            put32(header, form.stated ? colours : 0);
            put32(header, 0);
        }
        if (hs >= 52 && hs != 64) {
            put32(header, masks.red);
            put32(header, masks.green);
            put32(header, masks.blue);
        }
        if (hs >= 56 && hs != 64) put32(header, masks.alpha);
        if (hs >= 108) put32(header, 0x73524742u);
        header.resize(hs, 0);
    }
    if (hs == 40 &&
        (form.compression == bmp::kBitFields || form.compression == bmp::kAlphaBitFields)) {
        put32(header, masks.red);
        put32(header, masks.green);
        put32(header, masks.blue);
        if (form.compression == bmp::kAlphaBitFields) put32(header, masks.alpha);
    }
    for (ULONG i = 0; i < colours; ++i) {
        const bmp::Color c = form.bpp <= 8 ? p.palette[i] : bmp::Color{1, 2, 3, 0};
        header.insert(header.end(), {c.blue, c.green, c.red});
        if (hs != 12) header.push_back(0);
    }
    Bytes pixels;
    if (form.compression == bmp::kRle8 || form.compression == bmp::kRle4) {
        pixels = encodeRle(p);
    } else {
        for (ULONG i = 0; i < p.height; ++i) {
            const Bytes row = packRow(p, form.topDown ? i : p.height - 1 - i);
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
    }
    Bytes file{'B', 'M'};
    const ULONG offset = 14 + static_cast<ULONG>(header.size());
    put32(file, offset + static_cast<ULONG>(pixels.size()));
    put32(file, 0);
    put32(file, offset);
    file.insert(file.end(), header.begin(), header.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

// A file as bmp_invert writes it: a 40-, 108- or 124-byte header, bottom-up,
// uncompressed.
struct Written {
    std::string error; // empty when the layout is what the writer promises
    ULONG headerSize = 0, bpp = 0, compression = 0;
    bmp::Masks masks;
    std::vector<bmp::Color> palette;
    Picture picture;
};

inline Written decodeWritten(const Bytes& f) {
    Written w;
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') {
        w.error = "not a BMP file";
        return w;
    }
    const ULONG offset = get32(f, 10);
    w.headerSize = get32(f, 14);
    const ULONG width = get32(f, 18);
    const LONG height = static_cast<LONG>(get32(f, 22));
    w.bpp = get16(f, 28);
    w.compression = get32(f, 30);
    const ULONG colours = get32(f, 46);
    if (get32(f, 2) != f.size()) w.error = "bfSize is not the file's size";
    if (w.headerSize != 40 && w.headerSize != 108 && w.headerSize != 124)
        w.error = "header size " + std::to_string(w.headerSize);
    if (height <= 0) w.error = "not bottom-up";
    if (w.compression != bmp::kRgb && w.compression != bmp::kBitFields)
        w.error = "compression " + std::to_string(w.compression);
    if (!w.error.empty()) return w;
    size_t at = 14 + w.headerSize;
    if (w.compression == bmp::kBitFields) {
        const size_t m = w.headerSize == 40 ? at : 54;
        w.masks = bmp::Masks{get32(f, m), get32(f, m + 4), get32(f, m + 8),
                             w.headerSize >= 108 ? get32(f, m + 12) : 0};
        if (w.headerSize == 40) at += 12;
    }
    for (ULONG i = 0; i < colours; ++i, at += 4)
        w.palette.push_back(bmp::Color{f[at], f[at + 1], f[at + 2], 0});
    if (at != offset) w.error = "the pixels do not follow the palette";
    const ULONG stride = (width * w.bpp + 31) / 32 * 4;
    if (f.size() != offset + size_t{stride} * static_cast<ULONG>(height))
        w.error = "the file's size is not that of its rows";
    if (!w.error.empty()) return w;
    Picture& p = w.picture;
    p.width = width;
    p.height = static_cast<ULONG>(height);
    p.bpp = w.bpp;
    p.values.resize(size_t{width} * p.height);
    for (ULONG y = 0; y < p.height; ++y) {
        const BYTE* row = &f[offset + size_t{stride} * (p.height - 1 - y)];
        for (ULONG x = 0; x < width; ++x) {
            ULONG v = 0;
            if (w.bpp < 8) {
                const ULONG bit = x * w.bpp;
                v = (row[bit / 8] >> (8 - w.bpp - bit % 8)) & ((1u << w.bpp) - 1);
            } else {
                for (ULONG i = 0; i < w.bpp / 8; ++i)
                    v |= ULONG{row[size_t{x} * (w.bpp / 8) + i]} << (8 * i);
            }
            p.values[size_t{y} * width + x] = v;
        }
    }
    return w;
}

// The value of `v` inverted: the inverse palette index (entry n - 1 - i of
// the palette of `n` colours), or the pixel with its colour bits flipped.
inline ULONG invertedValue(ULONG v, const FileForm& form) {
    if (form.bpp <= 8) return paletteSize(form) - 1 - v;
    const bmp::Masks m = masksOf(form);
    return v ^ (m.red | m.green | m.blue);
}

// A channel of `mask` in pixel `v` as 8 bits.
inline ULONG channel8(ULONG v, ULONG mask) {
    if (mask == 0) return 255;
    ULONG shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;
    const ULONG top = mask >> shift;
    return static_cast<ULONG>((ULONGLONG{(v & mask) >> shift} * 255 + top / 2) / top);
}

// The width in bits of a mask.
inline ULONG widthOf(ULONG mask) {
    ULONG n = 0;
    for (; mask != 0; mask >>= 1)
        n += mask & 1;
    return n;
}

} // namespace bmptest
