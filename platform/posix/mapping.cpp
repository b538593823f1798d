// File mappings and views over mmap. CreateFileMappingA reserves a writable
// mapping's blocks, MapViewOfFile hands out views, from the window cache
// (view_cache.cpp) where it can; the design is in docs/streams.md.
#include "platform/posix/mapping.h"

#include "platform/posix/errno_map.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace docrt::posix {

namespace {

constexpr ULONGLONG kViewAlignment = 65536;

// A view mapped on its own (not from a window).
struct View {
    SIZE_T length;
    MappingObject* mapping;
};

// The live mappings and the views mapped on their own, kept by address
// because munmap needs the length that UnmapViewOfFile is not given. Its lock
// also guards the mapping objects and the window cache.
struct Registry {
    std::mutex lock;
    std::set<MappingObject*> mappings;    // every mapping still alive
    std::map<std::uintptr_t, View> views; // views mapped on their own, by base
};

Registry& registry() {
    // Never destroyed: views may be released by other static destructors.
    static auto* r = new Registry;
    return *r;
}

// With the registry lock held: frees a mapping nobody refers to any more.
void destroyIfUnused(Registry& r, MappingObject* mapping) {
    if (mapping->handleOpen || mapping->views) return;
    dropIdleWindows(mapping);
    r.mappings.erase(mapping);
    ::close(mapping->fd);
    delete mapping;
}

// Reserves the blocks of [0, size) and extends the file to `size`, for a
// writable mapping: without that, a store through a view into a hole of the
// file on a full disk would raise SIGBUS; with it, a full disk is an error of
// CreateFileMappingA. On failure the file keeps its former length.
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
    dropIdleWindows(mapping);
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
    if (flags == MAP_SHARED && windowServes(bytes)) {
        std::lock_guard<std::mutex> guard(r.lock);
        if (void* view = viewFromWindow(mapping, prot, offset, bytes)) {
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
    if (MappingWindow* w = windowAt(reinterpret_cast<std::uintptr_t>(address))) {
        MappingView* view = cachedViewAt(w, reinterpret_cast<std::uintptr_t>(address));
        if (!view) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        MappingObject* mapping = giveBackView(w, view);
        --mapping->views;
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
        if (MappingWindow* w = windowAt(a)) {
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
