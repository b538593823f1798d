// DMappedFrameBuffer: an image in a backing file. The file, the geometry and
// the lock budget; the locks move rows between the file and the handed-out
// buffer, one seek and one transfer per row (per run of rows when rows lie
// back to back in both), with the 1-bit realignment for rectangles that
// start inside a byte.
#include <docrt/mapped_framebuffer.h>

#include "errors/os_error.h"
#include "platform/file_io.h"
#include "framebuffer/copy.h"
#include "framebuffer/realign.h"
#include "framebuffer/rows.h"
#include "framebuffer/store_ops.h"
#include "platform/syscalls.h"
#include "memory/class_allocators.h"

#include "framebuffer/min_max.h"

using docrt::fb::bytesForPixels;
using docrt::fb::offsetBytes;
using docrt::fb::realigns;
using docrt::fb::StoreOps;

// DMappedFrameBuffer::operator new and delete in every allocating form (plain, nothrow, file
// and line, block type, file and line; with arrays): MKallocI(size, 255) and
// MKfree. The placement forms are inline in DOCRT_CLASS_ALLOCATORS.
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

// Realigned rows travel through a scratch run of this many buffer bytes (plus
// the one covering byte that follows), so no lock or unlock needs memory for
// them whatever the width.
constexpr ULONG kChunkBytes = 4096;
// Rows that lie back to back are moved with one transfer of at most this much.
constexpr ULONG kMaxTransfer = 0x40000000;

// Where the pixels of one lock sit: in the file (rows `stride` apart from the
// rectangle's first byte) and in the buffer (`bufStride` apart).
struct Span {
    HANDLE file;
    ULONGLONG first; // file offset of the rectangle's first byte in row top
    ULONG stride;    // the frame's stride
    BYTE* bits;      // buffer row of row top
    LONG bufStride;  // bytes between buffer rows
    ULONG rows;      // rows of the rectangle
    ULONG lineBytes; // bytes per row in the buffer
    ULONG shift;     // bit of the left pixel in its byte (realigned rows)
    ULONG width;     // pixels per row
    bool realigned;

    ULONGLONG fileRow(ULONG r) const { return first + static_cast<ULONGLONG>(r) * stride; }
    BYTE* bufferRow(ULONG r) const {
        return offsetBytes(bits, static_cast<LONGLONG>(r) * bufStride);
    }
    // Rows follow each other without a gap on both sides, so a run of rows
    // is one contiguous transfer of the very same bytes.
    bool contiguous() const {
        return !realigned && lineBytes == stride && bufStride == static_cast<LONG>(stride) &&
               lineBytes > 0;
    }
    // Rows per contiguous transfer.
    ULONG rowsPerTransfer() const {
        const ULONG n = kMaxTransfer / lineBytes;
        return n == 0 ? 1 : n;
    }
};

Span spanOf(HANDLE file, ULONG frameStride, ULONG bpp, const RECT& rect, BYTE* bits,
            LONG bufStride) {
    Span s;
    s.file = file;
    s.stride = frameStride;
    s.rows = static_cast<ULONG>(rect.bottom - rect.top);
    s.width = static_cast<ULONG>(rect.right - rect.left);
    s.lineBytes = static_cast<ULONG>(bytesForPixels(s.width, bpp));
    s.realigned = realigns(bpp, rect);
    s.shift = static_cast<ULONG>(rect.left & 7);
    s.first = static_cast<ULONGLONG>(rect.top) * frameStride +
              (s.realigned ? static_cast<ULONGLONG>(rect.left) / 8
                           : static_cast<ULONGLONG>(rect.left) * bpp / 8);
    s.bits = bits;
    s.bufStride = bufStride;
    return s;
}

