// Frame-buffer locks: the cost of a lock that hands out a pointer, and the
// throughput of 1-bit realignment against a plain memcpy of the same bytes.
//
// The realignment runs over a 4096 x 4096 1-bit frame in locks of 256 rows
// whose left edge is column 1, so every byte is shifted; its peer is memcpy
// of the same rows between the same two places. Throughput counts the bytes
// of the locked rows (both directions for the own-buffer workload).
#include <docrt/framebuffer.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr ULONG kSide = 4096;
constexpr ULONG kBlockRows = 256;
constexpr ULONG kRowBytes = kSide / 8;

// A pointer-handing lock and its unlock: no allocation, no copy.
void BM_LockUnlockPointer(benchmark::State& state) {
    DMemFrameBuffer fb;
    if (fb.InitStore(1024, 1024, 8, 4) != 0) {
        state.SkipWithError("InitStore");
        return;
    }
    const RECT rect{64, 64, 320, 320};
    for (auto _ : state) {
        DBitsData d{};
        benchmark::DoNotOptimize(fb.LockRect(rect, fbLockRead | fbLockWrite, d));
        benchmark::DoNotOptimize(d.bits);
        benchmark::DoNotOptimize(fb.UnlockRect(d));
    }
}
BENCHMARK(BM_LockUnlockPointer)->Name("fb_lock_unlock_pointer/docrt");

// The same pair for a row lock.
void BM_LockUnlockRow(benchmark::State& state) {
    DMemFrameBuffer fb;
    if (fb.InitStore(1024, 1024, 8, 4) != 0) {
        state.SkipWithError("InitStore");
        return;
    }
    LONG row = 0;
    for (auto _ : state) {
        DBitsData d{};
        LONG result = 0;
        benchmark::DoNotOptimize(fb.LockRow(row, fbLockRead | fbLockWrite, d, result));
        benchmark::DoNotOptimize(fb.UnlockRow(d));
        row = (row + 1) & 1023;
    }
}
BENCHMARK(BM_LockUnlockRow)->Name("fb_lock_unlock_row/docrt");

struct Frame {
    DMemFrameBuffer fb;
    std::vector<BYTE> client;
    bool ok = false;
    Frame() : client(kBlockRows * kRowBytes) {
        ok = fb.InitStore(kSide, kSide, 1, 4) == 0;
        DBitsData d{};
        if (ok && fb.LockRect({0, 0, static_cast<LONG>(kSide), static_cast<LONG>(kSide)},
                              fbLockWrite, d) == 0) {
            for (ULONG i = 0; i < kSide * kRowBytes; ++i)
                d.bits[i] = static_cast<BYTE>(i * 2654435761u >> 24);
            fb.UnlockRect(d);
        }
    }
};

// Bytes of one lock's rows, the pixels that travel.
constexpr long kLockBytes = static_cast<long>(kBlockRows) * ((kSide - 1 + 7) / 8);

// A 1-bit lock and unlock of kBlockRows rows starting one pixel into each
// byte, so every row is realigned. With fbLockUserBuffer the pixels go to or
// come from the client's buffer (one direction: Passes 1); without it the
// store lends a buffer of its own, filled and written back (Passes 2).
template <ULONG Flags, int Passes> void BM_Realign(benchmark::State& state) {
    Frame f;
    if (!f.ok) {
        state.SkipWithError("InitStore");
        return;
    }
    LONG top = 0;
    for (auto _ : state) {
        DBitsData d{};
        if (Flags & fbLockUserBuffer) d = {0, 0, static_cast<LONG>(kRowBytes), f.client.data(), 0};
        f.fb.LockRect({1, top, static_cast<LONG>(kSide), top + static_cast<LONG>(kBlockRows)},
                      Flags, d);
        f.fb.UnlockRect(d);
        benchmark::ClobberMemory();
        top = (top + static_cast<LONG>(kBlockRows)) % static_cast<LONG>(kSide);
    }
    state.SetBytesProcessed(state.iterations() * Passes * kLockBytes);
}
// Store to a client buffer: realignment only.
BENCHMARK(BM_Realign<fbLockRead | fbLockUserBuffer, 1>)->Name("fb_realign_1bit_to_buffer/docrt");
// A client buffer back into the store: the merge of the unlock only.
BENCHMARK(BM_Realign<fbLockWrite | fbLockUserBuffer, 1>)->Name("fb_realign_1bit_to_store/docrt");
// The store's own buffer, read and written back: allocation, realignment both
// ways and release per lock.
BENCHMARK(BM_Realign<fbLockRead | fbLockWrite, 2>)->Name("fb_realign_1bit_own_buffer/docrt");

// The limit: memcpy of the same rows, in each direction.
template <bool ToStore, int Passes> void BM_MemcpyRows(benchmark::State& state) {
    Frame f;
    if (!f.ok) {
        state.SkipWithError("InitStore");
        return;
    }
    DBitsData whole{};
    f.fb.LockRect({0, 0, static_cast<LONG>(kSide), static_cast<LONG>(kSide)}, fbLockRead, whole);
    BYTE* const pixels = whole.bits;
    f.fb.UnlockRect(whole);
    ULONG top = 0;
    for (auto _ : state) {
        for (int pass = 0; pass < Passes; ++pass) {
            const bool toStore = ToStore || pass == 1;
            for (ULONG r = 0; r < kBlockRows; ++r) {
                BYTE* row = pixels + (top + r) * kRowBytes;
                BYTE* client = f.client.data() + r * kRowBytes;
                if (toStore)
                    std::memcpy(row, client, kRowBytes);
                else
                    std::memcpy(client, row, kRowBytes);
            }
        }
        benchmark::ClobberMemory();
        top = (top + kBlockRows) % kSide;
    }
    state.SetBytesProcessed(state.iterations() * Passes * kLockBytes);
}
BENCHMARK(BM_MemcpyRows<false, 1>)->Name("fb_realign_1bit_to_buffer/memcpy");
BENCHMARK(BM_MemcpyRows<true, 1>)->Name("fb_realign_1bit_to_store/memcpy");
BENCHMARK(BM_MemcpyRows<false, 2>)->Name("fb_realign_1bit_own_buffer/memcpy");

} // namespace

BENCHMARK_MAIN();
