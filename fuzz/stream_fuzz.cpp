// Stream operation sequences on two streams (each a DFixedMemoryBlock or a
// DSizedMemoryBlock, chosen by the input) against one model: a byte vector,
// a position, the capacity and the access flags. Every result, the position,
// both sizes and the bytes are compared after each operation; for the sized
// block the bytes past the data size must stay zero. CopyFrom moves bytes
// between the two streams, or within one stream: a self-copy gives the bytes
// a copy through a temporary buffer gives, overlapping or not, and keeps the
// growth it made.
//
// Input: byte 0 chooses the kinds, then a sequence of operations, each an
// operation byte and its arguments.
#include <docrt/fixed_memory_block.h>
#include <docrt/sized_memory_block.h>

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

struct Input : fuzz::ByteReader {
    // Offsets and sizes: mostly small, sometimes at the edges of 32 and 64 bits.
    LONGLONG amount() {
        // Four of the eight residues of k give small values from 0 to 11999. The others give -255
        // to 0, the three values 0xFFFFFFFE to 0x100000000 around the 32-bit limit, and the 256
        // values nearest each end of the 64-bit range.
        const unsigned k = byte();
        switch (k % 8) {
        case 0:
            return -static_cast<LONGLONG>(byte());
        case 1:
            return static_cast<LONGLONG>(0xFFFFFFFFu) + byte() % 3 - 1;
        case 2:
            return INT64_MAX - byte();
        case 3:
            return INT64_MIN + byte();
        default:
            return u16() % 12000;
        }
    }
};

enum Kind { kFixed, kSized };

// Rounds x up to a multiple of u, which must be positive: roundUp(5000, 4096) is 9095 / 4096 *
// 4096 = 8192. The sum x + u - 1 must not overflow, so setNewSize tests for that before calling.
LONGLONG roundUp(LONGLONG x, LONGLONG u) {
    return (x + u - 1) / u * u;
}

// Between operations 0 <= pos <= size() <= capacity holds, and a model that is not created has no
// data, position 0 and capacity 0. The access field matters for a fixed stream only: mayRead,
// mayWrite and compare treat a sized one as having both rights.
struct Model {
    explicit Model(Kind k = kFixed) : kind(k) {}
    Kind kind;
    bool created = false;
    ULONG access = 0;
    Bytes data;
    LONGLONG pos = 0;
    LONGLONG capacity = 0; // sized: the block; fixed: the data size
    LONG growStep = -2;

    LONGLONG size() const { return static_cast<LONGLONG>(data.size()); }
    // Turns a seek mode and offset into an absolute position, or into the error the stream should
    // return; a bad mode is reported whatever the offset is.
    LONGLONG target(LONG mode, LONGLONG offset) const {
        // amount() yields offsets next to INT64_MAX and INT64_MIN, so the sum is formed in 128
        // bits, where adding pos or the size cannot wrap.
        __int128 t;
        if (mode == 0)
            t = offset;
        else if (mode == 1)
            t = static_cast<__int128>(pos) + offset;
        else if (mode == 2)
            t = static_cast<__int128>(size()) + offset;
        else
            return makeStreamResult(kErrIOInvalidSeekMode);
        // The position just past the last byte is valid: with 100 bytes of data, 100 is accepted
        // and 101 is refused.
        if (t < 0 || t > size()) return makeStreamResult(kErrIOInvalidSeekPos);
        return static_cast<LONGLONG>(t);
    }
    bool mayRead() const { return kind == kSized || (access & 1); }
    bool mayWrite() const { return kind == kSized || (access & 2); }

