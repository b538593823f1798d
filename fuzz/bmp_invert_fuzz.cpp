// The steps of the example host program, bmp_invert, on any file: the input
// is the BMP file itself. Its headers are read from a stream over it; an
// accepted image is loaded into a frame buffer (memory or file-backed, as a
// hash of the input picks) by the program's own loader, RLE streams through
// its block decoder; a rectangle (from the same hash) is inverted; the result
// is written in the output's form into a memory stream and read back.
//
// Checked against models written here: the loaded pixels (the stored rows,
// or an RLE stream decoded by a plain whole-image decoder), the inversion of
// every pixel, and the output, which the reader must accept with the same
// geometry, palette and masks and the pixels inverted inside the rectangle
// only. A refusal must be one of the "BMP image" codes. ASan and UBSan watch
// every read and write.
#include "examples/bmp/pipeline.h"

#include "fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<BYTE>;

// Images above this many pixels or store bytes are read but not processed,
// so that a few bytes of RLE cannot ask for gigabytes.
constexpr ULONGLONG kMaxPixels = 1u << 18;
constexpr ULONGLONG kMaxStore = 1u << 20;

[[noreturn]] void fail(const char* what, long long got, long long want) {
    fuzz::fail(what, got, want);
}

const WCHAR* backingFile() {
    static const std::u16string path = [] {
        static char dir[] = "/tmp/docrt-bmpfuzz-XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        std::atexit([] { rmdir(dir); });
        std::u16string p;
        for (const char* c = dir; *c; ++c)
            p.push_back(static_cast<char16_t>(*c));
        return p + u"/scratch.bin";
    }();
    return reinterpret_cast<const WCHAR*>(path.c_str());
}

// The value of pixel x of a row of `bpp` bits (below 8 bits from the most
// significant bit, direct colour little-endian).
ULONG pixelAt(const BYTE* row, ULONG x, ULONG bpp) {
    if (bpp < 8) return (row[x * bpp / 8] >> (8 - bpp - x * bpp % 8)) & ((1u << bpp) - 1);
    ULONG v = 0;
    for (ULONG i = 0; i < bpp / 8; ++i)
        v |= ULONG{row[x * (bpp / 8) + i]} << (8 * i);
    return v;
}

// The whole image of `fb`, rows of its line bytes, top row first.
Bytes imageOf(DFrameBuffer& fb) {
    const ULONG line = fb.GetLineByteWidth();
    Bytes out(size_t{line} * fb.GetHeight(), 0);
    DBitsData d{};
    d.bits = out.data();
    d.stride = static_cast<LONG>(line);
    const RECT all{0, 0, static_cast<LONG>(fb.GetWidth()), static_cast<LONG>(fb.GetHeight())};
    if (fb.LockRect(all, fbLockRead | fbLockUserBuffer, d) != 0) fail("lock of the image", 1, 0);
    fb.UnlockRect(d);
    return out;
}

// The indexes of an RLE stream, decoded in one go into a whole image (top
// row first), every position checked; pixels nothing sets are 0.
std::vector<ULONG> modelRle(const BYTE* s, size_t n, ULONG w, ULONG h, bool rle4) {
    std::vector<ULONG> grid(size_t{w} * h, 0);
    size_t i = 0;
    ULONGLONG x = 0;
    ULONG y = 0;
    auto set = [&](ULONG v) {
        if (x < w && y < h) grid[size_t{h - 1 - y} * w + static_cast<size_t>(x)] = v;
        ++x;
    };
    while (y < h && i + 2 <= n) {
        const ULONG a = s[i], b = s[i + 1];
        i += 2;
        if (a != 0) {
            for (ULONG k = 0; k < a; ++k)
                set(rle4 ? (k % 2 == 0 ? b >> 4 : b & 15) : b);
        } else if (b == 0) {
            x = 0;
            ++y;
        } else if (b == 1) {
            break;
        } else if (b == 2) {
            if (i + 2 > n) break;
            x += s[i];
            y += s[i + 1];
            i += 2;
        } else {
            const size_t bytes = rle4 ? (b + 1) / 2 : b;
            if (i + bytes > n) break;
            for (ULONG k = 0; k < b; ++k)
                set(rle4 ? (k % 2 == 0 ? s[i + k / 2] >> 4 : s[i + k / 2] & 15) : s[i + k]);
            i += bytes + bytes % 2;
        }
    }
    return grid;
}

