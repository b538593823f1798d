// Decoding the RLE8 and RLE4 compression of BMP images, row by row.
//
// The stream is a sequence of byte pairs (n, v), stored rows bottom row
// first:
//   n > 0       a run: n pixels of index v (RLE4: the two nibbles of v in
//               turn, high nibble first)
//   0, 0        end of line: the next pixel is the first of the next row
//   0, 1        end of bitmap
//   0, 2, dx, dy  delta: dx pixels to the right and dy rows up
//   0, n >= 3   an absolute run: n indexes follow (RLE4: two in a byte),
//               padded to an even number of bytes
// Pixels that no pair sets (skipped by an end of line, a delta or an early end
// of the stream) are index 0, as the common readers show them.
//
// Faults are clipped, never written past a row: pixels past the end of a row
// and rows past the top of the image are dropped and counted, and a stream
// that ends early (the end of the file) leaves the remaining pixels 0. Every
// pair consumes stream bytes, so a decoding ends after at most one step per
// two bytes of the file.
#pragma once

#include "bmp_format.h"

#include <docrt/docrt.h>

namespace bmp {

// Reads bytes from `begin` to `end` of a stream in order, borrowing windows
// of up to the stream's available size with GetReadBuffer: only one window is
// in memory at a time, whatever the stream's length.
class ByteReader {
  public:
    ByteReader(ZQIO& file, LONGLONG begin, LONGLONG end) : file_(file), pos_(begin), end_(end) {}

    // `n` bytes (n <= 1024) at the reading position, which moves past them;
    // null when fewer than `n` bytes remain, or on a failure of the stream
    // (then `code` tells it).
    const BYTE* take(ULONG n) {
        if (left_ < n) {
            const LONGLONG remaining = end_ - pos_;
            if (remaining < LONGLONG{n}) return nullptr;
            ULONG size = file_.GetAvaibleSize();
            if (size < n) size = n;
            if (LONGLONG{size} > remaining) size = static_cast<ULONG>(remaining);
            LONGLONG result = 0;
            view_ = file_.GetReadBuffer(docrt::kSeekFromStart, pos_, size, &result);
            if (view_ == nullptr) {
                code_ = docrt::streamResultCode(result);
                left_ = 0;
                return nullptr;
            }
            left_ = size;
        }
        const BYTE* bytes = view_;
        view_ += n;
        left_ -= n;
        pos_ += n;
        return bytes;
    }

    ECode code() const { return code_; }

  private:
    ZQIO& file_;
    LONGLONG pos_;
    LONGLONG end_;
    const BYTE* view_ = nullptr;
    ULONG left_ = 0;
    ECode code_ = 0;
};

// What a decoding met besides pixels, for the summary.
struct RleReport {
    ULONGLONG dropped = 0; // pixels past the end of a row or the top of the image
    bool cut = false;      // the file ended before the end of bitmap and the last row
};

// Decodes the RLE stream of an image of `width` x `height` pixels, 4 or 8
// bits each, in blocks of stored rows, bottom row first.
class RleDecoder {
  public:
    RleDecoder(ULONG width, ULONG height, ULONG bpp)
        : width_(width), height_(height), rle4_(bpp == 4) {}

    // Decodes the next `count` stored rows into `rows`, where each row starts
    // `stride` bytes after the one below it in the image (the frame buffer's
    // layout, top row first, gives a negative stride), reading on from where
    // the previous call stopped. Each row's pixel bytes are cleared first;
    // its padding is not touched. Returns 0 or the stream's failure.
    ECode decodeRows(ByteReader& in, BYTE* rows, LONG stride, ULONG count) {
        const ULONG lineBytes = static_cast<ULONG>(lineBytesOf(width_, rle4_ ? 4 : 8));
        for (ULONG k = 0; k < count; ++k) {
            BYTE* row = rows + LONGLONG{stride} * k;
            for (ULONG i = 0; i < lineBytes; ++i)
                row[i] = 0;
        }
        const ULONG first = next_, end = next_ + count;
        next_ = end;
        while (!ended_ && y_ < end) {
            BYTE* row = rows + LONGLONG{stride} * (y_ - first);
            const BYTE* pair = in.take(2);
            if (pair == nullptr) return stop(in);
            const ULONG n = pair[0], v = pair[1];
            if (n > 0) {
                for (ULONG i = 0; i < n; ++i)
                    put(row, rle4_ ? ((i & 1) ? v & 0x0F : v >> 4) : v);
                continue;
            }
            if (v == 0) { // end of line
                x_ = 0;
                ++y_;
            } else if (v == 1) { // end of bitmap
                ended_ = true;
            } else if (v == 2) { // delta
                const BYTE* move = in.take(2);
                if (move == nullptr) return stop(in);
                x_ += move[0];
                y_ += move[1];
            } else { // absolute run of v indexes
                const ULONG bytes = rle4_ ? (v + 1) / 2 : v;
                const BYTE* data = in.take(bytes);
                if (data == nullptr) return stop(in);
                for (ULONG i = 0; i < v; ++i)
                    put(row, rle4_ ? ((i & 1) ? data[i / 2] & 0x0F : data[i / 2] >> 4) : data[i]);
                // The padding byte may be missing at the very end of a file.
                if ((bytes & 1) != 0 && in.take(1) == nullptr && in.code() != 0) return in.code();
            }
            if (y_ >= height_) ended_ = true;
        }
        return 0;
    }

    const RleReport& report() const { return report_; }

  private:
    // Sets pixel x of the current row; past the row's end it is dropped.
    void put(BYTE* row, ULONG index) {
        if (x_ < width_ && y_ < height_) {
            const ULONG x = static_cast<ULONG>(x_);
            if (rle4_)
                row[x / 2] = static_cast<BYTE>(row[x / 2] | (x & 1 ? index : index << 4));
            else
                row[x] = static_cast<BYTE>(index);
        } else {
            ++report_.dropped;
        }
        ++x_;
    }

    // The stream ran out (or failed): the rest stays 0.
    ECode stop(const ByteReader& in) {
        ended_ = true;
        report_.cut = true;
        return in.code();
    }

    ULONG width_, height_;
    bool rle4_;
    ULONGLONG x_ = 0; // the next pixel's column; it may run far past the row
    ULONG y_ = 0;     // and its stored row, 0 at the bottom
    ULONG next_ = 0;  // the first stored row of the next block
    bool ended_ = false;
    RleReport report_;
};

} // namespace bmp
