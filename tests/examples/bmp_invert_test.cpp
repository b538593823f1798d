// The example host program's BMP reader, its command line and its whole
// pipeline: corrupt, truncated, huge and unmappable inputs are refused with
// the right code (never read out of bounds, nothing written), a generated
// image comes out with exactly its rectangle inverted, and an existing
// output survives every failure, a full disk among them.
#include "bmp_test_support.h"
#include "examples/bmp/command_line.h"
#include "examples/bmp/pipeline.h"
#include "examples/bmp/sample_image.h"

#include "support/fault.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>
#if !defined(_WIN32)
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using bmptest::BmpFacility;
using bmptest::expectPixelsLoad;
using bmptest::openOrExpectRefusal;
using bmptest::ProgressSeen;
using bmptest::readFile;
using bmptest::runJob;
using bmptest::testName;
using bmptest::watchProgress;
using bmptest::writeFile;
using docrt::test::FailNth;
using docrt::test::forEachFault;
using docrt::test::ScratchDir;
using Bytes = std::vector<BYTE>;
namespace fs = std::filesystem;

// The names in a folder.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A sample image of the given geometry encoded as a BMP file, rows
// top-down or bottom-up.
Bytes encodedSample(ULONG bpp, ULONG width, ULONG height, bool topDown) {
    DMemFrameBuffer image;
    bmp::Info info;
    EXPECT_EQ(bmp::makeSample(image, bpp, info, width, height), 0);
    DSizedMemoryBlock out;
    EXPECT_FALSE(docrt::streamFailed(out.Create(0, 0)));
    EXPECT_FALSE(docrt::streamFailed(bmp::writeHeader(out, info, topDown)));
    const ULONG stride = static_cast<ULONG>(bmp::strideOf(width, bpp));
    Bytes bytes(out.GetDataPtr(), out.GetDataPtr() + out.GetDataSize());
    for (ULONG i = 0; i < height; ++i) {
        DBitsData lock{};
        LONG code = 0;
        const LONG y = static_cast<LONG>(topDown ? i : height - 1 - i);
        const BYTE* row = image.LockRow(y, fbLockRead, lock, code);
        EXPECT_NE(row, nullptr);
        bytes.insert(bytes.end(), row, row + image.GetLineByteWidth());
        bytes.resize(bytes.size() + stride - image.GetLineByteWidth(), 0);
        image.UnlockRow(lock);
    }
    return bytes;
}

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
     0},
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
    {"16 bits per pixel: rows the file cannot hold", [](Bytes& b) { b[28] = 16; },
     bmp::kCodeTruncatedPixels},
    {"3 bits per pixel", [](Bytes& b) { b[28] = 3; }, bmp::kCodeDepth},
    {"0 bits per pixel", [](Bytes& b) { b[28] = 0; }, bmp::kCodeDepth},
    {"uncompressed rows read as RLE8", [](Bytes& b) { put32(b, 30, 1); }, 0},
    {"bit fields at 8 bits", [](Bytes& b) { put32(b, 30, 3); }, bmp::kCodeCompressionDepth},
    {"JPEG inside", [](Bytes& b) { put32(b, 30, 4); }, bmp::kCodeJpegPng},
    {"more colours than 8 bits index", [](Bytes& b) { put32(b, 46, 300); }, 0},
    {"a palette overlapping the pixels", [](Bytes& b) { put32(b, 10, 54 + 16); }, 0},
    {"pixel offset inside the header", [](Bytes& b) { put32(b, 10, 20); }, 0},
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
    if (!openOrExpectRefusal(file, info, dir, c.code)) return;
    EXPECT_EQ(info.width, 13u);
    EXPECT_EQ(info.height, 9u);
    expectPixelsLoad(file, info, dir);
}

INSTANTIATE_TEST_SUITE_P(Files, BadInputTest, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& param) {
                             return testName(param.param.name);
                         });

