// The steps of DIStreamBlock kept out of the exported class (IStreamBlockOps,
// declared in istream_block_ops.h): the lending buffer, the pre-filled write
// lending and the copy within the stream.
#include "streams/istream_block_ops.h"

#include "streams/stream_ops.h"

using namespace docrt;
using namespace docrt::streams;

bool IStreamBlockOps::ensureBuffer(DIStreamBlock& s, ULONG size) {
    if (s.buffer) return true;
    s.buffer = static_cast<BYTE*>(MKallocI(size, kStoreAutomatic));
    if (!s.buffer) return false;
    s.bufferCapacity = size;
    return true;
}

void IStreamBlockOps::freeBuffer(DIStreamBlock& s) {
    MKfree(s.buffer);
    s.buffer = nullptr;
    s.bufferCapacity = 0;
}

LONGLONG IStreamBlockOps::lendForWriting(DIStreamBlock& s, LONG mode, LONGLONG offset, ULONG size) {
    const LONGLONG saved = s.curPos;
    const LONGLONG sought = s.Seek(mode, offset);
    if (streamFailed(sought)) return restorePosition(s, saved, sought);
    const LONGLONG target = s.curPos;
    if (!ensureBuffer(s, size))
        return restorePosition(s, saved, makeStreamResult(kFailIOInsufficientMemory, size));
    STATSTG stat;
    mki_ZeroMemory(&stat, sizeof stat);
    const HRESULT hr = s.stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) return restorePosition(s, saved, platformFailure(hr));
    ULONG filled = 0;
    const ULONGLONG streamSize = stat.cbSize.QuadPart;
    if (static_cast<ULONGLONG>(target) < streamSize) {
        const ULONGLONG there = streamSize - static_cast<ULONGLONG>(target);
        const ULONG n = there < size ? static_cast<ULONG>(there) : size;
        const LONGLONG got = s.Read(s.buffer, n);
        if (streamFailed(got)) return restorePosition(s, saved, got);
        filled = static_cast<ULONG>(got);
    }
    // Bytes past what the IStream holds are new: zeros, never what an earlier
    // lending left in the buffer.
    mki_ZeroMemory(s.buffer + filled, size - filled);
    s.pendingPosition = target;
    s.pendingSize = size;
    s.writePending = 1;
    return size;
}

// The bytes a copy through a temporary buffer gives, taken from the stream as
// it stands after its growth; a range that overlaps its destination from
// below is copied from its end, as memmove does. The growth stays when the
// copy fails, as for any source.
LONGLONG IStreamBlockOps::copyWithin(DIStreamBlock& s, LONG mode, LONGLONG offset, LONGLONG size,
                                     LONGLONG to) {
    const LONGLONG sought = s.Seek(mode, offset);
    if (streamFailed(sought)) return sought;
    const LONGLONG from = s.curPos;
    const LONGLONG back = s.Seek(kSeekFromStart, to);
    if (streamFailed(back) || size <= 0) return streamFailed(back) ? back : 0;
    const ULONG pieceSize = static_cast<ULONG>(size < kCopyPiece ? size : kCopyPiece);
    void* piece = MKallocI(pieceSize, kStoreAutomatic);
    if (!piece) return makeStreamResult(kFailIOInsufficientMemory, static_cast<ULONG>(kCopyPiece));
    const bool backward = from < to && from + size > to;
    LONGLONG copied = 0;
    LONGLONG failure = 0;
    while (copied < size && !failure) {
        const LONGLONG left = size - copied;
        const ULONG n = static_cast<ULONG>(left < kCopyPiece ? left : kCopyPiece);
        const LONGLONG at = backward ? left - n : copied;
        LONGLONG step = s.Seek(kSeekFromStart, from + at);
        if (!streamFailed(step)) step = s.Read(piece, n);
        if (!streamFailed(step) && step < n) step = makeStreamResult(kFailIO, ClampToULong(copied));
        if (!streamFailed(step)) step = s.Seek(kSeekFromStart, to + at);
        if (!streamFailed(step)) step = s.Write(piece, n);
        if (!streamFailed(step) && step < n) step = makeStreamResult(kFailIO, ClampToULong(copied));
        if (streamFailed(step)) {
            failure = step;
        } else {
            copied += n;
        }
    }
    MKfree(piece);
    const LONGLONG end = s.Seek(kSeekFromStart, failure ? to : to + size);
    if (failure) return failure;
    return streamFailed(end) ? end : copied;
}
