// Allocator operation sequences: MKallocI, MKreallocI and MKfree with every
// kind of flags (all stores, automatic placement, refused kinds, bit 31),
// and MKOptimizeSmallBlockUsage, against a model of each live block: where
// it must be placed (pool and block size, or the header's kind, automatic
// mark, requested and obtained sizes), which bytes must be zero, and which
// bytes must have survived. Every live block carries its own pattern, so a
// block handed out twice or overwritten shows.
//
// Input: a sequence of operations, each an operation byte and its arguments.
#include <docrt/memory.h>

#include "memory/allocator_internal.h"

#include "fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what, unsigned long long got, unsigned long long want) {
    std::fprintf(stderr, "%s: got %llu, model %llu\n", what, got, want);
    std::abort();
}
const bool kTrace = std::getenv("DOCRT_FUZZ_TRACE") != nullptr;

void check(const char* what, unsigned long long got, unsigned long long want) {
    if (got != want) fail(what, got, want);
}

struct Input : fuzz::ByteReader {
    ULONG sizeArg() {
        switch (byte() % 8) {
        case 0:
            return byte() % 16; // tiny, and 0
        case 1:
            return 1020 + byte() % 10; // around the pool limit
        case 2:
            return 65510 + byte() % 20; // around the local/virtual limit
        case 3:
            return 100000 + u16() * 3;
        case 4:
            return 0xFFFFFFFFu - byte() % 16; // too large for any store
        default:
            return u16() % 3000;
        }
    }
    ULONG flagsArg() {
        static const ULONG kinds[] = {0, 1, 2, 3, 4, 255, 255, 4, 5, 7, 254, 0};
        ULONG f = kinds[byte() % 12];
        const unsigned extra = byte();
        if (extra & 1) f |= 0x80000000u;
        if (extra & 2) f |= static_cast<ULONG>(extra) << 8; // bits that mean nothing
        return f;
    }
};

constexpr unsigned kPool = 0x100;

struct Placement {
    unsigned kind;   // 1, 2, 3 or kPool
    bool automatic;  // header flag bit 0 (pooled blocks: always)
    ULONG requested; // header: requested size; pool: block size
    ULONG obtained;  // header: bytes obtained
};

ULONG poolBlockSize(ULONG n) {
    if (n == 0) n = 1;
    if (n <= 128) return (n + 3) & ~3u;
    if (n <= 256) return (n + 7) & ~7u;
    return (n + 15) & ~15u;
}

bool obtainedFor(unsigned kind, ULONG size, ULONG* obtained) {
    if (kind == 3) {
        if (size > 0xFFFFFFFFu - 16 - 4095) return false;
        *obtained = (size + 16 + 4095) & ~4095u;
        return true;
    }
    if (size > 0xFFFFFFFFu - 16) return false;
    *obtained = size + 16;
    return true;
}

unsigned automaticKind(ULONG size) {
    if (size <= 1024) return kPool;
    return size < 0x10000u - 16 ? 2 : 3;
}

// Where MKallocI(size, flags) puts a block; false when it returns null.
bool allocPlacement(ULONG size, ULONG flags, Placement* p) {
    const unsigned k = flags & 0xFF;
    unsigned kind;
    bool automatic = false;
    if (k == 4 || k == 255) {
        kind = automaticKind(size);
        automatic = true;
    } else if (k >= 1 && k <= 3) {
        kind = k;
    } else {
        return false;
    }
    if (kind == kPool) {
        *p = {kPool, true, poolBlockSize(size), 0};
        return true;
    }
    ULONG obtained;
    if (!obtainedFor(kind, size, &obtained)) return false;
    *p = {kind, automatic, size, obtained};
    return true;
}

Placement actual(void* block) {
    if (docrt::mem::isPooled(block)) return {kPool, true, docrt::mem::usableSize(block), 0};
    unsigned char h[16];
    std::memcpy(h, static_cast<unsigned char*>(block) - 16, 16);
    ULONG requested, obtained, marker;
    std::memcpy(&requested, h + 4, 4);
    std::memcpy(&obtained, h + 8, 4);
    std::memcpy(&marker, h + 12, 4);
    check("header marker", marker, 0xFFFFFFFFu);
    check("header zero byte", h[1], 0);
    check("header flags", h[2] | h[3] << 8, h[2] & 1);
    return {h[0], (h[2] & 1) != 0, requested, obtained};
}

void checkPlacement(void* block, const Placement& want) {
    const Placement got = actual(block);
    check("kind", got.kind, want.kind);
    check("automatic", got.automatic, want.automatic);
    check("size", got.requested, want.requested);
    if (want.kind != kPool) check("obtained", got.obtained, want.obtained);
}

struct Block {
    unsigned char* p;
    ULONG size; // bytes the client may use
    Placement place;
    // Virtual blocks: every byte up to the obtained size, since an in-place
    // resize keeps bytes past the requested size.
    std::vector<unsigned char> shadow;
};

unsigned char tagOf(const Block& b, ULONG i) {
    return static_cast<unsigned char>((reinterpret_cast<std::uintptr_t>(&b) >> 4) + i * 7 + 1);
}

void fillFrom(Block& b, ULONG from) {
    for (ULONG i = from; i < b.size; ++i) {
        b.p[i] = tagOf(b, i);
        b.shadow[i] = b.p[i];
    }
}

void checkBytes(const Block& b) {
    if (b.size && std::memcmp(b.p, b.shadow.data(), b.size) != 0) fail("block bytes", 0, 1);
}

// The bytes a client may use: a pooled request of 0 counts as 1.
ULONG usable(const Placement& p, ULONG size) {
    return p.kind == kPool && size == 0 ? 1 : size;
}

