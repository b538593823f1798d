// Frame-buffer lock and unlock sequences against a model of the store's
// bytes: DMemFrameBuffer (all depths, 1-bit rectangles realigned into a
// buffer of the lock's own) and DUserMemFrameBuffer (caller memory, top-down
// or bottom-up), with and without client buffers, rectangle and row locks,
// refused locks, unlocks of free and invalid slots, FreeStore and InitStore
// while locks are held. After every operation the store's bytes, the lock
// count and every handed-out pixel are compared with the model.
//
// Input: byte 0 chooses the store, then a sequence of operations.
#include <docrt/framebuffer.h>

#include "fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace docrt;
using Bytes = std::vector<unsigned char>;

using fuzz::check;
using fuzz::fail;

using Input = fuzz::ByteReader;

// Replays a sequence of operations decoded from the input on a real frame buffer and on a
// byte-vector model of it, and aborts at the first difference. LLVMFuzzerTestOneInput picks the
// store, calls init once, then dispatches to init, lock, unlock or freeStore and runs compareStore
// after each step. These methods work out the due result code from the model and carry the effect
// over to store and held. Pixels changed through a lent pointer enter the model at once, pixels in
// a copy when unlock writes them back. MemStore exposes m_pixels so that the raw bytes can be
// compared.
struct MemStore : DMemFrameBuffer {
    BYTE* pixels() const { return m_pixels; }
};

// init indexes this table with a byte modulo 7, so that divisor has to follow the table's length.
const ULONG kDepths[] = {1, 2, 4, 8, 16, 24, 32};

// Rounds up to whole bytes: 5 pixels of 4 bits are 20 bits, (20 + 7) / 8 = 3 bytes.
long long lineBytes(long long pixels, ULONG bpp) {
    return (pixels * bpp + 7) / 8;
}

// One lock held by the client.
struct Held {
    bool used = false;
    // The descriptor as the lock returned it. unlock passes a copy of it back: index names the
    // slot, bits and stride say where the pixels are.
    DBitsData data{};
    RECT rect{};
    // Kept for unlock, where fbLockWrite decides whether a copy goes back into the store.
    ULONG flags = 0;
    bool realigned = false; // 1-bit, left inside a byte, in a buffer of the store's (or realigned
                            // into the client's)
    bool copy = false;      // handed out as a copy (own buffer or client buffer)
    Bytes clientBuffer;     // the client's buffer with fbLockUserBuffer
};

// Between operations, store equals the real bytes and held[i].used mirrors slot i of the library.
// While hasPixels is false the geometry fields may be left over from an earlier store and are not
// compared.
struct Fuzz {
    bool user = false;
    MemStore mem;
    DUserMemFrameBuffer userStore;
    // The cast gives both branches a common base type; the two store classes do not convert to
    // each other.
    DFrameBuffer& fb() { return user ? static_cast<DFrameBuffer&>(userStore) : mem; }

    // The model: geometry and the store's bytes. Row r starts at
    // origin + r * stride within `store`.
    bool hasPixels = false;
    ULONG width = 0, height = 0, bpp = 0, align = 0;
    LONG stride = 0;
    // Offset of the top image row. Bottom-up with 4 rows of 10 bytes, stride is -10 and origin 30,
    // so row 3 starts at 30 - 30 = 0.
    long long origin = 0;
    Bytes store;
    Bytes userMemory; // the caller memory of the user store (the real bytes)
    Held held[2];

    BYTE* realPixels() { return user ? userMemory.data() : mem.pixels(); }
    long long at(long long row, long long byte) const { return origin + row * stride + byte; }
    int bit(long long row, long long x) const {
        return (store[static_cast<std::size_t>(at(row, x / 8))] >> (7 - x % 8)) & 1;
    }
    // The leftmost pixel is the highest bit: x = 10 lands in byte 1 under the mask 0x80 >> 2 =
    // 0x20.
    void setBit(long long row, long long x, int v) {
        unsigned char& b = store[static_cast<std::size_t>(at(row, x / 8))];
        const unsigned char m = static_cast<unsigned char>(0x80u >> (x % 8));
        b = static_cast<unsigned char>(v ? b | m : b & ~m);
    }

