// The frame buffers, every slot called by its index in the table, a frame
// buffer implemented by the host and copied by the library, and _CheckPath.
#include "host_abi.h"
#include "host_sections.h"

#include <stdio.h>
#include <string.h>

namespace host {
namespace {

// The order has to follow the slot numbers, because takeCalls uses the bit number of a call as the
// index here. A missing name would leave a null pointer at the end, which strlen cannot take.
const char* const kFrameSlotNames[kFrameSlots] = {
    "~DFrameBuffer", "GetMaxRows",   "GetMaxColumns", "GetMaxSquare", "GetType",
    "Copy",          "InitStore",    "FreeStore",     "LockRect",     "UnlockRect",
    "LockRow",       "AllocTempBuf", "FreeTempBuf",
};

// The cast through ULONG keeps a negative code at eight hex digits where long has 64 bits; a
// direct cast would extend the sign.
void sayCode(const char* store, const char* call, ECode code) {
    say("framebuffer: %s %s = 0x%08lX", store, call,
        static_cast<unsigned long>(static_cast<ULONG>(code)));
}

// The pointer in d.bits is left out, since an address can differ from run to run.
void sayData(const char* store, const char* what, const DBitsData& d) {
    say("framebuffer: %s %s: width %lu height %lu stride %ld slot %ld", store, what,
        static_cast<unsigned long>(d.width), static_cast<unsigned long>(d.height),
        static_cast<long>(d.stride), static_cast<long>(d.index));
}

void deleteFrameBuffer(void* object) {
    deleteBySlot(object);
}

// Releases the memory without running a destructor, so the object must have gone through
// destroyBySlot before.
void freeUserMemFrameBuffer(void* object) {
    DUserMemFrameBuffer::operator delete(object);
}

// A store of 8-bit pixels implemented by the host, at most 8 x 8 pixels. It
// records which of its slots were called.
class HostStore : public DFrameBuffer {
  public:
    HostStore() : calls_(0) { memset(pixels_, 0, sizeof pixels_); }
    ~HostStore() override {}

    // The comma records the call and then yields the value after it; the result of mark is
    // discarded. The store offers at most 2 rows at a time, fewer than the 5 it has in the copy
    // test.
    ULONG GetMaxRows(ULONG) override { return mark(kFrameGetMaxRows), 2; }
    ULONG GetMaxColumns(ULONG) override { return mark(kFrameGetMaxColumns), m_width; }
    ULONG GetMaxSquare() override { return mark(kFrameGetMaxSquare), 2; }
    FrameBufferType GetType() override { return mark(kFrameGetType), fbtMemory; }
    ECode Copy(DFrameBuffer*, DCallback&, ULONG) override {
        return mark(kFrameCopy), docrt::kErrFBInvalidArgument;
    }
    ECode InitStore(ULONG width, ULONG height, ULONG bpp, ULONG align) override {
        mark(kFrameInitStore);
        // Refuses before anything is changed, so a failed call leaves the previous geometry in
        // place.
        if (width == 0 || width > 8 || height == 0 || height > 8 || bpp != 8 || align == 0)
            return docrt::kErrFBInvalidArgument;
        m_width = width;
        m_height = height;
        m_bpp = bpp;
        m_align = align;
        m_lineByteWidth = width;
        // The stride is fixed at 8 whatever align says, so row r begins at pixels_ + 8 * r. A
        // width of 6 leaves 2 bytes of padding.
        m_stride = 8;
        m_rowPadding = 8 - width;
        // Each of the 64 bytes gets its own value, 0x10 to 0x4F, so a row or column copied to the
        // wrong place shows up in a comparison.
        for (ULONG i = 0; i < sizeof pixels_; ++i)
            pixels_[i] = static_cast<BYTE>(0x10 + i);
        return 0;
    }
    ECode FreeStore() override {
        mark(kFrameFreeStore);
        memset(m_locks, 0, sizeof m_locks);
        return 0;
    }
    ECode LockRect(const RECT& rect, ULONG flags, DBitsData& data) override {
        mark(kFrameLockRect);
        // The base class chooses the slot from the locks already held: -1 if none is free, -2 if
        // the rectangle meets a held one. Nothing in data has been changed when either is
        // returned.
        const LONG slot = GetIndex(rect);
        if (slot == -1) return docrt::kErrFBTooManyRectangles;
        if (slot == -2) return docrt::kErrFBRectanglesIntersect;
        BYTE* first = pixels_ + rect.top * m_stride + rect.left;
        // With fbLockUserBuffer the caller supplies bits and stride, and the rows are copied there
        // if fbLockRead is set too. Otherwise the caller gets a pointer straight into pixels_, so
        // what it writes is in the store at once.
        if (flags & fbLockUserBuffer) {
            if (flags & fbLockRead)
                for (LONG r = 0; r < rect.bottom - rect.top; ++r)
                    memcpy(data.bits + r * data.stride, first + r * m_stride,
                           static_cast<size_t>(rect.right - rect.left));
        } else {
            data.bits = first;
            data.stride = m_stride;
            data.width = static_cast<ULONG>(rect.right - rect.left);
            data.height = static_cast<ULONG>(rect.bottom - rect.top);
        }
        data.index = slot;
        // This record is what marks the slot as held for later calls. UnlockRect and FreeStore
        // give slots back by zeroing it.
        InternalBitsData& lock = m_locks[slot];
        lock.width = data.width;
        lock.height = data.height;
        lock.stride = data.stride;
        lock.bits = data.bits;
        lock.index = slot;
        lock.rect = rect;
        lock.flags = flags;
        return 0;
    }
    ECode UnlockRect(DBitsData& data) override {
        mark(kFrameUnlockRect);
        // The cast turns a negative index into a large number, so one comparison refuses both -1
        // and 2.
        if (static_cast<ULONG>(data.index) >= 2) return docrt::kErrFBInvalidArgument;
        memset(&m_locks[data.index], 0, sizeof m_locks[0]);
        return 0;
    }
    BYTE* LockRow(LONG row, ULONG flags, DBitsData& data, LONG& result) override {
        mark(kFrameLockRow);
        const RECT rect = {0, row, static_cast<LONG>(m_width), row + 1};
        // LockRect marks its own slot, so a LockRow call shows up under both names in takeCalls.
        // The caller finds the reason for a null return in result.
        result = LockRect(rect, flags, data);
        return result == 0 ? data.bits : nullptr;
    }
    // The return value holds lock flags to add; 0 means that no temporary buffer was made and the
    // lock can go ahead without one.
    LONG AllocTempBuf(DBitsData&, ULONG, ULONG) override { return mark(kFrameAllocTempBuf), 0; }
    ECode FreeTempBuf(DBitsData&, ULONG) override { return mark(kFrameFreeTempBuf), 0; }

