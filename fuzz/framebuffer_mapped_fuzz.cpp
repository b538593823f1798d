// The file-backed frame buffer against the memory one: the same geometry
// and the same sequence of locks (rectangles and rows, all depths, 1-bit
// rectangles starting inside a byte, client buffers, refused and overlapping
// requests), client writes of exactly the locked pixels, unlocks, FreeStore
// and copies between the two kinds. Both must give the same codes and, after
// every operation, the same image.
//
// Input: byte 0-3 the geometry, then a sequence of operations.
#include <docrt/framebuffer.h>
#include <docrt/mapped_framebuffer.h>
#include <docrt/progress.h>

#include "fuzz_support.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;

[[noreturn]] void fail(const char* what, long long a, long long b) {
    std::fprintf(stderr, "%s: mapped %lld, memory %lld\n", what, a, b);
    std::abort();
}
void same(const char* what, long long a, long long b) {
    if (a != b) fail(what, a, b);
}

using Input = fuzz::ByteReader;

const std::u16string& backingFile(int which) {
    static const std::array<std::u16string, 2> paths = [] {
        static char dir[] = "/tmp/docrt-fbfuzz-XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        // The frame buffers delete their files; the folder goes at exit.
        std::atexit([] { rmdir(dir); });
        std::u16string base;
        for (const char* p = dir; *p; ++p)
            base.push_back(static_cast<char16_t>(*p));
        return std::array<std::u16string, 2>{base + u"/a.bin", base + u"/b.bin"};
    }();
    return paths[which];
}

const WCHAR* u16(const std::u16string& s) {
    return reinterpret_cast<const WCHAR*>(s.c_str());
}

// The whole image, read through a client buffer that starts as zeros.
Bytes image(DFrameBuffer& fb) {
    const ULONG line = fb.GetLineByteWidth();
    Bytes out(static_cast<std::size_t>(line) * fb.GetHeight(), 0);
    if (out.empty()) return out;
    DBitsData d{};
    d.bits = out.data();
    d.stride = static_cast<LONG>(line);
    const RECT all{0, 0, static_cast<LONG>(fb.GetWidth()), static_cast<LONG>(fb.GetHeight())};
    if (fb.LockRect(all, fbLockRead | fbLockUserBuffer, d) != 0) fail("image lock", 1, 0);
    fb.UnlockRect(d);
    return out;
}

// Changes exactly the pixels of the lock (nothing else in the buffer), as a
// client that respects the lock's bounds does: a lock that read the pixels
// has some of them flipped, a write-only lock has every pixel written.
void scribble(const DBitsData& d, ULONG bpp, bool realigned, LONG left, ULONG w, ULONG rows,
              unsigned seed, bool overwrite) {
    const ULONG firstBit = realigned ? 0 : (static_cast<ULONG>(left) * bpp) % 8;
    for (ULONG r = 0; r < rows; ++r) {
        BYTE* row = d.bits + static_cast<LONG>(r) * d.stride;
        for (ULONG x = 0; x < w; ++x) {
            const bool pick = (x + r + seed) % 3 == 0;
            if (!overwrite && !pick) continue;
            for (ULONG b = 0; b < bpp; ++b) {
                const ULONG bit = firstBit + x * bpp + b;
                const BYTE mask = static_cast<BYTE>(0x80u >> (bit % 8));
                if (!overwrite)
                    row[bit / 8] ^= mask;
                else if (pick ^ (b & 1))
                    row[bit / 8] |= mask;
                else
                    row[bit / 8] &= static_cast<BYTE>(~mask);
            }
        }
    }
}

struct Lock {
    bool held = false;
    DBitsData mem{}, map{};
    Bytes memBuf, mapBuf;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    static const ULONG kDepths[] = {1, 2, 4, 8, 16, 24, 32};
    const ULONG w = 1 + in.byte() % 60;
    const ULONG h = 1 + in.byte() % 20;
    const ULONG bpp = kDepths[in.byte() % 7];
    const ULONG align = 1 + in.byte() % 8;

    DMemFrameBuffer mem;
    DMappedFrameBuffer map;
    if (map.Init(u16(backingFile(0)), 1 + in.byte() * 97u) != 0) fail("Init", 1, 0);
    same("InitStore", map.InitStore(w, h, bpp, align), mem.InitStore(w, h, bpp, align));
    same("stride", map.GetStride(), mem.GetStride());
    Lock locks[2];
    DCallback progress;

