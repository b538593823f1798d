// Helpers shared by the mapped-file sources.
#pragma once

#include <docrt/mapped_file.h>
#include <docrt/platform.h>

#include "platform/win32_api.h"

#include <cstdint>
#include <cstring>

namespace docrt::streams {

// The allocation granularity every view starts at a multiple of.
inline ULONG granule() {
    return os_AllocationGranuality > 0 ? static_cast<ULONG>(os_AllocationGranuality) : 65536u;
}

// The largest data size a mapped file takes on: the next granule boundary
// above it must still be a signed 64-bit size.
inline LONGLONG largestMappedSize() {
    return INT64_MAX - 2 * static_cast<LONGLONG>(granule());
}

// The next multiple of G strictly above `size` (a file of k·G bytes gets
// (k + 1)·G), for 0 <= size <= largestMappedSize().
inline LONGLONG granulesAbove(LONGLONG size) {
    const LONGLONG g = granule();
    return (size / g + 1) * g;
}

// GENERIC_READ, plus GENERIC_WRITE for a writable stream.
inline DWORD desiredAccess(ULONG accessFlags) {
    return (accessFlags & kStreamWrite) ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
}

// Copies inside a view: 1 to 4 bytes as direct loads and stores (3 as a
// 2-byte and a 1-byte access), longer runs through the copy routine.
inline void copySmall(void* dest, const void* src, ULONG size) {
    auto* d = static_cast<unsigned char*>(dest);
    const auto* s = static_cast<const unsigned char*>(src);
    switch (size) {
    case 0:
        return;
    case 1:
        *d = *s;
        return;
    case 2:
        std::memcpy(d, s, 2);
        return;
    case 3:
        std::memcpy(d, s, 2);
        d[2] = s[2];
        return;
    case 4:
        std::memcpy(d, s, 4);
        return;
    default:
        mki_CopyMemory(d, s, size);
    }
}

} // namespace docrt::streams
