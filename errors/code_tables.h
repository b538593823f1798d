// The library's own code tables and built-in facilities (constant data).
#pragma once

#include <docrt/errors.h>

namespace docrt::errors {

// The common table: the fallback of every message lookup outside facility 500.
extern const ZQ_ECodeDescription kCommonTable[];
extern const ULONG kCommonTableCount;

// The frame-buffer table, entered with facility 13.
extern const ZQ_ECodeDescription kFrameBufferTable[];
extern const ULONG kFrameBufferTableCount;

struct FacilityInfo {
    ULONG facility;
    const ZQ_ECodeDescription* table; // null when the facility has none
    ULONG count;
    const char* name;
};

// The facilities the first registration enters, in the order it enters them.
constexpr ULONG kBuiltinFacilityCount = 5;
extern const FacilityInfo kBuiltinFacilities[kBuiltinFacilityCount];

} // namespace docrt::errors
