// The example host program on every form of BMP file it reads: the whole job
// runs on a file the test encodes itself, and the file it writes, decoded by
// the test, keeps the input's form (depth, palette, masks) and has exactly
// the rectangle inverted, every other bit as it was.
#include "bmp_test_forms.h"
#include "bmp_test_image.h"
#include "bmp_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

using namespace bmptest;

// Compares `w`, the decoded output, with what the job must make of `picture`
// in `form` with `rect` inverted; empty when it all agrees.
std::string differences(const Written& w, const FileForm& form, const Picture& picture,
                        const RECT& rect) {
    std::ostringstream out;
    if (!w.error.empty()) return w.error;
    const ULONG bpp = form.outBpp != 0 ? form.outBpp : form.bpp;
    if (w.headerSize != form.outHeader) out << "header " << w.headerSize << "; ";
    if (w.bpp != bpp) out << w.bpp << " bits per pixel; ";
    const bool bitFields = form.compression == kBf || form.compression == kAbf;
    if (w.compression != (bitFields ? kBf : kRgb)) out << "compression " << w.compression << "; ";
    if (bitFields) {
        const bmp::Masks& m = w.masks;
        const ULONG alpha = w.headerSize >= 108 ? form.masks.alpha : 0;
        if (m.red != form.masks.red || m.green != form.masks.green || m.blue != form.masks.blue ||
            m.alpha != alpha)
            out << "other masks; ";
    }
    if (w.palette.size() != picture.palette.size() ||
        (!w.palette.empty() && std::memcmp(w.palette.data(), picture.palette.data(),
                                           w.palette.size() * sizeof(bmp::Color)) != 0))
        out << "another palette (" << w.palette.size() << " colours); ";
    if (w.picture.width != picture.width || w.picture.height != picture.height)
        return out.str() + "another size";
    long wrong = 0;
    for (ULONG y = 0; y < picture.height; ++y)
        for (ULONG x = 0; x < picture.width; ++x) {
            const ULONG v = picture.at(x, y);
            const ULONG want = insideRect(x, y, rect) ? invertedValue(v, form) : v;
            if (w.picture.at(x, y) != want && wrong++ == 0)
                out << "pixel (" << x << ", " << y << ") is 0x" << std::hex << w.picture.at(x, y)
                    << ", not 0x" << want << std::dec << "; ";
        }
    if (wrong != 0) out << wrong << " pixels wrong";
    return out.str();
}

class FormsTest : public BmpFacility, public ::testing::WithParamInterface<FileForm> {};

TEST_P(FormsTest, InvertsTheRectangleAndKeepsTheForm) {
    const FileForm& form = GetParam();
    Picture picture = pictureOf(form, kFormWidth, kFormHeight);
    writeFile(dir.root() / "in.bmp", encodeFile(form, picture));
    bmp::Report report;
    const bmp::Status status =
        runJob(dir.ansi("in.bmp"), dir.ansi("out.bmp"), dir.ansi(), &report, &kFormRect);
    ASSERT_FALSE(status.failed()) << status.step << " " << std::hex << status.code;
    EXPECT_EQ(report.info.bpp, form.bpp);
    EXPECT_EQ(report.info.topDown, form.topDown);
    EXPECT_EQ(report.rle.dropped, 0u);
    EXPECT_FALSE(report.rle.cut);
    EXPECT_EQ(
        differences(decodeWritten(readFile(dir.root() / "out.bmp")), form, picture, kFormRect), "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, FormsTest, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<FileForm>& param) {
                             return testName(param.param.name);
                         });

// Rectangles at 2 and 4 bits whose edges fall anywhere in a byte: the pixels
// that share a byte with the rectangle's first or last pixel keep theirs.
struct EdgeCase {
    ULONG bpp;
    RECT rect;
};

void PrintTo(const EdgeCase& c, std::ostream* os) {
    *os << c.bpp << " bits, " << c.rect.left << "," << c.rect.top << "," << c.rect.right << ","
        << c.rect.bottom;
}

class EdgeTest : public BmpFacility, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(EdgeTest, PixelsBesideTheRectangleInItsBytesStay) {
    const EdgeCase& c = GetParam();
    const FileForm form{"edges", c.bpp, 40, kRgb, {}, false, 0, true, 0, 40, c.bpp == 2 ? 4u : 0u};
    Picture picture = pictureOf(form, 13, 3);
    writeFile(dir.root() / "in.bmp", encodeFile(form, picture));
    const bmp::Status status =
        runJob(dir.ansi("in.bmp"), dir.ansi("out.bmp"), dir.ansi(), nullptr, &c.rect);
    ASSERT_FALSE(status.failed()) << status.step << " " << std::hex << status.code;
    EXPECT_EQ(differences(decodeWritten(readFile(dir.root() / "out.bmp")), form, picture, c.rect),
              "");
}

INSTANTIATE_TEST_SUITE_P(Rectangles, EdgeTest,
                         ::testing::Values(EdgeCase{4, {1, 0, 2, 3}}, EdgeCase{4, {2, 0, 3, 3}},
                                           EdgeCase{4, {1, 1, 4, 2}}, EdgeCase{4, {1, 0, 13, 3}},
                                           EdgeCase{4, {0, 0, 12, 3}}, EdgeCase{4, {11, 0, 13, 1}},
                                           EdgeCase{2, {1, 0, 2, 3}}, EdgeCase{2, {3, 0, 5, 3}},
                                           EdgeCase{2, {2, 0, 11, 3}}, EdgeCase{2, {5, 0, 13, 2}},
                                           EdgeCase{1, {7, 0, 9, 3}}));

// A large RLE image spans several blocks of the scratch frame buffer: they
// meet exactly, and the progress runs forward to the end.
TEST_F(BmpFacility, RleImageOfManyBlocks) {
    const FileForm form{"large RLE8", 8, 40, kRle8, {}};
    Picture picture = pictureOf(form, 2500, 4000); // 10 MB of pixels: three locks
    writeFile(dir.root() / "in.bmp", encodeFile(form, picture));
    ProgressSeen seen;
    DCallbackCascade progress;
    watchProgress(progress, seen);
    const RECT rect{100, 1000, 2400, 3500};
    bmp::Report report;
    const bmp::Status status =
        runJob(dir.ansi("in.bmp"), dir.ansi("out.bmp"), dir.ansi(), &report, &rect, &progress);
    ASSERT_FALSE(status.failed()) << status.step << " " << std::hex << status.code;
    EXPECT_FALSE(seen.backwards);
    EXPECT_EQ(seen.last, 3000u);
    EXPECT_LT(report.scratchRowsPerLock, 4000u);
    EXPECT_EQ(differences(decodeWritten(readFile(dir.root() / "out.bmp")), form, picture, rect),
              "");
}

} // namespace
