// The processor and operating-system probe and the values it publishes.
#include <docrt/platform.h>

#include "platform/startup.h"

LONG cpu_family = 0;
LONG cpu_model = 0;
LONG cpu_capabilities = 0;
OSVERSIONINFOA os_ver = {};
LONG os_featuresFlags = 0;
LONG os_AllocationGranuality = 65536;

namespace docrt::startup {

void probePlatform() {}

} // namespace docrt::startup
