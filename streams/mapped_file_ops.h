// MappedFileOps (a friend of DMappedFile): the steps that several of the
// stream's members take, kept out of the exported class. Defined in
// mapped_file_ops.cpp, but for what the stream runs on every Seek, view and
// lending call (the view-window rules, mapping a view, lending), inline at
// the end of this header so that those members compile to one body, as they
// would as members. granulesAbove is the rule of the mapping's size that both
// sources apply.
#pragma once

#include <docrt/mapped_file.h>

#include "platform/file_io.h"
#include "platform/syscalls.h"
#include "platform/win32_api.h"
#include "probe/probe.h"
#include "streams/stream_ops.h"

namespace docrt::streams {

// The next multiple of G strictly above `size` (a file of k·G bytes gets
// (k + 1)·G), for 0 <= size <= largestMappedSize().
inline LONGLONG granulesAbove(LONGLONG size) {
    const LONGLONG g = probe::granule();
    return (size / g + 1) * g;
}

// The implementation of DMappedFile behind its members. Each function works
// on the stream `f` as a member would; calls of f's virtual operations go
// through its table, as they would from a member.
struct MappedFileOps {
    enum class Direction { ToBuffer, FromBuffer };

    // Create(path, ...) once the file is opened (or refused): takes over
    // `file` and maps it with mapOpenFile, or fails with the system's code
    // and kFailIOInit when `file` is INVALID_HANDLE_VALUE.
    static LONGLONG openFile(DMappedFile& f, HANDLE file);
    // The protected Create(): with the file handle open and the access flags
    // set, reads the file size into the data size, chooses the map access
    // and page protection, makes the mapping (read-only: the file size;
    // writable: the next granule boundary above it) and plans the first
    // view at 0, unmapped. Returns the data size; on failure the stream is
    // closed (the file left uncut when its size is unknown).
    static LONGLONG mapOpenFile(DMappedFile& f);

    // Moves `size` bytes between `buffer` and the file at the position,
    // view by view, advancing the position. A failure part-way returns the
    // position to where it began; a byte no view can reach (which the
    // callers' checks against the data size rule out) ends the transfer with
    // kFailIO and the bytes moved.
    static LONGLONG transfer(DMappedFile& f, BYTE* buffer, ULONG size, Direction direction);
    // GetReadBuffer / GetWriteBuffer: lends a pointer into a freshly mapped
    // view at the target into `*lent` (null on failure), needing
    // `accessBit`; stores the outcome in `result` when given and returns it.
    static LONGLONG lend(DMappedFile& f, LONG mode, LONGLONG offset, ULONG size, LONGLONG* result,
                         ULONG accessBit, BYTE** lent);
    // CopyFrom with the stream as its own source: through a bounce buffer,
    // in the direction that keeps overlapping ranges intact.
    static LONGLONG copyWithin(DMappedFile& f, LONGLONG from, LONGLONG size);

    // A mapping of `size` bytes of the file with the stream's page
    // protection; null (with the error set) on failure or a negative size.
    static HANDLE createMapping(const DMappedFile& f, LONGLONG size);
    // Closes the mapping handle if the stream owns it and forgets it.
    static void releaseMapping(DMappedFile& f);
    // Bytes of a view starting at `start`: the rest of the mapping, at most
    // the window.
    static ULONG viewSizeAt(const DMappedFile& f, LONGLONG start);
    // Bytes of the planned view from `position`; 0 when the position lies at
    // or past its end (the end of a read-only file).
    static ULONG bytesLeftAt(const DMappedFile& f, LONGLONG position);
    // Maps `size` bytes of the file from `start` (a multiple of G) with the
    // stream's map access, once the file's size shows that it still holds
    // them: one size query per view. Null with the last error set on
    // failure: ERROR_HANDLE_EOF when the file has become shorter than the
    // view, the size query's error, ERROR_INVALID_PARAMETER for 0 bytes, or
    // the system's refusal of the view.
    static BYTE* mapView(const DMappedFile& f, LONGLONG start, ULONG size);
};

// What the stream runs on every Seek, view and lending call, inline (see the
// top of this header).

inline ULONG MappedFileOps::viewSizeAt(const DMappedFile& f, LONGLONG start) {
    const ULONG size = ClampToULong(f.totalSize - start);
    return size > f.window ? f.window : size;
}

inline ULONG MappedFileOps::bytesLeftAt(const DMappedFile& f, LONGLONG position) {
    const LONGLONG into = position - f.viewStart;
    return into >= static_cast<LONGLONG>(f.viewSize) ? 0 : f.viewSize - ClampToULong(into);
}

inline BYTE* MappedFileOps::mapView(const DMappedFile& f, LONGLONG start, ULONG size) {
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
    return static_cast<BYTE*>(sys::calls.MapViewOfFile(
        f.mappingHandle, f.mapAccess, static_cast<DWORD>(static_cast<ULONGLONG>(start) >> 32),
        static_cast<DWORD>(start), size));
}

inline LONGLONG MappedFileOps::lend(DMappedFile& f, LONG mode, LONGLONG offset, ULONG size,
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

} // namespace docrt::streams
