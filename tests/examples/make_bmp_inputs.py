#!/usr/bin/env python3
"""Writes BMP files of every form the example host program reads into a folder:
every depth, the core, OS/2 2.x, info and V2 to V5 headers, bit fields of
several mask layouts (alpha among them), RLE8 and RLE4 streams with every
escape (and a few faulty streams that are clipped), bottom-up and top-down,
odd numbers that are read soundly; and, named refused-*.bmp, files it must
refuse (heights of 0 and -2^31, bad masks, JPEG and PNG inside, ...).
compare_bmp_invert.sh runs each build of bmp_invert on them; the fuzzer's
seed corpus (fuzz/corpus/bmp_invert) is made with --small.

usage: make_bmp_inputs.py FOLDER [--small]
"""
import os
import struct
import sys


def pixel_hash(x, y):
    h = (x * 0x9E3779B1 ^ (y + 0x7F4A7C15) * 0x85EBCA77) & 0xFFFFFFFF
    h ^= h >> 15
    h = (h * 0x2C1B3C6D) & 0xFFFFFFFF
    return h ^ (h >> 12)


def palette(n):
    """n colours: entry n - 1 - i is the inverse of entry i."""
    colours = [(128, 128, 128)] * n
    for i in range(n // 2):
        h = pixel_hash(i, 77)
        c = (h & 255, (h >> 8) & 255, (h >> 16) & 255)
        colours[i] = c
        colours[n - 1 - i] = tuple(255 - v for v in c)
    return colours


def values(w, h, bpp, n):
    if bpp <= 8:
        n = min(n, 1 << bpp)  # a larger table has colours no pixel can use
        return [[((x // 3) * 5 + y * 3 + (pixel_hash(x, y) % 7 == 0)) % n for x in range(w)]
                for y in range(h)]
    mask = (1 << bpp) - 1
    return [[pixel_hash(x, y) & mask for x in range(w)] for y in range(h)]


def pack_row(row, bpp):
    out = bytearray((len(row) * bpp + 31) // 32 * 4)
    for x, v in enumerate(row):
        if bpp < 8:
            bit = x * bpp
            out[bit // 8] |= v << (8 - bpp - bit % 8)
        else:
            out[x * bpp // 8:(x + 1) * bpp // 8] = v.to_bytes(bpp // 8, "little")
    return bytes(out)


def rle(rows, rle4, faults=False):
    """The RLE stream of `rows` (top row first) with runs, absolute runs,
    early ends of line, a delta and an early end of bitmap; `faults` adds a
    run past the row's end and cuts the stream before its end."""
    out = bytearray()
    h, w = len(rows), len(rows[0])

    def encode(s, start, end):
        row = rows[h - 1 - s]
        x = start
        while x < end:
            run = 1
            while x + run < end and run < 255 and row[x + run] == row[x]:
                run += 1
            n = 1
            if run == 1:
                while x + n < end and n < 9 and (x + n + 1 >= end or row[x + n] != row[x + n + 1]):
                    n += 1
            if n >= 3:
                data = row[x:x + n]
                if rle4:
                    data = [(data[i] << 4) | (data[i + 1] if i + 1 < n else 0)
                            for i in range(0, n, 2)]
                out.extend([0, n] + data + ([0] if len(data) % 2 else []))
                x += n
            else:
                out.extend([run, (row[x] << 4 | row[x]) if rle4 else row[x]])
                x += run

    s, start, last = 0, 0, h - 2 if h >= 4 else h - 1
    while s <= last:
        if s == 1 and w > 4:
            encode(s, start, w // 2)
        elif s == 2 and w > 6 and s + 2 <= last:
            encode(s, start, 5)
            out.extend([0, 2, 1, 2])
            s, start = s + 2, 6
            continue
        else:
            encode(s, start, w)
            if faults and s == 0:
                out.extend([7, 0x11])  # past the row's end: clipped
        start = 0
        if s == last:
            break
        out.extend([0, 0])
        s += 1
    out.extend([0, 1])
    return bytes(out[:len(out) * 2 // 3]) if faults else bytes(out)


def bmp_file(w, h, bpp, header=40, compression=0, masks=None, top_down=False, colours=0,
             stated=True, faults=False):
    n = colours or (1 << bpp if bpp <= 8 else 0)
    rows = values(w, h, bpp, n or 1)
    if masks is None:
        masks = {16: (0x7C00, 0x3E0, 0x1F, 0), 24: (0xFF0000, 0xFF00, 0xFF, 0),
                 32: (0xFF0000, 0xFF00, 0xFF, 0)}.get(bpp, (0, 0, 0, 0))
    if header == 12:
        info = struct.pack("<IHHHH", 12, w, h, 1, bpp)
    else:
        info = struct.pack("<IiiHH", header, w, -h if top_down else h, 1, bpp)
        if header >= 40:
            info += struct.pack("<IIiiII", compression, 0, 2835, 2835, n if stated else 0, 0)
        if header >= 52 and header != 64:
            info += struct.pack("<III", *masks[:3])
        if header >= 56 and header != 64:
            info += struct.pack("<I", masks[3])
        if header >= 108:
            info += b"BGRs"
        info = info.ljust(header, b"\0")
    if header == 40 and compression in (3, 6):
        info += struct.pack("<" + "I" * (4 if compression == 6 else 3),
                            *masks[:4 if compression == 6 else 3])
    for c in palette(n) if bpp <= 8 else []:
        info += bytes((c[2], c[1], c[0])) + (b"" if header == 12 else b"\0")
    if compression in (1, 2):
        pixels = rle(rows, compression == 2, faults)
    else:
        pixels = b"".join(pack_row(rows[i if top_down else h - 1 - i], bpp) for i in range(h))
    offset = 14 + len(info)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + pixels


FORMS = {
    "1-info": dict(bpp=1),
    "1-core": dict(bpp=1, header=12),
    "1-v5-topdown": dict(bpp=1, header=124, top_down=True),
    "1-os2-16": dict(bpp=1, header=16),
    "2-info": dict(bpp=2),
    "2-3colours-topdown": dict(bpp=2, colours=3, top_down=True),
    "2-core": dict(bpp=2, header=12),
    "4-info": dict(bpp=4),
    "4-v4-topdown": dict(bpp=4, header=108, top_down=True),
    "4-core": dict(bpp=4, header=12),
    "4-12colours-unstated": dict(bpp=4, colours=12, stated=False),
    "rle4": dict(bpp=4, compression=2),
    "rle4-v5-9colours": dict(bpp=4, header=124, compression=2, colours=9),
    "rle4-faults": dict(bpp=4, compression=2, faults=True),
    "8-info": dict(bpp=8),
    "8-v3-topdown": dict(bpp=8, header=56, top_down=True),
    "8-os2-64": dict(bpp=8, header=64, colours=200),
    "rle8": dict(bpp=8, compression=1),
    "rle8-v4-77colours": dict(bpp=8, header=108, compression=1, colours=77),
    "rle8-faults": dict(bpp=8, compression=1, faults=True),
    "16-555": dict(bpp=16),
    "16-565": dict(bpp=16, compression=3, masks=(0xF800, 0x7E0, 0x1F, 0)),
    "16-555-v2-topdown": dict(bpp=16, header=52, compression=3, masks=(0x7C00, 0x3E0, 0x1F, 0),
                              top_down=True),
    "16-1555-v3": dict(bpp=16, header=56, compression=3, masks=(0x7C00, 0x3E0, 0x1F, 0x8000)),
    "16-4444-v5": dict(bpp=16, header=124, compression=3, masks=(0xF00, 0xF0, 0xF, 0xF000)),
    "16-1555-alphabitfields": dict(bpp=16, compression=6, masks=(0x7C00, 0x3E0, 0x1F, 0x8000)),
    "16-655": dict(bpp=16, compression=3, masks=(0xFC00, 0x3E0, 0x1F, 0)),
    "24-info": dict(bpp=24),
    "24-topdown": dict(bpp=24, top_down=True),
    "24-core": dict(bpp=24, header=12),
    "24-os2-16-topdown": dict(bpp=24, header=16, top_down=True),
    "32-info": dict(bpp=32),
    "32-xbgr": dict(bpp=32, compression=3, masks=(0xFF000000, 0xFF0000, 0xFF00, 0)),
    "32-rgbx": dict(bpp=32, compression=3, masks=(0xFF, 0xFF00, 0xFF0000, 0)),
    "32-abgr-v4": dict(bpp=32, header=108, compression=3,
                       masks=(0xFF000000, 0xFF0000, 0xFF00, 0xFF)),
    "32-rgba-v5-topdown": dict(bpp=32, header=124, compression=3, top_down=True,
                               masks=(0xFF, 0xFF00, 0xFF0000, 0xFF000000)),
    "32-bgra-alphabitfields": dict(bpp=32, compression=6,
                                   masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
    "32-1010102-v4": dict(bpp=32, header=108, compression=3,
                          masks=(0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000)),
}


def patched(data, offset, fmt, *fields):
    data = bytearray(data)
    struct.pack_into(fmt, data, offset, *fields)
    return bytes(data)


def odd_files(w, h):
    """Files with odd numbers, read soundly, and files to refuse."""
    pal8 = bmp_file(w, h, 8)
    yield "2-16colours", bmp_file(w, h, 2, colours=16)
    yield "8-short-table", patched(pal8, 10, "<I", 54 + 4 * 20)
    yield "8-offset-in-header", patched(pal8, 10, "<I", 20)
    yield "refused-height-0", patched(pal8, 22, "<i", 0)
    yield "refused-height-min", patched(pal8, 22, "<i", -2 ** 31)
    yield "refused-jpeg", patched(pal8, 28, "<HI", 0, 4)
    yield "refused-png", patched(pal8, 28, "<HI", 0, 5)
    yield "refused-rle-topdown", bmp_file(w, h, 8, compression=1, top_down=True)
    yield "refused-bitfields-24", bmp_file(w, h, 24, compression=3)
    yield "refused-mask-zero", bmp_file(w, h, 16, compression=3, masks=(0xF800, 0, 0x1F, 0))
    yield "refused-masks-overlap", bmp_file(w, h, 32, header=108, compression=3,
                                            masks=(0xFF0000, 0xFF00, 0xFF, 0xFF))
    yield "refused-mask-gap", bmp_file(w, h, 16, compression=3, masks=(0xF000, 0x7E0, 0x101F, 0))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    small = "--small" in sys.argv[2:]
    os.makedirs(folder, exist_ok=True)
    w, h = (13, 7) if small else (61, 37)
    files = [(name, bmp_file(w, h, **form)) for name, form in FORMS.items()]
    for name, data in files + list(odd_files(w, h)):
        with open(os.path.join(folder, name + ".bmp"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
