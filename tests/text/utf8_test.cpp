/*
 * Checks the two converters between 16-bit units and UTF-8 bytes, and the bounded unit copy,
 * against fixed cases and against expected bytes built unit by unit. encode and decode run a
 * converter on exact-size heap blocks and return what it wrote, while encodedSize and decodedSize
 * only ask for the needed size. Both converters share one contract: a null destination or a size
 * of 0 asks for the count, a non-zero size limits the output, and a source length of -1 measures
 * to the terminator. Encoding starts with the mark, and decoding drops one leading mark.
 */
#include <docrt/utf8.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Units = std::vector<WCHAR>;
using Bytes = std::vector<unsigned char>;

// The bytes of unit 0xFEFF. Unicode2UTF8 writes them before the first unit of a non-empty source
// and does not repeat them when the source already starts with that unit.
const Bytes kMark = {0xEF, 0xBB, 0xBF};

Bytes withMark(Bytes tail) {
    Bytes out = kMark;
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// A copy of `v` in a heap block of exactly its size, so that ASan reports
// any read beyond it.
template <typename T> std::unique_ptr<T[]> exact(const std::vector<T>& v) {
    std::unique_ptr<T[]> block(new T[v.empty() ? 1 : v.size()]);
    for (std::size_t i = 0; i < v.size(); ++i)
        block[i] = v[i];
    return block;
}

// The destination has exactly size bytes, so ASan reports a write past it too. size must not be 0
// for a non-empty source: the converter would then return the needed count, and the result would
// be built from bytes beyond the block.
Bytes encode(const Units& units, ULONG size) {
    auto src = exact(units);
    std::unique_ptr<unsigned char[]> dest(new unsigned char[size ? size : 1]);
    const LONG n = Unicode2UTF8(src.get(), static_cast<LONG>(units.size()), dest.get(), size);
    EXPECT_GE(n, 0);
    EXPECT_LE(static_cast<ULONG>(n), size);
    return Bytes(dest.get(), dest.get() + n);
}

Units decode(const Bytes& bytes, ULONG size) {
    auto src = exact(bytes);
    std::unique_ptr<WCHAR[]> dest(new WCHAR[size ? size : 1]);
    const LONG n = UTF8toUnicode(src.get(), static_cast<LONG>(bytes.size()), dest.get(), size);
    EXPECT_GE(n, 0);
    EXPECT_LE(static_cast<ULONG>(n), size);
    return Units(dest.get(), dest.get() + n);
}

// Asks for the size in both ways, with a null destination and with a size of 0, and requires one
// answer. The single byte behind the second pointer must keep 0x5A, since a size of 0 permits no
// write.
LONG encodedSize(const Units& units) {
    auto src = exact(units);
    const LONG a = Unicode2UTF8(src.get(), static_cast<LONG>(units.size()), nullptr, 100);
    unsigned char unused = 0x5A;
    EXPECT_EQ(Unicode2UTF8(src.get(), static_cast<LONG>(units.size()), &unused, 0), a);
    EXPECT_EQ(unused, 0x5A);
    return a;
}

LONG decodedSize(const Bytes& bytes) {
    auto src = exact(bytes);
    return UTF8toUnicode(src.get(), static_cast<LONG>(bytes.size()), nullptr, 0);
}

// A text that runs through the block loops and every encoded length:
// ASCII runs, Latin, Cyrillic, CJK, surrogates, zero units, the mark.
Units mixedText() {
    Units u;
    // Each round adds 16 ASCII units and 15 others. As 31 is one short of a multiple of eight,
    // every round starts at a different place within blocks of eight units: 0, 7, 6, 5, 4, 3. The
    // whole text has 186 units and encodes to 309 bytes with the mark.
    for (int r = 0; r < 6; ++r) {
        for (char c : std::string("Plain ASCII run "))
            u.push_back(static_cast<unsigned char>(c));
        for (WCHAR x : {0x00E9, 0x00FC, 0x0416, 0x0436, 0x4E2D, 0x6587, 0xD83D, 0xDE00, 0x0000,
                        0x007F, 0x0080, 0x07FF, 0x0800, 0xFEFF, 0xFFFF})
            u.push_back(x);
    }
    return u;
}

// ---------------------------------------------------------------------------
// Unicode2UTF8

struct EncodeCase {
    Units units;
    ULONG size;
    Bytes bytes;
};

class Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, WritesTheBytesThatFit) {
    EXPECT_EQ(encode(GetParam().units, GetParam().size), GetParam().bytes);
}