// A folder or a missing file cannot be opened: the system's code, with the
// library's "Component failed to initialise" beside it.
using BadInputPath = BmpFacility;
TEST_F(BadInputPath, FolderAndMissingFileGiveTheSystemsCode) {
    fs::create_directory(dir.root() / "folder.bmp");
    for (const char* name : {"folder.bmp", "missing.bmp"}) {
        SCOPED_TRACE(name);
        DMappedFile file;
        bmp::Info info;
        const bmp::Status status = bmp::openImage(file, dir.ansi(name).c_str(), info);
        EXPECT_EQ(docrt::ecodeFacility(status.code), docrt::kFacilityOS) << std::hex << status.code;
        EXPECT_EQ(status.cause, docrt::kFailIOInit);
    }
}

// ---- inputs and names that used to mislead or fail late --------------------

// A case makes its input in the test's folder and returns its path (empty:
// not possible here, skipped).
struct JobCase {
    const char* name;
    std::function<std::string(const ScratchDir&)> input;
    ECode code;                    // 0: the job succeeds
    const char* step;              // the failing step
    const char* scratch = nullptr; // a folder name of its own for the scratch file
};

std::string sampleFile(const ScratchDir& dir, const std::string& name) {
    writeFile(dir.root() / name, encodedSample(24, 16, 8, false));
    return dir.ansi() + "/" + name;
}

const JobCase kJobCases[] = {
    {"a name with spaces and dots",
     [](const ScratchDir& d) { return sampleFile(d, "in put.v2.bmp"); }, 0, nullptr},
#if !defined(_WIN32)
    {"a FIFO",
     [](const ScratchDir& d) {
         const std::string path = d.ansi("fifo.bmp");
         return ::mkfifo(path.c_str(), 0600) == 0 ? path : std::string();
     },
     bmp::errorCode(bmp::kCodeNotRegularFile), "opening the image"},
    {"/dev/zero", [](const ScratchDir&) { return std::string("/dev/zero"); },
     bmp::errorCode(bmp::kCodeNotRegularFile), "opening the image"},
    {"/dev/urandom", [](const ScratchDir&) { return std::string("/dev/urandom"); },
     bmp::errorCode(bmp::kCodeNotRegularFile), "opening the image"},
    // Linux file names are bytes: UTF-8 and bytes that are not UTF-8 alike.
    {"a name in UTF-8", [](const ScratchDir& d) { return sampleFile(d, "caf\xC3\xA9.bmp"); }, 0,
     nullptr},
    {"a name that is not UTF-8", [](const ScratchDir& d) { return sampleFile(d, "in\xFF.bmp"); }, 0,
     nullptr},
    {"a scratch folder that is not UTF-8",
     [](const ScratchDir& d) { return sampleFile(d, "in.bmp"); },
     docrt::osErrorCode(ERROR_NO_UNICODE_TRANSLATION), "checking the scratch folder", "tmp\xFF"},
#endif
    // 65536 x 16384 pixels of 32 bits over a sparse 4 GiB file: more than a
    // BMP file's 32-bit sizes hold, refused before anything is written.
    {"a 4 GiB image",
     [](const ScratchDir& d) {
         Bytes header = encodedSample(32, 1, 1, false);
         header.resize(54);
         put32(header, 18, 65536);
         put32(header, 22, 16384);
         writeFile(d.root() / "huge.bmp", header);
         std::error_code ec;
         fs::resize_file(d.root() / "huge.bmp", 54 + (ULONGLONG{1} << 32), ec);
         return ec ? std::string() : d.ansi("huge.bmp");
     },
     bmp::errorCode(bmp::kCodeTooLarge), "creating the output file"},
};

void PrintTo(const JobCase& c, std::ostream* os) {
    *os << c.name;
}

class JobTest : public BmpFacility, public ::testing::WithParamInterface<JobCase> {};

