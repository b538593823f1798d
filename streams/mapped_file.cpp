// DMappedFile: opening and closing, the view window, seeking, reading and
// buffer lending. Writing and resizing are in mapped_file_write.cpp.
#include <docrt/mapped_file.h>

#include "platform/syscalls.h"
#include "streams/mapped_file_ops.h"
#include "streams/stream_ops.h"
#include "errors/os_error.h"
#include "platform/file_io.h"
#include "memory/class_allocators.h"

#include <cstring>

using docrt::sys::calls;
using namespace docrt;
using namespace docrt::streams;

using Ops = MappedFileOps;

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
    dataPtr = nullptr;
}

DMappedFile& DMappedFile::operator=(const DMappedFile& other) {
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
    return Ops::openFile(*this,
                         calls.CreateFileA(path, desiredAccess(accessFlags), FILE_SHARE_READ,
                                           nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

LONGLONG DMappedFile::Create(const WCHAR* path, ULONG disposition, ULONG flags) {
    Close();
    accessFlags = flags & kStreamReadWrite;
    if (!accessFlags) return makeStreamResult(kErrIOInvalidAccessMode);
    if (accessFlags & kStreamWrite) accessFlags |= kStreamRead;
    return Ops::openFile(*this,
                         calls.CreateFileW(path, desiredAccess(accessFlags), FILE_SHARE_READ,
                                           nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

LONGLONG Ops::openFile(DMappedFile& f, HANDLE file) {
    if (file == INVALID_HANDLE_VALUE) {
        // The access flags stay as asked; there is no file, mapping or view.
        f.fileHandle = nullptr;
        return makeStreamResult(lastOSErrorCode(), static_cast<ULONG>(kFailIOInit));
    }
    f.fileHandle = file;
    f.ownsFile = true;
    return mapOpenFile(f);
}

LONGLONG DMappedFile::Create() {
    return Ops::mapOpenFile(*this);
}

LONGLONG Ops::mapOpenFile(DMappedFile& f) {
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

namespace {

// Closes `file` and opens `path` again for reading and writing; when that is
// refused, opens it again with the access it had (`former`) and reports
// "Invalid access mode" with the refusal's code.
template <typename Char>
LONGLONG reopenWritable(DMappedFile& file, ULONG former, const Char* path) {
    file.Close();
    const LONGLONG writable = file.Create(path, OPEN_EXISTING, kStreamReadWrite);
    if (!streamFailed(writable)) return writable;
    const LONGLONG again = file.Create(path, OPEN_EXISTING, former);
    if (streamFailed(again)) return again;
    return makeStreamResult(kErrIOInvalidAccessMode,
                            static_cast<ULONG>(streamResultCode(writable)));
}

} // namespace

LONGLONG DMappedFile::ReopenFileForWriting(const char* path) {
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
        Ops::releaseMapping(*this);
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

ULONG Ops::viewSizeAt(const DMappedFile& f, LONGLONG start) {
    const ULONG size = ClampToULong(f.totalSize - start);
    return size > f.window ? f.window : size;
}

ULONG Ops::bytesLeftAt(const DMappedFile& f, LONGLONG position) {
    const LONGLONG into = position - f.viewStart;
    return into >= static_cast<LONGLONG>(f.viewSize) ? 0 : f.viewSize - ClampToULong(into);
}

HANDLE Ops::createMapping(const DMappedFile& f, LONGLONG size) {
    if (size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto bytes = static_cast<ULONGLONG>(size);
    return calls.CreateFileMappingA(f.fileHandle, nullptr, f.pageProtection,
                                    static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes),
                                    nullptr);
}

void Ops::releaseMapping(DMappedFile& f) {
    if (f.ownsMapping) calls.CloseHandle(f.mappingHandle);
    f.mappingHandle = nullptr;
    f.ownsMapping = false;
}

LONGLONG DMappedFile::GetMapStart(LONGLONG position) {
    const LONGLONG g = probe::granule();
    LONGLONG start = (position / g) * g;
    if (totalSize - start <= g && start > 0) start -= g;
    return start;
}

BYTE* Ops::mapView(const DMappedFile& f, LONGLONG start, ULONG size) {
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

LONGLONG DMappedFile::MapViewAt(LONGLONG position) {
    const LONGLONG start = GetMapStart(position);
    const ULONG size = Ops::viewSizeAt(*this, start);
    dataPtr = Ops::mapView(*this, start, size);
    if (!dataPtr) return makeStreamResult(lastOSErrorCode(), static_cast<ULONG>(kFailIO));
    viewStart = start;
    viewSize = size;
    viewLeft = Ops::bytesLeftAt(*this, position);
    return viewLeft;
}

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
    const auto mapAt = [&](ULONG bytes) { return Ops::mapView(*this, viewStart, bytes); };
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
    viewSize = Ops::viewSizeAt(*this, start);
    curPos = target;
    viewLeft = Ops::bytesLeftAt(*this, target);
    return target;
}

LONGLONG Ops::transfer(DMappedFile& f, BYTE* buffer, ULONG size, Direction direction) {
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
    return Ops::transfer(*this, static_cast<BYTE*>(buffer), size, Ops::Direction::ToBuffer);
}

LONGLONG DMappedFile::RandomRead(void* buffer, ULONG size, LONG mode, LONGLONG offset) {
    const LONGLONG start = curPos;
    const LONGLONG moved = Seek(mode, offset);
    if (streamFailed(moved)) return restorePosition(*this, start, moved);
    const LONGLONG got = Read(buffer, size);
    if (streamFailed(got)) return restorePosition(*this, start, got);
    return got;
}

LONGLONG Ops::lend(DMappedFile& f, LONG mode, LONGLONG offset, ULONG size, LONGLONG* result,
                   ULONG accessBit, BYTE** lent) {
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

const BYTE* DMappedFile::GetReadBuffer(LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) {
    BYTE* lent;
    Ops::lend(*this, mode, offset, size, result, kStreamRead, &lent);
    return lent;
}

BYTE* DMappedFile::GetWriteBuffer(LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) {
    BYTE* lent;
    Ops::lend(*this, mode, offset, size, result, kStreamWrite, &lent);
    return lent;
}

// The 32-bit layout: the ZQIO state (40 bytes), the view start at 40, then the
// 32-bit fields and handles in their documented order, the ownership flags in
// what would otherwise be tail padding.
static_assert(sizeof(void*) != 4 || sizeof(DMappedFile) == 80, "DMappedFile layout on 32-bit");
