// A host built with __stdcall as its default (/Gz) whose progress function
// is not declared __cdecl: a type error, not a call in the wrong convention.
#include <docrt/docrt.h>

LONG hostProgress(ULONG, ULONG, LONG_PTR) {
    return 1;
}

void hostUse(DCallback& callback) {
    callback.SetExtCallBack(hostProgress, 0);
}
