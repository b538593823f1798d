// DAutoFinishCallback: finishes a DCallback when it goes out of scope.
#include <docrt/progress.h>

#include "memory/class_allocators.h"

// DAutoFinishCallback::operator new and delete in every allocating form (plain, nothrow, file
// and line, block type, file and line; with arrays): MKallocI(size, 255) and
// MKfree. The placement forms are inline in DOCRT_CLASS_ALLOCATORS.
DOCRT_DEFINE_CLASS_ALLOCATORS(DAutoFinishCallback)

DAutoFinishCallback::DAutoFinishCallback(DCallback* target) : callback(target) {}

DAutoFinishCallback::~DAutoFinishCallback() {
    if (callback) callback->Finish();
}
