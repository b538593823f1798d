// DMemFrameBuffer: an image in one block of owned memory.
#include <docrt/framebuffer.h>

#include "framebuffer/realign.h"
#include "framebuffer/rows.h"
#include "memory/class_allocators.h"

#include <algorithm>

using docrt::fb::bytesForPixels;
using docrt::fb::offsetBytes;
using docrt::fb::rowAt;

DOCRT_DEFINE_CLASS_ALLOCATORS(DMemFrameBuffer)

namespace {

// 1-bit rectangles that start inside a byte are handed out realigned in a
// buffer of the lock's own.
bool realigns(ULONG bpp, const RECT& rect) {
    return bpp == 1 && (rect.left & 7) != 0;
}

} // namespace

DMemFrameBuffer::DMemFrameBuffer() : m_pixels(nullptr) {}

DMemFrameBuffer::~DMemFrameBuffer() {
    releaseStore();
}

void DMemFrameBuffer::releaseStore() {
    // A lock still held may own a realignment buffer; the table is the only
    // record of it.
    for (const InternalBitsData& slot : m_locks)
        if (slot.flags != 0 && (slot.flags & fbLockUserBuffer) == 0 && realigns(m_bpp, slot.rect))
            MKfree(slot.bits);
    clearLocks();
    MKfree(m_pixels);
    m_pixels = nullptr;
}

ULONG DMemFrameBuffer::GetMaxRows(ULONG) {
    return m_height;
}
ULONG DMemFrameBuffer::GetMaxColumns(ULONG) {
    return m_width;
}
ULONG DMemFrameBuffer::GetMaxSquare() {
    return std::min(m_width, m_height);
}
FrameBufferType DMemFrameBuffer::GetType() {
    return fbtMemory;
}

ECode DMemFrameBuffer::InitStore(ULONG width, ULONG height, ULONG bpp, ULONG align) {
    if (width == 0 || height == 0 || bpp == 0 || align == 0) return docrt::kErrFBInvalidArgument;
    // The row's bits rounded up to whole multiples of `align` bytes, computed
    // wide: a stride or block that does not fit its 32-bit field is refused
    // rather than allocated short.
    const ULONGLONG rowBits = static_cast<ULONGLONG>(width) * bpp;
    const ULONGLONG alignBits = 8ull * align;
    const ULONGLONG stride = (rowBits / alignBits + (rowBits % alignBits != 0 ? 1 : 0)) * align;
    if (stride > 0x7FFFFFFFull || stride * height > 0xFFFFFFFFull)
        return docrt::kErrFBInvalidArgument;
    auto* block =
        static_cast<BYTE*>(MKallocI(static_cast<ULONG>(stride * height), docrt::kStoreAutomatic));
    if (block == nullptr) return docrt::kFailFBInsufficientMemory;

    releaseStore();
    m_pixels = block;
    m_width = width;
    m_height = height;
    m_bpp = bpp;
    m_align = align;
    m_stride = static_cast<LONG>(stride);
    m_lineByteWidth = static_cast<ULONG>(bytesForPixels(width, bpp));
    m_rowPadding = static_cast<ULONG>(stride) - m_lineByteWidth;
    return 0;
}

ECode DMemFrameBuffer::FreeStore() {
    releaseStore();
    return 0;
}

