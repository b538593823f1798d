// Internal to the POSIX layer and its tests.
#pragma once

namespace docrt::posix {
// True when the process's critical sections use the membarrier protocol (see
// critical_section.cpp), false when they use the compatible one.
bool criticalSectionsUseMembarrier();
} // namespace docrt::posix
