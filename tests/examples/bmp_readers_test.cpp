// The readers of the example host program: the header checks (what is read,
// what is refused and with which reason) and the RLE decoder with every
// escape and every fault of a stream.
#include "bmp_test_forms.h"
#include "bmp_test_image.h"
#include "bmp_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace bmptest;

// ---- the headers --------------------------------------------------------------

struct HeaderCase {
    const char* name;
    FileForm form;
    // Runs after encoding, so a case can set header values that no encoder would write. Left null,
    // the file stays as encoded.
    std::function<void(Bytes&)> change; // applied to the encoded file
    // Compared with the outcome of opening the file. With 0 the pixels are loaded as well.
    ULONG code;                         // a "BMP image" code, or 0: read
    // Runs only for a file that was accepted, before its pixels are loaded.
    std::function<void(const bmp::Info&)> check = nullptr;
};

// gtest finds this overload by argument lookup and prints the case's name in a failure instead of
// a dump of the struct's bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

// Overwrites four bytes in place and does not grow the file, so `at + 4` must lie within `b`.
void set32(Bytes& b, size_t at, ULONG v) {
    bmp::putU32(&b[at], v);
}

// With its full 256-entry palette the pixels start at 54 + 4 * 256 = 1078. Cases that move the
// pixel offset or cut the file work against that layout.
const FileForm k8{"8 bits", 8, 40, kRgb, {}};
// The three masks follow the 40-byte header, at 54 to 65, so a file cut to 60 bytes ends inside
// the second of them.
const FileForm k16{"16 bits 5-6-5", 16, 40, kBf, kM565};
const FileForm k32{"32 bits", 32, 108, kBf, kBGRA};