// A size may end the output inside a sequence or inside the mark: 0x20AC is E2 82 AC, so room for
// 5 gives the mark and two of its bytes, and room for 2 cuts the mark. Surrogates are not joined
// into one four-byte sequence; each half becomes three bytes of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, Encode,
    ::testing::Values(
        EncodeCase{{0x41}, 10, withMark({0x41})}, EncodeCase{{0xFEFF, 0x41}, 10, withMark({0x41})},
        EncodeCase{{0xE9}, 10, withMark({0xC3, 0xA9})},
        EncodeCase{{0x20AC}, 10, withMark({0xE2, 0x82, 0xAC})},
        EncodeCase{{0x20AC}, 5, withMark({0xE2, 0x82})}, // cut inside
        EncodeCase{{0x20AC}, 3, kMark}, EncodeCase{{0x20AC}, 2, {0xEF, 0xBB}},
        EncodeCase{{0x20AC}, 1, {0xEF}}, EncodeCase{{0xFEFF}, 2, {0xEF, 0xBB}},
        EncodeCase{{0xD83D, 0xDE00}, 20, withMark({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},
        EncodeCase{{0x41, 0x00, 0x42}, 20, withMark({0x41, 0x00, 0x42})},
        EncodeCase{{0x7F, 0x80, 0x7FF, 0x800, 0xFFFF},
                   40,
                   withMark({0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF})}));

TEST(EncodeSize, CountsEveryUnitAndTheMark) {
    EXPECT_EQ(encodedSize({0x41}), 4);
    EXPECT_EQ(encodedSize({0xFEFF, 0x41}), 4);
    EXPECT_EQ(encodedSize({0x41, 0xFEFF}), 7);
    EXPECT_EQ(encodedSize({0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}), 3 + 1 + 2 + 2 + 3 + 3);
    const Units text = mixedText();
    EXPECT_EQ(encodedSize(text), static_cast<LONG>(encode(text, 100000).size()));
}

TEST(EncodeSize, NullEmptyAndMeasuredSources) {
    unsigned char dest[8] = {};
    const WCHAR text[] = {'h', 'i', 0};
    const WCHAR empty[] = {0};
    EXPECT_EQ(Unicode2UTF8(nullptr, 5, dest, sizeof dest), 0);
    EXPECT_EQ(Unicode2UTF8(text, 0, dest, sizeof dest), 0);
    // An empty source gives 0 and no mark. In the measured case below, the terminator is not
    // encoded: 3 bytes of mark and 2 of text.
    EXPECT_EQ(Unicode2UTF8(empty, -1, dest, sizeof dest), 0);
    EXPECT_EQ(Unicode2UTF8(text, -1, nullptr, 0), 5);
    EXPECT_EQ(Unicode2UTF8(text, -1, dest, sizeof dest), 5);
    EXPECT_EQ(std::memcmp(dest, "\xEF\xBB\xBFhi", 5), 0);
}

// Every destination size from 0 past the needed size: nothing beyond the
// size is touched, and what is written is the start of the full output.
TEST(EncodeBounds, EveryDestinationSize) {
    const Units text = mixedText();
    const Bytes full = encode(text, 100000);
    const ULONG needed = static_cast<ULONG>(full.size());
    auto src = exact(text);
    for (ULONG size = 0; size <= needed + 2; ++size) {
        Bytes dest(size + 16, 0xCC);
        const LONG n = Unicode2UTF8(src.get(), static_cast<LONG>(text.size()), dest.data(), size);
        ASSERT_EQ(n, static_cast<LONG>(size == 0 ? needed : std::min(size, needed))) << size;
        for (ULONG k = size; k < dest.size(); ++k)
            ASSERT_EQ(dest[k], 0xCC) << size << " " << k;
        if (size > 0) {
            ASSERT_TRUE(std::equal(dest.begin(), dest.begin() + n, full.begin())) << size;
        }
        // The same in a block of exactly `size` bytes, for ASan.
        if (size > 0) encode(text, size);
    }
}

// Runs of one-, two- and three-byte units and surrogates in every mixture a
// block of eight units can hold, against the bytes unit by unit, at every
// length up to 300 and at destination sizes that cut the output anywhere
// near its end.
TEST(EncodeBlocks, MatchUnitByUnitForAnyMixture) {
    const WCHAR kinds[][3] = {{0x41, 0x20, 0x7F},
                              {0x80, 0x416, 0x7FF},
                              {0x800, 0x4E2D, 0xFFFF},
                              {0xD83D, 0xDE00, 0xFEFF}};
    // A fixed seed makes the same text in each run. The unsigned product wraps by definition, and
    // the shift drops the low bits, which repeat quickly in such a generator.
    unsigned seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    // The first unit is a plain blank, because a random 0xFEFF in front would merge with the mark
    // and break the expected bytes.
    Units text{0x20};
    while (text.size() < 300) {
        const auto& kind = kinds[next() % 4];
        for (unsigned run = 1 + next() % 12; run > 0; --run)
            text.push_back(kind[next() % 3]);
    }
    // The reference encoding of one unit, written without blocks: 0x4E2D gives E4 B8 AD.
    // Surrogates take the three-byte branch like other high units.
    auto unitBytes = [](unsigned u) {
        if (u < 0x80) return Bytes{static_cast<unsigned char>(u)};
        if (u < 0x800) {
            return Bytes{static_cast<unsigned char>(0xC0 | (u >> 6)),
                         static_cast<unsigned char>(0x80 | (u & 0x3F))};
        }
        return Bytes{static_cast<unsigned char>(0xE0 | (u >> 12)),
                     static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F)),
                     static_cast<unsigned char>(0x80 | (u & 0x3F))};
    };
    for (std::size_t length = 1; length <= text.size(); ++length) {
        const Units units(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
        Bytes expected = kMark;
        for (WCHAR u : units) {
            const Bytes b = unitBytes(u);
            expected.insert(expected.end(), b.begin(), b.end());
        }
        auto src = exact(units);
        const ULONG needed = static_cast<ULONG>(expected.size());
        for (ULONG cut : {0u, 1u, 2u, 3u, 7u, 24u, 40u}) {
            // The sizes are unsigned, so subtracting a larger cut would wrap; a size of 0 is
            // skipped next because it would turn the call into a size query.
            if (cut > needed) continue;
            const ULONG size = needed - cut;
            if (size == 0) continue;
            Bytes dest(size + 40, 0xCC);
            const LONG n = Unicode2UTF8(src.get(), static_cast<LONG>(length), dest.data(), size);
            ASSERT_EQ(n, static_cast<LONG>(size)) << length << " " << cut;
            ASSERT_TRUE(std::equal(dest.begin(), dest.begin() + n, expected.begin()))
                << length << " " << cut;
            for (std::size_t k = size; k < dest.size(); ++k)
                ASSERT_EQ(dest[k], 0xCC) << length << " " << cut << " " << k;
        }
        // With room to spare the converter must still leave the 64 bytes after the output alone,
        // not just report the right count.
        Bytes roomy(needed + 64, 0xCC);
        ASSERT_EQ(Unicode2UTF8(src.get(), static_cast<LONG>(length), roomy.data(),
                               static_cast<ULONG>(roomy.size())),
                  static_cast<LONG>(needed));
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), roomy.begin())) << length;
        for (std::size_t k = needed; k < roomy.size(); ++k)
            ASSERT_EQ(roomy[k], 0xCC) << "past the output: " << length << " " << k;
    }
}

