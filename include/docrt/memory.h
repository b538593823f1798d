// docrt memory manager: zero-filled blocks in four stores, and the table of
// replaceable memory routines.
//
// Stores ("kinds"), chosen by the low byte of `flags`:
//   0        MKallocI: nothing (null). MKreallocI: keep the block's kind; a block
//            placed automatically is placed again by the automatic rule.
//   1        process heap      (HeapAlloc, HEAP_ZERO_MEMORY)
//   2        local memory      (LocalAlloc, LMEM_ZEROINIT)
//   3        virtual memory    (VirtualAlloc, size + 16 rounded up to 4096)
//   4        pool for sizes up to 1024, otherwise automatic
//   5..254   refused (null)
//   255      automatic: pool up to 1024 bytes; else local memory while
//            size + 16 < 65536; else virtual memory
// Bit 31 (0x80000000) makes MKreallocI move a virtual block to a fresh
// allocation even when the new size fits, so that shrinking returns memory.
//
// Every block handed out is zero-filled, and so is the part by which
// MKreallocI grows a block, except when a virtual block is resized in place.
// A size whose + 16 (or rounding to 4096) does not fit 32 bits yields null.
// Failures return null and leave MKreallocI's old block valid; nothing is
// reported otherwise.
//
// Block layouts. A block from kinds 1-3 has a 16-byte header in front of it:
//   +0  u8  kind (1, 2, 3)      +1  u8  0        +2  u16 flags (bit 0: automatic)
//   +4  u32 requested size      +8  u32 bytes obtained from the store
//   +12 u32 0xFFFFFFFF
// A pooled block (sizes 1..1024, a request of 0 counts as 1) lives in a slot
// of a pool chunk: a pointer-wide word holding the chunk's address, then the
// payload. The 32-bit word directly in front of any block tells the two
// apart: 0xFFFFFFFF for a header block; for a pooled block the chunk address
// (on 32-bit targets), or its high half (on 64-bit targets), which is never
// 0xFFFFFFFF for a user-space address; the allocator refuses a chunk placed
// where it would be.
//
// Alignment: a header block starts 16 bytes into the store's block and keeps
// its alignment up to 16. Pooled blocks are aligned to 4 bytes on 32-bit
// targets; on 64-bit targets to 8 bytes whenever the block size is a
// multiple of 8.
//
// Thread safety: every function may be called from any thread. The pools are
// guarded by one recursive lock; blocks with a header take no library lock.
#pragma once

#include <docrt/api.h>

#include <cstddef>
#include <new>

#pragma pack(push, 8)

namespace docrt {
// The stores, as the low byte of `flags`.
constexpr ULONG kStoreKeep = 0; // MKreallocI: keep the block's store
constexpr ULONG kStoreHeap = 1;
constexpr ULONG kStoreLocal = 2;
constexpr ULONG kStoreVirtual = 3;
constexpr ULONG kStorePool = 4;
constexpr ULONG kStoreAutomatic = 255;
// MKreallocI: move a virtual block even when the new size fits.
constexpr ULONG kReallocMoveVirtual = 0x80000000u;
} // namespace docrt

DOCRT_API void* DOCRT_CDECL MKallocI(ULONG size, ULONG flags);
// Frees a block from MKallocI or MKreallocI (null does nothing). Only such
// blocks: a pointer the memory manager did not hand out (from the host's own
// heap, or freed already) is undefined behaviour, usually a crash.
DOCRT_API void DOCRT_CDECL MKfree(void* block);
DOCRT_API void* DOCRT_CDECL MKreallocI(void* block, ULONG size, ULONG flags);
// Releases every pool chunk whose handed-out slots are all free again.
// The argument is not used.
DOCRT_API void DOCRT_CDECL MKOptimizeSmallBlockUsage(int unused);

// ---------------------------------------------------------------------------
// Memory routine table. The library does all raw copy, move, fill and zero
// work through these writable pointers; a host may store its own routines.
// The defaults are constant initial data and work before the library's
// initialisers run. Sizes are bytes. On x86-64 Linux the dynamic loader
// picks one of two builds of the default copy, move, fill and zero routines
// as it loads the library (one for processors with AVX2): what a pointer
// holds at first is the build chosen, the same results either way.
//
// Default copy and move: 1 to 4 bytes inline, otherwise an overlap-safe move.
// Sizes of 0xFFFF0000 and above (a negative size from a caller's arithmetic)
// copy nothing and send one diagnostic line to the debugger. The copy of 3
// bytes need not be overlap-safe; the move always is.
// Default compare: the first differing byte decides; +1 when the byte of
// `second` is greater, -1 when smaller, 0 when equal (the opposite sign of
// memcmp).
// Default pattern fill: `pattern` repeated from the start of `dest`, cut after
// `size` bytes; pattern size 0 zeroes, 1 fills with the single byte.
// A host's replacement routines are __cdecl functions (DOCRT_CDECL).
typedef void(DOCRT_CDECL* MKCopyMemoryRoutine)(void* dest, const void* src, ULONG size);
typedef void(DOCRT_CDECL* MKFillMemoryRoutine)(void* dest, ULONG size, BYTE value);
typedef void(DOCRT_CDECL* MKZeroMemoryRoutine)(void* dest, ULONG size);
typedef LONG(DOCRT_CDECL* MKCompareMemoryRoutine)(const void* first, const void* second,
                                                  ULONG size);
