// The work of bmp_invert, one docrt step per function:
//
//   openImage      DMappedFile (read-only) + GetReadBuffer for the headers
//   createOutput   a new file beside the output, a writable DMappedFile grown
//                  at once to the result's size (SetNewSize), the header
//   openScratch    _CheckPath and the folder's free space, then a
//                  file-backed DMappedFrameBuffer
//   loadPixels     rows borrowed with GetReadBuffer, written through LockRect;
//                  RLE streams decoded block by block into the locks
//   invertRect     LockRect of the scratch frame buffer, piece by piece, into
//                  one buffer from AllocTempBuf (invert.h)
//   writePixels    rows read with LockRect straight into the output's mapped
//                  view (GetWriteBuffer)
//   commitOutput   Close, then the new file replaces the output in one step
//
// The image is never in memory whole: every step works in pieces of about
// kPieceBytes (a lock of the scratch frame buffer, a view of the input or the
// output), so a run needs a few of those whatever the image's size. Whatever
// fails, the existing output is left as it was: the result goes to a new
// file that replaces the output only once all of it is written and closed,
// and is removed on any failure.
//
// run() strings the steps together under one DCallbackCascade, so a host sees
// one progress over the whole job. Every step returns a Status: what it was
// doing and the ECode that stopped it.
#pragma once

#include "bmp_header.h"
#include "bmp_rle.h"
#include "bmp_write.h"
#include "host_os.h"
#include "invert.h"
#include "status.h"

#include <docrt/docrt.h>

namespace bmp {

// Rows of every frame buffer here are padded to 4 bytes, as in a BMP file.
constexpr ULONG kRowAlign = 4;
// Bytes one piece of the work covers: the lock budget of the scratch frame
// buffer and the available size of the input's and the output's views. The
// widest row (kMaxSide pixels of 32 bits, 256 KiB) fits one piece.
constexpr ULONG kPieceBytes = 4 * 1024 * 1024;

// Bytes of the rows of the scratch frame buffer for an image of `info`'s size.
inline ULONGLONG storeBytesOf(const Info& info) {
    return strideOf(info.width, info.bpp) * info.height;
}
// A BMP file keeps its size, and that of its pixels, in 32 bits.
constexpr ULONGLONG kMaxFileBytes = 0xFFFFFFFFu;

// ---- reading the image ------------------------------------------------------
// Opens the BMP file at `path` read-only as a mapped-file stream and reads its
// headers from the mapped view. The file stays open for loadPixels.
inline Status openImage(DMappedFile& file, const char* path, Info& info) {
    // A device, pipe or socket has no size to map (it would read as empty)
    // and may never end: refused before it is opened.
    if (host::kindOf(path) == host::Kind::Other)
        return failure("opening the image", errorCode(kCodeNotRegularFile));
    const LONGLONG opened = file.Create(path, OPEN_EXISTING, docrt::kStreamRead);
    if (docrt::streamFailed(opened)) {
        // The system cannot map an empty file; say so in the image's terms.
        if (docrt::streamResultCode(opened) == docrt::osErrorCode(ERROR_FILE_INVALID) &&
            static_cast<ECode>(docrt::streamResultDetail(opened)) == docrt::kFailIOCritical)
            return failure("opening the image", errorCode(kCodeEmpty));
        return streamFailure("opening the image", opened);
    }
    if (ECode code = readHeader(file, info)) {
        Status status = failure("reading the image headers", code);
        if (code >= errorCode(kCodeMaskZero) && code <= errorCode(kCodeMaskOverlap))
            describeMasks(info.masks, status.detail, sizeof status.detail);
        return status;
    }
    return ok();
}

// ---- the output file ----------------------------------------------------------
// The result while it is written: a new file in the output's folder, which
// replaces the output only in commitOutput. Until then (and on any failure)
// going out of scope closes it and removes it again; the output itself is
// never opened.
struct PendingOutput {
    DMappedFile file;
    DString temp;   // the new file's path; empty once it is moved or removed
    DString target; // the output's path (a symbolic link's target)
    ULONGLONG bytes = 0;
    LONGLONG pixelOffset = 0; // where the rows start in the file

