// DMappedFile: a stream over a file on disk, read and written through one
// memory-mapped view at a time. The whole file is mapped; a window of whole
// allocation granules (G = os_AllocationGranuality; 2·G after construction)
// slides along it as the position moves, and Seek only plans the next view.
// A writable file grows ahead of the data in whole granules and is cut to the
// data size at Close. Failures of the system carry the operating-system code
// (facility 500) in the high half and the library code in the low half:
// kFailIOInit for opening, kFailIOCritical for a mapping, kFailIO for a view
// (ERROR_HANDLE_EOF's code when another process cut the file below it).
// Operations that move the position and then fail put it back. A copy borrows
// its source's file and mapping, and may be used only while the source stays
// open. The whole picture: docs/streams.md, "The mapped file" (installed in
// share/doc/docrt).
#pragma once

#include <docrt/zqio.h>

#pragma pack(push, 8)

namespace docrt::streams {
struct MappedFileOps;
} // namespace docrt::streams

class DOCRT_API DMappedFile : public ZQIO {
  public:
    DOCRT_CLASS_ALLOCATORS;

    // Not created; window 2·G.
    DMappedFile();
    DMappedFile(const DMappedFile& other);
    DMappedFile& operator=(const DMappedFile& other);
    // Close, then the ZQIO destructor.
    ~DMappedFile() override;

    // Closes, then opens the file at `path` (zero-terminated; 8-bit text as
    // the system takes it: the ANSI code page on Windows, the file system's
    // bytes on POSIX; 16-bit text as UTF-16) with the Win32 creation
    // `disposition` (CREATE_NEW .. TRUNCATE_EXISTING) and the access flags
    // `flags` & 3 (write access implies read access), shared for reading
    // only. Returns the data size (the file size), with the position at 0.
    // Failures:
    //   kErrIOInvalidAccessMode      no access bit;
    //   os code | kFailIOInit        the file cannot be opened or measured;
    //   os code | kFailIOCritical    the mapping cannot be made (a read-only
    //                                stream over an empty file among them).
    // The stream is not created after a failure.
    LONGLONG Create(const char* path, ULONG disposition, ULONG flags);
    LONGLONG Create(const WCHAR* path, ULONG disposition, ULONG flags);
    // A stream already writable returns 0 and changes nothing. Otherwise the
    // file is closed and reopened (OPEN_EXISTING) for reading and writing;
    // returns the data size. If that fails, the file is reopened with the
    // former access and the result is kErrIOInvalidAccessMode in the high half
    // with the high half of the refused open's failure in the low half; if
    // even that fails, its failure.
    LONGLONG ReopenFileForWriting(const char* path);
    LONGLONG ReopenFileForWriting(const WCHAR* path);

    // Reading needs read access, writing and resizing write access
    // (kErrIOInvalidAccessMode otherwise).
    LONGLONG Seek(LONG mode, LONGLONG offset) override;
    LONGLONG Read(void* buffer, ULONG size) override;
    // Raises the data size (SetNewSize) when the bytes pass it.
    LONGLONG Write(const void* buffer, ULONG size) override;
    // Lend a pointer into the mapped view: the count is the bytes of the view
    // from the target, which may reach past the data size up to the total
    // size; those bytes belong to the file only up to the data size (Close
    // cuts the rest), and lending never raises the data size. The pointer
    // lives until the view is unmapped: by any Seek to another window, a
    // transfer crossing the view, the next GetReadBuffer/GetWriteBuffer,
    // FreeTempBuffers, SetAvaibleSize, SetNewSize, Collapse or Close.
    const BYTE* GetReadBuffer(LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) override;
    BYTE* GetWriteBuffer(LONG mode, LONGLONG offset, ULONG size, LONGLONG* result) override;
    // Seek, then Read: on success the position is behind the bytes read.
    LONGLONG RandomRead(void* buffer, ULONG size, LONG mode, LONGLONG offset) override;
    // Raises the data size to position + size when needed and reads the
    // source (its RandomRead) straight into the views, piece by piece. `source`
    // may be this stream. A size of 0 or less copies nothing after the
    // source's target is checked. When the source fails, the position and the
    // data size go back to where they were and the source's failure is
    // returned as it gave it (for kErrIOTooLargeData the low half is what the
    // source had from the piece that failed); pieces already copied stay in
    // the file.
    LONGLONG CopyFrom(ZQIO* source, LONG mode, LONGLONG offset, LONGLONG size) override;
    // Makes `size` the data size; a position beyond it moves back to it. The
    // file is never shortened here: after SetNewSize(10) and SetNewSize(100)
    // on a file of 100 bytes, bytes 10 to 99 read back as they were; bytes
    // past what the file held read as zeros. Past the total size the mapping
    // is rebuilt at (size / G + 1)·G. If the system refuses that mapping, the
    // former one is made again, the data size, position and file stay as they
    // were, and the result is the refusal's os code | kFailIOCritical (Write
    // and CopyFrom return it unchanged); if even the former mapping cannot be
    // made, the stream is closed (os code of that failure | kFailIOCritical).
    // A negative size is refused with kErrIOInvalidSeekPos, a stream without a
    // file with kErrIONotInitialised.
    LONGLONG SetNewSize(LONGLONG size) override;
    // Shrinks the mapping to (data size / G + 1)·G when it is larger, unmaps
    // the view and returns the total size. The file keeps its length until
    // Close. If the smaller mapping cannot be made, the former one is kept.
    LONGLONG Collapse() override;
    // Unmaps the view; 0.
    LONGLONG FreeTempBuffers() override;
    // Makes the window G + `size` rounded up to a multiple of G (0 counts as
    // 1) and maps the view at its start with the new size; returns the new
    // available size. If the larger view cannot be mapped, the former one is
    // mapped again and the result is kFailIO with the system's error number in
    // the low half; if neither can be mapped (as on a stream not created) the
    // stream is closed: os code | kFailIOCritical. The window survives Close.
    LONGLONG SetAvaibleSize(ULONG size) override;
    // window − G.
    ULONG GetAvaibleSize() override;
    // Unmaps the view, releases the mapping and, for a writable stream, cuts
    // the file at the data size before closing it. Returns the resources let
    // go (0 to 3: view, mapping, file). The total size and the window stay.
    LONGLONG Close() override;
    // iotMappedFile.
    ZQIO_InternalType GetType() override;

