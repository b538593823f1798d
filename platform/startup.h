// Internal hooks called at load and unload (see platform/startup.cpp).
#pragma once

namespace docrt::startup {

// Processor and operating-system probe; writes the exported cpu_/os_ values.
void probePlatform();

// Memory manager: create its lock and clear the pool-list heads / free every
// pool chunk and delete the lock.
void memoryStartup();
void memoryShutdown();

// Error registry: construct it empty, built-in facilities pending / delete
// its lock and free its array (through the memory manager, so before
// memoryShutdown).
void errorsStartup();
void errorsShutdown();

} // namespace docrt::startup