    void compareStore() {
        // Despite its name, the getter is expected to return the number of slots still free: 2
        // with no lock held, 0 with both in use.
        check("free slots", fb().GetLockedBlocksCount(), (!held[0].used) + (!held[1].used));
        if (!hasPixels) return;
        check("width", fb().GetWidth(), width);
        check("height", fb().GetHeight(), height);
        check("stride", fb().GetStride(), stride);
        check("line bytes", fb().GetLineByteWidth(), static_cast<long long>(lineBytes(width, bpp)));
        const BYTE* p = user ? userMemory.data() : mem.pixels();
        if (!p) fail("no pixels", 0, 1);
        // The comparison spans the padding after each row too, so a write beyond a row's pixels
        // shows up.
        const std::size_t n = user ? userMemory.size() : store.size();
        if (std::memcmp(p, store.data(), n) != 0) fail("store bytes", 0, 1);
    }

    // The byte j of a realigned buffer row, from the store row.
    unsigned realignedByte(long long row, const RECT& r, long long j) const {
        // For left = 3 and right = 13, s is 3, w is 10 and last is 12 / 8 = 1. Buffer byte 0 is
        // then b0 << 3 | b1 >> 5, and byte 1 is b1 << 3 with zeros shifted in.
        const long long s = r.left % 8;
        const long long w = r.right - r.left;
        const long long last = (s + w - 1) / 8;
        // Bytes past the last one the rectangle touches count as zero. Without this limit, j + 1
        // could pick up the next row or run off the end of store.
        auto cov = [&](long long k) -> unsigned {
            return k <= last ? store[static_cast<std::size_t>(at(row, r.left / 8 + k))] : 0u;
        };
        return ((cov(j) << s) | (cov(j + 1) >> (8 - s))) & 0xFF;
    }

    // Checks the pixels a lock handed out (or copied into the client's
    // buffer) against the model.
    void checkHandedOut(const Held& h) {
        const long long w = h.rect.right - h.rect.left;
        const long long rows = h.rect.bottom - h.rect.top;
        for (long long r = 0; r < rows; ++r) {
            // bits points at the top row of the rectangle, so a negative stride walks the rows of
            // a bottom-up store correctly.
            const BYTE* row = h.data.bits + r * h.data.stride;
            if (h.realigned) {
                for (long long j = 0; j < (w + 7) / 8; ++j)
                    check("realigned byte", row[j], realignedByte(h.rect.top + r, h.rect, j));
            } else {
                // Below 8 bits the row starts at the byte holding the left pixel, unshifted: at 4
                // bits, left = 3 gives 12 / 8 = byte 1, whose high half is pixel 2.
                const long long first = static_cast<long long>(h.rect.left) * bpp / 8;
                for (long long j = 0; j < lineBytes(w, bpp); ++j)
                    check("handed-out byte", row[j],
                          store[static_cast<std::size_t>(at(h.rect.top + r, first + j))]);
            }
        }
    }

    // Also runs while locks are held: a successful call is expected to drop them, so the model
    // empties both slots.
    void init(Input& in) {
        const ULONG w = 1 + in.byte() % 70;
        const ULONG h = 1 + in.byte() % 40;
        const ULONG depth = kDepths[in.byte() % 7];
        if (user) {
            const long long line = lineBytes(w, depth);
            // Up to 4 bytes of padding per row, so that stride and line width can differ.
            const LONG s = static_cast<LONG>(line + in.byte() % 5);
            const bool bottomUp = in.byte() % 2;
            // Has to precede Init, because assign may move the vector's storage and Init receives
            // a pointer into it.
            userMemory.assign(static_cast<std::size_t>(s) * h, 0);
            for (std::size_t i = 0; i < userMemory.size(); ++i)
                userMemory[i] = static_cast<unsigned char>(i * 37 + w);
            stride = bottomUp ? -s : s;
            // The store wants the address of the top image row, which is the last row in memory
            // when the image is bottom-up.
            origin = bottomUp ? static_cast<long long>(s) * (h - 1) : 0;
            userStore.Init(w, h, depth, stride, userMemory.data() + origin);
            for (Held& lock : held)
                lock = Held();
            store = userMemory;
            width = w;
            height = h;
            bpp = depth;
            hasPixels = true;
            check("user align", userStore.GetAlign(), 0);
            // Expected to report success and change nothing: the model keeps w, h and depth, so
            // compareStore would notice a switch to 5 by 5.
            check("user InitStore", userStore.InitStore(5, 5, 8, 4), 0);
        } else {
            const ULONG a = in.byte() % 17; // 0 is refused
            const ECode code = mem.InitStore(w, h, depth, a);
            // A refused call leaves the model as it was, so earlier pixels and locks have to
            // survive it. On the very first call the run goes on without pixels.
            if (a == 0) {
                check("InitStore of 0", code, kErrFBInvalidArgument);
                return;
            }
            check("InitStore", code, 0);
            for (Held& lock : held)
                lock = Held();
            const unsigned long long rowBits = static_cast<unsigned long long>(w) * depth;
            // Rounds the row up to a multiple of a bytes. For w = 10, 24 bits and a = 4: 240 bits,
            // (240 + 31) / 32 = 8, times 4 is 32 bytes for 30 used.
            stride = static_cast<LONG>((rowBits + 8ull * a - 1) / (8ull * a) * a);
            width = w;
            height = h;
            bpp = depth;
            align = a;
            origin = 0;
            // A new store is expected to start out zeroed, which the next compareStore checks.
            store.assign(static_cast<std::size_t>(stride) * h, 0);
            hasPixels = true;
            check("align", mem.GetAlign(), a);
        }
    }