    PendingOutput() = default;
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    ~PendingOutput() { discard(); }
    void discard() {
        file.Close();
        if (temp.GetLength() > 0) host::removeFile(temp);
        temp.Empty();
    }
};

// Makes the new file for a BMP of `info`'s geometry and form beside `path`,
// grows it to the whole result at once, so that a disk without room for it
// stops the job before any work, and writes the header.
inline Status createOutput(PendingOutput& out, const char* path, const Info& info) {
    const char* step = "creating the output file";
    out.bytes = outputBytes(info);
    out.pixelOffset = headerBytes(outputForm(info));
    if (out.bytes > kMaxFileBytes)
        return sizeFailure(step, errorCode(kCodeTooLarge), About::Output, "the output file",
                           out.bytes, kMaxFileBytes, "a BMP file holds at most");
    if (!host::resolveOutput(path, out.target)) return failure(step, docrt::kErrInsufficientMemory);
    if (ECode code = host::checkReplaceable(out.target)) return failure(step, code, About::Output);
    DString folder;
    if (!host::folderOf(out.target, folder)) return failure(step, docrt::kErrInsufficientMemory);
    if (ECode code = host::createUniqueFile(folder, "bmp", out.temp))
        return failure(step, code, About::Output);
    LONGLONG result =
        out.file.Create(static_cast<const char*>(out.temp), OPEN_EXISTING, docrt::kStreamReadWrite);
    if (docrt::streamFailed(result)) return streamFailure(step, result, About::Output);
    // A writable mapping reserves the file's blocks on disk: from here on the
    // result has its room.
    result = out.file.SetNewSize(static_cast<LONGLONG>(out.bytes));
    if (docrt::streamFailed(result))
        return streamFailure("making room for the output file", result, About::Output);
    result = out.file.SetAvaibleSize(kPieceBytes);
    if (!docrt::streamFailed(result)) result = out.file.Seek(docrt::kSeekFromStart, 0);
    if (!docrt::streamFailed(result)) result = writeHeader(out.file, info, false);
    if (docrt::streamFailed(result)) return streamFailure(step, result, About::Output);
    return ok();
}

// Closes the new file, checks that it holds the whole result and moves it
// over the output.
inline Status commitOutput(PendingOutput& out) {
    const char* step = "replacing the output file";
    out.file.Close(); // cuts the file to the result's size
    ULONGLONG size = 0;
    if (!host::fileSize(out.temp, size))
        return failure(step, host::lastSystemCode(), About::Output);
    if (size != out.bytes)
        return sizeFailure(step, docrt::osErrorCode(ERROR_WRITE_FAULT), About::Output,
                           "the output file", out.bytes, size, "it holds");
    if (ECode code = host::replaceFile(out.temp, out.target))
        return failure(step, code, About::Output);
    out.temp.Empty();
    return ok();
}

// ---- the scratch frame buffer -----------------------------------------------
// Makes `scratch` a frame buffer backed by a new file in `folder` for an
// image of `info`'s geometry, after _CheckPath has confirmed that the folder
// can hold one and the disk has room for all its rows (where the system can
// tell).
inline Status openScratch(DMappedFrameBuffer& scratch, const char* folder, const Info& info) {
    const char* step = "checking the scratch folder";
    // The frame buffer names its file in 16 bits.
    DStringW wide;
    if (!host::toWide(folder, wide))
        return failure(step, docrt::osErrorCode(ERROR_NO_UNICODE_TRANSLATION), About::Scratch);
    if (ECode code = _CheckPath(static_cast<const WCHAR*>(wide), 0))
        return failure(step, code, About::Scratch);
    ULONGLONG room = 0;
    if (host::freeSpace(folder, room) && room < storeBytesOf(info))
        return sizeFailure(step, docrt::osErrorCode(ERROR_DISK_FULL), About::Scratch,
                           "the scratch file", storeBytesOf(info), room, "the disk has");
    // A new, empty file with a unique name; Init opens it again (truncating
    // it) and deletes it when the frame buffer is done.
    step = "creating the scratch file";
    DString name;
    if (ECode code = host::createUniqueFile(folder, "bmp", name))
        return failure(step, code, About::Scratch);
    ECode code = host::toWide(name, wide) ? 0 : docrt::kErrInsufficientMemory;
    if (code == 0) code = scratch.Init(wide, kPieceBytes);
    if (code == 0) code = scratch.InitStore(info.width, info.height, info.bpp, kRowAlign);
    if (code != 0) {
        // Init may have failed before it took the file over.
        if (scratch.GetFileNameW().GetLength() == 0) host::removeFile(name);
        return failure(step, code, About::Scratch);
    }
    return ok();
}

// Puts the rows of the uncompressed image in `file` into `scratch`, top row
// first. The rows are borrowed straight from the file's mapped view and
// handed to the frame buffer as the buffer of a write lock (fbLockUserBuffer
// without fbLockRead: the frame buffer only reads from it), so they travel
// from the input file to the scratch file without another copy. A bottom-up
// file is handed over with a negative stride.
inline Status loadRows(ZQIO& file, const Info& info, DFrameBuffer& scratch, DCallback& progress) {
    const char* step = "loading the pixels";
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
            return failure(step, code, About::Scratch);
        // Unlocking a write lock stores the rows in the scratch file.
        if (ECode code = scratch.UnlockRect(block)) return failure(step, code, About::Scratch);
        top += rows;
        progress.Tick(rows);
    }
    progress.Finish();
    return ok();
}

