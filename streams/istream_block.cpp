// DIStreamBlock: a stream over a host's IStream. Every member is here; the
// lending buffer, the write lending and the copy within the stream are
// IStreamBlockOps, in istream_block_ops.cpp.
//
// The IStream's seek pointer is this stream's position: Read and Write go to
// the IStream without seeking first, so every path that moves one moves the
// other, and a failure that leaves them apart seeks the IStream back.
#include <docrt/istream_block.h>

#include "streams/istream_block_ops.h"
#include "streams/stream_ops.h"
#include "memory/class_allocators.h"

#include <cstdint>

using namespace docrt;
using namespace docrt::streams;

// DIStreamBlock::operator new and delete in every allocating form (plain, nothrow, file
// and line, block type, file and line; with arrays): MKallocI(size, 255) and
// MKfree. The placement forms are inline in DOCRT_CLASS_ALLOCATORS.
DOCRT_DEFINE_CLASS_ALLOCATORS(DIStreamBlock)

namespace {

constexpr ULONG kDefaultAvailableSize = 16384;

} // namespace

DIStreamBlock::DIStreamBlock()
    : stream(nullptr), buffer(nullptr), bufferCapacity(0), availableSize(kDefaultAvailableSize),
      writePending(0), pendingSize(0), pendingPosition(0) {}

// The copy takes its own reference on the same IStream but starts without a buffer: a lending
// still pending belongs to the original, which alone flushes it.
DIStreamBlock::DIStreamBlock(const DIStreamBlock& other)
    : ZQIO(other), stream(other.stream), buffer(nullptr), bufferCapacity(0),
      availableSize(other.availableSize), writePending(0), pendingSize(0), pendingPosition(0) {
    if (stream) stream->AddRef();
}

DIStreamBlock& DIStreamBlock::operator=(const DIStreamBlock& other) {
    // Without this check Close would release the very stream that is about to be copied.
    if (this == &other) return *this;
    // Writes out this object's own pending lending and drops its reference. If both objects share
    // one IStream, the reference held by `other` keeps it alive until the AddRef below.
    Close();
    ZQIO::operator=(other);
    stream = other.stream;
    availableSize = other.availableSize;
    if (stream) stream->AddRef();
    return *this;
}

DIStreamBlock::~DIStreamBlock() {
    DIStreamBlock::Close();
}

// Writes a pending lending to the place it was lent for. The position ends just past the lent
// range: 16 bytes lent at 100 leave it at 116.
LONGLONG DIStreamBlock::FlushWriteBuffer() {
    if (!writePending) return 0;
    if (!stream) return makeStreamResult(kErrIONotInitialised);
    // Cleared before the work, because Seek and Write both begin by calling this method and would
    // recurse without end while the flag is set. It also means a failed flush is reported once and
    // not tried again.
    writePending = 0;
    // Through the table on purpose: a class derived from this one flushes
    // through its own operations; during destruction (Close from the
    // destructor) these are this class's own, which is what the flush needs.
    // NOLINTNEXTLINE(clang-analyzer-optin.cplusplus.VirtualCall)
    const LONGLONG sought = Seek(kSeekFromStart, pendingPosition);
    if (streamFailed(sought)) return sought;
    // NOLINTNEXTLINE(clang-analyzer-optin.cplusplus.VirtualCall)
    return Write(buffer, pendingSize);
}

