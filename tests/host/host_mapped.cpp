// The file streams, DMappedFile and DTempFile, every slot called by its
// index in the table, over files in the scratch folder.
#include "host_objects.h"

#include <stdio.h>
#include <string.h>

namespace host {
namespace {

// The members a derived class reaches: the view placement and mapping of
// DMappedFile, the file name of DTempFile.
class HostMappedFile : public DMappedFile {
  public:
    using DMappedFile::Create;
    using DMappedFile::GetMapStart;
    using DMappedFile::MapViewAt;
    using DMappedFile::UnMapView;
    // Exposes the inherited view pointer so the checks below can tell an unmapped state (null)
    // from a mapped one.
    const BYTE* view() const { return dataPtr; }
};

class HostTempFile : public DTempFile {
  public:
    // Gives access to the library's own 16-bit name. It is read after every Create, because each
    // one produces a new name.
    const DStringW& name() const { return fileName; }
};

// Matches the plain function-pointer shape freedByLibrary takes, so the object goes through its
// virtual destructor entry and not through a delete expression compiled here.
void deleteStream(void* stream) {
    deleteBySlot(stream);
}

BYTE sourceBytes[10] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};

// The 8-bit form of a path the library holds in 16 bits (ASCII here).
void narrow(const WCHAR* text, char* out, size_t size) {
    // `size` must be at least 1: the loop stops one short of it, which leaves room for the
    // terminator. Each unit is cut to its low 8 bits, so only ASCII text survives.
    size_t i = 0;
    for (; text[i] != 0 && i + 1 < size; ++i)
        out[i] = static_cast<char>(text[i]);
    out[i] = '\0';
}

// True when `path` is `folder` (which ends in a separator), a separator and
// a name that starts with `prefix`. The library joins with a backslash, which
// is a separator on every target.
bool namedWith(const WCHAR* path, const char* folder, const char* prefix) {
    char path8[os::kPathChars];
    narrow(path, path8, sizeof path8);
    // `n` leaves out the folder's trailing separator, so position n may hold either slash. For the
    // folder "/tmp/x/" n is 6, path8[6] is the separator and the prefix is compared from path8[7].
    // A path shorter than the folder fails the first comparison, so the later ones are not
    // reached.
    const size_t n = strlen(folder) - 1;
    return strncmp(path8, folder, n) == 0 && (path8[n] == '\\' || path8[n] == '/') &&
           strncmp(path8 + n + 1, prefix, strlen(prefix)) == 0;
}

void sayHostCalls(const char* who, HostStream& source) {
    char calls[160];
    say("streams: %s called the host stream's %s", who, source.takeCalls(calls, sizeof calls));
}

void mappedFile() {
    const char* const name = "DMappedFile";
    char path8[os::kPathChars];
    WCHAR path16[os::kPathChars];
    scratchPath("mapped.bin", path8, path16);

    DMappedFile* s = new DMappedFile;
    HOST_CHECK(slotGetAvaibleSize(s) == 65536);
    sayStream(name, "Create(missing file, OPEN_EXISTING, 1)", s->Create(path16, OPEN_EXISTING, 1));
    sayStream(name, "Create(path, CREATE_ALWAYS, 0)", s->Create(path16, CREATE_ALWAYS, 0));
    const LONGLONG created = s->Create(path16, CREATE_ALWAYS, 2);
    sayStream(name, "Create(path, CREATE_ALWAYS, 2)", created);
    HOST_CHECK(created == 0 && s->GetAccessFlags() == 3 && s->GetTotalSize() == 65536);
    // The mapping's access and protection, at their documented places.
    HOST_CHECK(fieldAt<ULONG>(s, layout(56, 64)) == 0xF001F);
    HOST_CHECK(fieldAt<ULONG>(s, layout(60, 68)) == 4);
    HOST_CHECK(fieldAt<HANDLE>(s, layout(64, 72)) != nullptr);
    say("streams: %s GetType = %d", name, static_cast<int>(slotGetType(s)));
    HOST_CHECK(slotGetType(s) == iotMappedFile);

    static BYTE granule[65536];
    for (ULONG i = 0; i < sizeof granule; ++i)
        granule[i] = static_cast<BYTE>(i % 251);
    sayStream(name, "Write(10)", slotWrite(s, "0123456789", 10));
    HOST_CHECK(s->GetDataSize() == 10 && s->GetCurPos() == 10 && s->GetTotalSize() == 65536);
    sayStream(name, "Write(65536) at 10", slotWrite(s, granule, 65536));
    HOST_CHECK(s->GetDataSize() == 65546 && s->GetTotalSize() == 131072);
    sayStream(name, "Seek(0, 65540)", slotSeek(s, 0, 65540));
    BYTE buffer[32] = {};
    sayStream(name, "Read(6)", slotRead(s, buffer, 6));
    HOST_CHECK(memcmp(buffer, granule + 65530, 6) == 0 && s->GetCurPos() == 65546);
    sayStream(name, "Read(1) at the end", slotRead(s, buffer, 1));
    sayStream(name, "Seek(3, 0)", slotSeek(s, 3, 0));

    LONGLONG result = 0;
    const BYTE* lent = slotGetReadBuffer(s, 0, 0, 16, &result);
    sayStream(name, "GetReadBuffer(0, 0, 16) result", result);
    HOST_CHECK(lent != nullptr && memcmp(lent, "0123456789", 10) == 0 && s->GetCurPos() == 0);
    BYTE* writable = slotGetWriteBuffer(s, 0, 100, 4, &result);
    sayStream(name, "GetWriteBuffer(0, 100, 4) result", result);
    HOST_CHECK(writable != nullptr);
    if (writable) memcpy(writable, "WXYZ", 4);
    memset(buffer, 0, sizeof buffer);
    sayStream(name, "RandomRead(4, 0, 100)", slotRandomRead(s, buffer, 4, 0, 100));
    HOST_CHECK(memcmp(buffer, "WXYZ", 4) == 0 && s->GetCurPos() == 104);

    DFixedMemoryBlock source;
    source.Create(sourceBytes, 10, docrt::kStreamRead);
    source.Seek(0, 2);
    sayStream(name, "CopyFrom(memory stream at 2, 1, 0, 3)", slotCopyFrom(s, &source, 1, 0, 3));
    HOST_CHECK(source.GetCurPos() == 2 && s->GetCurPos() == 107);
    sayStream(name, "CopyFrom(memory stream, 0, 0, 0)", slotCopyFrom(s, &source, 0, 0, 0));
    sayStream(name, "CopyFrom(memory stream, 0, 11, 0)", slotCopyFrom(s, &source, 0, 11, 0));
    HostStream host(sourceBytes, 10);
    sayStream(name, "CopyFrom(host stream, 0, 8, 2)", slotCopyFrom(s, &host, 0, 8, 2));
    sayHostCalls("DMappedFile::CopyFrom", host);
    slotSeek(s, 0, 104);
    slotRead(s, buffer, 5);
    HOST_CHECK(memcmp(buffer, "cdeij", 5) == 0);
    // From itself onto its end: the growth stays.
    slotSeek(s, 2, 0);
    sayStream(name, "CopyFrom(itself, 0, 104, 5) at 65546", slotCopyFrom(s, s, 0, 104, 5));
    HOST_CHECK(s->GetDataSize() == 65551 && s->GetCurPos() == 65551);
    HOST_CHECK(slotRandomRead(s, buffer, 5, 0, 65546) == 5 && memcmp(buffer, "cdeij", 5) == 0);
    slotSeek(s, 0, 109);

    sayStream(name, "SetNewSize(50) at 109", slotSetNewSize(s, 50));
    HOST_CHECK(s->GetCurPos() == 50 && s->GetDataSize() == 50 && s->GetTotalSize() == 131072);
    sayStream(name, "SetNewSize(-1)", slotSetNewSize(s, -1));
    sayStream(name, "Collapse", slotCollapse(s));
    sayStream(name, "Collapse again", slotCollapse(s));
    HOST_CHECK(s->GetTotalSize() == 65536);
    sayStream(name, "FreeTempBuffers", slotFreeTempBuffers(s));
    sayStream(name, "SetAvaibleSize(1)", slotSetAvaibleSize(s, 1));
    HOST_CHECK(slotGetAvaibleSize(s) == 65536);
    sayStream(name, "SetAvaibleSize(100000)", slotSetAvaibleSize(s, 100000));
    say("streams: %s GetAvaibleSize = %lu", name,
        static_cast<unsigned long>(slotGetAvaibleSize(s)));
    HOST_CHECK(slotGetAvaibleSize(s) == 131072);

    // A copy borrows the file: it reads the same bytes and its Close leaves
    // the file to the original.
    {
        DMappedFile copy(*s);
        BYTE copied[4] = {};
        HOST_CHECK(copy.RandomRead(copied, 4, 0, 0) == 4 && memcmp(copied, "0123", 4) == 0);
        DMappedFile assigned;
        assigned = copy;
        HOST_CHECK(assigned.GetDataSize() == 50);
        sayStream(name, "copy Close", copy.Close());
    }
    HOST_CHECK(s->RandomRead(buffer, 2, 0, 0) == 2);

    sayStream(name, "Close", slotClose(s));
    char size[24];
    say("streams: %s file size after Close: %s", name, decimal64(os::fileSize(path8), size));
    HOST_CHECK(os::fileSize(path8) == 50);
    sayStream(name, "Close again", slotClose(s));

    // Read-only, by the 8-bit path; reopened for writing.
    sayStream(name, "Create(8-bit path, OPEN_EXISTING, 1)", s->Create(path8, OPEN_EXISTING, 1));
    HOST_CHECK(s->GetAccessFlags() == 1 && s->GetTotalSize() == 50);
    sayStream(name, "Write on a read-only file", slotWrite(s, "x", 1));
    sayStream(name, "SetNewSize on a read-only file", slotSetNewSize(s, 60));
    sayStream(name, "Collapse on a read-only file", slotCollapse(s));
    sayStream(name, "CopyFrom on a read-only file", slotCopyFrom(s, &source, 0, 0, 1));
    HOST_CHECK(slotGetReadBuffer(s, 0, 0, 50, &result) != nullptr);
    sayStream(name, "ReopenFileForWriting(8-bit path)", s->ReopenFileForWriting(path8));
    HOST_CHECK(s->GetAccessFlags() == 3 && s->GetDataSize() == 50);
    sayStream(name, "ReopenFileForWriting(16-bit path) when writable",
              s->ReopenFileForWriting(path16));
    slotClose(s);
    s->Create(path16, OPEN_EXISTING, 1);
    sayStream(name, "ReopenFileForWriting(16-bit path)", s->ReopenFileForWriting(path16));
    HOST_CHECK(s->GetAccessFlags() == 3);

    // Deleting through the destructor slot closes and cuts the file.
    slotSetNewSize(s, 70);
    HOST_CHECK(freedByLibrary(s, deleteStream));
    say("streams: %s deleted through its destructor slot; the file has %s bytes", name,
        decimal64(os::fileSize(path8), size));
    HOST_CHECK(os::fileSize(path8) == 70);

    // The view placement a derived class uses.
    {
        HostMappedFile derived;
        LONGLONG r = derived.Create();
        HOST_CHECK(docrt::streamResultDetail(r) == static_cast<ULONG>(docrt::kFailIOInit) &&
                   docrt::ecodeFacility(docrt::streamResultCode(r)) == 500);
        say("streams: HostMappedFile protected Create() without a file fails with low half "
            "0x%08lX",
            static_cast<unsigned long>(docrt::streamResultDetail(r)));
        derived.Create(path16, OPEN_EXISTING, 3);
        derived.SetNewSize(200000); // total 262144
        char a[24], b[24], c[24];
        say("streams: HostMappedFile GetMapStart(70000) = %s, (200000) = %s, (0) = %s",
            decimal64(derived.GetMapStart(70000), a), decimal64(derived.GetMapStart(200000), b),
            decimal64(derived.GetMapStart(0), c));
        HOST_CHECK(derived.GetMapStart(70000) == 65536 && derived.GetMapStart(200000) == 131072);
        derived.UnMapView();
        HOST_CHECK(derived.view() == nullptr);
        r = derived.MapViewAt(70000);
        sayStream("HostMappedFile", "MapViewAt(70000)", r);
        HOST_CHECK(derived.view() != nullptr && r == 65536 + 131072 - 70000);
        derived.UnMapView();
        HOST_CHECK(derived.view() == nullptr);
        derived.SetNewSize(70);
    }
    HOST_CHECK(os::removeFile(path8));
}

void tempFile() {
    const char* const name = "DTempFile";
    const Scratch& folder = scratch();
    DTempFile* s = new DTempFile;
    const size_t nameOffset = layout(80, 96);
    const LONGLONG created = s->Create(HOST_W("ab"), folder.folder16);
    sayStream(name, "Create(\"ab\", scratch folder)", created);
    const WCHAR* path = fieldAt<const WCHAR*>(s, nameOffset);
    HOST_CHECK(created == 0 && path != nullptr && namedWith(path, folder.folder8, "abc"));
    char path8[os::kPathChars] = "";
    if (path) narrow(path, path8, sizeof path8);
    HOST_CHECK(os::fileExists(path8) && s->GetTotalSize() == 65536 && s->GetAccessFlags() == 3);
    say("streams: %s GetType = %d", name, static_cast<int>(slotGetType(s)));

    // Every slot is the mapped file's but Close.
    BYTE buffer[16] = {};
    sayStream(name, "Write(10)", slotWrite(s, "temporary!", 10));
    sayStream(name, "Seek(1, -4)", slotSeek(s, 1, -4));
    sayStream(name, "Read(3)", slotRead(s, buffer, 3));
    HOST_CHECK(memcmp(buffer, "ary", 3) == 0);
    LONGLONG result = 0;
    HOST_CHECK(slotGetReadBuffer(s, 0, 0, 4, &result) != nullptr);
    sayStream(name, "GetReadBuffer(0, 0, 4) result", result);
    BYTE* writable = slotGetWriteBuffer(s, 2, 0, 0, &result);
    sayStream(name, "GetWriteBuffer(2, 0, 0) result", result);
    HOST_CHECK(writable != nullptr);
    sayStream(name, "RandomRead(4, 0, 0)", slotRandomRead(s, buffer, 4, 0, 0));
    HOST_CHECK(memcmp(buffer, "temp", 4) == 0);
    DFixedMemoryBlock source;
    source.Create(sourceBytes, 10, docrt::kStreamRead);
    sayStream(name, "CopyFrom(memory stream, 2, -2, 2)", slotCopyFrom(s, &source, 2, -2, 2));
    // From itself over its own destination, growing.
    sayStream(name, "CopyFrom(itself, 0, 0, 10) at 6", slotCopyFrom(s, s, 0, 0, 10));
    HOST_CHECK(s->GetDataSize() == 16 && s->GetCurPos() == 16);
    HOST_CHECK(slotRandomRead(s, buffer, 16, 0, 0) == 16 &&
               memcmp(buffer, "tempijtempijary!", 16) == 0);
    sayStream(name, "SetNewSize(100000)", slotSetNewSize(s, 100000));
    HOST_CHECK(s->GetTotalSize() == 131072);
    sayStream(name, "SetNewSize(6)", slotSetNewSize(s, 6));
    sayStream(name, "Collapse", slotCollapse(s));
    sayStream(name, "FreeTempBuffers", slotFreeTempBuffers(s));
    sayStream(name, "SetAvaibleSize(65537)", slotSetAvaibleSize(s, 65537));
    say("streams: %s GetAvaibleSize = %lu", name,
        static_cast<unsigned long>(slotGetAvaibleSize(s)));
    {
        // A copy carries the name but deletes nothing.
        DTempFile copy(*s);
        HOST_CHECK(wideEquals(fieldAt<const WCHAR*>(&copy, nameOffset), path8));
        DTempFile assigned;
        assigned = copy;
        sayStream(name, "copy Close", copy.Close());
        HOST_CHECK(os::fileExists(path8));
    }
    sayStream(name, "Close", slotClose(s));
    HOST_CHECK(!os::fileExists(path8));
    say("streams: %s Close removed the file: %s", name, os::fileExists(path8) ? "no" : "yes");
    sayStream(name, "Close again", slotClose(s));

    // Prefixes, folders with and without the separator, the system's folder.
    HostTempFile derived;
    sayStream("HostTempFile", "Create(\"a\", folder with separator)",
              derived.Create(HOST_W("a"), folder.folder16));
    HOST_CHECK(namedWith(derived.name(), folder.folder8, "aci"));
    WCHAR bare[os::kPathChars];
    widen(folder.folder8, bare, os::kPathChars);
    bare[wideLength(bare) - 1] = 0;
    sayStream("HostTempFile", "Create(\"abcdef\", folder without separator)",
              derived.Create(HOST_W("abcdef"), bare));
    HOST_CHECK(namedWith(derived.name(), folder.folder8, "abc"));
    sayStream("HostTempFile", "Create(null, null)", derived.Create(nullptr, nullptr));
    char system[os::kPathChars];
    HOST_CHECK(os::tempFolder(system, sizeof system));
    const WCHAR* inSystem = derived.name();
    HOST_CHECK(inSystem != nullptr && namedWith(inSystem, system, "cio"));
    char systemPath[os::kPathChars] = "";
    if (inSystem) narrow(inSystem, systemPath, sizeof systemPath);
    HOST_CHECK(os::fileExists(systemPath));
    derived.Close();
    HOST_CHECK(!os::fileExists(systemPath));
    HOST_CHECK(derived.name().GetLength() == 0);

    // Deleting through the destructor slot removes the file too.
    s->Create(nullptr, folder.folder16);
    path = fieldAt<const WCHAR*>(s, nameOffset);
    if (path) narrow(path, path8, sizeof path8);
    HOST_CHECK(path != nullptr && os::fileExists(path8));
    HOST_CHECK(freedByLibrary(s, deleteStream));
    HOST_CHECK(!os::fileExists(path8));
    say("streams: %s deleted through its destructor slot, the file removed", name);
}

} // namespace

void runMappedStreams() {
    beginSection("mapped-streams");
    mappedFile();
    tempFile();
    endSection();
}

} // namespace host
