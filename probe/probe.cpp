// The processor and operating-system probe and the values it publishes.
//
// On i686 the processor is identified with the classic sequence: the ID-flag
// toggle for CPUID, CPUID leaves 0, 1, 0x80000000 and 0x80000001, the
// division flag test, and without CPUID the FPU status and alignment-check
// flag tests. On x86-64 CPUID always exists, so only the CPUID leaves and the
// division flag test run. On other processors nothing runs and the cpu_
// values keep their initial zeros.
//
// The instructions are written twice: in GCC's inline assembly (g++, and
// clang where it acts as a GNU compiler) and in Visual C++'s __asm blocks for
// 32-bit x86 (Visual C++ itself, and clang-cl, which builds the Microsoft-ABI
// DLL here). Visual C++ for x64 has no inline assembly: there CPUID runs
// through its intrinsic and the division flag test is a routine of its own
// in division_flags_x64.asm, assembled by ml64 (llvm-ml here).
#include "probe/probe.h"

#include <docrt/memory.h>

#include "platform/syscalls.h"

LONG cpu_family = 0;
LONG cpu_model = 0;
LONG cpu_capabilities = 0;
OSVERSIONINFOA os_ver = {};
LONG os_featuresFlags = 0;
LONG os_AllocationGranuality = 65536;

static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA is 148 bytes");

#if defined(__GNUC__) && defined(__i386__)
#define DOCRT_PROBE_X86_32 1
#define DOCRT_PROBE_GNU_ASM 1
#elif defined(__GNUC__) && defined(__x86_64__)
#define DOCRT_PROBE_X86_64 1
#define DOCRT_PROBE_GNU_ASM 1
#elif defined(_MSC_VER) && defined(_M_IX86)
#define DOCRT_PROBE_X86_32 1
#define DOCRT_PROBE_MSVC_ASM 1
#elif defined(_MSC_VER) && defined(_M_X64)
#define DOCRT_PROBE_X86_64 1
#define DOCRT_PROBE_MSVC_X64 1
#endif

#if defined(DOCRT_PROBE_MSVC_ASM) || defined(DOCRT_PROBE_MSVC_X64)
#include <intrin.h>
#endif

#if defined(DOCRT_PROBE_MSVC_X64)
// probe/division_flags_x64.asm.
extern "C" ULONG docrt_probe_flags_after_division();
#endif

namespace docrt::probe {

namespace {

#if defined(DOCRT_PROBE_X86_32) || defined(DOCRT_PROBE_X86_64)

struct CpuidResult {
    ULONG eax, ebx, ecx, edx;
};

CpuidResult cpuid(ULONG leaf) {
    CpuidResult r;
#if defined(DOCRT_PROBE_GNU_ASM)
    __asm__ volatile("cpuid"
                     : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx)
                     : "a"(leaf), "c"(0u));
#else
    int regs[4];
    __cpuidex(regs, static_cast<int>(leaf), 0);
    r.eax = static_cast<ULONG>(regs[0]);
    r.ebx = static_cast<ULONG>(regs[1]);
    r.ecx = static_cast<ULONG>(regs[2]);
    r.edx = static_cast<ULONG>(regs[3]);
#endif
    return r;
}

#endif

#if defined(DOCRT_PROBE_X86_32) && defined(DOCRT_PROBE_GNU_ASM)

// True when EFLAGS bit `mask` can be flipped; the flags are restored.
bool eflagsBitToggles(ULONG mask) {
    ULONG before;
    ULONG after;
    __asm__ volatile("pushfl\n\t"
                     "pushfl\n\t"
                     "popl %0\n\t"
                     "movl %0, %1\n\t"
                     "xorl %2, %1\n\t"
                     "pushl %1\n\t"
                     "popfl\n\t"
                     "pushfl\n\t"
                     "popl %1\n\t"
                     "popfl"
                     : "=&r"(before), "=&r"(after)
                     : "ri"(mask)
                     : "cc");
    return ((before ^ after) & mask) != 0;
}

// Low flag byte after SAHF with AH = 0 and an 8-bit DIV of 5 by 2 (LAHF).
ULONG flagsAfterDivision() {
    ULONG low;
    __asm__ volatile("xorl %%eax, %%eax\n\t"
                     "sahf\n\t"
                     "movw $5, %%ax\n\t"
                     "movb $2, %%cl\n\t"
                     "divb %%cl\n\t"
                     "lahf\n\t"
                     "movzbl %%ah, %0"
                     : "=r"(low)
                     :
                     : "eax", "ecx", "cc");
    return low;
}

bool fpuStatusIsClear() {
    unsigned short status = 0x5A5A;
    __asm__ volatile("fninit\n\t"
                     "fnstsw %0"
                     : "+m"(status));
    return status == 0;
}

#elif defined(DOCRT_PROBE_X86_32) && defined(DOCRT_PROBE_MSVC_ASM)

bool eflagsBitToggles(ULONG mask) {
    ULONG before;
    ULONG after;
    __asm {
        pushfd
        pushfd
        pop eax
        mov before, eax
        xor eax, mask
        push eax
        popfd
        pushfd
        pop eax
        mov after, eax
        popfd
    }
    return ((before ^ after) & mask) != 0;
}

ULONG flagsAfterDivision() {
    ULONG low;
    __asm {
        xor eax, eax
        sahf
        mov ax, 5
        mov cl, 2
        div cl
        lahf
        movzx eax, ah
        mov low, eax
    }
    return low;
}

bool fpuStatusIsClear() {
    unsigned short status = 0x5A5A;
    __asm {
        fninit
        fnstsw status
    }
    return status == 0;
}

#elif defined(DOCRT_PROBE_X86_64) && defined(DOCRT_PROBE_GNU_ASM)

// The same division flag test. LAHF and SAHF are missing on some early
// x86-64 processors, so the low flag byte is cleared and read through the
// flags image on the stack, below the red zone.
ULONG flagsAfterDivision() {
    unsigned long long flags;
    __asm__ volatile("leaq -128(%%rsp), %%rsp\n\t"
                     "pushfq\n\t"
                     "andq $-256, (%%rsp)\n\t"
                     "popfq\n\t"
                     "movl $5, %%eax\n\t"
                     "movb $2, %%cl\n\t"
                     "divb %%cl\n\t"
                     "pushfq\n\t"
                     "popq %0\n\t"
                     "leaq 128(%%rsp), %%rsp"
                     : "=r"(flags)
                     :
                     : "rax", "rcx", "cc", "memory");
    return static_cast<ULONG>(flags & 0xFF);
}

#elif defined(DOCRT_PROBE_MSVC_X64)

ULONG flagsAfterDivision() {
    return docrt_probe_flags_after_division();
}

#endif

} // namespace

