// Copying one frame buffer into another: the body of DMemFrameBuffer::Copy
// and DMappedFrameBuffer::Copy.
#pragma once

#include <docrt/framebuffer.h>

namespace docrt::fb {

// Makes `dest` a copy of `source` in blocks of whole rows, through the
// frame-buffer interface only, so the source may be a store of any kind. The
// block height comes from the source's GetMaxRows(0): a file-backed source
// is never held in memory whole. Progress counts rows.
ECode copyFrameBuffer(DFrameBuffer& dest, DFrameBuffer* source, DCallback& progress, ULONG step);

} // namespace docrt::fb
