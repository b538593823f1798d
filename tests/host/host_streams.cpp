// The memory streams and the IStream block, every slot called by its index
// in the table; the host's own ZQIO and IStream implementations.
#include "host_objects.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace host {

// Prints one transcript line for one call. The result is turned into text in a local buffer, so
// the line has to be printed before this returns.
void sayStream(const char* stream, const char* call, LONGLONG result) {
    char text[40];
    say("streams: %s %s = %s", stream, call, streamResult(result, text));
}

// ---------------------------------------------------------------------------
namespace {

// The byte at offset n is 'a' + n, so a copied range names its own origin: four bytes from offset
// 2 must arrive as "cdef".
BYTE sourceBytes[10] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};

// Has the signature freedByLibrary expects, so the destructor slot can be run while the freeing is
// observed.
void deleteStream(void* stream) {
    deleteBySlot(stream);
}

// Releases the storage only and runs no destructor, so the object must already have been
// destroyed, as destroyBySlot does below.
void freeFixedMemoryBlock(void* stream) {
    DFixedMemoryBlock::operator delete(stream);
}

void sayHostCalls(const char* who, HostStream& source) {
    char calls[160];
    say("streams: %s called the host stream's %s", who, source.takeCalls(calls, sizeof calls));
}

// The steps build on each other: later calls rely on the position and the block contents that
// earlier ones left, so moving or dropping a step shifts the numbers expected after it. HOST_CHECK
// tests state, while sayStream records the results in the transcript.
void fixedMemoryBlock() {
    const char* const name = "DFixedMemoryBlock";
    BYTE block[100];
    // Each byte equals its own index, so a value read back shows the offset it came from.
    for (int i = 0; i < 100; ++i)
        block[i] = static_cast<BYTE>(i);
    DFixedMemoryBlock* s = new DFixedMemoryBlock;
    HOST_CHECK(s != nullptr && s->GetDataPtr() == nullptr && s->GetCurPos() == 0);
    sayStream(name, "Seek(0, 0) before Create", slotSeek(s, 0, 0));
    sayStream(name, "Create(block, 100, 4)", s->Create(block, 100, 4));
    // With no block given, the requested access flags are still expected to read back as 3 on the
    // next line.
    sayStream(name, "Create(null, 100, 3)", s->Create(nullptr, 100, 3));
    HOST_CHECK(s->GetAccessFlags() == 3);
    sayStream(name, "Create(block, 0, 3)", s->Create(block, 0, 3));
    const LONGLONG created = s->Create(block, 100, 3);
    sayStream(name, "Create(block, 100, 3)", created);
    HOST_CHECK(created == 100 && s->GetDataPtr() == block && s->GetTotalSize() == 100);
    HOST_CHECK(s->GetDataSize() == 100 && s->GetAccessFlags() == 3 && s->GetCurPos() == 0);

    say("streams: %s GetType = %d", name, static_cast<int>(slotGetType(s)));
    HOST_CHECK(slotGetType(s) == iotFixedMemoryBlock);
    // The first argument picks the origin: 0 the start, 1 the current position, 2 the end. The end
    // itself is a valid position, here 100.
    sayStream(name, "Seek(2, 0)", slotSeek(s, 2, 0));
    sayStream(name, "Seek(2, 1)", slotSeek(s, 2, 1));
    sayStream(name, "Seek(0, -1)", slotSeek(s, 0, -1));
    sayStream(name, "Seek(3, 0)", slotSeek(s, 3, 0));
    // The three seeks before this one, past the end, before the start and with origin 3, must have
    // left the position at 100. Only then does the relative seek run, 100 - 96 = 4, and the read
    // below starts there.
    HOST_CHECK(s->GetCurPos() == 100 && slotSeek(s, 1, -96) == 4);

    BYTE buffer[16] = {};
    sayStream(name, "Read(4) at 4", slotRead(s, buffer, 4));
    HOST_CHECK(buffer[0] == 4 && buffer[3] == 7 && s->GetCurPos() == 8);
    slotSeek(s, 0, 95);
    // Ten bytes at 95 would need 105 of the 100 available. Nothing may be written in part: byte 95
    // keeps its value and the position stays.
    sayStream(name, "Write(10) at 95", slotWrite(s, "0123456789", 10));
    HOST_CHECK(s->GetCurPos() == 95 && block[95] == 95);
    slotSeek(s, 0, 4);
    sayStream(name, "Write(3) at 4", slotWrite(s, "XYZ", 3));
    HOST_CHECK(memcmp(block + 4, "XYZ", 3) == 0 && s->GetCurPos() == 7);
    slotSeek(s, 2, 0);
    sayStream(name, "Read(0) at the end", slotRead(s, buffer, 0));

    LONGLONG result = 0;
    // Borrowing zero bytes at the very end is allowed and yields the pointer just past the block,
    // with 0 bytes remaining.
    const BYTE* lent = slotGetReadBuffer(s, 0, 100, 0, &result);
    sayStream(name, "GetReadBuffer(0, 100, 0) result", result);
    HOST_CHECK(lent == block + 100 && result == 0 && s->GetCurPos() == 100);
    // The result counts all bytes from the offset to the end, 100 - 10 = 90, not the 5 asked for.
    // The position moves to the start of the lent bytes, not behind them.
    lent = slotGetReadBuffer(s, 0, 10, 5, &result);
    sayStream(name, "GetReadBuffer(0, 10, 5) result", result);
    HOST_CHECK(lent == block + 10 && result == 90 && s->GetCurPos() == 10);
    // 98 + 5 passes the end at 100, so the pointer is null and the position stays at 10.
    lent = slotGetReadBuffer(s, 0, 98, 5, &result);
    sayStream(name, "GetReadBuffer(0, 98, 5) result", result);
    HOST_CHECK(lent == nullptr && s->GetCurPos() == 10);
    // The result pointer is optional; a null one must not change what is lent.
    HOST_CHECK(slotGetReadBuffer(s, 0, 10, 5, nullptr) == block + 10);
    // Relative to the current position: 10 + 5 = 15, which leaves 100 - 15 = 85 bytes.
    BYTE* writable = slotGetWriteBuffer(s, 1, 5, 10, &result);
    sayStream(name, "GetWriteBuffer(1, 5, 10) result", result);
    HOST_CHECK(writable == block + 15 && result == 85 && s->GetCurPos() == 15);

    memset(buffer, 0, sizeof buffer);
    // The size comes first here, then origin and offset. The read leaves the current position at
    // 15.
    sayStream(name, "RandomRead(3, 0, 10)", slotRandomRead(s, buffer, 3, 0, 10));
    HOST_CHECK(buffer[0] == 10 && buffer[2] == 12 && s->GetCurPos() == 15);
    sayStream(name, "RandomRead(3, 2, -2)", slotRandomRead(s, buffer, 3, 2, -2));

    DFixedMemoryBlock source;
    source.Create(sourceBytes, 10, docrt::kStreamRead);
    // Origin and offset apply to the source, while the bytes land at the destination's own
    // position: four bytes at 15 move it to 19.
    sayStream(name, "CopyFrom(source, 0, 2, 4)", slotCopyFrom(s, &source, 0, 2, 4));
    HOST_CHECK(memcmp(block + 15, "cdef", 4) == 0 && s->GetCurPos() == 19);
    HostStream host(sourceBytes, 10);
    sayStream(name, "CopyFrom(host stream, 0, 7, 3)", slotCopyFrom(s, &host, 0, 7, 3));
    HOST_CHECK(memcmp(block + 19, "hij", 3) == 0 && s->GetCurPos() == 22);
    sayHostCalls("DFixedMemoryBlock::CopyFrom", host);
    sayStream(name, "CopyFrom(source, 0, 0, 200)", slotCopyFrom(s, &source, 0, 0, 200));
    sayStream(name, "CopyFrom(source, 0, 11, 0)", slotCopyFrom(s, &source, 0, 11, 0));
    // From itself: the bytes a copy through a buffer gives.
    slotSeek(s, 0, 16);
    // Offsets 15 to 17 hold "cde" and go to 16 to 18, giving "ccde" from 15 on. A plain forward
    // byte loop would read its own output and leave "cccc".
    sayStream(name, "CopyFrom(itself, 0, 15, 3) at 16", slotCopyFrom(s, s, 0, 15, 3));
    HOST_CHECK(memcmp(block + 15, "ccde", 4) == 0 && s->GetCurPos() == 19);
    // Puts the position where the copy constructed further down is expected to find it, at 22.
    slotSeek(s, 0, 22);

    // The block belongs to the caller and keeps its size: the copies below still report 100 bytes.
    sayStream(name, "SetNewSize(50)", slotSetNewSize(s, 50));
    sayStream(name, "Collapse", slotCollapse(s));
    sayStream(name, "FreeTempBuffers", slotFreeTempBuffers(s));
    sayStream(name, "SetAvaibleSize(7)", slotSetAvaibleSize(s, 7));
    say("streams: %s GetAvaibleSize = %lu", name,
        static_cast<unsigned long>(slotGetAvaibleSize(s)));
    HOST_CHECK(slotGetAvaibleSize(s) == 100);

    // Copies refer to the same caller's block.
    DFixedMemoryBlock copy(*s);
    HOST_CHECK(copy.GetDataPtr() == block && copy.GetCurPos() == 22);
    DFixedMemoryBlock assigned;
    assigned = copy;
    HOST_CHECK(assigned.GetDataPtr() == block && assigned.GetDataSize() == 100);

    // The small example of a 10-byte block read past its end.
    source.Seek(0, 4);
    // Offset 4 plus 7 is 11, one more than the 10 bytes there are, so the position must stay at 4
    // with no short read.
    sayStream("DFixedMemoryBlock(10 bytes)", "Read(7) at 4", source.Read(buffer, 7));
    HOST_CHECK(source.GetCurPos() == 4);
    LONGLONG refused = 0;
    // The source was created for reading only, so no writable pointer may be lent even though the
    // range fits.
    HOST_CHECK(source.GetWriteBuffer(0, 0, 1, &refused) == nullptr);
    sayStream(name, "GetWriteBuffer on a read-only block result", refused);
    sayStream(name, "Write on a read-only block", source.Write("x", 1));

    sayStream(name, "Close", slotClose(s));
    sayStream(name, "Close again", slotClose(s));
    HOST_CHECK(s->GetDataPtr() == nullptr && s->GetDataSize() == 0 && s->GetAccessFlags() == 0);
    sayStream(name, "SetNewSize(1) when not created", slotSetNewSize(s, 1));
    // Created again so that the destructor meets an open stream. The data block is on this
    // function's stack, so the only memory to give back is the object itself.
    s->Create(block, 100, 3);
    HOST_CHECK(freedByLibrary(s, deleteStream));
    say("streams: %s deleted through its destructor slot", name);

    // Destroyed through the slot without freeing, then freed by the host.
    s = new DFixedMemoryBlock;
    s->Create(block, 100, 3);
    // Ends the object's lifetime but keeps its storage, which the next line hands back separately.
    // Swapping the two would run the destructor on freed memory.
    destroyBySlot(s);
    HOST_CHECK(freedByLibrary(s, freeFixedMemoryBlock));
    say("streams: %s destroyed through its destructor slot, freed with its operator delete", name);
}

