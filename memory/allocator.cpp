// Block allocator: MKallocI, MKfree, MKreallocI and the small-block pools.
// Layouts and placement rules are described in <docrt/memory.h>.
#include <docrt/memory.h>

#include "memory/allocator_internal.h"
#include "platform/compiler.h"
#include "platform/syscalls.h"

#include <cstdint>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOCRT_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define DOCRT_ASAN 1
#endif
#if defined(DOCRT_ASAN)
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace docrt::mem {

AllocHook allocHook = nullptr;

namespace {

using docrt::sys::calls;

constexpr ULONG kHeaderMarker = 0xFFFFFFFFu;
constexpr ULONG kHeaderSize = 16;
constexpr ULONG kPageSize = 4096;
constexpr ULONG kMaxPooled = 1024;
constexpr int kClassCount = 96;
constexpr ULONG kFirstCapacity = 256;
constexpr std::size_t kMaxChunkBytes = 0x1000000;
constexpr std::uint16_t kAutomaticMark = 1;

// Kind values are the store numbers of <docrt/memory.h>. The pool has no kind
// byte; kPool is only used to compare a block's store with the store a
// re-allocation asks for.
constexpr unsigned kHeap = kStoreHeap, kLocal = kStoreLocal, kVirtual = kStoreVirtual,
                   kPoolOrAuto = kStorePool, kAuto = kStoreAutomatic;
constexpr unsigned kPool = 0x100;

struct BlockHeader {
    std::uint8_t kind;
    std::uint8_t zero;
    std::uint16_t flags;
    ULONG requested;
    ULONG obtained;
    ULONG marker;
};
static_assert(sizeof(BlockHeader) == kHeaderSize, "block header is 16 bytes");

struct PoolChunk {
    ULONG capacity;
    ULONG handedOut;
    ULONG blockSize;
    ULONG freeCount;
    unsigned char* nextFresh;
    PoolChunk* next;
    // Followed by: void* freeStack[capacity]; then capacity slots of
    // { PoolChunk* owner; unsigned char payload[blockSize]; }.
};
#if !defined(__LP64__) && !defined(_WIN64)
static_assert(sizeof(PoolChunk) == 24, "32-bit pool chunk header is six 32-bit fields");
#endif
static_assert(sizeof(PoolChunk) % sizeof(void*) == 0, "free stack stays pointer-aligned");

constexpr std::size_t kSlotWord = sizeof(void*);

// The lock word sits on a cache line of its own, so threads waiting for it
// do not pull the line of the list heads back and forth, and the other way
// round.
struct PoolTable {
    alignas(64) CRITICAL_SECTION lock;
    alignas(64) PoolChunk* heads[kClassCount];
};

PoolTable pools;

void** freeStack(PoolChunk* c) {
    return reinterpret_cast<void**>(c + 1);
}

unsigned char* firstSlot(PoolChunk* c) {
    return reinterpret_cast<unsigned char*>(freeStack(c) + c->capacity);
}

std::size_t chunkBytes(std::size_t capacity, std::size_t blockSize) {
    return sizeof(PoolChunk) + capacity * (sizeof(void*) + kSlotWord + blockSize);
}

struct SizeClass {
    int index;
    ULONG blockSize;
};

SizeClass classOf(ULONG n) {
    if (n == 0) n = 1;
    if (n <= 128) return {static_cast<int>((n - 1) / 4), (n + 3) & ~3u};
    if (n <= 256) return {static_cast<int>((n - 129) / 8 + 32), (n + 7) & ~7u};
    return {static_cast<int>((n - 257) / 16 + 48), (n + 15) & ~15u};
}

ULONG wordInFront(const void* block) {
    ULONG word;
    std::memcpy(&word, static_cast<const unsigned char*>(block) - 4, 4);
    return word;
}

bool hasHeader(const void* block) {
    return wordInFront(block) == kHeaderMarker;
}

BlockHeader* headerOf(void* block) {
    return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - kHeaderSize);
}

PoolChunk* chunkOf(void* block) {
    PoolChunk* chunk;
    std::memcpy(&chunk, static_cast<unsigned char*>(block) - kSlotWord, kSlotWord);
    return chunk;
}

void* carve(PoolChunk* c) {
    unsigned char* slot = c->nextFresh;
    UNPOISON(slot, kSlotWord + c->blockSize);
    std::memcpy(slot, &c, kSlotWord);
    c->nextFresh = slot + kSlotWord + c->blockSize;
    ++c->handedOut;
    return slot + kSlotWord;
}

// A chunk's address is written in front of each of its blocks; its high half
// must never read as the header marker (impossible for user-space addresses,
// checked anyway so the two layouts can never be confused).
bool usableChunkAddress(const void* chunk) {
    if constexpr (sizeof(void*) == 8) {
        return (reinterpret_cast<std::uint64_t>(chunk) >> 32) != kHeaderMarker;
    } else {
        // The whole address is the word; a chunk (at least 1 KiB long) can
        // never start at 0xFFFFFFFF, the last byte of the address space.
        (void)chunk;
        return true;
    }
}

// Creates the next chunk of a class, links it in front and carves its first
// slot; the caller holds the lock. Rare, so kept out of the fast path.
DOCRT_NOINLINE void* carveFromNewChunk(SizeClass cls, PoolChunk* head);

// Pool allocation; the caller holds the lock.
DOCRT_FORCEINLINE void* poolAllocLocked(ULONG n) {
    const SizeClass cls = classOf(n);
    PoolChunk* head = pools.heads[cls.index];
    for (PoolChunk* c = head; c; c = c->next) {
        if (c->freeCount > 0) {
            void* block = freeStack(c)[--c->freeCount];
            UNPOISON(block, c->blockSize);
            return block;
        }
    }
    if (head && head->handedOut < head->capacity) return carve(head);
    return carveFromNewChunk(cls, head);
}

void* carveFromNewChunk(SizeClass cls, PoolChunk* head) {
    std::size_t capacity = head ? std::size_t{head->capacity} * 2 : kFirstCapacity;
    if (chunkBytes(capacity, cls.blockSize) > kMaxChunkBytes) capacity /= 2;
    const std::size_t bytes = chunkBytes(capacity, cls.blockSize);
    void* block = MKallocI(static_cast<ULONG>(bytes), kAuto);
    if (!block) return nullptr;
    if (!usableChunkAddress(block)) {
        MKfree(block);
        return nullptr;
    }
    auto* c = static_cast<PoolChunk*>(block);
    c->capacity = static_cast<ULONG>(capacity);
    c->handedOut = 0;
    c->blockSize = cls.blockSize;
    c->freeCount = 0;
    c->nextFresh = firstSlot(c);
    c->next = head;
    POISON(c->nextFresh, capacity * (kSlotWord + cls.blockSize));
    pools.heads[cls.index] = c;
    return carve(c);
}

// Pushes a zeroed pooled block back on its chunk's free stack; the caller
// holds the lock. The free count never passes the handed-out count, so a
// block freed twice cannot push the stack past its end.
DOCRT_FORCEINLINE void poolPushLocked(PoolChunk* c, void* block) {
    if (c->freeCount >= c->handedOut) return;
    freeStack(c)[c->freeCount] = block;
    ++c->freeCount;
    POISON(block, c->blockSize);
}

// Zeroes a pooled block that is being freed. This runs before the block is
// pushed, outside the lock: until the push no other thread can reach the
// block (it still belongs to the thread freeing it), and the chunk's block
// size never changes while one of its blocks is in use, so nothing another
// thread sees differs from zeroing it under the lock. The zero routine is
// called as before, once per free, with the same block and size.
DOCRT_FORCEINLINE void zeroForFree(PoolChunk* c, void* block) {
    mki_ZeroMemory(block, c->blockSize);
}

DOCRT_FORCEINLINE void* poolAlloc(ULONG n) {
    EnterCriticalSection(&pools.lock);
    void* block = poolAllocLocked(n);
    LeaveCriticalSection(&pools.lock);
    return block;
}

bool fitsWithHeader(ULONG size) {
    return size <= 0xFFFFFFFFu - kHeaderSize;
}

bool virtualBytes(ULONG size, ULONG* bytes) {
    if (size > 0xFFFFFFFFu - kHeaderSize - (kPageSize - 1)) return false;
    *bytes = (size + kHeaderSize + kPageSize - 1) & ~(kPageSize - 1);
    return true;
}

// Obtains size + 16 bytes (kind 3: rounded to 4096) from a store and writes
// the header; returns the payload or null.
void* storeAlloc(ULONG size, unsigned kind, std::uint16_t headerFlags) {
    ULONG bytes = 0;
    void* raw = nullptr;
    switch (kind) {
    case kHeap:
        if (!fitsWithHeader(size)) return nullptr;
        bytes = size + kHeaderSize;
        raw = calls.HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
        break;
    case kLocal:
        if (!fitsWithHeader(size)) return nullptr;
        bytes = size + kHeaderSize;
        raw = calls.LocalAlloc(LMEM_ZEROINIT, bytes);
        break;
    case kVirtual:
        if (!virtualBytes(size, &bytes)) return nullptr;
        raw = calls.VirtualAlloc(nullptr, bytes, MEM_COMMIT, PAGE_READWRITE);
        break;
    default:
        return nullptr;
    }
    if (!raw) return nullptr;
    auto* h = static_cast<BlockHeader*>(raw);
    *h = BlockHeader{static_cast<std::uint8_t>(kind), 0, headerFlags, size, bytes, kHeaderMarker};
    return h + 1;
}

void storeFree(BlockHeader* h) {
    switch (h->kind) {
    case kHeap:
        calls.HeapFree(GetProcessHeap(), 0, h);
        break;
    case kLocal:
        calls.LocalFree(h);
        break;
    case kVirtual:
        calls.VirtualFree(h, 0, MEM_RELEASE);
        break;
    default:
        break; // unknown kinds are never released
    }
}

// The store the automatic rule picks for a size.
unsigned automaticKind(ULONG size) {
    if (size <= kMaxPooled) return kPool;
    return size < 0x10000u - kHeaderSize ? kLocal : kVirtual;
}

ULONG smaller(ULONG a, ULONG b) {
    return a < b ? a : b;
}

// Grows a virtual block to `obtained` bytes by remapping its pages where the
// platform can (the result equals a fresh block holding the old bytes, but
// nothing is copied, so repeated growth costs no more than the new pages).
// Bytes past the old requested size may hold what an earlier in-place
// shrink left there, so they are cleared to keep the grown part zero.
// Null when the platform cannot; the block is then untouched.
void* growVirtual(BlockHeader* h, ULONG oldSize, ULONG obtained) {
    const ULONG oldObtained = h->obtained;
    auto* raw = static_cast<BlockHeader*>(calls.VirtualResizeMove(h, obtained));
    if (!raw) return nullptr;
    mki_ZeroMemory(reinterpret_cast<unsigned char*>(raw + 1) + oldSize,
                   oldObtained - kHeaderSize - oldSize);
    return raw;
}

// Resizes a header block within its own store (kinds 1-3). Returns the new
// payload or null, leaving the old block valid on failure.
void* resizeInStore(void* block, ULONG size, ULONG flags) {
    BlockHeader* h = headerOf(block);
    const unsigned kind = h->kind;
    const ULONG oldSize = h->requested;
    const std::uint16_t autoFlag = h->flags & kAutomaticMark;
    void* raw = nullptr;
    ULONG obtained = 0;
    switch (kind) {
    case kHeap:
        if (!fitsWithHeader(size)) return nullptr;
        obtained = size + kHeaderSize;
        raw = calls.HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, h, obtained);
        if (!raw) return nullptr;
        break;
    case kLocal:
        if (!fitsWithHeader(size)) return nullptr;
        obtained = size + kHeaderSize;
        raw = calls.LocalReAlloc(h, obtained, LMEM_ZEROINIT);
        if (!raw) {
            raw = calls.LocalAlloc(LMEM_ZEROINIT, obtained);
            if (!raw) return nullptr;
            mki_CopyMemory(static_cast<BlockHeader*>(raw) + 1, block, smaller(oldSize, size));
            MKfree(block);
        }
        break;
    case kVirtual:
        if (!fitsWithHeader(size)) return nullptr;
        if (size + kHeaderSize <= h->obtained && !(flags & 0x80000000u)) {
            raw = h;
            obtained = h->obtained;
        } else {
            if (!virtualBytes(size, &obtained)) return nullptr;
            raw = size + kHeaderSize > h->obtained ? growVirtual(h, oldSize, obtained) : nullptr;
            if (!raw) {
                raw = calls.VirtualAlloc(nullptr, obtained, MEM_COMMIT, PAGE_READWRITE);
                if (!raw) return nullptr;
                mki_CopyMemory(static_cast<BlockHeader*>(raw) + 1, block, smaller(oldSize, size));
                MKfree(block);
            }
        }
        break;
    default:
        return nullptr;
    }
    auto* nh = static_cast<BlockHeader*>(raw);
    *nh = BlockHeader{static_cast<std::uint8_t>(kind), 0, autoFlag, size, obtained, kHeaderMarker};
    return nh + 1;
}

} // namespace

