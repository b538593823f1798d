// The processor identification from raw test results, the live probe values
// on this machine, and the operating-system probe.
#include "probe/probe.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/fault.h"

namespace {

using docrt::probe::ProcessorFacts;
using docrt::probe::ProcessorIdentity;

// The literal is unsigned so that bit(31), which some cases use, is well defined.
constexpr ULONG bit(int n) {
    return 1u << n;
}
// Leaf 1 EAX of a processor of the given family and model (stepping 3).
constexpr ULONG signature(ULONG family, ULONG model) {
    // Family goes to bits 8 to 11 and model to bits 4 to 7, so both must be below 16: signature(6,
    // 8) is 0x683.
    return (family << 8) | (model << 4) | 3u;
}

// The name also becomes part of the generated test's name, so it must be unique and valid in an
// identifier.
struct IdentifyCase {
    const char* name;
    ProcessorFacts facts;
    ProcessorIdentity expected;
};

// GoogleTest prints a failing parameter through this operator; without it the struct would be
// shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const IdentifyCase& c) {
    return os << c.name;
}

class IdentifyProcessor : public ::testing::TestWithParam<IdentifyCase> {};

// Works on made-up facts, so results this machine cannot produce are covered too. In the case
// SseAndExt3DNowShareBit3, bit 25 of leaf 1 gives 0x08 and 0x10, extended bit 30 gives 0x08 and
// 0x80, and with 0x1 for CPUID the sum of distinct bits is 0x99. With CPUID present, a division
// that keeps the flags replaces the model by 14.
TEST_P(IdentifyProcessor, MapsTheTestResults) {
    const IdentifyCase& c = GetParam();
    const ProcessorIdentity id = docrt::probe::identifyProcessor(c.facts);
    EXPECT_EQ(id.family, c.expected.family);
    EXPECT_EQ(id.model, c.expected.model);
    EXPECT_EQ(id.capabilities, c.expected.capabilities);
}

// facts: hasCpuid, maxLeaf, leaf1Eax, leaf1Edx, maxExtendedLeaf, extendedEdx,
//        divisionKeepsFlags, fpuStatusClear, alignmentFlagToggles
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentifyProcessor,
    ::testing::Values(
        IdentifyCase{"SseAlone",
                     {true, 1, signature(6, 8), bit(25), 0, 0, false, false, false},
                     {6, 8, 0x1 | 0x18}},
        IdentifyCase{"Ext3DNowAlone",
                     {true, 0, 0, 0, 0x80000001u, bit(30), false, false, false},
                     {0, 0, 0x1 | 0x88}},
        IdentifyCase{"SseAndExt3DNowShareBit3",
                     {true, 1, signature(6, 4), bit(25), 0x80000001u, bit(30), false, false, false},
                     {6, 4, 0x1 | 0x08 | 0x10 | 0x80}},
        IdentifyCase{"EveryLeaf1Feature",
                     {true, 2, signature(15, 1), bit(0) | bit(15) | bit(23) | bit(25) | bit(26),
                      0x80000008u, 0, false, false, false},
                     {15, 1, 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x100}},
        IdentifyCase{"ThreeDNowBoth",
                     {true, 1, signature(6, 2), bit(0) | bit(23), 0x80000001u, bit(30) | bit(31),
                      false, false, false},
                     {6, 2, 0x1 | 0x2 | 0x4 | 0x8 | 0x40 | 0x80}},
        IdentifyCase{"OtherFeatureBitsIgnored",
                     {true, 1, signature(6, 8) | 0x0FFF0000u,
                      ~(bit(0) | bit(15) | bit(23) | bit(25) | bit(26)), 0x80000001u,
                      ~(bit(30) | bit(31)), false, false, false},
                     {6, 8, 0x1}},
        IdentifyCase{"HighestLeafZeroSkipsLeaf1",
                     {true, 0, signature(6, 8), bit(25), 0, 0, false, false, false},
                     {0, 0, 0x1}},
        IdentifyCase{"HighestLeafNegativeSkipsLeaf1",
                     {true, 0x80000004u, signature(6, 8), bit(25), 0, 0, false, false, false},
                     {0, 0, 0x1}},
        IdentifyCase{"HighestLeafZeroAndDivisionUnchanged",
                     {true, 0, 0, 0, 0, 0, true, false, false},
                     {0, 14, 0x1}},
        IdentifyCase{"DivisionUnchangedOverridesModel",
                     {true, 1, signature(5, 2), bit(0), 0, 0, true, false, false},
                     {5, 14, 0x1 | 0x2}},
        IdentifyCase{
            "ExtendedLeafNotAboveBaseIsIgnored",
            {true, 1, signature(6, 8), 0, 0x80000000u, bit(30) | bit(31), false, false, false},
            {6, 8, 0x1}},
        IdentifyCase{
            "NoCpuidFixedAlignmentFlag", {false, 0, 0, 0, 0, 0, false, false, false}, {3, 0, 0}},
        IdentifyCase{"NoCpuidFixedAlignmentFlagWithFpu",
                     {false, 0, 0, 0, 0, 0, false, true, false},
                     {3, 0, 0x2}},
        IdentifyCase{
            "NoCpuidDivisionChangesFlags", {false, 0, 0, 0, 0, 0, false, true, true}, {4, 15, 0x2}},
        IdentifyCase{
            "NoCpuidDivisionKeepsFlags", {false, 0, 0, 0, 0, 0, true, false, true}, {0, 0, 0}}),
    [](const ::testing::TestParamInfo<IdentifyCase>& p) { return std::string(p.param.name); });