    // The slot a request gets: 0, 1, -1 (both in use) or -2 (overlap).
    int slotFor(const RECT& r, bool row) const {
        int found = -1;
        for (int i = 0; i < 2; ++i) {
            const Held& h = held[i];
            if (h.used) {
                bool conflict;
                if (row) {
                    // A row lock spans the full width, so the vertical range alone decides. Even a
                    // held rectangle of zero width blocks its rows.
                    conflict = h.rect.top <= r.top && r.top < h.rect.bottom;
                } else {
                    const LONG l = std::max(r.left, h.rect.left), t = std::max(r.top, h.rect.top);
                    const LONG rr = std::min(r.right, h.rect.right),
                               b = std::min(r.bottom, h.rect.bottom);
                    // Edges are half-open: rectangles that merely touch, such as 0 to 8 and 8 to
                    // 16, do not conflict, and neither does an empty one.
                    conflict = l < rr && t < b;
                }
                // The scan goes on after a free slot is found, since an overlap with the other
                // slot outranks it; it also outranks both slots being in use.
                if (conflict) return -2;
            } else if (found < 0) {
                found = i;
            }
        }
        return found;
    }

    // Changes the handed-out pixels the way a client would; pointers into
    // the store change the model at once.
    void scribble(Held& h, unsigned seed) {
        const long long w = h.rect.right - h.rect.left;
        const long long rows = h.rect.bottom - h.rect.top;
        const long long n = h.realigned ? (w + 7) / 8 : lineBytes(w, bpp);
        const long long first = static_cast<long long>(h.rect.left) * bpp / 8;
        for (long long r = 0; r < rows; ++r) {
            BYTE* row = h.data.bits + r * h.data.stride;
            for (long long j = 0; j < n; ++j) {
                const auto x = static_cast<BYTE>(seed * 31 + r * 7 + j);
                row[j] = static_cast<BYTE>(row[j] ^ x);
                // A lent pointer changes the store even without fbLockWrite, so the model follows
                // here. A copy must wait for unlock, or the model would run ahead.
                if (!h.copy) store[static_cast<std::size_t>(at(h.rect.top + r, first + j))] ^= x;
            }
        }
    }

