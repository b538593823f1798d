// The few operating-system services bmp_invert needs beyond docrt: the
// temporary folder, a uniquely named new file, replacing a file by another,
// deleting one, what kind of file a path names, its size, the free space of a
// folder's disk, 16-bit forms of paths, and the system's last error as a
// facility-500 code. A host brings its own: docrt exports its interface only,
// not the Win32 layer it runs on under POSIX.
//
// Paths are the program's own 8-bit text, as the command line gives it: on
// Windows in the ANSI code page (the system's "A" calls take it), elsewhere
// the file system's bytes, passed on unchanged. On POSIX the errno values are
// turned into the Win32 numbers that docrt's facility-500 texts describe.
#pragma once

#include <docrt/docrt.h>

#if !defined(_WIN32)
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace host {

// What a path names.
enum class Kind { Unknown, Regular, Folder, Other };

// The folder part of `path` with its final separator, or "." when the path
// names no folder.
inline bool folderOf(const char* path, DString& folder) {
    LONG end = -1;
    for (LONG i = 0; path[i]; ++i) {
#if defined(_WIN32)
        if (path[i] == '\\' || path[i] == '/' || path[i] == ':') end = i;
#else
        if (path[i] == '/') end = i;
#endif
    }
    if (end < 0) return folder.Copy(".", 1) >= 0;
    return folder.Copy(path, end + 1) >= 0;
}

#if defined(_WIN32)

inline ECode lastSystemCode() {
    return docrt::osErrorCode(GetLastError());
}

// The system's temporary folder, ending in a separator; false when there is none.
inline bool tempFolder(DString& folder) {
    char temp[MAX_PATH + 1];
    const DWORD n = GetTempPathA(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return false;
    return folder.Copy(temp) >= 0;
}

// Creates a new, empty file with a unique name in `folder` (which ends in a
// separator or not) whose name starts with `prefix`; its path goes to `name`.
// The file is made exclusively: an existing file is never reused. 0 or the
// system's code.
inline ECode createUniqueFile(const char* folder, const char* prefix, DString& name) {
    char path[MAX_PATH];
    if (GetTempFileNameA(folder, prefix, 0, path) == 0) return lastSystemCode();
    if (name.Copy(path) < 0) {
        DeleteFileA(path);
        return docrt::kErrInsufficientMemory;
    }
    return 0;
}

// Deletes the file at `path`; 0 or the system's code.
inline ECode removeFile(const char* path) {
    return DeleteFileA(path) ? 0 : lastSystemCode();
}

// Moves the file `from` over `to` in one step: `to` is either the old file or
// the whole new one, never anything between. 0 or the system's code (a
// read-only `to` is refused).
inline ECode replaceFile(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : lastSystemCode();
}

// The path to write when `path` is the output: the path itself.
inline bool resolveOutput(const char* path, DString& resolved) {
    return resolved.Copy(path) >= 0;
}

// 0 when `path` can be replaced (it is missing, or a file without the
// read-only attribute), otherwise the code the replacement would meet.
inline ECode checkReplaceable(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
        return docrt::osErrorCode(ERROR_ACCESS_DENIED);
    return 0;
}

inline Kind kindOf(const char* path) {
    // No access asked for: the handle only answers questions, and opening it
    // neither reads a device nor waits for a pipe's writer.
    const HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Kind::Unknown;
    Kind kind = Kind::Other;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info))
        kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder : Kind::Regular;
    CloseHandle(file);
    return kind;
}

// The size of the file at `path`; false when it cannot be read.
inline bool fileSize(const char* path, ULONGLONG& size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

// Bytes this process may still write to the disk that holds `folder`; false
// when the system cannot tell.
inline bool freeSpace(const char* folder, ULONGLONG& bytes) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExA(folder, &available, nullptr, nullptr)) return false;
    bytes = available.QuadPart;
    return true;
}

// `path` as 16-bit text (from the ANSI code page); false when it has bytes
// the code page does not define.
inline bool toWide(const char* path, DStringW& wide) {
    const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (units <= 0 || wide.SetLength(units - 1, 0) < 0) return false;
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wide, units) == units;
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

inline bool tempFolder(DString& folder) {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = "/tmp";
    if (folder.Copy(dir) < 0) return false;
    if (static_cast<const char*>(folder)[folder.GetLength() - 1] != '/')
        return folder.Append("/", 1) >= 0;
    return true;
}