// One realigned row, file to buffer, a chunk of buffer bytes at a time.
//
// Past the end of the file there are no pixels, and the buffer keeps what it
// held, as it does for whole-byte rows: buffer byte j is written only when
// its first pixel (in covering byte j) lies in the file; pixels after the
// end that share such a byte read as 0. A buffer the lock allocated holds
// zeros anyway; a client's buffer is left as it was.
ECode readRealignedRow(HANDLE file, ULONGLONG covering, BYTE* row, ULONG shift, ULONG width) {
    BYTE scratch[kChunkBytes + 1];
    for (ULONG done = 0; done < width;) {
        const ULONG pixels = (width - done > 8 * kChunkBytes) ? 8 * kChunkBytes : width - done;
        const ULONG bytes = docrt::fb::coveringBytes(shift, pixels);
        ULONG got = 0;
        if (ECode code = docrt::osResult(
                docrt::file::readAt(file, covering + done / 8, scratch, bytes, got)))
            return code;
        BYTE* out = row + done / 8;
        if (got == bytes) {
            docrt::fb::realignToBuffer(out, scratch, shift, pixels);
        } else {
            // The file ends in this chunk; later chunks lie past it.
            if (got == 0) return 0;
            mki_ZeroMemory(scratch + got, bytes - got);
            BYTE shifted[kChunkBytes];
            docrt::fb::realignToBuffer(shifted, scratch, shift, pixels);
            const ULONG n = docrt::fb::bufferBytes(pixels);
            mki_CopyMemory(out, shifted, got < n ? got : n);
            return 0;
        }
        done += pixels;
    }
    return 0;
}

// One realigned row, buffer to file: the partly covered edge bytes of each
// chunk are read from the file, merged and written back with the bytes
// between them. Chunks follow each other in the file, so each one merges into
// what the one before it wrote.
ECode writeRealignedRow(HANDLE file, ULONGLONG covering, const BYTE* row, ULONG shift,
                        ULONG width) {
    BYTE scratch[kChunkBytes + 1];
    for (ULONG done = 0; done < width;) {
        const ULONG pixels = (width - done > 8 * kChunkBytes) ? 8 * kChunkBytes : width - done;
        const ULONG bytes = docrt::fb::coveringBytes(shift, pixels);
        const ULONGLONG at = covering + done / 8;
        ULONG got = 0;
        // Bytes past the end of the file read as 0.
        scratch[0] = 0;
        scratch[bytes - 1] = 0;
        if (ECode code = docrt::osResult(docrt::file::readAt(file, at, scratch, 1, got)))
            return code;
        if (bytes > 1) {
            if (ECode code = docrt::osResult(
                    docrt::file::readAt(file, at + bytes - 1, scratch + bytes - 1, 1, got)))
                return code;
        }
        docrt::fb::realignToStore(scratch, row + done / 8, shift, pixels);
        if (ECode code = docrt::osResult(docrt::file::writeAt(file, at, scratch, bytes)))
            return code;
        done += pixels;
    }
    return 0;
}

// Fills the buffer rows from the file; stops at the first failure.
ECode readRows(const Span& s) {
    ULONG got = 0;
    if (s.contiguous()) {
        const ULONG perTransfer = s.rowsPerTransfer();
        for (ULONG r = 0; r < s.rows; r += perTransfer) {
            const ULONG n = s.rows - r < perTransfer ? s.rows - r : perTransfer;
            if (ECode code = docrt::osResult(docrt::file::readAt(
                    s.file, s.fileRow(r), s.bufferRow(r), n * s.lineBytes, got)))
                return code;
        }
        return 0;
    }
    for (ULONG r = 0; r < s.rows; ++r) {
        ECode code = s.realigned
                         ? readRealignedRow(s.file, s.fileRow(r), s.bufferRow(r), s.shift, s.width)
                         : docrt::osResult(docrt::file::readAt(s.file, s.fileRow(r), s.bufferRow(r),
                                                               s.lineBytes, got));
        if (code != 0) return code;
    }
    return 0;
}