// Decodes the RLE stream of the image in `file` into `scratch`, one block of
// rows at a time: the stream stores the bottom row first, so the blocks go up
// from the bottom of the frame buffer. Each block is a write lock whose
// buffer (one from AllocTempBuf for every lock, or the store itself in
// memory) the decoder fills; every row is written, those the stream skips as
// zeros. Only the block and one view of the stream are in memory at a time.
inline Status loadRle(ZQIO& file, const Info& info, DFrameBuffer& scratch, DCallback& progress,
                      RleReport& report) {
    const char* step = "decoding the RLE pixels";
    ULONG rowsPerBlock = scratch.GetMaxRows(0);
    if (rowsPerBlock == 0) rowsPerBlock = 1;
    if (rowsPerBlock > info.height) rowsPerBlock = info.height;
    DBitsData buffer{};
    const LONG userBuffer = scratch.AllocTempBuf(buffer, info.width, rowsPerBlock);
    if (userBuffer < 0) return failure(step, userBuffer);

    ByteReader stream(file, info.pixelOffset, info.fileSize);
    RleDecoder decoder(info.width, info.height, info.bpp);
    Status status = ok();
    progress.Start(info.height, 1);
    for (ULONG done = 0; done < info.height;) {
        const ULONG rows = info.height - done < rowsPerBlock ? info.height - done : rowsPerBlock;
        // Stored rows done .. done + rows - 1 are image rows
        // height - done - rows .. height - done - 1, the last one first.
        const RECT rect{0, static_cast<LONG>(info.height - done - rows),
                        static_cast<LONG>(info.width), static_cast<LONG>(info.height - done)};
        DBitsData block = buffer;
        if (ECode code = scratch.LockRect(rect, fbLockWrite | userBuffer, block)) {
            status = failure(step, code, About::Scratch);
            break;
        }
        const ECode decoded = decoder.decodeRows(
            stream, block.bits + LONGLONG{block.stride} * (rows - 1), -block.stride, rows);
        const ECode unlocked = scratch.UnlockRect(block);
        if (decoded != 0) {
            status = failure(step, decoded);
            break;
        }
        if (unlocked != 0) {
            status = failure(step, unlocked, About::Scratch);
            break;
        }
        done += rows;
        progress.Tick(rows);
    }
    progress.Finish();
    scratch.FreeTempBuf(buffer, static_cast<ULONG>(userBuffer));
    report = decoder.report();
    return status;
}

// Puts the pixels of the image in `file` into `scratch`; `rle` receives what
// the decoding of an RLE stream met.
inline Status loadPixels(ZQIO& file, const Info& info, DFrameBuffer& scratch, DCallback& progress,
                         RleReport& rle) {
    // The view lends at most GetAvaibleSize bytes at a time: a piece.
    if (file.GetAvaibleSize() < kPieceBytes) {
        const LONGLONG widened = file.SetAvaibleSize(kPieceBytes);
        if (docrt::streamFailed(widened)) return streamFailure("loading the pixels", widened);
    }
    if (isRle(info)) return loadRle(file, info, scratch, progress, rle);
    return loadRows(file, info, scratch, progress);
}