    for (int n = 0; !in.empty() && n < 60; ++n) {
        const unsigned op = in.byte() % 8;
        if (op <= 3) { // lock a rectangle or a row
            const bool row = op == 3;
            const ULONG flags = 1 + in.byte() % 7;
            LONG l = static_cast<LONG>(in.byte() % (w + 1)),
                 r = static_cast<LONG>(in.byte() % (w + 1));
            LONG t = static_cast<LONG>(in.byte() % (h + 1)),
                 b = static_cast<LONG>(in.byte() % (h + 1));
            if (l > r) std::swap(l, r);
            if (t > b) std::swap(t, b);
            // Depths of 2 and 4 bits hand out rows from the byte that holds
            // the left pixel, unshifted, with the rectangle's own byte count:
            // only byte-aligned left edges give the client all its pixels.
            if (bpp == 2 || bpp == 4) l -= l % static_cast<LONG>(8 / bpp);
            if (row) {
                t = static_cast<LONG>(in.byte() % h);
                l = 0;
                r = static_cast<LONG>(w);
                b = t + 1;
            }
            // Copies hand out whole bytes: at depths below 8 bits the bits of
            // a row's last byte past the rectangle travel with it, as the
            // buffer held them. So a copy must show the current pixels (read)
            // and no other lock may change pixels in those bytes meanwhile;
            // the memory store, which lends its pixels, needs neither.
            ULONG lockFlags = flags;
            if (bpp < 8 && !(bpp == 1 && (l % 8) != 0 && !row)) lockFlags |= fbLockRead;
            if (bpp < 8 && (locks[0].held || locks[1].held)) continue;
            const ULONG flagsUsed = lockFlags;
            Lock fresh;
            const bool user = flagsUsed & fbLockUserBuffer;
            const bool realigned = bpp == 1 && (l % 8) != 0 && !row;
            const ULONG pixels = static_cast<ULONG>(r - l);
            const ULONG rows = static_cast<ULONG>(b - t);
            const LONG line = static_cast<LONG>((static_cast<ULONGLONG>(pixels) * bpp + 7) / 8 + 1);
            if (user) {
                fresh.memBuf.assign(static_cast<std::size_t>(line) * (rows ? rows : 1) + 8, 0);
                fresh.mapBuf = fresh.memBuf;
                fresh.mem.bits = fresh.memBuf.data();
                fresh.map.bits = fresh.mapBuf.data();
                fresh.mem.stride = fresh.map.stride = line;
            }
            ECode cm, cf;
            if (row) {
                LONG rm = 0, rf = 0;
                mem.LockRow(t, flagsUsed, fresh.mem, rm);
                map.LockRow(t, flagsUsed, fresh.map, rf);
                cm = rm;
                cf = rf;
            } else {
                cm = mem.LockRect(RECT{l, t, r, b}, flagsUsed, fresh.mem);
                cf = map.LockRect(RECT{l, t, r, b}, flagsUsed, fresh.map);
            }
            same("lock code", cf, cm);
            if (cm != 0) continue;
            same("slot", fresh.map.index, fresh.mem.index);
            // The memory store lends its pixels or a realigned buffer; the
            // file store a copy: with fbLockRead both show the same pixels.
            if ((flagsUsed & fbLockRead) && pixels && rows) {
                const ULONG bytes = realigned ? (pixels + 7) / 8 : static_cast<ULONG>(line - 1);
                for (ULONG y = 0; y < rows; ++y) {
                    const BYTE* pm = fresh.mem.bits + static_cast<LONG>(y) * fresh.mem.stride;
                    const BYTE* pf = fresh.map.bits + static_cast<LONG>(y) * fresh.map.stride;
                    // Whole bytes, except the bits of the last byte past the
                    // rectangle, which no client may rely on.
                    for (ULONG k = 0; k + 1 < bytes; ++k)
                        same("locked byte", pf[k], pm[k]);
                }
            }
            if (fresh.mem.bits && fresh.map.bits && (flagsUsed & fbLockWrite)) {
                const unsigned seed = in.byte();
                scribble(fresh.mem, bpp, realigned, l, pixels, rows, seed,
                         !(flagsUsed & fbLockRead));
                scribble(fresh.map, bpp, realigned, l, pixels, rows, seed,
                         !(flagsUsed & fbLockRead));
            }
            fresh.held = true;
            locks[fresh.mem.index] = std::move(fresh);
            continue;
        }
        if (op <= 5) { // unlock
            Lock& k = locks[in.byte() % 2];
            if (!k.held) continue;
            const ECode um = mem.UnlockRect(k.mem);
            const ECode uf = map.UnlockRect(k.map);
            same("unlock", uf, um);
            k = Lock();
        } else if (op == 6) { // FreeStore: both forget their locks
            for (Lock& k : locks)
                k = Lock();
            same("FreeStore", map.FreeStore(), mem.FreeStore());
            same("InitStore again", map.InitStore(w, h, bpp, align),
                 mem.InitStore(w, h, bpp, align));
        } else { // copies both ways through a second file-backed store
            if (locks[0].held || locks[1].held) continue;
            DMappedFrameBuffer other;
            if (other.Init(u16(backingFile(1)), 4096) != 0) fail("Init other", 1, 0);
            same("Copy to file", other.Copy(&mem, progress, 1), 0);
            if (image(other) != image(mem)) fail("copied image", 1, 0);
            DMemFrameBuffer back;
            same("Copy to memory", back.Copy(&other, progress, 1), 0);
            if (image(back) != image(mem)) fail("copied back image", 1, 0);
        }
        if (!locks[0].held && !locks[1].held && image(map) != image(mem)) fail("image", 1, 0);
    }
    for (Lock& k : locks) {
        if (!k.held) continue;
        same("final unlock", map.UnlockRect(k.map), mem.UnlockRect(k.mem));
    }
    if (image(map) != image(mem)) fail("final image", 1, 0);
    return 0;
}