// The pixel values the loader must have put into the frame buffer.
std::vector<ULONG> modelLoad(const BYTE* data, size_t size, const bmp::Info& info) {
    const ULONG w = info.width, h = info.height;
    if (bmp::isRle(info))
        return modelRle(data + info.pixelOffset, size - static_cast<size_t>(info.pixelOffset), w, h,
                        info.bpp == 4);
    std::vector<ULONG> values(size_t{w} * h);
    for (ULONG y = 0; y < h; ++y) {
        const ULONG stored = info.topDown ? y : h - 1 - y;
        const BYTE* row = data + info.pixelOffset + size_t{stored} * info.fileStride;
        for (ULONG x = 0; x < w; ++x)
            values[size_t{y} * w + x] = pixelAt(row, x, info.bpp);
    }
    return values;
}

// The index of the palette colour nearest to the inverse of colour `i`
// (the first of equals), or `i` past the palette.
ULONG nearestInverse(const bmp::Info& info, ULONG i) {
    if (i >= info.paletteCount) return i;
    const bmp::Color& c = info.palette[i];
    ULONG best = 0;
    long bestDistance = -1;
    for (ULONG j = 0; j < info.paletteCount; ++j) {
        const bmp::Color& d = info.palette[j];
        const long r = 255L - c.red - d.red, g = 255L - c.green - d.green,
                   b = 255L - c.blue - d.blue;
        const long distance = r * r + g * g + b * b;
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = j;
        }
    }
    return best;
}

