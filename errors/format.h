// FormatError over any registry: the library's own (the exported function)
// or one a test or fuzzer builds.
#pragma once

#include "errors/registry.h"

namespace docrt::errors {

// The body of FormatError over a given registry.
LONG formatError(Registry& registry, ECode code, ErrLookupType kind, char* buffer, LONG size);

} // namespace docrt::errors
