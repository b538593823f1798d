// DTempFile: a DMappedFile over a temporary file that the stream makes with a
// unique name and removes again when it is closed. Every stream operation is
// the mapped file's; only creation and closing differ.
//
// Copies (copy constructor, operator=) carry the file name and borrow the
// handles as DMappedFile copies do; only the object that made the file
// deletes it, when it is closed or destroyed. A copy's Close forgets the name
// and deletes nothing.
#pragma once

#include <docrt/mapped_file.h>
#include <docrt/strings.h>

#pragma pack(push, 8)

class DOCRT_API DTempFile : public DMappedFile {
  public:
    DOCRT_CLASS_ALLOCATORS;

    DTempFile();
    DTempFile(const DTempFile& other);
    DTempFile& operator=(const DTempFile& other);
    // Close (deleting the file), then the name's storage is released.
    ~DTempFile() override;

    // Closes (deleting a file still held), then makes a new, empty file in
    // `folder` whose name starts with the first 3 characters of `prefix`
    // ("cio" appended when it is shorter: "" gives "cio", "a" "aci") and
    // opens it for reading and writing. Either text may be null or empty; an
    // empty folder is the system's temporary folder, and a backslash is added
    // to a folder that ends in no separator. Returns the data size, 0.
    // Failures:
    //   os code (high half), 0        no temporary folder or no unique file;
    //   the mapped file's failures    the file cannot be opened or mapped (a
    //                                 full disk: 0x83F40070 | kFailIOCritical);
    //                                 the new file is removed again;
    //   kFailIOInsufficientMemory     the texts cannot be held.
    // A failure leaves no file behind, unless its removal is refused too.
    LONGLONG Create(const WCHAR* prefix, const WCHAR* folder);

    // Closes the mapped file, then deletes the file. Returns the mapped file's
    // count, or the os code of a failed deletion in the high half (the stream
    // is closed and the name forgotten all the same).
    LONGLONG Close() override;

  protected:
    // Full path of the file while created; empty otherwise. It follows the
    // mapped file's two flags: aligned as a pointer under any packing.
    alignas(void*) DStringW fileName;

  private:
    template <typename> friend struct docrt::LayoutCheck;
};

// The documented layout of DTempFile: the name after the mapped file (96
// bytes on 32-bit targets, 120 on 64-bit ones).
DOCRT_LAYOUT_CHECKS_BEGIN
namespace docrt {
template <> struct LayoutCheck<::DTempFile> {
    DOCRT_CHECK_LAYOUT(offsetof(DTempFile, fileName) == docrt::layout(80, 96));
    DOCRT_CHECK_LAYOUT(sizeof(DTempFile) == docrt::layout(96, 120));
};
} // namespace docrt
DOCRT_LAYOUT_CHECKS_END

#pragma pack(pop)
