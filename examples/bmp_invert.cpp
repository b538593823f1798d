// bmp_invert: inverts the colours of a rectangle of a BMP image, the way a
// document or imaging host uses docrt.
//
//   bmp_invert [options] [INPUT.bmp [OUTPUT.bmp]]
//
// The image is opened read-only as a mapped file, its headers and rows are
// borrowed from the mapped view, the pixels go into a file-backed frame
// buffer in a scratch folder (only a few rows are in memory at a time), are
// copied into a memory frame buffer with progress, inverted through a
// rectangle lock and written out through an in-memory stream copied into a
// mapped file. One progress bar covers the whole run. Every failure is printed
// with the three texts of its result code and ends the program with a
// non-zero status:
//   1  the library or the system reported a failure (file missing, disk full ...)
//   2  the command line is wrong
//   3  the input is not a BMP image this program reads
//
// Without INPUT it writes a sample image, docrt-sample.bmp, into the current
// folder and processes that. The steps are in bmp/pipeline.h, the file
// format in bmp/bmp_format.h, the sample in bmp/sample_image.h.
#include "bmp/pipeline.h"
#include "bmp/sample_image.h"

#include <docrt/docrt.h>

#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] =
    "usage: bmp_invert [options] [INPUT.bmp [OUTPUT.bmp]]\n"
    "  Inverts a rectangle of INPUT (1, 8, 24 or 32 bits per pixel) into OUTPUT\n"
    "  (default: INPUT with \"-inverted\" before .bmp). Without INPUT, writes the\n"
    "  sample image docrt-sample.bmp and processes it.\n"
    "options:\n"
    "  --rect L,T,R,B   the rectangle, right and bottom exclusive, top row 0\n"
    "                   (default: the middle half of the image)\n"
    "  --scratch DIR    folder for the scratch file (default: the system's\n"
    "                   temporary folder)\n"
    "  --sample-bpp N   bit depth of the sample image: 1, 8, 24 or 32 (default 24)\n"
    "  --quiet          no progress bar\n"
    "  --help           this text\n";

enum ExitStatus { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitBadImage = 3 };

// ---- error texts ----------------------------------------------------------
// FormatError gives three texts for any ECode: its severity, its facility and
// its message. The system's messages may end in a line break; it is cut off.
void describe(ECode code) {
    char severity[16], facility[64], message[256];
    FormatError(code, errLookupSeverity, severity, sizeof severity);
    if (FormatError(code, errLookupFacility, facility, sizeof facility) <= 0)
        std::strcpy(facility, "unknown facility");
    if (FormatError(code, errLookupMessage, message, sizeof message) <= 0)
        std::strcpy(message, "no description");
    for (size_t n = std::strlen(message);
         n > 0 && (message[n - 1] == '\n' || message[n - 1] == '\r' || message[n - 1] == ' ' ||
                   message[n - 1] == '.');)
        message[--n] = 0;
    std::fprintf(stderr, "  %s, %s: %s (0x%08lX)\n", severity, facility, message,
                 static_cast<unsigned long>(static_cast<ULONG>(code)));
}

int report(const bmp::Status& status, const char* subject) {
    std::fprintf(stderr, "bmp_invert: %s: %s failed\n", subject, status.step);
    describe(status.code);
    if (status.cause != 0) describe(status.cause);
    if (status.about == bmp::About::Rectangle) return kExitUsage;
    return docrt::ecodeFacility(status.code) == bmp::kFacility ? kExitBadImage : kExitFailure;
}

// ---- the progress bar -------------------------------------------------------
// The host's progress function: the cascade calls it with the overall total
// (start), the overall position (progress) and at the end (finish). The user
// value is the address of this state.
struct ProgressBar {
    ULONG total = 0;
    ULONG units = 1;
    LONG shownPercent = -1;
    ULONG shownStage = 0;
    bool lineOpen = false; // the bar's line still wants its line break
};

