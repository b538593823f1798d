// Files over POSIX descriptors: CreateFileA/W, CloseHandle, the size and the
// file pointer, transfers, and deletion. 8-bit paths reach the system as the
// bytes given, 16-bit ones as UTF-8 (paths.h).
//
// Share modes become flock() locks taken before anything is truncated (see
// win32_api.h). The read-only attribute is a file without write permission
// bits; it is honoured explicitly so the superuser sees the same refusals.
#include "platform/posix/errno_map.h"
#include "platform/posix/file_objects.h"
#include "platform/posix/mapping.h"
#include "platform/posix/paths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__) && defined(__x86_64__)
#include <sys/syscall.h>
#endif

namespace docrt::posix {

namespace {

// The attributes of an open file. On x86-64 Linux this calls the kernel's
// fstat directly (its structure is the C library's there): the C library's
// fstat goes through fstatat with an empty path, which the kernel copies in
// and checks first, some 45 ns of a 330 ns call. The mapped-file stream asks
// for the size once for every view it maps.
int statOpen(int fd, struct stat& st) {
#if defined(__linux__) && defined(__x86_64__)
    // syscall() returns -1 and sets errno on failure just as fstat does, so callers handle both
    // branches alike.
    return static_cast<int>(::syscall(SYS_fstat, fd, &st));
#else
    return ::fstat(fd, &st);
#endif
}

// True only when owner, group and others all lack the write bit: 0444 is read-only, 0464 is not.
bool readOnlyAttribute(const struct stat& st) {
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// ENOENT means a missing file or a missing folder on the way to it; Win32
// tells the two apart.
DWORD missingError(const std::string& path) {
    // Examples: "x" has no slash, so only the file can be missing; "/x" checks "/"; "a/b/x" checks
    // "a/b" and gives ERROR_PATH_NOT_FOUND when that is absent or is not a folder.
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

// Only ENOENT is ambiguous and costs the extra look at the folder; other errno values go straight
// through the shared table.
void setErrorForPath(int err, const std::string& path) {
    if (err == ENOENT) {
        SetLastError(missingError(path));
    } else {
        setLastErrorFromErrno(err);
    }
}

// The flock() mode standing for a share mode, 0 for none (see win32_api.h).
int shareLock(DWORD access, DWORD share) {
    // The order of the tests matters: FILE_SHARE_WRITE means no lock, even without
    // FILE_SHARE_READ. With FILE_SHARE_READ alone, two readers both get LOCK_SH and coexist, while
    // a writer gets LOCK_EX and conflicts with either kind of lock.
    if (share & FILE_SHARE_WRITE) return 0;
    if (!(share & FILE_SHARE_READ)) return LOCK_EX;
    return (access & (GENERIC_WRITE | GENERIC_ALL)) ? LOCK_EX : LOCK_SH;
}

int openFlags(DWORD access) {
    const bool read = access & (GENERIC_READ | GENERIC_ALL);
    const bool write = access & (GENERIC_WRITE | GENERIC_ALL);
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK; // no blocking on a FIFO
    if (read && write) {
        flags |= O_RDWR;
    } else if (write) {
        flags |= O_WRONLY;
    } else {
        // An access of 0 also opens read-only, because POSIX has no mode without access; ReadFile
        // still refuses such a handle, since the recorded access has no GENERIC_READ.
        flags |= O_RDONLY;
    }
    return flags;
}

// Opens in a fixed order: descriptor, type and read-only checks, share lock, truncation, then
// registration. An existing file is not emptied until the checks and the lock attempt are behind
// it.
HANDLE openFile(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                DWORD attributes) {
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Expanding GENERIC_ALL here lets the later checks test only the read and write bits.
    if (access & GENERIC_ALL) access |= GENERIC_READ | GENERIC_WRITE;
    const bool writing = access & GENERIC_WRITE;
    const int flags = openFlags(access);
    // The mode applies only to a file created here, and the process umask still trims it: 0666
    // under umask 022 becomes 0644.
    const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

    int fd = -1;
    bool created = false;
    // CREATE_ALWAYS and OPEN_ALWAYS must know whether the file was there, so
    // they alternate between opening and creating exclusively until one holds.
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        if (disposition == CREATE_NEW) {
            fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
            created = fd >= 0;
            break;
        }
        if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
            fd = ::open(path.c_str(), flags);
            break;
        }
        // If the file vanishes before the open or appears before the exclusive create, the next
        // round tries again. A dangling symbolic link fails both ways each time, so after eight
        // rounds errno is EEXIST and the call ends with ERROR_FILE_EXISTS.
        fd = ::open(path.c_str(), flags);
        if (fd >= 0 || errno != ENOENT) break;
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
        created = fd >= 0;
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        setErrorForPath(errno, path);
        return INVALID_HANDLE_VALUE;
    }
    // Common exit once a descriptor exists. Callers translate errno into the argument before close
    // and unlink can overwrite it, and a file created by this call is removed again.
    const auto fail = [&](DWORD error) {
        ::close(fd);
        if (created) ::unlink(path.c_str());
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    };
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    struct stat st;
    if (statOpen(fd, st) != 0) return fail(win32ErrorFromErrno(errno));
    if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
    const bool truncating =
        !created && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
    // A file just created is exempt: with FILE_ATTRIBUTE_READONLY it has mode 0444, yet its
    // creator must still be able to write through this handle.
    if (!created && (writing || truncating) && readOnlyAttribute(st)) {
        return fail(ERROR_ACCESS_DENIED);
    }

    // LOCK_NB turns a conflict into an immediate ERROR_SHARING_VIOLATION instead of a wait. The
    // lock belongs to the open descriptor, so it needs no explicit unlock when the file is closed.
    if (const int lock = shareLock(access, share)) {
        if (::flock(fd, lock | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            return fail(ERROR_SHARING_VIOLATION);
        }
        // Other flock failures (a file system without locks): open unlocked.
    }
    // Devices and pipes have no length to cut, so they are skipped. ftruncate needs a writable
    // descriptor; TRUNCATE_EXISTING or CREATE_ALWAYS without write access therefore truncates by
    // path.
    if (truncating && S_ISREG(st.st_mode)) {
        const int rc = writing ? ::ftruncate(fd, 0) : ::truncate(path.c_str(), 0);
        if (rc != 0) return fail(win32ErrorFromErrno(errno));
    }

    auto* file = new FileObject;
    file->fd = fd;
    file->access = access & (GENERIC_READ | GENERIC_WRITE);
    if (attributes & FILE_FLAG_DELETE_ON_CLOSE) file->deleteOnClose = path;
    // A successful open can leave ERROR_ALREADY_EXISTS as the last error; callers must judge
    // success by the handle and use this value only to learn whether the file was there.
    const bool existed = !created && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return registerObject(file);
}

BOOL deletePath(const std::string& path) {
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    struct stat st;
    // lstat looks at a symbolic link itself, matching unlink, which removes the link and not its
    // target.
    if (::lstat(path.c_str(), &st) != 0) {
        setErrorForPath(errno, path);
        return FALSE;
    }
    // unlink depends on the folder's permissions and not on the file's, so without this test a
    // read-only file could be deleted.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && readOnlyAttribute(st))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlink(path.c_str()) != 0) {
        setErrorForPath(errno, path);
        return FALSE;
    }
    return TRUE;
}

// The checks ReadFile and WriteFile share: a file handle, no overlapped
// transfer, a buffer for a nonzero count, and the access the transfer needs.
// Null, with the last error set, when one fails.
FileObject* transferFile(HANDLE handle, LPCVOID buffer, DWORD bytes, LPDWORD done,
                         LPOVERLAPPED overlapped, DWORD access) {
    // Cleared before any check, so a refused transfer reports 0 bytes.
    if (done) *done = 0;
    FileObject* file = findFile(handle);
    if (!file) return nullptr;
    if (overlapped || (!buffer && bytes)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!(file->access & access)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return file;
}

} // namespace

} // namespace docrt::posix

using namespace docrt::posix;

// The security attributes and the template handle are ignored. The flags argument carries both
// attributes and FILE_FLAG_ bits, and openFile picks out the ones it knows.
extern "C" HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                              DWORD disposition, DWORD flags, HANDLE) {
    std::string native;
    if (!pathFromNarrow(path, native)) return INVALID_HANDLE_VALUE;
    return openFile(native, access, share, disposition, flags);
}

