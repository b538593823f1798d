// The system message table of the POSIX layer: one short text for every
// Win32 error number the layer produces, served by FormatMessageA.
#include "platform/posix/errno_map.h"

#include <cstring>

namespace {

// Turns an error number into readable text by looking it up in a constant table and copying the
// match out to the caller. FormatMessageA first checks its arguments, then asks findMessage for
// the text, and then either allocates a block for the copy or fills the caller's buffer. The table
// is never written, so lookups need no lock. Failures return 0 and leave the reason in the last
// error; success leaves the last error as it was.
struct Message {
    DWORD number;
    const char* text;
};

// Every text ends in "\r\n", as the system's own messages do.
constexpr Message kMessages[] = {
    {ERROR_SUCCESS, "The operation succeeded.\r\n"},
    {ERROR_INVALID_FUNCTION, "Invalid function.\r\n"},
    {ERROR_FILE_NOT_FOUND, "File not found.\r\n"},
    {ERROR_PATH_NOT_FOUND, "Path not found.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many open files.\r\n"},
    {ERROR_ACCESS_DENIED, "Access denied.\r\n"},
    {ERROR_INVALID_HANDLE, "Invalid handle.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory.\r\n"},
    {ERROR_OUTOFMEMORY, "Out of memory.\r\n"},
    {ERROR_WRITE_PROTECT, "The medium is write-protected.\r\n"},
    {ERROR_NOT_READY, "The device is not ready.\r\n"},
    {ERROR_SEEK, "Seek error.\r\n"},
    {ERROR_WRITE_FAULT, "Write fault.\r\n"},
    {ERROR_READ_FAULT, "Read fault.\r\n"},
    {ERROR_SHARING_VIOLATION, "Sharing violation.\r\n"},
    {ERROR_LOCK_VIOLATION, "Lock violation.\r\n"},
    {ERROR_HANDLE_EOF, "End of file reached.\r\n"},
    {ERROR_HANDLE_DISK_FULL, "The disk is full.\r\n"},
    {ERROR_NOT_SUPPORTED, "Operation not supported.\r\n"},
    {ERROR_FILE_EXISTS, "File exists.\r\n"},
    {ERROR_CANNOT_MAKE, "Cannot create the file or folder.\r\n"},
    {ERROR_INVALID_PARAMETER, "Invalid parameter.\r\n"},
    {ERROR_BROKEN_PIPE, "Broken pipe.\r\n"},
    {ERROR_BUFFER_OVERFLOW, "File name too long for the buffer.\r\n"},
    {ERROR_DISK_FULL, "Disk full.\r\n"},
    {ERROR_CALL_NOT_IMPLEMENTED, "Function not implemented.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "Buffer too small.\r\n"},
    {ERROR_INVALID_NAME, "Invalid name.\r\n"},
    {ERROR_NEGATIVE_SEEK, "Seek to a negative position.\r\n"},
    {ERROR_DIR_NOT_EMPTY, "Folder not empty.\r\n"},
    {ERROR_BUSY, "Resource busy.\r\n"},
    {ERROR_ALREADY_EXISTS, "Already exists.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "File name too long.\r\n"},
    {ERROR_FILE_TOO_LARGE, "File too large.\r\n"},
    {ERROR_MR_MID_NOT_FOUND, "Message number not found.\r\n"},
    {ERROR_NO_MORE_ITEMS, "No more items.\r\n"},
    {ERROR_DIRECTORY, "Invalid folder name.\r\n"},
    {ERROR_NOT_OWNER, "Not the owner of the lock.\r\n"},
    {ERROR_INVALID_ADDRESS, "Invalid address.\r\n"},
    {ERROR_ARITHMETIC_OVERFLOW, "Value too large.\r\n"},
    {ERROR_NOACCESS, "Invalid access to memory.\r\n"},
    {ERROR_INVALID_FLAGS, "Invalid flags.\r\n"},
    {ERROR_FILE_INVALID, "The file no longer exists or cannot be mapped.\r\n"},
    {ERROR_USER_MAPPED_FILE, "The file has a mapped section open.\r\n"},
    {ERROR_NO_UNICODE_TRANSLATION, "No mapping for the Unicode character.\r\n"},
    {ERROR_MAPPED_ALIGNMENT, "Misaligned mapping offset.\r\n"},
    {ERROR_COMMITMENT_LIMIT, "Paging file too small.\r\n"},
    {ERROR_TIMEOUT, "Timed out.\r\n"},
};

// Scans the table from the top, so its order has no effect on the result as long as each number
// appears once. A number without an entry gives null, which the caller must check before measuring
// the text.
const char* findMessage(DWORD number) {
    for (const Message& m : kMessages)
        if (m.number == number) return m.text;
    return nullptr;
}

} // namespace

// The language argument is ignored: a number has the same text whatever language is asked for.
extern "C" DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD, LPSTR buffer,
                                DWORD size, va_list*) {
    const bool allocate = (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
    // In allocate mode `buffer` is really the address of the caller's pointer. Clearing it before
    // the checks means that each later failure leaves null there, not a stale value.
    if (allocate && buffer) *reinterpret_cast<LPSTR*>(buffer) = nullptr;
    // FORMAT_MESSAGE_IGNORE_INSERTS is accepted but changes nothing, since texts are copied
    // verbatim either way.
    const DWORD kSupported =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
    if ((flags & ~kSupported) != 0 || !(flags & FORMAT_MESSAGE_FROM_SYSTEM) || source || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* text = findMessage(messageId);
    if (!text) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    const DWORD length = static_cast<DWORD>(std::strlen(text));
    if (allocate) {
        // `size` is the least the caller wants allocated.
        const SIZE_T bytes = length + 1 > size ? length + 1 : size;
        // The block has a size prefix in front of the payload, so the caller must release it with
        // LocalFree; a plain free would get the wrong address.
        auto* copy = static_cast<LPSTR>(LocalAlloc(LMEM_FIXED, bytes));
        if (!copy) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(copy, text, length + 1);
        *reinterpret_cast<LPSTR*>(buffer) = copy;
        return length;
    }
    // The terminator needs room too: "Access denied.\r\n" has 16 characters, so a `size` of 16
    // fails and 17 succeeds. Nothing is truncated; on failure the buffer stays untouched.
    if (size < length + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text, length + 1);
    // The count leaves out the terminator.
    return length;
}
