// The system calls the library makes that can fail, routed through one table
// so tests can make any of them fail on demand, on every target. The table is
// internal: it is not exported to hosts. Entries hold the system's functions
// on Windows and the POSIX layer's elsewhere.
//
// Hot paths stay out of the table (the allocator's lock, raw memory routines).
// Adding a system call is one line in DOCRT_SYSCALLS:
//   X(name, failure value, kind)
// where `name` is the Win32 function (its type is taken from its
// declaration), the failure value is what the call returns when it fails,
// and the kind says how fault injection treats it:
//   Memory   obtains memory; an injected failure sets ERROR_NOT_ENOUGH_MEMORY
//   IO       any other call that can fail; fails with the error a test picks
//   Release  gives something back (a failure would only leak); never failed
//            by the fail-every-call sweeps, and not counted by them
#pragma once

#include <docrt/api.h>

#include "platform/win32_api.h"

#define DOCRT_SYSCALLS(X)                                                                          \
    X(HeapAlloc, nullptr, Memory)                                                                  \
    X(HeapReAlloc, nullptr, Memory)                                                                \
    X(HeapFree, FALSE, Release)                                                                    \
    X(LocalAlloc, nullptr, Memory)                                                                 \
    X(LocalReAlloc, nullptr, Memory)                                                               \
    X(LocalFree, nullptr, Release)                                                                 \
    X(VirtualAlloc, nullptr, Memory)                                                               \
    X(VirtualFree, FALSE, Release)                                                                 \
    X(VirtualResizeMove, nullptr, Memory)                                                          \
    X(OutputDebugStringA, 0, Release)                                                              \
    X(CreateFileA, INVALID_HANDLE_VALUE, IO)                                                       \
    X(CreateFileW, INVALID_HANDLE_VALUE, IO)                                                       \
    X(CloseHandle, FALSE, Release)                                                                 \
    X(GetFileSize, INVALID_FILE_SIZE, IO)                                                          \
    X(SetFilePointer, INVALID_SET_FILE_POINTER, IO)                                                \
    X(SetEndOfFile, FALSE, IO)                                                                     \
    X(ReadFile, FALSE, IO)                                                                         \
    X(WriteFile, FALSE, IO)                                                                        \
    X(FlushFileBuffers, FALSE, IO)                                                                 \
    X(CreateFileMappingA, nullptr, IO)                                                             \
    X(MapViewOfFile, nullptr, IO)                                                                  \
    X(UnmapViewOfFile, FALSE, Release)                                                             \
    X(FlushViewOfFile, FALSE, IO)                                                                  \
    X(GetTempPathW, 0, IO)                                                                         \
    X(GetTempPathA, 0, IO)                                                                         \
    X(GetTempFileNameW, 0, IO)                                                                     \
    X(GetTempFileNameA, 0, IO)                                                                     \
    X(DeleteFileW, FALSE, IO)                                                                      \
    X(DeleteFileA, FALSE, IO)                                                                      \
    X(FormatMessageA, 0, IO)                                                                       \
    X(GetVersionExA, FALSE, IO)

namespace docrt::sys {

struct Table {
// `name` is the member's own name: it cannot be parenthesised.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define DOCRT_SYSCALL_MEMBER(name, failure, kind) decltype(&::name) name;
    DOCRT_SYSCALLS(DOCRT_SYSCALL_MEMBER)
#undef DOCRT_SYSCALL_MEMBER
};

enum class Kind { Memory, IO, Release };

// The live table. Library code calls `docrt::sys::calls.Name(...)`.
extern Table calls;
// The system's own functions, for restoring entries after a test.
extern const Table& defaults;

// Fills both tables with the system's functions if that has not happened yet.
// Start-up calls it before anything else, so the table is complete before the
// first system call whatever order the platform runs initialisers in.
void install();

} // namespace docrt::sys
