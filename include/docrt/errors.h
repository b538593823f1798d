// docrt result codes.
//
// An ECode is a signed 32-bit value; 0 is success. A library code packs
//   bits 31-30 severity (0 Success, 1 Warning, 2 Error, 3 Failure),
//   bits 29-26 zero, bit 25 set, bits 24-16 facility, bits 15-0 code.
// Any other value is "foreign" (0 and the COM results of the string classes
// among them) but still decomposes by the same rule.
#pragma once

#include <docrt/api.h>

#pragma pack(push, 8)

typedef LONG ECode;

namespace docrt {

// Severities.
constexpr ULONG kSeveritySuccess = 0;
constexpr ULONG kSeverityWarning = 1;
constexpr ULONG kSeverityError = 2;
constexpr ULONG kSeverityFailure = 3;

// Built-in facilities.
constexpr ULONG kFacilityCommon = 0;
constexpr ULONG kFacilityMemory = 1;
constexpr ULONG kFacilityIO = 2;
constexpr ULONG kFacilityFrameBuffer = 13;
constexpr ULONG kFacilityOS = 500;

constexpr ECode makeECode(ULONG severity, ULONG facility, ULONG code) {
    return static_cast<ECode>((severity << 30) | (1u << 25) | (facility << 16) | (code & 0xFFFFu));
}
constexpr ULONG ecodeSeverity(ECode value) {
    return static_cast<ULONG>(value) >> 30;
}
constexpr ULONG ecodeFacility(ECode value) {
    return (static_cast<ULONG>(value) >> 16) & 0x1FFu;
}
constexpr ULONG ecodeCode(ECode value) {
    return static_cast<ULONG>(value) & 0xFFFFu;
}
// True when `value` is a library code (bits 29-26 clear, bit 25 set).
constexpr bool isLibraryECode(ECode value) {
    return (static_cast<ULONG>(value) & 0x3E000000u) == 0x02000000u;
}

// Codes of the common table (also used by the other facilities).
constexpr ULONG kCodeOk = 0;
constexpr ULONG kCodeInvalidArgument = 1;
constexpr ULONG kCodeUnsupportedOperation = 9;
constexpr ULONG kCodeInvalidAccessMode = 10;
constexpr ULONG kCodeInvalidSeekMode = 11;
constexpr ULONG kCodeInvalidSeekPos = 12;
constexpr ULONG kCodeCriticalFailure = 13;
constexpr ULONG kCodeFailure = 14;
constexpr ULONG kCodeInitFailed = 15;
constexpr ULONG kCodeNotInitialised = 16;
constexpr ULONG kCodeAbortedByUser = 500;
constexpr ULONG kCodeInsufficientMemory = 1000;
constexpr ULONG kCodeTooLargeData = 1002;
// Codes of the frame-buffer table.
constexpr ULONG kCodeTooManyRectangles = 10000;
constexpr ULONG kCodeRectanglesIntersect = 10001;
constexpr ULONG kCodeTempFileAccess = 10002;

// Every library code the library's own operations return.
constexpr ECode kErrInsufficientMemory = // 0x820003E8
    makeECode(kSeverityError, kFacilityCommon, kCodeInsufficientMemory);
constexpr ECode kErrIOUnsupportedOperation = // 0x82020009
    makeECode(kSeverityError, kFacilityIO, kCodeUnsupportedOperation);
constexpr ECode kErrIOInvalidAccessMode = // 0x8202000A
    makeECode(kSeverityError, kFacilityIO, kCodeInvalidAccessMode);
constexpr ECode kErrIOInvalidSeekMode = // 0x8202000B
    makeECode(kSeverityError, kFacilityIO, kCodeInvalidSeekMode);
constexpr ECode kErrIOInvalidSeekPos = // 0x8202000C
    makeECode(kSeverityError, kFacilityIO, kCodeInvalidSeekPos);
constexpr ECode kErrIONotInitialised = // 0x82020010
    makeECode(kSeverityError, kFacilityIO, kCodeNotInitialised);
constexpr ECode kErrIOTooLargeData = // 0x820203EA
    makeECode(kSeverityError, kFacilityIO, kCodeTooLargeData);
constexpr ECode kErrFBInvalidArgument = // 0x820D0001
    makeECode(kSeverityError, kFacilityFrameBuffer, kCodeInvalidArgument);
constexpr ECode kErrFBTooManyRectangles = // 0x820D2710
    makeECode(kSeverityError, kFacilityFrameBuffer, kCodeTooManyRectangles);
constexpr ECode kErrFBRectanglesIntersect = // 0x820D2711
    makeECode(kSeverityError, kFacilityFrameBuffer, kCodeRectanglesIntersect);
constexpr ECode kFailIOCritical = // 0xC202000D
    makeECode(kSeverityFailure, kFacilityIO, kCodeCriticalFailure);
constexpr ECode kFailIO = // 0xC202000E
    makeECode(kSeverityFailure, kFacilityIO, kCodeFailure);
constexpr ECode kFailIOInit = // 0xC202000F
    makeECode(kSeverityFailure, kFacilityIO, kCodeInitFailed);
constexpr ECode kFailIOInsufficientMemory = // 0xC20203E8
    makeECode(kSeverityFailure, kFacilityIO, kCodeInsufficientMemory);
constexpr ECode kFailFBInsufficientMemory = // 0xC20D03E8
    makeECode(kSeverityFailure, kFacilityFrameBuffer, kCodeInsufficientMemory);

// The facility-500 code of a Win32 error number: 0x83F40000 | (error & 0xFFFF).
constexpr ECode osErrorCode(DWORD error) {
    return static_cast<ECode>(0x83F40000u | (static_cast<ULONG>(error) & 0xFFFFu));
}

static_assert(kErrIOInvalidSeekMode == static_cast<ECode>(0x8202000Bu), "layout");
static_assert(kFailFBInsufficientMemory == static_cast<ECode>(0xC20D03E8u), "layout");
static_assert(osErrorCode(5) == static_cast<ECode>(0x83F40005u), "layout");

} // namespace docrt

