// Debugger output goes to standard error (there is no debugger channel), and
// wsprintfA is the bounded print of the system: at most 1024 bytes.
#include "platform/win32_api.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

extern "C" {

void OutputDebugStringA(LPCSTR text) {
    if (!text) return;
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, 1024, format, args);
    va_end(args);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return n < 1024 ? n : 1023;
}

} // extern "C"
