// Length of a zero-terminated 16-bit text as the library's 16-bit routines
// count it: on platform 1 (Windows 9x family) with minor version 0 the
// library counts the units itself, everywhere else it asks lstrlenW.
#pragma once

#include <docrt/platform.h>

#include "platform/win32_api.h"

namespace docrt::text {

inline int wideLength(const WCHAR* text) {
    if (os_ver.dwPlatformId == 1 && os_ver.dwMinorVersion == 0) {
        if (!text) return 0;
        int n = 0;
        while (text[n])
            ++n;
        return n;
    }
    return lstrlenW(text);
}

} // namespace docrt::text