// Every way eight units of one and two bytes can mix, and every way four
// units of one, two and three bytes can fill half of a mixed block, each as a
// block of its own in one long text (the blocks start every eight units).
TEST(EncodeBlocks, EveryMixtureOfABlock) {
    const WCHAR byLength[3] = {0x5A, 0x3A9, 0x20AC};
    Units text;
    // Bit k of mask picks one or two bytes for unit k, so the 256 masks give 2048 units in whole
    // blocks.
    for (unsigned mask = 0; mask < 256; ++mask) {
        for (unsigned k = 0; k < 8; ++k)
            text.push_back(byLength[(mask >> k) & 1u]);
    }
    const Units mixedHalf = {0x20AC, 0x41, 0x3A9, 0x4E2D};
    // The 81 values are the four-digit numbers in base 3, one digit per unit: 5 has the digits 2,
    // 1, 0, 0 from the lowest up and gives encoded lengths 3, 2, 1, 1.
    for (unsigned combination = 0; combination < 81; ++combination) {
        Units half;
        for (unsigned k = 0, c = combination; k < 4; ++k, c /= 3)
            half.push_back(byLength[c % 3]);
        // Each half is placed first in a block and then second, beside a half that already has all
        // three lengths. The four inserts add 16 units, so the next round starts on a block
        // boundary again.
        text.insert(text.end(), half.begin(), half.end());
        text.insert(text.end(), mixedHalf.begin(), mixedHalf.end());
        text.insert(text.end(), mixedHalf.begin(), mixedHalf.end());
        text.insert(text.end(), half.begin(), half.end());
    }
    text.insert(text.end(), 24, 0x41);
    Bytes expected = kMark;
    for (WCHAR u : text) {
        if (u < 0x80) {
            expected.push_back(static_cast<unsigned char>(u));
        } else if (u < 0x800) {
            expected.push_back(static_cast<unsigned char>(0xC0 | (u >> 6)));
            expected.push_back(static_cast<unsigned char>(0x80 | (u & 0x3F)));
        } else {
            expected.push_back(static_cast<unsigned char>(0xE0 | (u >> 12)));
            expected.push_back(static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F)));
            expected.push_back(static_cast<unsigned char>(0x80 | (u & 0x3F)));
        }
    }
    EXPECT_EQ(encode(text, static_cast<ULONG>(expected.size())), expected);
}