// ---------------------------------------------------------------------------
// Error descriptions and the facility registry.

// One row of a code table: a code number (compared with the 16-bit code field
// of an ECode) and its description. The table does not own the text.
// Two 32-bit fields on 32-bit targets; the message is pointer-wide elsewhere.
struct ZQ_ECodeDescription {
    ULONG code;
    const char* message;
};
DOCRT_CHECK_LAYOUT(sizeof(ZQ_ECodeDescription) == docrt::layout(8, 16));
DOCRT_CHECK_LAYOUT(offsetof(ZQ_ECodeDescription, message) == docrt::layout(4, 8));

// What FormatError returns for a code: its severity's name, its facility's
// name or its code's message. No other value is valid.
enum ErrLookupType : int {
    errLookupSeverity = 0,
    errLookupFacility = 1,
    errLookupMessage = 2,
};

// Bounded copy of `text` into `buffer` of `size` bytes. `length` is the
// number of bytes to copy including the terminating zero, or negative to have
// the text measured (a null text counts as empty). Returns the bytes that were
// written, or that would be written when `buffer` is null, terminator
// included. A text longer than the buffer is cut to size - 1 characters plus
// the terminator and the result is `size`. With a non-null buffer and a size
// of 0 or less, nothing is written and the result is 0.
DOCRT_API LONG DOCRT_CDECL ErrFillString(char* buffer, LONG size, const char* text, LONG length);

// Enters `facility` with its name and optional code table (`count` rows). The
// registry stores the caller's pointers, not copies: `table`, its messages and
// `name` must stay valid until the facility is unregistered or the library
// unloads. A facility already present keeps its earlier registration. The
// first call also enters the built-in facilities 0 "Common", 1 "Memory
// subsystem", 2 "IO subsystem", 13 "Frame buffer" (with the frame-buffer
// table) and 500 "Operating system". If memory for the entry cannot be had,
// nothing changes. Always returns 0. Thread-safe.
DOCRT_API LONG DOCRT_CDECL RegisterFacilityErrorInfo(ULONG facility,
                                                     const ZQ_ECodeDescription* table, ULONG count,
                                                     const char* name);

// Removes `facility` (a built-in one too) if present. Always returns 0.
DOCRT_API LONG DOCRT_CDECL UnRegisterFacilityErrorInfo(ULONG facility);

// Copies one text about `code` into `buffer` (`size` bytes) as ErrFillString
// does, or measures it when `buffer` is null:
//   errLookupSeverity  the severity's name;
//   errLookupFacility  the registered facility's name (none are registered
//                      before the first RegisterFacilityErrorInfo);
//   errLookupMessage   for facility 500 the system's text for the Win32 error
//                      number in the code field, as the system writes it;
//                      otherwise the first matching row of the facility's
//                      table, else of the common table.
// Returns the byte count with the terminator, or 0 when nothing was found.
// For a foreign value the result is negated, and -1 when nothing was found.
// An invalid kind gives -1. Thread-safe.
DOCRT_API LONG DOCRT_CDECL FormatError(ECode code, ErrLookupType kind, char* buffer, LONG size);

#pragma pack(pop)