    // The sized block's SetNewSize; the result, and the model updated.
    LONGLONG setNewSize(LONGLONG n) {
        // The order of these tests decides which error is expected when several apply: a negative
        // size on a stream that is not created gives kErrIONotInitialised.
        if (kind == kFixed) return makeStreamResult(kErrIOUnsupportedOperation);
        if (!created) return makeStreamResult(kErrIONotInitialised);
        if (n < 0) return makeStreamResult(kErrIOInvalidSeekPos);
        // The capacity changes only when n does not fit; shrinking the data leaves it alone, and
        // only Collapse lowers it.
        if (n > capacity) {
            LONGLONG c;
            // A positive step rounds the needed size up to its multiple: step 1000 and n = 2500
            // give a capacity of 3000.
            if (growStep > 0) {
                c = n > INT64_MAX - growStep ? INT64_MAX : roundUp(n, growStep);
            } else {
                // A step of -1 to -4 grows the block by the whole, a half, a third or a quarter of
                // itself. With step -2 and capacity 8192 the candidate is 12288: n = 9000 takes
                // it, while n = 20000 exceeds it and is rounded up to 20480. The step must not be
                // zero here, which create ensures by turning 0 into -2.
                const LONGLONG candidate = capacity > 4096 ? capacity + capacity / -growStep : 8192;
                c = candidate < n ? (n > INT64_MAX - 4095 ? INT64_MAX : roundUp(n, 4096))
                                  : candidate;
            }
            // A capacity must fit in 32 bits. When only the rounding or the proportional growth
            // went over that limit, the exact size is used instead; when n itself is over, the
            // call fails before any field of the model has changed.
            if (c > 0xFFFFFFFFll && n <= 0xFFFFFFFFll) c = n;
            if (c > 0xFFFFFFFFll)
                return makeStreamResult(kFailIOInsufficientMemory,
                                        static_cast<ULONG>(osErrorCode(ERROR_NOT_ENOUGH_MEMORY)));
            capacity = c;
        }
        // Bytes gained by growing read as zero, even where an earlier, longer content was cut off
        // by a shrink.
        data.resize(static_cast<std::size_t>(n), 0);
        // A shrink below the position pulls it back to the new end, which keeps pos <= size().
        if (pos > n) pos = n;
        return n;
    }
};

// A stream and its model side by side.
struct Slot {
    // The kind in the model must match the class of the stream, because compare, create and step
    // downcast the stream by it.
    Model model;
    std::unique_ptr<ZQIO> stream;
    Bytes fixedBlock; // the caller's block of a fixed stream
    ZQIO& io() { return *stream; }
};

// Checks all visible state of one stream against its model, so an operation that returned the
// right result but moved the position or changed a size, a flag or a byte is still caught.
void compare(Slot& s) {
    ZQIO& io = s.io();
    const Model& m = s.model;
    check("position", io.GetCurPos(), m.pos);
    check("data size", io.GetDataSize(), m.size());
    check("total size", io.GetTotalSize(), m.created ? m.capacity : 0);
    check("access flags", io.GetAccessFlags(), m.kind == kSized ? 3 : m.access);
    const BYTE* p = m.kind == kSized ? static_cast<DSizedMemoryBlock&>(io).GetDataPtr()
                                     : static_cast<DFixedMemoryBlock&>(io).GetDataPtr();
    // The data pointer must be non-null exactly when the model is created, which also holds after
    // a failed Create and after Close.
    if ((p != nullptr) != m.created) fail("created", p != nullptr, m.created);
    if (!p) return;
    if (!m.data.empty() && std::memcmp(p, m.data.data(), m.data.size()) != 0) fail("bytes", 0, 1);
    if (m.kind == kSized) {
        for (LONGLONG i = m.size(); i < m.capacity; ++i)
            if (p[i] != 0) fail("byte past the data size", i, 0);
    }
}

