// Text lengths and the bounded copy of the system. A null text has length 0.
#include "platform/win32_api.h"

extern "C" {

int lstrlenA(LPCSTR text) {
    if (!text) return 0;
    int n = 0;
    while (text[n])
        ++n;
    return n;
}

int lstrlenW(LPCWSTR text) {
    if (!text) return 0;
    int n = 0;
    while (text[n])
        ++n;
    return n;
}

// Copies at most maxChars - 1 characters and always terminates (maxChars > 0).
LPSTR lstrcpynA(LPSTR dest, LPCSTR src, int maxChars) {
    if (!dest || maxChars <= 0) return dest;
    int i = 0;
    if (src)
        for (; i < maxChars - 1 && src[i]; ++i)
            dest[i] = src[i];
    dest[i] = '\0';
    return dest;
}

} // extern "C"