ULONG hashOf(const uint8_t* data, size_t size) {
    ULONG h = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = [] {
        bmp::registerFacility();
        return true;
    }();
    (void)registered;
    if (size == 0) return 0;

    DFixedMemoryBlock file;
    if (docrt::streamFailed(file.Create(data, static_cast<LONGLONG>(size), docrt::kStreamRead)))
        fail("stream over the input", 1, 0);
    bmp::Info info;
    if (ECode code = bmp::readHeader(file, info)) {
        if (docrt::ecodeFacility(code) != bmp::kFacility || docrt::ecodeCode(code) == 0 ||
            docrt::ecodeCode(code) > bmp::kCodeMaskOverlap)
            fail("refusal code", code, 0);
        return 0;
    }
    const ULONGLONG pixels = ULONGLONG{info.width} * info.height;
    if (pixels > kMaxPixels || bmp::storeBytesOf(info) > kMaxStore ||
        bmp::outputBytes(info) > kMaxStore)
        return 0;

    // The rectangle and the kind of scratch frame buffer.
    const ULONG h = hashOf(data, size);
    const LONG w = static_cast<LONG>(info.width), hh = static_cast<LONG>(info.height);
    RECT rect;
    rect.left = static_cast<LONG>(h % static_cast<ULONG>(w));
    rect.right = rect.left + 1 + static_cast<LONG>((h >> 8) % static_cast<ULONG>(w - rect.left));
    rect.top = static_cast<LONG>((h >> 4) % static_cast<ULONG>(hh));
    rect.bottom = rect.top + 1 + static_cast<LONG>((h >> 12) % static_cast<ULONG>(hh - rect.top));
    DMemFrameBuffer memory;
    DMappedFrameBuffer mapped;
    const bool fileBacked = (h >> 31) != 0 && bmp::storeBytesOf(info) <= (256u << 10);
    DFrameBuffer& scratch = fileBacked ? static_cast<DFrameBuffer&>(mapped) : memory;
    // A small lock budget makes the file-backed store work in many pieces.
    if (fileBacked && mapped.Init(backingFile(), 1 + (h >> 16) % 4096) != 0)
        fail("scratch file", 1, 0);
    if (scratch.InitStore(info.width, info.height, info.bpp, bmp::kRowAlign) != 0)
        fail("scratch store", 1, 0);

    DCallback silent;
    bmp::RleReport rle;
    bmp::Status status = bmp::loadPixels(file, info, scratch, silent, rle);
    if (status.failed()) fail("loading the pixels", status.code, 0);
    const std::vector<ULONG> loaded = modelLoad(data, size, info);
    const Bytes image = imageOf(scratch);
    const ULONG line = scratch.GetLineByteWidth();
    for (ULONG y = 0; y < info.height; ++y)
        for (ULONG x = 0; x < info.width; ++x)
            if (pixelAt(&image[size_t{y} * line], x, info.bpp) !=
                loaded[size_t{y} * info.width + x])
                fail("loaded pixel", static_cast<long long>(y) * info.width + x, 0);

    status = bmp::invertRect(scratch, info, rect, silent);
    if (status.failed()) fail("inverting", status.code, 0);

    // The output, in a memory stream of its whole size.
    const bmp::Form form = bmp::outputForm(info);
    DSizedMemoryBlock out;
    if (docrt::streamFailed(out.Create(0, 0))) fail("output stream", 1, 0);
    if (docrt::streamFailed(bmp::writeHeader(out, info, false))) fail("output header", 1, 0);
    const Bytes zeros(static_cast<size_t>(bmp::outputBytes(info) - bmp::headerBytes(form)), 0);
    if (!zeros.empty() &&
        docrt::streamFailed(out.Write(zeros.data(), static_cast<ULONG>(zeros.size()))))
        fail("output rows", 1, 0);
    status = bmp::writePixels(scratch, out, bmp::headerBytes(form), form.bpp, silent);
    if (status.failed()) fail("writing", status.code, 0);

    // Read back: the same image in the output's form, inverted inside the
    // rectangle.
    DFixedMemoryBlock written;
    written.Create(out.GetDataPtr(), out.GetDataSize(), docrt::kStreamRead);
    bmp::Info back;
    if (ECode code = bmp::readHeader(written, back)) fail("reading the output", code, 0);
    if (back.width != info.width || back.height != info.height || back.bpp != form.bpp ||
        back.topDown || bmp::isRle(back) || back.paletteCount != form.paletteCount ||
        static_cast<ULONGLONG>(out.GetDataSize()) != bmp::outputBytes(info))
        fail("output geometry", back.bpp, form.bpp);
    for (ULONG i = 0; i < back.paletteCount; ++i)
        if (back.palette[i].red != info.palette[i].red ||
            back.palette[i].green != info.palette[i].green ||
            back.palette[i].blue != info.palette[i].blue)
            fail("output palette", i, 0);
    if (info.bpp > 8 && (back.masks.red != info.masks.red || back.masks.green != info.masks.green ||
                         back.masks.blue != info.masks.blue))
        fail("output masks", back.masks.red, info.masks.red);
    const ULONG flip = bmp::inversionBits(info.masks);
    const BYTE* rows = out.GetDataPtr() + back.pixelOffset;
    for (ULONG y = 0; y < info.height; ++y) {
        const BYTE* row = rows + size_t{info.height - 1 - y} * back.fileStride;
        for (ULONG x = 0; x < info.width; ++x) {
            const ULONG v = loaded[size_t{y} * info.width + x];
            const bool inside =
                static_cast<LONG>(x) >= rect.left && static_cast<LONG>(x) < rect.right &&
                static_cast<LONG>(y) >= rect.top && static_cast<LONG>(y) < rect.bottom;
            const ULONG want = !inside ? v : info.bpp <= 8 ? nearestInverse(info, v) : v ^ flip;
            if (pixelAt(row, x, form.bpp) != want)
                fail("written pixel", static_cast<long long>(y) * info.width + x, want);
        }
    }
    return 0;
}
