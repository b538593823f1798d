// The few operating-system services the host needs beyond docrt and the C
// run-time: the temporary folder, a scratch folder of its own, looking at
// files there, and loading the library by name. docrt exports its interface
// only, not the Win32 layer it runs on under POSIX, so a host brings these.
#pragma once

#include <docrt/docrt.h>

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace host::os {

constexpr size_t kPathChars = 512;

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// Standard output without the text mode's line-break translation, so the
// transcript is byte for byte the same on every target.
inline void binaryStdout() {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

// The system's temporary folder, ending in a separator, as 8-bit text
// (ASCII, which the 16-bit forms below widen unit by unit).
inline bool tempFolder(char* out, size_t size) {
#if defined(_WIN32)
    WCHAR temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH || n + 1 > size) return false;
    for (DWORD i = 0; i <= n; ++i) {
        if (temp[i] > 0x7E) return false; // keep to paths both widths can spell
        out[i] = static_cast<char>(temp[i]);
    }
    return true;
#else
    const char* dir = getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = "/tmp";
    const size_t n = strlen(dir);
    if (n + 2 > size) return false;
    memcpy(out, dir, n + 1);
    if (out[n - 1] != '/') out[n] = '/', out[n + 1] = '\0';
    return true;
#endif
}

inline unsigned long processId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

inline bool makeFolder(const char* path) {
#if defined(_WIN32)
    return CreateDirectoryA(path, nullptr) != 0;
#else
    return mkdir(path, 0700) == 0;
#endif
}

inline bool removeFolder(const char* path) {
#if defined(_WIN32)
    return RemoveDirectoryA(path) != 0;
#else
    return rmdir(path) == 0;
#endif
}

// The size of the file at `path`, or -1 when there is none.
inline long long fileSize(const char* path) {
#if defined(_WIN32)
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
#else
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
#endif
}

inline bool fileExists(const char* path) {
    return fileSize(path) >= 0;
}

inline bool removeFile(const char* path) {
    return remove(path) == 0;
}

// Calls `visit(name, context)` for every entry of `folder` (without the
// separator at its end) except "." and "..".
typedef void (*EntryVisitor)(const char* name, void* context);
inline void listFolder(const char* folder, EntryVisitor visit, void* context) {
#if defined(_WIN32)
    char pattern[kPathChars];
    const size_t n = strlen(folder);
    if (n + 3 > sizeof pattern) return;
    memcpy(pattern, folder, n);
    memcpy(pattern + n, "\\*", 3);
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (strcmp(entry.cFileName, ".") != 0 && strcmp(entry.cFileName, "..") != 0)
            visit(entry.cFileName, context);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
#else
    DIR* dir = opendir(folder);
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            visit(entry->d_name, context);
    }
    closedir(dir);
#endif
}

// ---------------------------------------------------------------------------
// The library loaded by name, as a host that binds at run time does.
#if defined(_WIN32)
typedef HMODULE Library;
inline Library openLibrary() {
    return LoadLibraryW(L"docrt.dll");
}
inline bool hasSymbol(Library library, const char* name) {
    return GetProcAddress(library, name) != nullptr;
}
inline bool closeLibrary(Library library) {
    return FreeLibrary(library) != 0;
}
#else
typedef void* Library;
inline Library openLibrary() {
    // The program links the library, so this finds the loaded copy by name.
    return dlopen("libdocrt.so.0", RTLD_NOW | RTLD_LOCAL);
}
inline bool hasSymbol(Library library, const char* name) {
    return dlsym(library, name) != nullptr;
}
inline bool closeLibrary(Library library) {
    return dlclose(library) == 0;
}
#endif

} // namespace host::os
