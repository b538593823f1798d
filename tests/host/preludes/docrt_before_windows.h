// Forced in front of the host conformance program: docrt first, then the
// host's own full <windows.h> (no WIN32_LEAN_AND_MEAN, no NOMINMAX), whose
// parts the docrt headers must not have switched off.
#pragma once
#include <docrt/docrt.h>

#include <windows.h>

static_assert(sizeof(OPENFILENAMEW) > 0, "commdlg.h of the full <windows.h>");
static_assert(sizeof(SHELLEXECUTEINFOW) > 0, "shellapi.h of the full <windows.h>");
inline DWORD hostTicks() {
    return timeGetTime(); // mmsystem.h of the full <windows.h>
}
inline int hostLarger(int a, int b) {
    return max(a, b); // the min/max macros of the full <windows.h>
}
