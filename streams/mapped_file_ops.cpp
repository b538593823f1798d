// The steps of DMappedFile that several of its members take (MappedFileOps,
// declared in mapped_file_ops.h): opening and mapping the file, making and
// releasing the mapping, the transfer loop and the copy within the stream.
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
