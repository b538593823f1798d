// Allocator internals shared with the library's tests.
#pragma once

#include <docrt/api.h>

#include "platform/win32_api.h"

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