// The job either succeeds or fails at the step and with the code of the
// case; a refused job leaves nothing in the output's and the scratch folder.
TEST_P(JobTest, FailsEarlyWithItsCodeOrSucceeds) {
    const JobCase& c = GetParam();
    const std::string input = c.input(dir);
    if (input.empty()) GTEST_SKIP() << "cannot make this input here";
    fs::create_directory(dir.root() / "out");
    const std::string scratchName = c.scratch ? c.scratch : "scratch";
    fs::create_directory(dir.root() / scratchName);
#if defined(_WIN32)
    const std::string output = dir.ansi("out") + "/out.bmp";
#else
    const std::string output = dir.ansi("out") + "/" + (c.code ? "out.bmp" : "out\xFE.bmp");
#endif
    const bmp::Status status = runJob(input, output, dir.ansi(scratchName));
    EXPECT_TRUE(namesIn(dir.root() / scratchName).empty());
    if (c.code == 0) {
        EXPECT_FALSE(status.failed()) << status.step << " " << std::hex << status.code;
        EXPECT_EQ(namesIn(dir.root() / "out").size(), 1u);
        return;
    }
    EXPECT_EQ(status.code, c.code) << std::hex << status.code;
    EXPECT_STREQ(status.step, c.step);
    EXPECT_TRUE(namesIn(dir.root() / "out").empty());
}

INSTANTIATE_TEST_SUITE_P(Inputs, JobTest, ::testing::ValuesIn(kJobCases),
                         [](const ::testing::TestParamInfo<JobCase>& param) {
                             return testName(param.param.name);
                         });

// The refusal of a huge image gives its numbers.
TEST_F(BmpFacility, TooLargeNamesTheSizes) {
    bmp::Info info;
    info.width = 65536;
    info.height = 16384;
    info.bpp = 32;
    bmp::PendingOutput out;
    const bmp::Status status = bmp::createOutput(out, dir.ansi("out.bmp").c_str(), info);
    EXPECT_EQ(status.code, bmp::errorCode(bmp::kCodeTooLarge));
    EXPECT_STREQ(status.detail,
                 "the output file needs 4294967350 bytes, a BMP file holds at most 4294967295");
}

// ---- the command line ---------------------------------------------------------

struct CommandCase {
    std::vector<const char*> args;
    int status;          // of parseOptions: 0 usable, 2 a command-line error
    const char* message; // a part of the complaint
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    for (const char* a : c.args)
        *os << '"' << a << "\" ";
}

class CommandLineTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLineTest, EmptyAndMalformedValuesAreCommandLineErrors) {
    const CommandCase& c = GetParam();
    std::vector<char*> argv{const_cast<char*>("bmp_invert")};
    for (const char* a : c.args)
        argv.push_back(const_cast<char*>(a));
    bmp::Options options;
    ::testing::internal::CaptureStderr();
    const int status = bmp::parseOptions(static_cast<int>(argv.size()), argv.data(), options);
    const std::string complaint = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    EXPECT_NE(complaint.find(c.message), std::string::npos) << complaint;
    if (status == 0) {
        EXPECT_STREQ(options.input, "in.bmp");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(CommandCase{{"--scratch", "", "in.bmp"}, 2, "--scratch wants a folder"},
                      CommandCase{{"in.bmp", "--scratch"}, 2, "incomplete option --scratch"},
                      CommandCase{{""}, 2, "the input file's name is empty"},
                      CommandCase{{"in.bmp", ""}, 2, "the output file's name is empty"},
                      CommandCase{{"--rect", "", "in.bmp"}, 2, "--rect wants"},
                      CommandCase{{"--rect", "1,2,3,4x", "in.bmp"}, 2, "--rect wants"},
                      CommandCase{{"--sample-bpp", ""}, 2, "--sample-bpp wants"},
                      CommandCase{{"--sample-bpp", "24x"}, 2, "--sample-bpp wants"},
                      CommandCase{{"in.bmp", "out.bmp", "more"}, 2, "too many arguments"},
                      CommandCase{{"--rect", "1,2,3,4", "--scratch", "s", "in.bmp"}, 0, ""}));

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
    if (bpp < 8) return (row[x * bpp / 8] >> (8 - bpp - x * bpp % 8)) & ((1u << bpp) - 1);
    ULONG v = 0;
    for (ULONG i = 0; i < bpp / 8; ++i)
        v |= static_cast<ULONG>(row[x * (bpp / 8) + i]) << (8 * i);
    return v;
}

