// The facility-500 code of the last failed system call.
#pragma once

#include <docrt/errors.h>

#include "platform/win32_api.h"

namespace docrt {

// The facility-500 code of the calling thread's last Win32 error.
inline ECode lastOSErrorCode() {
    return osErrorCode(GetLastError());
}

// 0 for ERROR_SUCCESS, else the facility-500 code of the error number (the
// results of the positioned file I/O in platform/file_io.h).
inline ECode osResult(DWORD error) {
    return error == ERROR_SUCCESS ? 0 : osErrorCode(error);
}

} // namespace docrt
