#include "platform/file_io.h"

#include "platform/syscalls.h"

namespace docrt::file {

namespace {
DWORD lastError() {
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_INVALID_FUNCTION;
}
} // namespace

DWORD seekTo(HANDLE file, ULONGLONG offset) {
    // One 64-bit move: the high half travels with the call, so any offset is
    // reached in one step (a 32-bit move past 4 GiB fails on Windows).
    LONG high = static_cast<LONG>(static_cast<DWORD>(offset >> 32));
    // All one bits is also the low half of a valid position: it is a failure
    // only when the last error says so.
    SetLastError(ERROR_SUCCESS);
    const DWORD low = sys::calls.SetFilePointer(file, static_cast<LONG>(static_cast<DWORD>(offset)),
                                                &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return GetLastError();
    return ERROR_SUCCESS;
}

DWORD readAt(HANDLE file, ULONGLONG offset, void* buffer, ULONG bytes, ULONG& done) {
    done = 0;
    if (DWORD error = seekTo(file, offset)) return error;
    DWORD got = 0;
    if (!sys::calls.ReadFile(file, buffer, bytes, &got, nullptr)) return lastError();
    done = got;
    return ERROR_SUCCESS;
}

DWORD writeAt(HANDLE file, ULONGLONG offset, const void* buffer, ULONG bytes) {
    if (DWORD error = seekTo(file, offset)) return error;
    DWORD put = 0;
    if (!sys::calls.WriteFile(file, buffer, bytes, &put, nullptr)) return lastError();
    return ERROR_SUCCESS;
}

DWORD sizeOf(HANDLE file, ULONGLONG& size) {
    DWORD high = 0;
    // A size whose low half is 0xFFFFFFFF is valid: only the last error tells.
    SetLastError(ERROR_SUCCESS);
    const DWORD low = sys::calls.GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return GetLastError();
    size = (static_cast<ULONGLONG>(high) << 32) | low;
    return ERROR_SUCCESS;
}

DWORD endAt(HANDLE file, ULONGLONG offset) {
    if (DWORD error = seekTo(file, offset)) return error;
    return sys::calls.SetEndOfFile(file) ? ERROR_SUCCESS : lastError();
}

} // namespace docrt::file