LONGLONG DIStreamBlock::Create(IStream* s, ULONG flags) {
    Close();
    accessFlags = flags & kStreamReadWrite;
    if (accessFlags == 0) return makeStreamResult(kErrIOInvalidAccessMode);
    if (!s) return makeStreamResult(kFailIOInit);
    stream = s;
    // The object's own reference, given back by Close, so the host may release its own at any time
    // after this call.
    stream->AddRef();

    HRESULT hr;
    STATSTG stat;
    mki_ZeroMemory(&stat, sizeof stat);
    // STATFLAG_NONAME leaves out the name, which the caller would otherwise have to free.
    hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (SUCCEEDED(hr)) {
        // A size past 63 bits cannot be a stream position.
        if (stat.cbSize.QuadPart > static_cast<ULONGLONG>(INT64_MAX)) {
            Close();
            return makeStreamResult(kFailIOInit);
        }
        totalSize = static_cast<LONGLONG>(stat.cbSize.QuadPart);
        dataSize = totalSize;
        LARGE_INTEGER none;
        none.QuadPart = 0;
        ULARGE_INTEGER at;
        at.QuadPart = 0;
        // A move of 0 from the current place only asks where the IStream stands: the stream starts
        // where the host left it, not at 0.
        hr = stream->Seek(none, STREAM_SEEK_CUR, &at);
        if (SUCCEEDED(hr)) {
            curPos = static_cast<LONGLONG>(at.QuadPart);
            return dataSize;
        }
    }
    // Reached when either Stat or Seek failed; `hr` is a local, so it outlives the cleanup.
    Close();
    return platformFailure(hr);
}

LONGLONG DIStreamBlock::Seek(LONG mode, LONGLONG offset) {
    // Must come before the target is worked out: a flush can move the position and grow the data,
    // on which relative targets depend.
    const LONGLONG flushed = FlushWriteBuffer();
    if (streamFailed(flushed)) return flushed;
    if (!stream) return makeStreamResult(kErrIONotInitialised);
    const LONGLONG target = seekTarget(*this, mode, offset);
    if (streamFailed(target)) return target;
    LARGE_INTEGER to;
    to.QuadPart = target;
    ULARGE_INTEGER at;
    at.QuadPart = 0;
    const HRESULT hr = stream->Seek(to, STREAM_SEEK_SET, &at);
    if (FAILED(hr)) return platformFailure(hr);
    // The position is taken from what the IStream reports, not from what was asked.
    curPos = static_cast<LONGLONG>(at.QuadPart);
    return curPos;
}

LONGLONG DIStreamBlock::Read(void* out, ULONG size) {
    const LONGLONG flushed = FlushWriteBuffer();
    if (streamFailed(flushed)) return flushed;
    if (!stream) return makeStreamResult(kErrIONotInitialised);
    if (!(accessFlags & kStreamRead)) return makeStreamResult(kErrIOInvalidAccessMode);
    // A request past the end is refused whole, not shortened: with 100 bytes of data and the
    // position at 90, a read of 20 fails and carries the 10 available.
    const ULONG available = ClampToULong(dataSize - curPos);
    if (available < size) return makeStreamResult(kErrIOTooLargeData, available);
    ULONG got = 0;
    const HRESULT hr = stream->Read(out, size, &got);
    if (got > size) got = size; // never trust a count past the request
    // Counted before the failure check, because the IStream's pointer has moved over these bytes
    // even if the call then failed.
    curPos += got;
    if (FAILED(hr)) return platformFailure(hr, got);
    return got;
}

LONGLONG DIStreamBlock::Write(const void* in, ULONG size) {
    const LONGLONG flushed = FlushWriteBuffer();
    if (streamFailed(flushed)) return flushed;
    if (!stream) return makeStreamResult(kErrIONotInitialised);
    if (!(accessFlags & kStreamWrite)) return makeStreamResult(kErrIOInvalidAccessMode);
    // Grows the stream first when the write would pass its end: 20 bytes at position 90 of 100 set
    // the size to 110.
    if (ClampToULong(dataSize - curPos) < size) {
        const LONGLONG grown = SetNewSize(curPos + size);
        if (streamFailed(grown)) return grown;
    }
    ULONG put = 0;
    const HRESULT hr = stream->Write(in, size, &put);
    if (put > size) put = size;
    if (FAILED(hr)) {
        // The position stays; bring the IStream's seek pointer back to it.
        if (put > 0) {
            LARGE_INTEGER to;
            to.QuadPart = curPos;
            stream->Seek(to, STREAM_SEEK_SET, nullptr);
        }
        return platformFailure(hr, put);
    }
    curPos += put;
    return put;
}

