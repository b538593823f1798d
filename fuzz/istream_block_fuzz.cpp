// DIStreamBlock operation sequences over a vector-backed IStream against a
// byte model: seeks, reads, writes that grow the IStream, random reads that
// keep the position, resizes, copies from a memory stream and from the stream
// itself (in pieces of 16 KiB, from the end when the source overlaps the
// destination from below), lending calls and a write buffer written back by
// FreeTempBuffers. After every operation the IStream's bytes, the data size
// and the position are compared.
//
// Input: a sequence of operations, each an operation byte and its arguments.
#include <docrt/istream_block.h>
#include <docrt/sized_memory_block.h>

#include "support/test_istream.h"

#include "fuzz_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace docrt;
using docrt::test::VectorStream;
using Bytes = std::vector<unsigned char>;

using fuzz::check;
using fuzz::fail;

struct Input : fuzz::ByteReader {
    // Picks an offset to try: one choice in five gives 0 down to -255, one lands from one byte
    // before the end to two past it, and the rest fall inside the data with the end included. An
    // empty stream takes 0 there, which also keeps the modulo apart from the inside case simple.
    // Since u16 supplies the inside offsets, they stop at 65535 even when the data is longer.
    LONGLONG offset(LONGLONG dataSize) {
        switch (byte() % 5) {
        case 0:
            return -static_cast<LONGLONG>(byte());
        case 1:
            return dataSize + byte() % 4 - 1;
        default:
            return dataSize ? static_cast<LONGLONG>(u16() % (dataSize + 1)) : 0;
        }
    }
};

// Each byte is five more than the one before, modulo 256, so neighbours differ and a copy shifted
// by one byte shows up. Seed 3 starts 34, 39, 44; seed 9 starts at 100.
Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i * 5 + seed * 11 + 1);
    return b;
}