LONG drawProgress(ULONG event, ULONG value, LONG_PTR user) {
    ProgressBar& bar = *reinterpret_cast<ProgressBar*>(user);
    if (event == docrt::kProgressStart) {
        bar.total = value;
        bar.shownPercent = -1;
        value = 0;
    }
    if (bar.total == 0) return 1;
    if (value > bar.total) value = bar.total;
    const LONG percent = static_cast<LONG>(static_cast<ULONGLONG>(value) * 100 / bar.total);
    ULONG stage = value / bar.units;
    if (stage >= bmp::kStageCount) stage = bmp::kStageCount - 1;
    if (percent != bar.shownPercent || stage != bar.shownStage) {
        char cells[41];
        for (int i = 0; i < 40; ++i)
            cells[i] = i < percent * 40 / 100 ? '#' : '.';
        cells[40] = 0;
        std::fprintf(stderr, "\r  [%s] %3ld%%  %-10s", cells, static_cast<long>(percent),
                     bmp::kStages[stage]);
        std::fflush(stderr);
        bar.shownPercent = percent;
        bar.shownStage = stage;
        bar.lineOpen = true;
    }
    if (event == docrt::kProgressFinish && bar.lineOpen) {
        std::fputc('\n', stderr);
        bar.lineOpen = false;
    }
    return 1; // go on (nothing in the library stops on it anyway)
}

// ---- command line -------------------------------------------------------------
// Paths reach the library as 16-bit text. Text that is valid UTF-8 (what Linux
// shells pass) is decoded as UTF-8; any other text is taken in the ANSI code
// page, as Windows passes it. Pure ASCII reads the same either way.
bool isUtf8(const unsigned char* s) {
    while (*s) {
        const int extra = *s < 0x80 ? 0 : (*s & 0xE0) == 0xC0 ? 1 : (*s & 0xF0) == 0xE0 ? 2 : -1;
        if (extra < 0) return false;
        for (int i = 1; i <= extra; ++i)
            if ((s[i] & 0xC0) != 0x80) return false;
        s += extra + 1;
    }
    return true;
}

DStringW widen(const char* text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    if (!isUtf8(bytes)) return DStringW(text);
    DStringW wide;
    const LONG units = UTF8toUnicode(bytes, -1, nullptr, 0);
    if (units > 0 && wide.SetLength(units) == 0) UTF8toUnicode(bytes, -1, wide, units);
    return wide;
}

// "L,T,R,B" with a2int, which reports how many characters it consumed.
bool parseRect(const char* text, RECT& rect) {
    LONG* fields[4] = {&rect.left, &rect.top, &rect.right, &rect.bottom};
    for (int i = 0; i < 4; ++i) {
        LONG consumed = 0;
        *fields[i] = a2int(text, -1, &consumed);
        if (consumed <= 0) return false;
        text += consumed;
        if (*text != (i < 3 ? ',' : '\0')) return false;
        if (i < 3) ++text;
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

// 0 when the options are usable, otherwise the exit status.
int parseOptions(int argc, char** argv, Options& options) {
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
        } else if (std::strcmp(arg, "--rect") == 0 && hasValue) {
            options.haveRect = parseRect(argv[++i], options.rect);
            if (!options.haveRect) {
                std::fprintf(stderr, "bmp_invert: --rect wants L,T,R,B with L < R and T < B\n");
                return kExitUsage;
            }
        } else if (std::strcmp(arg, "--sample-bpp") == 0 && hasValue) {
            options.sampleBpp = static_cast<ULONG>(a2int(argv[++i], -1, nullptr));
            if (options.sampleBpp != 1 && options.sampleBpp != 8 && options.sampleBpp != 24 &&
                options.sampleBpp != 32) {
                std::fprintf(stderr, "bmp_invert: --sample-bpp wants 1, 8, 24 or 32\n");
                return kExitUsage;
            }
        } else if (arg[0] == '-' && arg[1] == '-') {
            std::fprintf(stderr, "bmp_invert: unknown or incomplete option %s\n%s", arg, kUsage);
            return kExitUsage;
        } else if (!options.input) {
            options.input = arg;
        } else if (!options.output) {
            options.output = arg;
        } else {
            std::fprintf(stderr, "bmp_invert: too many arguments\n%s", kUsage);
            return kExitUsage;
        }
    }
    return 0;
}

// OUTPUT by default: INPUT with "-inverted" before a final ".bmp".
DString defaultOutput(const char* input) {
    DString name(input);
    const ULONG n = name.GetLength();
    const bool bmpSuffix = n >= 4 && (std::strcmp(input + n - 4, ".bmp") == 0 ||
                                      std::strcmp(input + n - 4, ".BMP") == 0);
    DString output(input, static_cast<LONG>(bmpSuffix ? n - 4 : n));
    output.Append("-inverted.bmp", -1);
    return output;
}

