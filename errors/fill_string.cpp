// ErrFillString: the bounded copy every text lookup of the registry and the
// formatting ends in. It depends on nothing else in errors/.
#include <docrt/errors.h>

#include "platform/win32_api.h"

LONG ErrFillString(char* buffer, LONG size, const char* text, LONG length) {
    LONG n = length >= 0 ? length : (text ? lstrlenA(text) : 0) + 1;
    if (!buffer) return n;
    // The caller must give room for one byte at least; with none, leave the
    // buffer alone rather than write in front of or past it.
    if (size <= 0) return 0;
    if (size < n) n = size;
    buffer[0] = '\0';
    if (text && n > 0) lstrcpynA(buffer, text, n);
    return n;
}
