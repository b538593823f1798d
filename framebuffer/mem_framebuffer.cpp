// DMemFrameBuffer: an image in one block of owned memory.
#include <docrt/framebuffer.h>

#include "framebuffer/realign.h"
#include "framebuffer/rows.h"
#include "framebuffer/store_ops.h"
#include "memory/class_allocators.h"

#include "framebuffer/min_max.h"

using docrt::fb::bytesForPixels;
using docrt::fb::offsetBytes;
using docrt::fb::realigns;
using docrt::fb::rowAt;
using docrt::fb::StoreOps;

DOCRT_DEFINE_CLASS_ALLOCATORS(DMemFrameBuffer)

DMemFrameBuffer::DMemFrameBuffer() : m_pixels(nullptr) {}

DMemFrameBuffer::~DMemFrameBuffer() {
    StoreOps::releaseStore(*this);
}

void StoreOps::releaseStore(DMemFrameBuffer& fb) {
    // A lock still held may own a realignment buffer; the table is the only
    // record of it.
    for (const InternalBitsData& slot : fb.m_locks)
        if (slot.flags != 0 && (slot.flags & fbLockUserBuffer) == 0 &&
            realigns(fb.m_bpp, slot.rect))
            MKfree(slot.bits);
    clearLocks(fb);
    MKfree(fb.m_pixels);
    fb.m_pixels = nullptr;
}

ULONG DMemFrameBuffer::GetMaxRows(ULONG) {
    return m_height;
}
ULONG DMemFrameBuffer::GetMaxColumns(ULONG) {
    return m_width;
}
ULONG DMemFrameBuffer::GetMaxSquare() {
    return docrt::fb::smaller(m_width, m_height);
}
FrameBufferType DMemFrameBuffer::GetType() {
    return fbtMemory;
}

ECode DMemFrameBuffer::InitStore(ULONG width, ULONG height, ULONG bpp, ULONG align) {
    ULONG stride = 0;
    if (const ECode refused = docrt::fb::strideFor(width, height, bpp, align, stride))
        return refused;
    // A block that does not fit a 32-bit size is refused rather than
    // allocated short.
    const ULONGLONG blockBytes = static_cast<ULONGLONG>(stride) * height;
    if (blockBytes > 0xFFFFFFFFull) return docrt::kErrFBInvalidArgument;
    auto* block =
        static_cast<BYTE*>(MKallocI(static_cast<ULONG>(blockBytes), docrt::kStoreAutomatic));
    if (block == nullptr) return docrt::kFailFBInsufficientMemory;

    StoreOps::releaseStore(*this);
    m_pixels = block;
    StoreOps::setGeometry(*this, width, height, bpp, align, stride);
    return 0;
}

ECode DMemFrameBuffer::FreeStore() {
    StoreOps::releaseStore(*this);
    return 0;
}

ECode DMemFrameBuffer::LockRect(const RECT& rect, ULONG flags, DBitsData& data) {
    LONG slot = -1;
    ECode code = StoreOps::chooseRectSlot(*this, rect, flags, data, slot);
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
    StoreOps::recordLock(*this, slot, rect, flags, data);
    return 0;
}

ECode DMemFrameBuffer::UnlockRect(DBitsData& data) {
    if (static_cast<ULONG>(data.index) >= 2) return docrt::kErrFBInvalidArgument;
    InternalBitsData& slot = m_locks[data.index];
    const bool realigned = slot.flags != 0 && realigns(m_bpp, slot.rect);
    const bool writeBack = (slot.flags & fbLockWrite) != 0 &&
                           ((slot.flags & fbLockUserBuffer) != 0 || realigned) &&
                           m_pixels != nullptr;
    // Pixels come back from the descriptor passed in; without a buffer there
    // is nothing to read them from, and the lock stays as it was.
    if (writeBack && data.bits == nullptr) return docrt::kErrFBInvalidArgument;

    if (writeBack) {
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
                docrt::fb::realignToStore(dest, src, shift, width);
                dest = offsetBytes(dest, m_stride);
                src = offsetBytes(src, data.stride);
            }
        } else {
            const ULONG lineBytes = static_cast<ULONG>(bytesForPixels(width, m_bpp));
            docrt::fb::copyRows(first, m_stride, data.bits, data.stride, rows, lineBytes);
        }
    }
    if (realigned && (slot.flags & fbLockUserBuffer) == 0) MKfree(slot.bits);
    slot = InternalBitsData();
    return 0;
}

BYTE* DMemFrameBuffer::LockRow(LONG row, ULONG flags, DBitsData& data, LONG& result) {
    return StoreOps::lockRowInMemory(*this, m_pixels, row, flags, data, result);
}

LONG DMemFrameBuffer::AllocTempBuf(DBitsData&, ULONG, ULONG) {
    return 0;
}
ECode DMemFrameBuffer::FreeTempBuf(DBitsData&, ULONG) {
    return 0;
}