// The region a block's shadow covers.
std::size_t shadowSize(const Placement& p, ULONG size) {
    return p.kind == 3 ? p.obtained - 16 : usable(p, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    std::vector<Block> live;
    live.reserve(64);
    for (int n = 0; !in.empty() && n < 200; ++n) {
        switch (in.byte() % 6) {
        case 0:
        case 1: { // MKallocI
            if (live.size() >= 64) break;
            const ULONG s = in.sizeArg();
            const ULONG f = in.flagsArg();
            Placement want;
            const bool expected = allocPlacement(s, f, &want);
            void* p = MKallocI(s, f);
            if (kTrace) std::fprintf(stderr, "alloc %u %x -> %p\n", s, f, p);
            if (!expected) {
                if (p) fail("MKallocI should refuse", s, f);
                break;
            }
            if (!p) fail("MKallocI failed", s, f);
            checkPlacement(p, want);
            Block b{static_cast<unsigned char*>(p), usable(want, s), want, {}};
            const std::size_t whole = want.kind == kPool ? want.requested : shadowSize(want, s);
            for (std::size_t i = 0; i < whole; ++i)
                if (b.p[i] != 0) fail("new block not zero at", i, 0);
            live.push_back(std::move(b));
            live.back().shadow.assign(shadowSize(want, s), 0);
            fillFrom(live.back(), 0);
            break;
        }
        case 2: { // MKreallocI
            const ULONG s = in.sizeArg();
            const ULONG f = in.flagsArg();
            if (live.empty() || in.byte() % 8 == 0) { // a null block allocates
                const ULONG af = f == 0 ? 255 : f;
                Placement want;
                const bool expected = allocPlacement(s, af, &want);
                void* p = MKreallocI(nullptr, s, f);
                if (expected != (p != nullptr)) fail("MKreallocI(null)", p != nullptr, expected);
                if (p) {
                    checkPlacement(p, want);
                    MKfree(p);
                }
                break;
            }
            Block& b = live[in.byte() % live.size()];
            checkBytes(b);
            const unsigned k = f & 0xFF;
            const Placement& old = b.place;
            Placement want{};
            bool expected = true;
            bool samePointer = false;
            bool zeroGrowth = true;
            // The pool resize moves the whole old slot; the other moves copy
            // the smaller of the old size and the size asked for.
            const bool poolResize =
                old.kind == kPool && (k == 0 || k == 4 || k == 255) && s <= 1024;
            if (poolResize) {
                const ULONG m = s == 0 ? 1 : s;
                want = {kPool, true, m <= old.requested ? old.requested : poolBlockSize(m), 0};
                samePointer = m <= old.requested;
            } else {
                unsigned target = k;
                if (k == 0) target = old.automatic ? automaticKind(s) : old.kind;
                if (target == old.kind) {
                    ULONG obtained;
                    if (!obtainedFor(target, s, &obtained)) {
                        expected = false;
                    } else if (target == 3 && s + 16 <= old.obtained && !(f & 0x80000000u)) {
                        want = {3, old.automatic, s, old.obtained};
                        samePointer = true;
                        zeroGrowth = false;
                    } else {
                        want = {target, old.automatic, s, obtained};
                    }
                } else {
                    expected = allocPlacement(s, target == kPool ? 4 : target, &want);
                    // A block placed automatically keeps its mark wherever
                    // it moves, a store named by the caller included.
                    if (want.kind != kPool && old.automatic) want.automatic = true;
                }
            }
            void* p = MKreallocI(b.p, s, f);
            if (kTrace)
                std::fprintf(stderr, "realloc %p(%u) %u %x -> %p\n", static_cast<void*>(b.p),
                             b.size, s, f, p);
            if (!expected) {
                if (p) fail("MKreallocI should refuse", s, f);
                checkBytes(b); // the old block is untouched
                break;
            }
            if (!p) fail("MKreallocI failed", s, f);
            if (samePointer && p != b.p) fail("MKreallocI moved a block that fits", s, f);
            checkPlacement(p, want);
            std::vector<unsigned char> shadow(shadowSize(want, s), 0);
            const ULONG newSize = usable(want, s);
            const ULONG kept = std::min(b.size, poolResize ? newSize : s);
            if (!zeroGrowth) {
                shadow.assign(b.shadow.begin(),
                              b.shadow.begin() + static_cast<long>(shadow.size()));
            } else {
                std::copy(b.shadow.begin(), b.shadow.begin() + kept, shadow.begin());
            }
            b.p = static_cast<unsigned char*>(p);
            b.size = newSize;
            b.place = want;
            b.shadow = std::move(shadow);
            checkBytes(b); // kept bytes, zeros (or old bytes in place) after them
            if (want.kind == kPool) {
                for (ULONG i = newSize; i < want.requested; ++i)
                    if (b.p[i] != 0) fail("pooled tail not zero at", i, 0);
            }
            fillFrom(b, kept);
            break;
        }
        case 3: { // MKfree
            if (live.empty()) {
                MKfree(nullptr);
                break;
            }
            const std::size_t i = in.byte() % live.size();
            checkBytes(live[i]);
            MKfree(live[i].p);
            live[i] = std::move(live.back());
            live.pop_back();
            break;
        }
        case 4: // release the free chunks; live blocks stay
            MKOptimizeSmallBlockUsage(static_cast<int>(in.byte()));
            for (const Block& b : live)
                checkBytes(b);
            break;
        default: // every live block keeps its bytes
            for (const Block& b : live)
                checkBytes(b);
            break;
        }
    }
    for (Block& b : live) {
        checkBytes(b);
        MKfree(b.p);
    }
    return 0;
}