// Offsets in a file with a 40-byte header: 10 bfOffBits, 18 width, 22 height,
// 28 bpp, 30 compression, 46 colours used, 54 the masks or the palette.
const HeaderCase kHeaderCases[] = {
    {"JPEG inside", k8,
     [](Bytes& b) {
         // The depth becomes 0 too, which alone is refused with kCodeDepth. Expecting the JPEG/PNG
         // reason here fixes the order: the compression is judged before the depth.
         set32(b, 30, 4);
         b[28] = 0;
     },
     bmp::kCodeJpegPng},
    {"PNG inside", k8,
     [](Bytes& b) {
         set32(b, 30, 5);
         b[28] = 0;
     },
     bmp::kCodeJpegPng},
    {"OS/2 Huffman",
     {"1 bit", 1, 64, kRgb, {}},
     [](Bytes& b) { set32(b, 30, 3); },
     bmp::kCodeOs2Compression},
    {"OS/2 RLE24",
     {"24 bits", 24, 64, kRgb, {}},
     [](Bytes& b) { set32(b, 30, 4); },
     bmp::kCodeOs2Compression},
    {"an unknown compression", k8, [](Bytes& b) { set32(b, 30, 7); }, bmp::kCodeCompression},
    {"RLE8 at 4 bits", {"4 bits", 4, 40, kRle8, {}}, nullptr, bmp::kCodeCompressionDepth},
    {"RLE4 at 8 bits", {"8 bits", 8, 40, kRle4, {}}, nullptr, bmp::kCodeCompressionDepth},
    {"bit fields at 8 bits", k8, [](Bytes& b) { set32(b, 30, 3); }, bmp::kCodeCompressionDepth},
    {"bit fields at 24 bits", {"24", 24, 40, kBf, kBGRX}, nullptr, bmp::kCodeCompressionDepth},
    {"7 bits per pixel", k8, [](Bytes& b) { b[28] = 7; }, bmp::kCodeDepth},
    {"0 bits per pixel", k8, [](Bytes& b) { b[28] = 0; }, bmp::kCodeDepth},
    {"a top-down RLE image", {"RLE8", 8, 40, kRle8, {}, true}, nullptr, bmp::kCodeRleTopDown},
    {"a height of 0", k8, [](Bytes& b) { set32(b, 22, 0); }, bmp::kCodeDimensions},
    {"a height of -2^31", k8, [](Bytes& b) { set32(b, 22, 0x80000000u); }, bmp::kCodeDimensions},
    {"a header of 20 bytes", k8, [](Bytes& b) { set32(b, 14, 20); }, bmp::kCodeHeaderSize},
    {"a mask of zero", {"16", 16, 40, kBf, {0xF800, 0, 0x1F, 0}}, nullptr, bmp::kCodeMaskZero},
    {"masks that overlap",
     {"16", 16, 40, kBf, {0xF800, 0x0FE0, 0x1F, 0}},
     nullptr,
     bmp::kCodeMaskOverlap},
    {"an alpha mask over a colour",
     {"32", 32, 108, kBf, {0xFF0000, 0xFF00, 0xFF, 0x80}},
     nullptr,
     bmp::kCodeMaskOverlap},
    {"a mask that is not contiguous",
     {"16", 16, 40, kBf, {0xF000, 0x07E0, 0x101F, 0}},
     nullptr,
     bmp::kCodeMaskNotContiguous},
    {"an alpha mask that is not contiguous",
     {"32", 32, 124, kBf, {0xFF0000, 0xFF00, 0xFF, 0x81000000}},
     nullptr,
     bmp::kCodeMaskNotContiguous},
    {"a mask outside the 16 bits",
     {"16", 16, 40, kBf, {0x1F0000, 0x07E0, 0x1F, 0}},
     nullptr,
     bmp::kCodeMaskOutside},
    {"bit fields cut off after the header", k16, [](Bytes& b) { b.resize(60); },
     bmp::kCodeTruncatedHeader},
    {"a 32-bit colour mask",
     {"32", 32, 40, kBf, {0xFFFFFFFFu, 0, 0, 0}},
     nullptr,
     bmp::kCodeMaskZero},
    // Sound readings of odd numbers.
    {"2 bits with a 16-entry palette",
     {"2 bits", 2, 40, kRgb, {}, false, 16},
     nullptr,
     0,
     [](const bmp::Info& info) { EXPECT_EQ(info.paletteCount, 4u); }},
    {"300 colours at 8 bits",
     {"8 bits", 8, 40, kRgb, {}, false, 300},
     nullptr,
     0,
     [](const bmp::Info& info) { EXPECT_EQ(info.paletteCount, 256u); }},
    {"a colour table cut short by the pixel offset", k8,
     [](Bytes& b) { set32(b, 10, 54 + 4 * 20); }, 0,
     [](const bmp::Info& info) {
         // The offset leaves 80 bytes between the end of the header at 54 and the pixels, which is
         // 20 entries of 4 bytes, although the form has 256 colours.
         EXPECT_EQ(info.paletteCount, 20u);
         EXPECT_EQ(info.pixelOffset, 54 + 4 * 20);
     }},
    {"a core header's short table, sized by the pixel offset",
     {"8 bits", 8, 12, kRgb, {}},
     [](Bytes& b) { set32(b, 10, 26 + 3 * 16); },
     0,
     [](const bmp::Info& info) { EXPECT_EQ(info.paletteCount, 16u); }},
    {"a pixel offset inside the header", k8, [](Bytes& b) { set32(b, 10, 20); }, 0,
     [](const bmp::Info& info) {
         // An offset of 20 lies before the table's start at 54, so it cannot limit the table,
         // which keeps its 256 entries. The offset itself is kept as stated, and the pixels are
         // loaded from there.
         EXPECT_EQ(info.paletteCount, 256u);
         EXPECT_EQ(info.pixelOffset, 20);
     }},
    {"a pixel offset inside the file header", k8, [](Bytes& b) { set32(b, 10, 13); },
     bmp::kCodePixelOffset},
    {"a colour table that runs past the end of the file", k8,
     [](Bytes& b) {
         // With the offset inside the header, only the file's length can limit the table: 96 bytes
         // less 54 leave 42, which is 10 whole entries and 2 bytes over that count for nothing.
         set32(b, 10, 20);
         b.resize(54 + 4 * 10 + 2);
     },
     0, [](const bmp::Info& info) { EXPECT_EQ(info.paletteCount, 10u); }},
    {"no room for a colour table at all",
     {"8 bits", 8, 40, kRgb, {}, false, 1},
     [](Bytes& b) {
         // The file ends exactly where the headers do (14 + 40 bytes), so not one entry fits. A
         // palette image without a colour is refused, while a merely shortened table is read.
         set32(b, 10, 30);
         b.resize(54);
     },
     bmp::kCodePalette},
    {"an RLE stream of one byte",
     {"RLE8", 8, 40, kRle8, {}},
     [](Bytes& b) { b.resize(bmp::u32At(&b[10]) + 1); },
     0},
    {"16 bits without bit fields are 5-5-5",
     {"16 bits", 16, 40, kRgb, {}},
     nullptr,
     0,
     [](const bmp::Info& info) {
         // Red is bits 10 to 14. Bit 15 belongs to no channel, so alpha must stay 0 and not be
         // taken from the spare bit.
         EXPECT_EQ(info.masks.red, 0x7C00u);
         EXPECT_EQ(info.masks.alpha, 0u);
     }},
    {"the alpha mask of a V4 header", k32, nullptr, 0,
     [](const bmp::Info& info) { EXPECT_EQ(info.masks.alpha, 0xFF000000u); }},
};

