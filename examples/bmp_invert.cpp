// bmp_invert: inverts the colours of a rectangle of a BMP image, the way a
// document or imaging host uses docrt.
//
//   bmp_invert [options] [INPUT.bmp [OUTPUT.bmp]]
//
// The image is opened read-only as a mapped file, its headers and rows are
// borrowed from the mapped view, the pixels go into a file-backed frame
// buffer in a scratch folder, are inverted there through rectangle locks
// piece by piece and read out of it straight into the mapped view of the
// output file. Only pieces of a few MiB are in memory at a time, whatever the
// image's size. The result is written to a new file beside the output that
// replaces it once complete, so a failure never costs the file that was
// there. One progress bar covers the whole run. Every failure is printed
// with the three texts of its result code and ends the program with a
// non-zero status:
//   1  the library or the system reported a failure (file missing, disk full ...)
//   2  the command line is wrong
//   3  the input is not a BMP image this program reads (or is too large for it)
//
// Without INPUT it writes a sample image, docrt-sample.bmp, into the current
// folder and processes that. The steps are in bmp/pipeline.h, the command
// line in bmp/command_line.h, the file format in bmp/bmp_format.h with its
// readers (bmp_header.h, bmp_masks.h, bmp_rle.h) and writer (bmp_write.h),
// the inversion in bmp/invert.h, the sample in bmp/sample_image.h, the few
// system calls of its own in bmp/host_os.h.
#include "bmp/command_line.h"
#include "bmp/pipeline.h"
#include "bmp/sample_image.h"

#include <docrt/docrt.h>

#include <cstdio>
#include <cstring>

namespace {

using bmp::kExitBadImage;
using bmp::kExitFailure;
using bmp::kExitOk;
using bmp::kExitUsage;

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

// The step, the texts of its codes, then in plain words what the numbers
// of a refusal are, or that a full disk stopped it.
int report(const bmp::Status& status, const char* subject) {
    std::fprintf(stderr, "bmp_invert: %s: %s failed\n", subject, status.step);
    describe(status.code);
    if (status.cause != 0) describe(status.cause);
    if (status.detail[0] != 0)
        std::fprintf(stderr, "  %s\n", status.detail);
    else if (bmp::isDiskFull(status.code) || bmp::isDiskFull(status.cause))
        std::fputs("  the disk may be full\n", stderr);
    if (status.about == bmp::About::Rectangle) return kExitUsage;
    return docrt::ecodeFacility(status.code) == bmp::kFacility ? kExitBadImage : kExitFailure;
}

// ---- the progress bar -------------------------------------------------------
// The host's progress function: the cascade calls it with the overall total
// (start), the overall position (progress) and at the end (finish); each
// stage is a slice of `units` of it. The bar gives each stage its share of
// the work (the run's report says it before the first event), so it moves at
// an even pace although the stages differ in size. The user value is the
// address of this state.
struct ProgressBar {
    ULONG total = 0;
    ULONG units = 1;
    const ULONG* share = nullptr; // per mille of the bar for each stage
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
    ULONG stage = value / bar.units;
    if (stage >= bmp::kStageCount) stage = bmp::kStageCount - 1;
    ULONGLONG perMille = 0;
    for (ULONG i = 0; i < stage; ++i)
        perMille += bar.share[i];
    perMille += ULONGLONG{value - stage * bar.units} * bar.share[stage] / bar.units;
    const LONG percent = static_cast<LONG>(perMille / 10);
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

// Writes the sample picture at `bpp` to `path`.
bmp::Status writeSample(const char* path, ULONG bpp) {
    DMemFrameBuffer image;
    bmp::Info info;
    if (ECode code = bmp::makeSample(image, bpp, info))
        return bmp::failure("drawing the sample", code);
    DCallback silent; // no function: no progress
    return bmp::saveImage(image, info, path, silent);
}

// An 8-bit string's text; an empty DString has none.
const char* text(const DString& s) {
    const char* p = s;
    return p != nullptr ? p : "";
}

} // namespace

int main(int argc, char** argv) {
    bmp::Options options;
    if (int status = bmp::parseOptions(argc, argv, options)) return status < 0 ? kExitOk : status;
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
    DString output;
    if (options.output ? output.Copy(options.output) < 0 : !bmp::defaultOutput(input, output)) {
        describe(docrt::kErrInsufficientMemory);
        return kExitFailure;
    }

    // The scratch folder: --scratch, or the system's temporary folder.
    DString scratch;
    if (options.scratch) {
        if (scratch.Copy(options.scratch) < 0) {
            describe(docrt::kErrInsufficientMemory);
            return kExitFailure;
        }
    } else if (!host::tempFolder(scratch)) {
        std::fprintf(stderr, "bmp_invert: the system's temporary folder is not available\n");
        describe(host::lastSystemCode());
        return kExitFailure;
    }

    bmp::Job job;
    job.input = input;
    job.output = text(output);
    job.scratch = text(scratch);
    job.wholeDefault = !options.haveRect;
    job.rect = options.rect;

    // One bar over the whole run: the cascade gives each stage 1000 units.
    bmp::Report result;
    ProgressBar bar;
    bar.units = 1000;
    bar.share = result.stageShare;
    DCallbackCascade progress;
    if (!options.quiet) progress.SetExtCallBack(drawProgress, reinterpret_cast<LONG_PTR>(&bar));
    const bmp::Status status = bmp::run(job, progress, bar.units, result);
    if (status.failed()) {
        if (bar.lineOpen) std::fputc('\n', stderr);
        const char* subject = job.input;
        if (status.about == bmp::About::Scratch) subject = job.scratch;
        if (status.about == bmp::About::Output) subject = job.output;
        if (status.about == bmp::About::Rectangle) subject = "--rect";
        return report(status, subject);
    }

    const bmp::Info& info = result.info;
    std::printf("read     %s: %lu x %lu, %lu bits per pixel, %s, %s, %lld bytes\n", job.input,
                static_cast<unsigned long>(info.width), static_cast<unsigned long>(info.height),
                static_cast<unsigned long>(info.bpp), bmp::compressionName(info),
                info.topDown ? "top-down" : "bottom-up", static_cast<long long>(info.fileSize));
    // RLE faults are clipped: the summary says what was left out.
    if (result.rle.cut)
        std::printf("note     the RLE stream ends early: the pixels it does not reach are 0\n");
    if (result.rle.dropped != 0)
        std::printf("note     the RLE stream sets %llu pixels outside the image: dropped\n",
                    static_cast<unsigned long long>(result.rle.dropped));
    std::printf("scratch  a frame buffer file in %s, %lu rows per lock\n", job.scratch,
                static_cast<unsigned long>(result.scratchRowsPerLock));
    std::printf("inverted the rectangle (%ld, %ld) - (%ld, %ld)\n",
                static_cast<long>(result.inverted.left), static_cast<long>(result.inverted.top),
                static_cast<long>(result.inverted.right),
                static_cast<long>(result.inverted.bottom));
    std::printf("wrote    %s: %lu bits per pixel, uncompressed, %lld bytes\n", job.output,
                static_cast<unsigned long>(bmp::outputForm(info).bpp),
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
