// Process heap, local memory and virtual memory over the C heap and mmap.
//
// Heap and local blocks carry a 16-byte prefix with their size, so that a
// re-allocation can zero exactly the grown part (HEAP_ZERO_MEMORY,
// LMEM_ZEROINIT) and the payload keeps 16-byte alignment. Unlike Windows,
// LocalReAlloc may move a fixed block; callers take the returned address.
//
// Virtual blocks come from mmap with one extra leading page that records the
// mapping's length, because VirtualFree(MEM_RELEASE) is given no size.
#include "platform/posix/errno_map.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct alignas(16) SizePrefix {
    SIZE_T size;
};
static_assert(sizeof(SizePrefix) == 16, "prefix keeps 16-byte alignment");

int processHeapTag;

void* blockAlloc(SIZE_T bytes, bool zero) {
    if (bytes > SIZE_MAX - sizeof(SizePrefix)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* raw =
        zero ? std::calloc(1, sizeof(SizePrefix) + bytes) : std::malloc(sizeof(SizePrefix) + bytes);
    if (!raw) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* prefix = static_cast<SizePrefix*>(raw);
    prefix->size = bytes;
    return prefix + 1;
}

SizePrefix* prefixOf(void* mem) {
    return static_cast<SizePrefix*>(mem) - 1;
}

void* blockRealloc(void* mem, SIZE_T bytes, bool zero) {
    if (!mem) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (bytes > SIZE_MAX - sizeof(SizePrefix)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SIZE_T old = prefixOf(mem)->size;
    void* raw = std::realloc(prefixOf(mem), sizeof(SizePrefix) + bytes);
    if (!raw) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* prefix = static_cast<SizePrefix*>(raw);
    prefix->size = bytes;
    if (zero && bytes > old) std::memset(reinterpret_cast<char*>(prefix + 1) + old, 0, bytes - old);
    return prefix + 1;
}

SIZE_T pageSize() {
    static const SIZE_T size = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
    return size;
}

} // namespace

extern "C" {

HANDLE GetProcessHeap() {
    return &processHeapTag;
}

LPVOID HeapAlloc(HANDLE, DWORD flags, SIZE_T bytes) {
    return blockAlloc(bytes, (flags & HEAP_ZERO_MEMORY) != 0);
}

LPVOID HeapReAlloc(HANDLE, DWORD flags, LPVOID mem, SIZE_T bytes) {
    return blockRealloc(mem, bytes, (flags & HEAP_ZERO_MEMORY) != 0);
}

BOOL HeapFree(HANDLE, DWORD, LPVOID mem) {
    if (mem) std::free(prefixOf(mem));
    return TRUE;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    return blockAlloc(bytes, (flags & LMEM_ZEROINIT) != 0);
}

HLOCAL LocalReAlloc(HLOCAL mem, SIZE_T bytes, UINT flags) {
    return blockRealloc(mem, bytes, (flags & LMEM_ZEROINIT) != 0);
}

HLOCAL LocalFree(HLOCAL mem) {
    if (mem) std::free(prefixOf(mem));
    return nullptr;
}

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
    if (address || size == 0 || !(type & (MEM_COMMIT | MEM_RESERVE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const SIZE_T page = pageSize();
    if (size > SIZE_MAX - 2 * page) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SIZE_T length = page + ((size + page - 1) & ~(page - 1));
    int prot = PROT_NONE;
    if (protect == PAGE_READWRITE)
        prot = PROT_READ | PROT_WRITE;
    else if (protect == PAGE_READONLY)
        prot = PROT_READ;
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY
                                     : docrt::posix::win32ErrorFromErrno(errno));
        return nullptr;
    }
    *static_cast<SIZE_T*>(base) = length;
    char* result = static_cast<char*>(base) + page;
    if (prot != (PROT_READ | PROT_WRITE)) mprotect(result, length - page, prot);
    return result;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
    if (!address || type != MEM_RELEASE || size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    char* base = static_cast<char*>(address) - pageSize();
    SIZE_T length = *reinterpret_cast<SIZE_T*>(base);
    if (munmap(base, length) != 0) {
        docrt::posix::setLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

LPVOID VirtualResizeMove(LPVOID address, SIZE_T size) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not see that mremap hands out recycled address
    // ranges and would report their earlier users as racing with the new
    // one; under it the allocator takes its allocate-copy-release path.
    (void)address;
    (void)size;
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
#endif
    const SIZE_T page = pageSize();
    if (!address || size == 0 || size > SIZE_MAX - 2 * page) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    char* base = static_cast<char*>(address) - page;
    const SIZE_T oldLength = *reinterpret_cast<SIZE_T*>(base);
    const SIZE_T length = page + ((size + page - 1) & ~(page - 1));
    void* moved = mremap(base, oldLength, length, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) {
        SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY
                                     : docrt::posix::win32ErrorFromErrno(errno));
        return nullptr;
    }
    *static_cast<SIZE_T*>(moved) = length;
    return static_cast<char*>(moved) + page;
}

} // extern "C"