ECode DMemFrameBuffer::LockRect(const RECT& rect, ULONG flags, DBitsData& data) {
    LONG slot = -1;
    ECode code = chooseRectSlot(rect, flags, data, slot);
    if (code == 0 && m_pixels == nullptr) code = docrt::kErrFBInvalidArgument;
    if (code != 0) return code;

    const ULONG width = static_cast<ULONG>(rect.right - rect.left);
    const ULONG rows = static_cast<ULONG>(rect.bottom - rect.top);
    const ULONG lineBytes = static_cast<ULONG>(bytesForPixels(width, m_bpp));
    const bool realigned = realigns(m_bpp, rect);
    const ULONG shift = static_cast<ULONG>(rect.left & 7);
    BYTE* first = offsetBytes(rowAt(m_pixels, rect.top, m_stride),
                              static_cast<LONGLONG>(rect.left) * m_bpp / 8);

    auto realignInto = [&](BYTE* dest, LONG destStride) {
        BYTE* src = first;
        for (ULONG r = 0; r < rows; ++r) {
            docrt::fb::realignToBuffer(dest, src, shift, width);
            dest = offsetBytes(dest, destStride);
            src = offsetBytes(src, m_stride);
        }
    };

    if (flags & fbLockUserBuffer) {
        if (flags & fbLockRead) {
            if (realigned)
                realignInto(data.bits, data.stride);
            else
                docrt::fb::copyRows(data.bits, data.stride, first, m_stride, rows, lineBytes);
        }
    } else {
        if (realigned) {
            // The lines of the rectangle fit the block, so this product does
            // too. The buffer is filled even for a write-only lock: the unlock
            // stores every pixel back, and those the client left alone must
            // come back unchanged.
            auto* buffer = static_cast<BYTE*>(MKallocI(rows * lineBytes, docrt::kStoreAutomatic));
            if (buffer == nullptr) return docrt::kFailFBInsufficientMemory;
            realignInto(buffer, static_cast<LONG>(lineBytes));
            data.bits = buffer;
            data.stride = static_cast<LONG>(lineBytes);
        } else {
            data.bits = first;
            data.stride = m_stride;
        }
        data.width = width;
        data.height = rows;
    }
    recordLock(slot, rect, flags, data);
    return 0;
}

ECode DMemFrameBuffer::UnlockRect(DBitsData& data) {
    if (static_cast<ULONG>(data.index) >= 2) return docrt::kErrFBInvalidArgument;
    InternalBitsData& slot = m_locks[data.index];
    // Flags of 0 mean a free slot, whose rectangle says nothing; unlocking one writes nothing and
    // returns 0.
    const bool realigned = slot.flags != 0 && realigns(m_bpp, slot.rect);
    const bool writeBack = (slot.flags & fbLockWrite) != 0 &&
                           ((slot.flags & fbLockUserBuffer) != 0 || realigned) &&
                           m_pixels != nullptr;
    // Pixels come back from the descriptor passed in; without a buffer there
    // is nothing to read them from, and the lock stays as it was.
    if (writeBack && data.bits == nullptr) return docrt::kErrFBInvalidArgument;

    if (writeBack) {
        // The target area comes from the recorded rectangle, not from the descriptor, which
        // supplies only the source pointer and stride.
        const RECT& rect = slot.rect;
        const ULONG width = static_cast<ULONG>(rect.right - rect.left);
        const ULONG rows = static_cast<ULONG>(rect.bottom - rect.top);
        BYTE* first = offsetBytes(rowAt(m_pixels, rect.top, m_stride),
                                  static_cast<LONGLONG>(rect.left) * m_bpp / 8);
        if (realigned) {
            const ULONG shift = static_cast<ULONG>(rect.left & 7);
            BYTE* dest = first;
            BYTE* src = data.bits;
            for (ULONG r = 0; r < rows; ++r) {
                // Edge bytes are merged, so neighbouring pixels survive. For left 13 and width 10,
                // the masks are 0x07 in the first byte and 0xFE in the second.
                docrt::fb::realignToStore(dest, src, shift, width);
                dest = offsetBytes(dest, m_stride);
                src = offsetBytes(src, data.stride);
            }
        } else {
            const ULONG lineBytes = static_cast<ULONG>(bytesForPixels(width, m_bpp));
            docrt::fb::copyRows(first, m_stride, data.bits, data.stride, rows, lineBytes);
        }
    }
    // Freed only after the copy, which normally reads this very buffer. The pointer is the
    // recorded one, so a descriptor the client changed cannot redirect the free.
    if (realigned && (slot.flags & fbLockUserBuffer) == 0) MKfree(slot.bits);
    slot = InternalBitsData();
    return 0;
}

BYTE* DMemFrameBuffer::LockRow(LONG row, ULONG flags, DBitsData& data, LONG& result) {
    return lockRowInMemory(m_pixels, row, flags, data, result);
}

// Returns no fbLockUserBuffer flag, unlike the mapped frame buffer, and leaves the descriptor
// alone: locks here can supply their own bits, so FreeTempBuf has nothing to release.
LONG DMemFrameBuffer::AllocTempBuf(DBitsData&, ULONG, ULONG) {
    return 0;
}
ECode DMemFrameBuffer::FreeTempBuf(DBitsData&, ULONG) {
    return 0;
}
