// The library's own code tables and built-in facilities (constant data).
#pragma once

#include <docrt/errors.h>

namespace docrt::errors {

// Severity names, indexed by severity, and their stored lengths counted with
// the terminating zero. FormatError copies a name by its stored length.
inline constexpr const char* kSeverityNames[4] = {"Success", "Warning", "Error", "Failure"};
inline constexpr LONG kSeverityNameLengths[4] = {8, 8, 6, 8};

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
