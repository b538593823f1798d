// DMappedFile operation sequences against a model of the file: its bytes, the
// position, the data size and the total size (the mapping, which grows to
// the next granule boundary past the data and shrinks only by Collapse).
// Writes that grow the file across granules, reads, random reads (which
// leave the position behind the bytes read), seeks, resizes, lending calls
// with writes through the lent pointer, copies from a memory stream and from
// the file itself (forwards, backwards, overlapping, growing), view-window
// changes, Collapse, and Close with a reopen, after which the file on disk
// must hold exactly the model's bytes. Every result is checked. The model
// also keeps what the file holds past the data size: a smaller SetNewSize
// leaves those bytes in the file, and a growth brings them back until Close
// cuts them.
//
// Input: a sequence of operations, each an operation byte and its arguments.
#include <docrt/mapped_file.h>
#include <docrt/sized_memory_block.h>

#include "fuzz_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace docrt;
using Bytes = std::vector<unsigned char>;

using fuzz::check;
using fuzz::fail;

struct Input : fuzz::ByteReader {
    // Mostly inside the file, sometimes around granule edges, sometimes out.
    LONGLONG offset(LONGLONG dataSize) {
        switch (byte() % 6) {
        case 0:
            return -static_cast<LONGLONG>(byte());
        case 1:
            return dataSize + byte() % 4 - 1;
        case 2:
            return 65536LL * (byte() % 5) + byte() % 3 - 1;
        default:
            return dataSize ? static_cast<LONGLONG>((u16() | byte() << 16) % (dataSize + 1)) : 0;
        }
    }
};

const std::string& scratchFile() {
    static const std::string path = [] {
        static char dir[] = "/tmp/docrt-fuzz-XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        std::atexit([] {
            std::remove((std::string(dir) + "/stream.bin").c_str());
            rmdir(dir);
        });
        return std::string(dir) + "/stream.bin";
    }();
    return path;
}

Bytes fileBytes(const std::string& path) {
    Bytes b;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            b.insert(b.end(), buf, buf + n);
        std::fclose(f);
    }
    return b;
}

Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i * 7 + seed * 13 + 1);
    return b;
}

constexpr LONGLONG kMaxSize = 400000;
constexpr LONGLONG kGranule = 65536;