// ---------------------------------------------------------------------------
// UTF8toUnicode

struct DecodeCase {
    Bytes bytes;
    Units units;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, DecodesLeniently) {
    EXPECT_EQ(decode(GetParam().bytes, 64), GetParam().units);
    EXPECT_EQ(decodedSize(GetParam().bytes), static_cast<LONG>(GetParam().units.size()));
}

// The lead byte sets the length, and each following byte gives its low six bits: F0 9F 98 is read
// as 0, 1F and 18, which make 0x07D8, and the 80 left over becomes 0. A sequence cut after E2 82
// gives 0x2080. Only the first mark is dropped; a second one decodes to 0xFEFF.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decode,
    ::testing::Values(DecodeCase{withMark({0x41}), {0x41}}, DecodeCase{{0xC3, 0xA9}, {0xE9}},
                      DecodeCase{{0xE2, 0x82, 0xAC}, {0x20AC}},
                      DecodeCase{{0x41, 0x42, 0x43}, {0x41, 0x42, 0x43}}, DecodeCase{kMark, {}},
                      DecodeCase{withMark(kMark), {0xFEFF}},
                      DecodeCase{{0x41, 0x00, 0x42}, {0x41, 0x00, 0x42}},
                      // Stray continuation bytes and high bytes keep their low 7 bits.
                      DecodeCase{{0x80}, {0x0000}}, DecodeCase{{0xBF, 0x41}, {0x3F, 0x41}},
                      // Four-byte sequences: a three-byte unit, then a stray byte.
                      DecodeCase{{0xF0, 0x9F, 0x98, 0x80}, {0x07D8, 0x0000}},
                      DecodeCase{{0xFF, 0xFF, 0xFF}, {0xFFFF}},
                      // Following bytes are not checked.
                      DecodeCase{{0xC3, 0x41}, {0x00C1}}, DecodeCase{{0xE2, 0x41, 0x42}, {0x2042}},
                      // Sequences cut by the end of the source: missing bytes are zero bits.
                      DecodeCase{{0xC3}, {0x00C0}}, DecodeCase{{0xE2, 0x82}, {0x2080}},
                      DecodeCase{{0x41, 0xE2}, {0x41, 0x2000}}, DecodeCase{{0xEF, 0xBB}, {0xFEC0}},
                      // Surrogates come back one by one.
                      DecodeCase{{0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, {0xD83D, 0xDE00}}));

TEST(DecodeSize, NullEmptyAndMeasuredSources) {
    WCHAR dest[8] = {};
    const unsigned char text[] = {'h', 0xC3, 0xA9, 0};
    EXPECT_EQ(UTF8toUnicode(nullptr, 5, dest, 8), 0);
    EXPECT_EQ(UTF8toUnicode(text, 0, dest, 8), 0);
    EXPECT_EQ(UTF8toUnicode(text + 3, -1, dest, 8), 0);
    EXPECT_EQ(UTF8toUnicode(text, -1, nullptr, 8), 2);
    EXPECT_EQ(UTF8toUnicode(text, -1, dest, 8), 2);
    EXPECT_EQ(dest[0], 'h');
    EXPECT_EQ(dest[1], 0xE9);
    EXPECT_EQ(UTF8toUnicode(text, 3, dest, 1), 1);
}

