// File mappings and views over mmap.
//
// A mapping holds its own duplicate of the file's descriptor, so it stays
// usable (and keeps the file's share lock) after the file handle is closed;
// it lives until its handle is closed and its last view is unmapped, as a
// section does. Views are kept in a registry by address because munmap needs
// the length that UnmapViewOfFile is not given.
//
// A writable mapping reserves the file's blocks up to the mapping size with
// posix_fallocate. Without that, a store through a view into a hole of the
// file on a full disk would raise SIGBUS; with it, a full disk is an error of
// CreateFileMappingA.
//
// Window cache (64-bit targets). Mapping and unmapping a view costs far more
// than reading it (the system call, the page-table work, and page faults
// that a large mapping takes in bigger steps), and a stream maps a small view
// after another as it moves along a file. So a shared view of up to
// kMaxCachedView bytes is handed out from inside a larger mapping of the file,
// a window: windows are kWindowLength long and start every kWindowStride
// bytes, so any such view fits in the window that starts at or below it, and
// are clipped to the mapping's size (no window reaches past the bytes the
// mapping covers, where a touch would raise SIGBUS). Windows are kept per
// mapping object and per access (read, or read and write); one no view uses
// any more stays mapped, up to kIdleWindows of them per mapping object, until
// the mapping's handle is closed. The pages of unmapped views stay mapped in
// their window only up to kResidentBudget bytes per mapping object (once it
// is passed the oldest are given back with MADV_DONTNEED, kReleaseBatch bytes
// or more at a time), so that streaming through a large
// file does not grow the process's resident set by the windows' size; a
// re-read of those bytes maps them again from the page cache. The budget is
// kept in blocks of kBlock (2 MiB) of a window, not in the views' own ranges:
// a touch of one page maps others around it (the fault-around, the page
// cache's large folios), up to the whole 2 MiB page-table block, which may
// reach outside the view; those pages must go back too, so windows are
// placed at addresses that are multiples of kBlock. A window that views come
// back to (a second pass over the same bytes) keeps all its pages mapped
// while it is cached: that is the access a cache is for. Coming back means
// returning to bytes a view had given back and the stream had since left;
// mapping again the view just given back, or one that overlaps it, is how a
// stream moves along (the lending calls map their view anew every time) and
// is not a return. What a caller can notice: an unmapped view's address stays
// readable until the mapping is closed, two live views of one range may have
// the same address, and an open mapping may hold a few hundred MiB of address
// space. Copy-on-write views, larger views and 32-bit targets map each view
// on its own, as before.
#include "platform/posix/errno_map.h"
#include "platform/posix/mapping.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace docrt::posix {

// A view handed out from a cached window, and the window (see above).
struct MappingView {
    std::uintptr_t base;
    SIZE_T length;
};

