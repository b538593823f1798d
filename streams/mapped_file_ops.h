// DMappedFile's own helpers, kept out of the exported class (MappedFileOps,
// a friend of it), and the rules the two mapped-file sources share.
#pragma once

#include <docrt/mapped_file.h>

#include "platform/win32_api.h"
#include "probe/probe.h"

#include <cstdint>
#include <cstring>

namespace docrt::streams {

// The largest data size a mapped file takes on: the next granule boundary
// above it must still be a signed 64-bit size.
inline LONGLONG largestMappedSize() {
    return INT64_MAX - 2 * static_cast<LONGLONG>(probe::granule());
}

// The next multiple of G strictly above `size` (a file of k·G bytes gets
// (k + 1)·G), for 0 <= size <= largestMappedSize().
inline LONGLONG granulesAbove(LONGLONG size) {
    const LONGLONG g = probe::granule();
    return (size / g + 1) * g;
}

// GENERIC_READ, plus GENERIC_WRITE for a writable stream.
inline DWORD desiredAccess(ULONG accessFlags) {
    return (accessFlags & kStreamWrite) ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
}

// Copies inside a view: 1 to 4 bytes as direct loads and stores (3 as a
// 2-byte and a 1-byte access), longer runs through the copy routine.
inline void copySmall(void* dest, const void* src, ULONG size) {
    auto* d = static_cast<unsigned char*>(dest);
    const auto* s = static_cast<const unsigned char*>(src);
    switch (size) {
    case 0:
        return;
    case 1:
        *d = *s;
        return;
    case 2:
        std::memcpy(d, s, 2);
        return;
    case 3:
        std::memcpy(d, s, 2);
        d[2] = s[2];
        return;
    case 4:
        std::memcpy(d, s, 4);
        return;
    default:
        mki_CopyMemory(d, s, size);
    }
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

} // namespace docrt::streams