// Creates the stream anew, whether or not it was created before, and replaces the whole model, so
// position, data and capacity start over even when Create fails.
void create(Slot& s, Input& in) {
    Model& m = s.model;
    if (m.kind == kFixed) {
        auto& f = static_cast<DFixedMemoryBlock&>(s.io());
        // Values 0 to 4: the value 4 has neither the read bit nor the write bit, so like 0 it must
        // be refused for lack of access.
        const ULONG flags = in.byte() % 5;
        const std::size_t n = in.u16() % 6000;
        const bool bad = in.byte() % 16 == 0;
        // A new block for the stream; the model takes its bytes.
        s.fixedBlock.assign(n, 0);
        // The pattern depends on the length as well as the index, so bytes at a wrong offset or
        // from another block tend to differ: n = 10 gives 10, 17, 24 and so on.
        for (std::size_t i = 0; i < n; ++i)
            s.fixedBlock[i] = static_cast<unsigned char>(i * 7 + n);
        const LONGLONG size = bad ? -static_cast<LONGLONG>(n) : static_cast<LONGLONG>(n);
        const LONGLONG r = f.Create(s.fixedBlock.data(), size, flags);
        m = Model(kFixed);
        // The flags are kept even if Create fails on the size, since compare expects the stream to
        // report them then too.
        m.access = flags & 3;
        // Access is judged before size: a block that has both no access bits and a size of zero or
        // less gives kErrIOInvalidAccessMode.
        if (m.access == 0) {
            check("fixed Create without access", r, makeStreamResult(kErrIOInvalidAccessMode));
        } else if (size <= 0) {
            check("fixed Create of nothing", r, makeStreamResult(kFailIOInit));
        } else {
            check("fixed Create", r, size);
            m.created = true;
            m.data = s.fixedBlock;
            m.capacity = size;
        }
    } else {
        auto& z = static_cast<DSizedMemoryBlock&>(s.io());
        const ULONG size = in.u16() % 9000;
        const LONG step =
            static_cast<LONG>(static_cast<signed char>(in.byte())) * (in.byte() % 2 ? 1 : 37);
        const LONGLONG r = z.Create(size, step);
        m = Model(kSized);
        // The stream is expected to normalise its step: 0 becomes -2 and anything below -4 becomes
        // -4, so -100 means growth by a quarter. Positive steps stay as given.
        m.growStep = step == 0 ? -2 : step < -4 ? -4 : step;
        // An empty stream still gets a block, of one step or of 4096 bytes. A positive step then
        // rounds a given size up: size 2500 with step 1000 reserves 3000 bytes, of which 2500 are
        // data.
        LONGLONG c = size == 0 ? (m.growStep > 0 ? m.growStep : 4096) : size;
        if (m.growStep > 0) c = roundUp(c, m.growStep);
        check("sized Create", r, size);
        m.created = true;
        m.capacity = c;
        m.data.assign(size, 0);
        check("grow step", z.GetGrowStep(), m.growStep);
    }
}

std::unique_ptr<ZQIO> makeStream(Kind k) {
    if (k == kFixed) return std::make_unique<DFixedMemoryBlock>();
    return std::make_unique<DSizedMemoryBlock>();
}