// ---- writing the result -----------------------------------------------------
// One row of 2-bit pixels as 4-bit ones, with the same indexes.
inline void widenRow(const BYTE* from, BYTE* to, ULONG width) {
    for (ULONG x = 0; x < width; x += 2) {
        const ULONG high = (from[x / 4] >> (6 - 2 * (x % 4))) & 3u;
        const ULONG low = x + 1 < width ? (from[(x + 1) / 4] >> (4 - 2 * (x % 4))) & 3u : 0;
        to[x / 2] = static_cast<BYTE>(high << 4 | low);
    }
}

// Writes the rows of `image` at `pixelOffset` of `out`, the output made by
// createOutput, with `bpp` bits per pixel, bottom-up as BMP stores them. At
// the image's own depth each block of rows is locked for reading with the
// output's mapped view as the lock's buffer (fbLockUserBuffer, negative
// stride), so the rows go from the frame buffer's store straight into the
// file. 2-bit rows written at 4 bits are read into one buffer from
// AllocTempBuf (or straight from a memory store) and widened into the view.
// The padding of each row is the file's zeros.
inline Status writePixels(DFrameBuffer& image, ZQIO& out, LONGLONG pixelOffset, ULONG bpp,
                          DCallback& progress) {
    const char* step = "writing the output file";
    const ULONG width = image.GetWidth(), height = image.GetHeight();
    const bool widen = bpp != image.GetBPP();
    const ULONG stride = static_cast<ULONG>(strideOf(width, bpp));
    ULONG rowsPerBlock = image.GetMaxRows(0);
    if (rowsPerBlock > out.GetAvaibleSize() / stride) rowsPerBlock = out.GetAvaibleSize() / stride;
    if (rowsPerBlock == 0) rowsPerBlock = 1;
    if (rowsPerBlock > height) rowsPerBlock = height;
    DBitsData buffer{};
    const LONG userBuffer = widen ? image.AllocTempBuf(buffer, width, rowsPerBlock) : 0;
    if (userBuffer < 0) return failure(step, userBuffer);

    Status status = ok();
    progress.Start(height, 1);
    for (ULONG top = 0; top < height;) {
        const ULONG rows = height - top < rowsPerBlock ? height - top : rowsPerBlock;
        const LONGLONG offset = pixelOffset + LONGLONG{height - top - rows} * stride;
        LONGLONG result = 0;
        BYTE* view = out.GetWriteBuffer(docrt::kSeekFromStart, offset, rows * stride, &result);
        if (view == nullptr) {
            status = streamFailure(step, result, About::Output);
            break;
        }
        const RECT rect{0, static_cast<LONG>(top), static_cast<LONG>(width),
                        static_cast<LONG>(top + rows)};
        DBitsData block = buffer;
        ECode code;
        if (widen) {
            code = image.LockRect(rect, fbLockRead | userBuffer, block);
            for (ULONG r = 0; code == 0 && r < rows; ++r)
                widenRow(block.bits + LONGLONG{block.stride} * r, view + (rows - 1 - r) * stride,
                         width);
        } else {
            block.width = width;
            block.height = rows;
            block.stride = -static_cast<LONG>(stride);
            block.bits = view + (rows - 1) * stride;
            code = image.LockRect(rect, fbLockRead | fbLockUserBuffer, block);
        }
        const ECode unlocked = image.UnlockRect(block);
        if (code == 0) code = unlocked;
        if (code != 0) {
            status = failure(step, code, About::Scratch);
            break;
        }
        top += rows;
        progress.Tick(rows);
    }
    progress.Finish();
    image.FreeTempBuf(buffer, static_cast<ULONG>(userBuffer));
    return status;
}

