// The system's message table as the library uses it (FormatMessageA with
// FROM_SYSTEM and IGNORE_INSERTS), and the facility-500 lookup on top of it.
// The same contract holds for the system's own function and the POSIX layer.
#include <docrt/errors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/fault.h"

namespace {

// With inserts ignored, a sequence such as %1 stays in the text as it is, so the calls below can
// pass a null argument list.
constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
// Fits in the low 16 bits, so it can be or-ed into a facility-500 value without disturbing the
// facility: 0x81F40000 | 0xFFFF is 0x81F4FFFF.
constexpr DWORD kUnknown = 0xFFFF;

// Every error number the POSIX layer produces has a text of its own. On
// Windows the table is the system's (Wine's lacks a few of these numbers), and
// the lookup tests below cover it.
#if !defined(_WIN32)
class SystemMessage : public ::testing::TestWithParam<DWORD> {};

TEST_P(SystemMessage, HasAText) {
    char buffer[512];
    const DWORD n =
        FormatMessageA(kFlags, nullptr, GetParam(), 0x400, buffer, sizeof buffer, nullptr);
    // Has to stop the test on failure: with n at 0 or 1, buffer + n - 2 below would point before
    // the buffer. More than 2 also means there is text ahead of the line break.
    ASSERT_GT(n, 2u);
    // The returned count leaves out the terminating null.
    EXPECT_EQ(std::strlen(buffer), n);
    EXPECT_EQ(std::string(buffer + n - 2), "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SystemMessage,
    ::testing::Values(
        ERROR_SUCCESS, ERROR_INVALID_FUNCTION, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
        ERROR_TOO_MANY_OPEN_FILES, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE,
        ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY, ERROR_WRITE_PROTECT, ERROR_NOT_READY,
        ERROR_SEEK, ERROR_WRITE_FAULT, ERROR_READ_FAULT, ERROR_SHARING_VIOLATION,
        ERROR_LOCK_VIOLATION, ERROR_HANDLE_EOF, ERROR_HANDLE_DISK_FULL, ERROR_NOT_SUPPORTED,
        ERROR_FILE_EXISTS, ERROR_CANNOT_MAKE, ERROR_INVALID_PARAMETER, ERROR_BROKEN_PIPE,
        ERROR_DISK_FULL, ERROR_CALL_NOT_IMPLEMENTED, ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_NAME,
        ERROR_NEGATIVE_SEEK, ERROR_DIR_NOT_EMPTY, ERROR_BUSY, ERROR_ALREADY_EXISTS,
        ERROR_FILENAME_EXCED_RANGE, ERROR_FILE_TOO_LARGE, ERROR_NO_MORE_ITEMS, ERROR_DIRECTORY,
        ERROR_NOT_OWNER, ERROR_MR_MID_NOT_FOUND, ERROR_INVALID_ADDRESS, ERROR_ARITHMETIC_OVERFLOW,
        ERROR_NOACCESS, ERROR_MAPPED_ALIGNMENT, ERROR_NO_UNICODE_TRANSLATION,
        ERROR_COMMITMENT_LIMIT, ERROR_TIMEOUT, ERROR_BUFFER_OVERFLOW, ERROR_FILE_INVALID,
        ERROR_USER_MAPPED_FILE, ERROR_INVALID_FLAGS));
#endif

TEST(SystemMessageContract, UnknownNumber) {
    char buffer[64];
    // Clears any earlier error, so the code checked below must come from this call.
    SetLastError(0);
    EXPECT_EQ(FormatMessageA(kFlags, nullptr, kUnknown, 0x400, buffer, sizeof buffer, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    // Starts non-null, so the null check at the end proves that the failing call itself reset the
    // pointer.
    char* allocated = buffer;
    // In allocating mode the buffer argument is really the address of a pointer, hence the cast,
    // and the size of 0 is a minimum allocation.
    EXPECT_EQ(FormatMessageA(kFlags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, kUnknown, 0x400,
                             reinterpret_cast<char*>(&allocated), 0, nullptr),
              0u);
    EXPECT_EQ(allocated, nullptr);
}

TEST(SystemMessageContract, BufferTooSmallWritesNothing) {
    char buffer[4];
    // The fill makes even a partial copy or a lone terminator visible. It leaves no null in the
    // array, so the check goes byte by byte.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(
        FormatMessageA(kFlags, nullptr, ERROR_ACCESS_DENIED, 0x400, buffer, sizeof buffer, nullptr),
        0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    for (char c : buffer)
        EXPECT_EQ(c, '#');
}

TEST(SystemMessageContract, AllocatedTextIsFreedWithLocalFree) {
    char* text = nullptr;
    const DWORD n =
        FormatMessageA(kFlags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_ACCESS_DENIED, 0x400,
                       reinterpret_cast<char*>(&text), 0, nullptr);
    ASSERT_GT(n, 0u);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::strlen(text), n);
    // LocalFree returns null on success and the handle itself on failure.
    EXPECT_EQ(LocalFree(text), nullptr);
}

// The facility-500 lookup.
TEST(OperatingSystemMessage, UnknownNumberIsNotFound) {
    char buffer[64];
    EXPECT_EQ(FormatError(docrt::osErrorCode(kUnknown), errLookupMessage, buffer, 64), 0);
    // A null buffer of size 0 asks for the length alone; an unknown number gives 0 here too.
    EXPECT_EQ(FormatError(docrt::osErrorCode(kUnknown), errLookupMessage, nullptr, 0), 0);
    // The same number in a foreign value (bit 25 clear).
    EXPECT_EQ(FormatError(static_cast<ECode>(0x81F40000u | kUnknown), errLookupMessage, buffer, 64),
              -1);
}

TEST(OperatingSystemMessage, ForeignValueOfFacility500IsNegated) {
    const LONG own =
        FormatError(docrt::osErrorCode(ERROR_ACCESS_DENIED), errLookupMessage, nullptr, 0);
    // The length must exceed 1, or its negation could not be told from the -1 that means a foreign
    // value was not found.
    ASSERT_GT(own, 1);
    // The low word 5 is ERROR_ACCESS_DENIED, so both lookups measure the same text and differ just
    // in sign.
    EXPECT_EQ(FormatError(static_cast<ECode>(0x81F40005u), errLookupMessage, nullptr, 0), -own);
}

TEST(OperatingSystemMessage, TooSmallBufferIsNotFound) {
    char buffer[3];
    // Three bytes cannot hold the text, and the result is the same 0 or -1 as for an unknown
    // number, not a truncated length.
    EXPECT_EQ(FormatError(docrt::osErrorCode(ERROR_ACCESS_DENIED), errLookupMessage, buffer, 3), 0);
    EXPECT_EQ(FormatError(static_cast<ECode>(0x81F40005u), errLookupMessage, buffer, 3), -1);
}

TEST(OperatingSystemMessage, MeasuringFreesTheSystemsTextOnlyWhenOneWasMade) {
    {
        docrt::test::FailCall<&docrt::sys::Table::LocalFree> frees(0, 0); // counts only
        EXPECT_GT(
            FormatError(docrt::osErrorCode(ERROR_ACCESS_DENIED), errLookupMessage, nullptr, 0), 1);
        // Measuring has the system allocate the text, so one release must follow.
        EXPECT_EQ(frees.calls(), 1);
    }
    {
        docrt::test::FailCall<&docrt::sys::Table::LocalFree> frees(0, 0);
        // The first call is made to fail for a number that does have a text, so the 0 below stems
        // from the injected failure.
        docrt::test::FailCall<&docrt::sys::Table::FormatMessageA> fail(1, ERROR_MR_MID_NOT_FOUND);
        EXPECT_EQ(
            FormatError(docrt::osErrorCode(ERROR_ACCESS_DENIED), errLookupMessage, nullptr, 0), 0);
        // Shows that the failure was really reached and that the lookup did not try again.
        EXPECT_EQ(fail.calls(), 1);
        EXPECT_EQ(frees.calls(), 0);
    }
}

} // namespace