// Upper bound on the end of a write, a lent write buffer or a copy. An operation that would pass
// it is skipped, which bounds the memory one input can use.
constexpr LONGLONG kMax = 200000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    // m is the model: the bytes the stream should hold. It starts with 0 to 29999 bytes, and the
    // IStream gets the same content.
    Bytes m = pattern(in.u16() % 30000, 3);
    VectorStream* host = VectorStream::create(m);
    // The copy source exists twice, as a stream for CopyFrom to read and as plain bytes for the
    // model to copy from.
    const Bytes sourceBytes = pattern(50000, 9);
    DSizedMemoryBlock source;
    source.Create(0, 0);
    source.Write(sourceBytes.data(), static_cast<ULONG>(sourceBytes.size()));
    {
        // The inner scope ends s before the last reference to host is released below.
        DIStreamBlock s;
        check("Create", s.Create(host, kStreamReadWrite), static_cast<LONGLONG>(m.size()));
        LONGLONG pos = 0;
        auto msize = [&] { return static_cast<LONGLONG>(m.size()); };
        // An input that ends in the middle of an operation still completes it, with zeros for the
        // remaining arguments. The count limit bounds the run time of long inputs.
        for (int n = 0; !in.empty() && n < 80; ++n) {
            switch (in.byte() % 11) {
            case 0: { // Seek
                const LONGLONG to = in.offset(msize());
                const LONGLONG r = s.Seek(0, to);
                // The end itself is a valid target. A refused seek leaves pos alone, so the
                // position check after the switch also proves that the stream did not move.
                if (to >= 0 && to <= msize()) {
                    check("Seek", r, to);
                    pos = to;
                } else if (!streamFailed(r)) {
                    fail("Seek outside", to, msize());
                }
                break;
            }
            case 1: { // Read
                const ULONG count = in.u16() % 40000;
                // The extra byte keeps the buffer non-empty when count is 0.
                Bytes b(count + 1);
                const LONGLONG r = s.Read(b.data(), count);
                // A read delivers everything or fails. With 100 bytes, position 90 and count 20,
                // the result must be kErrIOTooLargeData carrying the 10 bytes left, and the
                // position must stay at 90.
                if (msize() - pos >= count) {
                    check("Read", r, count);
                    if (count && std::memcmp(b.data(), m.data() + pos, count) != 0)
                        fail("Read bytes", pos, count);
                    pos += count;
                } else {
                    check("Read too much", r,
                          makeStreamResult(kErrIOTooLargeData, ClampToULong(msize() - pos)));
                }
                break;
            }
            case 2:
            case 3: { // Write, growing the IStream
                const ULONG count = in.u16() % 40000;
                // This break leaves only the switch, so the position and size checks still run
                // after a skipped operation.
                if (pos + count > kMax) break;
                const Bytes b = pattern(count, in.byte());
                check("Write", s.Write(b.data(), count), count);
                // Only a write that ends past the data grows it: 20 bytes at 90 turn a size of 100
                // into 110, while the same write at 10 keeps 100. The resize has to come before
                // the copy, which needs the room.
                if (msize() < pos + count) m.resize(static_cast<std::size_t>(pos + count), 0);
                std::copy(b.begin(), b.end(), m.begin() + pos);
                pos += count;
                break;
            }
            case 4: { // RandomRead keeps the position
                const ULONG count = in.u16() % 40000;
                const LONGLONG at = in.offset(msize());
                Bytes b(count + 1);
                const LONGLONG r = s.RandomRead(b.data(), count, 0, at);
                // pos is not touched on either path, so the check after the switch catches a
                // RandomRead that moves the position.
                if (at >= 0 && at <= msize() && msize() - at >= count) {
                    check("RandomRead", r, count);
                    if (count && std::memcmp(b.data(), m.data() + at, count) != 0)
                        fail("RandomRead bytes", at, count);
                } else if (!streamFailed(r)) {
                    fail("RandomRead outside", at, count);
                }
                break;
            }
            case 5: { // SetNewSize
                const LONGLONG to = (in.u16() * 3) % kMax;
                check("SetNewSize", s.SetNewSize(to), pos > to ? to : to);
                // Growth must read as zeros, even where data was cut off earlier: after 100 to 40
                // and back to 100, the model holds zeros from 40 on.
                m.resize(static_cast<std::size_t>(to), 0);
                // A position past the new end is pulled back to it.
                if (pos > to) pos = to;
                break;
            }
            case 6: { // CopyFrom a memory stream
                const LONGLONG at = in.offset(50000);
                const LONGLONG count = in.u16() % 40000;
                if (pos + count > kMax) break;
                const LONGLONG r = s.CopyFrom(&source, 0, at, count);
                if (at >= 0 && at + count <= 50000) {
                    check("CopyFrom", r, count);
                    if (msize() < pos + count) m.resize(static_cast<std::size_t>(pos + count), 0);
                    std::copy(sourceBytes.begin() + at, sourceBytes.begin() + at + count,
                              m.begin() + pos);
                    pos += count;
                } else if (!streamFailed(r)) {
                    fail("CopyFrom outside", at, count);
                }
                if (streamFailed(r)) {
                    // The growth stays, and a copy broken off part-way keeps
                    // the pieces it wrote.
                    if (s.GetDataSize() > msize())
                        m.resize(static_cast<std::size_t>(s.GetDataSize()), 0);
                    // Pieces of 16384 bytes go through until the source
                    // cannot deliver one.
                    LONGLONG done = 0;
                    if (at >= 0 && at <= 50000) {
                        for (LONGLONG left = count; left > 0;) {
                            const LONGLONG piece = std::min<LONGLONG>(left, 16384);
                            // With at 20000 and count 39999, the first piece fits and leaves 13616
                            // source bytes, too few for the second, so exactly 16384 bytes must
                            // have arrived.
                            if (50000 - at - done < piece) break;
                            done += piece;
                            left -= piece;
                        }
                    }
                    if (done > 0)
                        std::copy(sourceBytes.begin() + at, sourceBytes.begin() + at + done,
                                  m.begin() + pos);
                    check("position after a failed copy", s.GetCurPos(), pos);
                }
                break;
            }
            case 7: { // GetReadBuffer: at most the available size
                const LONGLONG at = in.offset(msize());
                const ULONG count = in.u16() % 20000;
                LONGLONG result = 0;
                const BYTE* p = s.GetReadBuffer(0, at, count, &result);
                if (p) {
                    if (count && std::memcmp(p, m.data() + at, count) != 0)
                        fail("lent bytes", at, count);
                } else if (!streamFailed(result)) {
                    fail("no pointer without a failure", result, 0);
                }
                // The model adopts the stream's position after lending instead of predicting it,
                // so later operations start from the same place.
                pos = s.GetCurPos();
                break;
            }
            case 8: { // GetWriteBuffer, written back by FreeTempBuffers
                const LONGLONG at = in.offset(msize());
                const ULONG count = in.u16() % 20000;
                if (at + count > kMax) break;
                LONGLONG result = 0;
                BYTE* p = s.GetWriteBuffer(0, at, count, &result);
                if (p) {
                    // The buffer may reach past the data. With 100 bytes, at 90 and count 20, the
                    // first 10 bytes must match the data and the other 10 must be zero.
                    const LONGLONG have = std::min<LONGLONG>(count, msize() - at);
                    if (have > 0 &&
                        std::memcmp(p, m.data() + at, static_cast<std::size_t>(have)) != 0)
                        fail("pre-filled bytes", at, have);
                    for (LONGLONG i = have; i < count; ++i)
                        if (p[i] != 0) fail("lent buffer tail not zero", i, 0);
                    const Bytes b = pattern(count, 42);
                    if (count) std::memcpy(p, b.data(), count);
                    // The model grows and takes the new bytes only after this call, which is what
                    // carries them from the lent buffer to the stream. No written buffer is left
                    // pending for a later comparison.
                    check("FreeTempBuffers: the bytes written back", s.FreeTempBuffers(), count);
                    if (msize() < at + count) m.resize(static_cast<std::size_t>(at + count), 0);
                    std::copy(b.begin(), b.end(), m.begin() + at);
                } else if (!streamFailed(result)) {
                    fail("no pointer without a failure", result, 0);
                }
                pos = s.GetCurPos();
                break;
            }
            case 9: { // CopyFrom itself; the growth stays even when it fails
                const LONG mode = static_cast<LONG>(in.byte() % 3);
                const LONGLONG count = in.u16() % 40000;
                // The range includes the bytes the copy itself will add, so the source can also
                // lie in the new zeros.
                const LONGLONG at = in.offset(msize() + count);
                if (pos + count > kMax) break;
                const LONGLONG grown = std::max(msize(), pos + count);
                // Turns the absolute offset into one relative to the start, the position or the
                // end. The end counts after the growth: size 100, position 90 and count 20 give
                // 110, so source 50 becomes -60 in mode 2.
                const LONGLONG off = mode == 0 ? at : mode == 1 ? at - pos : at - grown;
                const LONGLONG r = s.CopyFrom(&s, mode, off, count);
                // Growing the model before copying lets a source in the new area read zeros, and
                // keeps the growth when the copy fails.
                m.resize(static_cast<std::size_t>(grown), 0);
                const LONGLONG from = mode == 0 ? off : mode == 1 ? pos + off : grown + off;
                LONGLONG want = count;
                if (from < 0 || from > grown) {
                    want = makeStreamResult(kErrIOInvalidSeekPos);
                } else {
                    // Copying 20000 bytes from 0 to 100 forwards would overwrite bytes 16384 to
                    // 16483 before the second piece reads them. From the end, the piece at 3616
                    // goes first, then the one at 0.
                    const bool backward = from < pos && from + count > pos;
                    for (LONGLONG done = 0; done < count;) {
                        const LONGLONG len = std::min<LONGLONG>(count - done, 16384);
                        const LONGLONG piece = backward ? count - done - len : done;
                        // A piece that does not fit is not shortened: from 30000 of 40000, a
                        // 16384-byte piece fails with 10000 as the detail. Pieces copied before it
                        // stay in the model.
                        if (from + piece + len > grown) {
                            want = makeStreamResult(kErrIOTooLargeData,
                                                    ClampToULong(grown - from - piece));
                            break;
                        }
                        // Going through a separate buffer gives each piece its old bytes even
                        // where source and destination overlap within it.
                        const Bytes b(m.begin() + from + piece, m.begin() + from + piece + len);
                        std::copy(b.begin(), b.end(), m.begin() + pos + piece);
                        done += len;
                    }
                }
                check("CopyFrom itself", r, want);
                if (!streamFailed(want)) pos += count;
                break;
            }
            default: { // everything reads back through the IStream itself
                // Reads the host's own bytes without going through s, so data that s reports but
                // has not passed on is noticed.
                if (host->bytes() != m)
                    fail("IStream bytes", static_cast<long long>(host->bytes().size()), msize());
                break;
            }
            }
            // These run after every operation, including skipped and refused ones, so a failure
            // with a side effect on position or size is caught at once.
            check("position", s.GetCurPos(), pos);
            check("data size", s.GetDataSize(), msize());
        }
        s.Close();
        if (host->bytes() != m)
            fail("IStream bytes at the end", static_cast<long long>(host->bytes().size()), msize());
        // After Close, only the reference held by this function may remain; the Release below
        // gives it up.
        check("references", host->refs(), 1);
    }
    host->Release();
    return 0;
}
