// UTF-8 conversion both ways and the bounded 16-bit copy, against models:
// Unicode2UTF8 and UTF8toUnicode with every destination size (the
// destination is a block of exactly that size, so ASan reports a write past
// it), the size queries, the round trip of BMP text without surrogates, and
// zq_strcpyn.
//
// Input: byte 0 selects the test, bytes 1-2 the destination size; the rest
// is the text (16-bit units from byte pairs where the test needs them).
#include <docrt/utf8.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Units = std::vector<WCHAR>;
using Bytes = std::vector<unsigned char>;

// Aborting turns a mismatch into a crash, which is how the fuzzer learns that this input failed
// and keeps it.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Empty text encodes to nothing, without even a mark. Units are encoded one by one, so a surrogate
// pair becomes two three-byte sequences instead of one four-byte sequence.
Bytes modelEncode(const Units& u) {
    Bytes out;
    if (u.empty()) return out;
    // A leading 0xFEFF goes through the three-byte branch below and itself becomes EF BB BF, so
    // the output starts with exactly one mark in either case.
    if (u[0] != 0xFEFF) out.insert(out.end(), {0xEF, 0xBB, 0xBF});
    for (WCHAR c : u) {
        if (c < 0x80) {
            out.push_back(static_cast<unsigned char>(c));
        } else if (c < 0x800) {
            // The shift binds tighter than the OR. For 0xE9 this gives 0xC0 | 3 = 0xC3, and the
            // next line gives 0x80 | 0x29 = 0xA9.
            out.push_back(static_cast<unsigned char>(0xC0 | c >> 6));
            out.push_back(static_cast<unsigned char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<unsigned char>(0xE0 | c >> 12));
            out.push_back(static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<unsigned char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// A lenient decoder: continuation bytes are masked but never checked, so every byte sequence gives
// a defined result to compare with.
Units modelDecode(const Bytes& b) {
    Units out;
    std::size_t i = 0;
    const std::size_t n = b.size();
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) i = 3;
    // Bytes past the end read as zero, so a truncated sequence still yields one unit: a lone final
    // 0xE2 decodes to 0x2000.
    auto at = [&](std::size_t k) -> unsigned { return k < n ? b[k] : 0u; };
    while (i < n) {
        const unsigned lead = b[i];
        // Takes every lead from 0xE0 up, including 0xF0 to 0xFF, as a three-byte sequence of which
        // only the low four lead bits count.
        if ((lead & 0xC0) == 0xC0 && (lead & 0x20)) {
            out.push_back(static_cast<WCHAR>((lead & 0x0F) << 12 | (at(i + 1) & 0x3F) << 6 |
                                             (at(i + 2) & 0x3F)));
            i += 3;
        } else if ((lead & 0xC0) == 0xC0) {
            out.push_back(static_cast<WCHAR>((lead & 0x1F) << 6 | (at(i + 1) & 0x3F)));
            i += 2;
        } else {
            // ASCII passes unchanged, while a stray continuation byte loses its top bit: 0x85
            // becomes 0x05.
            out.push_back(static_cast<WCHAR>(lead & 0x7F));
            i += 1;
        }
    }
    return out;
}

Units unitsOf(const std::uint8_t* data, std::size_t size) {
    Units u;
    // Writing the bound as i + 1 < size drops an odd last byte and cannot wrap when size is 0.
    for (std::size_t i = 0; i + 1 < size; i += 2)
        u.push_back(static_cast<WCHAR>(data[i] | data[i + 1] << 8));
    return u;
}

// The source in a block of exactly its units (nothing past it may be read).
template <typename T> std::unique_ptr<T[]> exactCopy(const std::vector<T>& v) {
    // Empty input still gets one element.
    std::unique_ptr<T[]> p(new T[v.empty() ? 1 : v.size()]);
    std::copy(v.begin(), v.end(), p.get());
    return p;
}

void testEncode(const Units& u, ULONG destSize) {
    const Bytes want = modelEncode(u);
    auto src = exactCopy(u);
    const LONG n = static_cast<LONG>(u.size());
    if (Unicode2UTF8(src.get(), n, nullptr, 0) != static_cast<LONG>(want.size()))
        fail("Unicode2UTF8 size query");
    // A null destination must make the call a size query even when a nonzero size is passed.
    if (Unicode2UTF8(src.get(), n, nullptr, 100) != static_cast<LONG>(want.size()))
        fail("Unicode2UTF8 size query, null destination");
    if (destSize == 0) return;
    std::unique_ptr<unsigned char[]> dest(new unsigned char[destSize]);
    // The fill exposes stray writes that stay inside the block, which ASan cannot see.
    std::memset(dest.get(), 0xA5, destSize);
    const LONG got = Unicode2UTF8(src.get(), n, dest.get(), destSize);
    // Output is cut at the byte limit, even inside a sequence: the unit 0x41 needs four bytes (EF
    // BB BF 41), and a destination of 2 must receive EF BB.
    const std::size_t expect = u.empty() ? 0 : std::min<std::size_t>(want.size(), destSize);
    if (got != static_cast<LONG>(expect)) fail("Unicode2UTF8 count");
    if (expect && std::memcmp(dest.get(), want.data(), expect) != 0) fail("Unicode2UTF8 bytes");
    for (ULONG i = static_cast<ULONG>(expect); i < destSize; ++i)
        if (dest[i] != 0xA5) fail("Unicode2UTF8 wrote past its count");
}

void testDecode(const Bytes& b, ULONG destSize) {
    const Units want = modelDecode(b);
    auto src = exactCopy(b);
    const LONG n = static_cast<LONG>(b.size());
    if (UTF8toUnicode(src.get(), n, nullptr, 0) != static_cast<LONG>(want.size()))
        fail("UTF8toUnicode size query");
    if (destSize == 0) return;
    std::unique_ptr<WCHAR[]> dest(new WCHAR[destSize]);
    for (ULONG i = 0; i < destSize; ++i)
        dest[i] = 0xA5A5;
    const LONG got = UTF8toUnicode(src.get(), n, dest.get(), destSize);
    // Sizes and counts are in 16-bit units here, not bytes.
    const std::size_t expect = std::min<std::size_t>(want.size(), destSize);
    if (got != static_cast<LONG>(expect)) fail("UTF8toUnicode count");
    for (std::size_t i = 0; i < expect; ++i)
        if (dest[i] != want[i]) fail("UTF8toUnicode units");
    for (ULONG i = static_cast<ULONG>(expect); i < destSize; ++i)
        if (dest[i] != 0xA5A5) fail("UTF8toUnicode wrote past its count");
}

// BMP text without surrogates (and without a leading 0xFEFF, which the
// decoder takes for the mark) comes back unchanged.
void testRoundTrip(Units u) {
    // Moves surrogates 0xD800-0xDFFF down to 0xC800-0xCFFF, keeping the text length.
    for (WCHAR& c : u)
        if (c >= 0xD800 && c <= 0xDFFF) c = static_cast<WCHAR>(c - 0x1000);
    if (!u.empty() && u[0] == 0xFEFF) u[0] = 0x20;
    auto src = exactCopy(u);
    const LONG n = static_cast<LONG>(u.size());
    const LONG bytes = Unicode2UTF8(src.get(), n, nullptr, 0);
    Bytes utf8(static_cast<std::size_t>(bytes));
    // Skipped for empty text, where the vector's data pointer may be null and would turn the call
    // into a size query.
    if (bytes > 0 && Unicode2UTF8(src.get(), n, utf8.data(), static_cast<ULONG>(bytes)) != bytes)
        fail("round trip: encode");
    // The spare unit lets a decoder that produces too much show up as a wrong count instead of
    // being clipped to the right one.
    Units back(u.size() + 1, 0xA5A5);
    const LONG units =
        UTF8toUnicode(utf8.data(), bytes, back.data(), static_cast<ULONG>(back.size()));
    if (units != n) fail("round trip: unit count");
    for (std::size_t i = 0; i < u.size(); ++i)
        if (back[i] != u[i]) fail("round trip: units");
}

// `size` counts the terminator, so at most size - 1 units are copied.
void testCopy(Units u, int size) {
    // A zero-terminated source, from the data up to its first zero unit.
    u.push_back(0);
    auto src = exactCopy(u);
    std::size_t len = 0;
    // The zero appended above guarantees that this stops inside the vector.
    while (u[len] != 0)
        ++len;
    // Even the smallest destination needs room for the terminator.
    if (size < 1) size = 1;
    std::unique_ptr<WCHAR[]> dest(new WCHAR[static_cast<std::size_t>(size)]);
    if (zq_strcpyn(dest.get(), src.get(), size) != dest.get()) fail("zq_strcpyn result");
    // With len 5 and size 4, three units are copied and dest[3] must be zero.
    const std::size_t copied = std::min<std::size_t>(len, static_cast<std::size_t>(size - 1));
    for (std::size_t i = 0; i < copied; ++i)
        if (dest[i] != u[i]) fail("zq_strcpyn units");
    if (dest[copied] != 0) fail("zq_strcpyn terminator");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const unsigned select = data[0] % 4;
    // Little-endian and reduced to 0-1023: bytes 05 04 give 1029, hence 5. Small sizes make
    // truncation frequent.
    const ULONG destSize = static_cast<ULONG>(data[1] | data[2] << 8) % 1024;
    data += 3;
    size -= 3;
    switch (select) {
    case 0:
        testEncode(unitsOf(data, size), destSize);
        break;
    case 1:
        testDecode(Bytes(data, data + size), destSize);
        break;
    case 2:
        testRoundTrip(unitsOf(data, size));
        break;
    default:
        testCopy(unitsOf(data, size), static_cast<int>(destSize));
        break;
    }
    return 0;
}