const BYTE* DIStreamBlock::GetReadBuffer(LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) {
    LONGLONG outcome = FlushWriteBuffer();
    if (!streamFailed(outcome)) {
        // A buffer that is large enough is kept for reuse. One that is too small has to go here,
        // since ensureBuffer does not compare sizes.
        if (buffer && size > bufferCapacity) IStreamBlockOps::freeBuffer(*this);
        if (!stream) {
            outcome = makeStreamResult(kErrIONotInitialised);
        } else if (size > availableSize) {
            // This limit is checked for read lendings only; GetWriteBuffer does not apply it.
            outcome = makeStreamResult(kErrIOTooLargeData, availableSize);
        } else if (!(accessFlags & kStreamRead)) {
            outcome = makeStreamResult(kErrIOInvalidAccessMode);
        } else {
            // Taken after the flush, which may itself have moved the position.
            const LONGLONG saved = curPos;
            outcome = Seek(mode, offset);
            if (streamFailed(outcome)) {
                outcome = restorePosition(*this, saved, outcome);
            } else if (!IStreamBlockOps::ensureBuffer(*this, size)) {
                outcome = restorePosition(*this, saved,
                                          makeStreamResult(kFailIOInsufficientMemory, size));
            } else {
                outcome = Read(buffer, size);
                // A short read would lend bytes that are not the stream's.
                if (!streamFailed(outcome) && outcome < size)
                    outcome = makeStreamResult(kErrIOTooLargeData, static_cast<ULONG>(outcome));
                // A failed call leaves the position where it was.
                if (streamFailed(outcome)) outcome = restorePosition(*this, saved, outcome);
            }
        }
    }
    // Success is reported as a zero code with the size lent; `result` may be null.
    if (result) *result = streamFailed(outcome) ? outcome : makeStreamResult(0, size);
    return streamFailed(outcome) ? nullptr : buffer;
}

// The caller fills the returned memory after this call returns, so nothing is written to the
// IStream yet; the next flush does that.
BYTE* DIStreamBlock::GetWriteBuffer(LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) {
    LONGLONG outcome = FlushWriteBuffer();
    if (!streamFailed(outcome)) {
        if (buffer && size > bufferCapacity) IStreamBlockOps::freeBuffer(*this);
        if (!stream) {
            outcome = makeStreamResult(kErrIONotInitialised);
        } else if (!(accessFlags & kStreamWrite)) {
            outcome = makeStreamResult(kErrIOInvalidAccessMode);
        } else {
            outcome = IStreamBlockOps::lendForWriting(*this, mode, offset, size);
        }
    }
    if (result) *result = streamFailed(outcome) ? outcome : makeStreamResult(0, size);
    return streamFailed(outcome) ? nullptr : buffer;
}

LONGLONG DIStreamBlock::RandomRead(void* out, ULONG size, LONG mode, LONGLONG offset) {
    const LONGLONG flushed = FlushWriteBuffer();
    if (streamFailed(flushed)) return flushed;
    const LONGLONG saved = curPos;
    const LONGLONG sought = Seek(mode, offset);
    if (streamFailed(sought)) return restorePosition(*this, saved, sought);
    const LONGLONG got = Read(out, size);
    // The position goes back after a successful read too, so the call leaves it unchanged for the
    // caller.
    return restorePosition(*this, saved, got);
}

