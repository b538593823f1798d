// Allocator internals shared with the library's tests.
#pragma once

#include <docrt/api.h>

#include "platform/win32_api.h"

// The pools behind <docrt/memory.h>. A pooled block lives in a slot of a
// pool chunk of its size class; the chunks are the allocator's own and no
// host sees their layout.
//
// Size classes (a request of 0 counts as 1): 1-128 bytes in steps of 4
// (classes 0-31), 129-256 in steps of 8 (32-47), 257-1024 in steps of 16
// (48-95). Each class has a list of chunks, newest first.
//
// Pool chunk layout, in order, pointer-wide fields shown as "ptr":
//   u32 capacity, u32 handed-out count, u32 block size, u32 free count,
//   ptr next fresh slot, ptr next (older) chunk of the same class,
//   [64-bit targets: the two pointers start at offset 16 and the header is 32
//   bytes; on 32-bit targets it is 24 bytes],
//   ptr free stack[capacity], then capacity slots of (ptr chunk, payload).
// The first word of a slot is the one in front of the block that
// <docrt/memory.h> describes. A chunk occupies header + capacity * (block
// size + 2 * pointer size) bytes; that is 24 + capacity * (block size + 8) on
// 32-bit targets. A chunk comes from MKallocI with automatic placement.
// Capacity starts at 256 per class and doubles while the chunk stays within
// 16 MiB. Freed blocks go on top of their chunk's free stack, zeroed, and
// are handed out again first.

namespace docrt::mem {

// Fault point for tests: when set, every allocation that may need new memory
// (MKallocI, and the move of a pooled block by MKreallocI) asks it first and
// fails when it answers false. Null in production: one predictable branch.
using AllocHook = bool (*)(ULONG size, ULONG flags);
extern AllocHook allocHook;

// True for a block from the pools (no header in front of it).
bool isPooled(const void* block);
// Requested size of a header block, or the block size of a pooled one.
ULONG usableSize(void* block);

} // namespace docrt::mem

namespace docrt::mem {
// Capacity of the chunk that holds a pooled block.
ULONG chunkCapacityOf(void* pooledBlock);

// Load and unload of the memory manager: create its lock and clear the
// pool-list heads / free every pool chunk and delete the lock.
void startup();
void shutdown();
} // namespace docrt::mem
