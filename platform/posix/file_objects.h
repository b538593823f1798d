// The objects behind the HANDLEs of the file services: open files
// (FileObject, here) and file mappings (MappingObject, mapping.h). A HANDLE
// is the address of one of these; the registry knows which addresses are
// live, so a stale or foreign handle fails with ERROR_INVALID_HANDLE instead
// of being used.
#pragma once

#include "platform/win32_api.h"

#include <string>
#include <sys/types.h>

// File positions, sizes, truncation points and view offsets are 64-bit in
// every call of this layer, on any POSIX target (the build asks for
// _FILE_OFFSET_BITS=64 where off_t would be 32-bit).
static_assert(sizeof(off_t) == 8, "the POSIX layer needs 64-bit file offsets");

namespace docrt::posix {

struct KernelObject {
    enum class Kind { File, Mapping };
    explicit KernelObject(Kind k) : kind(k) {}
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    const Kind kind;
};

struct FileObject final : KernelObject {
    FileObject() : KernelObject(Kind::File) {}
    int fd = -1;
    DWORD access = 0;          // GENERIC_READ | GENERIC_WRITE as opened
    std::string deleteOnClose; // path to remove at close (FILE_FLAG_DELETE_ON_CLOSE)
};

// Adds a new object to the registry and returns its handle.
HANDLE registerObject(KernelObject* object);
// The live object of `kind` behind `handle`, or null with ERROR_INVALID_HANDLE.
KernelObject* findObject(HANDLE handle, KernelObject::Kind kind);
inline FileObject* findFile(HANDLE handle) {
    return static_cast<FileObject*>(findObject(handle, KernelObject::Kind::File));
}
// Takes the object out of the registry (null with ERROR_INVALID_HANDLE).
KernelObject* unregisterObject(HANDLE handle);

} // namespace docrt::posix