    void lock(Input& in, bool rowLock) {
        // One byte steers several choices: the low 3 bits are the lock flags, 0x40 asks for a null
        // client buffer, 0x80 allows malformed rectangles, and the upper half also varies the
        // buffer stride.
        const unsigned flagsByte = in.byte();
        ULONG flags = flagsByte % 8;
        RECT r;
        if (rowLock) {
            // Ranges from -1 to height, so it includes one row just outside at either end.
            const LONG row = static_cast<LONG>(in.byte() % (height + 2)) - 1;
            r = RECT{0, row, static_cast<LONG>(width), row + 1};
        } else {
            const unsigned a = in.byte(), b = in.byte(), c = in.byte(), d = in.byte();
            LONG l = static_cast<LONG>(a % (width + 2)), rr = static_cast<LONG>(b % (width + 2));
            LONG t = static_cast<LONG>(c % (height + 2)), bt = static_cast<LONG>(d % (height + 2));
            if (!(flagsByte & 0x80)) { // mostly well-formed
                if (l > rr) std::swap(l, rr);
                if (t > bt) std::swap(t, bt);
                // Only the right and bottom edges are clamped. With l and rr both at width + 1, rr
                // drops to width and the request is still inverted, hence refused.
                rr = std::min<LONG>(rr, static_cast<LONG>(width));
                bt = std::min<LONG>(bt, static_cast<LONG>(height));
            }
            r = RECT{l, t, rr, bt};
        }
        Held h;
        h.rect = r;
        h.flags = flags;
        const long long w = r.right - r.left;
        const long long rows = r.bottom - r.top;
        // Empty rectangles, with left equal to right or top equal to bottom, count as valid
        // requests.
        const bool inside = r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom &&
                            r.right <= static_cast<LONG>(width) &&
                            r.bottom <= static_cast<LONG>(height);
        const bool userBuffer = flags & fbLockUserBuffer;
        const bool nullBuffer = userBuffer && (flagsByte & 0x40);
        h.realigned = !user && bpp == 1 && (r.left % 8) != 0 && !rowLock;
        const long long bufStride =
            (h.realigned ? (w + 7) / 8 : lineBytes(w, bpp)) + (flagsByte >> 4) % 3;
        DBitsData d{};
        // Marker values: they show whether a refused lock touched the descriptor, and whether a
        // client-buffer lock left the width alone.
        d.width = 0xABC;
        d.height = 0xDEF;
        if (userBuffer && inside) {
            // At least one byte even for an empty rectangle, because an empty vector may return a
            // null data pointer and the lock would then be due a refusal.
            h.clientBuffer.assign(static_cast<std::size_t>(std::max<long long>(
                                      1, bufStride * std::max<long long>(rows, 1))),
                                  0xC3);
            d.bits = nullBuffer ? nullptr : h.clientBuffer.data();
            d.stride = static_cast<LONG>(bufStride);
        }
        const DBitsData before = d;

        ECode want;
        int slot = -3;
        if (!inside || flags == 0 || (userBuffer && d.bits == nullptr) ||
            (rowLock && (r.top < 0 || r.top >= static_cast<LONG>(height)))) {
            want = kErrFBInvalidArgument;
        } else {
            slot = slotFor(r, rowLock);
            // After FreeStore the old width and height stay in the model, so a request can be in
            // bounds and find a slot, yet be refused for want of pixels.
            want = slot == -1   ? kErrFBTooManyRectangles
                   : slot == -2 ? kErrFBRectanglesIntersect
                   : !hasPixels ? kErrFBInvalidArgument
                                : 0;
        }
        ECode got;
        if (rowLock) {
            // Starts at a value other than 0, so that a LockRow that stores no code is not taken
            // for a success.
            LONG result = 77;
            BYTE* p = fb().LockRow(r.top, flags, d, result);
            got = result;
            if (got == 0 && p != d.bits) fail("LockRow result", 0, 1);
            if (got != 0 && p) fail("LockRow pointer on failure", 1, 0);
        } else {
            got = fb().LockRect(r, flags, d);
        }
        check(rowLock ? "LockRow" : "LockRect", got, want);
        if (want != 0) {
            if (d.bits != before.bits || d.stride != before.stride || d.width != before.width ||
                d.height != before.height || d.index != before.index)
                fail("refused lock changed the descriptor", 1, 0);
            return;
        }
        check("slot index", d.index, slot);
        h.used = true;
        h.data = d;
        // Marks the locks whose changes reach the store no sooner than the unlock.
        h.copy = userBuffer || h.realigned;
        if (userBuffer) {
            check("client width kept", d.width, 0xABC);
        } else {
            check("lock width", d.width, rowLock ? width : w);
            check("lock height", d.height, rowLock ? 1 : rows);
            check("lock stride", d.stride, h.realigned ? (w + 7) / 8 : stride);
        }
        // A row lock with a client buffer copies the row even without fbLockRead.
        if (!userBuffer || (flags & fbLockRead) || rowLock) {
            if (userBuffer && rowLock) {
                for (long long j = 0; j < lineBytes(width, bpp); ++j)
                    check("row copy", d.bits[j], store[static_cast<std::size_t>(at(r.top, j))]);
            } else {
                // Pixels lent or realigned by the store are compared whatever the flags; a
                // rectangle in a client buffer only with fbLockRead.
                checkHandedOut(h);
            }
        }
        if (rows > 0 && w > 0) scribble(h, flagsByte);
        held[slot] = std::move(h);
        // unlock reads the pixels through data.bits, so it has to name the buffer the slot now
        // owns. An empty clientBuffer means the pixels are the store's, and its pointer stays.
        held[slot].data.bits =
            held[slot].clientBuffer.empty() ? d.bits : held[slot].clientBuffer.data();
    }

