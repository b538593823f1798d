// The system calls the library makes that can fail, routed through one table
// so tests can make any of them fail on demand, on every target. The table is
// internal: it is not exported to hosts. Entries hold the system's functions
// on Windows and the POSIX layer's elsewhere.
//
// Hot paths stay out of the table (the allocator's lock, raw memory routines).
// Add an entry by adding one line to DOCRT_SYSCALLS: X(name), where `name` is
// the Win32 function; its type is taken from its declaration.
#pragma once

#include <docrt/api.h>

#define DOCRT_SYSCALLS(X)                                                                          \
    X(HeapAlloc)                                                                                   \
    X(HeapReAlloc)                                                                                 \
    X(HeapFree)                                                                                    \
    X(LocalAlloc)                                                                                  \
    X(LocalReAlloc)                                                                                \
    X(LocalFree)                                                                                   \
    X(VirtualAlloc)                                                                                \
    X(VirtualFree)                                                                                 \
    X(VirtualResizeMove)                                                                           \
    X(OutputDebugStringA)                                                                          \
    X(CreateFileA)                                                                                 \
    X(CreateFileW)                                                                                 \
    X(CloseHandle)                                                                                 \
    X(GetFileSize)                                                                                 \
    X(SetFilePointer)                                                                              \
    X(SetEndOfFile)                                                                                \
    X(ReadFile)                                                                                    \
    X(WriteFile)                                                                                   \
    X(FlushFileBuffers)                                                                            \
    X(CreateFileMappingA)                                                                          \
    X(MapViewOfFile)                                                                               \
    X(UnmapViewOfFile)                                                                             \
    X(FlushViewOfFile)                                                                             \
    X(GetTempPathW)                                                                                \
    X(GetTempPathA)                                                                                \
    X(GetTempFileNameW)                                                                            \
    X(GetTempFileNameA)                                                                            \
    X(DeleteFileW)                                                                                 \
    X(DeleteFileA)                                                                                 \
    X(FormatMessageA)                                                                              \
    X(GetVersionExA)

namespace docrt::sys {

struct Table {
#define DOCRT_SYSCALL_MEMBER(name) decltype(&::name) name;
    DOCRT_SYSCALLS(DOCRT_SYSCALL_MEMBER)
#undef DOCRT_SYSCALL_MEMBER
};

// The live table. Library code calls `docrt::sys::calls.Name(...)`.
extern Table calls;
// The system's own functions, for restoring entries after a test.
extern const Table defaults;

} // namespace docrt::sys
