// The processor and operating-system probe, split so the decisions can be
// tested without the instructions: gatherProcessorFacts() runs the processor
// tests, identifyProcessor() turns their raw results into the published
// family, model and capability bits.
#pragma once

#include <docrt/platform.h>

namespace docrt::probe {

// Raw results of the processor tests. Fields a test did not produce are 0.
struct ProcessorFacts {
    bool hasCpuid;             // the EFLAGS ID bit (0x200000) can be toggled
    ULONG maxLeaf;             // CPUID leaf 0 EAX: the highest standard leaf
    ULONG leaf1Eax;            // CPUID leaf 1 EAX (family in bits 11-8, model 7-4)
    ULONG leaf1Edx;            // CPUID leaf 1 EDX (feature bits)
    ULONG maxExtendedLeaf;     // CPUID leaf 0x80000000 EAX
    ULONG extendedEdx;         // CPUID leaf 0x80000001 EDX
    bool divisionKeepsFlags;   // after SAHF(0) and DIV 5/2 the low flag byte is 0x02
    bool fpuStatusClear;       // without CPUID: FNINIT, FNSTSW stored 0
    bool alignmentFlagToggles; // without CPUID: the EFLAGS AC bit (0x40000) can be toggled
};

struct ProcessorIdentity {
    LONG family;
    LONG model;
    LONG capabilities;
};

// True where the processor tests exist (x86 targets); elsewhere the cpu_
// values keep their initial zeros.
bool processorTestsAvailable();

// Runs the processor tests in the order the identification needs them.
// Returns false (and zeros) where processorTestsAvailable() is false.
bool gatherProcessorFacts(ProcessorFacts* facts);

// The published identification for a set of test results.
ProcessorIdentity identifyProcessor(const ProcessorFacts& facts);

// The operating-system probe into the given places: `version` zeroed (its
// size field set to 148) and filled by GetVersionExA, `features` 3 on an
// NT-family system else 0, `granularity` from GetSystemInfo.
void probeOperatingSystem(OSVERSIONINFOA* version, LONG* features, LONG* granularity);

// Both probes, writing the exported cpu_ and os_ variables. Run once at load.
void run();

// The allocation granularity G that file-mapping views start at a multiple
// of: os_AllocationGranuality as probeOperatingSystem stored it (a host may
// change it afterwards), or 65536 while it holds no positive value. Read live,
// so a change takes effect at the next view planned.
inline ULONG granule() {
    return os_AllocationGranuality > 0 ? static_cast<ULONG>(os_AllocationGranuality) : 65536u;
}

} // namespace docrt::probe
