// Copying one frame buffer into another, in blocks of whole rows, through the
// frame-buffer interface only: the source may be a store of any kind.
#include "framebuffer/copy.h"

#include <docrt/memory.h>
#include <docrt/progress.h>

#include "framebuffer/min_max.h"

namespace docrt::fb {

// Each block travels once, read by the source straight into the memory that
// the destination's write lock hands out.
//
// A destination that hands out copies (the file-backed one) gives one buffer
// for all blocks through AllocTempBuf, rather than a fresh buffer of its own
// at every block lock: the same bytes travel, without a new allocation and
// its page faults per block. The buffer is cleared before each block, so
// that rows a source delivers nothing for (past the end of its file) arrive
// as zeros, as they would in a fresh buffer. A memory destination needs no
// buffer and hands out pointers into its block as before.
ECode copyFrameBuffer(DFrameBuffer& dest, DFrameBuffer* source, DCallback& progress, ULONG step) {
    // Copying onto itself would free the pixels it is about to read; a
    // frame beyond the reach of a lock rectangle could not be copied at all.
    if (source == nullptr || source == &dest || source->GetWidth() > 0x7FFFFFFFu ||
        source->GetHeight() > 0x7FFFFFFFu)
        return docrt::kErrFBInvalidArgument;

    dest.FreeStore();
    ECode code = dest.InitStore(source->GetWidth(), source->GetHeight(), source->GetBPP(),
                                source->GetAlign());
    if (code < 0) return code;
    progress.Start(dest.GetHeight(), step);

    const LONG width = static_cast<LONG>(source->GetWidth());
    const LONG height = static_cast<LONG>(source->GetHeight());
    LONG rows = static_cast<LONG>(docrt::fb::smaller<ULONG>(
        docrt::fb::larger<ULONG>(source->GetMaxRows(0), 1), static_cast<ULONG>(height)));
    RECT block{0, 0, width, rows};

    DBitsData buffer{};
    const LONG lent =
        dest.AllocTempBuf(buffer, static_cast<ULONG>(width), static_cast<ULONG>(rows));
    const ULONG destFlags = fbLockWrite | (lent > 0 ? static_cast<ULONG>(lent) : 0u);
    const auto fail = [&](ECode failure) {
        if (lent > 0) dest.FreeTempBuf(buffer, static_cast<ULONG>(lent));
        dest.FreeStore();
        progress.Finish();
        return failure;
    };
    if (lent < 0) return fail(lent);
    while (block.top < height) {
        DBitsData to = buffer;
        if (destFlags & fbLockUserBuffer) {
            mki_ZeroMemory(to.bits, static_cast<ULONG>(block.bottom - block.top) *
                                        static_cast<ULONG>(to.stride));
        }
        code = dest.LockRect(block, destFlags, to);
        if (code != 0) return fail(code);
        // The source reads into the destination's buffer. Its index starts
        // out invalid, so a source that recorded the lock although the read
        // failed is told apart from one that refused it.
        DBitsData from = to;
        from.index = -1;
        code = source->LockRect(block, fbLockRead | fbLockUserBuffer, from);
        if (code != 0) {
            // Left held, the slot would keep the source from being locked
            // there again, and no caller could release it.
            if (static_cast<ULONG>(from.index) < 2) source->UnlockRect(from);
            return fail(code);
        }
        // The destination's unlock writes a file-backed destination's rows: a
        // failure there means the copy is incomplete.
        code = dest.UnlockRect(to);
        source->UnlockRect(from);
        if (code != 0) return fail(code);

        // Progress counts rows, as its total does: the position reaches the
        // height exactly when the last block is done.
        const LONG copied = block.bottom - block.top;
        block.top = block.bottom;
        rows = docrt::fb::smaller(rows, height - block.top);
        block.bottom = block.top + rows;
        progress.Tick(static_cast<ULONG>(copied));
    }
    if (lent > 0) dest.FreeTempBuf(buffer, static_cast<ULONG>(lent));
    progress.Finish();
    return 0;
}

} // namespace docrt::fb
