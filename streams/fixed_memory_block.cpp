// DFixedMemoryBlock: a stream over the caller's block.
#include <docrt/fixed_memory_block.h>

#include "streams/memory_block_ops.h"
#include "memory/class_allocators.h"

using namespace docrt;
using namespace docrt::streams;

// DFixedMemoryBlock::operator new and delete in every allocating form (plain, nothrow, file
// and line, block type, file and line; with arrays): MKallocI(size, 255) and
// MKfree. The placement forms are inline in DOCRT_CLASS_ALLOCATORS.
DOCRT_DEFINE_CLASS_ALLOCATORS(DFixedMemoryBlock)

DFixedMemoryBlock::~DFixedMemoryBlock() {
    // The qualified name settles at compile time which Close runs during destruction. It only
    // detaches the block, whose memory stays with the caller.
    DFixedMemoryBlock::Close();
}

LONGLONG DFixedMemoryBlock::Create(const void* data, LONGLONG size, ULONG flags) {
    // Detaching first means a refused Create leaves no block attached, not even the previous one,
    // so later reads, writes and seeks return kErrIONotInitialised.
    Close();
    // Bits outside kStreamReadWrite are dropped, so flags that hold only other bits count as no
    // access and are refused.
    accessFlags = flags & kStreamReadWrite;
    if (accessFlags == 0) return makeStreamResult(kErrIOInvalidAccessMode);
    if (size <= 0 || !data) return makeStreamResult(kFailIOInit);
    // The block is the caller's; with write access it is written through.
    dataPtr = static_cast<BYTE*>(const_cast<void*>(data));
    totalSize = size;
    dataSize = size;
    return size;
}

LONGLONG DFixedMemoryBlock::Seek(LONG mode, LONGLONG offset) {
    if (!dataPtr) return makeStreamResult(kErrIONotInitialised);
    const LONGLONG target = seekTarget(*this, mode, offset);
    // A failed target is returned as the result but never stored, so the position stays where it
    // was.
    if (!streamFailed(target)) curPos = target;
    return target;
}

LONGLONG DFixedMemoryBlock::Read(void* buffer, ULONG size) {
    // This test comes before the access test because Close clears both fields: a closed stream
    // then reports kErrIONotInitialised, not a wrong access mode.
    if (!dataPtr) return makeStreamResult(kErrIONotInitialised);
    if (!(accessFlags & kStreamRead)) return makeStreamResult(kErrIOInvalidAccessMode);
    return blockRead(dataPtr, curPos, dataSize, buffer, size);
}

LONGLONG DFixedMemoryBlock::Write(const void* buffer, ULONG size) {
    if (!dataPtr) return makeStreamResult(kErrIONotInitialised);
    if (!(accessFlags & kStreamWrite)) return makeStreamResult(kErrIOInvalidAccessMode);
    return blockWrite(dataPtr, curPos, dataSize, buffer, size);
}

const BYTE* DFixedMemoryBlock::GetReadBuffer(LONG mode, LONGLONG offset, ULONG size,
                                             LONGLONG* result) {
    if (!dataPtr) return lendFailure(kErrIONotInitialised, result);
    if (!(accessFlags & kStreamRead)) return lendFailure(kErrIOInvalidAccessMode, result);
    return blockLend(dataPtr, curPos, dataSize, seekTarget(*this, mode, offset), size, result);
}

BYTE* DFixedMemoryBlock::GetWriteBuffer(LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) {
    if (!dataPtr) return lendFailure(kErrIONotInitialised, result);
    if (!(accessFlags & kStreamWrite)) return lendFailure(kErrIOInvalidAccessMode, result);
    return blockLend(dataPtr, curPos, dataSize, seekTarget(*this, mode, offset), size, result);
}

LONGLONG DFixedMemoryBlock::RandomRead(void* buffer, ULONG size, LONG mode, LONGLONG offset) {
    if (!dataPtr) return makeStreamResult(kErrIONotInitialised);
    if (!(accessFlags & kStreamRead)) return makeStreamResult(kErrIOInvalidAccessMode);
    // Unlike in Read, curPos is not passed along; the read starts at the computed target.
    return blockRandomRead(dataPtr, dataSize, seekTarget(*this, mode, offset), buffer, size);
}

LONGLONG DFixedMemoryBlock::CopyFrom(ZQIO* source, LONG mode, LONGLONG offset, LONGLONG size) {
    if (!dataPtr) return makeStreamResult(kErrIONotInitialised);
    if (!(accessFlags & kStreamWrite)) return makeStreamResult(kErrIOInvalidAccessMode);
    const ULONG room = bytesAvailable(dataSize, curPos);
    const ULONG want = ClampToULong(size);
    // The copy is refused as a whole before the source is touched, since the block cannot grow.
    // With 10 bytes of room and 16 wanted, nothing is copied and the result carries the 10.
    if (want > room) return makeStreamResult(kErrIOTooLargeData, room);
    // From itself: the checks its RandomRead makes, then an overlap-safe move.
    const LONGLONG got =
        source != this ? source->RandomRead(dataPtr + curPos, want, mode, offset)
        : !(accessFlags & kStreamRead)
            ? makeStreamResult(kErrIOInvalidAccessMode)
            : blockMoveWithin(dataPtr, dataSize, seekTarget(*this, mode, offset), curPos, want);
    if (streamFailed(got)) return got;
    // Reached only on success, so a failed copy leaves the position unchanged.
    curPos += want;
    return want;
}

// The size is fixed by Create, so every request is refused, even one for the current size.
LONGLONG DFixedMemoryBlock::SetNewSize(LONGLONG) {
    return makeStreamResult(kErrIOUnsupportedOperation);
}

LONGLONG DFixedMemoryBlock::Collapse() {
    return dataSize;
}

// The class has no buffer field of its own, so there is nothing to release.
LONGLONG DFixedMemoryBlock::FreeTempBuffers() {
    return 0;
}

// The argument is ignored: the size reported stays that of the block.
LONGLONG DFixedMemoryBlock::SetAvaibleSize(ULONG) {
    return dataSize;
}

ULONG DFixedMemoryBlock::GetAvaibleSize() {
    return ClampToULong(dataSize);
}

// Returns 1 if a block was attached and 0 otherwise, so repeated calls are harmless. The fields
// are reset before the pointer test because a Create refused for null data or a size of 0 leaves
// accessFlags set with no block attached.
LONGLONG DFixedMemoryBlock::Close() {
    curPos = 0;
    totalSize = 0;
    dataSize = 0;
    accessFlags = 0;
    if (!dataPtr) return 0;
    dataPtr = nullptr;
    return 1;
}

ZQIO_InternalType DFixedMemoryBlock::GetType() {
    return iotFixedMemoryBlock;
}

static_assert(sizeof(DFixedMemoryBlock) == sizeof(ZQIO), "the fixed block adds no fields");
