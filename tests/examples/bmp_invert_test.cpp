// The example host program's BMP reader and its whole pipeline: corrupt and
// truncated files are refused with the right code (never read out of
// bounds), and a generated image comes out with exactly its rectangle
// inverted.
#include "examples/bmp/pipeline.h"
#include "examples/bmp/sample_image.h"

#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using docrt::test::ScratchDir;
using Bytes = std::vector<BYTE>;

const WCHAR* u16(const std::u16string& s) {
    return reinterpret_cast<const WCHAR*>(s.c_str());
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A sample image of the given geometry encoded as a BMP file.
Bytes encodedSample(ULONG bpp, ULONG width, ULONG height, bool topDown) {
    DMemFrameBuffer image;
    bmp::Info info;
    EXPECT_EQ(bmp::makeSample(image, bpp, info, width, height), 0);
    DSizedMemoryBlock out;
    DCallback silent;
    EXPECT_FALSE(bmp::encodeImage(image, info, topDown, out, silent).failed());
    return Bytes(out.GetDataPtr(), out.GetDataPtr() + out.GetDataSize());
}

// Enters the "BMP image" facility for a test and removes it again, so the
// registry is as the other tests expect it.
class BmpFacility : public ::testing::Test {
  protected:
    void SetUp() override { bmp::registerFacility(); }
    void TearDown() override { UnRegisterFacilityErrorInfo(bmp::kFacility); }
    ScratchDir dir;
};

void put32(Bytes& b, size_t at, ULONG v) {
    bmp::putU32(b.data() + at, v);
}

// ---- bad input --------------------------------------------------------------

struct BadCase {
    const char* name;
    std::function<void(Bytes&)> corrupt;
    ULONG code; // a "BMP image" code, or 0: the file is read
};

// Offsets in the file: 2 bfSize, 10 bfOffBits, 14 biSize, 18 width, 22 height,
// 26 planes, 28 bpp, 30 compression, 46 colours used, 54 the palette.
const BadCase kBadCases[] = {
    {"a valid file", [](Bytes&) {}, 0},
    {"bfSize and biSizeImage that lie",
     [](Bytes& b) {
         put32(b, 2, 7);
         put32(b, 34, 1);
     },
     0},
    {"the last row's padding missing", [](Bytes& b) { b.resize(b.size() - 3); }, 0},
    {"a 12-byte core header with 3-byte colours",
     [](Bytes& b) {
         b.assign(14 + 12 + 2 * 3 + 16 * 9, 0);
         b[0] = 'B';
         b[1] = 'M';
         put32(b, 10, 14 + 12 + 6);
         put32(b, 14, 12);
         bmp::putU16(&b[18], 13);
         bmp::putU16(&b[20], 9);
         bmp::putU16(&b[22], 1);
         bmp::putU16(&b[24], 1);
         put32(b, 2, static_cast<ULONG>(b.size()));
     },
     0},
    {"32 bits with bit fields after the header",
     [](Bytes& b) {
         b = encodedSample(32, 13, 9, true);
         const BYTE masks[12] = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
         b.insert(b.begin() + 54, masks, masks + 12);
         put32(b, 10, 66);
         put32(b, 30, 3);
     },
     0},
    {"bit fields with other masks",
     [](Bytes& b) {
         b = encodedSample(32, 13, 9, true);
         const BYTE masks[12] = {0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0};
         b.insert(b.begin() + 54, masks, masks + 12);
         put32(b, 10, 66);
         put32(b, 30, 3);
     },
     bmp::kCodeCompression},
    {"empty file", [](Bytes& b) { b.clear(); }, bmp::kCodeEmpty},
    {"one byte", [](Bytes& b) { b.resize(1); }, bmp::kCodeNotBmp},
    {"another signature",
     [](Bytes& b) {
         b[0] = 'P';
         b[1] = 'K';
     },
     bmp::kCodeNotBmp},
    {"cut inside the file header", [](Bytes& b) { b.resize(12); }, bmp::kCodeTruncatedHeader},
    {"cut inside the info header", [](Bytes& b) { b.resize(40); }, bmp::kCodeTruncatedHeader},
    {"header size that lies", [](Bytes& b) { put32(b, 14, 200); }, bmp::kCodeHeaderSize},
    {"header size past the end",
     [](Bytes& b) {
         put32(b, 14, 124);
         b.resize(100);
     },
     bmp::kCodeTruncatedHeader},
    {"header size 0xFFFFFFFF", [](Bytes& b) { put32(b, 14, 0xFFFFFFFFu); }, bmp::kCodeHeaderSize},
    {"width 0", [](Bytes& b) { put32(b, 18, 0); }, bmp::kCodeDimensions},
    {"negative width", [](Bytes& b) { put32(b, 18, 0xFFFFFFF0u); }, bmp::kCodeDimensions},
    {"height 0", [](Bytes& b) { put32(b, 22, 0); }, bmp::kCodeDimensions},
    {"absurd height", [](Bytes& b) { put32(b, 22, 0x7FFFFFFFu); }, bmp::kCodeDimensions},
    {"height INT_MIN", [](Bytes& b) { put32(b, 22, 0x80000000u); }, bmp::kCodeDimensions},
    {"absurd width", [](Bytes& b) { put32(b, 18, 0x40000000u); }, bmp::kCodeDimensions},
    {"a height the file cannot hold", [](Bytes& b) { put32(b, 22, 5000); },
     bmp::kCodeTruncatedPixels},
    {"two planes", [](Bytes& b) { b[26] = 2; }, bmp::kCodePlanes},
    {"16 bits per pixel", [](Bytes& b) { b[28] = 16; }, bmp::kCodeDepth},
    {"0 bits per pixel", [](Bytes& b) { b[28] = 0; }, bmp::kCodeDepth},
    {"RLE8 compression", [](Bytes& b) { put32(b, 30, 1); }, bmp::kCodeCompression},
    {"bit fields at 8 bits", [](Bytes& b) { put32(b, 30, 3); }, bmp::kCodeCompression},
    {"JPEG inside", [](Bytes& b) { put32(b, 30, 4); }, bmp::kCodeCompression},
    {"more colours than 8 bits index", [](Bytes& b) { put32(b, 46, 300); }, bmp::kCodePalette},
    {"a palette overlapping the pixels", [](Bytes& b) { put32(b, 10, 54 + 16); },
     bmp::kCodePalette},
    {"pixel offset inside the header", [](Bytes& b) { put32(b, 10, 20); }, bmp::kCodePixelOffset},
    {"pixel offset 0", [](Bytes& b) { put32(b, 10, 0); }, bmp::kCodePixelOffset},
    {"pixel offset past the end",
     [](Bytes& b) { put32(b, 10, static_cast<ULONG>(b.size()) + 100); }, bmp::kCodePixelOffset},
    {"pixel offset 0xFFFFFFFF", [](Bytes& b) { put32(b, 10, 0xFFFFFFFFu); }, bmp::kCodePixelOffset},
    {"cut inside the pixels", [](Bytes& b) { b.resize(b.size() - 40); }, bmp::kCodeTruncatedPixels},
    {"cut right after the palette", [](Bytes& b) { b.resize(54 + 1024 + 1); },
     bmp::kCodeTruncatedPixels},
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class BadInputTest : public BmpFacility, public ::testing::WithParamInterface<BadCase> {};

// Each file goes through the program's own path: a read-only mapped file, the
// header checks, and for the accepted ones the pixels into a scratch frame
// buffer (under ASan, any read past the mapped view would be reported).
TEST_P(BadInputTest, IsRefusedWithItsCodeOrRead) {
    const BadCase& c = GetParam();
    Bytes bytes = encodedSample(8, 13, 9, false);
    c.corrupt(bytes);
    writeFile(dir.root() / "in.bmp", bytes);

    DMappedFile file;
    bmp::Info info;
    const bmp::Status status = bmp::openImage(file, u16(dir.wide("in.bmp")), info);
    if (c.code != 0) {
        EXPECT_EQ(status.code, bmp::errorCode(c.code)) << status.step;
        return;
    }
    ASSERT_FALSE(status.failed()) << std::hex << status.code;
    EXPECT_EQ(info.width, 13u);
    EXPECT_EQ(info.height, 9u);
    DMappedFrameBuffer scratch;
    ASSERT_FALSE(bmp::openScratch(scratch, u16(dir.wide())).failed());
    DCallback silent;
    EXPECT_FALSE(bmp::loadPixels(file, info, scratch, silent).failed());
}

INSTANTIATE_TEST_SUITE_P(Files, BadInputTest, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& param) {
                             std::string name;
                             for (const char* p = param.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// A folder or a missing file cannot be opened: the system's code, with the
// library's "Component failed to initialise" beside it.
using BadInputPath = BmpFacility;
TEST_F(BadInputPath, FolderAndMissingFileGiveTheSystemsCode) {
    std::filesystem::create_directory(dir.root() / "folder.bmp");
    for (const char* name : {"folder.bmp", "missing.bmp"}) {
        SCOPED_TRACE(name);
        DMappedFile file;
        bmp::Info info;
        const bmp::Status status = bmp::openImage(file, u16(dir.wide(name)), info);
        EXPECT_EQ(docrt::ecodeFacility(status.code), docrt::kFacilityOS) << std::hex << status.code;
        EXPECT_EQ(status.cause, docrt::kFailIOInit);
    }
}

// ---- the whole pipeline -----------------------------------------------------

struct PipelineCase {
    ULONG bpp;
    bool topDown;
    bool middle; // the default rectangle, or `rect`
    RECT rect;
};

void PrintTo(const PipelineCase& c, std::ostream* os) {
    *os << c.bpp << " bpp, " << (c.topDown ? "top-down" : "bottom-up") << ", rect ";
    if (c.middle)
        *os << "the middle";
    else
        *os << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom;
}

// The value of pixel x of a row: the palette index, or the bytes of the pixel.
ULONG pixelAt(const BYTE* row, ULONG x, ULONG bpp) {
    if (bpp == 1) return (row[x / 8] >> (7 - x % 8)) & 1u;
    ULONG v = 0;
    for (ULONG i = 0; i < bpp / 8; ++i)
        v |= static_cast<ULONG>(row[x * (bpp / 8) + i]) << (8 * i);
    return v;
}

// The sample's palettes are black/white and a 256-step grey ramp, so the
// nearest inverse of index i is the last index minus i.
ULONG inverted(ULONG v, ULONG bpp) {
    switch (bpp) {
    case 1:
        return v ^ 1u;
    case 8:
        return 255 - v;
    case 24:
        return v ^ 0xFFFFFFu;
    default:
        return v ^ 0x00FFFFFFu; // the fourth byte stays
    }
}

class PipelineTest : public BmpFacility, public ::testing::WithParamInterface<PipelineCase> {};

TEST_P(PipelineTest, InvertsExactlyTheRectangle) {
    const PipelineCase& c = GetParam();
    const ULONG width = 61, height = 37;
    writeFile(dir.root() / "in.bmp", encodedSample(c.bpp, width, height, c.topDown));
    std::filesystem::create_directory(dir.root() / "scratch");

    bmp::Job job;
    const std::u16string input = dir.wide("in.bmp"), output = dir.wide("out.bmp"),
                         scratch = dir.wide("scratch");
    job.input = u16(input);
    job.output = u16(output);
    job.scratch = u16(scratch);
    job.wholeDefault = c.middle;
    job.rect = c.rect;
    DCallbackCascade progress;
    bmp::Report report;
    const bmp::Status status = bmp::run(job, progress, 1000, report);
    ASSERT_FALSE(status.failed()) << status.step << " " << std::hex << status.code;
    const RECT expect = c.middle ? RECT{15, 9, 46, 28} : c.rect;
    EXPECT_EQ(report.inverted.left, expect.left);
    EXPECT_EQ(report.inverted.top, expect.top);
    EXPECT_EQ(report.inverted.right, std::min<LONG>(expect.right, width));
    EXPECT_EQ(report.inverted.bottom, std::min<LONG>(expect.bottom, height));
    // The scratch file is gone.
    EXPECT_TRUE(std::filesystem::is_empty(dir.root() / "scratch"));

    // Decode the output independently: a bottom-up BMP with a 40-byte header.
    const Bytes out = readFile(dir.root() / "out.bmp");
    ASSERT_GE(out.size(), 54u);
    EXPECT_EQ(static_cast<LONGLONG>(out.size()), report.outputBytes);
    EXPECT_EQ(bmp::u32At(&out[18]), width);
    EXPECT_EQ(bmp::u32At(&out[22]), height);
    EXPECT_EQ(bmp::u16At(&out[28]), c.bpp);
    const ULONG offset = bmp::u32At(&out[10]);
    const ULONG stride = static_cast<ULONG>(bmp::strideOf(width, c.bpp));
    ASSERT_EQ(out.size(), offset + size_t{stride} * height);

    DMemFrameBuffer original;
    bmp::Info info;
    ASSERT_EQ(bmp::makeSample(original, c.bpp, info, width, height), 0);
    const RECT& r = report.inverted;
    ULONG wrong = 0;
    for (ULONG y = 0; y < height; ++y) {
        DBitsData lock{};
        LONG code = 0;
        const BYTE* want = original.LockRow(static_cast<LONG>(y), fbLockRead, lock, code);
        ASSERT_NE(want, nullptr);
        const BYTE* got = &out[offset + size_t{stride} * (height - 1 - y)];
        for (ULONG x = 0; x < width; ++x) {
            const bool inside = static_cast<LONG>(x) >= r.left && static_cast<LONG>(x) < r.right &&
                                static_cast<LONG>(y) >= r.top && static_cast<LONG>(y) < r.bottom;
            const ULONG v = pixelAt(want, x, c.bpp);
            if (pixelAt(got, x, c.bpp) != (inside ? inverted(v, c.bpp) : v)) ++wrong;
        }
        original.UnlockRow(lock);
    }
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Depths, PipelineTest,
                         ::testing::Values(PipelineCase{1, false, true, {}},
                                           PipelineCase{1, true, false, {3, 1, 45, 30}},
                                           PipelineCase{1, false, false, {9, 0, 61, 37}},
                                           PipelineCase{8, false, true, {}},
                                           PipelineCase{8, true, false, {0, 5, 100, 6}},
                                           PipelineCase{24, false, true, {}},
                                           PipelineCase{24, true, false, {1, 1, 2, 2}},
                                           PipelineCase{32, false, true, {}},
                                           PipelineCase{32, true, false, {7, 3, 60, 36}}));

// A scratch folder that does not exist is refused by _CheckPath with the
// system's code; nothing is written.
using PipelineFailure = BmpFacility;
TEST_F(PipelineFailure, MissingScratchFolder) {
    writeFile(dir.root() / "in.bmp", encodedSample(24, 8, 8, false));
    const std::u16string input = dir.wide("in.bmp"), output = dir.wide("out.bmp"),
                         scratch = dir.wide("no such folder");
    bmp::Job job;
    job.input = u16(input);
    job.output = u16(output);
    job.scratch = u16(scratch);
    DCallbackCascade progress;
    bmp::Report report;
    const bmp::Status status = bmp::run(job, progress, 1, report);
    EXPECT_STREQ(status.step, "checking the scratch folder");
    EXPECT_EQ(status.about, bmp::About::Scratch);
    EXPECT_EQ(docrt::ecodeFacility(status.code), docrt::kFacilityOS);
    EXPECT_FALSE(std::filesystem::exists(dir.root() / "out.bmp"));
}

// An output that cannot be created is reported; the input stays as it was.
TEST_F(PipelineFailure, OutputInMissingFolder) {
    const Bytes bytes = encodedSample(8, 8, 8, false);
    writeFile(dir.root() / "in.bmp", bytes);
    const std::u16string input = dir.wide("in.bmp"), output = dir.wide("missing/out.bmp"),
                         scratch = dir.wide();
    bmp::Job job;
    job.input = u16(input);
    job.output = u16(output);
    job.scratch = u16(scratch);
    DCallbackCascade progress;
    bmp::Report report;
    const bmp::Status status = bmp::run(job, progress, 1, report);
    EXPECT_STREQ(status.step, "writing the output file");
    EXPECT_EQ(status.about, bmp::About::Output);
    EXPECT_EQ(docrt::ecodeFacility(status.code), docrt::kFacilityOS);
    EXPECT_EQ(status.cause, docrt::kFailIOInit);
    EXPECT_EQ(readFile(dir.root() / "in.bmp"), bytes);
}

} // namespace
