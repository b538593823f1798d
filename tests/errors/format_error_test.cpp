// FormatError through the exported functions and the library's own registry.
// The registry is shared by every test in the process: each test uses
// facility numbers of its own and makes sure a registration has happened.
#include <docrt/errors.h>

#include "platform/win32_api.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Any registration enters the built-in facilities; this one is never removed.
void enterBuiltins() {
    // Static because the registry keeps the pointer instead of copying the name. Several suites
    // call this, and repeating the registration is harmless: the first entry for a facility stays.
    static const char name[] = "Format error tests";
    RegisterFacilityErrorInfo(101, nullptr, 0, name);
}

// The buffer starts zeroed, so a lookup that writes nothing comes back as an empty string. The
// returned count is dropped; tests that care about it call FormatError directly.
std::string text(ECode code, ErrLookupType kind) {
    char buffer[256] = {};
    FormatError(code, kind, buffer, sizeof buffer);
    return buffer;
}

// Also supplies the test names, which may hold only letters, digits and underscores. The cast to
// ULONG comes first so that a negative code is not sign-extended where unsigned long has 64 bits;
// the result is ten characters and a terminator.
std::string hex(ECode code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08lX",
                  static_cast<unsigned long>(static_cast<ULONG>(code)));
    return buffer;
}

// One library code with the three texts it must produce. In `value`, the top two bits are the
// severity, bit 25 marks a library code, the nine bits from bit 16 are the facility and the low 16
// bits the code: 0x8202000B is severity 2, facility 2, code 11.
struct ReturnedCode {
    ECode code;
    ULONG value; // the documented value, to pin the named constant
    const char* severity;
    const char* facility;
    const char* message;
};

std::ostream& operator<<(std::ostream& os, const ReturnedCode& c) {
    return os << hex(c.code);
}

class ReturnedCodes : public ::testing::TestWithParam<ReturnedCode> {
  protected:
    // Done per suite, because a filter or shuffled order can make any suite the first to run, and
    // without a registration the built-in facility names are not found.
    static void SetUpTestSuite() { enterBuiltins(); }
};

TEST_P(ReturnedCodes, HaveTheirThreeTexts) {
    const ReturnedCode& c = GetParam();
    EXPECT_EQ(static_cast<ULONG>(c.code), c.value);
    EXPECT_TRUE(docrt::isLibraryECode(c.code));
    char buffer[256];
    // Checks each text twice: first measured with a null buffer, then written, and both calls must
    // return the same length, terminator included. Refilling the buffer keeps the text of the
    // previous kind from passing for this one.
    const auto expectText = [&](ErrLookupType kind, const char* expected) {
        std::memset(buffer, '#', sizeof buffer);
        const auto length = static_cast<LONG>(std::strlen(expected) + 1);
        EXPECT_EQ(FormatError(c.code, kind, nullptr, 0), length) << kind;
        EXPECT_EQ(FormatError(c.code, kind, buffer, sizeof buffer), length) << kind;
        EXPECT_STREQ(buffer, expected);
    };
    expectText(errLookupSeverity, c.severity);
    expectText(errLookupFacility, c.facility);
    expectText(errLookupMessage, c.message);
}

// Every library code the library's own operations return.
INSTANTIATE_TEST_SUITE_P(
    Library, ReturnedCodes,
    ::testing::Values(ReturnedCode{docrt::kErrInsufficientMemory, 0x820003E8, "Error", "Common",
                                   "Insufficient memory"},
                      ReturnedCode{docrt::kErrIOUnsupportedOperation, 0x82020009, "Error",
                                   "IO subsystem", "Unsupported operation"},
                      ReturnedCode{docrt::kErrIOInvalidAccessMode, 0x8202000A, "Error",
                                   "IO subsystem", "Invalid access mode"},
                      ReturnedCode{docrt::kErrIOInvalidSeekMode, 0x8202000B, "Error",
                                   "IO subsystem", "Invalid seek mode"},
                      ReturnedCode{docrt::kErrIOInvalidSeekPos, 0x8202000C, "Error", "IO subsystem",
                                   "Invalid seek pos"},
                      ReturnedCode{docrt::kErrIONotInitialised, 0x82020010, "Error", "IO subsystem",
                                   "Component not initialised"},
                      ReturnedCode{docrt::kErrIOTooLargeData, 0x820203EA, "Error", "IO subsystem",
                                   "Too large data was requested"},
                      ReturnedCode{docrt::kErrFBInvalidArgument, 0x820D0001, "Error",
                                   "Frame buffer", "Invalid argument"},
                      ReturnedCode{docrt::kErrFBTooManyRectangles, 0x820D2710, "Error",
                                   "Frame buffer", "Too many rectangles requested"},
                      ReturnedCode{docrt::kErrFBRectanglesIntersect, 0x820D2711, "Error",
                                   "Frame buffer", "Rectangle intersects with another one"},
                      ReturnedCode{docrt::kFailIOCritical, 0xC202000D, "Failure", "IO subsystem",
                                   "Critical falure"},
                      ReturnedCode{docrt::kFailIO, 0xC202000E, "Failure", "IO subsystem", "Falure"},
                      ReturnedCode{docrt::kFailIOInit, 0xC202000F, "Failure", "IO subsystem",
                                   "Component failed to initialise"},
                      ReturnedCode{docrt::kFailIOInsufficientMemory, 0xC20203E8, "Failure",
                                   "IO subsystem", "Insufficient memory"},
                      ReturnedCode{docrt::kFailFBInsufficientMemory, 0xC20D03E8, "Failure",
                                   "Frame buffer", "Insufficient memory"}),
    [](const ::testing::TestParamInfo<ReturnedCode>& p) { return hex(p.param.code); });

