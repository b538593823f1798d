// The one table from errno values to Win32 error numbers.
#include "platform/posix/errno_map.h"

#include <cerrno>

namespace docrt::posix {

// The mapping is many-to-one: EMFILE and ENFILE both give ERROR_TOO_MANY_OPEN_FILES. ENOENT gives
// the missing-file error; telling a missing folder apart needs the path, which setErrorForPath in
// files.cpp has.
DWORD win32ErrorFromErrno(int err) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EAGAIN:
        return ERROR_LOCK_VIOLATION;
    case EBUSY:
        return ERROR_BUSY;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case ENOSPC:
#if defined(EDQUOT)
    // An exceeded quota counts as a full disk; the guard keeps the table building where EDQUOT is
    // not defined.
    case EDQUOT:
#endif
        return ERROR_DISK_FULL;
    case ENOSYS:
        return ERROR_CALL_NOT_IMPLEMENTED;
    case ENOTSUP:
        return ERROR_NOT_SUPPORTED;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EFBIG:
        return ERROR_FILE_TOO_LARGE;
    case EOVERFLOW:
        return ERROR_ARITHMETIC_OVERFLOW;
    case ESPIPE:
        return ERROR_SEEK;
    case EFAULT:
        return ERROR_NOACCESS;
    case EIO:
        return ERROR_WRITE_FAULT;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    // An errno value without a case still yields a nonzero error, so a failure does not read as
    // ERROR_SUCCESS.
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

void setLastErrorFromErrno(int err) {
    SetLastError(win32ErrorFromErrno(err));
}
// Reads errno on entry, so call it directly after the failed call, before another library call can
// change the value.
void setLastErrorFromErrno() {
    setLastErrorFromErrno(errno);
}

} // namespace docrt::posix