// Writes `image` (with `info`'s palette) as a BMP file at `path`, replacing
// a file that is there only once the whole result is written.
inline Status saveImage(DFrameBuffer& image, const Info& info, const char* path,
                        DCallback& progress) {
    PendingOutput out;
    Status status = createOutput(out, path, info);
    if (!status.failed())
        status = writePixels(image, out.file, out.pixelOffset, outputForm(info).bpp, progress);
    if (!status.failed()) status = commitOutput(out);
    return status;
}

// ---- the whole job ------------------------------------------------------------
// Paths are 8-bit text as the command line gives it (see host_os.h).
struct Job {
    const char* input = nullptr;   // the BMP to read
    const char* output = nullptr;  // the BMP to write
    const char* scratch = nullptr; // folder of the scratch file
    bool wholeDefault = true;      // invert the middle of the image
    RECT rect{};                   // otherwise this rectangle (clipped)
};

// The stages of run(), in the order the cascade drives them.
inline const char* const kStages[] = {"reading", "inverting", "writing"};
constexpr ULONG kStageCount = 3;

// What a successful run did, for the summary. `stageShare` is set before the
// progress starts: the part of the whole work (per mille) each stage does,
// after the bytes it moves, so that a host can weight the cascade's equal
// slices into a bar that moves at an even pace.
struct Report {
    Info info;
    RECT inverted{};
    ULONG scratchRowsPerLock = 0;
    LONGLONG outputBytes = 0;
    ULONG stageShare[kStageCount] = {};
    RleReport rle; // what the decoding of an RLE image met
};

// The stages' shares of the work: reading and writing move every row,
// inverting the rectangle's part of them.
inline void shareStages(const Info& info, const RECT& rect, ULONG (&share)[kStageCount]) {
    const ULONGLONG image = ULONGLONG{info.width} * info.height;
    const ULONGLONG inside = ULONGLONG(rect.right - rect.left) * ULONGLONG(rect.bottom - rect.top);
    const ULONGLONG total = 2 * image + inside;
    share[1] = static_cast<ULONG>(inside * 1000 / total);
    share[0] = (1000 - share[1]) / 2;
    share[2] = 1000 - share[0] - share[1];
}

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

// Reads job.input, inverts a rectangle and writes job.output. Everything that
// can be checked is checked before the first pixel moves: the image's
// headers, the rectangle, the output's size limit and its room on disk (the
// new file is grown to the whole result), the scratch folder and its free
// space. `progress` reports the stages as one run of kStageCount * `units`
// units.
inline Status run(const Job& job, DCallbackCascade& progress, ULONG units, Report& report) {
    DMappedFile input;
    Status status = openImage(input, job.input, report.info);
    if (status.failed()) return status;
    const Info& info = report.info;
    // The rectangle, clipped to the image.
    const LONG w = static_cast<LONG>(info.width);
    const LONG h = static_cast<LONG>(info.height);
    const RECT frame{0, 0, w, h};
    const RECT middle{w / 4, h / 4, w - w / 4, h - h / 4};
    if (!intersect(frame, job.wholeDefault ? middle : job.rect, report.inverted))
        return failure("choosing the rectangle", docrt::kErrFBInvalidArgument, About::Rectangle);

    PendingOutput output;
    status = createOutput(output, job.output, info);
    if (status.failed()) return status;
    DMappedFrameBuffer scratch;
    status = openScratch(scratch, job.scratch, info);
    if (status.failed()) return status;
    report.scratchRowsPerLock = scratch.GetMaxRows(0);
    shareStages(info, report.inverted, report.stageShare);

    // The work starts: from here on one progress covers it.
    progress.InitInternalCallBack(kStageCount, units);
    progress.CheckInternalCallBack(0);
    status = loadPixels(input, info, scratch, progress.internal, report.rle);
    if (status.failed()) return status;
    input.Close();

    progress.CheckInternalCallBack(1);
    status = invertRect(scratch, info, report.inverted, progress.internal);
    if (status.failed()) return status;

    progress.CheckInternalCallBack(2);
    status = writePixels(scratch, output.file, output.pixelOffset, outputForm(info).bpp,
                         progress.internal);
    if (!status.failed()) status = commitOutput(output);
    if (status.failed()) return status;
    report.outputBytes = static_cast<LONGLONG>(output.bytes);
    progress.FinishInternalCallBack();
    return ok();
}

} // namespace bmp
