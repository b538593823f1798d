// DSizedMemoryBlock: the growable, owned in-memory block.
//
// Invariant: the bytes between the data size and the capacity are zero. New
// blocks and the grown part of a reallocated block come zero-filled from the
// memory manager; the stream zeroes whatever it cuts off the data, so growing
// within the capacity never brings old bytes back.
#include <docrt/sized_memory_block.h>

#include "streams/memory_block_ops.h"
#include "errors/os_error.h"
#include "memory/class_allocators.h"

#include <cstdint>

using namespace docrt;
using namespace docrt::streams;

// DSizedMemoryBlock::operator new and delete in every allocating form (plain, nothrow, file
// and line, block type, file and line; with arrays): MKallocI(size, 255) and
// MKfree. The placement forms are inline in DOCRT_CLASS_ALLOCATORS.
DOCRT_DEFINE_CLASS_ALLOCATORS(DSizedMemoryBlock)

namespace {

constexpr LONG kDefaultGrowStep = -2;
constexpr LONG kSmallestGrowStep = -4;
constexpr LONGLONG kPage = 4096;
constexpr LONGLONG kFirstGrowth = 8192;
constexpr LONGLONG kLargestCapacity = 0xFFFFFFFF;

// x rounded up to a multiple of u (u > 0); INT64_MAX when that overflows,
// which is beyond any capacity.
LONGLONG roundUp(LONGLONG x, LONGLONG u) {
    if (x > INT64_MAX - (u - 1)) return INT64_MAX;
    return (x + (u - 1)) / u * u;
}

// The capacity the growth rule gives for a data size beyond the capacity.
LONGLONG grownCapacity(LONGLONG capacity, LONGLONG size, LONG growStep) {
    if (growStep > 0) return roundUp(size, growStep);
    const LONGLONG candidate = capacity > kPage ? capacity + capacity / -growStep : kFirstGrowth;
    return candidate < size ? roundUp(size, kPage) : candidate;
}

// A block of `source`'s capacity holding its data, for a copy that owns its
// own; null when the source has no block or there is no memory.
BYTE* duplicateBlock(const DSizedMemoryBlock& source) {
    if (!source.GetDataPtr()) return nullptr;
    void* block = MKallocI(ClampToULong(source.GetTotalSize()), kStoreAutomatic);
    if (block) mki_CopyMemory(block, source.GetDataPtr(), ClampToULong(source.GetDataSize()));
    return static_cast<BYTE*>(block);
}

} // namespace

DSizedMemoryBlock::DSizedMemoryBlock() : growStep(kDefaultGrowStep) {
    accessFlags = kStreamReadWrite;
}

DSizedMemoryBlock::DSizedMemoryBlock(const DSizedMemoryBlock& other)
    : ZQIO(other), growStep(other.growStep) {
    // Without memory for its own block the copy is left not created.
    dataPtr = duplicateBlock(other);
    if (other.dataPtr && !dataPtr) DSizedMemoryBlock::Close();
}

DSizedMemoryBlock& DSizedMemoryBlock::operator=(const DSizedMemoryBlock& other) {
    if (this == &other) return *this;
    BYTE* old = dataPtr;
    ZQIO::operator=(other);
    growStep = other.growStep;
    dataPtr = duplicateBlock(other);
    if (other.dataPtr && !dataPtr) DSizedMemoryBlock::Close();
    MKfree(old);
    return *this;
}

DSizedMemoryBlock::~DSizedMemoryBlock() {
    DSizedMemoryBlock::Close();
}

LONGLONG DSizedMemoryBlock::Create(ULONG size, LONG step) {
    Close();
    growStep = step == 0 ? kDefaultGrowStep : step < kSmallestGrowStep ? kSmallestGrowStep : step;
    LONGLONG capacity = size;
    if (size == 0) capacity = growStep > 0 ? growStep : kPage;
    if (growStep > 0) capacity = roundUp(capacity, growStep);
    const ULONG asked = ClampToULong(capacity);
    // A capacity past 32 bits cannot be obtained; never record more than the
    // block holds.
    void* block = capacity > kLargestCapacity ? nullptr : MKallocI(asked, kStoreAutomatic);
    if (!block) {
        Close();
        return makeStreamResult(kFailIOInsufficientMemory, asked);
    }
    dataPtr = static_cast<BYTE*>(block);
    totalSize = capacity;
    dataSize = size;
    return dataSize;
}

LONGLONG DSizedMemoryBlock::Seek(LONG mode, LONGLONG offset) {
    if (!dataPtr) return makeStreamResult(kErrIONotInitialised);
    const LONGLONG target = seekTarget(*this, mode, offset);
    if (!streamFailed(target)) curPos = target;
    return target;
}

LONGLONG DSizedMemoryBlock::Read(void* buffer, ULONG size) {
    if (!dataPtr) return makeStreamResult(kErrIONotInitialised);
    return blockRead(dataPtr, curPos, dataSize, buffer, size);
}