void sizedMemoryBlock() {
    const char* const name = "DSizedMemoryBlock";
    DSizedMemoryBlock* s = new DSizedMemoryBlock;
    // A new object already has access flags 3 and grow step -2 before it owns any data.
    HOST_CHECK(s->GetGrowStep() == -2 && s->GetAccessFlags() == 3 && s->GetDataPtr() == nullptr);
    BYTE buffer[32] = {};
    sayStream(name, "Seek(0, 0) before Create", slotSeek(s, 0, 0));
    sayStream(name, "Read(1) before Create", slotRead(s, buffer, 1));
    sayStream(name, "Write(1) before Create", slotWrite(s, "x", 1));
    sayStream(name, "SetNewSize(5) before Create", slotSetNewSize(s, 5));
    DFixedMemoryBlock source;
    source.Create(sourceBytes, 10, docrt::kStreamRead);
    sayStream(name, "CopyFrom(source, 0, 0, 5) before Create", slotCopyFrom(s, &source, 0, 0, 5));
    sayStream(name, "Collapse before Create", slotCollapse(s));
    sayStream(name, "Close before Create", slotClose(s));

    struct Create {
        ULONG size;
        LONG grow;
        LONGLONG capacity;
        LONG step;
    };
    // Expected capacity and step for each request. A positive step rounds up to a multiple, so 100
    // bytes in steps of 64 take 128, and an empty stream takes one step of 1000. Step 0 becomes -2
    // with 4096 bytes for an empty stream, and -9 becomes -4.
    static const Create kCreates[] = {
        {0, 0, 4096, -2},     {100, 64, 128, 64}, {0, 1000, 1000, 1000},
        {5000, -1, 5000, -1}, {10, -9, 10, -4},
    };
    // The same object is created again for each row without a Close between, so each Create must
    // replace what the last one set up.
    for (const Create& c : kCreates) {
        const LONGLONG r = s->Create(c.size, c.grow);
        say("streams: %s Create(%lu, %ld) = %ld: capacity %ld, grow step %ld", name,
            static_cast<unsigned long>(c.size), static_cast<long>(c.grow), static_cast<long>(r),
            static_cast<long>(s->GetTotalSize()), static_cast<long>(s->GetGrowStep()));
        HOST_CHECK(r == c.size && s->GetTotalSize() == c.capacity && s->GetGrowStep() == c.step);
    }
    // Back to an empty stream with the default step; the sizes expected below start from its
    // capacity of 4096.
    s->Create(0, 0);
    say("streams: %s GetType = %d", name, static_cast<int>(slotGetType(s)));
    HOST_CHECK(slotGetType(s) == iotSizedMemoryBlock);
    sayStream(name, "Write(10)", slotWrite(s, "0123456789", 10));
    HOST_CHECK(s->GetDataSize() == 10 && s->GetTotalSize() == 4096 && s->GetCurPos() == 10);
    static BYTE large[5000];
    // 10 + 5000 = 5010 bytes no longer fit in 4096, so the capacity grows to 8192.
    sayStream(name, "Write(5000)", slotWrite(s, large, 5000));
    HOST_CHECK(s->GetTotalSize() == 8192 && s->GetDataSize() == 5010);
    // Shrinking cuts the data and pulls the position back from 5010 to 10, but the capacity stays.
    sayStream(name, "SetNewSize(10)", slotSetNewSize(s, 10));
    HOST_CHECK(s->GetTotalSize() == 8192 && s->GetCurPos() == 10);

    sayStream(name, "Seek(0, 2)", slotSeek(s, 0, 2));
    sayStream(name, "Read(3)", slotRead(s, buffer, 3));
    HOST_CHECK(memcmp(buffer, "234", 3) == 0);
    sayStream(name, "Read(20) at 5", slotRead(s, buffer, 20));
    LONGLONG result = 0;
    // Lending a write buffer does not grow the data: ten bytes at the end are refused although the
    // capacity would hold them. SetNewSize has to make room first, as it does below.
    HOST_CHECK(slotGetWriteBuffer(s, 2, 0, 10, &result) == nullptr);
    sayStream(name, "GetWriteBuffer(2, 0, 10) result", result);
    sayStream(name, "SetNewSize(20)", slotSetNewSize(s, 20));
    BYTE* writable = slotGetWriteBuffer(s, 0, 10, 10, &result);
    sayStream(name, "GetWriteBuffer(0, 10, 10) result", result);
    HOST_CHECK(writable == s->GetDataPtr() + 10 && writable != nullptr && writable[0] == 0);
    memcpy(writable, "ABCDEFGHIJ", 10);
    const BYTE* lent = slotGetReadBuffer(s, 0, 0, 4, &result);
    sayStream(name, "GetReadBuffer(0, 0, 4) result", result);
    HOST_CHECK(lent == s->GetDataPtr() && s->GetCurPos() == 0);
    sayStream(name, "RandomRead(2, 0, 12)", slotRandomRead(s, buffer, 2, 0, 12));
    HOST_CHECK(memcmp(buffer, "CD", 2) == 0 && s->GetCurPos() == 0);
    HostStream host(sourceBytes, 10);
    slotSeek(s, 0, 18);
    // Offsets 18 and 19 are overwritten and two bytes are appended, so the data grows from 20 to
    // 22.
    sayStream(name, "CopyFrom(host stream, 0, 1, 4) at 18", slotCopyFrom(s, &host, 0, 1, 4));
    HOST_CHECK(s->GetDataSize() == 22 && memcmp(s->GetDataPtr() + 18, "bcde", 4) == 0);
    sayHostCalls("DSizedMemoryBlock::CopyFrom", host);
    sayStream(name, "CopyFrom(source, 1, 0, 2)", slotCopyFrom(s, &source, 1, 0, 2));
    HOST_CHECK(memcmp(s->GetDataPtr() + 22, "ab", 2) == 0);
    // The position is 24, so the source range is 18 to 23, "bcdeab". It is appended behind itself
    // and the data ends at 30.
    sayStream(name, "CopyFrom(itself, 1, -6, 6) at 24", slotCopyFrom(s, s, 1, -6, 6));
    HOST_CHECK(s->GetDataSize() == 30 && s->GetCurPos() == 30 &&
               memcmp(s->GetDataPtr() + 18, "bcdeabbcdeab", 12) == 0);

    slotSeek(s, 0, 12);
    // The position 12 lies beyond the new end and is moved to 5.
    sayStream(name, "SetNewSize(5) at 12", slotSetNewSize(s, 5));
    HOST_CHECK(s->GetCurPos() == 5 && s->GetDataSize() == 5);
    sayStream(name, "SetNewSize(-1)", slotSetNewSize(s, -1));
    // Gives up the spare capacity: 8192 shrinks to the 5 bytes in use, with their contents kept.
    sayStream(name, "Collapse", slotCollapse(s));
    sayStream(name, "Collapse again", slotCollapse(s));
    HOST_CHECK(s->GetTotalSize() == 5 && memcmp(s->GetDataPtr(), "01234", 5) == 0);
    sayStream(name, "FreeTempBuffers", slotFreeTempBuffers(s));
    sayStream(name, "SetAvaibleSize(7)", slotSetAvaibleSize(s, 7));
    say("streams: %s GetAvaibleSize = %lu", name,
        static_cast<unsigned long>(slotGetAvaibleSize(s)));

    // A copy owns a copy of the bytes.
    DSizedMemoryBlock copy(*s);
    HOST_CHECK(copy.GetDataPtr() != nullptr && copy.GetDataPtr() != s->GetDataPtr());
    HOST_CHECK(copy.GetDataSize() == 5 && memcmp(copy.GetDataPtr(), "01234", 5) == 0);
    DSizedMemoryBlock assigned;
    // Gives the target a block of its own first, so the assignment has to replace existing data
    // and not merely fill an empty object.
    assigned.Create(100, 0);
    assigned = *s;
    HOST_CHECK(assigned.GetDataPtr() != s->GetDataPtr() && assigned.GetDataSize() == 5);
    copy.GetDataPtr()[0] = 'X';
    HOST_CHECK(s->GetDataPtr()[0] == '0');

    sayStream(name, "Close", slotClose(s));
    sayStream(name, "Close again", slotClose(s));
    // Unlike the fixed block, whose flags drop to 0, a closed sized block returns to the flags and
    // step of a new object.
    HOST_CHECK(s->GetAccessFlags() == 3 && s->GetGrowStep() == -2);
    s->Create(3000, 0);
    HOST_CHECK(freedByLibrary(s, deleteStream));
    say("streams: %s deleted through its destructor slot", name);
}

} // namespace