// Facility-500 codes: the message is the system's text for the error number.
class OperatingSystemCodes : public ::testing::TestWithParam<DWORD> {
  protected:
    static void SetUpTestSuite() { enterBuiltins(); }
};

// Compares the library's message with what the system itself returns for the same number, so the
// test holds in any display language. The match is exact, including any line ending the system
// puts after the text.
TEST_P(OperatingSystemCodes, CarryTheSystemsText) {
    const DWORD error = GetParam();
    const ECode code = docrt::osErrorCode(error);
    // 0x83F40000 is severity 2, the library bit and facility 500 (0x1F4); the error number fills
    // the low 16 bits.
    EXPECT_EQ(static_cast<ULONG>(code), 0x83F40000u | error);
    EXPECT_EQ(text(code, errLookupSeverity), "Error");
    EXPECT_EQ(text(code, errLookupFacility), "Operating system");
    char expected[256];
    // Inserts are ignored because no arguments are passed for placeholders such as %1.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0x400, expected, sizeof expected, nullptr);
    // Stops the test here if the system has no text, since `expected` would then be uninitialised.
    // The count leaves out the terminator, hence the + 1 below.
    ASSERT_GT(n, 0u);
    EXPECT_EQ(FormatError(code, errLookupMessage, nullptr, 0), static_cast<LONG>(n) + 1);
    char buffer[256];
    EXPECT_EQ(FormatError(code, errLookupMessage, buffer, sizeof buffer), static_cast<LONG>(n) + 1);
    EXPECT_STREQ(buffer, expected);
}

INSTANTIATE_TEST_SUITE_P(Errors, OperatingSystemCodes,
                         ::testing::Values(ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
                                           ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_PARAMETER,
                                           ERROR_DISK_FULL));

class FormatErrorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { enterBuiltins(); }
    char buffer[64];
    // The marker is renewed before each test, so that bytes FormatError must not touch can be told
    // from those it wrote.
    void SetUp() override { std::memset(buffer, '#', sizeof buffer); }
};

// Lengths include the terminator: "Invalid seek mode" has 17 characters and gives 18, "IO
// subsystem" has 12 and gives 13.
TEST_F(FormatErrorTest, MeasuresWithoutBuffer) {
    EXPECT_EQ(FormatError(docrt::kErrIOInvalidSeekMode, errLookupMessage, nullptr, 0), 18);
    EXPECT_EQ(FormatError(docrt::kErrIOInvalidSeekMode, errLookupFacility, buffer, 64), 13);
    EXPECT_STREQ(buffer, "IO subsystem");
}

// Zero lacks the library bit, so it counts as foreign: the text is still written, but the length
// comes back negated. "Success" with its terminator is 8, hence -8.
TEST_F(FormatErrorTest, ZeroIsForeign) {
    EXPECT_EQ(FormatError(0, errLookupSeverity, buffer, 16), -8);
    EXPECT_STREQ(buffer, "Success");
    EXPECT_EQ(FormatError(0, errLookupMessage, buffer, 16), -3);
    EXPECT_STREQ(buffer, "Ok");
    // Facility 0 is registered, so a foreign zero still has a facility name.
    EXPECT_EQ(FormatError(0, errLookupFacility, buffer, 16), -7);
    EXPECT_STREQ(buffer, "Common");
}

TEST_F(FormatErrorTest, SeverityNameIsCutToTheBuffer) {
    // Four bytes hold three characters and the terminator, and the return value is the cut length,
    // not the 8 that "Failure" would need.
    EXPECT_EQ(FormatError(docrt::kFailIO, errLookupSeverity, buffer, 4), 4);
    EXPECT_STREQ(buffer, "Fai");
    EXPECT_EQ(buffer[4], '#');
    EXPECT_EQ(FormatError(static_cast<ECode>(0x40000000), errLookupSeverity, buffer, 64), -8);
    EXPECT_STREQ(buffer, "Warning");
}

