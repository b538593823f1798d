// Positioned file I/O over the system-call table: the one place that knows
// how Win32 moves a file pointer to a 64-bit offset and reads a file's size.
// Every call returns 0 or the Win32 error number of the step that failed.
#pragma once

#include "platform/win32_api.h"

namespace docrt::file {

// Moves the file pointer of `file` to `offset` from the start.
DWORD seekTo(HANDLE file, ULONGLONG offset);
// Reads up to `bytes` bytes at `offset` into `buffer`; `done` receives the
// number read (fewer at the end of the file).
DWORD readAt(HANDLE file, ULONGLONG offset, void* buffer, ULONG bytes, ULONG& done);
// Writes `bytes` bytes from `buffer` at `offset`.
DWORD writeAt(HANDLE file, ULONGLONG offset, const void* buffer, ULONG bytes);
// The file's length in bytes.
DWORD sizeOf(HANDLE file, ULONGLONG& size);
// Makes `offset` the end of the file (cutting or extending it). When the
// pointer cannot be moved, nothing is cut.
DWORD endAt(HANDLE file, ULONGLONG offset);

} // namespace docrt::file