typedef void(DOCRT_CDECL* MKPatternFillMemoryRoutine)(void* dest, ULONG size, const void* pattern,
                                                      ULONG patternSize);

extern DOCRT_API MKCopyMemoryRoutine mki_CopyMemory;
extern DOCRT_API MKCopyMemoryRoutine mki_MoveMemory;
extern DOCRT_API MKFillMemoryRoutine mki_FillMemory;
extern DOCRT_API MKZeroMemoryRoutine mki_ZeroMemory;
extern DOCRT_API MKCompareMemoryRoutine mki_CompareMemory;
extern DOCRT_API MKPatternFillMemoryRoutine mki_PatternFillMemory;

// Exists for hosts that call it; changes nothing.
DOCRT_API void DOCRT_CDECL MKSetOptimizedMemoryRoutines();

// ---------------------------------------------------------------------------
// Allocation functions of the library's exported classes. Every exported
// class declares its operators with DOCRT_CLASS_ALLOCATORS, and all of them
// share one body: MKallocI(size, 255), null on failure (nothing is thrown),
// and MKfree. Since a class's own operator new hides every global form, the
// class declares each form a host may write:
//   new T, new T[n]                          the plain forms;
//   new (std::nothrow) T, and [n]            the same (it never throws);
//   new (__FILE__, __LINE__) T, and [n]      MFC's DEBUG_NEW;
//   new (_NORMAL_BLOCK, __FILE__, __LINE__)  the C run-time's debug heap form;
//   new (where) T, and [n]                   placement: constructs at `where`,
//                                            allocates nothing.
// The file, line and block-type arguments are not used. Each allocating form
// has the matching delete, which a constructor that fails would call.
// Objects from any allocating form are deleted with plain delete (delete[]
// for the array forms).
#define DOCRT_CLASS_ALLOCATORS                                                                     \
    static void* DOCRT_CDECL operator new(std::size_t size) noexcept;                              \
    static void* DOCRT_CDECL operator new[](std::size_t size) noexcept;                            \
    static void DOCRT_CDECL operator delete(void* block) noexcept;                                 \
    static void DOCRT_CDECL operator delete[](void* block) noexcept;                               \
    static void* DOCRT_CDECL operator new(std::size_t size, const std::nothrow_t&) noexcept;       \
    static void* DOCRT_CDECL operator new[](std::size_t size, const std::nothrow_t&) noexcept;     \
    static void DOCRT_CDECL operator delete(void* block, const std::nothrow_t&) noexcept;          \
    static void DOCRT_CDECL operator delete[](void* block, const std::nothrow_t&) noexcept;        \
    static void* DOCRT_CDECL operator new(std::size_t size, const char* file, int line) noexcept;  \
    static void* DOCRT_CDECL operator new[](std::size_t size, const char* file,                    \
                                            int line) noexcept;                                    \
    static void DOCRT_CDECL operator delete(void* block, const char* file, int line) noexcept;     \
    static void DOCRT_CDECL operator delete[](void* block, const char* file, int line) noexcept;   \
    static void* DOCRT_CDECL operator new(std::size_t size, int blockType, const char* file,       \
                                          int line) noexcept;                                      \
    static void* DOCRT_CDECL operator new[](std::size_t size, int blockType, const char* file,     \
                                            int line) noexcept;                                    \
    static void DOCRT_CDECL operator delete(void* block, int blockType, const char* file,          \
                                            int line) noexcept;                                    \
    static void DOCRT_CDECL operator delete[](void* block, int blockType, const char* file,        \
                                              int line) noexcept;                                  \
    static void* DOCRT_CDECL operator new(std::size_t, void* where) noexcept {                     \
        return where;                                                                              \
    }                                                                                              \
    static void* DOCRT_CDECL operator new[](std::size_t, void* where) noexcept {                   \
        return where;                                                                              \
    }                                                                                              \
    static void DOCRT_CDECL operator delete(void*, void*) noexcept {}                              \
    static void DOCRT_CDECL operator delete[](void*, void*) noexcept {}

#pragma pack(pop)
