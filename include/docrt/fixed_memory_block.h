// DFixedMemoryBlock: a stream over a block of memory that the caller supplies
// and owns.
//
// The stream never allocates, grows, shrinks or frees the block; reads and
// writes stay inside it and closing only forgets it. The caller keeps the
// block alive and unmoved while the stream is created. While created, the
// total size and the data size are both the block's size.
#pragma once

#include <docrt/zqio.h>

#pragma pack(push, 8)

class DOCRT_API DFixedMemoryBlock : public ZQIO {
  public:
    DOCRT_CLASS_ALLOCATORS;

    // Not created: every field zero.
    DFixedMemoryBlock() = default;
    // Copies the stream state; both objects then refer to the caller's block,
    // which neither owns.
    DFixedMemoryBlock(const DFixedMemoryBlock&) = default;
    DFixedMemoryBlock& operator=(const DFixedMemoryBlock&) = default;
    // Forgets the block, as Close does.
    ~DFixedMemoryBlock() override;

    // Closes, then attaches `size` bytes at `data` with the access flags
    // `flags & 3`. The block is written through when write access is given,
    // even though it is passed as constant. Returns `size`, or:
    //   kErrIOInvalidAccessMode  no access bit in `flags`;
    //   kFailIOInit              `size` <= 0 or `data` null (not created; the
    //                            access flags keep `flags & 3`).
    LONGLONG Create(const void* data, LONGLONG size, ULONG flags);

    // The block, or null when not created.
    BYTE* GetDataPtr() const { return dataPtr; }

    // Every operation but Close and the size queries fails with
    // kErrIONotInitialised when not created; Read, GetReadBuffer and
    // RandomRead need read access, Write, GetWriteBuffer and CopyFrom write
    // access (kErrIOInvalidAccessMode). Nothing ever passes the data size:
    // Write and CopyFrom fail with kErrIOTooLargeData and the room left,
    // writing nothing.
    LONGLONG Seek(LONG mode, LONGLONG offset) override;
    LONGLONG Read(void* buffer, ULONG size) override;
    LONGLONG Write(const void* buffer, ULONG size) override;
    const BYTE* GetReadBuffer(LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) override;
    BYTE* GetWriteBuffer(LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) override;
    // The position does not move.
    LONGLONG RandomRead(void* buffer, ULONG size, LONG mode, LONGLONG offset) override;
    // The source reads straight into the block at the position. At most
    // ClampToULong(size) bytes; a size of 0 or less copies nothing, but the
    // source still checks (mode, offset). A source failure is returned as is.
    LONGLONG CopyFrom(ZQIO* source, LONG mode, LONGLONG offset, LONGLONG size) override;
    // Always kErrIOUnsupportedOperation.
    LONGLONG SetNewSize(LONGLONG size) override;
    // Nothing to give back: the data size.
    LONGLONG Collapse() override;
    // 0.
    LONGLONG FreeTempBuffers() override;
    // Ignores `size`; returns the data size.
    LONGLONG SetAvaibleSize(ULONG size) override;
    // ClampToULong of the data size.
    ULONG GetAvaibleSize() override;
    // Forgets the block and clears every field; 1 if a block was attached,
    // else 0.
    LONGLONG Close() override;
    ZQIO_InternalType GetType() override;
};

// Nothing of its own after the stream state.
DOCRT_CHECK_LAYOUT(sizeof(DFixedMemoryBlock) == docrt::layout(40, 48));

#pragma pack(pop)