bool isPooled(const void* block) {
    return !hasHeader(block);
}

ULONG chunkCapacityOf(void* pooledBlock) {
    return chunkOf(pooledBlock)->capacity;
}

ULONG usableSize(void* block) {
    if (hasHeader(block)) return headerOf(block)->requested;
    return chunkOf(block)->blockSize;
}

} // namespace docrt::mem

using namespace docrt::mem;

void* MKallocI(ULONG size, ULONG flags) {
    if (allocHook && !allocHook(size, flags)) return nullptr;
    const unsigned k = flags & 0xFF;
    if (k == kPoolOrAuto || k == kAuto) {
        const unsigned kind = automaticKind(size);
        if (kind == kPool) return poolAlloc(size);
        return storeAlloc(size, kind, kAutomaticMark);
    }
    if (k >= kHeap && k <= kVirtual) return storeAlloc(size, k, 0);
    return nullptr;
}

void MKfree(void* block) {
    if (!block) return;
    if (hasHeader(block)) {
        storeFree(headerOf(block));
        return;
    }
    PoolChunk* c = chunkOf(block);
    zeroForFree(c, block);
    EnterCriticalSection(&pools.lock);
    poolPushLocked(c, block);
    LeaveCriticalSection(&pools.lock);
}

void* MKreallocI(void* block, ULONG size, ULONG flags) {
    if (!block) return MKallocI(size, flags == 0 ? kAuto : flags);
    const unsigned k = flags & 0xFF;
    const bool pooled = !hasHeader(block);

    if (pooled && (k == 0 || k == kPoolOrAuto || k == kAuto) && size <= kMaxPooled) {
        PoolChunk* c = chunkOf(block);
        const ULONG m = size == 0 ? 1 : size;
        if (m <= c->blockSize) {
            // The block stays where it is: only its owner can see the bytes
            // cleared here, so the pools' lock has nothing to guard.
            mki_ZeroMemory(static_cast<unsigned char*>(block) + m, c->blockSize - m);
            return block;
        }
        // A move to a larger class: allocation, copy and free are one step
        // under the lock, as a single pool operation.
        void* result = nullptr;
        EnterCriticalSection(&pools.lock);
        if ((!allocHook || allocHook(m, flags)) && (result = poolAllocLocked(m)) != nullptr) {
            mki_CopyMemory(result, block, c->blockSize);
            zeroForFree(c, block);
            poolPushLocked(c, block);
        }
        LeaveCriticalSection(&pools.lock);
        if (result) return result;
    }

    unsigned kind;
    ULONG oldSize;
    bool automatic;
    if (pooled) {
        kind = kPool;
        oldSize = chunkOf(block)->blockSize;
        automatic = true;
    } else {
        const BlockHeader* h = headerOf(block);
        kind = h->kind;
        oldSize = h->requested;
        automatic = (h->flags & kAutomaticMark) != 0;
    }

    unsigned target = k;
    if (k == 0) target = automatic ? automaticKind(size) : kind;

    if (target == kind) {
        if (kind < kHeap || kind > kVirtual) return nullptr;
        return resizeInStore(block, size, flags);
    }

    void* moved = MKallocI(size, target == kPool ? kPoolOrAuto : target);
    if (!moved) return nullptr;
    mki_CopyMemory(moved, block, smaller(oldSize, size));
    // A block placed automatically stays marked so wherever it moves, a
    // store named by the caller included.
    if (automatic && hasHeader(moved)) headerOf(moved)->flags |= kAutomaticMark;
    MKfree(block);
    return moved;
}

