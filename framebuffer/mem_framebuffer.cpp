// DMemFrameBuffer: an image in one block of owned memory.
#include <docrt/framebuffer.h>

#include "framebuffer/copy.h"
#include "framebuffer/store_ops.h"
#include "memory/class_allocators.h"

#include "framebuffer/min_max.h"

using docrt::fb::StoreOps;

// DMemFrameBuffer::operator new and delete in every allocating form (plain, nothrow, file
// and line, block type, file and line; with arrays): MKallocI(size, 255) and
// MKfree. The placement forms are inline in DOCRT_CLASS_ALLOCATORS.
DOCRT_DEFINE_CLASS_ALLOCATORS(DMemFrameBuffer)

// On 32-bit targets: the base (112 bytes), then the pixel pointer.
static_assert(sizeof(void*) != 4 || sizeof(DMemFrameBuffer) == 116, "DMemFrameBuffer layout");

DMemFrameBuffer::DMemFrameBuffer() : m_pixels(nullptr) {}

DMemFrameBuffer::~DMemFrameBuffer() {
    StoreOps::releaseStore(*this);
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

ECode DMemFrameBuffer::Copy(DFrameBuffer* source, DCallback& progress, ULONG step) {
    return docrt::fb::copyFrameBuffer(*this, source, progress, step);
}

ECode DMemFrameBuffer::LockRect(const RECT& rect, ULONG flags, DBitsData& data) {
    return StoreOps::lockRectInMemory(*this, m_pixels, StoreOps::OneBitEdge::Realigned, rect, flags,
                                      data);
}

ECode DMemFrameBuffer::UnlockRect(DBitsData& data) {
    return StoreOps::unlockRectInMemory(*this, m_pixels, StoreOps::OneBitEdge::Realigned, data);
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
