// DAutoFinishCallback: finishes a DCallback when it goes out of scope.
#include <docrt/progress.h>

#include "memory/class_allocators.h"

DOCRT_DEFINE_CLASS_ALLOCATORS(DAutoFinishCallback)

DAutoFinishCallback::DAutoFinishCallback(DCallback* target) : callback(target) {}

DAutoFinishCallback::~DAutoFinishCallback() {
    if (callback) callback->Finish();
}