void runStreams() {
    beginSection("streams");
    // Negative values clamp to 0 and values above 32 bits to the largest ULONG. 0x100000000 is the
    // first one too large; plain truncation would turn it into 0.
    HOST_CHECK(ClampToULong(-5) == 0 && ClampToULong(0x100000000ll) == 0xFFFFFFFFu);
    HOST_CHECK(ClampToULong(0xFFFFFFFFll) == 0xFFFFFFFFu && ClampToULong(7) == 7);
    fixedMemoryBlock();
    sizedMemoryBlock();
    endSection();
}

// ---------------------------------------------------------------------------
namespace {

// FlushWriteBuffer is the derived classes' way to complete a pending write.
class HostIStreamBlock : public DIStreamBlock {
  public:
    using DIStreamBlock::FlushWriteBuffer;
};

// Prints the counts before clearing them, so each report covers only the calls since the previous
// one.
void sayCalls(HostIStream& stream) {
    char counts[200];
    say("istream: the host IStream was called: %s", stream.counts(counts, sizeof counts));
    stream.clearCounts();
}

} // namespace

void runIStreamBlock() {
    beginSection("istream");
    const char* const name = "DIStreamBlock";
    HostIStream stream(50000);
    // Set before Create to show that the block takes over the IStream's own position rather than
    // starting at 0.
    stream.setPosition(100);
    DIStreamBlock* s = new DIStreamBlock;
    HOST_CHECK(slotGetAvaibleSize(s) == 16384);
    sayStream(name, "Create(stream, 4)", s->Create(&stream, 4));
    // A refused Create must not keep a reference to the stream.
    HOST_CHECK(stream.references() == 0);
    sayStream(name, "Create(null, 3)", s->Create(nullptr, 3));
    sayStream(name, "Seek(0, 0) before Create", slotSeek(s, 0, 0));
    const LONGLONG created = s->Create(&stream, 3);
    sayStream(name, "Create(stream at 100, 3)", created);
    HOST_CHECK(created == 50000 && s->GetCurPos() == 100 && s->GetTotalSize() == 50000);
    HOST_CHECK(stream.references() == 1);
    sayCalls(stream);
    say("streams: %s GetType = %d", name, static_cast<int>(slotGetType(s)));
    HOST_CHECK(slotGetType(s) == iotIStreamBlock);

    BYTE buffer[64] = {};
    sayStream(name, "Seek(0, 10)", slotSeek(s, 0, 10));
    HOST_CHECK(stream.position() == 10);
    // One past the end is refused without moving: the read that follows still starts at 10.
    sayStream(name, "Seek(2, 1)", slotSeek(s, 2, 1));
    sayStream(name, "Read(5)", slotRead(s, buffer, 5));
    HOST_CHECK(buffer[0] == stream.bytes()[10] && s->GetCurPos() == 15);
    sayStream(name, "Write(3)", slotWrite(s, "XYZ", 3));
    HOST_CHECK(memcmp(stream.bytes() + 15, "XYZ", 3) == 0 && s->GetCurPos() == 18);
    slotSeek(s, 2, 0);
    sayStream(name, "Write(10) at the end", slotWrite(s, "0123456789", 10));
    // The data size follows the growing stream, while the total size keeps the 50000 bytes found
    // at Create.
    HOST_CHECK(s->GetDataSize() == 50010 && stream.size() == 50010 && s->GetTotalSize() == 50000);
    sayStream(name, "Read(1) at the end", slotRead(s, buffer, 1));
    sayCalls(stream);

    LONGLONG result = 0;
    // 20000 bytes exceed the buffer limit of 16384 set by default. The same request succeeds once
    // SetAvaibleSize has raised the limit to 32768.
    HOST_CHECK(slotGetReadBuffer(s, 0, 0, 20000, &result) == nullptr);
    sayStream(name, "GetReadBuffer(0, 0, 20000) result", result);
    sayStream(name, "SetAvaibleSize(32768)", slotSetAvaibleSize(s, 32768));
    say("streams: %s GetAvaibleSize = %lu", name,
        static_cast<unsigned long>(slotGetAvaibleSize(s)));
    const BYTE* lent = slotGetReadBuffer(s, 0, 0, 20000, &result);
    sayStream(name, "GetReadBuffer(0, 0, 20000) result", result);
    // Here the position ends behind the lent bytes, at 20000, whereas the memory blocks leave it
    // at their start.
    HOST_CHECK(lent != nullptr && lent[20] == stream.bytes()[20] && s->GetCurPos() == 20000);

    // The range straddles the end at 50010: the first ten bytes come from the stream and the rest
    // are zero. The position stops at 50010, since the new bytes do not count until they are
    // written back.
    BYTE* pending = slotGetWriteBuffer(s, 0, 50000, 20, &result);
    sayStream(name, "GetWriteBuffer(0, 50000, 20) result", result);
    HOST_CHECK(pending != nullptr && pending[0] == '0' && pending[9] == '9' && pending[10] == 0);
    HOST_CHECK(s->GetCurPos() == 50010);
    if (pending) memcpy(pending, "pending write back..", 20);
    // Collapse does not write the pending bytes back, as the unchanged stream size shows.
    // FreeTempBuffers does, which extends the stream to 50020.
    sayStream(name, "Collapse with a write pending", slotCollapse(s));
    HOST_CHECK(stream.size() == 50010);
    sayStream(name, "FreeTempBuffers", slotFreeTempBuffers(s));
    HOST_CHECK(stream.size() == 50020 &&
               memcmp(stream.bytes() + 50000, "pending write back..", 20) == 0);
    HOST_CHECK(s->GetCurPos() == 50020 && s->GetDataSize() == 50020);
    sayStream(name, "FreeTempBuffers again", slotFreeTempBuffers(s));
    sayStream(name, "RandomRead(7, 0, 50000)", slotRandomRead(s, buffer, 7, 0, 50000));
    HOST_CHECK(memcmp(buffer, "pending", 7) == 0 && s->GetCurPos() == 50020);
    sayCalls(stream);

    sayStream(name, "SetNewSize(500) at 50020", slotSetNewSize(s, 500));
    HOST_CHECK(s->GetCurPos() == 500 && stream.size() == 500 && s->GetTotalSize() == 50000);
    sayStream(name, "SetNewSize(-1)", slotSetNewSize(s, -1));

    // Pieces of at most 16384 bytes from any stream.
    DSizedMemoryBlock big;
    big.Create(40000, 0);
    big.GetDataPtr()[39999] = 'z';
    // An arbitrary position that the copy must leave unchanged in the source; it is checked again
    // afterwards.
    big.Seek(0, 123);
    stream.clearCounts();
    // The destination stands at 500 after the truncation, so the copy ends at 40500 and the marker
    // 'z' lands at 40499.
    sayStream(name, "CopyFrom(40000-byte stream, 0, 0, 40000)", slotCopyFrom(s, &big, 0, 0, 40000));
    char sizes[64];
    say("istream: written in pieces of %s; the source stays at %ld",
        stream.writeSizes(sizes, sizeof sizes), static_cast<long>(big.GetCurPos()));
    HOST_CHECK(stream.size() == 40500 && stream.bytes()[40499] == 'z' && big.GetCurPos() == 123);
    HostStream host(sourceBytes, 10);
    sayStream(name, "CopyFrom(host stream, 2, -3, 3)", slotCopyFrom(s, &host, 2, -3, 3));
    HOST_CHECK(memcmp(stream.bytes() + 40500, "hij", 3) == 0);
    sayHostCalls("DIStreamBlock::CopyFrom", host);
    // From itself: growing, then overlapping its destination from below.
    sayStream(name, "CopyFrom(itself, 1, -13, 13) at 40503", slotCopyFrom(s, s, 1, -13, 13));
    HOST_CHECK(stream.size() == 40516 && s->GetCurPos() == 40516 &&
               memcmp(stream.bytes() + 40513, "hij", 3) == 0);
    BYTE before[20];
    // Saved beforehand because the copy to 40495 overwrites 15 of the 20 source bytes. The result
    // must match the bytes as they were before the call.
    memcpy(before, stream.bytes() + 40490, 20);
    slotSeek(s, 0, 40495);
    sayStream(name, "CopyFrom(itself, 0, 40490, 20) at 40495", slotCopyFrom(s, s, 0, 40490, 20));
    HOST_CHECK(s->GetCurPos() == 40515 && memcmp(stream.bytes() + 40495, before, 20) == 0);
    sayCalls(stream);

    // Copies hold a reference of their own.
    {
        DIStreamBlock copy(*s);
        HOST_CHECK(stream.references() == 2);
        DIStreamBlock assigned;
        assigned = copy;
        HOST_CHECK(stream.references() == 3);
    }
    HOST_CHECK(stream.references() == 1);

    // The protected write-back, as a derived class reaches it.
    {
        HostIStreamBlock derived;
        derived.Create(&stream, 3);
        // With nothing lent for writing there is nothing to complete, and the result is 0.
        HOST_CHECK(derived.FlushWriteBuffer() == 0);
        BYTE* lentForWriting = derived.GetWriteBuffer(0, 0, 4, nullptr);
        if (lentForWriting) memcpy(lentForWriting, "FLSH", 4);
        // Returns the number of bytes written back, 4, and only after this call are they expected
        // in the stream.
        const LONGLONG flushed = derived.FlushWriteBuffer();
        sayStream("HostIStreamBlock", "FlushWriteBuffer after GetWriteBuffer(0, 0, 4)", flushed);
        HOST_CHECK(flushed == 4 && memcmp(stream.bytes(), "FLSH", 4) == 0);
    }
    HOST_CHECK(stream.references() == 1);

    sayStream(name, "Close", slotClose(s));
    // The second Close must not release the stream again; the count is checked to be exactly 0
    // after both.
    sayStream(name, "Close again", slotClose(s));
    HOST_CHECK(stream.references() == 0);
    // Takes a fresh reference so that the deletion below has one to release. The count is read
    // only after freedByLibrary has destroyed the object.
    s->Create(&stream, 1);
    HOST_CHECK(freedByLibrary(s, deleteStream) && stream.references() == 0);
    say("streams: %s deleted through its destructor slot, the IStream released", name);
    sayCalls(stream);
    endSection();
}

} // namespace host