TEST(DecodeBounds, EveryDestinationSize) {
    const Bytes bytes = encode(mixedText(), 100000);
    const Units full = decode(bytes, 100000);
    // The round trip can be exact because the text does not begin with 0xFEFF, which would be
    // lost; the 0xFEFF units further in survive.
    ASSERT_EQ(full, mixedText());
    const ULONG needed = static_cast<ULONG>(full.size());
    auto src = exact(bytes);
    for (ULONG size = 0; size <= needed + 2; ++size) {
        Units dest(size + 16, 0xCCCC);
        const LONG n = UTF8toUnicode(src.get(), static_cast<LONG>(bytes.size()), dest.data(), size);
        ASSERT_EQ(n, static_cast<LONG>(size == 0 ? needed : std::min(size, needed))) << size;
        for (ULONG k = size; k < dest.size(); ++k)
            ASSERT_EQ(dest[k], 0xCCCC) << size;
        if (size > 0) {
            ASSERT_TRUE(std::equal(dest.begin(), dest.begin() + n, full.begin())) << size;
        }
        if (size > 0) decode(bytes, size);
    }
}

// Every prefix of the bytes, so that sequences are cut at every point near
// the end of the source (the blocks in exact heap blocks, for ASan).
TEST(DecodeBounds, EveryPrefixOfTheSource) {
    const Bytes bytes = encode(mixedText(), 100000);
    // Starts at 0 and so also covers an empty source and a mark cut after one or two bytes. The
    // room of 100000 does not limit the output, so the written count must equal the query.
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        const Units units = decode(prefix, 100000);
        ASSERT_EQ(decodedSize(prefix), static_cast<LONG>(units.size())) << n;
    }
}

TEST(RoundTrip, EveryUnitOfThePlane) {
    Units all;
    for (unsigned u = 0; u <= 0xFFFF; ++u)
        all.push_back(static_cast<WCHAR>(u));
    all[0] = 0x20; // a leading 0xFEFF or zero would not test the plain path
    // A unit takes at most 3 bytes, so 4 per unit leaves room for the mark as well and nothing is
    // cut.
    const Bytes bytes = encode(all, 4 * 0x10000);
    EXPECT_EQ(static_cast<LONG>(bytes.size()), encodedSize(all));
    EXPECT_EQ(decode(bytes, 0x10000), all);
}

// ---------------------------------------------------------------------------
// zq_strcpyn

TEST(BoundedCopy, CopiesAtMostSizeMinusOneUnitsAndTerminates) {
    struct Case {
        const char* source;
        // Counts units with the terminator: 4 keeps three characters, 1 leaves only the
        // terminator, and 0 or less writes nothing. A null source acts as an empty text.
        int size;
        const char* expected; // null: nothing written
    };
    const Case cases[] = {
        {"abcdef", 4, "abc"}, {"abcdef", 7, "abcdef"}, {"ab", 10, "ab"},     {"abc", 1, ""},
        {nullptr, 4, ""},     {"abc", 0, nullptr},     {"abc", -5, nullptr}, {"", 3, ""}};
    for (const Case& c : cases) {
        WCHAR dest[12];
        for (WCHAR& d : dest)
            d = 0xCCCC;
        std::vector<WCHAR> src;
        if (c.source)
            for (const char* p = c.source;; ++p) {
                src.push_back(static_cast<unsigned char>(*p));
                if (!*p) break;
            }
        EXPECT_EQ(zq_strcpyn(dest, c.source ? src.data() : nullptr, c.size), dest);
        const std::size_t written = c.expected ? std::strlen(c.expected) + 1 : 0;
        for (std::size_t k = 0; k < written; ++k)
            EXPECT_EQ(dest[k], static_cast<unsigned char>(c.expected[k])) << c.size << " " << k;
        // The rest of the array must keep its fill: "ab" with size 10 writes three units and does
        // not pad with zeros as strncpy does.
        for (std::size_t k = written; k < 12; ++k)
            EXPECT_EQ(dest[k], 0xCCCC) << c.size << " " << k;
    }
    EXPECT_EQ(zq_strcpyn(nullptr, nullptr, 4), nullptr);
}

} // namespace
