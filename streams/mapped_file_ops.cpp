// The steps of DMappedFile that several of its members take (MappedFileOps,
// declared in mapped_file_ops.h): opening and mapping the file, the mapping
// and its views, the transfer loop, lending and the copy within the stream.
#include "streams/mapped_file_ops.h"

#include "platform/syscalls.h"
#include "streams/stream_ops.h"
#include "errors/os_error.h"
#include "platform/file_io.h"

using docrt::sys::calls;
using namespace docrt;
using namespace docrt::streams;

LONGLONG MappedFileOps::openFile(DMappedFile& f, HANDLE file) {
    if (file == INVALID_HANDLE_VALUE) {
        // The access flags stay as asked; there is no file, mapping or view.
        f.fileHandle = nullptr;
        return makeStreamResult(lastOSErrorCode(), static_cast<ULONG>(kFailIOInit));
    }
    f.fileHandle = file;
    f.ownsFile = true;
    return mapOpenFile(f);
}

LONGLONG MappedFileOps::mapOpenFile(DMappedFile& f) {
    ULONGLONG fileSize = 0;
    if (const DWORD sizeError = file::sizeOf(f.fileHandle, fileSize)) {
        const ECode error = osErrorCode(sizeError);
        // The size is unknown: close the file without cutting it, which
        // would empty a file that holds data.
        if (f.ownsFile) calls.CloseHandle(f.fileHandle);
        f.fileHandle = nullptr;
        f.Close();
        return makeStreamResult(error, static_cast<ULONG>(kFailIOInit));
    }
    f.dataSize = static_cast<LONGLONG>(fileSize);

    if (f.accessFlags == kStreamRead) {
        f.mapAccess = FILE_MAP_READ;
        f.pageProtection = PAGE_READONLY;
        f.totalSize = f.dataSize;
    } else {
        f.mapAccess = FILE_MAP_ALL_ACCESS;
        f.pageProtection = PAGE_READWRITE;
        f.totalSize = granulesAbove(f.dataSize);
    }
    f.viewSize = viewSizeAt(f, 0);
    f.mappingHandle = createMapping(f, f.totalSize);
    if (!f.mappingHandle) {
        const ECode error = lastOSErrorCode();
        f.Close();
        return makeStreamResult(error, static_cast<ULONG>(kFailIOCritical));
    }
    f.ownsMapping = true;
    f.viewStart = 0;
    f.viewLeft = f.viewSize;
    f.curPos = 0;
    f.dataPtr = nullptr;
    return f.dataSize;
}

HANDLE MappedFileOps::createMapping(const DMappedFile& f, LONGLONG size) {
    if (size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto bytes = static_cast<ULONGLONG>(size);
    return calls.CreateFileMappingA(f.fileHandle, nullptr, f.pageProtection,
                                    static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes),
                                    nullptr);
}

void MappedFileOps::releaseMapping(DMappedFile& f) {
    if (f.ownsMapping) calls.CloseHandle(f.mappingHandle);
    f.mappingHandle = nullptr;
    f.ownsMapping = false;
}

BYTE* MappedFileOps::mapView(const DMappedFile& f, LONGLONG start, ULONG size) {
    // A size of 0 would ask the system for the whole rest of the mapping.
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Only bytes the file still holds may be mapped: another process may have
    // cut it (POSIX lets it; Windows refuses while a mapping exists), and
    // touching a page past its end would kill the process (SIGBUS).
    if (f.fileHandle) {
        ULONGLONG fileSize = 0;
        if (const DWORD error = file::sizeOf(f.fileHandle, fileSize)) {
            SetLastError(error);
            return nullptr;
        }
        if (fileSize < static_cast<ULONGLONG>(start) + size) {
            SetLastError(ERROR_HANDLE_EOF);
            return nullptr;
        }
    }
    return static_cast<BYTE*>(calls.MapViewOfFile(
        f.mappingHandle, f.mapAccess, static_cast<DWORD>(static_cast<ULONGLONG>(start) >> 32),
        static_cast<DWORD>(start), size));
}

