// Win32 error numbers for errno values: one table used by every part of the
// POSIX layer, so a host sees the same result codes on every system.
#pragma once

#include "platform/win32_api.h"

namespace docrt::posix {

DWORD win32ErrorFromErrno(int err);

// Sets the thread's last error from `err` (default: the current errno).
void setLastErrorFromErrno(int err);
void setLastErrorFromErrno();

} // namespace docrt::posix
