// Load and unload order of the library, on top of every subsystem.
//
// Both initialisers are defined in this one translation unit, so C++ dynamic
// initialisation runs them in definition order on every target: first the
// platform and the memory manager (the probes, then the pools' lock), then
// the error registry. Their destructors are the exit handlers and run in the
// reverse order at unload, so the registry (whose array lives in the pools)
// goes before the pools. The shared-library entry routine does nothing.
#include "errors/registry.h"
#include "memory/allocator_internal.h"
#include "platform/syscalls.h"
#include "probe/probe.h"

namespace {

struct PlatformAndMemoryInit {
    PlatformAndMemoryInit() {
        docrt::sys::install();
        docrt::probe::run();
        docrt::mem::startup();
    }
    ~PlatformAndMemoryInit() { docrt::mem::shutdown(); }
};

PlatformAndMemoryInit platformAndMemory;

struct ErrorRegistryInit {
    ErrorRegistryInit() { docrt::errors::startup(); }
    ~ErrorRegistryInit() { docrt::errors::shutdown(); }
};

ErrorRegistryInit errorRegistry;

} // namespace
