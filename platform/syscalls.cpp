// The system-call table. Where the system's functions are link-time constants
// (POSIX: the layer's own functions) both tables are constant data; where
// they come from import tables (Windows) they are filled by dynamic
// initialisers, asked to run before the library's own ones, and start-up
// calls install() first in any case.
#include "platform/syscalls.h"

#if defined(_MSC_VER)
#pragma init_seg(lib)
#define DOCRT_EARLY_INIT
#elif defined(_WIN32) && defined(__GNUC__)
#define DOCRT_EARLY_INIT __attribute__((init_priority(101)))
#else
#define DOCRT_EARLY_INIT
#endif

namespace docrt::sys {

#define DOCRT_SYSCALL_INIT(name, failure, kind) &::name,
namespace {
Table systemFunctions DOCRT_EARLY_INIT = {DOCRT_SYSCALLS(DOCRT_SYSCALL_INIT)};
} // namespace
Table calls DOCRT_EARLY_INIT = {DOCRT_SYSCALLS(DOCRT_SYSCALL_INIT)};
#undef DOCRT_SYSCALL_INIT

const Table& defaults = systemFunctions;

void install() {
    if (systemFunctions.HeapAlloc != nullptr) return;
#define DOCRT_SYSCALL_INIT(name, failure, kind) &::name,
    systemFunctions = Table{DOCRT_SYSCALLS(DOCRT_SYSCALL_INIT)};
#undef DOCRT_SYSCALL_INIT
    calls = systemFunctions;
}

} // namespace docrt::sys
