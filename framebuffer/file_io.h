// Positioned transfers on the backing file of a file-backed frame buffer:
// a seek to a 64-bit offset from the start, then one read or write. Every
// call goes through the system-call table, so tests can fail any of them.
#pragma once

#include <docrt/errors.h>

#include "platform/syscalls.h"

namespace docrt::fb {

// Moves the file pointer of `file` to `offset`; 0 or the operating-system code.
inline ECode seekTo(HANDLE file, ULONGLONG offset) {
    LONG high = static_cast<LONG>(static_cast<DWORD>(offset >> 32));
    // All one bits is also the low half of a valid position: it is a failure
    // only when the last error says so.
    SetLastError(ERROR_SUCCESS);
    const DWORD low = docrt::sys::calls.SetFilePointer(
        file, static_cast<LONG>(static_cast<DWORD>(offset)), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS)
        return lastOSErrorCode();
    return 0;
}

// Reads up to `bytes` bytes at `offset` into `buffer`; `done` receives the
// number read (fewer at the end of the file). 0 or the operating-system code.
inline ECode readAt(HANDLE file, ULONGLONG offset, void* buffer, ULONG bytes, ULONG& done) {
    done = 0;
    if (ECode code = seekTo(file, offset)) return code;
    DWORD got = 0;
    if (!docrt::sys::calls.ReadFile(file, buffer, bytes, &got, nullptr)) return lastOSErrorCode();
    done = got;
    return 0;
}

// Writes `bytes` bytes from `buffer` at `offset`. 0 or the operating-system code.
inline ECode writeAt(HANDLE file, ULONGLONG offset, const void* buffer, ULONG bytes) {
    if (ECode code = seekTo(file, offset)) return code;
    DWORD put = 0;
    if (!docrt::sys::calls.WriteFile(file, buffer, bytes, &put, nullptr)) return lastOSErrorCode();
    return 0;
}

} // namespace docrt::fb