LONGLONG MappedFileOps::transfer(DMappedFile& f, BYTE* buffer, ULONG size, Direction direction) {
    const LONGLONG start = f.curPos;
    ULONG done = 0;
    while (done < size) {
        if (!f.dataPtr) {
            const LONGLONG mapped = f.MapViewAt(f.curPos);
            if (streamFailed(mapped)) return restorePosition(f, start, mapped);
        }
        const ULONG chunk = f.viewLeft < size - done ? f.viewLeft : size - done;
        if (chunk == 0) {
            const LONGLONG back = f.Seek(kSeekFromStart, start);
            if (streamFailed(back)) return back;
            return makeStreamResult(kFailIO, done);
        }
        BYTE* view = f.dataPtr + (f.viewSize - f.viewLeft);
        if (direction == Direction::ToBuffer) {
            mki_CopyMemory(buffer + done, view, chunk);
        } else {
            mki_CopyMemory(view, buffer + done, chunk);
        }
        done += chunk;
        const LONGLONG moved = f.Seek(kSeekFromCurrent, chunk);
        if (streamFailed(moved)) return restorePosition(f, start, moved);
    }
    return done;
}

LONGLONG MappedFileOps::lend(DMappedFile& f, LONG mode, LONGLONG offset, ULONG size,
                             LONGLONG* result, ULONG accessBit, BYTE** lent) {
    f.UnMapView(); // every call ends the pointer lent before
    *lent = nullptr;
    LONGLONG outcome;
    if (!(f.accessFlags & accessBit)) {
        outcome = makeStreamResult(kErrIOInvalidAccessMode);
    } else {
        const LONGLONG start = f.curPos;
        const LONGLONG moved = f.Seek(mode, offset);
        if (streamFailed(moved)) {
            outcome = restorePosition(f, start, moved);
        } else if (size > f.viewLeft) {
            outcome = restorePosition(f, start, makeStreamResult(kErrIOTooLargeData, f.viewLeft));
        } else {
            const LONGLONG mapped = f.MapViewAt(f.curPos);
            if (streamFailed(mapped)) {
                outcome = restorePosition(f, start, mapped);
            } else {
                *lent = f.dataPtr + (f.viewSize - f.viewLeft);
                outcome = makeStreamResult(0, f.viewLeft);
            }
        }
    }
    if (result) *result = outcome;
    return outcome;
}

// The bytes a copy through a temporary buffer gives, taken from the stream as
// it stands after its growth: a range that overlaps its destination from
// below is copied from its end, as memmove does.
LONGLONG MappedFileOps::copyWithin(DMappedFile& f, LONGLONG from, LONGLONG size) {
    const LONGLONG start = f.curPos;
    const ULONG piece = size < 65536 ? static_cast<ULONG>(size) : 65536u;
    auto* bounce = static_cast<BYTE*>(MKallocI(piece, kStoreAutomatic));
    if (!bounce) return makeStreamResult(kFailIOInsufficientMemory, piece);
    const bool backward = from < start && from + size > start;
    LONGLONG done = 0;
    LONGLONG failure = 0;
    while (done < size && !failure) {
        const ULONG n = size - done < piece ? static_cast<ULONG>(size - done) : piece;
        const LONGLONG at = backward ? size - done - n : done;
        LONGLONG step = f.RandomRead(bounce, n, kSeekFromStart, from + at);
        if (!streamFailed(step)) step = f.Seek(kSeekFromStart, start + at);
        if (!streamFailed(step)) step = f.Write(bounce, n);
        if (streamFailed(step)) failure = step;
        done += n;
    }
    MKfree(bounce);
    if (failure) {
        f.Seek(kSeekFromStart, start);
        return failure;
    }
    f.Seek(kSeekFromStart, start + size);
    return size;
}
