// DMappedFile: a stream over a file on disk through one mapped view at a
// time. Every member is here; the steps several of them share (opening, the
// mapping and its views, the transfer loop, lending) are MappedFileOps, in
// mapped_file_ops.cpp.
#include <docrt/mapped_file.h>

#include "platform/syscalls.h"
#include "streams/mapped_file_ops.h"
#include "streams/stream_ops.h"
#include "errors/os_error.h"
#include "platform/file_io.h"
#include "memory/class_allocators.h"

#include <cstdint>
#include <cstring>

using docrt::sys::calls;
using namespace docrt;
using namespace docrt::streams;

namespace {

constexpr ECode kErrIOInvalidArgument =
    makeECode(kSeverityError, kFacilityIO, kCodeInvalidArgument);

// GENERIC_READ, plus GENERIC_WRITE for a writable stream.
inline DWORD desiredAccess(ULONG accessFlags) {
    return (accessFlags & kStreamWrite) ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
}

// The largest data size a mapped file takes on: the next granule boundary
// above it must still be a signed 64-bit size.
inline LONGLONG largestMappedSize() {
    return INT64_MAX - 2 * static_cast<LONGLONG>(probe::granule());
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

} // namespace

// DMappedFile::operator new and delete in every allocating form (plain, nothrow, file
// and line, block type, file and line; with arrays): MKallocI(size, 255) and
// MKfree. The placement forms are inline in DOCRT_CLASS_ALLOCATORS.
DOCRT_DEFINE_CLASS_ALLOCATORS(DMappedFile)

DMappedFile::DMappedFile()
    : viewStart(0), viewSize(0), window(2 * probe::granule()), mapAccess(0), pageProtection(0),
      fileHandle(nullptr), mappingHandle(nullptr), viewLeft(0), ownsFile(false),
      ownsMapping(false) {}

// A copy borrows the handles and plans the same view, which it maps itself
// when it needs it: two objects never unmap the same view or close the same
// handle.
DMappedFile::DMappedFile(const DMappedFile& other)
    : ZQIO(other), viewStart(other.viewStart), viewSize(other.viewSize), window(other.window),
      mapAccess(other.mapAccess), pageProtection(other.pageProtection),
      fileHandle(other.fileHandle), mappingHandle(other.mappingHandle), viewLeft(other.viewLeft),
      ownsFile(false), ownsMapping(false) {
    // Drops whatever pointer the base copy brought over; that view belongs to `other`.
    dataPtr = nullptr;
}

DMappedFile& DMappedFile::operator=(const DMappedFile& other) {
    // Assigning an object to itself would otherwise close its own file.
    if (this == &other) return *this;
    Close();
    ZQIO::operator=(other);
    dataPtr = nullptr;
    viewStart = other.viewStart;
    viewSize = other.viewSize;
    window = other.window;
    mapAccess = other.mapAccess;
    pageProtection = other.pageProtection;
    fileHandle = other.fileHandle;
    mappingHandle = other.mappingHandle;
    viewLeft = other.viewLeft;
    // The handles are only borrowed, so they stay usable just as long as their owner keeps them
    // open. Close on this object forgets them without closing them.
    ownsFile = false;
    ownsMapping = false;
    return *this;
}

DMappedFile::~DMappedFile() {
    DMappedFile::Close();
}

ZQIO_InternalType DMappedFile::GetType() {
    return iotMappedFile;
}

// ---------------------------------------------------------------------------
// Opening and closing.

LONGLONG DMappedFile::Create(const char* path, ULONG disposition, ULONG flags) {
    Close();
    accessFlags = flags & kStreamReadWrite;
    if (!accessFlags) return makeStreamResult(kErrIOInvalidAccessMode);
    if (accessFlags & kStreamWrite) accessFlags |= kStreamRead;
    return MappedFileOps::openFile(*this, calls.CreateFileA(path, desiredAccess(accessFlags),
                                                            FILE_SHARE_READ, nullptr, disposition,
                                                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

LONGLONG DMappedFile::Create(const WCHAR* path, ULONG disposition, ULONG flags) {
    Close();
    accessFlags = flags & kStreamReadWrite;
    if (!accessFlags) return makeStreamResult(kErrIOInvalidAccessMode);
    if (accessFlags & kStreamWrite) accessFlags |= kStreamRead;
    return MappedFileOps::openFile(*this, calls.CreateFileW(path, desiredAccess(accessFlags),
                                                            FILE_SHARE_READ, nullptr, disposition,
                                                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

LONGLONG DMappedFile::Create() {
    return MappedFileOps::mapOpenFile(*this);
}

namespace {

// Closes `file` and opens `path` again for reading and writing; when that is
// refused, opens it again with the access it had (`former`) and reports
// "Invalid access mode" with the refusal's code.
template <typename Char>
LONGLONG reopenWritable(DMappedFile& file, ULONG former, const Char* path) {
    // Closing comes first because the present handle does not share write access, so a second
    // opening for writing would be refused. `former` is a copy, as Close clears the flags. The
    // position starts again at 0.
    file.Close();
    const LONGLONG writable = file.Create(path, OPEN_EXISTING, kStreamReadWrite);
    if (!streamFailed(writable)) return writable;
    // If this fails too, the object is left without a file.
    const LONGLONG again = file.Create(path, OPEN_EXISTING, former);
    if (streamFailed(again)) return again;
    return makeStreamResult(kErrIOInvalidAccessMode,
                            static_cast<ULONG>(streamResultCode(writable)));
}

} // namespace

LONGLONG DMappedFile::ReopenFileForWriting(const char* path) {
    // A file that is already writable is left alone and the path is not looked at; a real
    // reopening returns the data size instead of 0.
    if (accessFlags & kStreamWrite) return 0;
    return reopenWritable(*this, accessFlags, path);
}

LONGLONG DMappedFile::ReopenFileForWriting(const WCHAR* path) {
    if (accessFlags & kStreamWrite) return 0;
    return reopenWritable(*this, accessFlags, path);
}

LONGLONG DMappedFile::Close() {
    LONGLONG count = 0;
    if (dataPtr) {
        calls.UnmapViewOfFile(dataPtr);
        dataPtr = nullptr;
        count = 1;
    }
    if (mappingHandle) {
        MappedFileOps::releaseMapping(*this);
        ++count;
    }
    if (fileHandle) {
        if (ownsFile) {
            if (accessFlags & kStreamWrite) {
                // Cut the file at the data size; the mapping is gone, so the
                // system allows it. If the file pointer cannot be moved the
                // file is left as it is: cutting at another offset would lose
                // data.
                file::endAt(fileHandle, static_cast<ULONGLONG>(dataSize));
            }
            calls.CloseHandle(fileHandle);
        }
        fileHandle = nullptr;
        ++count;
    }
    ownsFile = false;
    dataSize = 0;
    viewStart = 0;
    curPos = 0;
    pageProtection = 0;
    mapAccess = 0;
    viewSize = 0;
    accessFlags = 0;
    viewLeft = 0;
    return count;
}

// ---------------------------------------------------------------------------
// The view window.

LONGLONG DMappedFile::GetMapStart(LONGLONG position) {
    const LONGLONG g = probe::granule();
    LONGLONG start = (position / g) * g;
    if (totalSize - start <= g && start > 0) start -= g;
    return start;
}

LONGLONG DMappedFile::MapViewAt(LONGLONG position) {
    const LONGLONG start = GetMapStart(position);
    const ULONG size = MappedFileOps::viewSizeAt(*this, start);
    dataPtr = MappedFileOps::mapView(*this, start, size);
    if (!dataPtr) return makeStreamResult(lastOSErrorCode(), static_cast<ULONG>(kFailIO));
    viewStart = start;
    viewSize = size;
    viewLeft = MappedFileOps::bytesLeftAt(*this, position);
    return viewLeft;
}

// Leaves the plan fields alone, so the position stays valid and the next access can map the view
// again.
void DMappedFile::UnMapView() {
    if (dataPtr) {
        calls.UnmapViewOfFile(dataPtr);
        dataPtr = nullptr;
    }
}

LONGLONG DMappedFile::FreeTempBuffers() {
    UnMapView();
    return 0;
}

ULONG DMappedFile::GetAvaibleSize() {
    return window - probe::granule();
}

LONGLONG DMappedFile::SetAvaibleSize(ULONG size) {
    const ULONG g = probe::granule();
    if (size == 0) size = 1;
    // Rounded up to whole granules, and small enough that G + avail fits.
    const ULONG largest = (0xFFFFFFFFu / g - 1) * g;
    const ULONG avail = size > largest ? largest : ((size - 1) / g + 1) * g;
    UnMapView();
    const ULONG formerSize = viewSize;
    ULONG newSize = ClampToULong(totalSize - viewStart);
    if (newSize > g + avail) newSize = g + avail;
    const auto mapAt = [&](ULONG bytes) { return MappedFileOps::mapView(*this, viewStart, bytes); };
    dataPtr = mapAt(newSize);
    if (!dataPtr) {
        const DWORD error = GetLastError();
        dataPtr = mapAt(formerSize);
        if (!dataPtr) {
            const ECode second = lastOSErrorCode();
            Close();
            return makeStreamResult(second, static_cast<ULONG>(kFailIOCritical));
        }
        return makeStreamResult(kFailIO, error);
    }
    viewSize = newSize;
    window = g + avail;
    if (curPos - viewStart < static_cast<LONGLONG>(viewSize)) {
        viewLeft = viewSize - static_cast<ULONG>(curPos - viewStart);
    } else {
        const LONGLONG moved = Seek(kSeekFromStart, curPos);
        if (streamFailed(moved)) return moved;
    }
    return avail;
}

// ---------------------------------------------------------------------------
// Seeking, reading and lending.

LONGLONG DMappedFile::Seek(LONG mode, LONGLONG offset) {
    const LONGLONG target = seekTarget(*this, mode, offset);
    if (streamFailed(target)) return target;
    const LONGLONG start = GetMapStart(target);
    if (start != viewStart) UnMapView();
    viewStart = start;
    viewSize = MappedFileOps::viewSizeAt(*this, start);
    curPos = target;
    viewLeft = MappedFileOps::bytesLeftAt(*this, target);
    return target;
}

LONGLONG DMappedFile::Read(void* buffer, ULONG size) {
    if (!dataPtr) {
        const LONGLONG mapped = MapViewAt(curPos);
        if (streamFailed(mapped)) return mapped;
    }
    if (size < viewLeft && curPos + size <= dataSize) {
        copySmall(buffer, dataPtr + (viewSize - viewLeft), size);
        viewLeft -= size;
        curPos += size;
        return size;
    }
    if (!(accessFlags & kStreamRead)) return makeStreamResult(kErrIOInvalidAccessMode);
    const ULONG available = ClampToULong(dataSize - curPos);
    if (available < size) return makeStreamResult(kErrIOTooLargeData, available);
    return MappedFileOps::transfer(*this, static_cast<BYTE*>(buffer), size,
                                   MappedFileOps::Direction::ToBuffer);
}

LONGLONG DMappedFile::RandomRead(void* buffer, ULONG size, LONG mode, LONGLONG offset) {
    const LONGLONG start = curPos;
    const LONGLONG moved = Seek(mode, offset);
    if (streamFailed(moved)) return restorePosition(*this, start, moved);
    const LONGLONG got = Read(buffer, size);
    if (streamFailed(got)) return restorePosition(*this, start, got);
    // After a successful read the position stays just past the bytes read; only a failure takes it
    // back.
    return got;
}

const BYTE* DMappedFile::GetReadBuffer(LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) {
    BYTE* lent;
    MappedFileOps::lend(*this, mode, offset, size, result, kStreamRead, &lent);
    return lent;
}

BYTE* DMappedFile::GetWriteBuffer(LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) {
    BYTE* lent;
    MappedFileOps::lend(*this, mode, offset, size, result, kStreamWrite, &lent);
    return lent;
}

// ---------------------------------------------------------------------------
// Writing, resizing, collapsing and copying into the file.
//
// The data size grows freely inside the mapping; past it the mapping is
// rebuilt one granule beyond the new data size, which extends the file. The
// file is cut back to the data size only at Close.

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
    const LONGLONG done =
        MappedFileOps::transfer(*this, static_cast<BYTE*>(const_cast<void*>(buffer)), size,
                                MappedFileOps::Direction::FromBuffer);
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
        if (mappingHandle) MappedFileOps::releaseMapping(*this);
        const LONGLONG newTotal = granulesAbove(size);
        mappingHandle = MappedFileOps::createMapping(*this, newTotal);
        if (!mappingHandle) {
            // The system refused the larger mapping (a full disk, a file
            // size limit): make the former one again and report the refusal.
            // The data size, the position and the file stay as they were, so
            // the total size never falls below the data size.
            const ECode refused = lastOSErrorCode();
            mappingHandle = MappedFileOps::createMapping(*this, totalSize);
            if (!mappingHandle) {
                const ECode error = lastOSErrorCode();
                Close();
                return makeStreamResult(error, static_cast<ULONG>(kFailIOCritical));
            }
            ownsMapping = true;
            viewSize = MappedFileOps::viewSizeAt(*this, viewStart);
            viewLeft = MappedFileOps::bytesLeftAt(*this, curPos);
            return makeStreamResult(refused, static_cast<ULONG>(kFailIOCritical));
        }
        ownsMapping = true;
        totalSize = newTotal;
        viewSize = MappedFileOps::viewSizeAt(*this, viewStart);
    }
    // Neither the mapping nor the file is shrunk here: bytes past a smaller
    // data size stay in the file, and a later growth brings them back as they
    // were, until Close cuts the file.
    dataSize = size;
    if (curPos > size) return Seek(kSeekFromStart, size);
    viewLeft = MappedFileOps::bytesLeftAt(*this, curPos);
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
        const LONGLONG copied = MappedFileOps::copyWithin(*this, from, size);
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

LONGLONG DMappedFile::Collapse() {
    if (!(accessFlags & kStreamWrite)) return makeStreamResult(kErrIOInvalidAccessMode);
    const LONGLONG target = granulesAbove(dataSize);
    if (target < totalSize) {
        UnMapView();
        const LONGLONG former = totalSize;
        MappedFileOps::releaseMapping(*this);
        mappingHandle = MappedFileOps::createMapping(*this, target);
        if (mappingHandle) {
            totalSize = target;
        } else {
            // Shrinking is only an economy: keep the mapping as it was.
            mappingHandle = MappedFileOps::createMapping(*this, former);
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

// The 32-bit layout: the ZQIO state (40 bytes), the view start at 40, then the
// 32-bit fields and handles in their documented order, the ownership flags in
// what would otherwise be tail padding.
static_assert(sizeof(void*) != 4 || sizeof(DMappedFile) == 80, "DMappedFile layout on 32-bit");
