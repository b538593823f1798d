// A host written the way MFC applications and debug builds of the C run-time
// write their allocations: DEBUG_NEW (new with the file and line), the debug
// heap's form (with a block type), new (std::nothrow) and placement new, on
// the library's classes. Each class's own operator new hides the global
// forms, so each form must be one of the class's; every allocating form is
// the library's memory manager, so the objects are deleted as usual.
#include <docrt/docrt.h>

#include <crtdbg.h>

#include "msabi_check.h"

// MFC's spelling, as afx.h gives it to debug builds.
#define DEBUG_NEW new (__FILE__, __LINE__)

// This program links no C++ run-time library, which would define the
// object std::nothrow; a Visual C++ host has it from its run-time.
namespace std {
const nothrow_t nothrow{};
} // namespace std

namespace {

// A pooled block carries its chunk's address in the word in front of it; a
// block with a header has 0xFFFFFFFF there.
bool fromThePools(const void* object) {
    ULONG before;
    memcpy(&before, static_cast<const char*>(object) - sizeof before, sizeof before);
    return before != 0xFFFFFFFFu;
}

void imageForms() {
    DMemFrameBuffer* image = DEBUG_NEW DMemFrameBuffer;
    HOST_CHECK(image != nullptr && fromThePools(image));
    HOST_CHECK(image->InitStore(64, 16, 8, 4) == 0);
    const RECT rect = {0, 0, 64, 16};
    DBitsData bits = {};
    HOST_CHECK(image->LockRect(rect, fbLockWrite, bits) == 0 && bits.stride == 64);
    HOST_CHECK(image->UnlockRect(bits) == 0);
    delete image;

    DMemFrameBuffer* images = new (_NORMAL_BLOCK, __FILE__, __LINE__) DMemFrameBuffer[3];
    HOST_CHECK(images != nullptr && images[2].GetWidth() == 0);
    delete[] images;

    DMemFrameBuffer* spare = new (std::nothrow) DMemFrameBuffer;
    HOST_CHECK(spare != nullptr && spare->GetType() == fbtMemory);
    delete spare;
}

void stringForms() {
    DString* text = new (std::nothrow) DString("nothrow");
    HOST_CHECK(text != nullptr && text->GetLength() == 7 && fromThePools(text));
    delete text;

    DString* texts = DEBUG_NEW DString[4];
    HOST_CHECK(texts != nullptr && texts[3].IsEmpty() == 1);
    delete[] texts;

    DStringW* wide = new (_NORMAL_BLOCK, __FILE__, __LINE__) DStringW(L"debug heap");
    HOST_CHECK(wide != nullptr && wide->GetLength() == 10);
    delete wide;

    // Placement: the object lives in the host's own storage, which the
    // library neither allocates nor frees.
    alignas(DStringW) unsigned char room[sizeof(DStringW)];
    DStringW* placed = new (room) DStringW(L"placed");
    HOST_CHECK(static_cast<void*>(placed) == room && placed->GetLength() == 6);
    placed->~DStringW();

    alignas(DString) unsigned char rooms[2 * sizeof(DString)];
    DString* row = new (rooms) DString[2];
    HOST_CHECK(row != nullptr && row[1].IsEmpty() == 1);
    row[0].~DString();
    row[1].~DString();
}

} // namespace

int main() {
    imageForms();
    stringForms();
    printf("mfc-style host: DEBUG_NEW, the debug heap's form, nothrow and placement new: %s\n",
           host::failures == 0 ? "ok" : "FAILED");
    return host::failures;
}