struct MappingWindow {
    struct MappingObject* mapping;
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

struct MappingObject final : KernelObject {
    MappingObject() : KernelObject(Kind::Mapping) {}
    int fd = -1;
    ULONGLONG size = 0;
    DWORD protect = 0; // PAGE_READONLY, PAGE_READWRITE or PAGE_WRITECOPY
    dev_t dev = 0;
    ino_t ino = 0;
    bool handleOpen = true;
    unsigned views = 0;
    std::vector<MappingWindow*> windows; // cached windows, live and idle
    // Blocks of windows that views gave back and whose pages may still be
    // mapped, least recently given back first (at most kResidentBudget
    // bytes of them once trimmed).
    struct Block {
        MappingWindow* window;
        unsigned index;
    };
    std::vector<Block> idle;
    // File offsets of the view given back last: the one the stream was on.
    ULONGLONG lastOffset = 0;
    ULONGLONG lastLength = 0;
};

namespace {

constexpr ULONGLONG kViewAlignment = 65536;

// MappingWindow geometry: any view of up to kMaxCachedView bytes lies inside the
// window that starts at the view's offset rounded down to kWindowStride.
constexpr bool kCacheWindows = sizeof(void*) >= 8;
constexpr ULONGLONG kWindowStride = ULONGLONG{32} << 20;
constexpr ULONGLONG kWindowLength = ULONGLONG{48} << 20;
constexpr ULONGLONG kMaxCachedView = kWindowLength - kWindowStride;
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

struct View {
    SIZE_T length;
    MappingObject* mapping;
};

struct Registry {
    std::mutex lock;
    std::set<MappingObject*> mappings;                // every mapping still alive
    std::map<std::uintptr_t, View> views;             // views mapped on their own, by base
    std::map<std::uintptr_t, MappingWindow*> windows; // every cached window, by base
    unsigned long long uses = 0;                      // clock for choosing idle windows
};

Registry& registry() {
    // Never destroyed: views may be released by other static destructors.
    static auto* r = new Registry;
    return *r;
}

// With the registry lock held: the range of window `w`'s block `index`.
std::uintptr_t blockStart(const MappingWindow* w, unsigned index) {
    return w->base + static_cast<std::uintptr_t>(index * kBlock);
}
std::uintptr_t blockEnd(const MappingWindow* w, unsigned index) {
    return std::min<std::uintptr_t>(blockStart(w, index) + kBlock, w->base + w->length);
}

// With the registry lock held: true while a live view of `w` reaches into its
// block `index`.
bool blockInUse(const MappingWindow* w, unsigned index) {
    const std::uintptr_t from = blockStart(w, index), to = blockEnd(w, index);
    for (const MappingView& v : w->views)
        if (v.base < to && v.base + v.length > from) return true;
    return false;
}

// With the registry lock held: the blocks of a view of `w` just unmapped go to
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
    auto& idle = mapping->idle;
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
            auto it = std::find_if(idle.begin(), idle.end(), [&](const MappingObject::Block& k) {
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
        const MappingObject::Block old = idle[i];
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

// With the registry lock held: takes the blocks of window `w` out of its
// mapping object's list of given-back blocks, without giving them back.
void forgetIdleBlocks(MappingWindow* w) {
    auto& idle = w->mapping->idle;
    idle.erase(std::remove_if(idle.begin(), idle.end(),
                              [&](const MappingObject::Block& b) { return b.window == w; }),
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
    const ULONGLONG lastEnd = m->lastOffset + m->lastLength;
    const ULONGLONG skipFrom = std::max(offset, m->lastOffset);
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

// With the registry lock held: a view of window `w` is given back. Its pages
// stay mapped in a revisited window; otherwise they count against the budget.
void noteReleased(MappingWindow* w, const MappingView& view) {
    forEachGranule(w, view.base, view.length,
                   [&](unsigned word, std::uint64_t bit, ULONGLONG) { w->released[word] |= bit; });
    w->mapping->lastOffset = w->offset + (view.base - w->base);
    w->mapping->lastLength = view.length;
    if (!w->revisited) noteUnmapped(w, view);
}

// With the registry lock held: unmaps a window and forgets it.
void dropWindow(Registry& r, MappingWindow* w) {
    forgetIdleBlocks(w);
    ::munmap(reinterpret_cast<void*>(w->base), w->length);
    r.windows.erase(w->base);
    auto& list = w->mapping->windows;
    list.erase(std::find(list.begin(), list.end(), w));
    delete w;
}

// With the registry lock held: unmaps the idle windows of a mapping beyond the
// `keep` most recently used ones.
void trimIdleWindows(Registry& r, MappingObject* mapping, std::size_t keep) {
    for (;;) {
        std::size_t idle = 0;
        MappingWindow* oldest = nullptr;
        for (MappingWindow* w : mapping->windows) {
            if (!w->views.empty()) continue;
            ++idle;
            if (!oldest || w->lastUse < oldest->lastUse) oldest = w;
        }
        if (idle <= keep) return;
        dropWindow(r, oldest);
    }
}

// With the registry lock held: frees a mapping nobody refers to any more.
void destroyIfUnused(Registry& r, MappingObject* mapping) {
    if (mapping->handleOpen || mapping->views) return;
    trimIdleWindows(r, mapping, 0);
    r.mappings.erase(mapping);
    ::close(mapping->fd);
    delete mapping;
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

// With the registry lock held: a view of `bytes` bytes at `offset` from the
// mapping's cached window for that range, mapping the window if needed. Null
// with errno set when the window cannot be mapped.
void* viewFromWindow(Registry& r, MappingObject* mapping, int prot, ULONGLONG offset,
                     SIZE_T bytes) {
    const bool writable = (prot & PROT_WRITE) != 0;
    const ULONGLONG start = offset - offset % kWindowStride;
    MappingWindow* window = nullptr;
    for (MappingWindow* w : mapping->windows) {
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
        mapping->windows.push_back(window);
        r.windows[window->base] = window;
    }
    window->lastUse = ++r.uses;
    const std::uintptr_t view = window->base + static_cast<std::uintptr_t>(offset - start);
    noteRevisits(window, view, bytes);
    window->views.push_back(MappingView{view, bytes});
    trimIdleWindows(r, mapping, kIdleWindows);
    return reinterpret_cast<void*>(view);
}

// With the registry lock held: the cached window that contains `address`.
MappingWindow* windowAt(Registry& r, std::uintptr_t address) {
    auto it = r.windows.upper_bound(address);
    if (it == r.windows.begin()) return nullptr;
    --it;
    return address < it->first + it->second->length ? it->second : nullptr;
}

// The live view of a window that `address` names: the one that starts there,
// else one that contains it. Null when none does.
MappingView* cachedViewAt(MappingWindow* w, std::uintptr_t address) {
    MappingView* containing = nullptr;
    for (MappingView& v : w->views) {
        if (v.base == address) return &v;
        if (!containing && address > v.base && address < v.base + v.length) containing = &v;
    }
    return containing;
}

// Reserves the blocks of [0, size) and extends the file to `size`. On failure
// the file keeps its former length.
DWORD reserveFile(int fd, off_t oldSize, ULONGLONG size) {
    int rc;
    do {
        rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    } while (rc == EINTR);
    if (rc == EOPNOTSUPP || rc == EINVAL) {
        // A file system that cannot reserve: extend, as the best left to do.
        rc = ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
    }
    if (rc == 0) return ERROR_SUCCESS;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size != oldSize) (void)::ftruncate(fd, oldSize);
    return win32ErrorFromErrno(rc);
}

} // namespace

void releaseMappingHandle(KernelObject* object) {
    auto* mapping = static_cast<MappingObject*>(object);
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    mapping->handleOpen = false;
    trimIdleWindows(r, mapping, 0);
    destroyIfUnused(r, mapping);
}

bool fileMappedBeyond(dev_t dev, ino_t ino, ULONGLONG size) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const MappingObject* m : r.mappings) {
        if (m->dev == dev && m->ino == ino && m->size > size) return true;
    }
    return false;
}

} // namespace docrt::posix

using namespace docrt::posix;

extern "C" HANDLE CreateFileMappingA(HANDLE handle, LPSECURITY_ATTRIBUTES, DWORD protect,
                                     DWORD sizeHigh, DWORD sizeLow, LPCSTR name) {
    if (name) {
        SetLastError(ERROR_NOT_SUPPORTED); // named (shared) mappings are not provided
        return nullptr;
    }
    FileObject* file = findFile(handle);
    if (!file) return nullptr;
    const DWORD page = protect & 0xFF;
    if (page != PAGE_READONLY && page != PAGE_READWRITE && page != PAGE_WRITECOPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool writable = page == PAGE_READWRITE;
    if (!(file->access & GENERIC_READ) || (writable && !(file->access & GENERIC_WRITE))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    struct stat st;
    if (::fstat(file->fd, &st) != 0) {
        setLastErrorFromErrno();
        return nullptr;
    }
    const auto fileSize = static_cast<ULONGLONG>(st.st_size);
    ULONGLONG size = (static_cast<ULONGLONG>(sizeHigh) << 32) | sizeLow;
    if (size == 0) size = fileSize;
    if (size == 0) {
        SetLastError(ERROR_FILE_INVALID);
        return nullptr;
    }
    if (size > static_cast<ULONGLONG>(INT64_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (size > fileSize && !writable) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (writable) {
        if (const DWORD error = reserveFile(file->fd, st.st_size, size)) {
            SetLastError(error);
            return nullptr;
        }
    }
    const int fd = ::fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        setLastErrorFromErrno();
        return nullptr;
    }
    auto* mapping = new MappingObject;
    mapping->fd = fd;
    mapping->size = size;
    mapping->protect = page;
    mapping->dev = st.st_dev;
    mapping->ino = st.st_ino;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        r.mappings.insert(mapping);
    }
    SetLastError(ERROR_SUCCESS);
    return registerObject(mapping);
}

extern "C" LPVOID MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                                SIZE_T bytes) {
    auto* mapping = static_cast<MappingObject*>(findObject(handle, KernelObject::Kind::Mapping));
    if (!mapping) return nullptr;
    int prot = 0;
    int flags = MAP_SHARED;
    // FILE_MAP_ALL_ACCESS carries the FILE_MAP_COPY bit too: a copy-on-write
    // view is one asked for without FILE_MAP_WRITE.
    if ((access & FILE_MAP_COPY) && !(access & FILE_MAP_WRITE)) {
        prot = PROT_READ | PROT_WRITE;
        flags = MAP_PRIVATE;
    } else if (access & FILE_MAP_WRITE) {
        if (mapping->protect != PAGE_READWRITE) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        prot = PROT_READ | PROT_WRITE;
    } else if (access & FILE_MAP_READ) {
        prot = PROT_READ;
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const ULONGLONG offset = (static_cast<ULONGLONG>(offsetHigh) << 32) | offsetLow;
    if (offset % kViewAlignment) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    if (offset >= mapping->size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (bytes == 0) {
        const ULONGLONG rest = mapping->size - offset;
        if (rest > SIZE_MAX) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        bytes = static_cast<SIZE_T>(rest);
    }
    if (bytes > mapping->size - offset) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    Registry& r = registry();
    if (kCacheWindows && flags == MAP_SHARED && bytes <= kMaxCachedView) {
        std::lock_guard<std::mutex> guard(r.lock);
        if (void* view = viewFromWindow(r, mapping, prot, offset, bytes)) {
            ++mapping->views;
            SetLastError(ERROR_SUCCESS);
            return view;
        }
        // No room for a whole window: map the view alone, as below.
    }
    void* base = ::mmap(nullptr, bytes, prot, flags, mapping->fd, static_cast<off_t>(offset));
    if (base == MAP_FAILED) {
        setLastErrorFromErrno();
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(r.lock);
    r.views[reinterpret_cast<std::uintptr_t>(base)] = View{bytes, mapping};
    ++mapping->views;
    SetLastError(ERROR_SUCCESS);
    return base;
}

namespace {

// With the registry lock held: the view that contains `address`.
std::map<std::uintptr_t, View>::iterator viewAt(Registry& r, LPCVOID address) {
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    auto it = r.views.upper_bound(a);
    if (it == r.views.begin()) return r.views.end();
    --it;
    return a < it->first + it->second.length ? it : r.views.end();
}

} // namespace

extern "C" BOOL UnmapViewOfFile(LPCVOID address) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (MappingWindow* w = windowAt(r, reinterpret_cast<std::uintptr_t>(address))) {
        MappingView* view = cachedViewAt(w, reinterpret_cast<std::uintptr_t>(address));
        if (!view) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        MappingObject* mapping = w->mapping;
        const MappingView released = *view;
        w->views.erase(w->views.begin() + (view - w->views.data()));
        noteReleased(w, released);
        --mapping->views;
        if (w->views.empty()) trimIdleWindows(r, mapping, mapping->handleOpen ? kIdleWindows : 0);
        destroyIfUnused(r, mapping);
        return TRUE;
    }
    auto it = viewAt(r, address);
    if (it == r.views.end()) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    ::munmap(reinterpret_cast<void*>(it->first), it->second.length);
    MappingObject* mapping = it->second.mapping;
    r.views.erase(it);
    --mapping->views;
    destroyIfUnused(r, mapping);
    return TRUE;
}

extern "C" BOOL FlushViewOfFile(LPCVOID address, SIZE_T bytes) {
    std::uintptr_t start, end;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        const auto a = reinterpret_cast<std::uintptr_t>(address);
        std::uintptr_t viewBase, viewEnd;
        if (MappingWindow* w = windowAt(r, a)) {
            const MappingView* view = cachedViewAt(w, a);
            if (!view) {
                SetLastError(ERROR_INVALID_ADDRESS);
                return FALSE;
            }
            viewBase = view->base;
            viewEnd = view->base + view->length;
        } else {
            auto it = viewAt(r, address);
            if (it == r.views.end()) {
                SetLastError(ERROR_INVALID_ADDRESS);
                return FALSE;
            }
            viewBase = it->first;
            viewEnd = it->first + it->second.length;
        }
        end = (bytes == 0 || bytes > viewEnd - a) ? viewEnd : a + bytes;
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        start = a - (a - viewBase) % page;
    }
    if (::msync(reinterpret_cast<void*>(start), end - start, MS_SYNC) != 0) {
        setLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}
