// The system calls the library makes that can fail, routed through one table
// so tests can make any of them fail on demand, on every target. The table is
// internal: it is not exported to hosts. Entries hold the system's functions
// on Windows and the POSIX layer's elsewhere.
//
// Hot paths stay out of the table (the allocator's lock, raw memory routines).
// Adding a system call is one line in DOCRT_SYSCALLS:
//   X(name, failure value, kind) /* platform/posix/<source>.cpp */
// where `name` is the Win32 function (its type is taken from its
// declaration), the failure value is what the call returns when it fails,
// the comment names the POSIX layer's source that defines the function (an
// editor's go-to-definition on `calls.Name` lands on this line; on Windows
// the entry is the system's function; tests/layers/check_layers.sh checks the
// names), and the kind says how fault injection treats it:
//   Memory   obtains memory; an injected failure sets ERROR_NOT_ENOUGH_MEMORY
//   IO       any other call that can fail; fails with the error a test picks
//   Release  gives something back (a failure would only leak); never failed
//            by the fail-every-call sweeps, and not counted by them
#pragma once

#include <docrt/api.h>

#include "platform/win32_api.h"

#define DOCRT_SYSCALLS(X)                                                                          \
    X(HeapAlloc, nullptr, Memory)                   /* platform/posix/memory.cpp */                \
    X(HeapReAlloc, nullptr, Memory)                 /* platform/posix/memory.cpp */                \
    X(HeapFree, FALSE, Release)                     /* platform/posix/memory.cpp */                \
    X(LocalAlloc, nullptr, Memory)                  /* platform/posix/memory.cpp */                \
    X(LocalReAlloc, nullptr, Memory)                /* platform/posix/memory.cpp */                \
    X(LocalFree, nullptr, Release)                  /* platform/posix/memory.cpp */                \
    X(VirtualAlloc, nullptr, Memory)                /* platform/posix/memory.cpp */                \
    X(VirtualFree, FALSE, Release)                  /* platform/posix/memory.cpp */                \
    X(VirtualResizeMove, nullptr, Memory)           /* platform/posix/memory.cpp */                \
    X(OutputDebugStringA, 0, Release)               /* platform/posix/debug_output.cpp */          \
    X(CreateFileA, INVALID_HANDLE_VALUE, IO)        /* platform/posix/files.cpp */                 \
    X(CreateFileW, INVALID_HANDLE_VALUE, IO)        /* platform/posix/files.cpp */                 \
    X(CloseHandle, FALSE, Release)                  /* platform/posix/files.cpp */                 \
    X(GetFileSize, INVALID_FILE_SIZE, IO)           /* platform/posix/files.cpp */                 \
    X(SetFilePointer, INVALID_SET_FILE_POINTER, IO) /* platform/posix/files.cpp */                 \
    X(SetEndOfFile, FALSE, IO)                      /* platform/posix/files.cpp */                 \
    X(ReadFile, FALSE, IO)                          /* platform/posix/files.cpp */                 \
    X(WriteFile, FALSE, IO)                         /* platform/posix/files.cpp */                 \
    X(FlushFileBuffers, FALSE, IO)                  /* platform/posix/files.cpp */                 \
    X(CreateFileMappingA, nullptr, IO)              /* platform/posix/mapping.cpp */               \
    X(MapViewOfFile, nullptr, IO)                   /* platform/posix/mapping.cpp */               \
    X(UnmapViewOfFile, FALSE, Release)              /* platform/posix/mapping.cpp */               \
    X(FlushViewOfFile, FALSE, IO)                   /* platform/posix/mapping.cpp */               \
    X(GetTempPathW, 0, IO)                          /* platform/posix/tempfiles.cpp */             \
    X(GetTempPathA, 0, IO)                          /* platform/posix/tempfiles.cpp */             \
    X(GetTempFileNameW, 0, IO)                      /* platform/posix/tempfiles.cpp */             \
    X(GetTempFileNameA, 0, IO)                      /* platform/posix/tempfiles.cpp */             \
    X(DeleteFileW, FALSE, IO)                       /* platform/posix/files.cpp */                 \
    X(DeleteFileA, FALSE, IO)                       /* platform/posix/files.cpp */                 \
    X(FormatMessageA, 0, IO)                        /* platform/posix/messages.cpp */              \
    X(GetVersionExA, FALSE, IO)                     /* platform/posix/system_info.cpp */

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
