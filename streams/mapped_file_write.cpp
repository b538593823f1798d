// DMappedFile: writing, resizing, collapsing and copying into the file.
//
// The data size grows freely inside the mapping; past it the mapping is
// rebuilt one granule beyond the new data size, which extends the file. The
// file is cut back to the data size only at Close.
#include <docrt/mapped_file.h>
#include <docrt/memory.h>

#include "platform/syscalls.h"
#include "streams/mapped_file_ops.h"
#include "errors/os_error.h"

using namespace docrt;
using namespace docrt::streams;

using Ops = MappedFileOps;

namespace {

constexpr ECode kErrIOInvalidArgument =
    makeECode(kSeverityError, kFacilityIO, kCodeInvalidArgument);

} // namespace

LONGLONG DMappedFile::Write(const void* buffer, ULONG size) {
    if (!(accessFlags & kStreamWrite)) return makeStreamResult(kErrIOInvalidAccessMode);
    if (!dataPtr) {
        const LONGLONG mapped = MapViewAt(curPos);
        if (streamFailed(mapped)) return mapped;
    }
    if (size < viewLeft) {
        copySmall(dataPtr + (viewSize - viewLeft), buffer, size);
        viewLeft -= size;
        curPos += size;
        if (curPos > dataSize) dataSize = curPos;
        return size;
    }
    const LONGLONG formerData = dataSize;
    if (ClampToULong(dataSize - curPos) < size) {
        const LONGLONG grown = SetNewSize(curPos + size);
        if (streamFailed(grown)) return grown;
    }
    const LONGLONG done = Ops::transfer(*this, static_cast<BYTE*>(const_cast<void*>(buffer)), size,
                                        Ops::Direction::FromBuffer);
    // A write that failed part-way leaves the data size as it was: the bytes
    // it moved past the former data size were never acknowledged. They stay
    // in the file beyond the data size until Close cuts it.
    if (streamFailed(done) && fileHandle && dataSize > formerData) dataSize = formerData;
    return done;
}

LONGLONG DMappedFile::SetNewSize(LONGLONG size) {
    if (!(accessFlags & kStreamWrite)) return makeStreamResult(kErrIOInvalidAccessMode);
    // Close cuts the file at the data size, so it never becomes negative.
    if (size < 0 || size > largestMappedSize()) return makeStreamResult(kErrIOInvalidSeekPos);
    if (!fileHandle) return makeStreamResult(kErrIONotInitialised);
    if (size > totalSize) {
        UnMapView();
        if (mappingHandle) Ops::releaseMapping(*this);
        const LONGLONG newTotal = granulesAbove(size);
        mappingHandle = Ops::createMapping(*this, newTotal);
        if (!mappingHandle) {
            // The system refused the larger mapping (a full disk, a file
            // size limit): make the former one again and report the refusal.
            // The data size, the position and the file stay as they were, so
            // the total size never falls below the data size.
            const ECode refused = lastOSErrorCode();
            mappingHandle = Ops::createMapping(*this, totalSize);
            if (!mappingHandle) {
                const ECode error = lastOSErrorCode();
                Close();
                return makeStreamResult(error, static_cast<ULONG>(kFailIOCritical));
            }
            ownsMapping = true;
            viewSize = Ops::viewSizeAt(*this, viewStart);
            viewLeft = Ops::bytesLeftAt(*this, curPos);
            return makeStreamResult(refused, static_cast<ULONG>(kFailIOCritical));
        }
        ownsMapping = true;
        totalSize = newTotal;
        viewSize = Ops::viewSizeAt(*this, viewStart);
    }
    // Neither the mapping nor the file is shrunk here: bytes past a smaller
    // data size stay in the file, and a later growth brings them back as they
    // were, until Close cuts the file.
    dataSize = size;
    if (curPos > size) return Seek(kSeekFromStart, size);
    viewLeft = Ops::bytesLeftAt(*this, curPos);
    return size;
}

