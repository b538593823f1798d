// Load and unload order of the library.
//
// Everything here is defined in one translation unit so that C++ dynamic
// initialisation runs it in definition order, on every target: first the
// system-call table, then the platform-and-memory initialiser, then the
// error-registry initialiser. Their destructors are the exit handlers and run
// in the reverse order at unload, so the registry (whose array lives in the
// pools) goes before the pools. The shared-library entry routine does nothing.
#include "platform/startup.h"
#include "platform/syscalls.h"

namespace docrt::sys {

#define DOCRT_SYSCALL_INIT(name) &::name,
const Table defaults = {DOCRT_SYSCALLS(DOCRT_SYSCALL_INIT)};
Table calls = {DOCRT_SYSCALLS(DOCRT_SYSCALL_INIT)};
#undef DOCRT_SYSCALL_INIT

} // namespace docrt::sys

namespace {

struct PlatformAndMemoryInit {
    PlatformAndMemoryInit() {
        docrt::startup::probePlatform();
        docrt::startup::memoryStartup();
    }
    ~PlatformAndMemoryInit() { docrt::startup::memoryShutdown(); }
};

PlatformAndMemoryInit platformAndMemory;

struct ErrorRegistryInit {
    ErrorRegistryInit() { docrt::startup::errorsStartup(); }
    ~ErrorRegistryInit() { docrt::startup::errorsShutdown(); }
};

ErrorRegistryInit errorRegistry;

} // namespace
