// Transfers shared by the two memory streams. Each works on a block whose
// first `dataSize` bytes are the data, with the stream's position `pos`; the
// callers have already checked that the block exists and, where they check
// it, the access bit. All copies go through the replaceable copy routine.
#pragma once

#include <docrt/zqio.h>

#include "streams/stream_ops.h"

namespace docrt::streams {

// The bytes from `from` to the data size, as a 32-bit count.
inline ULONG bytesAvailable(LONGLONG dataSize, LONGLONG from) {
    return ClampToULong(dataSize - from);
}

// Read and Write: all or nothing at the position, which advances by `size`.
inline LONGLONG blockRead(const BYTE* block, LONGLONG& pos, LONGLONG dataSize, void* buffer,
                          ULONG size) {
    if (dataSize - pos < static_cast<LONGLONG>(size))
        return makeStreamResult(kErrIOTooLargeData, bytesAvailable(dataSize, pos));
    mki_CopyMemory(buffer, block + pos, size);
    pos += size;
    return size;
}

inline LONGLONG blockWrite(BYTE* block, LONGLONG& pos, LONGLONG dataSize, const void* buffer,
                           ULONG size) {
    if (dataSize - pos < static_cast<LONGLONG>(size))
        return makeStreamResult(kErrIOTooLargeData, bytesAvailable(dataSize, pos));
    mki_CopyMemory(block + pos, buffer, size);
    pos += size;
    return size;
}

// GetReadBuffer / GetWriteBuffer after the stream's own checks. `target` is
// the seekTarget of the request (a position or a failure). On success the position
// becomes the target and the pointer is block + target.
inline BYTE* blockLend(BYTE* block, LONGLONG& pos, LONGLONG dataSize, LONGLONG target, ULONG size,
                       LONGLONG* result) {
    LONGLONG outcome;
    BYTE* lent = nullptr;
    if (streamFailed(target)) {
        outcome = target;
    } else {
        const ULONG count = bytesAvailable(dataSize, target);
        if (size > count) {
            outcome = makeStreamResult(kErrIOTooLargeData, count);
        } else {
            pos = target;
            lent = block + target;
            outcome = makeStreamResult(0, count);
        }
    }
    if (result) *result = outcome;
    return lent;
}

// Failure result for the lending calls' early checks.
inline BYTE* lendFailure(ECode code, LONGLONG* result) {
    if (result) *result = makeStreamResult(code);
    return nullptr;
}

// RandomRead after the stream's own checks: copies at `target` (a position
// or a failure); the position does not move.
inline LONGLONG blockRandomRead(const BYTE* block, LONGLONG dataSize, LONGLONG target, void* buffer,
                                ULONG size) {
    if (streamFailed(target)) return target;
    const ULONG count = bytesAvailable(dataSize, target);
    if (size > count) return makeStreamResult(kErrIOTooLargeData, count);
    mki_CopyMemory(buffer, block + target, size);
    return size;
}

// CopyFrom with the stream as its own source, after the stream's own checks:
// RandomRead's outcome at `target` (a position or a failure), then the bytes
// moved to `to` with the move routine. The copy routine need not keep
// overlapping ranges intact (its inline short sizes do not); the move
// routine does for every size, so the result is what a copy through a
// temporary buffer gives.
inline LONGLONG blockMoveWithin(BYTE* block, LONGLONG dataSize, LONGLONG target, LONGLONG to,
                                ULONG size) {
    if (streamFailed(target)) return target;
    const ULONG count = bytesAvailable(dataSize, target);
    if (size > count) return makeStreamResult(kErrIOTooLargeData, count);
    mki_MoveMemory(block + to, block + target, size);
    return size;
}

} // namespace docrt::streams