LONGLONG DMappedFile::CopyFrom(ZQIO* source, LONG mode, LONGLONG offset, LONGLONG size) {
    if (!(accessFlags & kStreamWrite)) return makeStreamResult(kErrIOInvalidAccessMode);
    if (!source) return makeStreamResult(kErrIOInvalidArgument);
    if (size > largestMappedSize() - curPos) return makeStreamResult(kErrIOInvalidSeekPos);
    const LONGLONG formerData = dataSize;
    // A failed copy leaves the data size as it was (see Write); a successful
    // one keeps the growth.
    const auto failed = [&](LONGLONG failure) {
        if (fileHandle && dataSize > formerData) dataSize = formerData;
        return failure;
    };
    if (curPos + size > dataSize) {
        const LONGLONG grown = SetNewSize(curPos + size);
        if (streamFailed(grown)) return grown;
    }

    // The source's start: its target, found without moving it for good.
    const LONGLONG sourcePos = source->GetCurPos();
    const LONGLONG moved = source->Seek(mode, offset);
    if (streamFailed(moved)) return failed(moved);
    LONGLONG from = source->GetCurPos();
    const LONGLONG back = source->Seek(kSeekFromStart, sourcePos);
    if (streamFailed(back)) return failed(back);

    if (size <= 0) return 0;
    // Reading this stream would move the view the bytes are copied into.
    if (source == this) {
        const LONGLONG copied = Ops::copyWithin(*this, from, size);
        return streamFailed(copied) ? failed(copied) : copied;
    }

    const LONGLONG start = curPos;
    LONGLONG done = 0;
    while (done < size) {
        LONGLONG failure = 0;
        if (!dataPtr) {
            const LONGLONG mapped = MapViewAt(curPos);
            if (streamFailed(mapped)) failure = mapped;
        }
        ULONG chunk = 0;
        if (!failure) {
            chunk = ClampToULong(size - done);
            if (viewLeft < chunk) chunk = viewLeft;
            if (chunk == 0) failure = makeStreamResult(kFailIO, ClampToULong(done));
        }
        if (!failure) {
            const LONGLONG got =
                source->RandomRead(dataPtr + (viewSize - viewLeft), chunk, kSeekFromStart, from);
            // The source's own failure, both halves as it gave them.
            if (streamFailed(got)) failure = got;
        }
        if (!failure) {
            const LONGLONG advanced = Seek(kSeekFromCurrent, chunk);
            if (streamFailed(advanced)) failure = advanced;
        }
        if (failure) {
            Seek(kSeekFromStart, start);
            return failed(failure);
        }
        done += chunk;
        from += chunk;
    }
    return done;
}

// The bytes a copy through a temporary buffer gives, taken from the stream as
// it stands after its growth: a range that overlaps its destination from
// below is copied from its end, as memmove does.
LONGLONG Ops::copyWithin(DMappedFile& f, LONGLONG from, LONGLONG size) {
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

LONGLONG DMappedFile::Collapse() {
    if (!(accessFlags & kStreamWrite)) return makeStreamResult(kErrIOInvalidAccessMode);
    const LONGLONG target = granulesAbove(dataSize);
    if (target < totalSize) {
        UnMapView();
        const LONGLONG former = totalSize;
        Ops::releaseMapping(*this);
        mappingHandle = Ops::createMapping(*this, target);
        if (mappingHandle) {
            totalSize = target;
        } else {
            // Shrinking is only an economy: keep the mapping as it was.
            mappingHandle = Ops::createMapping(*this, former);
            if (!mappingHandle) {
                const ECode error = lastOSErrorCode();
                Close();
                return makeStreamResult(error, static_cast<ULONG>(kFailIOCritical));
            }
        }
        ownsMapping = true;
        // Plan the view again against the new mapping size.
        Seek(kSeekFromStart, curPos);
    }
    FreeTempBuffers();
    return totalSize;
}