// The sample's palettes are evenly spaced grey ramps, so the nearest inverse
// of index i is the last index minus i.
ULONG inverted(ULONG v, ULONG bpp) {
    switch (bpp) {
    case 1:
    case 4:
    case 8:
        return (1u << bpp) - 1 - v;
    case 16:
        return v ^ 0x7FFFu; // 5-5-5: the top bit stays
    case 24:
        return v ^ 0xFFFFFFu;
    default:
        return v ^ 0x00FFFFFFu; // the fourth byte stays
    }
}

// Decodes `out` independently (a bottom-up BMP with a 40-byte header) and
// counts the pixels that differ from the sample of that geometry with `r`
// inverted; -1 when the file's layout is wrong.
long wrongPixels(const Bytes& out, ULONG bpp, ULONG width, ULONG height, const RECT& r) {
    if (out.size() < 54 || bmp::u32At(&out[18]) != width || bmp::u32At(&out[22]) != height ||
        bmp::u16At(&out[28]) != bpp)
        return -1;
    const ULONG offset = bmp::u32At(&out[10]);
    const ULONG stride = static_cast<ULONG>(bmp::strideOf(width, bpp));
    if (out.size() != offset + size_t{stride} * height) return -1;
    DMemFrameBuffer original;
    bmp::Info info;
    if (bmp::makeSample(original, bpp, info, width, height) != 0) return -1;
    long wrong = 0;
    for (ULONG y = 0; y < height; ++y) {
        DBitsData lock{};
        LONG code = 0;
        const BYTE* want = original.LockRow(static_cast<LONG>(y), fbLockRead, lock, code);
        const BYTE* got = &out[offset + size_t{stride} * (height - 1 - y)];
        for (ULONG x = 0; x < width; ++x) {
            const bool inside = static_cast<LONG>(x) >= r.left && static_cast<LONG>(x) < r.right &&
                                static_cast<LONG>(y) >= r.top && static_cast<LONG>(y) < r.bottom;
            const ULONG v = pixelAt(want, x, bpp);
            if (pixelAt(got, x, bpp) != (inside ? inverted(v, bpp) : v)) ++wrong;
        }
        original.UnlockRow(lock);
    }
    return wrong;
}

class PipelineTest : public BmpFacility, public ::testing::WithParamInterface<PipelineCase> {};

