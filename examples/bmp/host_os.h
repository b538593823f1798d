// The few operating-system services bmp_invert needs beyond docrt: the
// temporary folder, a uniquely named new file, deleting a file, and the
// system's last error as a facility-500 code. A host brings its own: docrt
// exports its interface only, not the Win32 layer it runs on under POSIX.
// On Windows these are the system's calls; elsewhere POSIX ones over UTF-8
// paths, with the error numbers turned into the Win32 numbers that docrt's
// facility-500 texts describe.
#pragma once

#include <docrt/docrt.h>

#if defined(_WIN32)
#else
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace host {

#if defined(_WIN32)

inline ECode lastSystemCode() {
    return docrt::osErrorCode(GetLastError());
}

// The system's temporary folder, ending in a separator; false when there is none.
inline bool tempFolder(DStringW& folder) {
    WCHAR temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return false;
    return folder.Copy(temp) >= 0;
}

// Creates a new, empty file with a unique name in `folder` (which ends in a
// separator or not) whose name starts with `prefix`; its path goes to `name`.
// 0 or the system's code.
inline ECode createUniqueFile(const WCHAR* folder, const WCHAR* prefix, DStringW& name) {
    WCHAR path[MAX_PATH];
    if (GetTempFileNameW(folder, prefix, 0, path) == 0) return lastSystemCode();
    if (name.Copy(path) < 0) {
        DeleteFileW(path);
        return docrt::kErrInsufficientMemory;
    }
    return 0;
}

// Deletes the file at `path`; 0 or the system's code.
inline ECode removeFile(const WCHAR* path) {
    return DeleteFileW(path) ? 0 : lastSystemCode();
}

#else // POSIX

// The Win32 error number of an errno value, for the errors these calls meet.
inline DWORD win32Error(int error) {
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EFBIG:
        return ERROR_FILE_TOO_LARGE;
    case EISDIR:
        return ERROR_DIRECTORY;
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

inline ECode lastSystemCode() {
    return docrt::osErrorCode(win32Error(errno));
}

// 16-bit text (UTF-16) as UTF-8 in `out`, for the system's calls.
inline bool toUtf8(const WCHAR* text, DString& out) {
    out.Empty();
    for (const WCHAR* p = text; *p; ++p) {
        unsigned long c = *p;
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (*++p - 0xDC00);
        char bytes[4];
        LONG n;
        if (c < 0x80) {
            bytes[0] = static_cast<char>(c), n = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (c >> 6)), n = 2;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | (c >> 12)), n = 3;
        } else {
            bytes[0] = static_cast<char>(0xF0 | (c >> 18)), n = 4;
        }
        for (LONG i = 1; i < n; ++i)
            bytes[i] = static_cast<char>(0x80 | ((c >> (6 * (n - 1 - i))) & 0x3F));
        if (out.Append(bytes, n) < 0) return false;
    }
    return out.GetLength() > 0 || *text == 0;
}

// UTF-8 (as the system gives it) as 16-bit text in `out`.
inline bool fromUtf8(const char* text, DStringW& out) {
    out.Empty();
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        unsigned long c = *s++;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c &= extra == 3 ? 0x07 : extra == 2 ? 0x0F : extra == 1 ? 0x1F : 0x7F;
        for (; extra > 0 && (*s & 0xC0) == 0x80; --extra)
            c = (c << 6) | (*s++ & 0x3F);
        if (c >= 0x10000) {
            if (out.Append(static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10)), 1) < 0) return false;
            c = 0xDC00 + ((c - 0x10000) & 0x3FF);
        }
        if (out.Append(static_cast<WCHAR>(c), 1) < 0) return false;
    }
    return true;
}

inline bool tempFolder(DStringW& folder) {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = "/tmp";
    DString path(dir);
    if (path.GetLength() == 0 || static_cast<const char*>(path)[path.GetLength() - 1] != '/')
        path.Append("/", 1);
    return fromUtf8(path, folder);
}

inline ECode createUniqueFile(const WCHAR* folder, const WCHAR* prefix, DStringW& name) {
    DString path, start;
    if (!toUtf8(folder, path) || !toUtf8(prefix, start)) return docrt::kErrInsufficientMemory;
    if (path.GetLength() > 0 && static_cast<const char*>(path)[path.GetLength() - 1] != '/')
        path.Append("/", 1);
    path.Append(start, -1);
    path.Append("XXXXXX", 6);
    const int fd = mkstemp(path);
    if (fd < 0) return lastSystemCode();
    close(fd);
    if (!fromUtf8(path, name)) {
        unlink(path);
        return docrt::kErrInsufficientMemory;
    }
    return 0;
}

inline ECode removeFile(const WCHAR* path) {
    DString bytes;
    if (!toUtf8(path, bytes)) return docrt::kErrInsufficientMemory;
    return unlink(bytes) == 0 ? 0 : lastSystemCode();
}

#endif

} // namespace host