// Writes the sample picture at `bpp` to `path`.
bmp::Status writeSample(const char* path, ULONG bpp) {
    DMemFrameBuffer image;
    bmp::Info info;
    if (ECode code = bmp::makeSample(image, bpp, info))
        return bmp::failure("drawing the sample", code);
    DSizedMemoryBlock encoded;
    DCallback silent; // no function: no progress
    bmp::Status status = bmp::encodeImage(image, info, false, encoded, silent);
    if (status.failed()) return status;
    return bmp::saveFile(encoded, widen(path));
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (int status = parseOptions(argc, argv, options)) return status < 0 ? kExitOk : status;
    bmp::registerFacility();

    const char* input = options.input;
    if (input == nullptr) {
        input = "docrt-sample.bmp";
        const bmp::Status status = writeSample(input, options.sampleBpp);
        if (status.failed()) return report(status, input);
        std::printf("wrote the sample image %s (%lu x %lu, %lu bits per pixel)\n", input,
                    static_cast<unsigned long>(bmp::kSampleWidth),
                    static_cast<unsigned long>(bmp::kSampleHeight),
                    static_cast<unsigned long>(options.sampleBpp));
    }
    const DString output = options.output ? DString(options.output) : defaultOutput(input);

    // The scratch folder: --scratch, or the system's temporary folder.
    DStringW scratch;
    if (options.scratch) {
        scratch = widen(options.scratch);
    } else {
        if (!host::tempFolder(scratch)) {
            std::fprintf(stderr, "bmp_invert: the system's temporary folder is not available\n");
            describe(host::lastSystemCode());
            return kExitFailure;
        }
    }

    const DStringW inputPath = widen(input), outputPath = widen(output);
    bmp::Job job;
    job.input = inputPath;
    job.output = outputPath;
    job.scratch = scratch;
    job.wholeDefault = !options.haveRect;
    job.rect = options.rect;

    // One bar over the whole run: the cascade gives each stage 1000 units.
    ProgressBar bar;
    bar.units = 1000;
    DCallbackCascade progress;
    if (!options.quiet) progress.SetExtCallBack(drawProgress, reinterpret_cast<LONG_PTR>(&bar));
    bmp::Report result;
    const bmp::Status status = bmp::run(job, progress, bar.units, result);
    const DString scratchText(static_cast<const DStringW*>(&scratch));
    if (status.failed()) {
        if (bar.lineOpen) std::fputc('\n', stderr);
        const char* subject = input;
        if (status.about == bmp::About::Scratch) subject = scratchText;
        if (status.about == bmp::About::Output) subject = output;
        if (status.about == bmp::About::Rectangle) subject = "--rect";
        return report(status, subject);
    }

    const bmp::Info& info = result.info;
    std::printf("read     %s: %lu x %lu, %lu bits per pixel, %s, %lld bytes\n", input,
                static_cast<unsigned long>(info.width), static_cast<unsigned long>(info.height),
                static_cast<unsigned long>(info.bpp), info.topDown ? "top-down" : "bottom-up",
                static_cast<long long>(info.fileSize));
    std::printf("scratch  a frame buffer file in %s, %lu rows per lock\n",
                static_cast<const char*>(scratchText),
                static_cast<unsigned long>(result.scratchRowsPerLock));
    std::printf("inverted the rectangle (%ld, %ld) - (%ld, %ld)\n",
                static_cast<long>(result.inverted.left), static_cast<long>(result.inverted.top),
                static_cast<long>(result.inverted.right),
                static_cast<long>(result.inverted.bottom));
    std::printf("wrote    %s: %lld bytes\n", static_cast<const char*>(output),
                static_cast<long long>(result.outputBytes));
    // What the library's load-time probe found (the mapped views above
    // started at multiples of its allocation granularity).
    std::printf("platform cpu family %ld model %ld, capabilities 0x%03lX (SSE %s, SSE2 %s); "
                "OS %lu.%lu build %lu, platform %lu, granularity %ld\n",
                static_cast<long>(cpu_family), static_cast<long>(cpu_model),
                static_cast<unsigned long>(cpu_capabilities),
                (cpu_capabilities & docrt::kCpuHasSse) ? "yes" : "no",
                (cpu_capabilities & docrt::kCpuHasSse2) ? "yes" : "no",
                static_cast<unsigned long>(os_ver.dwMajorVersion),
                static_cast<unsigned long>(os_ver.dwMinorVersion),
                static_cast<unsigned long>(os_ver.dwBuildNumber),
                static_cast<unsigned long>(os_ver.dwPlatformId),
                static_cast<long>(os_AllocationGranuality));
    return kExitOk;
}