LONGLONG DIStreamBlock::CopyFrom(ZQIO* source, LONG mode, LONGLONG offset, LONGLONG size) {
    const LONGLONG end = size > 0 && curPos > INT64_MAX - size ? INT64_MAX : curPos + size;
    if (end > dataSize) {
        const LONGLONG grown = SetNewSize(end);
        if (streamFailed(grown)) return grown;
    }
    const LONGLONG saved = curPos;
    // Reading itself moves the position the bytes are written at.
    if (source == this) return IStreamBlockOps::copyWithin(*this, mode, offset, size, saved);
    const ULONG pieceSize = static_cast<ULONG>(size <= 0           ? 0
                                               : size < kCopyPiece ? size
                                                                   : kCopyPiece);
    const LONGLONG sourceSaved = source->GetCurPos();
    const LONGLONG sought = source->Seek(mode, offset);
    if (streamFailed(sought)) return sought;

    void* piece = MKallocI(pieceSize, kStoreAutomatic);
    if (!piece) {
        // Put the source back too: a failure never moves a caller's position.
        source->Seek(kSeekFromStart, sourceSaved);
        return makeStreamResult(kFailIOInsufficientMemory, static_cast<ULONG>(kCopyPiece));
    }
    LONGLONG copied = 0;
    LONGLONG failure = 0;
    while (copied < size) {
        const LONGLONG left = size - copied;
        const ULONG n = static_cast<ULONG>(left < kCopyPiece ? left : kCopyPiece);
        LONGLONG step = source->Read(piece, n);
        if (!streamFailed(step)) {
            const LONGLONG got = step;
            step = Write(piece, static_cast<ULONG>(got));
            if (!streamFailed(step)) {
                copied += step;
                // Fewer bytes than asked, read or written: the copy cannot go on.
                if (got < n || step < got) step = makeStreamResult(kFailIO, ClampToULong(copied));
            }
        }
        if (streamFailed(step)) {
            Seek(kSeekFromStart, saved);
            failure = step;
            break;
        }
    }
    MKfree(piece);
    const LONGLONG back = source->Seek(kSeekFromStart, sourceSaved);
    if (streamFailed(failure)) return failure;
    if (streamFailed(back)) return back;
    return copied;
}

LONGLONG DIStreamBlock::SetNewSize(LONGLONG size) {
    const LONGLONG flushed = FlushWriteBuffer();
    if (streamFailed(flushed)) return flushed;
    if (!stream) return makeStreamResult(kErrIONotInitialised);
    if (!(accessFlags & kStreamWrite)) return makeStreamResult(kErrIOInvalidAccessMode);
    // Size and position never go negative.
    if (size < 0) return makeStreamResult(kErrIOInvalidSeekPos);
    ULARGE_INTEGER newSize;
    newSize.QuadPart = static_cast<ULONGLONG>(size);
    const HRESULT hr = stream->SetSize(newSize);
    if (FAILED(hr)) return platformFailure(hr);
    // Recorded only once the IStream has accepted the size.
    dataSize = size;
    // A cut below the position pulls the position back to the new end; either way the result is
    // the new size.
    if (curPos > size) return Seek(kSeekFromStart, size);
    return size;
}

LONGLONG DIStreamBlock::Collapse() {
    return dataSize;
}

LONGLONG DIStreamBlock::FreeTempBuffers() {
    const LONGLONG flushed = FlushWriteBuffer();
    // The buffer is kept when the flush fails.
    if (!streamFailed(flushed)) IStreamBlockOps::freeBuffer(*this);
    return flushed;
}

LONGLONG DIStreamBlock::SetAvaibleSize(ULONG size) {
    availableSize = size;
    return size;
}

ULONG DIStreamBlock::GetAvaibleSize() {
    return availableSize;
}

LONGLONG DIStreamBlock::Close() {
    // Has to run before anything is cleared: the flush needs the buffer, the stream and the write
    // access bit. Its result is dropped, as Close returns the number of things it released, from 0
    // to 2.
    if (writePending && stream) FlushWriteBuffer();
    writePending = 0;
    accessFlags = 0;
    dataSize = 0;
    totalSize = 0;
    curPos = 0;
    LONGLONG released = 0;
    if (buffer) {
        IStreamBlockOps::freeBuffer(*this);
        ++released;
    }
    bufferCapacity = 0;
    if (stream) {
        stream->Release();
        stream = nullptr;
        ++released;
    }
    return released;
}

ZQIO_InternalType DIStreamBlock::GetType() {
    return iotIStreamBlock;
}

// The 32-bit layout: the added fields follow the ZQIO state at 40.
static_assert(sizeof(void*) != 4 || sizeof(DIStreamBlock) == 72, "32-bit layout");
