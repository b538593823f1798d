// The calling thread's last Win32 error.
#include "platform/win32_api.h"

namespace {
thread_local DWORD lastError = 0;
}

extern "C" DWORD GetLastError() {
    return lastError;
}
extern "C" void SetLastError(DWORD error) {
    lastError = error;
}