bool processorTestsAvailable() {
#if defined(DOCRT_PROBE_X86_32) || defined(DOCRT_PROBE_X86_64)
    return true;
#else
    return false;
#endif
}

bool gatherProcessorFacts(ProcessorFacts* facts) {
    *facts = ProcessorFacts{};
#if defined(DOCRT_PROBE_X86_32) || defined(DOCRT_PROBE_X86_64)
#if defined(DOCRT_PROBE_X86_32)
    facts->hasCpuid = eflagsBitToggles(0x200000u);
#else
    facts->hasCpuid = true;
#endif
    if (facts->hasCpuid) {
        facts->maxLeaf = cpuid(0).eax;
        if (static_cast<LONG>(facts->maxLeaf) > 0) {
            const CpuidResult leaf1 = cpuid(1);
            facts->leaf1Eax = leaf1.eax;
            facts->leaf1Edx = leaf1.edx;
        }
        facts->maxExtendedLeaf = cpuid(0x80000000u).eax;
        if (facts->maxExtendedLeaf > 0x80000000u) facts->extendedEdx = cpuid(0x80000001u).edx;
        facts->divisionKeepsFlags = flagsAfterDivision() == 0x02;
        return true;
    }
#if defined(DOCRT_PROBE_X86_32)
    facts->fpuStatusClear = fpuStatusIsClear();
    facts->alignmentFlagToggles = eflagsBitToggles(0x40000u);
    if (facts->alignmentFlagToggles) facts->divisionKeepsFlags = flagsAfterDivision() == 0x02;
#endif
    return true;
#else
    return false;
#endif
}

ProcessorIdentity identifyProcessor(const ProcessorFacts& facts) {
    ProcessorIdentity id{0, 0, 0};
    if (facts.hasCpuid) {
        id.capabilities |= kCpuHasCpuid;
        if (static_cast<LONG>(facts.maxLeaf) > 0) {
            id.family = static_cast<LONG>((facts.leaf1Eax >> 8) & 0xF);
            id.model = static_cast<LONG>((facts.leaf1Eax >> 4) & 0xF);
            const ULONG edx = facts.leaf1Edx;
            if (edx & (1u << 0)) id.capabilities |= kCpuHasFpu;
            if (edx & (1u << 23)) id.capabilities |= kCpuHasMmx;
            if (edx & (1u << 25)) id.capabilities |= kCpuHasSseOrExt3DNow | kCpuHasSse;
            if (edx & (1u << 26)) id.capabilities |= kCpuHasSse2;
            if (edx & (1u << 15)) id.capabilities |= kCpuHasCmov;
        }
        if (facts.maxExtendedLeaf > 0x80000000u) {
            const ULONG edx = facts.extendedEdx;
            if (edx & (1u << 30)) id.capabilities |= kCpuHasSseOrExt3DNow | kCpuHasExt3DNow;
            if (edx & (1u << 31)) id.capabilities |= kCpuHas3DNow;
        }
        if (facts.divisionKeepsFlags) id.model = 14;
        return id;
    }
    if (facts.fpuStatusClear) id.capabilities |= kCpuHasFpu;
    if (!facts.alignmentFlagToggles) {
        id.family = 3;
        return id;
    }
    if (!facts.divisionKeepsFlags) {
        id.family = 4;
        id.model = 15;
    }
    return id;
}

void probeOperatingSystem(OSVERSIONINFOA* version, LONG* features, LONG* granularity) {
    mki_ZeroMemory(version, sizeof *version);
    version->dwOSVersionInfoSize = sizeof *version;
    *features = 0;
    if (sys::calls.GetVersionExA(version) && version->dwPlatformId == VER_PLATFORM_WIN32_NT)
        *features = 3;
    SYSTEM_INFO info;
    mki_ZeroMemory(&info, sizeof info);
    GetSystemInfo(&info);
    *granularity = static_cast<LONG>(info.dwAllocationGranularity);
}

void run() {
    ProcessorFacts facts;
    if (gatherProcessorFacts(&facts)) {
        const ProcessorIdentity id = identifyProcessor(facts);
        cpu_family = id.family;
        cpu_model = id.model;
        cpu_capabilities = id.capabilities;
    }
    probeOperatingSystem(&os_ver, &os_featuresFlags, &os_AllocationGranuality);
}

} // namespace docrt::probe
