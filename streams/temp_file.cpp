// DTempFile: making, opening and deleting the temporary file.
#include <docrt/temp_file.h>

#include "platform/syscalls.h"
#include "errors/os_error.h"
#include "memory/class_allocators.h"

using docrt::sys::calls;
using namespace docrt;

// DTempFile::operator new and delete in every allocating form (plain, nothrow, file
// and line, block type, file and line; with arrays): MKallocI(size, 255) and
// MKfree. The placement forms are inline in DOCRT_CLASS_ALLOCATORS.
DOCRT_DEFINE_CLASS_ALLOCATORS(DTempFile)

namespace {

const WCHAR kDefaultPrefix[] = {'c', 'i', 'o', 0};
constexpr ULONG kPathChars = 260;

bool isSeparator(WCHAR c) {
    return c == '\\' || c == '/';
}

LONGLONG outOfMemory() {
    return makeStreamResult(kFailIOInsufficientMemory);
}

} // namespace

DTempFile::DTempFile() = default;

DTempFile::DTempFile(const DTempFile& other) : DMappedFile(other), fileName(other.fileName) {}

DTempFile& DTempFile::operator=(const DTempFile& other) {
    if (this == &other) return *this;
    DMappedFile::operator=(other); // closes (and deletes) what this object held
    fileName.Copy(other.fileName);
    return *this;
}

// Runs while fileName still exists; by the time the base destructor starts, the name needed for
// the deletion is gone.
DTempFile::~DTempFile() {
    DTempFile::Close();
}

LONGLONG DTempFile::Create(const WCHAR* prefix, const WCHAR* folder) {
    Close();

    DStringW namePrefix;
    if (prefix && namePrefix.Copy(prefix) < 0) return outOfMemory();
    // Brings the prefix to exactly three characters: null gives "cio", and "ab" grows to "abcio"
    // and is then cut to "abc".
    if (namePrefix.GetLength() < 3 && namePrefix.Append(kDefaultPrefix, 3) < 0)
        return outOfMemory();
    if (namePrefix.GetLength() > 3 && namePrefix.SetLength(3) < 0) return outOfMemory();

    DStringW dir;
    if (folder && dir.Copy(folder) < 0) return outOfMemory();
    if (dir.IsEmpty()) {
        WCHAR buffer[kPathChars];
        buffer[0] = 0;
        const DWORD length = calls.GetTempPathW(kPathChars, buffer);
        // No folder, or one that does not fit: refuse rather than make the
        // file in the current folder.
        if (length == 0 || length >= kPathChars) {
            // A path that does not fit is reported by length alone, without setting a last error,
            // so the code for that case is supplied here.
            const DWORD error = length == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW;
            return makeStreamResult(osErrorCode(error));
        }
        if (dir.Copy(reinterpret_cast<const WCHAR*>(buffer), static_cast<LONG>(length)) < 0)
            return outOfMemory();
    }
    if (!isSeparator(dir.At(static_cast<LONG>(dir.GetLength()) - 1))) {
        const WCHAR backslash[] = {'\\', 0};
        if (dir.Append(backslash, 1) < 0) return outOfMemory();
    }

    WCHAR name[kPathChars];
    name[0] = 0;
    // The 0 makes Windows choose an unused name and create the empty file itself, which is why the
    // open below must accept an existing file.
    if (!calls.GetTempFileNameW(static_cast<const WCHAR*>(dir),
                                static_cast<const WCHAR*>(namePrefix), 0, name)) {
        return makeStreamResult(lastOSErrorCode());
    }
    const auto* path = reinterpret_cast<const WCHAR*>(name);
    const LONGLONG opened = DMappedFile::Create(path, CREATE_ALWAYS, kStreamReadWrite);
    if (streamFailed(opened) || fileName.Copy(path) < 0) {
        // Nobody else knows the name: remove the new file rather than leave
        // it behind.
        DMappedFile::Close();
        calls.DeleteFileW(name);
        return streamFailed(opened) ? opened : outOfMemory();
    }
    return opened;
}

LONGLONG DTempFile::Close() {
    // Read before the base Close, so that the decision rests on the state in which the file was
    // held.
    const bool owner = ownsFile;
    LONGLONG result = DMappedFile::Close();
    if (!fileName.IsEmpty()) {
        if (owner && !calls.DeleteFileW(static_cast<const WCHAR*>(fileName))) {
            result = makeStreamResult(lastOSErrorCode());
        }
        fileName.Empty();
    }
    return result;
}

// The file name follows the mapped-file state.
static_assert(sizeof(void*) != 4 || sizeof(DTempFile) == 96, "DTempFile layout on 32-bit");
