// Processor and operating-system facts, probed once when the library loads
// and read without locking afterwards.
#pragma once

#include <docrt/api.h>

#pragma pack(push, 8)

// Processor family and model (bits 11-8 and 7-4 of CPUID leaf 1 EAX).
extern DOCRT_API LONG cpu_family;
extern DOCRT_API LONG cpu_model;
// Processor features; see the cpuCap* bits below.
extern DOCRT_API LONG cpu_capabilities;
// The operating-system version as GetVersionExA reports it.
extern DOCRT_API OSVERSIONINFOA os_ver;
// 3 on an NT-family system (platform identifier 2), else 0.
extern DOCRT_API LONG os_featuresFlags;
// Granularity at which file-mapping views may start (65536).
extern DOCRT_API LONG os_AllocationGranuality;

namespace docrt {
constexpr LONG kCpuHasCpuid = 0x1;
constexpr LONG kCpuHasFpu = 0x2;
constexpr LONG kCpuHasMmx = 0x4;
constexpr LONG kCpuHasSseOrExt3DNow = 0x8;
constexpr LONG kCpuHasSse = 0x10;
constexpr LONG kCpuHasSse2 = 0x20;
constexpr LONG kCpuHas3DNow = 0x40;
constexpr LONG kCpuHasExt3DNow = 0x80;
constexpr LONG kCpuHasCmov = 0x100;
} // namespace docrt

#pragma pack(pop)