// The fixture base is already a gtest test class, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class HeaderTest : public BmpFacility, public ::testing::WithParamInterface<HeaderCase> {};

// Each file goes through the program's own path: a read-only mapped file and
// the header checks, and for an accepted one its pixels into a scratch frame
// buffer (under ASan, any read past the mapped view would be reported).
TEST_P(HeaderTest, IsRefusedWithItsReasonOrRead) {
    const HeaderCase& c = GetParam();
    // A width of 7 makes rows that need padding to a multiple of four bytes: 7 bytes become 8 at 8
    // bits, 14 become 16 at 16 bits.
    Picture picture = pictureOf(c.form, 7, 5);
    Bytes bytes = encodeFile(c.form, picture);
    if (c.change) c.change(bytes);
    writeFile(dir.root() / "in.bmp", bytes);
    DMappedFile file;
    bmp::Info info;
    // A false return ends the test here, since `info` and the pixels matter only for an accepted
    // file.
    if (!openOrExpectRefusal(file, info, dir, c.code)) return;
    if (c.check) c.check(info);
    expectPixelsLoad(file, info, dir);
}

INSTANTIATE_TEST_SUITE_P(Files, HeaderTest, ::testing::ValuesIn(kHeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase>& param) {
                             // gtest takes only letters, digits and underscores in these names and
                             // wants each one unique, so the free text of a case has to be
                             // converted first.
                             return testName(param.param.name);
                         });

// A refusal of the masks says which they are.
TEST_F(BmpFacility, RefusedMasksAreNamed) {
    // Green 0x0FE0 reaches one bit too far up and shares bit 11 (0x0800) with red 0xF800.
    const FileForm form{"16", 16, 40, kBf, {0xF800, 0x0FE0, 0x1F, 0}};
    Picture picture = pictureOf(form, 3, 2);
    writeFile(dir.root() / "in.bmp", encodeFile(form, picture));
    DMappedFile file;
    bmp::Info info;
    const bmp::Status status = bmp::openImage(file, dir.ansi("in.bmp").c_str(), info);
    EXPECT_STREQ(status.detail,
                 "masks red 0x0000F800, green 0x00000FE0, blue 0x0000001F, alpha 0x00000000");
    // The reason comes from the code through the lookup function, while the mask values travel
    // separately in `detail`; both halves are checked.
    char message[128] = {};
    FormatError(status.code, errLookupMessage, message, sizeof message);
    EXPECT_STREQ(message, "The colour masks overlap");
}

// ---- the RLE decoder ------------------------------------------------------------

struct RleCase {
    const char* name;
    ULONG bpp, width, height;
    Bytes stream;
    std::vector<std::string> rows; // top row first, one hex digit per pixel
    // Pixels that fell beyond the right edge of a row: a run of 5 in a row of 3 drops 2. Pixels
    // after the top row has been passed are not counted.
    ULONGLONG dropped = 0;
    // True when the bytes ran out before the decoding had ended, by an end of bitmap or by passing
    // the top row.
    bool cut = false;
};

