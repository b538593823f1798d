// DUserMemFrameBuffer: an image in the caller's memory, top-down or bottom-up.
#include <docrt/framebuffer.h>

#include "framebuffer/rows.h"
#include "framebuffer/store_ops.h"
#include "memory/class_allocators.h"

#include "framebuffer/min_max.h"

using docrt::fb::bytesForPixels;
using docrt::fb::offsetBytes;
using docrt::fb::rowAt;
using docrt::fb::StoreOps;

DOCRT_DEFINE_CLASS_ALLOCATORS(DUserMemFrameBuffer)

DUserMemFrameBuffer::DUserMemFrameBuffer() : m_pixels(nullptr) {}

DUserMemFrameBuffer::~DUserMemFrameBuffer() = default;

void DUserMemFrameBuffer::Init(ULONG width, ULONG height, ULONG bpp, LONG stride, BYTE* bits) {
    m_width = width;
    m_height = height;
    m_bpp = bpp;
    m_stride = stride;
    m_pixels = bits;
    m_lineByteWidth = static_cast<ULONG>(bytesForPixels(width, bpp));
    // |stride| in unsigned arithmetic, so that the most negative stride has one.
    const ULONG magnitude =
        stride < 0 ? 0u - static_cast<ULONG>(stride) : static_cast<ULONG>(stride);
    m_rowPadding = magnitude - m_lineByteWidth;
    StoreOps::clearLocks(*this);
}

ULONG DUserMemFrameBuffer::GetMaxRows(ULONG) {
    return m_height;
}
ULONG DUserMemFrameBuffer::GetMaxColumns(ULONG) {
    return m_width;
}
ULONG DUserMemFrameBuffer::GetMaxSquare() {
    return docrt::fb::smaller(m_width, m_height);
}
FrameBufferType DUserMemFrameBuffer::GetType() {
    return fbtMemory;
}

ECode DUserMemFrameBuffer::Copy(DFrameBuffer*, DCallback&, ULONG) {
    return docrt::kErrFBInvalidArgument;
}

ECode DUserMemFrameBuffer::InitStore(ULONG, ULONG, ULONG, ULONG) {
    return 0;
}

ECode DUserMemFrameBuffer::FreeStore() {
    StoreOps::clearLocks(*this);
    return 0;
}

ECode DUserMemFrameBuffer::LockRect(const RECT& rect, ULONG flags, DBitsData& data) {
    LONG slot = -1;
    ECode code = StoreOps::chooseRectSlot(*this, rect, flags, data, slot);
    if (code == 0 && m_pixels == nullptr) code = docrt::kErrFBInvalidArgument;
    if (code != 0) return code;

    const ULONG width = static_cast<ULONG>(rect.right - rect.left);
    const ULONG rows = static_cast<ULONG>(rect.bottom - rect.top);
    // The byte that holds the left pixel starts each row; nothing is realigned.
    BYTE* first = offsetBytes(rowAt(m_pixels, rect.top, m_stride),
                              static_cast<LONGLONG>(rect.left) * m_bpp / 8);
    if (flags & fbLockUserBuffer) {
        if (flags & fbLockRead) {
            const ULONG lineBytes = static_cast<ULONG>(bytesForPixels(width, m_bpp));
            docrt::fb::copyRows(data.bits, data.stride, first, m_stride, rows, lineBytes);
        }
    } else {
        data.bits = first;
        data.stride = m_stride;
        data.width = width;
        data.height = rows;
    }
    StoreOps::recordLock(*this, slot, rect, flags, data);
    return 0;
}

ECode DUserMemFrameBuffer::UnlockRect(DBitsData& data) {
    if (static_cast<ULONG>(data.index) >= 2) return docrt::kErrFBInvalidArgument;
    InternalBitsData& slot = m_locks[data.index];
    const ULONG copyBack = fbLockWrite | fbLockUserBuffer;
    if ((slot.flags & copyBack) == copyBack && m_pixels != nullptr) {
        // Without a buffer to read from, the lock stays as it was.
        if (data.bits == nullptr) return docrt::kErrFBInvalidArgument;
        const RECT& rect = slot.rect;
        const ULONG width = static_cast<ULONG>(rect.right - rect.left);
        const ULONG rows = static_cast<ULONG>(rect.bottom - rect.top);
        BYTE* first = offsetBytes(rowAt(m_pixels, rect.top, m_stride),
                                  static_cast<LONGLONG>(rect.left) * m_bpp / 8);
        docrt::fb::copyRows(first, m_stride, data.bits, data.stride, rows,
                            static_cast<ULONG>(bytesForPixels(width, m_bpp)));
    }
    slot = InternalBitsData();
    return 0;
}

BYTE* DUserMemFrameBuffer::LockRow(LONG row, ULONG flags, DBitsData& data, LONG& result) {
    return StoreOps::lockRowInMemory(*this, m_pixels, row, flags, data, result);
}

LONG DUserMemFrameBuffer::AllocTempBuf(DBitsData&, ULONG, ULONG) {
    return 0;
}
ECode DUserMemFrameBuffer::FreeTempBuf(DBitsData&, ULONG) {
    return 0;
}
