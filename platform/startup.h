// Internal hooks called at load and unload (see platform/startup.cpp).
#pragma once

namespace docrt::startup {

// Processor and operating-system probe; writes the exported cpu_/os_ values.
void probePlatform();

// Memory manager: create its lock and clear the pool-list heads / free every
// pool chunk and delete the lock.
void memoryStartup();
void memoryShutdown();

} // namespace docrt::startup