TEST_P(PipelineTest, InvertsExactlyTheRectangle) {
    const PipelineCase& c = GetParam();
    const ULONG width = 61, height = 37;
    writeFile(dir.root() / "in.bmp", encodedSample(c.bpp, width, height, c.topDown));
    fs::create_directory(dir.root() / "scratch");

    bmp::Job job;
    const std::string input = dir.ansi("in.bmp"), output = dir.ansi("out.bmp"),
                      scratch = dir.ansi("scratch");
    job.input = input.c_str();
    job.output = output.c_str();
    job.scratch = scratch.c_str();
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
    // The scratch file is gone, and so is the new file (moved over out.bmp).
    EXPECT_TRUE(fs::is_empty(dir.root() / "scratch"));
    EXPECT_EQ(namesIn(dir.root()), (std::set<std::string>{"in.bmp", "out.bmp", "scratch"}));

    const Bytes out = readFile(dir.root() / "out.bmp");
    EXPECT_EQ(static_cast<LONGLONG>(out.size()), report.outputBytes);
    EXPECT_EQ(wrongPixels(out, c.bpp, width, height, report.inverted), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Depths, PipelineTest,
    ::testing::Values(
        PipelineCase{1, false, true, {}}, PipelineCase{1, true, false, {3, 1, 45, 30}},
        PipelineCase{1, false, false, {9, 0, 61, 37}}, PipelineCase{4, false, true, {}},
        PipelineCase{4, true, false, {3, 1, 46, 30}}, PipelineCase{8, false, true, {}},
        PipelineCase{8, true, false, {0, 5, 100, 6}}, PipelineCase{16, true, false, {5, 2, 60, 36}},
        PipelineCase{24, false, true, {}}, PipelineCase{24, true, false, {1, 1, 2, 2}},
        PipelineCase{32, false, true, {}}, PipelineCase{32, true, false, {7, 3, 60, 36}}));

// An image of several pieces (each stage works in pieces of kPieceBytes):
// the pieces meet exactly, and the progress runs forward through every stage
// to the end.
TEST_F(BmpFacility, ImageOfManyPiecesWithProgress) {
    const ULONG width = 1500, height = 2000; // 4500-byte rows: 932 per piece
    writeFile(dir.root() / "in.bmp", encodedSample(24, width, height, false));
    ProgressSeen seen;
    DCallbackCascade progress;
    watchProgress(progress, seen);
    bmp::Report report;
    const bmp::Status status =
        runJob(dir.ansi("in.bmp"), dir.ansi("out.bmp"), dir.ansi(), &report, nullptr, &progress);
    ASSERT_FALSE(status.failed()) << status.step << " " << std::hex << status.code;
    EXPECT_EQ(wrongPixels(readFile(dir.root() / "out.bmp"), 24, width, height, report.inverted), 0);
    EXPECT_FALSE(seen.backwards);
    EXPECT_EQ(seen.last, 3000u);
    EXPECT_EQ(seen.finished, 1u);
    EXPECT_GE(seen.ticks, 3u * 2u); // every stage ticks more than once
}

// A scratch folder that does not exist is refused by _CheckPath with the
// system's code; nothing is written.
using PipelineFailure = BmpFacility;
TEST_F(PipelineFailure, MissingScratchFolder) {
    writeFile(dir.root() / "in.bmp", encodedSample(24, 8, 8, false));
    const bmp::Status status =
        runJob(dir.ansi("in.bmp"), dir.ansi("out.bmp"), dir.ansi("no such folder"));
    EXPECT_STREQ(status.step, "checking the scratch folder");
    EXPECT_EQ(status.about, bmp::About::Scratch);
    EXPECT_EQ(docrt::ecodeFacility(status.code), docrt::kFacilityOS);
    EXPECT_EQ(namesIn(dir.root()), std::set<std::string>{"in.bmp"});
}

// An output that cannot be created is reported before any work; the input
// stays as it was.
TEST_F(PipelineFailure, OutputInMissingFolder) {
    const Bytes bytes = encodedSample(8, 8, 8, false);
    writeFile(dir.root() / "in.bmp", bytes);
    const bmp::Status status = runJob(dir.ansi("in.bmp"), dir.ansi("missing/out.bmp"), dir.ansi());
    EXPECT_STREQ(status.step, "creating the output file");
    EXPECT_EQ(status.about, bmp::About::Output);
    EXPECT_EQ(docrt::ecodeFacility(status.code), docrt::kFacilityOS);
    EXPECT_EQ(readFile(dir.root() / "in.bmp"), bytes);
    EXPECT_EQ(namesIn(dir.root()), std::set<std::string>{"in.bmp"});
}

// The output may be the input: it is replaced once the input is closed.
TEST_F(PipelineFailure, OutputOverTheInput) {
    writeFile(dir.root() / "in.bmp", encodedSample(8, 20, 10, false));
    bmp::Report report;
    const bmp::Status status = runJob(dir.ansi("in.bmp"), dir.ansi("in.bmp"), dir.ansi(), &report);
    ASSERT_FALSE(status.failed()) << status.step << " " << std::hex << status.code;
    EXPECT_EQ(wrongPixels(readFile(dir.root() / "in.bmp"), 8, 20, 10, report.inverted), 0);
    EXPECT_EQ(namesIn(dir.root()), std::set<std::string>{"in.bmp"});
}

#if !defined(_WIN32)
// The replaced file's permissions stay; a new output gets those of any new
// file (0666 less the umask), not the 0600 of the file it was written in.
TEST_F(PipelineFailure, OutputKeepsOrdinaryPermissions) {
    writeFile(dir.root() / "in.bmp", encodedSample(8, 20, 10, false));
    writeFile(dir.root() / "old.bmp", Bytes(10, 1));
    ::chmod(dir.ansi("old.bmp").c_str(), 0640);
    const mode_t mask = ::umask(022);
    EXPECT_FALSE(runJob(dir.ansi("in.bmp"), dir.ansi("old.bmp"), dir.ansi()).failed());
    EXPECT_FALSE(runJob(dir.ansi("in.bmp"), dir.ansi("new.bmp"), dir.ansi()).failed());
    ::umask(mask);
    struct stat st;
    ASSERT_EQ(::stat(dir.ansi("old.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::stat(dir.ansi("new.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}
#endif

// ---- a full disk ----------------------------------------------------------------

// Whatever system call fails in the middle of a job (once, or from then on,
// with "disk full"), an existing output keeps its bytes and no file of the
// job is left beside it; a job that succeeds wrote the exact result.
class FaultTest : public BmpFacility, public ::testing::WithParamInterface<bool> {};

TEST_P(FaultTest, ExistingOutputSurvivesEveryFailure) {
    const bool persistent = GetParam();
    const ULONG width = 40, height = 24;
    writeFile(dir.root() / "in.bmp", encodedSample(24, width, height, false));
    const Bytes previous(3000, 0x5A);
    fs::create_directory(dir.root() / "out");
    fs::create_directory(dir.root() / "scratch");
    const std::string input = dir.ansi("in.bmp"), output = dir.ansi("out") + "/prev.bmp",
                      scratch = dir.ansi("scratch");
    int failures = 0;
    const int runs = forEachFault([&](int n) {
        writeFile(dir.root() / "out" / "prev.bmp", previous);
        bmp::Report report;
        bmp::Status status;
        bool fired;
        int undeleted;
        {
            FailNth fail(n, persistent);
            status = runJob(input, output, scratch, &report);
            fail.disarm();
            fired = fail.fired();
            undeleted = fail.failuresOf("DeleteFileW");
        }
        EXPECT_EQ(namesIn(dir.root() / "out"), std::set<std::string>{"prev.bmp"}) << "n=" << n;
        const Bytes now = readFile(dir.root() / "out" / "prev.bmp");
        if (status.failed()) {
            ++failures;
            EXPECT_EQ(now, previous) << "n=" << n << " " << status.step;
        } else {
            EXPECT_EQ(wrongPixels(now, 24, width, height, report.inverted), 0) << "n=" << n;
        }
        // A scratch file stays only where its deletion was made to fail.
        if (undeleted == 0) {
            EXPECT_TRUE(namesIn(dir.root() / "scratch").empty()) << "n=" << n;
        }
        for (const auto& entry : fs::directory_iterator(dir.root() / "scratch"))
            fs::remove(entry.path());
        return fired;
    });
    EXPECT_GT(runs, 20);
    EXPECT_GT(failures, 10);
}

INSTANTIATE_TEST_SUITE_P(OnceAndFromThenOn, FaultTest, ::testing::Bool());

#if !defined(_WIN32)
// A real full disk: a small tmpfs in a mount namespace of this process (the
// right to mount is needed; skipped where it is missing), nearly filled.
class FullDisk : public BmpFacility {
  protected:
    void SetUp() override {
        BmpFacility::SetUp();
        mountPoint = dir.ansi("small");
        ASSERT_EQ(::mkdir(mountPoint.c_str(), 0700), 0);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("docrt-test", mountPoint.c_str(), "tmpfs", 0, "size=8m") != 0) {
            GTEST_SKIP() << "cannot mount a small file system here (needs root)";
        }
        mounted = true;
        // The case: a 1200 x 1200 input (4.3 MB), an earlier output
        // of 300 KB, and a filler that leaves about 1.3 MB free.
        writeFile(dir.root() / "big.bmp", encodedSample(24, 1200, 1200, false));
        previous = encodedSample(24, 300, 333, false);
        writeFile(fs::path(mountPoint) / "prev.bmp", previous);
        fs::create_directory(dir.root() / "scratch");
        const fs::space_info space = fs::space(mountPoint);
        writeFile(fs::path(mountPoint) / "filler", Bytes(space.available - 1300000, 0));
    }
    void TearDown() override {
        if (mounted) ::umount2(mountPoint.c_str(), MNT_DETACH);
        BmpFacility::TearDown();
    }
    std::string mountPoint;
    bool mounted = false;
    Bytes previous;
};

// The output does not fit: the job fails, the earlier output keeps its
// bytes, and a new output leaves no file behind (not even an empty one).
TEST_F(FullDisk, OutputThatDoesNotFitCostsNothing) {
    for (const char* name : {"prev.bmp", "new.bmp"}) {
        SCOPED_TRACE(name);
        const bmp::Status status =
            runJob(dir.ansi("big.bmp"), mountPoint + "/" + name, dir.ansi("scratch"));
        EXPECT_TRUE(status.failed());
        EXPECT_EQ(status.about, bmp::About::Output);
        EXPECT_EQ(namesIn(mountPoint), (std::set<std::string>{"filler", "prev.bmp"}));
        EXPECT_EQ(readFile(fs::path(mountPoint) / "prev.bmp"), previous);
        EXPECT_TRUE(namesIn(dir.root() / "scratch").empty());
    }
}

// And it fails at once, before any work, with the system's "disk full": the
// output's file is grown to the whole result first. This needs a mapped file
// that reports a growth the system refused; where the library still takes
// the refusal for success, the test says so and stops.
TEST_F(FullDisk, OutputThatDoesNotFitStopsTheJobAtOnceNamingTheDisk) {
    {
        DMappedFile probe;
        const std::string path = mountPoint + "/probe";
        ASSERT_FALSE(
            docrt::streamFailed(probe.Create(path.c_str(), CREATE_NEW, docrt::kStreamReadWrite)));
        const LONGLONG grown = probe.SetNewSize(4 * 1024 * 1024);
        const bool refusalSeen = docrt::streamFailed(grown);
        probe.Close();
        fs::remove(path);
        if (!refusalSeen)
            GTEST_SKIP() << "DMappedFile::SetNewSize reports a growth the full disk refused as "
                            "success";
    }
    const bmp::Status status =
        runJob(dir.ansi("big.bmp"), mountPoint + "/prev.bmp", dir.ansi("scratch"));
    EXPECT_STREQ(status.step, "making room for the output file");
    EXPECT_TRUE(bmp::isDiskFull(status.code) || bmp::isDiskFull(status.cause))
        << std::hex << status.code << " " << status.cause;
    EXPECT_EQ(readFile(fs::path(mountPoint) / "prev.bmp"), previous);
}

// The scratch file does not fit: refused from the folder's free space before
// a byte is written, with the numbers.
TEST_F(FullDisk, ScratchThatDoesNotFitIsRefusedFirst) {
    const bmp::Status status = runJob(dir.ansi("big.bmp"), dir.ansi("out.bmp"), mountPoint);
    EXPECT_EQ(status.code, docrt::osErrorCode(ERROR_DISK_FULL));
    EXPECT_STREQ(status.step, "checking the scratch folder");
    EXPECT_EQ(
        std::string(status.detail).rfind("the scratch file needs 4320000 bytes, the disk has ", 0),
        0u)
        << status.detail;
    EXPECT_EQ(namesIn(mountPoint), (std::set<std::string>{"filler", "prev.bmp"}));
    EXPECT_FALSE(fs::exists(dir.root() / "out.bmp"));
}
#endif

} // namespace