LONGLONG DSizedMemoryBlock::Write(const void* buffer, ULONG size) {
    if (!dataPtr) return makeStreamResult(kErrIONotInitialised);
    if (dataSize - curPos < static_cast<LONGLONG>(size)) {
        // Growing may move the block; a buffer inside it moves along.
        const auto from = reinterpret_cast<std::uintptr_t>(buffer);
        const auto start = reinterpret_cast<std::uintptr_t>(dataPtr);
        const bool inside = from >= start && from - start < static_cast<ULONG>(totalSize);
        const LONGLONG grown = SetNewSize(curPos + size);
        if (streamFailed(grown)) return grown;
        if (inside) buffer = dataPtr + (from - start);
    }
    mki_CopyMemory(dataPtr + curPos, buffer, size);
    curPos += size;
    return size;
}

const BYTE* DSizedMemoryBlock::GetReadBuffer(LONG mode, LONGLONG offset, ULONG size,
                                             LONGLONG* result) {
    return GetWriteBuffer(mode, offset, size, result);
}

BYTE* DSizedMemoryBlock::GetWriteBuffer(LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) {
    if (!dataPtr) return lendFailure(kErrIONotInitialised, result);
    return blockLend(dataPtr, curPos, dataSize, seekTarget(*this, mode, offset), size, result);
}

LONGLONG DSizedMemoryBlock::RandomRead(void* buffer, ULONG size, LONG mode, LONGLONG offset) {
    if (!dataPtr) return makeStreamResult(kErrIONotInitialised);
    return blockRandomRead(dataPtr, dataSize, seekTarget(*this, mode, offset), buffer, size);
}

LONGLONG DSizedMemoryBlock::CopyFrom(ZQIO* source, LONG mode, LONGLONG offset, LONGLONG size) {
    // The end of the copy, saturated: a sum past 63 bits cannot be stored.
    const LONGLONG end = size > 0 && curPos > INT64_MAX - size ? INT64_MAX : curPos + size;
    const LONGLONG before = dataSize;
    if (end > dataSize) {
        const LONGLONG grown = SetNewSize(end);
        if (streamFailed(grown)) return grown;
    }
    const ULONG want = ClampToULong(size);
    // From itself: the checks its RandomRead makes, on the grown stream, then
    // an overlap-safe move.
    const LONGLONG got =
        source != this ? source->RandomRead(dataPtr + curPos, want, mode, offset)
        : !dataPtr
            ? makeStreamResult(kErrIONotInitialised)
            : blockMoveWithin(dataPtr, dataSize, seekTarget(*this, mode, offset), curPos, want);
    if (streamFailed(got)) {
        // Nothing was copied: the data ends where it did, and the space the
        // growth added (which a source may have partly filled) is zero again.
        if (dataSize > before) {
            mki_ZeroMemory(dataPtr + before, static_cast<ULONG>(dataSize - before));
            dataSize = before;
        }
        return got;
    }
    curPos += want;
    return want;
}

LONGLONG DSizedMemoryBlock::SetNewSize(LONGLONG size) {
    if (!dataPtr) return makeStreamResult(kErrIONotInitialised);
    // Size and position never go negative.
    if (size < 0) return makeStreamResult(kErrIOInvalidSeekPos);
    if (size <= totalSize) {
        if (size < dataSize) mki_ZeroMemory(dataPtr + size, static_cast<ULONG>(dataSize - size));
        dataSize = size;
        if (curPos > size) curPos = size;
        return size;
    }
    LONGLONG capacity = grownCapacity(totalSize, size, growStep);
    // The rule may overshoot what 32 bits can ask for while the size itself
    // fits; then ask for the size alone.
    if (capacity > kLargestCapacity && size <= kLargestCapacity) capacity = size;
    if (capacity > kLargestCapacity)
        return makeStreamResult(kFailIOInsufficientMemory, osErrorCode(ERROR_NOT_ENOUGH_MEMORY));
    void* block = MKreallocI(dataPtr, static_cast<ULONG>(capacity), kStoreKeep);
    if (!block) return makeStreamResult(kFailIOInsufficientMemory, lastOSErrorCode());
    dataPtr = static_cast<BYTE*>(block);
    totalSize = capacity;
    dataSize = size;
    return size;
}

LONGLONG DSizedMemoryBlock::Collapse() {
    if (dataSize >= totalSize) return totalSize;
    // Bit 31: a virtual-memory block moves to a fresh, smaller allocation.
    void* block =
        MKreallocI(dataPtr, ClampToULong(dataSize), kReallocMoveVirtual | kStoreAutomatic);
    if (!block) return makeStreamResult(kFailIOInsufficientMemory, GetLastError());
    dataPtr = static_cast<BYTE*>(block);
    totalSize = dataSize;
    return totalSize;
}

LONGLONG DSizedMemoryBlock::FreeTempBuffers() {
    return 0;
}

LONGLONG DSizedMemoryBlock::SetAvaibleSize(ULONG) {
    return dataSize;
}

ULONG DSizedMemoryBlock::GetAvaibleSize() {
    return ClampToULong(dataSize);
}

LONGLONG DSizedMemoryBlock::Close() {
    curPos = 0;
    totalSize = 0;
    dataSize = 0;
    if (!dataPtr) return 0;
    MKfree(dataPtr);
    dataPtr = nullptr;
    return 1;
}

ZQIO_InternalType DSizedMemoryBlock::GetType() {
    return iotSizedMemoryBlock;
}

// The grow step follows the ZQIO state (at 40 on 32-bit targets).
static_assert(sizeof(void*) != 4 || sizeof(DSizedMemoryBlock) == 48, "32-bit layout");
