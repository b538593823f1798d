// DUserMemFrameBuffer: an image in the caller's memory, top-down or bottom-up.
#include <docrt/framebuffer.h>

#include "framebuffer/rows.h"
#include "framebuffer/store_ops.h"
#include "memory/class_allocators.h"

#include "framebuffer/min_max.h"

using docrt::fb::StoreOps;

// DUserMemFrameBuffer::operator new and delete in every allocating form (plain, nothrow, file
// and line, block type, file and line; with arrays): MKallocI(size, 255) and
// MKfree. The placement forms are inline in DOCRT_CLASS_ALLOCATORS.
DOCRT_DEFINE_CLASS_ALLOCATORS(DUserMemFrameBuffer)

// On 32-bit targets: the base (112 bytes), then the pixel pointer.
static_assert(sizeof(void*) != 4 || sizeof(DUserMemFrameBuffer) == 116,
              "DUserMemFrameBuffer layout");

DUserMemFrameBuffer::DUserMemFrameBuffer() : m_pixels(nullptr) {}

DUserMemFrameBuffer::~DUserMemFrameBuffer() = default;

void DUserMemFrameBuffer::Init(ULONG width, ULONG height, ULONG bpp, LONG stride, BYTE* bits) {
    m_width = width;
    m_height = height;
    m_bpp = bpp;
    m_stride = stride;
    m_pixels = bits;
    m_lineByteWidth = static_cast<ULONG>(docrt::fb::bytesForPixels(width, bpp));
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

// The covering bytes are handed out as they are: nothing is realigned.
ECode DUserMemFrameBuffer::LockRect(const RECT& rect, ULONG flags, DBitsData& data) {
    return StoreOps::lockRectInMemory(*this, m_pixels, StoreOps::OneBitEdge::Covering, rect, flags,
                                      data);
}

ECode DUserMemFrameBuffer::UnlockRect(DBitsData& data) {
    return StoreOps::unlockRectInMemory(*this, m_pixels, StoreOps::OneBitEdge::Covering, data);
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