// Stores the buffer rows into the file; stops at the first failure.
ECode writeRows(const Span& s) {
    if (s.contiguous()) {
        const ULONG perTransfer = s.rowsPerTransfer();
        for (ULONG r = 0; r < s.rows; r += perTransfer) {
            const ULONG n = s.rows - r < perTransfer ? s.rows - r : perTransfer;
            if (ECode code = docrt::osResult(
                    docrt::file::writeAt(s.file, s.fileRow(r), s.bufferRow(r), n * s.lineBytes)))
                return code;
        }
        return 0;
    }
    for (ULONG r = 0; r < s.rows; ++r) {
        ECode code = s.realigned
                         ? writeRealignedRow(s.file, s.fileRow(r), s.bufferRow(r), s.shift, s.width)
                         : docrt::osResult(docrt::file::writeAt(s.file, s.fileRow(r),
                                                                s.bufferRow(r), s.lineBytes));
        if (code != 0) return code;
    }
    return 0;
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

ECode DMappedFrameBuffer::Copy(DFrameBuffer* source, DCallback& progress, ULONG step) {
    return docrt::fb::copyFrameBuffer(*this, source, progress, step);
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

ECode DMappedFrameBuffer::rwLockRect(const RECT& rect, ULONG flags, DBitsData& data) {
    LONG slot = -1;
    ECode code = StoreOps::chooseRectSlot(*this, rect, flags, data, slot);
    if (code == 0 && m_file == nullptr) code = docrt::kErrFBInvalidArgument;
    if (code != 0) return code;

    const ULONG width = static_cast<ULONG>(rect.right - rect.left);
    const ULONG rows = static_cast<ULONG>(rect.bottom - rect.top);
    if ((flags & fbLockUserBuffer) == 0) {
        // Rows of the lock's own buffer are padded to a multiple of 4 bytes.
        LONG stride = 0;
        BYTE* buffer = docrt::fb::allocateLockBuffer(width, rows, m_bpp, stride);
        if (buffer == nullptr) return docrt::kFailFBInsufficientMemory;
        data.bits = buffer;
        data.stride = stride;
    }
    if (flags & fbLockRead) {
        code = readRows(
            spanOf(m_file, static_cast<ULONG>(m_stride), m_bpp, rect, data.bits, data.stride));
    }
    if ((flags & fbLockUserBuffer) == 0) {
        data.width = width;
        data.height = rows;
    }
    // Recorded even when reading failed: the caller releases it as usual.
    StoreOps::recordLock(*this, slot, rect, flags, data);
    return code;
}

ECode DMappedFrameBuffer::rwUnlockRect(DBitsData& data) {
    if (static_cast<ULONG>(data.index) >= 2) return docrt::kErrFBInvalidArgument;
    InternalBitsData& slot = m_locks[data.index];
    const bool writeBack = (slot.flags & fbLockWrite) != 0 && m_file != nullptr;
    // Pixels come back from the descriptor passed in; without a buffer there
    // is nothing to read them from, and the lock stays as it was.
    if (writeBack && data.bits == nullptr) return docrt::kErrFBInvalidArgument;

    ECode code = 0;
    if (writeBack) {
        code = writeRows(
            spanOf(m_file, static_cast<ULONG>(m_stride), m_bpp, slot.rect, data.bits, data.stride));
    }
    // Released even when writing failed.
    if (slot.flags != 0 && (slot.flags & fbLockUserBuffer) == 0) MKfree(slot.bits);
    slot = InternalBitsData();
    return code;
}

BYTE* DMappedFrameBuffer::rwLockRow(LONG row, ULONG flags, DBitsData& data, LONG& result) {
    result = 0;
    LONG slot = -1;
    ECode code = StoreOps::chooseRowSlot(*this, row, flags, data, slot);
    if (code == 0 && m_file == nullptr) code = docrt::kErrFBInvalidArgument;
    if (code != 0) {
        result = code;
        return nullptr;
    }
    const bool own = (flags & fbLockUserBuffer) == 0;
    if (own) {
        auto* buffer = static_cast<BYTE*>(MKallocI(m_lineByteWidth, docrt::kStoreAutomatic));
        if (buffer == nullptr) {
            result = docrt::kFailFBInsufficientMemory;
            return nullptr;
        }
        data.bits = buffer;
        data.stride = static_cast<LONG>(m_lineByteWidth);
        data.width = m_width;
        data.height = 1;
    }
    if (flags & fbLockRead) {
        ULONG got = 0;
        code = docrt::osResult(docrt::file::readAt(
            m_file, static_cast<ULONGLONG>(static_cast<ULONG>(row)) * static_cast<ULONG>(m_stride),
            data.bits, m_lineByteWidth, got));
        if (code != 0) {
            // Nothing is recorded. A client's buffer stays in the descriptor:
            // it may be the only record of a buffer from AllocTempBuf.
            if (own) {
                MKfree(data.bits);
                data.bits = nullptr;
            }
            result = code;
            return nullptr;
        }
    }
    StoreOps::recordLock(*this, slot, RECT{0, row, static_cast<LONG>(m_width), row + 1}, flags,
                         data);
    return data.bits;
}