extern "C" HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                              DWORD disposition, DWORD flags, HANDLE) {
    std::string native;
    if (!pathFromWide(path, native)) return INVALID_HANDLE_VALUE;
    return openFile(native, access, share, disposition, flags);
}

extern "C" BOOL CloseHandle(HANDLE handle) {
    // The handle leaves the registry before its object is torn down, so a second close finds
    // nothing and returns FALSE.
    KernelObject* object = unregisterObject(handle);
    if (!object) return FALSE;
    if (object->kind == KernelObject::Kind::Mapping) {
        // A mapping is handed over whole and must not be deleted here; only file objects are freed
        // below.
        releaseMappingHandle(object);
        return TRUE;
    }
    auto* file = static_cast<FileObject*>(object);
    // POSIX allows removing the name of an open file, so the name goes while the descriptor, and
    // any lock on it, is still held.
    if (!file->deleteOnClose.empty()) ::unlink(file->deleteOnClose.c_str());
    ::close(file->fd);
    delete file;
    return TRUE;
}

// Returns the low 32 bits and stores the high ones if asked: 5 GiB is 0x140000000, so high is 1
// and the result 0x40000000. A low half of 0xFFFFFFFF equals INVALID_FILE_SIZE, which is why
// success also clears the last error.
extern "C" DWORD GetFileSize(HANDLE handle, LPDWORD high) {
    FileObject* file = findFile(handle);
    if (!file) return INVALID_FILE_SIZE;
    struct stat st;
    if (statOpen(file->fd, st) != 0) {
        setLastErrorFromErrno();
        return INVALID_FILE_SIZE;
    }
    const auto size = static_cast<ULONGLONG>(st.st_size);
    if (high) *high = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

extern "C" DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG high, DWORD method) {
    FileObject* file = findFile(handle);
    if (!file) return INVALID_SET_FILE_POINTER;
    // Without a high part the distance is a signed 32-bit value, so -16 moves back 16 bytes.
    LONGLONG move = distance;
    if (high) {
        // With a high part the low half is unsigned; the DWORD cast stops its sign from spilling
        // upwards. High 0 with low -1 means 4294967295 forward, high -1 with low -16 means 16
        // back.
        move = static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*high)) << 32) |
                                     static_cast<DWORD>(distance));
    }
    LONGLONG base;
    if (method == FILE_BEGIN) {
        base = 0;
    } else if (method == FILE_CURRENT) {
        base = ::lseek(file->fd, 0, SEEK_CUR);
    } else if (method == FILE_END) {
        struct stat st;
        // Taking the end from the file size leaves the position untouched, so a move rejected
        // below changes nothing.
        base = statOpen(file->fd, st) == 0 ? static_cast<LONGLONG>(st.st_size) : -1;
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (base < 0) {
        setLastErrorFromErrno();
        return INVALID_SET_FILE_POINTER;
    }
    LONGLONG target;
    if (__builtin_add_overflow(base, move, &target)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // From base 100, a move of -101 gives -1 and is refused. A target past the end is accepted;
    // the file does not grow until something is written there or SetEndOfFile is called.
    if (target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    if (::lseek(file->fd, static_cast<off_t>(target), SEEK_SET) < 0) {
        setLastErrorFromErrno();
        return INVALID_SET_FILE_POINTER;
    }
    if (high) *high = static_cast<LONG>(static_cast<ULONGLONG>(target) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<ULONGLONG>(target));
}

// The current file pointer becomes the new length, so callers position it with SetFilePointer
// first; the file may shrink or grow.
extern "C" BOOL SetEndOfFile(HANDLE handle) {
    FileObject* file = findFile(handle);
    if (!file) return FALSE;
    if (!(file->access & GENERIC_WRITE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const off_t end = ::lseek(file->fd, 0, SEEK_CUR);
    struct stat st;
    if (end < 0 || statOpen(file->fd, st) != 0) {
        setLastErrorFromErrno();
        return FALSE;
    }
    // Only shrinking can pull pages out from under a view, where touching them would raise SIGBUS.
    // The lookup goes by device and inode, so it does not depend on which handle or path reached
    // the file.
    if (end < st.st_size && fileMappedBeyond(st.st_dev, st.st_ino, static_cast<ULONGLONG>(end))) {
        SetLastError(ERROR_USER_MAPPED_FILE);
        return FALSE;
    }
    if (::ftruncate(file->fd, end) != 0) {
        setLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytes, LPDWORD done,
                         LPOVERLAPPED overlapped) {
    FileObject* file = transferFile(handle, buffer, bytes, done, overlapped, GENERIC_READ);
    if (!file) return FALSE;
    DWORD total = 0;
    // One read may return less than asked, so the loop goes on until the count is met or the end
    // is reached. Asking for 100 bytes with 60 left succeeds with 60; at the end it succeeds with
    // 0.
    while (total < bytes) {
        const ssize_t n = ::read(file->fd, static_cast<char*>(buffer) + total, bytes - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            setLastErrorFromErrno();
            // Bytes read before the error are still reported, as the file position has already
            // moved past them.
            if (done) *done = total;
            return FALSE;
        }
        if (n == 0) break;
        total += static_cast<DWORD>(n);
    }
    if (done) *done = total;
    return TRUE;
}

extern "C" BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytes, LPDWORD done,
                          LPOVERLAPPED overlapped) {
    FileObject* file = transferFile(handle, buffer, bytes, done, overlapped, GENERIC_WRITE);
    if (!file) return FALSE;
    DWORD total = 0;
    while (total < bytes) {
        const ssize_t n =
            ::write(file->fd, static_cast<const char*>(buffer) + total, bytes - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that accepts nothing sets no errno and would make this loop spin, so it is
            // reported as a full disk.
            setLastErrorFromErrno(n < 0 ? errno : ENOSPC);
            if (done) *done = total;
            return FALSE;
        }
        total += static_cast<DWORD>(n);
    }
    if (done) *done = total;
    return TRUE;
}

extern "C" BOOL FlushFileBuffers(HANDLE handle) {
    FileObject* file = findFile(handle);
    if (!file) return FALSE;
    // fsync returns once the system has passed the data to the device, so this call can be slow.
    if (::fsync(file->fd) != 0) {
        setLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

// Differs from DeleteFileW only in how the path is converted; the rules for refusing a deletion
// live in deletePath.
extern "C" BOOL DeleteFileA(LPCSTR path) {
    std::string native;
    if (!pathFromNarrow(path, native)) return FALSE;
    return deletePath(native);
}

extern "C" BOOL DeleteFileW(LPCWSTR path) {
    std::string native;
    if (!pathFromWide(path, native)) return FALSE;
    return deletePath(native);
}
