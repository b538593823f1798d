// The window cache of the POSIX file mappings (view_cache.h; the design is in
// docs/streams.md, "The POSIX window cache"). Every function runs with the
// mapping registry's lock held (mapping.cpp).
#include "platform/posix/view_cache.h"

#include "platform/posix/mapping.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <sys/mman.h>
#include <vector>

namespace docrt::posix {

// A window: one mapping of the file, from a multiple of kWindowStride, that
// views are handed out from.
struct MappingWindow {
    MappingObject* mapping;
    std::uintptr_t base; // address of the window's own mapping
    SIZE_T length;
    ULONGLONG offset; // file offset of `base`
    bool writable;
    std::vector<MappingView> views; // live views handed out from it
    unsigned long long lastUse = 0;
    // The window's blocks (kBlock bytes each, from its start) that are in
    // its mapping object's list of given-back blocks.
    std::uint32_t idleBlocks = 0;
    // The 64 KiB granules of the window that views already gave back, those
    // of them that later views came back to (each counted once) and how many,
    // and whether that made the window one that is read again (see
    // noteRevisits).
    std::uint64_t released[12] = {};
    std::uint64_t returned[12] = {};
    unsigned revisits = 0;
    bool revisited = false;
};

namespace {

// Idle windows (no view uses them) a mapping object keeps while its handle is
// open.
constexpr std::size_t kIdleWindows = 8;
// Bytes of unmapped views whose pages may stay mapped (and count as resident)
// per mapping object, at most; older ones are given back with MADV_DONTNEED
// (the file's pages stay in the page cache; a later touch maps them again).
constexpr ULONGLONG kResidentBudget = ULONGLONG{16} << 20;
// How much goes back at a time once the budget is passed, so that pages go
// back in runs rather than view by view.
constexpr ULONGLONG kReleaseBatch = ULONGLONG{4} << 20;
// The unit of that budget: the page-table block, the most a touch maps around
// a page. Windows start at multiples of it in the file (kWindowStride) and in
// memory (mapBlockAligned).
constexpr ULONGLONG kBlock = ULONGLONG{2} << 20;
constexpr std::size_t kBudgetBlocks = kResidentBudget / kBlock;
constexpr std::size_t kBatchBlocks = kReleaseBatch / kBlock;
static_assert(kWindowStride % kBlock == 0 && kWindowLength / kBlock <= 32,
              "blocks align with windows and fit their bitmap");
static_assert(kBatchBlocks > 0 && kBatchBlocks < kBudgetBlocks, "a batch is part of the budget");
// Granules of a window, as counted in MappingWindow::released.
constexpr ULONGLONG kGranule = 65536;
static_assert(kWindowLength / kGranule <= ULONGLONG{12} * 64,
              "released granules fit the window's bitmap");

// Every cached window, by base address, and the clock that picks the idle
// ones to unmap. Guarded by the mapping registry's lock.
struct Windows {
    std::map<std::uintptr_t, MappingWindow*> byBase;
    unsigned long long uses = 0;
};

Windows& windows() {
    // Never destroyed: views may be released by other static destructors.
    static auto* w = new Windows;
    return *w;
}

// The range of window `w`'s block `index`.
std::uintptr_t blockStart(const MappingWindow* w, unsigned index) {
    return w->base + static_cast<std::uintptr_t>(index * kBlock);
}
std::uintptr_t blockEnd(const MappingWindow* w, unsigned index) {
    return std::min<std::uintptr_t>(blockStart(w, index) + kBlock, w->base + w->length);
}

// True while a live view of `w` reaches into its
// block `index`.
bool blockInUse(const MappingWindow* w, unsigned index) {
    const std::uintptr_t from = blockStart(w, index), to = blockEnd(w, index);
    for (const MappingView& v : w->views)
        if (v.base < to && v.base + v.length > from) return true;
    return false;
}

// The blocks of a view of `w` just unmapped go to
// the end of the list of given-back blocks and, once the list passes the
// budget, the pages of the oldest blocks are given back, kReleaseBatch bytes
// below the budget, but never those of this view: the stream is on it (the
// lending calls map it again for every record), and a view may be larger
// than the budget. A block that a live view still reaches into leaves the list
// without being given back (it comes back with that view). Neighbouring
// blocks go back in one call: each call empties the range's page tables and
// flushes the processors' address caches, which costs far more than the
// pages themselves.
void noteUnmapped(MappingWindow* w, const MappingView& view) {
    MappingObject* mapping = w->mapping;
    auto& idle = mapping->cache.idle;
    const auto first = static_cast<unsigned>((view.base - w->base) / kBlock);
    const auto last = static_cast<unsigned>((view.base - w->base + view.length - 1) / kBlock);
    // The same view given back again (a lending call per record): its blocks
    // are already the newest, in order.
    const std::size_t count = last - first + 1;
    if (idle.size() >= count) {
        std::size_t i = idle.size() - count;
        unsigned b = first;
        while (b <= last && idle[i].window == w && idle[i].index == b) {
            ++i;
            ++b;
        }
        if (b > last) return;
    }
    for (unsigned b = first; b <= last; ++b) {
        const std::uint32_t bit = std::uint32_t{1} << b;
        if (w->idleBlocks & bit) {
            auto it = std::find_if(idle.begin(), idle.end(), [&](const ViewCache::Block& k) {
                return k.window == w && k.index == b;
            });
            idle.erase(it);
        }
        w->idleBlocks |= bit;
        idle.push_back({w, b});
    }
    if (idle.size() <= kBudgetBlocks) return;
    const std::size_t keep = std::max<std::size_t>(kBudgetBlocks - kBatchBlocks, count);
    const std::size_t drop = idle.size() - keep;
    std::uintptr_t low = 0, high = 0; // the run given back next, empty at first
    for (std::size_t i = 0; i < drop; ++i) {
        const ViewCache::Block old = idle[i];
        old.window->idleBlocks &= ~(std::uint32_t{1} << old.index);
        if (blockInUse(old.window, old.index)) continue;
        const std::uintptr_t from = blockStart(old.window, old.index);
        const std::uintptr_t to = blockEnd(old.window, old.index);
        if (low != high && from <= high && to >= low) {
            low = std::min(low, from);
            high = std::max(high, to);
            continue;
        }
        if (low != high) ::madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
        low = from;
        high = to;
    }
    if (low != high) ::madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
    idle.erase(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(drop));
}

// Takes the blocks of window `w` out of its
// mapping object's list of given-back blocks, without giving them back.
void forgetIdleBlocks(MappingWindow* w) {
    auto& idle = w->mapping->cache.idle;
    idle.erase(std::remove_if(idle.begin(), idle.end(),
                              [&](const ViewCache::Block& b) { return b.window == w; }),
               idle.end());
    w->idleBlocks = 0;
}

// The window's granules that [view, view + length) covers: f(word, bit,
// granule) for each, the granule counted from the window's start.
template <typename F>
void forEachGranule(const MappingWindow* w, std::uintptr_t view, SIZE_T length, F f) {
    const ULONGLONG first = (view - w->base) / kGranule;
    const ULONGLONG last = (view - w->base + length - 1) / kGranule;
    for (ULONGLONG g = first; g <= last; ++g)
        f(static_cast<unsigned>(g / 64), std::uint64_t{1} << (g % 64), g);
}

// A stream that reads or writes along a file touches each part once; one
// that comes back to bytes it had left (a second pass, a re-read) makes the
// window worth keeping whole. A granule of a new view counts as a return when
// an earlier view gave it back and it lies outside the view given back last:
// a stream maps its next view over the end of the one it just left (forwards
// or backwards), and the lending calls map the same view again for every
// record, neither of which is a return. Each granule counts once, so a
// header or one block read again and again does not make the window read
// again; returns to a quarter of it do.
void noteRevisits(MappingWindow* w, std::uintptr_t view, SIZE_T length) {
    if (w->revisited) return;
    const MappingObject* m = w->mapping;
    const ULONGLONG offset = w->offset + (view - w->base);
    // The granules of this view that the last one covered, as window granules.
    const ULONGLONG lastEnd = m->cache.lastOffset + m->cache.lastLength;
    const ULONGLONG skipFrom = std::max(offset, m->cache.lastOffset);
    const ULONGLONG skipTo = std::min(offset + length, lastEnd);
    forEachGranule(w, view, length, [&](unsigned word, std::uint64_t bit, ULONGLONG granule) {
        if (!(w->released[word] & bit) || (w->returned[word] & bit)) return;
        const ULONGLONG at = w->offset + granule * kGranule;
        if (skipFrom < skipTo && at + kGranule > skipFrom && at < skipTo) return;
        w->returned[word] |= bit;
        ++w->revisits;
    });
    if (ULONGLONG{w->revisits} * 4 >= w->length / kGranule) {
        // From now on the window keeps its pages, those of its blocks given
        // back so far too.
        w->revisited = true;
        forgetIdleBlocks(w);
    }
}

// A view of window `w` is given back. Its pages
// stay mapped in a revisited window; otherwise they count against the budget.
void noteReleased(MappingWindow* w, const MappingView& view) {
    forEachGranule(w, view.base, view.length,
                   [&](unsigned word, std::uint64_t bit, ULONGLONG) { w->released[word] |= bit; });
    w->mapping->cache.lastOffset = w->offset + (view.base - w->base);
    w->mapping->cache.lastLength = view.length;
    if (!w->revisited) noteUnmapped(w, view);
}

// Unmaps a window and forgets it.
void dropWindow(MappingWindow* w) {
    forgetIdleBlocks(w);
    ::munmap(reinterpret_cast<void*>(w->base), w->length);
    windows().byBase.erase(w->base);
    auto& list = w->mapping->cache.windows;
    list.erase(std::find(list.begin(), list.end(), w));
    delete w;
}

// Unmaps the idle windows of a mapping beyond the
// `keep` most recently used ones.
void trimIdleWindows(MappingObject* mapping, std::size_t keep) {
    for (;;) {
        std::size_t idle = 0;
        MappingWindow* oldest = nullptr;
        for (MappingWindow* w : mapping->cache.windows) {
            if (!w->views.empty()) continue;
            ++idle;
            if (!oldest || w->lastUse < oldest->lastUse) oldest = w;
        }
        if (idle <= keep) return;
        dropWindow(oldest);
    }
}

// A shared mapping of `length` bytes of `fd` from `offset` at an address that
// is a multiple of kBlock, so that the window's blocks are the system's
// page-table blocks: what a touch maps around a page (the fault-around, a
// large folio) never reaches into the next block. Tries the system's own
// choice first (it aligns large mappings itself on many systems), then maps
// inside a reserved range one block larger. MAP_FAILED with errno set on
// failure.
void* mapBlockAligned(SIZE_T length, int prot, int fd, off_t offset) {
    void* base = ::mmap(nullptr, length, prot, MAP_SHARED, fd, offset);
    if (base == MAP_FAILED || reinterpret_cast<std::uintptr_t>(base) % kBlock == 0) return base;
    ::munmap(base, length);
    void* reserved = ::mmap(nullptr, length + kBlock, PROT_NONE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return ::mmap(nullptr, length, prot, MAP_SHARED, fd, offset);
    const auto from = reinterpret_cast<std::uintptr_t>(reserved);
    const std::uintptr_t aligned = (from + kBlock - 1) / kBlock * kBlock;
    base =
        ::mmap(reinterpret_cast<void*>(aligned), length, prot, MAP_SHARED | MAP_FIXED, fd, offset);
    if (base == MAP_FAILED) {
        const int error = errno;
        ::munmap(reserved, length + kBlock);
        errno = error;
        return MAP_FAILED;
    }
    if (aligned > from) ::munmap(reserved, aligned - from);
    const std::uintptr_t end = aligned + length;
    if (from + length + kBlock > end)
        ::munmap(reinterpret_cast<void*>(end), from + length + kBlock - end);
    return base;
}

} // namespace

void* viewFromWindow(MappingObject* mapping, int prot, ULONGLONG offset, SIZE_T bytes) {
    Windows& all = windows();
    const bool writable = (prot & PROT_WRITE) != 0;
    const ULONGLONG start = offset - offset % kWindowStride;
    MappingWindow* window = nullptr;
    for (MappingWindow* w : mapping->cache.windows) {
        if (w->offset == start && w->writable == writable) {
            window = w;
            break;
        }
    }
    if (!window) {
        const ULONGLONG length = std::min(kWindowLength, mapping->size - start);
        void* base = mapBlockAligned(static_cast<SIZE_T>(length), prot, mapping->fd,
                                     static_cast<off_t>(start));
        if (base == MAP_FAILED) return nullptr;
        window = new MappingWindow{mapping,
                                   reinterpret_cast<std::uintptr_t>(base),
                                   static_cast<SIZE_T>(length),
                                   start,
                                   writable,
                                   {}};
        mapping->cache.windows.push_back(window);
        all.byBase[window->base] = window;
    }
    window->lastUse = ++all.uses;
    const std::uintptr_t view = window->base + static_cast<std::uintptr_t>(offset - start);
    noteRevisits(window, view, bytes);
    window->views.push_back(MappingView{view, bytes});
    trimIdleWindows(mapping, kIdleWindows);
    return reinterpret_cast<void*>(view);
}

MappingWindow* windowAt(std::uintptr_t address) {
    auto& byBase = windows().byBase;
    auto it = byBase.upper_bound(address);
    if (it == byBase.begin()) return nullptr;
    --it;
    return address < it->first + it->second->length ? it->second : nullptr;
}

MappingView* cachedViewAt(MappingWindow* w, std::uintptr_t address) {
    MappingView* containing = nullptr;
    for (MappingView& v : w->views) {
        if (v.base == address) return &v;
        if (!containing && address > v.base && address < v.base + v.length) containing = &v;
    }
    return containing;
}

MappingObject* giveBackView(MappingWindow* w, MappingView* view) {
    MappingObject* mapping = w->mapping;
    const MappingView released = *view;
    w->views.erase(w->views.begin() + (view - w->views.data()));
    noteReleased(w, released);
    if (w->views.empty()) trimIdleWindows(mapping, mapping->handleOpen ? kIdleWindows : 0);
    return mapping;
}

void dropIdleWindows(MappingObject* mapping) {
    trimIdleWindows(mapping, 0);
}

} // namespace docrt::posix