void PrintTo(const RleCase& c, std::ostream* os) {
    *os << c.name;
}

// Streams run bottom row first, the expected rows top first. In the first case 2,5,2,6 gives the
// bottom row 5566, 0,0 moves up, 4,7 gives 7777 and 0,1 ends. In "a delta", 0,2,2,1 moves from x =
// 1 to x = 3 and one row up, where the 2 lands. Pixels that are skipped read as 0.
const RleCase kRleCases[] = {
    {"runs and an end of line", 8, 4, 2, {2, 5, 2, 6, 0, 0, 4, 7, 0, 1}, {"7777", "5566"}},
    {"RLE4 runs alternate the nibbles", 4, 5, 1, {5, 0x12, 0, 1}, {"12121"}},
    {"an absolute run and its padding", 8, 5, 1, {0, 3, 1, 2, 3, 0, 2, 9, 0, 1}, {"12399"}},
    {"an RLE4 absolute run and its padding",
     4,
     6,
     1,
     {0, 5, 0x12, 0x34, 0x50, 0, 1, 0x70, 0, 1},
     {"123457"}},
    {"an RLE4 absolute run of whole bytes", 4, 5, 1, {0, 4, 0x12, 0x34, 1, 0x50, 0, 1}, {"12345"}},
    {"a delta", 8, 4, 3, {1, 1, 0, 2, 2, 1, 1, 2, 0, 1}, {"0000", "0002", "1000"}},
    {"an end of line after a full row", 8, 2, 2, {2, 3, 0, 0, 2, 4, 0, 0, 0, 1}, {"44", "33"}},
    {"an early end of bitmap", 8, 2, 3, {2, 3, 0, 1, 2, 4}, {"00", "00", "33"}},
    {"a run past the end of the row", 8, 3, 2, {5, 4, 0, 0, 1, 3, 0, 1}, {"300", "444"}, 2},
    {"an absolute run past the end of the row", 8, 3, 1, {0, 4, 1, 2, 3, 4, 0, 1}, {"123"}, 1},
    {"a delta past the end of the row",
     8,
     3,
     2,
     {0, 2, 5, 0, 1, 7, 0, 0, 1, 8, 0, 1},
     {"800", "000"},
     1},
    {"a delta past the top", 8, 2, 2, {1, 1, 0, 2, 0, 5, 1, 9, 0, 1}, {"00", "10"}},
    {"rows past the top", 8, 2, 1, {1, 1, 0, 0, 2, 2, 0, 1}, {"10"}},
    {"cut inside a pair", 8, 3, 2, {2, 5, 0}, {"000", "550"}, 0, true},
    {"cut inside a delta", 8, 3, 1, {1, 1, 0, 2, 1}, {"100"}, 0, true},
    {"cut inside an absolute run", 8, 3, 1, {1, 1, 0, 5, 1, 2}, {"100"}, 0, true},
    {"the last padding byte missing", 8, 3, 1, {0, 3, 1, 2, 3}, {"123"}, 0, true},
    {"an empty stream", 4, 3, 2, {}, {"000", "000"}, 0, true},
    {"the end of bitmap first", 8, 2, 1, {0, 1, 2, 7}, {"00"}},
    {"a run of 255 pixels", 8, 3, 1, {255, 6, 0, 1}, {"666"}, 252},
};

class RleTest : public ::testing::TestWithParam<RleCase> {};