// The mapping size for a data size: the next granule boundary above it.
LONGLONG granulesAbove(LONGLONG size) {
    return (size / kGranule + 1) * kGranule;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const std::string& path = scratchFile();
    std::remove(path.c_str());
    static DSizedMemoryBlock* source = [] {
        auto* s = new DSizedMemoryBlock;
        const Bytes b = pattern(100000, 77);
        s->Create(0, 0);
        s->Write(b.data(), static_cast<ULONG>(b.size()));
        return s;
    }();
    const Bytes sourceBytes = pattern(100000, 77);

    DMappedFile f;
    check("Create", f.Create(path.c_str(), CREATE_ALWAYS, kStreamReadWrite), 0);
    Bytes m;
    LONGLONG pos = 0;
    LONGLONG total = kGranule; // the mapping of an empty writable file
    auto msize = [&] { return static_cast<LONGLONG>(m.size()); };
    // A growth to `size` rebuilds the mapping past the total size.
    auto growTotal = [&](LONGLONG size) {
        if (size > total) total = granulesAbove(size);
    };
    // The file's bytes past the data size, from the data size on; -1 where a
    // failed copy may or may not have written. Past them the file reads zeros.
    std::vector<int> tail;
    // The data grew from `before` by writing over the start of the tail.
    auto overwriteTail = [&](LONGLONG before) {
        if (msize() <= before) return;
        const auto n = std::min(static_cast<std::size_t>(msize() - before), tail.size());
        tail.erase(tail.begin(), tail.begin() + static_cast<long>(n));
    };

    for (int n = 0; !in.empty() && n < 60; ++n) {
        switch (in.byte() % 13) {
        case 0:
        case 1: { // Write at the position (maybe after a seek)
            if (in.byte() % 2) {
                const LONGLONG to = in.offset(msize());
                if (f.Seek(0, to) >= 0) pos = to;
            }
            const ULONG count = in.u16() % 70000;
            if (pos + count > kMaxSize) break;
            const Bytes b = pattern(count, in.byte());
            check("Write", f.Write(b.data(), count), count);
            if (pos + count > msize()) growTotal(pos + count);
            const LONGLONG before = msize();
            if (static_cast<LONGLONG>(m.size()) < pos + count)
                m.resize(static_cast<std::size_t>(pos + count));
            std::copy(b.begin(), b.end(), m.begin() + pos);
            overwriteTail(before);
            pos += count;
            break;
        }
        case 2: { // Read
            const ULONG count = in.u16() % 70000;
            Bytes b(count + 1);
            const LONGLONG r = f.Read(b.data(), count);
            if (msize() - pos >= count) {
                check("Read", r, count);
                if (count && std::memcmp(b.data(), m.data() + pos, count) != 0)
                    fail("Read bytes", 0, 1);
                pos += count;
            } else {
                check("Read too much", streamResultCode(r), kErrIOTooLargeData);
            }
            break;
        }
        case 3: { // RandomRead: the position ends behind the bytes read
            const ULONG count = in.u16() % 70000;
            const LONGLONG at = in.offset(msize());
            Bytes b(count + 1);
            const LONGLONG r = f.RandomRead(b.data(), count, 0, at);
            if (at >= 0 && at <= msize() && msize() - at >= count) {
                check("RandomRead", r, count);
                if (count && std::memcmp(b.data(), m.data() + at, count) != 0)
                    fail("RandomRead bytes", at, count);
                pos = at + count;
            } else if (!streamFailed(r)) {
                fail("RandomRead outside succeeded", at, count);
            }
            break;
        }
        case 4: { // Seek
            const LONG mode = static_cast<LONG>(in.byte() % 4);
            const LONGLONG off = in.offset(msize()) - (mode == 2 ? msize() : mode == 1 ? pos : 0);
            const LONGLONG target = mode == 0 ? off : mode == 1 ? pos + off : msize() + off;
            const LONGLONG r = f.Seek(mode, off);
            if (mode <= 2 && target >= 0 && target <= msize()) {
                check("Seek", r, target);
                pos = target;
            } else if (!streamFailed(r)) {
                fail("Seek outside succeeded", r, target);
            }
            break;
        }
        case 5: { // SetNewSize: what a smaller size left in the file comes back
            const LONGLONG to = (in.u16() | in.byte() << 16) % kMaxSize;
            const LONGLONG before = msize();
            check("SetNewSize", f.SetNewSize(to), to);
            growTotal(to);
            if (pos > to) pos = to;
            if (to < before) {
                tail.insert(tail.begin(), m.begin() + to, m.end());
                m.resize(static_cast<std::size_t>(to));
            } else if (to > before) {
                const auto grown = static_cast<std::size_t>(to - before);
                Bytes back(grown);
                check("read the growth",
                      f.RandomRead(back.data(), static_cast<ULONG>(grown), 0, before),
                      static_cast<LONGLONG>(grown));
                check("position after the growth", f.Seek(0, pos), pos);
                for (std::size_t i = 0; i < grown; ++i) {
                    const int want = i < tail.size() ? tail[i] : 0;
                    if (want >= 0 && back[i] != want)
                        fail("growth brought back other bytes", static_cast<long long>(before + i),
                             want);
                }
                m.insert(m.end(), back.begin(), back.end());
                tail.erase(tail.begin(),
                           tail.begin() + static_cast<long>(std::min(grown, tail.size())));
            }
            break;
        }
        case 6:
        case 7: { // lend, and write through a write buffer within the data
            const LONGLONG at = in.offset(msize());
            const ULONG count = in.u16() % 70000;
            LONGLONG result = 0;
            BYTE* p = in.byte() % 2 ? f.GetWriteBuffer(0, at, count, &result)
                                    : const_cast<BYTE*>(f.GetReadBuffer(0, at, count, &result));
            if (p) {
                if (at < 0 || at > msize()) fail("lent outside the data", at, msize());
                if (streamResultDetail(result) < count)
                    fail("lent fewer bytes", streamResultDetail(result), count);
                const LONGLONG inData = std::min<LONGLONG>(count, msize() - at);
                if (inData > 0 &&
                    std::memcmp(p, m.data() + at, static_cast<std::size_t>(inData)) != 0)
                    fail("lent bytes", at, inData);
                for (LONGLONG i = 0; i < inData; i += 97) {
                    p[i] ^= 0x3C;
                    m[static_cast<std::size_t>(at + i)] ^= 0x3C;
                }
                pos = at;
            } else if (!streamFailed(result)) {
                fail("no pointer without a failure", result, 0);
            }
            break;
        }
        case 8: { // CopyFrom a memory stream
            const LONGLONG at = in.offset(100000);
            const LONGLONG count = in.u16() % 70000;
            if (pos + count > kMaxSize) break;
            const LONGLONG r = f.CopyFrom(source, 0, at, count);
            if (pos + count > msize()) growTotal(pos + count);
            if (at >= 0 && at + count <= 100000) {
                check("CopyFrom", r, count);
                const LONGLONG before = msize();
                if (static_cast<LONGLONG>(m.size()) < pos + count)
                    m.resize(static_cast<std::size_t>(pos + count));
                std::copy(sourceBytes.begin() + at, sourceBytes.begin() + at + count,
                          m.begin() + pos);
                overwriteTail(before);
                pos += count;
            } else if (!streamFailed(r)) {
                fail("CopyFrom outside succeeded", at, count);
            } else if (at >= 0 && at <= 100000 && count > 0 && pos < msize()) {
                // Broken off part-way: the chunks already copied stay in the
                // file, a prefix of the copy; the rest keeps its bytes (and
                // the data size stays).
                const LONGLONG span = std::min<LONGLONG>(count, msize() - pos);
                Bytes now(static_cast<std::size_t>(span));
                check("read back after a failed copy",
                      f.RandomRead(now.data(), static_cast<ULONG>(span), 0, pos), span);
                check("position restored", f.Seek(0, pos), pos);
                std::size_t k = 0;
                while (k < now.size() && at + static_cast<LONGLONG>(k) < 100000 &&
                       now[k] == sourceBytes[static_cast<std::size_t>(at) + k])
                    ++k;
                // Bytes equal in both count either way.
                while (k > 0 && now[k - 1] == m[static_cast<std::size_t>(pos) + k - 1])
                    --k;
                for (std::size_t i = k; i < now.size(); ++i)
                    if (now[i] != m[static_cast<std::size_t>(pos) + i])
                        fail("failed copy changed bytes past its prefix", static_cast<long long>(i),
                             static_cast<long long>(k));
                std::copy(now.begin(), now.end(), m.begin() + pos);
            }
            if (streamFailed(r) && pos + count > msize()) {
                // Pieces copied past the data size stay in the file, unseen.
                const auto reach = static_cast<std::size_t>(pos + count - msize());
                if (tail.size() < reach) tail.resize(reach, 0);
                std::fill(tail.begin(), tail.begin() + static_cast<long>(reach), -1);
            }
            break;
        }
        case 9: { // view window, temporary buffers, Collapse
            const unsigned k = in.byte() % 3;
            if (k == 0) f.SetAvaibleSize(65536u * (in.byte() % 4));
            if (k == 1) check("FreeTempBuffers", f.FreeTempBuffers(), 0);
            if (k == 2) {
                total = std::min(total, granulesAbove(msize()));
                check("Collapse", f.Collapse(), total);
            }
            break;
        }
        case 10: { // Close: the file holds exactly the data; reopen
            f.Close();
            tail.clear();
            const Bytes disk = fileBytes(path);
            if (disk != m) fail("file after Close", static_cast<long long>(disk.size()), msize());
            check("reopen", f.Create(path.c_str(), OPEN_EXISTING, kStreamReadWrite), msize());
            pos = 0;
            total = granulesAbove(msize());
            break;
        }
        case 11: { // CopyFrom the file itself, through a piece buffer of 64 KiB
            const LONG mode = static_cast<LONG>(in.byte() % 3);
            const LONGLONG count = in.u16() % 70000;
            const LONGLONG at = in.offset(msize() + count);
            if (pos + count > kMaxSize) break;
            const LONGLONG off = mode == 0   ? at
                                 : mode == 1 ? at - pos
                                             : at - std::max(msize(), pos + count);
            // The growth (the data size raised to pos + count first) brings
            // back what the file held there; skip copies that would read
            // bytes a failed copy left unknown.
            const LONGLONG before = msize();
            const LONGLONG grown = std::max(before, pos + count);
            Bytes g = m;
            bool known = true;
            for (LONGLONG i = before; i < grown; ++i) {
                const std::size_t k = static_cast<std::size_t>(i - before);
                const int v = k < tail.size() ? tail[k] : 0;
                if (v < 0) known = false;
                g.push_back(static_cast<unsigned char>(v));
            }
            if (!known) break;
            const LONGLONG r = f.CopyFrom(&f, mode, off, count);
            if (count > 0) growTotal(pos + count);
            const LONGLONG from = mode == 0 ? off : mode == 1 ? pos + off : grown + off;
            LONGLONG want;
            if (from < 0 || from > grown) {
                want = makeStreamResult(kErrIOInvalidSeekPos);
            } else {
                // Pieces of 64 KiB, from the end when the source overlaps the
                // destination from below; a piece the file cannot supply
                // ends the copy, the pieces before it written.
                want = count;
                const bool backward = from < pos && from + count > pos;
                for (LONGLONG done = 0; done < count;) {
                    const LONGLONG len = std::min<LONGLONG>(count - done, 65536);
                    const LONGLONG off2 = backward ? count - done - len : done;
                    if (from + off2 + len > grown) {
                        want =
                            makeStreamResult(kErrIOTooLargeData, ClampToULong(grown - from - off2));
                        break;
                    }
                    const Bytes piece(g.begin() + from + off2, g.begin() + from + off2 + len);
                    std::copy(piece.begin(), piece.end(), g.begin() + pos + off2);
                    done += len;
                }
            }
            check("CopyFrom itself", r, want);
            if (!streamFailed(want)) {
                m = g;
                overwriteTail(before);
                pos += count;
            } else {
                // The data size stays; pieces written past it stay in the
                // file, unseen, and those within it are part of the data.
                std::copy(g.begin(), g.begin() + before, m.begin());
                if (grown > before) {
                    const auto reach = static_cast<std::size_t>(grown - before);
                    if (tail.size() < reach) tail.resize(reach, 0);
                    for (std::size_t k = 0; k < reach; ++k)
                        tail[k] = g[static_cast<std::size_t>(before) + k];
                }
            }
            break;
        }
        default: { // everything reads back
            if (m.empty()) break;
            Bytes b(m.size());
            check("read back", f.RandomRead(b.data(), static_cast<ULONG>(b.size()), 0, 0), msize());
            if (b != m) fail("read back bytes", 0, 1);
            pos = msize();
            break;
        }
        }
        check("position", f.GetCurPos(), pos);
        check("data size", f.GetDataSize(), msize());
        check("total size", f.GetTotalSize(), total);
    }
    f.Close();
    const Bytes disk = fileBytes(path);
    if (disk != m) fail("file at the end", static_cast<long long>(disk.size()), msize());
    return 0;
}
