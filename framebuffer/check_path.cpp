// _CheckPath: can a folder hold a new file opened for reading and writing?
// Answered by creating a uniquely named probe file there, opening it as a
// file-backed frame buffer opens its file, and deleting it again.
#include <docrt/mapped_framebuffer.h>

#include "platform/syscalls.h"
#include "text/wide_length.h"
#include "errors/os_error.h"

#include "framebuffer/min_max.h"

namespace {

// Characters of the name buffer: room for the folder plus what the temporary
// name adds to it (13), and never less than a full path.
ULONGLONG nameChars(LONG length) {
    const ULONGLONG n = length > 0 ? static_cast<ULONGLONG>(length) : 0;
    return docrt::fb::larger<ULONGLONG>(n + 13, MAX_PATH);
}

// The 8-bit and 16-bit system functions under one set of names.
struct Narrow {
    using Char = char;
    static int length(const char* text) { return lstrlenA(text); }
    static UINT tempName(const char* folder, char* name) {
        return docrt::sys::calls.GetTempFileNameA(folder, "kvw", 0, name);
    }
    static HANDLE open(const char* name) {
        return docrt::sys::calls.CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                             nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                             nullptr);
    }
    static bool remove(const char* name) { return docrt::sys::calls.DeleteFileA(name) != FALSE; }
};

struct Wide {
    using Char = WCHAR;
    static int length(const WCHAR* text) { return docrt::text::wideLength(text); }
    static UINT tempName(const WCHAR* folder, WCHAR* name) {
        static const WCHAR kPrefix[] = {'k', 'v', 'w', 0};
        return docrt::sys::calls.GetTempFileNameW(folder, kPrefix, 0, name);
    }
    static HANDLE open(const WCHAR* name) {
        return docrt::sys::calls.CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                             nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                             nullptr);
    }
    static bool remove(const WCHAR* name) { return docrt::sys::calls.DeleteFileW(name) != FALSE; }
};

template <class Text> ECode checkPath(const typename Text::Char* folder, LONG length) {
    using Char = typename Text::Char;
    const LONG n = length >= 1 ? length : (folder != nullptr ? Text::length(folder) : 0);
    const ULONGLONG bytes = nameChars(n) * sizeof(Char);
    auto* name =
        bytes <= 0xFFFFFFFFull
            ? static_cast<Char*>(MKallocI(static_cast<ULONG>(bytes), docrt::kStoreAutomatic))
            : nullptr;
    if (name == nullptr) return docrt::kErrInsufficientMemory;

    ECode code = 0;
    if (Text::tempName(folder, name) == 0) {
        code = docrt::lastOSErrorCode();
    } else {
        HANDLE file = Text::open(name);
        if (file == INVALID_HANDLE_VALUE || file == nullptr) {
            code = docrt::lastOSErrorCode();
        } else {
            docrt::sys::calls.CloseHandle(file);
        }
        // A probe file that cannot be deleted is left behind: say so.
        if (!Text::remove(name) && code == 0) code = docrt::lastOSErrorCode();
    }
    MKfree(name);
    return code;
}

} // namespace

ECode _CheckPath(const char* folder, LONG length) {
    return checkPath<Narrow>(folder, length);
}

ECode _CheckPath(const WCHAR* folder, LONG length) {
    return checkPath<Wide>(folder, length);
}
