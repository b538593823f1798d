// The window cache of the POSIX file mappings (64-bit targets): a shared view
// of up to kMaxCachedView bytes is handed out from inside a larger cached
// mapping of the file, a window, so that a stream moving along a file does not
// map and unmap pages view by view, and the pages its views gave back stay
// mapped only up to a budget. How windows are placed, kept and given back, and
// what a caller can notice: docs/streams.md, "The POSIX window cache".
//
// The cache has no lock of its own: mapping.cpp calls every function here with
// its registry's lock held, the lock that guards the mapping objects too.
#pragma once

#include "platform/win32_api.h"

#include <cstdint>
#include <vector>

namespace docrt::posix {

struct MappingObject;
struct MappingWindow;

// The window geometry: windows are kWindowLength long and start every
// kWindowStride bytes of the file, so any view of up to kMaxCachedView bytes
// lies inside the window that starts at its offset rounded down to the stride.
// 32-bit targets map every view on its own.
constexpr bool kCacheWindows = sizeof(void*) >= 8;
constexpr ULONGLONG kWindowStride = ULONGLONG{32} << 20;
constexpr ULONGLONG kWindowLength = ULONGLONG{48} << 20;
constexpr ULONGLONG kMaxCachedView = kWindowLength - kWindowStride;

// True when a shared view of `bytes` bytes comes from a window.
inline bool windowServes(SIZE_T bytes) {
    return kCacheWindows && bytes <= kMaxCachedView;
}

// The cache's part of a mapping object: its windows and the blocks of them
// that views gave back.
struct ViewCache {
    std::vector<MappingWindow*> windows; // cached windows, live and idle
    // Blocks of windows that views gave back and whose pages may still be
    // mapped, least recently given back first (at most the resident budget
    // of them once trimmed).
    struct Block {
        MappingWindow* window;
        unsigned index;
    };
    std::vector<Block> idle;
    // File offsets of the view given back last: the one the stream was on.
    ULONGLONG lastOffset = 0;
    ULONGLONG lastLength = 0;
};

// A view handed out from a window.
struct MappingView {
    std::uintptr_t base;
    SIZE_T length;
};

// A view of `bytes` bytes at `offset` (a multiple of 64 KiB) of `mapping`
// from its window for that range and access, mapping the window if needed.
// Null with errno set when the window cannot be mapped.
void* viewFromWindow(MappingObject* mapping, int prot, ULONGLONG offset, SIZE_T bytes);
// The window that contains `address`, or null.
MappingWindow* windowAt(std::uintptr_t address);
// The live view of window `w` that `address` names: the one that starts
// there, else one that contains it. Null when none does.
MappingView* cachedViewAt(MappingWindow* w, std::uintptr_t address);
// Gives back `view`, a live view of `w`, and returns the mapping object of
// `w`. Once a window has no view left, the mapping keeps a few idle windows
// while its handle is open and none after.
MappingObject* giveBackView(MappingWindow* w, MappingView* view);
// Unmaps every window of `mapping` that no view uses.
void dropIdleWindows(MappingObject* mapping);

} // namespace docrt::posix
