// File mappings and their views over mmap (mapping.cpp): the mapping object
// behind a mapping's HANDLE, and what the file services (files.cpp) need of
// mappings.
#pragma once

#include "platform/posix/file_objects.h"
#include "platform/posix/view_cache.h"

#include <sys/types.h>

namespace docrt::posix {

// A file mapping. It holds its own duplicate of the file's descriptor and
// lives until its handle is closed and its last view is unmapped. Its fields
// are guarded by the mapping registry's lock (mapping.cpp).
struct MappingObject final : KernelObject {
    MappingObject() : KernelObject(Kind::Mapping) {}
    int fd = -1;
    ULONGLONG size = 0;
    DWORD protect = 0; // PAGE_READONLY, PAGE_READWRITE or PAGE_WRITECOPY
    dev_t dev = 0;
    ino_t ino = 0;
    bool handleOpen = true;
    unsigned views = 0;
    ViewCache cache; // its windows (view_cache.h)
};

// Releases a mapping whose handle was closed; the object lives on while views
// of it remain.
void releaseMappingHandle(KernelObject* mapping);
// True when a live mapping of the file (dev, ino) covers bytes at or past
// `size`, so cutting the file there would pull bytes out from under a view.
bool fileMappedBeyond(dev_t dev, ino_t ino, ULONGLONG size);

} // namespace docrt::posix
