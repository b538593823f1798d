// IStreamBlockOps (a friend of DIStreamBlock): the lending buffer, the
// pre-filled write lending and the copy within the stream, kept out of the
// exported class and defined in istream_block_ops.cpp; beside it, what the
// two sources share.
#pragma once

#include <docrt/istream_block.h>

namespace docrt::streams {

// The piece a CopyFrom moves at a time.
constexpr LONGLONG kCopyPiece = 16384;

// A failure of the IStream: its HRESULT in the high half, `detail` in the low.
inline LONGLONG platformFailure(HRESULT hr, ULONG detail = 0) {
    return makeStreamResult(static_cast<ECode>(hr), detail);
}

struct IStreamBlockOps {
    // Keeps the lending buffer while there is one (the callers free a smaller
    // one first); otherwise allocates one of `size` bytes. False without
    // memory.
    static bool ensureBuffer(DIStreamBlock& s, ULONG size);
    static void freeBuffer(DIStreamBlock& s);
    // GetWriteBuffer once its checks have passed: the position at the target,
    // the buffer pre-filled with the bytes the IStream has there (zeros past
    // them), the write pending. Returns `size`, or the failure with the
    // position restored.
    static LONGLONG lendForWriting(DIStreamBlock& s, LONG mode, LONGLONG offset, ULONG size);
    // CopyFrom with the stream as its own source, once the growth is done:
    // `size` bytes from the target of (mode, offset) to `to` (the position
    // the copy began at), in pieces, in the direction that keeps overlapping
    // ranges intact. Ends at `to` + `size`; a failure returns to `to`.
    static LONGLONG copyWithin(DIStreamBlock& s, LONG mode, LONGLONG offset, LONGLONG size,
                               LONGLONG to);
};

} // namespace docrt::streams
