// Loads docrt at run time, reads the probe's exported values, registers and
// formats through the loaded library, and unloads it; twice, so the second
// load starts from a freshly constructed library. Under ASan a wrong unload
// order (the registry's array freed after the pools) shows as a use after
// free, and anything not released at unload as a leak.
//
// Only the library's types and constants are used from its headers; every
// function and variable is reached through the loader.
#include <docrt/errors.h>
#include <docrt/platform.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#if defined(_WIN32)
namespace {
using Module = HMODULE;
Module openLibrary() {
    return LoadLibraryW(L"docrt.dll");
}
void* symbol(Module m, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(m, name));
}
bool closeLibrary(Module m) {
    return FreeLibrary(m) != 0;
}
bool stillLoaded() {
    return GetModuleHandleW(L"docrt.dll") != nullptr;
}
std::string loaderError() {
    return "error " + std::to_string(GetLastError());
}
// LONG is `long` and ULONG `unsigned long` here.
const char* const kRegisterName = "_Z25RegisterFacilityErrorInfomPK19ZQ_ECodeDescriptionmPKc";
const char* const kUnRegisterName = "_Z27UnRegisterFacilityErrorInfom";
const char* const kFormatName = "_Z11FormatErrorl13ErrLookupTypePcl";
} // namespace
#else
#include <climits>
#include <dlfcn.h>
#include <unistd.h>
namespace {
// The library sits in ../lib beside the program's bin folder. The full path
// is given because a sanitizer's dlopen wrapper is the caller the loader
// sees, and the program's own run path would not apply.
std::string libraryPath() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "libdocrt.so";
    std::string path(exe, static_cast<std::size_t>(n));
    path.erase(path.rfind('/'));
    return path + "/../lib/libdocrt.so";
}
using Module = void*;
Module openLibrary() {
    return dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* symbol(Module m, const char* name) {
    return dlsym(m, name);
}
bool closeLibrary(Module m) {
    return dlclose(m) == 0;
}
std::string loaderError() {
    const char* text = dlerror();
    return text ? text : "";
}
bool stillLoaded() {
    void* m = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (m) dlclose(m);
    return m != nullptr;
}
// LONG and ULONG are int and unsigned int here.
const char* const kRegisterName = "_Z25RegisterFacilityErrorInfojPK19ZQ_ECodeDescriptionjPKc";
const char* const kUnRegisterName = "_Z27UnRegisterFacilityErrorInfoj";
const char* const kFormatName = "_Z11FormatErrori13ErrLookupTypePci";
} // namespace
#endif

namespace {

using RegisterFn = decltype(&RegisterFacilityErrorInfo);
using UnRegisterFn = decltype(&UnRegisterFacilityErrorInfo);
using FormatFn = decltype(&FormatError);

template <typename T> T* variable(Module m, const char* name) {
    return static_cast<T*>(symbol(m, name));
}
template <typename F> F function(Module m, const char* name) {
    return reinterpret_cast<F>(symbol(m, name));
}

std::string format(FormatFn fn, ECode code, ErrLookupType kind) {
    char buffer[128] = {};
    fn(code, kind, buffer, sizeof buffer);
    return buffer;
}

// Host-owned facility data: it must outlive the registration.
const ZQ_ECodeDescription kHostTable[] = {{5, "Host code five"}};
const char kHostName[] = "Load test host";

void loadUseAndUnload() {
    ASSERT_FALSE(stillLoaded());
    Module lib = openLibrary();
    ASSERT_NE(lib, nullptr) << loaderError();

    const LONG* family = variable<LONG>(lib, "cpu_family");
    const LONG* model = variable<LONG>(lib, "cpu_model");
    const LONG* capabilities = variable<LONG>(lib, "cpu_capabilities");
    const OSVERSIONINFOA* version = variable<OSVERSIONINFOA>(lib, "os_ver");
    const LONG* features = variable<LONG>(lib, "os_featuresFlags");
    const LONG* granularity = variable<LONG>(lib, "os_AllocationGranuality");
    ASSERT_NE(family, nullptr);
    ASSERT_NE(model, nullptr);
    ASSERT_NE(capabilities, nullptr);
    ASSERT_NE(version, nullptr);
    ASSERT_NE(features, nullptr);
    ASSERT_NE(granularity, nullptr);
    // The probe ran at load: every x86 processor these builds run on has
    // CPUID, SSE and SSE2.
#if defined(__i386__) || defined(__x86_64__)
    const LONG sse = docrt::kCpuHasCpuid | docrt::kCpuHasSse | docrt::kCpuHasSse2;
    EXPECT_EQ(*capabilities & sse, sse);
    EXPECT_GT(*family, 0);
#endif
    EXPECT_GE(*model, 0);
    EXPECT_EQ(version->dwOSVersionInfoSize, 148u);
    EXPECT_EQ(version->dwPlatformId, 2u);
    EXPECT_EQ(*features, 3);
    EXPECT_EQ(*granularity, 65536);

    const auto registerFacility = function<RegisterFn>(lib, kRegisterName);
    const auto unregisterFacility = function<UnRegisterFn>(lib, kUnRegisterName);
    const auto formatError = function<FormatFn>(lib, kFormatName);
    ASSERT_NE(registerFacility, nullptr);
    ASSERT_NE(unregisterFacility, nullptr);
    ASSERT_NE(formatError, nullptr);

    // A fresh library: nothing registered yet.
    char buffer[64];
    EXPECT_EQ(formatError(docrt::kErrIOInvalidSeekMode, errLookupFacility, buffer, 64), 0);
    EXPECT_EQ(registerFacility(120, kHostTable, 1, kHostName), 0);
    EXPECT_EQ(format(formatError, docrt::kErrIOInvalidSeekMode, errLookupFacility), "IO subsystem");
    const ECode host = docrt::makeECode(docrt::kSeverityWarning, 120, 5);
    EXPECT_EQ(format(formatError, host, errLookupFacility), kHostName);
    EXPECT_EQ(format(formatError, host, errLookupMessage), "Host code five");
    EXPECT_EQ(format(formatError, docrt::kFailIO, errLookupSeverity), "Failure");
    // A few more, so the registry's array grows, but stays small enough to
    // live in a pool: it must be freed before the pools are.
    for (ULONG f = 130; f < 140; ++f)
        registerFacility(f, nullptr, 0, kHostName);
    EXPECT_EQ(unregisterFacility(131), 0);

    EXPECT_TRUE(closeLibrary(lib));
    EXPECT_FALSE(stillLoaded());
}

TEST(LoadUnload, LoadsProbesRegistersAndUnloads) {
    loadUseAndUnload();
}

TEST(LoadUnload, LoadsAgainFromAFreshState) {
    loadUseAndUnload();
    loadUseAndUnload();
}

} // namespace
