// DSizedMemoryBlock: the in-memory file, a stream over a block that it
// allocates, grows and frees itself through the memory manager.
//
// The total size is the block's capacity; the data size is at most the
// capacity. Writing or copying past the data size raises it, reallocating
// the block by the growth rule when it is full; Collapse trims the capacity
// to the data size. The access flags are always 3 and never checked. Bytes
// beyond the data size are kept zero, so growing within the capacity shows
// zeros, never bytes cut off earlier.
//
// Growth rule (the grow step): a positive step u keeps every capacity a
// whole multiple of u; a negative step -d grows a full block by one d-th of
// its capacity (-1 doubles, -2 adds a half, -3 a third, -4 a quarter), at
// least to 8192 bytes and at least to the requested size rounded up to 4096.
// Capacities are at most 0xFFFFFFFF bytes on every target.
//
// Copies: a copy owns a copy of the bytes. The copy constructor and
// assignment allocate a block of the source's capacity and copy its data and
// its state; if that allocation fails, the copy is left not created
// (GetDataPtr() null, sizes 0), and assignment releases what it held. The two
// objects never share a block.
#pragma once

#include <docrt/zqio.h>

#pragma pack(push, 8)

class DOCRT_API DSizedMemoryBlock : public ZQIO {
  public:
    DOCRT_CLASS_ALLOCATORS;

    // Not created; access flags 3, grow step -2.
    DSizedMemoryBlock();
    DSizedMemoryBlock(const DSizedMemoryBlock& other);
    DSizedMemoryBlock& operator=(const DSizedMemoryBlock& other);
    // Frees the block, as Close does.
    ~DSizedMemoryBlock() override;

    // Closes, then allocates a block for `size` bytes of data (zero-filled)
    // with the grow step `growStep` (0 becomes -2, below -4 becomes -4). The
    // capacity is `size` (4096, or a positive grow step, when `size` is 0),
    // rounded up to a multiple of a positive grow step. Returns the data size,
    // or kFailIOInsufficientMemory with the bytes asked for in the low half
    // (the stream is then not created).
    LONGLONG Create(ULONG size, LONG growStep);

    // The block, or null when not created. It moves whenever the block is
    // reallocated (SetNewSize, Write, CopyFrom, Collapse).
    BYTE* GetDataPtr() const { return dataPtr; }
    // The grow step of the last Create (kept after Close).
    LONG GetGrowStep() const { return growStep; }

    // Every operation but CopyFrom, Collapse, Close and the size queries fails
    // with kErrIONotInitialised when not created (CopyFrom through its
    // SetNewSize).
    LONGLONG Seek(LONG mode, LONGLONG offset) override;
    LONGLONG Read(void* buffer, ULONG size) override;
    // Grows the data size (SetNewSize) when the bytes pass it; a failure of
    // the growth is returned and nothing is written. `buffer` may point into
    // this stream's own block.
    LONGLONG Write(const void* buffer, ULONG size) override;
    // Lend within the data size only; to fill new space, SetNewSize first.
    const BYTE* GetReadBuffer(LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) override;
    BYTE* GetWriteBuffer(LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) override;
    // The position does not move.
    LONGLONG RandomRead(void* buffer, ULONG size, LONG mode, LONGLONG offset) override;
    // Grows the data size (SetNewSize) to position + size when needed, then
    // the source reads straight into the block. A size of 0 or less copies
    // nothing, but the source still checks (mode, offset). A failure of the
    // growth or of the source is returned as is, and the data size is what
    // it was before the call.
    LONGLONG CopyFrom(ZQIO* source, LONG mode, LONGLONG offset, LONGLONG size) override;
    // Makes `size` the data size; a position beyond it moves back to it.
    // Within the capacity the block is kept; beyond it the block is
    // reallocated by the growth rule. Failures change nothing:
    //   kErrIONotInitialised       not created;
    //   kErrIOInvalidSeekPos       `size` negative;
    //   kFailIOInsufficientMemory  the block cannot grow; low half the
    //                              operating-system code of the failure.
    LONGLONG SetNewSize(LONGLONG size) override;
    // Shrinks the block to the data size and returns the capacity after. When
    // the data size is not below the capacity, returns the capacity at once
    // (0 when not created). kFailIOInsufficientMemory with the system's raw
    // error number in the low half when the block cannot move; nothing changes.
    LONGLONG Collapse() override;
    // 0.
    LONGLONG FreeTempBuffers() override;
    // Ignores `size`; returns the data size.
    LONGLONG SetAvaibleSize(ULONG size) override;
    // ClampToULong of the data size.
    ULONG GetAvaibleSize() override;
    // Frees the block; sizes and position 0. 1 if there was a block, else 0.
    // The access flags and the grow step stay.
    LONGLONG Close() override;
    ZQIO_InternalType GetType() override;

  private:
    template <typename> friend struct docrt::LayoutCheck;

    LONG growStep;
};

// The documented layout of DSizedMemoryBlock: the grow step after the stream
// state (48 bytes on 32-bit targets, 56 on 64-bit ones).
DOCRT_LAYOUT_CHECKS_BEGIN
namespace docrt {
template <> struct LayoutCheck<::DSizedMemoryBlock> {
    DOCRT_CHECK_LAYOUT(offsetof(DSizedMemoryBlock, growStep) == docrt::layout(40, 48));
    DOCRT_CHECK_LAYOUT(sizeof(DSizedMemoryBlock) == docrt::layout(48, 56));
};
} // namespace docrt
DOCRT_LAYOUT_CHECKS_END

#pragma pack(pop)
