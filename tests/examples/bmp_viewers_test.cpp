// The files the example host program writes, opened by other programs: every
// output must open in ImageMagick and in Pillow with the colours expected, for
// the inputs the tests write themselves in every form and for inputs that
// ImageMagick writes. Natively only, where both are installed (the test
// profile of scripts/setup.sh installs them); the Windows builds write the
// same bytes (scripts/test-all.sh compares them).
#include "bmp_test_forms.h"
#include "bmp_test_image.h"
#include "bmp_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)

namespace {

using namespace bmptest;

// A command's exit status 0.
bool runs(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// ImageMagick's convert (version 7 calls it "magick"), and Debian's Python
// with Pillow; empty when missing.
const std::string& convertProgram() {
    static const std::string program = [] {
        for (const char* p : {"magick", "convert-im6.q16", "convert-im6", "/usr/bin/convert"})
            if (runs(std::string("command -v ") + p)) return std::string(p);
        return std::string();
    }();
    return program;
}
const std::string& pillowPython() {
    static const std::string python = [] {
        for (const char* p : {"/usr/bin/python3", "python3"})
            if (runs(std::string(p) + " -c 'import PIL'")) return std::string(p);
        return std::string();
    }();
    return python;
}

enum class Viewer { ImageMagick, Pillow };

const char* nameOf(Viewer v) {
    return v == Viewer::ImageMagick ? "ImageMagick" : "Pillow";
}

// The picture in `path` as 8-bit RGBA, top row first, as `viewer` decodes it;
// empty when it does not open the file (`error` then says why).
Bytes decodeWith(Viewer viewer, const fs::path& path, std::string& error) {
    const fs::path raw = path.string() + ".rgba", log = path.string() + ".log";
    std::string command;
    if (viewer == Viewer::ImageMagick)
        command =
            convertProgram() + " '" + path.string() + "' -depth 8 'rgba:" + raw.string() + "'";
    else
        command = pillowPython() +
                  " -c 'import sys; from PIL import Image; open(sys.argv[2], \"wb\").write("
                  "Image.open(sys.argv[1]).convert(\"RGBA\").tobytes())' '" +
                  path.string() + "' '" + raw.string() + "'";
    fs::remove(raw);
    if (std::system((command + " >'" + log.string() + "' 2>&1").c_str()) != 0) {
        const Bytes text = readFile(log);
        error = std::string(text.begin(), text.end());
        return {};
    }
    return readFile(raw);
}

// Compares `got` with `want` (RGBA, `width` pixels a row), each of red,
// green, blue and alpha within its `tolerance`.
std::string compareRgba(const Bytes& got, const Bytes& want, ULONG width,
                        const ULONG (&tolerance)[4]) {
    if (got.size() != want.size()) return "a picture of another size";
    long wrong = 0;
    std::ostringstream out;
    for (size_t i = 0; i < want.size(); ++i) {
        const ULONG c = i % 4;
        const ULONG diff = got[i] > want[i] ? got[i] - want[i] : want[i] - got[i];
        if (diff > tolerance[c] && wrong++ == 0)
            out << "pixel (" << i / 4 % width << ", " << i / 4 / width << ") channel " << c
                << " is " << int{got[i]} << ", not " << int{want[i]} << "; ";
    }
    if (wrong != 0) out << wrong << " channels wrong";
    return out.str();
}

class Viewers : public BmpFacility {
  protected:
    void SetUp() override {
        BmpFacility::SetUp();
        if (convertProgram().empty() || pillowPython().empty())
            GTEST_SKIP() << "needs ImageMagick and Pillow (scripts/setup.sh tests)";
    }
};

// ---- the tests' own inputs --------------------------------------------------------

// The colours the output must show: the picture with the rectangle inverted.
Bytes expectedRgba(const FileForm& form, const Picture& picture, const RECT& rect) {
    const bmp::Masks m = masksOf(form);
    Bytes rgba;
    for (ULONG y = 0; y < picture.height; ++y)
        for (ULONG x = 0; x < picture.width; ++x) {
            const ULONG v = picture.at(x, y);
            const ULONG e = insideRect(x, y, rect) ? invertedValue(v, form) : v;
            if (form.bpp <= 8) {
                const bmp::Color& c = picture.palette[e];
                rgba.insert(rgba.end(), {c.red, c.green, c.blue, 255});
            } else {
                rgba.push_back(static_cast<BYTE>(channel8(e, m.red)));
                rgba.push_back(static_cast<BYTE>(channel8(e, m.green)));
                rgba.push_back(static_cast<BYTE>(channel8(e, m.blue)));
                rgba.push_back(static_cast<BYTE>(channel8(e, m.alpha)));
            }
        }
    return rgba;
}

// How far a viewer's scaling of a channel of `mask` to 8 bits may stray: some
// shift the bits up (ImageMagick's 1-bit alpha of 1 is 128), others scale.
ULONG toleranceOf(ULONG mask) {
    const ULONG bits = widthOf(mask);
    return bits >= 8 ? 1 : (256 >> bits) - 1;
}

class OwnInputs : public Viewers, public ::testing::WithParamInterface<FileForm> {};

TEST_P(OwnInputs, OutputShowsTheInvertedColours) {
    const FileForm& form = GetParam();
    Picture picture = pictureOf(form, kFormWidth, kFormHeight);
    writeFile(dir.root() / "in.bmp", encodeFile(form, picture));
    const bmp::Status status =
        runJob(dir.ansi("in.bmp"), dir.ansi("out.bmp"), dir.ansi(), nullptr, &kFormRect);
    ASSERT_FALSE(status.failed()) << status.step << " " << std::hex << status.code;

    const Bytes want = expectedRgba(form, picture, kFormRect);
    const bmp::Masks m = masksOf(form);
    ULONG tolerance[4] = {0, 0, 0, 255};
    if (form.bpp > 8) {
        tolerance[0] = toleranceOf(m.red);
        tolerance[1] = toleranceOf(m.green);
        tolerance[2] = toleranceOf(m.blue);
    }
    for (Viewer viewer : {Viewer::ImageMagick, Viewer::Pillow}) {
        SCOPED_TRACE(nameOf(viewer));
        if (viewer == Viewer::Pillow && !form.pillowMasks) continue;
        std::string error;
        const Bytes got = decodeWith(viewer, dir.root() / "out.bmp", error);
        ASSERT_FALSE(got.empty()) << "does not open the output: " << error;
        // Pillow shows alpha only at 32 bits; a 40-byte header has none.
        const bool alpha = m.alpha != 0 && form.outHeader >= 108 &&
                           (viewer == Viewer::ImageMagick || form.bpp == 32);
        tolerance[3] = alpha ? toleranceOf(m.alpha) : 255;
        EXPECT_EQ(compareRgba(got, want, kFormWidth, tolerance), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, OwnInputs, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<FileForm>& param) {
                             return testName(param.param.name);
                         });

// ---- inputs that ImageMagick writes ---------------------------------------------

struct MagickCase {
    const char* name;
    const char* options; // how convert writes the input
    const char* format;  // its BMP writer: "BMP" (V4 and V5 headers), "BMP3", "BMP2"
    ULONG pairs;         // the picture's colours: pairs of a colour and its inverse
    bool alpha;          // the picture has an alpha channel
    ULONG tolerance;     // of the channels of the file's form
    // The form convert writes: bits per pixel, compression, header size.
    ULONG bpp, compression, headerSize;
};

void PrintTo(const MagickCase& c, std::ostream* os) {
    *os << c.name;
}

const MagickCase kMagickCases[] = {
    {"1 bit", "-type bilevel", "BMP", 1, false, 0, 1, kRgb, 108},
    {"4 bits, V5 header", "-type palette", "BMP", 8, false, 0, 4, kRgb, 124},
    {"4 bits, info header", "-type palette -compress none", "BMP3", 8, false, 0, 4, kRgb, 40},
    {"4 bits, core header", "-type palette", "BMP2", 8, false, 0, 4, kRgb, 12},
    {"8 bits", "-type palette -compress none", "BMP", 20, false, 0, 8, kRgb, 124},
    {"RLE8, V5 header", "-type palette -compress RLE", "BMP", 20, false, 0, 8, kRle8, 124},
    {"RLE8, info header", "-type palette -compress RLE", "BMP3", 8, false, 0, 8, kRle8, 40},
    {"16 bits 5-6-5", "-define bmp:subtype=RGB565", "BMP", 8, false, 8, 16, kBf, 124},
    {"16 bits 5-5-5", "-define bmp:subtype=RGB555", "BMP", 8, false, 8, 16, kBf, 124},
    {"16 bits 1-5-5-5", "-define bmp:subtype=ARGB1555", "BMP", 8, true, 8, 16, kBf, 124},
    {"16 bits 4-4-4-4", "-define bmp:subtype=ARGB4444", "BMP", 8, true, 17, 16, kBf, 124},
    {"24 bits", "-type truecolor", "BMP", 8, false, 0, 24, kRgb, 124},
    {"24 bits, core header", "-type truecolor", "BMP2", 8, false, 0, 24, kRgb, 12},
    {"32 bits BGRA, V5 header", "-type truecoloralpha", "BMP", 8, true, 0, 32, kBf, 124},
    {"32 bits with alpha, info header", "-type truecoloralpha -define bmp3:alpha=true", "BMP3", 8,
     true, 0, 32, kRgb, 40},
};

// A picture of `pairs` colours and their inverses (and a varying alpha, or
// none) as a PAM file, which convert reads.
Bytes magickSource(const MagickCase& c, ULONG width, ULONG height) {
    std::vector<bmp::Color> colours;
    for (ULONG i = 0; i < c.pairs; ++i) {
        const ULONG h = hash(i, 5);
        const BYTE r = i == 0 ? 0 : static_cast<BYTE>(h),
                   g = i == 0 ? 0 : static_cast<BYTE>(h >> 8),
                   b = i == 0 ? 0 : static_cast<BYTE>(h >> 16);
        colours.push_back(bmp::Color{b, g, r, 0});
        colours.push_back(bmp::Color{static_cast<BYTE>(255 - b), static_cast<BYTE>(255 - g),
                                     static_cast<BYTE>(255 - r), 0});
    }
    const std::string head = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " +
                             std::to_string(height) + (c.alpha ? "\nDEPTH 4" : "\nDEPTH 3") +
                             "\nMAXVAL 255\nTUPLTYPE " + (c.alpha ? "RGB_ALPHA" : "RGB") +
                             "\nENDHDR\n";
    Bytes pam(head.begin(), head.end());
    for (ULONG y = 0; y < height; ++y)
        for (ULONG x = 0; x < width; ++x) {
            const bmp::Color& k = colours[((x / 2) * 3 + y * 5 + x * y) % colours.size()];
            pam.insert(pam.end(), {k.red, k.green, k.blue});
            if (c.alpha) pam.push_back(static_cast<BYTE>(hash(x, y) | 0x11));
        }
    return pam;
}

class MagickInputs : public Viewers, public ::testing::WithParamInterface<MagickCase> {};

// Where a viewer opens the input, it opens the output, and shows the input's
// colours with the rectangle inverted (the pictures hold each colour's
// inverse, so the nearest inverse of a palette colour is exact).
TEST_P(MagickInputs, OutputShowsTheInputInvertedWhereverTheInputOpens) {
    const MagickCase& c = GetParam();
    writeFile(dir.root() / "source.pam", magickSource(c, kFormWidth, kFormHeight));
    ASSERT_TRUE(runs(convertProgram() + " '" + dir.path("source.pam") + "' " + c.options + " '" +
                     c.format + ":" + dir.path("in.bmp") + "'"));
    bmp::Report report;
    const bmp::Status status =
        runJob(dir.ansi("in.bmp"), dir.ansi("out.bmp"), dir.ansi(), &report, &kFormRect);
    ASSERT_FALSE(status.failed()) << status.step << " " << std::hex << status.code;
    EXPECT_EQ(report.info.bpp, c.bpp);
    EXPECT_EQ(report.info.compression, c.compression);
    EXPECT_EQ(report.info.headerSize, c.headerSize);
    // The alpha bits travel unchanged: the viewer shows the input's.
    const ULONG tolerance[4] = {c.tolerance, c.tolerance, c.tolerance, 0};
    for (Viewer viewer : {Viewer::ImageMagick, Viewer::Pillow}) {
        SCOPED_TRACE(nameOf(viewer));
        std::string error;
        Bytes want = decodeWith(viewer, dir.root() / "in.bmp", error);
        if (want.empty()) continue; // it does not read this form at all
        for (ULONG y = 0; y < kFormHeight; ++y)
            for (ULONG x = 0; x < kFormWidth; ++x)
                if (insideRect(x, y, kFormRect))
                    for (ULONG i = 0; i < 3; ++i) {
                        BYTE& v = want[(size_t{y} * kFormWidth + x) * 4 + i];
                        v = static_cast<BYTE>(255 - v);
                    }
        const Bytes got = decodeWith(viewer, dir.root() / "out.bmp", error);
        ASSERT_FALSE(got.empty()) << "opens the input (" << report.info.headerSize
                                  << "-byte header) but not the output: " << error;
        EXPECT_EQ(compareRgba(got, want, kFormWidth, tolerance), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MagickInputs, ::testing::ValuesIn(kMagickCases),
                         [](const ::testing::TestParamInfo<MagickCase>& param) {
                             return testName(param.param.name);
                         });

} // namespace

#endif