TEST(PlatformProbe, ProcessorValuesOfThisMachine) {
    // Capabilities may use bits 0 to 8 and no others, whether or not the processor tests could
    // run.
    EXPECT_EQ(cpu_capabilities & ~0x1FF, 0);
    // Where the tests cannot run, all three values must be 0, which the checks further down would
    // reject; hence the early return.
    if (!docrt::probe::processorTestsAvailable()) {
        EXPECT_EQ(cpu_family, 0);
        EXPECT_EQ(cpu_model, 0);
        EXPECT_EQ(cpu_capabilities, 0);
        return;
    }
    // Every processor that runs these builds has CPUID, an FPU, SSE and SSE2.
    const LONG expected = docrt::kCpuHasCpuid | docrt::kCpuHasFpu | docrt::kCpuHasSseOrExt3DNow |
                          docrt::kCpuHasSse | docrt::kCpuHasSse2;
    // Masking with the expected bits lets a processor report further capabilities without failing.
    EXPECT_EQ(cpu_capabilities & expected, expected) << std::hex << cpu_capabilities;
    EXPECT_GE(cpu_family, 4);
    // 15 is the ceiling because only the four-bit base fields count: the case
    // OtherFeatureBitsIgnored fills the bits above them and still expects family 6 and model 8.
    EXPECT_LE(cpu_family, 15);
    EXPECT_GE(cpu_model, 0);
    EXPECT_LE(cpu_model, 15);
}

TEST(PlatformProbe, OperatingSystemValues) {
    // 148 is the size of OSVERSIONINFOA: five 4-byte fields and a 128-byte text.
    EXPECT_EQ(os_ver.dwOSVersionInfoSize, 148u);
    EXPECT_EQ(os_ver.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_GE(os_ver.dwMajorVersion, 5u);
    EXPECT_EQ(os_featuresFlags, 3);
    EXPECT_EQ(os_AllocationGranuality, 65536);
}

TEST(PlatformProbe, FailedVersionQueryLeavesTheRecordZero) {
    OSVERSIONINFOA version;
    // The filler in the record, 77 in features and 0 in granularity all differ from the expected
    // results, so the test passes only if the probe writes every one of them although the query
    // fails.
    std::memset(&version, 0xAB, sizeof version);
    LONG features = 77;
    LONG granularity = 0;
    {
        docrt::test::FailCall<&docrt::sys::Table::GetVersionExA> fail(1, ERROR_INVALID_PARAMETER);
        docrt::probe::probeOperatingSystem(&version, &features, &granularity);
    }
    OSVERSIONINFOA zero;
    std::memset(&zero, 0, sizeof zero);
    // The size field is the one part of the record that is not zero after a failure.
    zero.dwOSVersionInfoSize = 148;
    EXPECT_EQ(std::memcmp(&version, &zero, sizeof version), 0);
    EXPECT_EQ(features, 0);
    EXPECT_EQ(granularity, 65536);
}

TEST(SystemInformation, GranularityAndPageSize) {
    SYSTEM_INFO info;
    std::memset(&info, 0, sizeof info);
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwAllocationGranularity, 65536u);
    EXPECT_GE(info.dwPageSize, 4096u);
    // A power of two shares no bit with the number just below it: 4096 & 4095 is 0, while 6144 &
    // 6143 is 4096.
    EXPECT_EQ(info.dwPageSize & (info.dwPageSize - 1), 0u);
    EXPECT_EQ(65536u % info.dwPageSize, 0u);
    EXPECT_GE(info.dwNumberOfProcessors, 1u);
    // Compared as integers, because the order of unrelated pointers is not defined by the
    // language.
    EXPECT_LT(reinterpret_cast<ULONG_PTR>(info.lpMinimumApplicationAddress),
              reinterpret_cast<ULONG_PTR>(info.lpMaximumApplicationAddress));
    // The size is compared on 32-bit builds only; with 8-byte pointers the first operand is
    // already true.
    static_assert(sizeof(void*) != 4 || sizeof(SYSTEM_INFO) == 36, "Win32 layout");
}

} // namespace
