// DMappedFrameBuffer: the backing file, the geometry and the lock budget.
// The lock operations are in mapped_locks.cpp.
#include <docrt/mapped_framebuffer.h>

#include "errors/os_error.h"
#include "platform/file_io.h"
#include "framebuffer/rows.h"
#include "framebuffer/store_ops.h"
#include "platform/syscalls.h"
#include "memory/class_allocators.h"

#include "framebuffer/min_max.h"

using docrt::fb::StoreOps;

DOCRT_DEFINE_CLASS_ALLOCATORS(DMappedFrameBuffer)

// On 32-bit targets: the base, the file handle, the 16-byte name, then the
// 64-bit store size on its 8-byte boundary and the budget.
static_assert(sizeof(void*) != 4 || sizeof(DMappedFrameBuffer) == 152, "DMappedFrameBuffer layout");

namespace {

// The largest n with n * n <= value.
ULONG squareRoot(ULONG value) {
    ULONGLONG low = 0;
    ULONGLONG high = 0x10000;
    while (low + 1 < high) {
        const ULONGLONG mid = (low + high) / 2;
        if (mid * mid <= value) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return static_cast<ULONG>(low);
}

} // namespace

DMappedFrameBuffer::DMappedFrameBuffer() : m_file(nullptr), m_storeSize(0), m_lockBudget(0) {}

DMappedFrameBuffer::~DMappedFrameBuffer() {
    // Truncated first, so a file that cannot be deleted keeps no pixels.
    DMappedFrameBuffer::FreeStore();
    StoreOps::closeFile(*this);
    m_fileName.Free();
}

void DMappedFrameBuffer::Close() {
    FreeStore();
    StoreOps::closeFile(*this);
}

ECode DMappedFrameBuffer::Init(const WCHAR* path, ULONG budget) {
    FreeStore();
    StoreOps::closeFile(*this);
    if (path == nullptr) {
        m_fileName.Free();
    } else if (m_fileName.Copy(path, -1) < 0) {
        // Without its name the file could never be deleted: none is created.
        m_fileName.Empty();
        return docrt::kFailFBInsufficientMemory;
    }
    HANDLE file = docrt::sys::calls.CreateFileW(
        static_cast<const WCHAR*>(m_fileName), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) {
        const ECode code = docrt::lastOSErrorCode();
        m_fileName.Empty();
        m_file = nullptr;
        return code;
    }
    m_file = file;
    m_lockBudget = static_cast<LONG>(budget);
    return 0;
}

ULONG DMappedFrameBuffer::GetMaxRows(ULONG columns) {
    const ULONG c = (columns == 0 || columns > m_width) ? m_width : columns;
    const ULONGLONG rowBytes = docrt::fb::bytesForPixels(c, m_bpp);
    if (rowBytes == 0) return 0;
    return static_cast<ULONG>(
        docrt::fb::smaller<ULONGLONG>(m_height, static_cast<ULONG>(m_lockBudget) / rowBytes));
}

ULONG DMappedFrameBuffer::GetMaxColumns(ULONG rows) {
    const ULONG r = (rows == 0 || rows > m_height) ? m_height : rows;
    if (r == 0 || m_bpp == 0) return 0;
    // Wide, so that a budget of more than 512 MiB per row does not wrap.
    const ULONGLONG columns =
        (static_cast<ULONGLONG>(static_cast<ULONG>(m_lockBudget) / r) * 8) / m_bpp;
    return static_cast<ULONG>(docrt::fb::smaller<ULONGLONG>(m_width, columns));
}

ULONG DMappedFrameBuffer::GetMaxSquare() {
    const ULONG pixelBytes = (m_bpp + 7) / 8;
    if (pixelBytes == 0) return 0;
    const ULONG side = squareRoot(static_cast<ULONG>(m_lockBudget) / pixelBytes);
    return docrt::fb::smaller(side, docrt::fb::smaller(m_width, m_height));
}

FrameBufferType DMappedFrameBuffer::GetType() {
    return fbtMapped;
}

ECode DMappedFrameBuffer::InitStore(ULONG width, ULONG height, ULONG bpp, ULONG align) {
    // The stride rule of owned memory. The file's offsets are 64-bit, so any
    // height fits.
    ULONG stride = 0;
    if (const ECode refused = docrt::fb::strideFor(width, height, bpp, align, stride))
        return refused;

    // Locks of the earlier geometry would be written back with this one.
    StoreOps::forgetLocks(*this);
    if (m_lockBudget < static_cast<LONG>(stride)) m_lockBudget = static_cast<LONG>(stride);
    StoreOps::setGeometry(*this, width, height, bpp, align, stride);
    m_storeSize = static_cast<LONGLONG>(static_cast<ULONGLONG>(stride) * height);
    return 0;
}

ECode DMappedFrameBuffer::FreeStore() {
    StoreOps::forgetLocks(*this);
    if (m_file != nullptr) {
        // Results ignored: the store is forgotten either way.
        docrt::file::endAt(m_file, 0);
    }
    return 0;
}

LONG DMappedFrameBuffer::AllocTempBuf(DBitsData& data, ULONG width, ULONG rows) {
    data.bits = docrt::fb::allocateLockBuffer(width, rows, m_bpp, data.stride);
    if (data.bits == nullptr) return docrt::kFailFBInsufficientMemory;
    return fbLockUserBuffer;
}

ECode DMappedFrameBuffer::FreeTempBuf(DBitsData& data, ULONG flags) {
    if (flags & fbLockUserBuffer) {
        MKfree(data.bits);
        data.bits = nullptr;
        data.stride = 0;
    }
    return 0;
}

ECode DMappedFrameBuffer::LockRect(const RECT& rect, ULONG flags, DBitsData& data) {
    return rwLockRect(rect, flags, data);
}
ECode DMappedFrameBuffer::UnlockRect(DBitsData& data) {
    return rwUnlockRect(data);
}
BYTE* DMappedFrameBuffer::LockRow(LONG row, ULONG flags, DBitsData& data, LONG& result) {
    return rwLockRow(row, flags, data, result);
}