  protected:
    // Makes the file mapping of the file that is open. With the file handle
    // and the access flags set (1, or 3 for a writable stream): reads the
    // file size into the data size, creates the mapping (read-only: the file
    // size; writable: the next granule boundary above it, which extends the
    // file) and plans the first view at 0 without mapping it. Returns the
    // data size with the position at 0. On failure the stream is closed:
    //   os code | kFailIOInit       the file size cannot be read (the file is
    //                               closed without being cut);
    //   os code | kFailIOCritical   the mapping cannot be made.
    // The path forms of Create end here once the file is open.
    LONGLONG Create();
    // The start of the view for `position`: the granule that holds it, one
    // granule earlier when fewer than G bytes of the mapping follow.
    LONGLONG GetMapStart(LONGLONG position);
    // Maps the view for `position`; returns the bytes of it from the position.
    LONGLONG MapViewAt(LONGLONG position);
    void UnMapView();

    DOCRT_ALIGN8 LONGLONG viewStart; // file offset of the mapped or planned view
    ULONG viewSize;                  // bytes of that view
    ULONG window;                    // the largest view size
    ULONG mapAccess;                 // FILE_MAP_READ or FILE_MAP_ALL_ACCESS
    ULONG pageProtection;            // PAGE_READONLY or PAGE_READWRITE
    HANDLE fileHandle;               // 0 when none
    HANDLE mappingHandle;            // 0 when none
    ULONG viewLeft;                  // bytes of the view at and after the position
    // True when this object opened the file (and so closes, cuts and, for a
    // temporary file, deletes it); false for a copy.
    bool ownsFile;
    bool ownsMapping; // this object closes the mapping handle

  private:
    friend struct docrt::streams::MappedFileOps;
    template <typename> friend struct docrt::LayoutCheck;
};

// The documented layout of DMappedFile: on 64-bit targets the two HANDLEs
// are 8 bytes and aligned to 8 (80 bytes in all on 32-bit targets, 96 on
// 64-bit ones).
DOCRT_LAYOUT_CHECKS_BEGIN
namespace docrt {
template <> struct LayoutCheck<::DMappedFile> {
    DOCRT_CHECK_LAYOUT(offsetof(DMappedFile, viewStart) == docrt::layout(40, 48));
    DOCRT_CHECK_LAYOUT(offsetof(DMappedFile, viewSize) == docrt::layout(48, 56));
    DOCRT_CHECK_LAYOUT(offsetof(DMappedFile, window) == docrt::layout(52, 60));
    DOCRT_CHECK_LAYOUT(offsetof(DMappedFile, mapAccess) == docrt::layout(56, 64));
    DOCRT_CHECK_LAYOUT(offsetof(DMappedFile, pageProtection) == docrt::layout(60, 68));
    DOCRT_CHECK_LAYOUT(offsetof(DMappedFile, fileHandle) == docrt::layout(64, 72));
    DOCRT_CHECK_LAYOUT(offsetof(DMappedFile, mappingHandle) == docrt::layout(68, 80));
    DOCRT_CHECK_LAYOUT(offsetof(DMappedFile, viewLeft) == docrt::layout(72, 88));
    DOCRT_CHECK_LAYOUT(offsetof(DMappedFile, ownsFile) == docrt::layout(76, 92));
    DOCRT_CHECK_LAYOUT(offsetof(DMappedFile, ownsMapping) == docrt::layout(77, 93));
    DOCRT_CHECK_LAYOUT(sizeof(DMappedFile) == docrt::layout(80, 96));
};
} // namespace docrt
DOCRT_LAYOUT_CHECKS_END

#pragma pack(pop)