// Runs one operation on s; other serves only as a source for CopyFrom. Each case predicts the
// result from the model, calls the stream, and applies the effect to the model only on success,
// apart from growth that outlives a failed copy. The closing compare then finds any side effect
// the result did not show.
void step(Slot& s, Slot& other, Input& in) {
    Model& m = s.model;
    ZQIO& io = s.io();
    const unsigned op = in.byte() % 13;
    switch (op) {
    case 0:
        create(s, in);
        break;
    case 1: { // Seek
        const LONG mode = static_cast<LONG>(in.byte() % 4);
        const LONGLONG off = in.amount();
        LONGLONG want = m.created ? m.target(mode, off) : makeStreamResult(kErrIONotInitialised);
        check("Seek", io.Seek(mode, off), want);
        if (!streamFailed(want)) m.pos = want;
        break;
    }
    case 2: { // Read
        const ULONG n = in.u16() % 8000;
        // The buffer has at least one byte, so a read of zero bytes still passes a real pointer.
        Bytes buf(n ? n : 1, 0xEE);
        LONGLONG want;
        if (!m.created)
            want = makeStreamResult(kErrIONotInitialised);
        else if (!m.mayRead())
            want = makeStreamResult(kErrIOInvalidAccessMode);
        else if (m.size() - m.pos < n)
            want = makeStreamResult(kErrIOTooLargeData, ClampToULong(m.size() - m.pos));
        else
            want = n;
        check("Read", io.Read(buf.data(), n), want);
        if (!streamFailed(want)) {
            if (n && std::memcmp(buf.data(), m.data.data() + m.pos, n) != 0)
                fail("Read bytes", 0, 1);
            // A read beyond the end takes nothing and leaves the position: with 100 bytes and
            // position 90, asking for 20 gives kErrIOTooLargeData carrying the 10 that remain.
            m.pos += n;
        }
        break;
    }
    case 3: { // Write
        const ULONG n = in.u16() % 8000;
        Bytes buf(n ? n : 1);
        for (ULONG i = 0; i < n; ++i)
            buf[i] = static_cast<unsigned char>(i + op + n);
        LONGLONG want;
        if (!m.created) {
            want = makeStreamResult(kErrIONotInitialised);
        } else if (!m.mayWrite()) {
            want = makeStreamResult(kErrIOInvalidAccessMode);
        } else if (m.size() - m.pos < n) {
            // At the end of the data a fixed stream refuses the write, while a sized one grows.
            // With 100 bytes, position 90 and n = 20, setNewSize(110) extends the model and
            // returns 110, which the next line replaces by the 20 bytes written.
            want = m.kind == kFixed
                       ? makeStreamResult(kErrIOTooLargeData, ClampToULong(m.size() - m.pos))
                       : m.setNewSize(m.pos + n);
            if (!streamFailed(want)) want = n;
        } else {
            want = n;
        }
        check("Write", io.Write(buf.data(), n), want);
        if (!streamFailed(want)) {
            // This relies on setNewSize having already extended the model's data to hold pos + n
            // bytes.
            std::copy(buf.begin(), buf.begin() + n, m.data.begin() + m.pos);
            m.pos += n;
        }
        break;
    }
    case 4:
    case 5: { // GetReadBuffer / GetWriteBuffer, then write through a write buffer
        const bool writing = op == 5;
        const LONG mode = static_cast<LONG>(in.byte() % 4);
        const LONGLONG off = in.amount();
        const ULONG n = in.u16() % 8000;
        const bool nullResult = in.byte() % 4 == 0;
        LONGLONG want;
        if (!m.created)
            want = makeStreamResult(kErrIONotInitialised);
        else if (writing ? !m.mayWrite() : !m.mayRead())
            want = makeStreamResult(kErrIOInvalidAccessMode);
        else {
            // From here want is the start position of the lent range, or an error if fewer than n
            // bytes follow it.
            want = m.target(mode, off);
            if (!streamFailed(want)) {
                const ULONG count = ClampToULong(m.size() - want);
                want = n > count ? makeStreamResult(kErrIOTooLargeData, count) : want;
            }
        }
        // A recognisable start value, so that a call which never stores its result fails the check
        // below.
        LONGLONG result = 0x1234;
        BYTE* p =
            writing
                ? io.GetWriteBuffer(mode, off, n, nullResult ? nullptr : &result)
                : const_cast<BYTE*>(io.GetReadBuffer(mode, off, n, nullResult ? nullptr : &result));
        if (streamFailed(want)) {
            if (p) fail("lent a pointer on failure", 1, 0);
            if (!nullResult) check("lend result", result, want);
        } else {
            if (!p) fail("no pointer", 0, 1);
            // Lending moves the position to the start of the range, not past it, and the result
            // carries all the bytes available from there: start 60 of 100 with n = 10 reports 40.
            m.pos = want;
            if (!nullResult)
                check("lend result", result, makeStreamResult(0, ClampToULong(m.size() - want)));
            if (n && std::memcmp(p, m.data.data() + want, n) != 0) fail("lent bytes", 0, 1);
            if (writing) {
                // The bytes are changed through the lent pointer and in the model alike, so
                // compare fails if the pointer led to a copy and not to the stream's own data.
                for (ULONG i = 0; i < n; ++i) {
                    p[i] = static_cast<BYTE>(p[i] ^ 0x5A);
                    m.data[static_cast<std::size_t>(want) + i] ^= 0x5A;
                }
            }
        }
        break;
    }
    case 6: { // RandomRead: all or nothing, the position stays
        const ULONG n = in.u16() % 8000;
        const LONG mode = static_cast<LONG>(in.byte() % 4);
        const LONGLONG off = in.amount();
        Bytes buf(n ? n : 1, 0xEE);
        LONGLONG want;
        LONGLONG at = 0;
        if (!m.created) {
            want = makeStreamResult(kErrIONotInitialised);
        } else if (!m.mayRead()) {
            want = makeStreamResult(kErrIOInvalidAccessMode);
        } else {
            // The start is kept in at because want becomes the byte count, and the bytes are
            // compared from at afterwards. The model's position is not touched.
            want = at = m.target(mode, off);
            if (!streamFailed(want)) {
                const ULONG count = ClampToULong(m.size() - at);
                want = n > count ? makeStreamResult(kErrIOTooLargeData, count) : n;
            }
        }
        check("RandomRead", io.RandomRead(buf.data(), n, mode, off), want);
        if (!streamFailed(want) && n && std::memcmp(buf.data(), m.data.data() + at, n) != 0)
            fail("RandomRead bytes", 0, 1);
        break;
    }
    case 7: { // CopyFrom the other stream, or this one
        // Kinds 0 and 1 copy within the stream and 2 to 5 copy from the other one. Kind 0 replaces
        // the arguments below by an offset of -4 to 4 and a size of 0 to 8, so overlaps are
        // frequent.
        const unsigned kind = in.byte() % 6;
        const bool self = kind < 2;
        LONG mode = static_cast<LONG>(in.byte() % 4);
        // The remainder keeps the sign, so offsets lie between -19999 and 19999 and often fall
        // within the data.
        LONGLONG off = in.amount() % 20000;
        LONGLONG size = in.amount();
        if (size > 20000) size = static_cast<LONGLONG>(in.u16());
        if (kind == 0) {
            // A few bytes a few places away: the copy routine's inline sizes.
            mode = kSeekFromCurrent;
            off = static_cast<LONGLONG>(in.byte() % 9) - 4;
            size = in.byte() % 9;
        }
        // A self-copy reads this stream as its growth left it.
        const Model& src = self ? m : other.model;
        const ULONG want = ClampToULong(size);
        // What the source's RandomRead of `want` bytes at (mode, off) gives.
        auto sourceRead = [&]() -> LONGLONG {
            if (!src.created) return makeStreamResult(kErrIONotInitialised);
            if (!src.mayRead()) return makeStreamResult(kErrIOInvalidAccessMode);
            const LONGLONG t = src.target(mode, off);
            if (streamFailed(t)) return t;
            const ULONG count = ClampToULong(src.size() - t);
            if (want > count) return makeStreamResult(kErrIOTooLargeData, count);
            return t;
        };
        LONGLONG expect;
        // Taken before the growth, so that a failing source can be rolled back to the old data and
        // size.
        Model before = m;
        // A fixed destination is checked completely before the source, so its own error wins when
        // both would fail.
        if (m.kind == kFixed) {
            if (!m.created)
                expect = makeStreamResult(kErrIONotInitialised);
            else if (!m.mayWrite())
                expect = makeStreamResult(kErrIOInvalidAccessMode);
            else if (want > ClampToULong(m.size() - m.pos))
                expect = makeStreamResult(kErrIOTooLargeData, ClampToULong(m.size() - m.pos));
            else
                expect = sourceRead();
        } else {
            // The end of the copy, held at INT64_MAX where the sum would overflow. A negative size
            // puts the end before the position, so nothing grows.
            const LONGLONG end = size > 0 && m.pos > INT64_MAX - size ? INT64_MAX : m.pos + size;
            expect = 0;
            if (end > m.size()) expect = m.setNewSize(end);
            if (!streamFailed(expect)) {
                expect =
                    m.created || want == 0 ? sourceRead() : makeStreamResult(kErrIONotInitialised);
                // A failed copy leaves the data as it was (the capacity may
                // have grown).
                if (streamFailed(expect)) {
                    // Only the capacity survives the rollback: data and position return to their
                    // state before the call.
                    const LONGLONG cap = m.capacity;
                    m = before;
                    m.capacity = cap;
                }
            }
        }
        if (!streamFailed(expect)) {
            // Until now expect held the source position; after the copy it becomes the byte count
            // CopyFrom returns.
            const LONGLONG from = expect;
            // Copying the source range out first makes the model independent of overlap and
            // direction, which matters when src and m are the same model.
            const Bytes piece(src.data.begin() + from, src.data.begin() + from + want);
            std::copy(piece.begin(), piece.end(), m.data.begin() + m.pos);
            m.pos += want;
            expect = want;
        }
        check("CopyFrom", io.CopyFrom(self ? &io : other.stream.get(), mode, off, size), expect);
        break;
    }
    case 8: { // SetNewSize
        LONGLONG n = in.amount();
        // Sizes from 20001 to 0xFFFFFFFF are folded below 20000. Larger ones pass unchanged,
        // because setNewSize refuses them without allocating.
        if (n > 20000 && n < 0x100000000ll) n = n % 20000; // no huge allocations
        check("SetNewSize", io.SetNewSize(n), m.setNewSize(n));
        break;
    }
    case 9: { // Collapse
        LONGLONG want;
        if (m.kind == kFixed) {
            want = m.size();
        } else if (m.size() >= (m.created ? m.capacity : 0)) {
            want = m.created ? m.capacity : 0;
        } else {
            // Collapse trims the block to the data: capacity 12288 with 9000 bytes of data becomes
            // 9000. If there is nothing to trim, the capacity is returned unchanged, and 0 for a
            // stream that is not created.
            m.capacity = m.size();
            want = m.capacity;
        }
        check("Collapse", io.Collapse(), want);
        break;
    }
    case 10: { // sizes and the temporary buffers
        check("FreeTempBuffers", io.FreeTempBuffers(), 0);
        // The argument must have no effect: the data size comes back whatever is asked for, and
        // compare sees that nothing changed.
        check("SetAvaibleSize", io.SetAvaibleSize(in.byte()), m.size());
        check("GetAvaibleSize", io.GetAvaibleSize(), ClampToULong(m.size()));
        check("GetType", io.GetType(),
              m.kind == kFixed ? iotFixedMemoryBlock : iotSizedMemoryBlock);
        break;
    }
    case 11: { // Close
        // The result tells whether there was something to close, so a second Close in a row gives
        // 0.
        check("Close", io.Close(), m.created ? 1 : 0);
        const LONG step = m.growStep;
        const ULONG access = m.kind == kSized ? 3 : 0;
        m = Model(m.kind);
        m.growStep = step;
        m.access = access;
        break;
    }
    default: { // copy construction of a sized stream: an independent copy
        if (m.kind != kSized) break;
        DSizedMemoryBlock copy(static_cast<DSizedMemoryBlock&>(io));
        check("copy position", copy.GetCurPos(), m.created ? m.pos : 0);
        check("copy size", copy.GetDataSize(), m.size());
        if (m.created && m.size() &&
            std::memcmp(copy.GetDataPtr(), m.data.data(), m.data.size()) != 0)
            fail("copy bytes", 0, 1);
        // Flips a bit in the copy only. If both shared a block, the compare below would find the
        // byte changed in the original; the copy is destroyed before that compare runs.
        if (m.created && m.size()) copy.GetDataPtr()[0] ^= 1; // must not show in the original
        break;
    }
    }
    // Only the stream acted on is compared here; a change to the other one shows at its own next
    // step.
    compare(s);
}

} // namespace

// Bits 0 and 1 of the first byte choose the two kinds, so 2 makes the first stream fixed and the
// second sized. Both start without Create, so operations before it test the not-initialised
// results.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const unsigned kinds = in.byte();
    Slot slots[2];
    for (int i = 0; i < 2; ++i) {
        const Kind k = (kinds >> i) & 1 ? kSized : kFixed;
        slots[i].model = Model(k);
        if (k == kSized) slots[i].model.access = 3;
        slots[i].stream = makeStream(k);
    }
    // The limit of 200 operations bounds the time one input can take.
    for (int n = 0; !in.empty() && n < 200; ++n) {
        // Each operation is preceded by a byte whose lowest bit picks the stream to act on; step
        // reads the operation byte after it.
        const unsigned which = in.byte() & 1;
        step(slots[which], slots[which ^ 1], in);
    }
    return 0;
}