// Decodes `c` in blocks of `block` rows into a top-down buffer, as the
// program's frame buffer holds it.
std::vector<std::string> decodeIn(const RleCase& c, ULONG block, bmp::RleReport& report) {
    // The stream ends before the block does: a byte of 1s after it would
    // show in the pixels if the decoder read on.
    Bytes backing = c.stream;
    // The pair would itself decode, as one pixel of digit 1 at either depth. After a stream cut
    // behind a 0, its first byte would complete an end of bitmap and hide the cut.
    backing.insert(backing.end(), {0x01, 0x11});
    DFixedMemoryBlock source;
    EXPECT_FALSE(docrt::streamFailed(
        source.Create(backing.data(), static_cast<LONGLONG>(backing.size()), docrt::kStreamRead)));
    // The limit is the stream's own size, not that of the source, which also holds the two extra
    // bytes.
    bmp::ByteReader in(source, 0, static_cast<LONGLONG>(c.stream.size()));
    // One decoder serves all blocks, because it must carry its place in the image from one call to
    // the next.
    bmp::RleDecoder decoder(c.width, c.height, c.bpp);
    const ULONG stride = 4 + c.width; // room for a guard after each row
    // The filling is not 0, so a pixel the stream skips shows as E unless the decoder clears the
    // row itself.
    Bytes pixels(size_t{stride} * c.height, 0xEE);
    // `block` must be at least 1, or the loop would not advance.
    for (ULONG done = 0; done < c.height; done += block) {
        const ULONG rows = c.height - done < block ? c.height - done : block;
        // The lowest row not yet decoded; the negative stride then climbs from it. With 3 rows in
        // blocks of 1 this is row 2, then 1, then 0. The stride is made signed before it is
        // negated, as an unsigned value would wrap.
        BYTE* bottom = &pixels[size_t{stride} * (c.height - 1 - done)];
        // 0 is expected for cut streams too: a cut shows in the report, not as an error.
        EXPECT_EQ(decoder.decodeRows(in, bottom, -static_cast<LONG>(stride), rows), 0);
    }
    report = decoder.report();
    std::vector<std::string> rows;
    // Rounded up to whole bytes: 5 pixels at 4 bits take 3. The guard starts after them, so the
    // spare half byte counts as part of the row.
    const ULONG lineBytes = (c.width * c.bpp + 7) / 8;
    for (ULONG y = 0; y < c.height; ++y) {
        const BYTE* row = &pixels[size_t{stride} * y];
        std::string text;
        for (ULONG x = 0; x < c.width; ++x) {
            // At 4 bits the left pixel of each pair is the high half of the byte.
            const ULONG v = c.bpp == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15 : row[x];
            text += "0123456789ABCDEF"[v & 15];
        }
        // Damage to the guard is added to the row's text, so the comparison with the expected rows
        // fails and names the row.
        for (ULONG i = lineBytes; i < stride; ++i)
            if (row[i] != 0xEE) text += " (written past the row)";
        rows.push_back(text);
    }
    return rows;
}

TEST_P(RleTest, DecodesInOneBlockAndRowByRow) {
    const RleCase& c = GetParam();
    // Row by row, the decoder has to stop and resume at every row boundary, yet pixels and report
    // must equal those of a single call.
    for (ULONG block : {c.height, ULONG{1}}) {
        SCOPED_TRACE(block);
        bmp::RleReport report;
        EXPECT_EQ(decodeIn(c, block, report), c.rows);
        EXPECT_EQ(report.dropped, c.dropped);
        EXPECT_EQ(report.cut, c.cut);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, RleTest, ::testing::ValuesIn(kRleCases),
                         [](const ::testing::TestParamInfo<RleCase>& param) {
                             return testName(param.param.name);
                         });

// A stream of many more ends of line and deltas than the image has rows ends
// the decoding at the top row; the rest of it is never read.
TEST(RleBounds, EscapesPastTheTopEndTheDecoding) {
    Bytes stream;
    // Each round is a delta of 255 to the right and none up, then an end of line. Three rounds
    // pass the top of the 3 rows; no end of bitmap follows, and still the stream must not count as
    // cut.
    for (int i = 0; i < 100000; ++i)
        stream.insert(stream.end(), {0, 2, 255, 0, 0, 0});
    RleCase c{"escapes", 8, 5, 3, stream, {"00000", "00000", "00000"}};
    bmp::RleReport report;
    EXPECT_EQ(decodeIn(c, 3, report), c.rows);
    EXPECT_FALSE(report.cut);
}

} // namespace