void MKOptimizeSmallBlockUsage(int) {
    EnterCriticalSection(&pools.lock);
    for (PoolChunk*& head : pools.heads) {
        PoolChunk** link = &head;
        while (PoolChunk* c = *link) {
            if (c->freeCount == c->handedOut) {
                *link = c->next;
                UNPOISON(c, chunkBytes(c->capacity, c->blockSize));
                MKfree(c);
            } else {
                link = &c->next;
            }
        }
    }
    LeaveCriticalSection(&pools.lock);
}

namespace docrt::mem {

// Spins of a waiter for the pools' lock before it sleeps, where the system's
// critical sections spin (Windows): the lock is held for tens of
// nanoseconds, far less than sleeping and waking cost.
constexpr DWORD kLockSpinCount = 4000;

void startup() {
    InitializeCriticalSectionAndSpinCount(&pools.lock, kLockSpinCount);
    EnterCriticalSection(&pools.lock);
    for (PoolChunk*& head : pools.heads)
        head = nullptr;
    LeaveCriticalSection(&pools.lock);
}

void shutdown() {
    EnterCriticalSection(&pools.lock);
    for (PoolChunk*& head : pools.heads) {
        while (PoolChunk* c = head) {
            head = c->next;
            UNPOISON(c, chunkBytes(c->capacity, c->blockSize));
            MKfree(c);
        }
    }
    LeaveCriticalSection(&pools.lock);
    DeleteCriticalSection(&pools.lock);
}

} // namespace docrt::mem

namespace docrt::detail {

void* classNew(std::size_t size) noexcept {
    if (size > 0xFFFFFFFFu) return nullptr;
    return MKallocI(static_cast<ULONG>(size), kStoreAutomatic);
}

void classDelete(void* block) noexcept {
    MKfree(block);
}

} // namespace docrt::detail