    using DFrameBuffer::GetIndex;
    const BYTE* pixels() const { return pixels_; }
    // The documented names of the slots called since the last call.
    const char* takeCalls(char* out, size_t size) {
        // Lists the names in slot order, not in the order of the calls, and a slot called several
        // times appears once. Reading also clears the record.
        size_t used = 0;
        out[0] = '\0';
        for (int slot = 0; slot < kFrameSlots; ++slot) {
            if (!(calls_ & (1u << slot))) continue;
            const size_t n = strlen(kFrameSlotNames[slot]);
            // Leaves room for a space and the terminator. If the next name does not fit, the list
            // ends there and stays terminated.
            if (used + n + 2 > size) break;
            if (used) out[used++] = ' ';
            memcpy(out + used, kFrameSlotNames[slot], n + 1);
            used += n;
        }
        calls_ = 0;
        return used ? out : "nothing";
    }

  private:
    // Returns a value only so that it can stand on the left of the comma in the one-line
    // overrides.
    int mark(int slot) {
        calls_ |= 1u << slot;
        return 0;
    }

    // Eight rows at the fixed stride of 8.
    BYTE pixels_[64];
    unsigned calls_;
};

// The slot choice a derived class asks for.
class HostMemFrameBuffer : public DMemFrameBuffer {
  public:
    using DFrameBuffer::GetIndex;
};

void memFrameBuffer() {
    const char* const name = "DMemFrameBuffer";
    DMemFrameBuffer* f = new DMemFrameBuffer;
    // GetLockedBlocksCount gives the number of free slots, not of held ones: 2 on a new object, 1
    // with one lock held and 0 with two.
    HOST_CHECK(f->GetWidth() == 0 && f->GetLockedBlocksCount() == 2);
    say("framebuffer: %s GetType = %d", name, static_cast<int>(slotFrameType(f)));
    HOST_CHECK(slotFrameType(f) == fbtMemory);
    DBitsData d = {};
    const RECT whole = {0, 0, 1, 1};
    sayCode(name, "LockRect without a store", slotLockRect(f, &whole, fbLockRead, &d));
    sayCode(name, "InitStore(0, 5, 1, 4)", slotInitStore(f, 0, 5, 1, 4));

    struct Geometry {
        ULONG width, height, bpp, align, line;
        LONG stride;
    };
    // The line length is the bits of a row rounded up to bytes, and the stride is that rounded up
    // to align. For 10 pixels of 1 bit this gives 2 bytes and a stride of 4; for 3 pixels of 24
    // bits, 9 bytes and a stride of 12, or 9 with an align of 1.
    static const Geometry kGeometries[] = {
        {10, 5, 1, 4, 2, 4},
        {3, 2, 24, 4, 9, 12},
        {3, 2, 24, 1, 9, 9},
        {100, 40, 8, 4, 100, 100},
    };
    // The same object takes one geometry after another without a FreeStore in between.
    for (const Geometry& g : kGeometries) {
        const ECode r = slotInitStore(f, g.width, g.height, g.bpp, g.align);
        say("framebuffer: %s InitStore(%lu, %lu, %lu, %lu) = %ld: line bytes %lu, stride %ld", name,
            static_cast<unsigned long>(g.width), static_cast<unsigned long>(g.height),
            static_cast<unsigned long>(g.bpp), static_cast<unsigned long>(g.align),
            static_cast<long>(r), static_cast<unsigned long>(f->GetLineByteWidth()),
            static_cast<long>(f->GetStride()));
        HOST_CHECK(r == 0 && f->GetWidth() == g.width && f->GetHeight() == g.height);
        HOST_CHECK(f->GetBPP() == g.bpp && f->GetAlign() == g.align);
        HOST_CHECK(f->GetLineByteWidth() == g.line && f->GetStride() == g.stride);
    }
    sayCode(name, "InitStore(100, 40, 8, 0)", slotInitStore(f, 100, 40, 8, 0));
    // The refused call asked for the width and height already set, so it is the align, still 4,
    // that shows the old geometry was kept.
    HOST_CHECK(f->GetWidth() == 100 && f->GetAlign() == 4);
    say("framebuffer: %s GetMaxRows(5) %lu, GetMaxColumns(3) %lu, GetMaxSquare %lu", name,
        static_cast<unsigned long>(slotGetMaxRows(f, 5)),
        static_cast<unsigned long>(slotGetMaxColumns(f, 3)),
        static_cast<unsigned long>(slotGetMaxSquare(f)));
    // The whole image is in memory, so the arguments 5 and 3 do not limit anything. The largest
    // square is bounded by the shorter side, 40.
    HOST_CHECK(slotGetMaxRows(f, 5) == 40 && slotGetMaxColumns(f, 3) == 100);
    HOST_CHECK(slotGetMaxSquare(f) == 40);

    // Locks hand out pointers into the block.
    LONG result = -1;
    // row0 is used after its unlock as a view of the whole block. That works because the block
    // stays where it is until the next InitStore, further down.
    BYTE* row0 = slotLockRow(f, 0, fbLockRead, &d, &result);
    sayData(name, "LockRow(0)", d);
    HOST_CHECK(row0 != nullptr && result == 0 && d.stride == 100 && d.width == 100 &&
               d.height == 1);
    HOST_CHECK(f->GetLockedBlocksCount() == 1);
    sayCode(name, "UnlockRow", f->UnlockRow(d));
    const RECT inner = {8, 2, 16, 4};
    DBitsData a = {};
    sayCode(name, "LockRect(8, 2, 16, 4)", slotLockRect(f, &inner, fbLockWrite, &a));
    sayData(name, "LockRect(8, 2, 16, 4)", a);
    // Row 2 at a stride of 100 and column 8 at one byte a pixel give offset 208, the same byte
    // that row0[208] reads below.
    HOST_CHECK(a.bits == row0 + 2 * 100 + 8 && a.stride == 100 && a.index == 0);
    a.bits[0] = 0x5A; // in the image at once
    HOST_CHECK(row0[208] == 0x5A);
    // Columns 20 to 29 stay clear of columns 8 to 15 in the first lock. The two share rows but do
    // not intersect, so the second slot is given out.
    const RECT second = {20, 0, 30, 10};
    DBitsData b = {};
    HOST_CHECK(slotLockRect(f, &second, fbLockRead, &b) == 0 && b.index == 1);
    HOST_CHECK(f->GetLockedBlocksCount() == 0);
    // The first rectangle is clear of both held locks and the second lies inside the lock at (8,
    // 2, 16, 4), so the two refusals have different causes.
    const RECT third = {50, 20, 60, 30}, overlapping = {10, 3, 12, 4};
    DBitsData c = {};
    sayCode(name, "a third LockRect", slotLockRect(f, &third, fbLockRead, &c));
    sayCode(name, "a third, overlapping LockRect", slotLockRect(f, &overlapping, fbLockRead, &c));
    LONG refused = 0;
    HOST_CHECK(slotLockRow(f, 30, fbLockRead, &c, &refused) == nullptr);
    sayCode(name, "LockRow(30) with both slots held", refused);
    // Works on a copy, so that a keeps its real slot number for the proper unlock after this one.
    DBitsData wrong = a;
    wrong.index = 2;
    sayCode(name, "UnlockRect(slot 2)", slotUnlockRect(f, &wrong));
    sayCode(name, "UnlockRect(slot 0)", slotUnlockRect(f, &a));
    HOST_CHECK(f->GetLockedBlocksCount() == 1);
    sayCode(name, "UnlockRect(slot 1)", slotUnlockRect(f, &b));
    sayCode(name, "UnlockRect(slot 1) again", slotUnlockRect(f, &b));
    HOST_CHECK(f->GetLockedBlocksCount() == 2);

    // A client buffer: rows copied in with fbLockRead and out with fbLockWrite.
    BYTE client[2][8];
    memset(client, 0xEE, sizeof client);
    DBitsData u = {};
    // For a client buffer, bits and stride are input and must be set before the lock. The library
    // leaves the pointer as it is.
    u.bits = &client[0][0];
    u.stride = 8;
    const RECT two = {8, 2, 12, 4};
    HOST_CHECK(slotLockRect(f, &two, fbLockRead | fbLockWrite | fbLockUserBuffer, &u) == 0);
    // The rectangle is 4 pixels wide and the client rows are 8 bytes apart, so byte 4 keeps its
    // 0xEE: the gap between the rows is not touched.
    HOST_CHECK(client[0][0] == 0x5A && client[0][4] == 0xEE && u.bits == &client[0][0]);
    client[1][3] = 0x77;
    // Client row 1, column 3 belongs to image row 3, column 11, hence 300 + 11. The change reaches
    // the image at the unlock.
    HOST_CHECK(slotUnlockRect(f, &u) == 0 && row0[300 + 11] == 0x77);
    BYTE line[100];
    memset(line, 0xEE, sizeof line);
    u.bits = line;
    result = -1;
    HOST_CHECK(slotLockRow(f, 3, fbLockUserBuffer, &u, &result) == line && result == 0);
    HOST_CHECK(line[11] == 0x77); // copied even without fbLockRead
    f->UnlockRow(u);
    DBitsData t = {};
    say("framebuffer: %s AllocTempBuf = %ld, FreeTempBuf = %ld", name,
        static_cast<long>(slotAllocTempBuf(f, &t, 10, 3)),
        static_cast<long>(slotFreeTempBuf(f, &t, fbLockUserBuffer)));
    HOST_CHECK(t.bits == nullptr && t.stride == 0);

    // 1-bit realignment: columns 2 to 4 of the byte 0xB4.
    HOST_CHECK(slotInitStore(f, 16, 2, 1, 1) == 0 && f->GetStride() == 2);
    // This InitStore replaced the block, so row0 is not used from here on, and bits takes its
    // place.
    BYTE* bits = slotLockRow(f, 0, fbLockWrite, &d, &result);
    HOST_CHECK(bits != nullptr);
    if (bits) bits[0] = 0xB4;
    f->UnlockRow(d);
    // 0xB4 is 10110100, so columns 2 to 4 hold 110 and come out moved to the top of the byte, as
    // 0xC0 under the mask 0xE0. Storing 0x20, which is 001 at the top, turns the byte into
    // 10001100, or 0x8C.
    const RECT columns = {2, 0, 5, 1};
    DBitsData r = {};
    HOST_CHECK(slotLockRect(f, &columns, fbLockWrite, &r) == 0 && r.stride == 1);
    // Read before the next line overwrites it, because the message and the check both need the
    // value as handed out.
    const BYTE handedOut = r.bits ? r.bits[0] : 0;
    if (r.bits) r.bits[0] = 0x20;
    slotUnlockRect(f, &r);
    say("framebuffer: %s 1-bit columns 2..4 of 0xB4 handed out as 0x%02X; 0x20 stored back "
        "gives 0x%02X",
        name, handedOut, bits ? bits[0] : 0);
    HOST_CHECK((handedOut & 0xE0) == 0xC0 && bits && bits[0] == 0x8C);

    // Derived classes choose slots with GetIndex.
    {
        HostMemFrameBuffer derived;
        derived.InitStore(32, 16, 8, 4);
        const RECT held = {20, 0, 30, 10}, square = {0, 0, 10, 10};
        DBitsData h = {}, s = {};
        derived.LockRect(held, fbLockRead, h);
        derived.LockRect(square, fbLockRead, s);
        // Both slots are held here and the rectangle still gives -2, so an intersection is
        // reported ahead of a lack of slots. The distant rectangle and row 13 meet no lock and
        // give -1.
        HOST_CHECK(derived.GetIndex(held) == -2 && s.index == 1);
        const RECT distant = {0, 12, 1, 13};
        HOST_CHECK(derived.GetIndex(distant) == -1 && derived.GetIndex(13) == -1);
        derived.UnlockRect(h);
        // Right and bottom edges are exclusive: a rectangle starting at column 10 only touches the
        // held one and gets slot 0. The empty one has no width, so it does not intersect although
        // it lies inside.
        const RECT inside = {5, 5, 6, 6}, beside = {10, 0, 20, 10}, empty = {5, 5, 5, 9};
        say("framebuffer: GetIndex with slot 1 holding (0, 0, 10, 10): (5, 5, 6, 6) %ld, "
            "(10, 0, 20, 10) %ld, empty %ld",
            static_cast<long>(derived.GetIndex(inside)),
            static_cast<long>(derived.GetIndex(beside)),
            static_cast<long>(derived.GetIndex(empty)));
        HOST_CHECK(derived.GetIndex(inside) == -2 && derived.GetIndex(beside) == 0);
        HOST_CHECK(derived.GetIndex(empty) == 0);
        derived.UnlockRect(s);
        // The first covers rows 5 to 7 and the second row 8, so the two show both sides of the
        // boundary. GetIndex with a row refuses the row even though the lock holds a single column
        // of it.
        const RECT crossing = {3, 5, 4, 8}, below = {3, 8, 4, 9};
        derived.LockRect(crossing, fbLockRead, s);
        HOST_CHECK(derived.GetIndex(7) == -2 && derived.GetIndex(8) == 1);
        derived.UnlockRect(s);
        derived.LockRect(below, fbLockRead, s);
        HOST_CHECK(derived.GetIndex(7) == 1 && derived.GetIndex(8) == -2);
        derived.UnlockRect(s);
    }

    // Copy: refused for itself and for null; from a store the host
    // implements, whose slots the library calls.
    DCallback progress;
    progress.SetExtCallBack(recordProgress, 9);
    sayCode(name, "Copy(null)", slotCopy(f, nullptr, &progress, 1));
    sayCode(name, "Copy(itself)", slotCopy(f, f, &progress, 1));
    HostStore host;
    HOST_CHECK(host.InitStore(6, 5, 8, 4) == 0);
    char calls[200];
    // Drops the InitStore call made by the host itself, so that the next report names just what
    // Copy called.
    host.takeCalls(calls, sizeof calls);
    sayCode(name, "Copy(host store 6 x 5, step 1)", slotCopy(f, &host, &progress, 1));
    say("framebuffer: Copy called the host store's %s", host.takeCalls(calls, sizeof calls));
    sayProgress("Copy from the host store");
    // Copy gave the target the source's size. A row of 6 bytes at an align of 4 makes the stride
    // 8.
    HOST_CHECK(f->GetWidth() == 6 && f->GetHeight() == 5 && f->GetStride() == 8);
    HOST_CHECK(host.GetLockedBlocksCount() == 2 && f->GetLockedBlocksCount() == 2);
    DBitsData copied = {};
    const BYTE* copiedRow = slotLockRow(f, 4, fbLockRead, &copied, &result);
    // Row 4 begins at 4 x 8 = 32 in the host store. Six bytes are compared, which leaves out the
    // padding.
    HOST_CHECK(copiedRow != nullptr && memcmp(copiedRow, host.pixels() + 32, 6) == 0);
    f->UnlockRow(copied);

    sayCode(name, "FreeStore", slotFreeStore(f));
    HOST_CHECK(f->GetWidth() == 6); // the geometry stays
    sayCode(name, "LockRect after FreeStore", slotLockRect(f, &whole, fbLockRead, &d));
    // Gives the object a new block, so that its destructor has pixels to release as well as the
    // object itself.
    slotInitStore(f, 8, 8, 8, 4);
    HOST_CHECK(freedByLibrary(f, deleteFrameBuffer));
    say("framebuffer: %s deleted through its destructor slot", name);
}

void userMemFrameBuffer() {
    const char* const name = "DUserMemFrameBuffer";
    DUserMemFrameBuffer* f = new DUserMemFrameBuffer;
    // Four rows of 4 pixels kept bottom-up: row 0 is the last in memory.
    BYTE memory[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c)
            memory[r][c] = static_cast<BYTE>(16 * r + c);
    // The pointer names row 0 and the stride leads to the next row. With -8 from memory[3], row y
    // is found at memory[3 - y].
    f->Init(4, 4, 8, -8, &memory[3][0]);
    HOST_CHECK(f->GetAlign() == 0 && f->GetStride() == -8 && f->GetLineByteWidth() == 4);
    say("framebuffer: %s GetType = %d, GetMaxRows %lu, GetMaxColumns %lu, GetMaxSquare %lu", name,
        static_cast<int>(slotFrameType(f)), static_cast<unsigned long>(slotGetMaxRows(f, 1)),
        static_cast<unsigned long>(slotGetMaxColumns(f, 1)),
        static_cast<unsigned long>(slotGetMaxSquare(f)));
    DBitsData d = {};
    LONG result = -1;
    BYTE* row0 = slotLockRow(f, 0, fbLockRead, &d, &result);
    sayData(name, "LockRow(0)", d);
    HOST_CHECK(row0 == &memory[3][0] && d.stride == -8 && result == 0);
    f->UnlockRow(d);
    const RECT rect = {1, 1, 3, 3};
    DBitsData r = {};
    HOST_CHECK(slotLockRect(f, &rect, fbLockRead, &r) == 0);
    HOST_CHECK(r.bits == &memory[2][1] && r.stride == -8 && r.width == 2 && r.height == 2);
    // Adding the negative stride moves down one image row, which is one row back in memory.
    HOST_CHECK(r.bits[r.stride] == memory[1][1]);
    sayCode(name, "UnlockRect", slotUnlockRect(f, &r));

    BYTE client[2][4] = {{0xA1, 0xA2}, {0xB1, 0xB2}};
    DBitsData u = {};
    u.bits = &client[0][0];
    u.stride = 4;
    HOST_CHECK(slotLockRect(f, &rect, fbLockWrite | fbLockUserBuffer, &u) == 0);
    // Client row 0 goes to image row 1, kept in memory[2], and client row 1 to image row 2, kept
    // in memory[1]. The rectangle starts at column 1, so 0xB2 lands in column 2.
    HOST_CHECK(slotUnlockRect(f, &u) == 0 && memory[2][1] == 0xA1 && memory[1][2] == 0xB2);

    DCallback progress;
    sayCode(name, "Copy", slotCopy(f, f, &progress, 1));
    sayCode(name, "InitStore(9, 9, 8, 4)", slotInitStore(f, 9, 9, 8, 4));
    // InitStore does not change the geometry of this class; Init sets it.
    HOST_CHECK(f->GetWidth() == 4);
    slotLockRect(f, &rect, fbLockRead, &r);
    sayCode(name, "FreeStore with a lock held", slotFreeStore(f));
    // FreeStore gives up the held lock, so both slots are free again without an UnlockRect.
    HOST_CHECK(f->GetLockedBlocksCount() == 2);
    DBitsData t = {};
    say("framebuffer: %s AllocTempBuf = %ld, FreeTempBuf = %ld", name,
        static_cast<long>(slotAllocTempBuf(f, &t, 4, 4)),
        static_cast<long>(slotFreeTempBuf(f, &t, 0)));

    // A 1-bit rectangle starting inside a byte is handed out unshifted.
    BYTE ones[2] = {0xB4, 0x0F};
    f->Init(16, 1, 1, 2, ones);
    // Column 3 lies in the first byte, so the pointer names that byte and the caller has to skip 3
    // bits itself. DMemFrameBuffer moved the pixels to the top of the byte in the test above.
    const RECT columns = {3, 0, 11, 1};
    HOST_CHECK(slotLockRect(f, &columns, fbLockRead, &r) == 0 && r.bits == ones && r.stride == 2);
    slotUnlockRect(f, &r);
    HOST_CHECK(freedByLibrary(f, deleteFrameBuffer));
    HOST_CHECK(ones[0] == 0xB4 && memory[0][0] == 0); // the caller's memory stays
    say("framebuffer: %s deleted through its destructor slot, the caller's pixels kept", name);

    // Destroyed through the slot without freeing, then freed by the host.
    f = new DUserMemFrameBuffer;
    f->Init(4, 4, 8, 8, &memory[0][0]);
    // Runs the destructor and keeps the memory. The virtual slots may not be called on f after
    // this; the operator delete that follows needs just the address.
    destroyBySlot(f);
    HOST_CHECK(freedByLibrary(f, freeUserMemFrameBuffer));
    say("framebuffer: %s destroyed through its destructor slot, freed with its operator delete",
        name);
}

} // namespace

void runFrameBuffers() {
    beginSection("framebuffer");
    memFrameBuffer();
    userMemFrameBuffer();
    endSection();
}

// ---------------------------------------------------------------------------
namespace {

// The protected operations a derived class reaches.
class HostMappedFrameBuffer : public DMappedFrameBuffer {
  public:
    using DMappedFrameBuffer::Close;
    using DMappedFrameBuffer::rwLockRect;
    using DMappedFrameBuffer::rwLockRow;
    using DMappedFrameBuffer::rwUnlockRect;
};

// Called by os::listFolder for the entries of a folder; context points to the int that counts
// names beginning with "kvw".
void countProbeFiles(const char* entry, void* context) {
    if (strncmp(entry, "kvw", 3) == 0) ++*static_cast<int*>(context);
}

int probeFilesLeft() {
    char folder[os::kPathChars];
    strcpy(folder, scratch().folder8);
    // Cuts the last character of the scratch folder's path before the listing. The path must not
    // be empty, or the index would wrap around.
    folder[strlen(folder) - 1] = '\0';
    int count = 0;
    os::listFolder(folder, countProbeFiles, &count);
    return count;
}

} // namespace

void runMappedFrameBuffer() {
    beginSection("mapped-framebuffer");
    const char* const name = "DMappedFrameBuffer";
    char first8[os::kPathChars], second8[os::kPathChars], missing8[os::kPathChars];
    WCHAR first16[os::kPathChars], second16[os::kPathChars], missing16[os::kPathChars];
    scratchPath("frames-1.bin", first8, first16);
    scratchPath("frames-2.bin", second8, second16);
    scratchPath("no-such-folder/frames.bin", missing8, missing16);
#if defined(_WIN32)
    // scratchPath was given a forward slash inside the name, and the wide path is changed to
    // backslashes before Init gets it.
    for (WCHAR* p = missing16; *p; ++p)
        if (*p == '/') *p = '\\';
#endif

    DMappedFrameBuffer* f = new DMappedFrameBuffer;
    HOST_CHECK(f->GetFileNameW().GetLength() == 0);
    say("framebuffer: %s GetType = %d", name, static_cast<int>(slotFrameType(f)));
    HOST_CHECK(slotFrameType(f) == fbtMapped);
    sayCode(name, "Init(path in a missing folder, 0)", f->Init(missing16, 0));
    // A failed Init leaves the object without a file name.
    HOST_CHECK(f->GetFileNameW().GetLength() == 0);
    sayCode(name, "Init(path, 0)", f->Init(first16, 0));
    // Init creates the file at once, still empty, before any InitStore.
    HOST_CHECK(os::fileSize(first8) == 0 && wideEquals(f->GetFileNameW(), first8));
    sayCode(name, "InitStore(100, 50, 24, 4)", slotInitStore(f, 100, 50, 24, 4));
    HOST_CHECK(f->GetStride() == 300 && slotGetMaxRows(f, 0) == 1);
    // Store size and lock budget at their documented places.
    HOST_CHECK(fieldAt<LONGLONG>(f, layout(136, 168)) == 15000);
    HOST_CHECK(fieldAt<LONG>(f, layout(144, 176)) == 300);
    sayCode(name, "Init(another path, 65536)", f->Init(second16, 65536));
    // A second Init removes the file of the first and creates its own.
    HOST_CHECK(!os::fileExists(first8) && os::fileExists(second8));
    slotInitStore(f, 100, 50, 24, 4);
    say("framebuffer: %s budget 65536, 100 x 50 x 24: GetMaxRows(0) %lu, GetMaxColumns(10) %lu, "
        "GetMaxSquare %lu",
        name, static_cast<unsigned long>(slotGetMaxRows(f, 0)),
        static_cast<unsigned long>(slotGetMaxColumns(f, 10)),
        static_cast<unsigned long>(slotGetMaxSquare(f)));
    // At 300 bytes a row, 65536 bytes would cover 218 rows, so the height of 50 is the limit. Ten
    // rows leave 6553 bytes each, more than the 300 that 100 pixels need.
    HOST_CHECK(slotGetMaxRows(f, 0) == 50 && slotGetMaxColumns(f, 10) == 100);
    HOST_CHECK(slotGetMaxSquare(f) == 50);

    DBitsData t = {};
    const LONG added = slotAllocTempBuf(f, &t, 10, 3);
    say("framebuffer: %s AllocTempBuf(10, 3) = %ld, stride %ld", name, static_cast<long>(added),
        static_cast<long>(t.stride));
    // Ten pixels of 24 bits take 30 bytes, rounded up to 32. The returned flag is to be added to
    // the lock, and FreeTempBuf needs it as well to release the buffer.
    HOST_CHECK(added == fbLockUserBuffer && t.bits != nullptr && t.stride == 32);
    HOST_CHECK(slotFreeTempBuf(f, &t, fbLockUserBuffer) == 0 && t.bits == nullptr && t.stride == 0);

    // Locks hand out copies, written to the file at unlock.
    HOST_CHECK(slotInitStore(f, 3, 4, 24, 4) == 0 && f->GetStride() == 12);
    const RECT top = {0, 0, 3, 2};
    DBitsData d = {};
    HOST_CHECK(slotLockRect(f, &top, fbLockWrite, &d) == 0);
    sayData(name, "LockRect(0, 0, 3, 2) for writing", d);
    HOST_CHECK(d.stride == 12 && d.bits != nullptr);
    if (d.bits) {
        // Fills the 9 pixel bytes of each row and leaves the 3 bytes of padding alone.
        memset(d.bits, 0x11, 9);
        memset(d.bits + d.stride, 0x22, 9);
    }
    sayCode(name, "UnlockRect", slotUnlockRect(f, &d));
    char size[24];
    say("framebuffer: %s backing file holds %s bytes", name,
        decimal64(os::fileSize(second8), size));
    // The last row is written without its padding: 12 bytes for row 0 and 9 for row 1. The file
    // grows with what is written and not to the full 48 bytes of the store.
    HOST_CHECK(os::fileSize(second8) == 21);
    LONG result = -1;
    const BYTE* row = slotLockRow(f, 1, fbLockRead, &d, &result);
    sayData(name, "LockRow(1)", d);
    HOST_CHECK(row != nullptr && row[0] == 0x22 && row[8] == 0x22 && d.stride == 9);
    f->UnlockRow(d);
    // Row 3 starts at byte 36, beyond the 21 bytes in the file. The lock still succeeds and the
    // missing bytes read as zero.
    const RECT beyond = {0, 3, 3, 4};
    HOST_CHECK(slotLockRect(f, &beyond, fbLockRead, &d) == 0 && d.bits && d.bits[0] == 0);
    slotUnlockRect(f, &d);
    sayCode(name, "FreeStore", slotFreeStore(f));
    // FreeStore empties the file but does not delete it, so another InitStore can follow without
    // an Init.
    HOST_CHECK(os::fileSize(second8) == 0 && os::fileExists(second8));

    // Copies in both directions, with progress.
    DCallback progress;
    progress.SetExtCallBack(recordProgress, 8);
    DMemFrameBuffer memory;
    memory.InitStore(100, 100, 8, 4);
    DBitsData m = {};
    LONG r = 0;
    BYTE* last = memory.LockRow(99, fbLockWrite, m, r);
    if (last) last[5] = 0x99;
    memory.UnlockRow(m);
    sayCode(name, "Copy(100-row memory frame buffer, step 1)", slotCopy(f, &memory, &progress, 1));
    sayProgress("Copy into the mapped frame buffer");
    char offset[24];
    say("framebuffer: %s backing file after the copy: %s bytes", name,
        decimal64(os::fileSize(second8), offset));
    HOST_CHECK(os::fileSize(second8) == 99 * 100 + 100);
    // 500 rows of 300 bytes are 150000, more than the budget of 65536, which covers 218 rows. The
    // source cannot be locked as a whole here, unlike in the copy before.
    slotInitStore(f, 100, 500, 24, 4);
    DMemFrameBuffer target;
    sayCode("DMemFrameBuffer", "Copy(500-row mapped frame buffer, step 1)",
            slotCopy(&target, f, &progress, 1));
    sayProgress("Copy from the mapped frame buffer");
    HOST_CHECK(target.GetHeight() == 500 && target.GetStride() == 300);

    // A budget that reads as negative becomes one stride.
    f->Init(second16, 0xFFFFFFFFu);
    // The budget is given to Init, but a stride exists only after InitStore, so the limit is
    // checked after both.
    slotInitStore(f, 100, 50, 24, 4);
    HOST_CHECK(slotGetMaxRows(f, 0) == 1);

    // The protected file operations of a derived class.
    {
        HostMappedFrameBuffer derived;
        // The name is free again, because f removed this file when it moved to the second path.
        derived.Init(first16, 4096);
        derived.InitStore(4, 2, 8, 4);
        const RECT both = {0, 0, 4, 2};
        DBitsData w = {};
        HOST_CHECK(derived.rwLockRect(both, fbLockWrite, w) == 0 && w.bits != nullptr);
        if (w.bits) memcpy(w.bits, "rowArowB", 8);
        // Two rows of 4 bytes with no padding make 8 bytes in the file, written at the unlock.
        HOST_CHECK(derived.rwUnlockRect(w) == 0 && os::fileSize(first8) == 8);
        LONG rr = -1;
        const BYTE* second = derived.rwLockRow(1, fbLockRead, w, rr);
        HOST_CHECK(second != nullptr && rr == 0 && memcmp(second, "rowB", 4) == 0);
        derived.UnlockRow(w);
        derived.Close();
        // Close removes the file and clears the name while the object itself lives on.
        HOST_CHECK(!os::fileExists(first8) && derived.GetFileNameW().GetLength() == 0);
    }

    HOST_CHECK(freedByLibrary(f, deleteFrameBuffer));
    HOST_CHECK(!os::fileExists(second8));
    say("framebuffer: %s deleted through its destructor slot, the backing file removed", name);

    // _CheckPath, both widths.
    const Scratch& folder = scratch();
    const LONG length8 = static_cast<LONG>(strlen(folder.folder8));
    say("framebuffer: _CheckPath(scratch, 0) = 0x%08lX, (scratch, length) = 0x%08lX, 16-bit = "
        "0x%08lX",
        static_cast<unsigned long>(static_cast<ULONG>(_CheckPath(folder.folder8, 0))),
        static_cast<unsigned long>(static_cast<ULONG>(_CheckPath(folder.folder8, length8))),
        static_cast<unsigned long>(static_cast<ULONG>(_CheckPath(folder.folder16, 0))));
    // A length of 0 takes the whole string. The length measured on the 8-bit path also serves the
    // 16-bit one, so both forms must have the same number of characters.
    HOST_CHECK(_CheckPath(folder.folder8, 0) == 0 && _CheckPath(folder.folder16, length8) == 0);
    char missingFolder[os::kPathChars];
    WCHAR missingFolder16[os::kPathChars];
    scratchPath("no-such-folder", missingFolder, missingFolder16);
    const ECode missing = _CheckPath(missingFolder, 0);
    const ECode missingWide = _CheckPath(missingFolder16, 0);
    say("framebuffer: _CheckPath(missing folder) = 0x%08lX, 16-bit = 0x%08lX",
        static_cast<unsigned long>(static_cast<ULONG>(missing)),
        static_cast<unsigned long>(static_cast<ULONG>(missingWide)));
    // Facility 500 marks an error that came from the system, in both widths.
    HOST_CHECK(docrt::ecodeFacility(missing) == 500 && docrt::ecodeFacility(missingWide) == 500);
    // Comes after the _CheckPath calls, so that a probe file left by one of them in the scratch
    // folder would be counted.
    HOST_CHECK(probeFilesLeft() == 0);
    endSection();
}

} // namespace host
