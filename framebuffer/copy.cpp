// Copying into a memory frame buffer.
#include <docrt/framebuffer.h>

// Copying needs progress callbacks, which this build does not have yet:
// refused without touching either frame buffer.
ECode DMemFrameBuffer::Copy(DFrameBuffer*, DCallback&, ULONG) {
    return docrt::kErrFBInvalidArgument;
}