// mkstemp: O_CREAT | O_EXCL, so an existing file is never reused, and mode
// 0600 while the file is being written (replaceFile gives it its final
// permissions).
inline ECode createUniqueFile(const char* folder, const char* prefix, DString& name) {
    if (name.Copy(folder) < 0) return docrt::kErrInsufficientMemory;
    if (name.GetLength() > 0 && static_cast<const char*>(name)[name.GetLength() - 1] != '/' &&
        name.Append("/", 1) < 0)
        return docrt::kErrInsufficientMemory;
    if (name.Append(prefix) < 0 || name.Append("XXXXXX", 6) < 0)
        return docrt::kErrInsufficientMemory;
    const int fd = mkstemp(name);
    if (fd < 0) {
        const ECode code = lastSystemCode();
        name.Empty();
        return code;
    }
    close(fd);
    return 0;
}

inline ECode removeFile(const char* path) {
    return unlink(path) == 0 ? 0 : lastSystemCode();
}

// Gives `from` the permissions a file at `to` should have, then renames it
// over `to` (one step: `to` is the old file or the whole new one). The
// permissions: those of the file replaced (and its owner and group where
// this process may set them); for a new file, what any new file of this
// process gets (0666 less the umask), not mkstemp's 0600.
inline ECode replaceFile(const char* from, const char* to) {
    struct stat old;
    mode_t mode;
    if (stat(to, &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 0777;
        if (chown(from, old.st_uid, old.st_gid) != 0) {
            // Only a privileged process may give a file away; the new file
            // then belongs to this process, as a file it creates would.
        }
    } else {
        const mode_t mask = umask(0); // reading the umask means setting it; the
        umask(mask);                  // program is single-threaded
        mode = 0666 & ~mask;
    }
    if (chmod(from, mode) != 0) return lastSystemCode();
    return rename(from, to) == 0 ? 0 : lastSystemCode();
}

// The path to write when `path` is the output: a symbolic link's target, so
// that the link stays and its file is replaced, as writing through the link
// would; any other path as it is.
inline bool resolveOutput(const char* path, DString& resolved) {
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char* target = realpath(path, nullptr);
        if (target != nullptr) {
            const bool copied = resolved.Copy(target) >= 0;
            std::free(target);
            return copied;
        }
    }
    return resolved.Copy(path) >= 0;
}

// 0 when `path` can be replaced: it is missing, or a file this process may
// write. A file it may only read is refused, as opening it for writing would
// be, although the folder would let it be renamed over.
inline ECode checkReplaceable(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    if (S_ISDIR(st.st_mode)) return docrt::osErrorCode(ERROR_DIRECTORY);
    return access(path, W_OK) == 0 ? 0 : lastSystemCode();
}

// stat, not open: opening a FIFO would wait for its writer.
inline Kind kindOf(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return Kind::Unknown;
    if (S_ISREG(st.st_mode)) return Kind::Regular;
    return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
}

inline bool fileSize(const char* path, ULONGLONG& size) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    size = static_cast<ULONGLONG>(st.st_size);
    return true;
}

// The reserve of the file system counts for a privileged process, which may
// use it.
inline bool freeSpace(const char* folder, ULONGLONG& bytes) {
    struct statvfs fs;
    if (statvfs(folder, &fs) != 0) return false;
    const ULONGLONG blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    bytes = blocks * fs.f_frsize;
    return true;
}

// UTF-8 (a file name as Linux programs spell it) as UTF-16; false for bytes
// that are not UTF-8, which no 16-bit path can name.
inline bool toWide(const char* path, DStringW& wide) {
    wide.Empty();
    const auto* s = reinterpret_cast<const unsigned char*>(path);
    while (*s) {
        const unsigned long lead = *s++;
        const int extra = lead < 0x80 ? 0
                          : lead >= 0xC2 && lead < 0xE0 ? 1
                          : lead >= 0xE0 && lead < 0xF0 ? 2
                          : lead >= 0xF0 && lead < 0xF5 ? 3
                                                        : -1;
        if (extra < 0) return false;
        unsigned long c = extra == 0 ? lead : lead & (0x3Fu >> extra);
        for (int i = 0; i < extra; ++i, ++s) {
            if ((*s & 0xC0) != 0x80) return false;
            c = (c << 6) | (*s & 0x3F);
        }
        const unsigned long least[4] = {0, 0x80, 0x800, 0x10000};
        if (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
        if (c >= 0x10000) {
            if (wide.Append(static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10)), 1) < 0)
                return false;
            c = 0xDC00 + ((c - 0x10000) & 0x3FF);
        }
        if (wide.Append(static_cast<WCHAR>(c), 1) < 0) return false;
    }
    return true;
}

#endif

} // namespace host
