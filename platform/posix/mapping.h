// File mappings and their views over mmap (mapping.cpp): what the file
// services (files.cpp) need of them.
#pragma once

#include "platform/posix/file_objects.h"

#include <sys/types.h>

namespace docrt::posix {

// Releases a mapping whose handle was closed; the object lives on while views
// of it remain.
void releaseMappingHandle(KernelObject* mapping);
// True when a live mapping of the file (dev, ino) covers bytes at or past
// `size`, so cutting the file there would pull bytes out from under a view.
bool fileMappedBeyond(dev_t dev, ino_t ino, ULONGLONG size);

} // namespace docrt::posix
