// The sections of the host conformance program and what they share.
#pragma once

#include "host_check.h"
#include "host_os.h"

namespace host {

// The scratch folder the program makes under the system's temporary folder,
// in both widths, ending in a separator; its files are removed at the end.
struct Scratch {
    char folder8[os::kPathChars];
    WCHAR folder16[os::kPathChars];
};
const Scratch& scratch();
// `name` inside the scratch folder, in both widths.
void scratchPath(const char* name, char* path8, WCHAR* path16);
// Widens ASCII into 16-bit text (`size` units with the terminator).
void widen(const char* ascii, WCHAR* out, size_t size);

// True when destroying `object` with `destroy` gave the block at `block` (by
// default the object itself) back to the library's memory manager: a pooled
// block is zeroed through mki_ZeroMemory when freed, which a host routine
// installed for the call observes.
bool freedByLibrary(void* object, void (*destroy)(void* object), const void* block = nullptr);

// The host's progress function and the events it received, as transcript
// lines "progress <tag>: event E value V".
LONG DOCRT_CDECL recordProgress(ULONG event, ULONG value, LONG_PTR user);
// Prints the events recorded since the last call as one line and forgets
// them; clearProgress only forgets them.
void sayProgress(const char* label);
void clearProgress();
// The value the host's function returns for progress events.
void setProgressAnswer(LONG answer);

// The sections, in the order the program runs them.
void runLoad();
void runLayout();
void runProbe();
void runMemory();
void runRoutines();
void runErrors();
void runProgress();
void runStrings();
void runStringsWide();
void runParse();
void runUtf8();
void runStreams();
void runMappedStreams();
void runIStreamBlock();
void runFrameBuffers();
void runMappedFrameBuffer();
void runAllocators();

} // namespace host
