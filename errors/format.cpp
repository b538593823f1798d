// The exported error functions: registration and the formatting of any value
// into its severity, facility or message text.
#include "errors/format.h"

#include "platform/syscalls.h"

namespace docrt::errors {

namespace {

// No insert arguments are passed, so sequences such as %1 in a system text must be left as they
// are, not expanded.
constexpr DWORD kSystemMessageFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
constexpr DWORD kUserDefaultLanguage = 0x400;

// The text of a facility-500 code: the system's message for Win32 error
// `error`, its length plus one, or 0 when the system has none (or with a
// non-null buffer of size 0 or less, which is left alone).
LONG systemMessage(ULONG error, char* buffer, LONG size) {
    DWORD n;
    if (buffer) {
        // A size of 0 or less would reach the system as a huge unsigned size.
        if (size <= 0) return 0;
        n = sys::calls.FormatMessageA(kSystemMessageFlags, nullptr, error, kUserDefaultLanguage,
                                      buffer, static_cast<DWORD>(size), nullptr);
    } else {
        // Measuring: let the system allocate the text, then free it at once.
        char* text = nullptr;
        // With the allocate flag the system stores a pointer through the buffer argument, hence
        // the address of text and the cast. text stays null if nothing was allocated.
        n = sys::calls.FormatMessageA(kSystemMessageFlags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                                      error, kUserDefaultLanguage, reinterpret_cast<char*>(&text),
                                      0, nullptr);
        if (text) sys::calls.LocalFree(text);
    }
    // The system's count leaves out the terminator, so 12 characters return 13. The upper bound
    // keeps n + 1 within LONG: 0x7FFFFFFE is the largest count that still fits.
    if (n == 0 || n >= 0x7FFFFFFFu) return 0;
    return static_cast<LONG>(n) + 1;
}

} // namespace

// The sign of the result tells whose code it is: a severity text of stored length 6 returns 6 for
// a library code and -6 for a foreign one.
LONG formatError(Registry& registry, ECode code, ErrLookupType kind, char* buffer, LONG size) {
    const ULONG severity = ecodeSeverity(code);
    const ULONG facility = ecodeFacility(code);
    const ULONG number = ecodeCode(code);
    const bool foreign = !isLibraryECode(code);
    const LONG sign = foreign ? -1 : 1;
    LONG r;
    switch (kind) {
    case errLookupSeverity:
        // Both tables have four entries, so severity must lie in 0 to 3.
        return sign * ErrFillString(buffer, size, kSeverityNames[severity],
                                    kSeverityNameLengths[severity]);
    case errLookupFacility:
        r = registry.facilityName(facility, buffer, size);
        break;
    case errLookupMessage:
        // For the operating-system facility, number is a system error number, so its text comes
        // from the system and not from the registry.
        r = facility == kFacilityOS ? systemMessage(number, buffer, size)
                                    : registry.codeMessage(facility, number, buffer, size);
        break;
    default:
        return -1;
    }
    // Negating 0 would lose the foreign mark, so a foreign code without a text returns -1.
    if (foreign && r == 0) return -1;
    return sign * r;
}

} // namespace docrt::errors

// Works on the same libraryRegistry() that FormatError reads, so later lookups see the entry. The
// result is 0 in every case and tells nothing about the registration.
LONG RegisterFacilityErrorInfo(ULONG facility, const ZQ_ECodeDescription* table, ULONG count,
                               const char* name) {
    docrt::errors::libraryRegistry().add(facility, table, count, name);
    return 0;
}

LONG UnRegisterFacilityErrorInfo(ULONG facility) {
    docrt::errors::libraryRegistry().remove(facility);
    return 0;
}

LONG FormatError(ECode code, ErrLookupType kind, char* buffer, LONG size) {
    return docrt::errors::formatError(docrt::errors::libraryRegistry(), code, kind, buffer, size);
}