// An unknown kind gives -1 for library and foreign codes alike, with or without a buffer, and
// writes nothing. That differs from a text that is not found, where a library code gives 0.
TEST_F(FormatErrorTest, InvalidKinds) {
    for (int kind : {3, -1, 100}) {
        EXPECT_EQ(
            FormatError(docrt::kErrIOInvalidSeekMode, static_cast<ErrLookupType>(kind), buffer, 64),
            -1);
        EXPECT_EQ(FormatError(0, static_cast<ErrLookupType>(kind), nullptr, 0), -1);
    }
    EXPECT_EQ(buffer[0], '#');
}

// 0x80070057 has bit 25 clear, so it is foreign, with facility 7 and code 0x57. Facility 7 is not
// registered here and the code has no text, and a foreign value reports both as -1. Severity needs
// no table, so "Error" still comes back, as -6.
TEST_F(FormatErrorTest, ForeignComResult) {
    const auto invalidArg = static_cast<ECode>(0x80070057u);
    EXPECT_EQ(FormatError(invalidArg, errLookupFacility, buffer, 64), -1); // facility 7
    EXPECT_EQ(FormatError(invalidArg, errLookupSeverity, buffer, 64), -6);
    EXPECT_STREQ(buffer, "Error");
    EXPECT_EQ(FormatError(invalidArg, errLookupMessage, buffer, 64), -1); // code 0x57
}

TEST_F(FormatErrorTest, FrameBufferCodeFallsBackToTheCommonTable) {
    EXPECT_EQ(FormatError(docrt::kErrFBInvalidArgument, errLookupMessage, buffer, 64), 17);
    EXPECT_STREQ(buffer, "Invalid argument");
}

TEST_F(FormatErrorTest, LongMessageIsCutToSize) {
    EXPECT_EQ(FormatError(docrt::kErrFBRectanglesIntersect, errLookupMessage, buffer, 10), 10);
    EXPECT_STREQ(buffer, "Rectangle");
}

// A size of 0 measures only when the buffer is null; with a buffer it returns 0. The
// operating-system code is included because its message comes from the system instead of a table.
TEST_F(FormatErrorTest, NonPositiveSizeWithBufferWritesNothing) {
    for (LONG size : {0, -1, -100}) {
        for (ErrLookupType kind : {errLookupSeverity, errLookupFacility, errLookupMessage}) {
            EXPECT_EQ(FormatError(docrt::kErrIOInvalidSeekMode, kind, buffer, size), 0);
            EXPECT_EQ(FormatError(docrt::osErrorCode(ERROR_ACCESS_DENIED), kind, buffer, size), 0);
        }
    }
    for (char c : buffer)
        EXPECT_EQ(c, '#');
}

TEST_F(FormatErrorTest, HostFacilityRoundTrip) {
    // Both the table and the name are static, since the registry holds their addresses until the
    // facility is unregistered.
    static const ZQ_ECodeDescription table[] = {{3, "Host code three"}};
    static const char name[] = "Host facility";
    RegisterFacilityErrorInfo(102, table, 1, name);
    EXPECT_EQ(text(docrt::makeECode(docrt::kSeverityWarning, 102, 3), errLookupMessage),
              "Host code three");
    EXPECT_EQ(FormatError(docrt::makeECode(docrt::kSeverityWarning, 102, 3), errLookupFacility,
                          nullptr, 0),
              14);
    EXPECT_EQ(UnRegisterFacilityErrorInfo(102), 0);
    EXPECT_EQ(FormatError(docrt::makeECode(docrt::kSeverityWarning, 102, 3), errLookupFacility,
                          buffer, 64),
              0);
    // Removing an absent facility also returns 0, so the result does not tell whether anything was
    // removed.
    EXPECT_EQ(UnRegisterFacilityErrorInfo(102), 0);
}

TEST_F(FormatErrorTest, FacilityAbove511SpillsIntoAForeignValue) {
    // 1026 is 0x402: its low nine bits read back as facility 2, while the 0x400 lands on bit 26,
    // above the facility field, so the value no longer counts as a library code. Code 11 is still
    // found, and its length of 18 comes back negated.
    const ECode spilled = docrt::makeECode(docrt::kSeverityError, 1024 + 2, 11);
    EXPECT_FALSE(docrt::isLibraryECode(spilled));
    EXPECT_EQ(docrt::ecodeFacility(spilled), 2u);
    EXPECT_EQ(FormatError(spilled, errLookupMessage, buffer, 64), -18);
}

} // namespace
