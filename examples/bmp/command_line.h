// The command line of bmp_invert: its options, their checks and the default
// output name. Paths stay the 8-bit text the command line gives (see
// host_os.h); they are only checked for being there and not empty.
#pragma once

#include "bmp_header.h"

#include <docrt/docrt.h>

#include <cstdio>
#include <cstring>

namespace bmp {

const char kUsage[] =
    "usage: bmp_invert [options] [INPUT.bmp [OUTPUT.bmp]]\n"
    "  Inverts a rectangle of INPUT into OUTPUT (default: INPUT with \"-inverted\"\n"
    "  before .bmp). Without INPUT, writes the sample image docrt-sample.bmp and\n"
    "  processes it.\n"
    "  INPUT: 1, 2, 4, 8, 16, 24 or 32 bits per pixel, bottom-up or top-down, with\n"
    "  a core, OS/2 2.x, info or V2 to V5 header; uncompressed, bit fields (any\n"
    "  contiguous masks) or RLE8/RLE4.\n"
    "  OUTPUT keeps the input's depth, palette and masks (an alpha mask in a V4 or\n"
    "  V5 header); it is always uncompressed: RLE images are written at their\n"
    "  depth without compression, 2-bit images with 4 bits per pixel.\n"
    "options:\n"
    "  --rect L,T,R,B   the rectangle, right and bottom exclusive, top row 0\n"
    "                   (default: the middle half of the image)\n"
    "  --scratch DIR    folder for the scratch file (default: the system's\n"
    "                   temporary folder)\n"
    "  --sample-bpp N   bit depth of the sample image: 1, 4, 8, 16, 24 or 32\n"
    "                   (default 24)\n"
    "  --quiet          no progress bar\n"
    "  --help           this text\n";

enum ExitStatus { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitBadImage = 3 };

// A whole decimal number with a2int, which reports how many characters it
// consumed: false when there is anything else in `text`.
inline bool parseNumber(const char* text, LONG& value, char end = '\0', LONG* used = nullptr) {
    LONG consumed = 0;
    value = a2int(text, -1, &consumed);
    if (consumed <= 0 || text[consumed] != end) return false;
    if (used) *used = consumed;
    return true;
}

// "L,T,R,B".
inline bool parseRect(const char* text, RECT& rect) {
    LONG* fields[4] = {&rect.left, &rect.top, &rect.right, &rect.bottom};
    for (int i = 0; i < 4; ++i) {
        LONG consumed = 0;
        if (!parseNumber(text, *fields[i], i < 3 ? ',' : '\0', &consumed)) return false;
        text += consumed + (i < 3 ? 1 : 0);
    }
    return rect.left < rect.right && rect.top < rect.bottom;
}

struct Options {
    const char* input = nullptr;
    const char* output = nullptr;
    const char* scratch = nullptr;
    bool haveRect = false;
    RECT rect{};
    ULONG sampleBpp = 24;
    bool quiet = false;
};

// 0 when the options are usable, -1 after --help, otherwise the exit status;
// the complaint goes to stderr. Every path must be non-empty: an empty one
// names nothing, and the system would read it as some folder of its own.
inline int parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(arg, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return -1;
        } else if (std::strcmp(arg, "--quiet") == 0) {
            options.quiet = true;
        } else if (std::strcmp(arg, "--scratch") == 0 && hasValue) {
            options.scratch = argv[++i];
            if (*options.scratch == '\0') {
                std::fputs("bmp_invert: --scratch wants a folder, not an empty name\n", stderr);
                return kExitUsage;
            }
        } else if (std::strcmp(arg, "--rect") == 0 && hasValue) {
            options.haveRect = parseRect(argv[++i], options.rect);
            if (!options.haveRect) {
                std::fputs("bmp_invert: --rect wants L,T,R,B with L < R and T < B\n", stderr);
                return kExitUsage;
            }
        } else if (std::strcmp(arg, "--sample-bpp") == 0 && hasValue) {
            LONG bpp = 0;
            // The sample is written in the output's forms, which have no 2 bits.
            if (!parseNumber(argv[++i], bpp) || bpp <= 0 || bpp == 2 ||
                !knownDepth(static_cast<ULONG>(bpp))) {
                std::fputs("bmp_invert: --sample-bpp wants 1, 4, 8, 16, 24 or 32\n", stderr);
                return kExitUsage;
            }
            options.sampleBpp = static_cast<ULONG>(bpp);
        } else if (arg[0] == '-' && arg[1] == '-') {
            std::fprintf(stderr, "bmp_invert: unknown or incomplete option %s\n%s", arg, kUsage);
            return kExitUsage;
        } else if (options.output) {
            std::fprintf(stderr, "bmp_invert: too many arguments\n%s", kUsage);
            return kExitUsage;
        } else if (*arg == '\0') {
            std::fprintf(stderr, "bmp_invert: the %s file's name is empty\n",
                         options.input ? "output" : "input");
            return kExitUsage;
        } else if (!options.input) {
            options.input = arg;
        } else {
            options.output = arg;
        }
    }
    return 0;
}

// OUTPUT by default: INPUT with "-inverted" before a final ".bmp". False
// when there is no memory for the name.
inline bool defaultOutput(const char* input, DString& output) {
    const size_t n = std::strlen(input);
    const bool bmpSuffix = n >= 4 && (std::strcmp(input + n - 4, ".bmp") == 0 ||
                                      std::strcmp(input + n - 4, ".BMP") == 0);
    return output.Copy(input, static_cast<LONG>(bmpSuffix ? n - 4 : n)) >= 0 &&
           output.Append("-inverted.bmp", -1) >= 0;
}

} // namespace bmp