    void unlock(Input& in) {
        const unsigned k = in.byte();
        if (k % 8 == 7) { // an invalid slot index
            DBitsData d{};
            // Gives 2 to 4 or the negatives of these: k = 7 yields 2, k = 143 yields 17 % 3 = 2,
            // plus 2, negated to -4.
            d.index = static_cast<LONG>(2 + k / 8 % 3) * (k & 0x80 ? -1 : 1);
            check("UnlockRect of a bad slot", fb().UnlockRect(d), kErrFBInvalidArgument);
            return;
        }
        const int i = static_cast<int>(k % 2);
        Held& h = held[i];
        if (!h.used) {
            DBitsData d{};
            d.index = i;
            // Unlocking a slot that is not in use counts as success and changes nothing.
            check("UnlockRect of a free slot", fb().UnlockRect(d), 0);
            return;
        }
        // Lent pixels need no write-back, as scribble has already changed both sides. Without
        // fbLockWrite the client's changes to a copy are discarded.
        const bool writesBack = hasPixels && (h.flags & fbLockWrite) && h.copy &&
                                (h.realigned || (h.flags & fbLockUserBuffer));
        DBitsData d = h.data;
        if (writesBack && (k & 0x40)) { // no buffer to write back from: refused, kept
            // The slot stays in use in the model too, so a later unlock with the proper pointer
            // must still succeed.
            d.bits = nullptr;
            check("UnlockRect without bits", fb().UnlockRect(d), kErrFBInvalidArgument);
            return;
        }
        // The model takes the pixels before the library call, since a realigned buffer belongs to
        // the store and must not be read once the lock is given back.
        if (writesBack) {
            const long long w = h.rect.right - h.rect.left;
            const long long rows = h.rect.bottom - h.rect.top;
            for (long long r = 0; r < rows; ++r) {
                const BYTE* row = d.bits + r * d.stride;
                if (h.realigned) {
                    // Goes pixel by pixel so that neighbours in shared bytes survive: for left = 3
                    // and w = 10, pixels 0 to 2 and 13 to 15 stay as they were.
                    for (long long x = 0; x < w; ++x)
                        setBit(h.rect.top + r, h.rect.left + x, (row[x / 8] >> (7 - x % 8)) & 1);
                } else {
                    const long long first = static_cast<long long>(h.rect.left) * bpp / 8;
                    // Whole bytes go back here, including bits past the rectangle: 1-bit pixels 8
                    // to 12 take pixels 13 to 15 of the same byte along.
                    for (long long j = 0; j < lineBytes(w, bpp); ++j)
                        store[static_cast<std::size_t>(at(h.rect.top + r, first + j))] = row[j];
                }
            }
        }
        // Bit 0x20 picks the entry point; either one must release either kind of lock.
        check("UnlockRect", k & 0x20 ? fb().UnlockRow(d) : fb().UnlockRect(d), 0);
        h = Held();
    }

    void freeStore() {
        check("FreeStore", fb().FreeStore(), 0);
        for (Held& h : held)
            h = Held();
        // The user store's pixels live in the caller's memory, so they are expected to remain
        // readable and keep their geometry after FreeStore.
        if (!user) {
            hasPixels = false;
            store.clear();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    Fuzz f;
    f.user = in.byte() % 2;
    f.init(in);
    for (int n = 0; !in.empty() && n < 100; ++n) {
        switch (in.byte() % 8) {
        case 0:
            // The memory store starts over on a quarter of the values of an extra byte, which
            // leaves longer runs on the same pixels. The user store does not consume that byte.
            if (f.user || in.byte() % 4 == 0) f.init(in);
            break;
        case 1:
            f.freeStore();
            break;
        case 2:
        case 3:
            f.lock(in, false);
            break;
        case 4:
            f.lock(in, true);
            break;
        case 5:
        case 6:
            f.unlock(in);
            break;
        default: {
            DFrameBuffer& fb = f.fb();
            DBitsData d{};
            check("AllocTempBuf", fb.AllocTempBuf(d, 10, 10), 0);
            check("FreeTempBuf", fb.FreeTempBuf(d, fbLockUserBuffer), 0);
            check("GetType", fb.GetType(), fbtMemory);
            // The limits are expected to be the full image size whatever argument is passed. After
            // the memory store is freed there is no size to compare with.
            if (f.hasPixels) {
                check("GetMaxRows", fb.GetMaxRows(in.byte()), f.height);
                check("GetMaxColumns", fb.GetMaxColumns(in.byte()), f.width);
                check("GetMaxSquare", fb.GetMaxSquare(), std::min(f.width, f.height));
            }
            break;
        }
        }
        // Runs after refused operations as well, so a failed call that altered the store is caught
        // at once.
        f.compareStore();
    }
    return 0;
}
