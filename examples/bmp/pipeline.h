// The work of bmp_invert, one docrt step per function:
//
//   openImage      DMappedFile (read-only) + GetReadBuffer for the headers
//   openScratch    _CheckPath, then a file-backed DMappedFrameBuffer
//   loadPixels     rows borrowed with GetReadBuffer, written through LockRect
//   Copy           DMappedFrameBuffer -> DMemFrameBuffer, with progress
//   invertRect     LockRect on the memory frame buffer
//   encodeImage    LockRow + Write into a DSizedMemoryBlock
//   saveFile       DMappedFile::CopyFrom of the encoded block
//
// run() strings them together under one DCallbackCascade, so a host sees one
// progress over the whole job. Every step returns a Status: what it was doing
// and the ECode that stopped it.
#pragma once

#include "bmp_format.h"
#include "host_os.h"

#include <docrt/docrt.h>

namespace bmp {

// Rows of every frame buffer here are padded to 4 bytes, as in a BMP file.
constexpr ULONG kRowAlign = 4;
// Bytes one lock of the scratch frame buffer should cover: only this much of
// the image is in memory at a time while it travels through the scratch file.
constexpr ULONG kScratchBudget = 64 * 1024;

// What a step was doing when it failed, and why. Stream results carry two
// codes: `code` is their high half, `cause` the low half when it is a code too
// (an operating-system failure next to the library's own, for example).
// `about` says which file or folder the step was working on.
enum class About { Input, Scratch, Output, Rectangle };

struct Status {
    const char* step = nullptr;
    ECode code = 0;
    ECode cause = 0;
    About about = About::Input;
    bool failed() const { return code != 0; }
};

inline Status ok() {
    return Status{};
}
inline Status failure(const char* step, ECode code, About about = About::Input) {
    return Status{step, code, 0, about};
}
inline Status streamFailure(const char* step, LONGLONG result, About about = About::Input) {
    const ECode cause = static_cast<ECode>(docrt::streamResultDetail(result));
    return Status{step, docrt::streamResultCode(result), docrt::isLibraryECode(cause) ? cause : 0,
                  about};
}

// ---- reading the image ------------------------------------------------------
// Opens the BMP file at `path` read-only as a mapped-file stream and reads its
// headers from the mapped view. The file stays open for loadPixels.
inline Status openImage(DMappedFile& file, const WCHAR* path, Info& info) {
    const LONGLONG opened = file.Create(path, OPEN_EXISTING, docrt::kStreamRead);
    if (docrt::streamFailed(opened)) {
        // The system cannot map an empty file; say so in the image's terms.
        if (docrt::streamResultCode(opened) == docrt::osErrorCode(ERROR_FILE_INVALID) &&
            static_cast<ECode>(docrt::streamResultDetail(opened)) == docrt::kFailIOCritical)
            return failure("opening the image", errorCode(kCodeEmpty));
        return streamFailure("opening the image", opened);
    }
    if (ECode code = readHeader(file, info)) return failure("reading the image headers", code);
    return ok();
}

// ---- the scratch frame buffer -----------------------------------------------
// Makes `scratch` a frame buffer backed by a new file in `folder`, after
// _CheckPath has confirmed that the folder can hold one.
inline Status openScratch(DMappedFrameBuffer& scratch, const WCHAR* folder) {
    if (ECode code = _CheckPath(folder, 0))
        return failure("checking the scratch folder", code, About::Scratch);
    // A new, empty file with a unique name; Init opens it again (truncating
    // it) and deletes it when the frame buffer is done.
    static const WCHAR kPrefix[] = {'b', 'm', 'p', 0};
    DStringW name;
    if (ECode code = host::createUniqueFile(folder, kPrefix, name))
        return failure("naming the scratch file", code, About::Scratch);
    if (ECode code = scratch.Init(name, kScratchBudget)) {
        host::removeFile(name);
        return failure("creating the scratch file", code, About::Scratch);
    }
    return ok();
}

// Puts the pixels of the image in `file` into `scratch`, top row first. The
// rows are borrowed straight from the file's mapped view and handed to the
// frame buffer as the buffer of a write lock (fbLockUserBuffer without
// fbLockRead: the frame buffer only reads from it), so they travel from the
// input file to the scratch file without another copy. A bottom-up file is
// handed over with a negative stride.
inline Status loadPixels(DMappedFile& file, const Info& info, DMappedFrameBuffer& scratch,
                         DCallback& progress) {
    const char* step = "loading the pixels";
    if (ECode code = scratch.InitStore(info.width, info.height, info.bpp, kRowAlign))
        return failure(step, code);
    // The view lends at most GetAvaibleSize bytes at a time: make room for a row.
    if (file.GetAvaibleSize() < info.fileStride) {
        const LONGLONG widened = file.SetAvaibleSize(info.fileStride);
        if (docrt::streamFailed(widened)) return streamFailure(step, widened);
    }
    ULONG rowsPerBlock = scratch.GetMaxRows(0);
    if (rowsPerBlock > file.GetAvaibleSize() / info.fileStride)
        rowsPerBlock = file.GetAvaibleSize() / info.fileStride;
    if (rowsPerBlock == 0) rowsPerBlock = 1;

    progress.Start(info.height, 1);
    for (ULONG top = 0; top < info.height;) {
        const ULONG rows = info.height - top < rowsPerBlock ? info.height - top : rowsPerBlock;
        // Image rows top .. top + rows - 1; in a bottom-up file they are the
        // stored rows height - top - rows .. height - top - 1, last one first.
        const ULONG firstStored = info.topDown ? top : info.height - top - rows;
        const LONGLONG offset = info.pixelOffset + LONGLONG{firstStored} * info.fileStride;
        const ULONG bytes = (rows - 1) * info.fileStride + info.lineBytes;
        LONGLONG result = 0;
        const BYTE* stored = file.GetReadBuffer(docrt::kSeekFromStart, offset, bytes, &result);
        if (stored == nullptr) return streamFailure(step, result);

        DBitsData block{};
        block.width = info.width;
        block.height = rows;
        const LONG stride = static_cast<LONG>(info.fileStride);
        block.stride = info.topDown ? stride : -stride;
        block.bits =
            const_cast<BYTE*>(info.topDown ? stored : stored + (rows - 1) * info.fileStride);
        const RECT rect{0, static_cast<LONG>(top), static_cast<LONG>(info.width),
                        static_cast<LONG>(top + rows)};
        if (ECode code = scratch.LockRect(rect, fbLockWrite | fbLockUserBuffer, block))
            return failure(step, code);
        // Unlocking a write lock stores the rows in the scratch file.
        if (ECode code = scratch.UnlockRect(block)) return failure(step, code);
        top += rows;
        progress.Tick(rows);
    }
    progress.Finish();
    return ok();
}

// ---- the operation ----------------------------------------------------------
// For each palette index, the index of the colour nearest to its inverse.
inline void inverseIndexes(const Info& info, BYTE (&map)[256]) {
    for (ULONG i = 0; i < 256; ++i) {
        map[i] = static_cast<BYTE>(i); // indexes outside the palette stay
        if (i >= info.paletteCount) continue;
        const Color& c = info.palette[i];
        LONG best = -1;
        for (ULONG j = 0; j < info.paletteCount; ++j) {
            const Color& d = info.palette[j];
            const LONG db = 255 - c.blue - d.blue, dg = 255 - c.green - d.green,
                       dr = 255 - c.red - d.red;
            const LONG distance = db * db + dg * dg + dr * dr;
            if (best < 0 || distance < best) {
                best = distance;
                map[i] = static_cast<BYTE>(j);
            }
        }
    }
}

// Inverts the colours inside `rect` of `image`: RGB pixels become 255 minus
// each channel (the fourth byte of 32-bit pixels stays), palette pixels take
// the palette colour nearest to their inverse. The lock hands out a pointer
// into the image's memory (or, for a 1-bit rectangle starting inside a byte, a
// realigned copy that UnlockRect merges back), so pixels are changed in place.
inline Status invertRect(DFrameBuffer& image, const Info& info, const RECT& rect,
                         DCallback& progress) {
    DBitsData pixels{};
    if (ECode code = image.LockRect(rect, fbLockRead | fbLockWrite, pixels))
        return failure("inverting the rectangle", code);
    BYTE map[256];
    inverseIndexes(info, map);
    progress.Start(pixels.height, 1);
    for (ULONG y = 0; y < pixels.height; ++y) {
        BYTE* row = pixels.bits + LONGLONG{pixels.stride} * y;
        for (ULONG x = 0; x < pixels.width; ++x) {
            switch (info.bpp) {
            case 1: {
                const BYTE bit = static_cast<BYTE>(0x80u >> (x & 7));
                const BYTE index = (row[x / 8] & bit) ? 1 : 0;
                row[x / 8] = static_cast<BYTE>(map[index] ? row[x / 8] | bit : row[x / 8] & ~bit);
                break;
            }
            case 8:
                row[x] = map[row[x]];
                break;
            default: { // 24 and 32 bits: blue, green, red (and a fourth byte)
                BYTE* p = row + x * (info.bpp / 8);
                p[0] = static_cast<BYTE>(255 - p[0]);
                p[1] = static_cast<BYTE>(255 - p[1]);
                p[2] = static_cast<BYTE>(255 - p[2]);
            }
            }
        }
        progress.Tick(1);
    }
    progress.Finish();
    if (ECode code = image.UnlockRect(pixels)) return failure("inverting the rectangle", code);
    return ok();
}

// ---- writing the result -----------------------------------------------------
// Encodes `image` as a BMP file (with `info`'s palette) in the memory stream
// `out`, rows locked one at a time for reading.
inline Status encodeImage(DFrameBuffer& image, const Info& info, bool topDown,
                          DSizedMemoryBlock& out, DCallback& progress) {
    const char* step = "encoding the image";
    LONGLONG result = out.Create(0, 0);
    if (docrt::streamFailed(result)) return streamFailure(step, result);
    Info format = info;
    format.width = image.GetWidth();
    format.height = image.GetHeight();
    format.bpp = image.GetBPP();
    result = writeHeader(out, format, topDown);
    if (docrt::streamFailed(result)) return streamFailure(step, result);

    static const BYTE kPadding[4] = {};
    const ULONG lineBytes = image.GetLineByteWidth();
    const ULONG padding = static_cast<ULONG>(strideOf(format.width, format.bpp)) - lineBytes;
    progress.Start(format.height, 1);
    for (ULONG i = 0; i < format.height; ++i) {
        const LONG y = static_cast<LONG>(topDown ? i : format.height - 1 - i);
        DBitsData rowLock{};
        LONG code = 0;
        const BYTE* row = image.LockRow(y, fbLockRead, rowLock, code);
        if (row == nullptr) return failure(step, code);
        result = out.Write(row, lineBytes);
        image.UnlockRow(rowLock);
        if (!docrt::streamFailed(result)) result = out.Write(kPadding, padding);
        if (docrt::streamFailed(result)) return streamFailure(step, result);
        progress.Tick(1);
    }
    progress.Finish();
    return ok();
}

// Writes the whole of `encoded` to a new file at `path` (replacing one that
// is there) through a writable mapped file. A file that could not be written
// completely is deleted again.
inline Status saveFile(ZQIO& encoded, const WCHAR* path) {
    const char* step = "writing the output file";
    DMappedFile file;
    LONGLONG result = file.Create(path, CREATE_ALWAYS, docrt::kStreamReadWrite);
    if (docrt::streamFailed(result)) return streamFailure(step, result, About::Output);
    result = file.CopyFrom(&encoded, docrt::kSeekFromStart, 0, encoded.GetDataSize());
    file.Close(); // cuts the file to the bytes written
    if (docrt::streamFailed(result)) {
        host::removeFile(path);
        return streamFailure(step, result, About::Output);
    }
    return ok();
}

// ---- the whole job ------------------------------------------------------------
struct Job {
    const WCHAR* input = nullptr;   // the BMP to read
    const WCHAR* output = nullptr;  // the BMP to write
    const WCHAR* scratch = nullptr; // folder of the scratch file
    bool wholeDefault = true;       // invert the middle of the image
    RECT rect{};                    // otherwise this rectangle (clipped)
};

// What a successful run did, for the summary.
struct Report {
    Info info;
    RECT inverted{};
    ULONG scratchRowsPerLock = 0;
    LONGLONG outputBytes = 0;
};

// The stages of run(), in the order the cascade drives them.
inline const char* const kStages[] = {"reading", "copying", "inverting", "writing"};
constexpr ULONG kStageCount = 4;

// The part of `a` that `b` covers (right and bottom exclusive) in `out`;
// false when they do not overlap.
inline bool intersect(const RECT& a, const RECT& b, RECT& out) {
    out.left = a.left > b.left ? a.left : b.left;
    out.top = a.top > b.top ? a.top : b.top;
    out.right = a.right < b.right ? a.right : b.right;
    out.bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
    if (out.left < out.right && out.top < out.bottom) return true;
    out = RECT{0, 0, 0, 0};
    return false;
}

// Reads job.input, inverts a rectangle and writes job.output. `progress`
// reports the four stages as one run of kStageCount * `units` units.
inline Status run(const Job& job, DCallbackCascade& progress, ULONG units, Report& report) {
    DMappedFrameBuffer scratch;
    Status status = openScratch(scratch, job.scratch);
    if (status.failed()) return status;
    {
        DMappedFile file;
        status = openImage(file, job.input, report.info);
        if (status.failed()) return status;
        // The rectangle, clipped to the image.
        const LONG w = static_cast<LONG>(report.info.width);
        const LONG h = static_cast<LONG>(report.info.height);
        const RECT frame{0, 0, w, h};
        const RECT middle{w / 4, h / 4, w - w / 4, h - h / 4};
        if (!intersect(frame, job.wholeDefault ? middle : job.rect, report.inverted))
            return failure("choosing the rectangle", docrt::kErrFBInvalidArgument,
                           About::Rectangle);
        // The work starts: from here on one progress covers it.
        progress.InitInternalCallBack(kStageCount, units);
        progress.CheckInternalCallBack(0);
        status = loadPixels(file, report.info, scratch, progress.internal);
        if (status.failed()) return status;
        // The input closes here, so the output may replace it.
    }
    report.scratchRowsPerLock = scratch.GetMaxRows(0);

    DMemFrameBuffer image;
    progress.CheckInternalCallBack(1);
    if (ECode code = image.Copy(&scratch, progress.internal, 1))
        return failure("copying into memory", code);

    progress.CheckInternalCallBack(2);
    status = invertRect(image, report.info, report.inverted, progress.internal);
    if (status.failed()) return status;

    DSizedMemoryBlock encoded;
    progress.CheckInternalCallBack(3);
    status = encodeImage(image, report.info, false, encoded, progress.internal);
    if (status.failed()) return status;
    status = saveFile(encoded, job.output);
    if (status.failed()) return status;
    report.outputBytes = encoded.GetDataSize();
    progress.FinishInternalCallBack();
    return ok();
}

} // namespace bmp
