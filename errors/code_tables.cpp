// The common and frame-buffer code tables and the built-in facilities. The
// texts are the library's documented ones, spelling included.
#include "errors/code_tables.h"

#include <cstddef>

// With 8-byte pointers the first operand is true and the layout goes unchecked; with 4-byte
// pointers, message must directly follow the 32-bit code.
static_assert(sizeof(void*) != 4 || offsetof(ZQ_ECodeDescription, message) == 4,
              "a row is code then message, 32 bits each, on 32-bit targets");

namespace docrt::errors {

// The codes have gaps, so a row's index is not its code: 21 is absent, which puts code 22 at index
// 21. A lookup has to compare the code field.
const ZQ_ECodeDescription kCommonTable[] = {
    {0, "Ok"},
    {1, "Invalid argument"},
    {2, "Invalid file format"},
    {3, "Unsupported file format"},
    {4, "Invalid page number"},
    {5, "File corrupted"},
    {6, "Unsupported compression type"},
    {7, "Incompatible file format"},
    {8, "invalid format index"},
    {9, "Unsupported operation"},
    {10, "Invalid access mode"},
    {11, "Invalid seek mode"},
    {12, "Invalid seek pos"},
    {13, "Critical falure"},
    {14, "Falure"},
    {15, "Component failed to initialise"},
    {16, "Component not initialised"},
    {17, "Internal error"},
    {18, "Unclassified error"},
    {19, "Unsupported color space"},
    {20, "Invalid format indentifier"},
    {22, "Invalid file size"},
    {23, "Compression error"},
    {500, "Operation was aborted by user"},
    {700, "Invalid structure"},
    {1000, "Insufficient memory"},
    {1001, "Invalid pointer"},
    {1002, "Too large data was requested"},
    {1003, "Buffer is too small"},
    {1200, "Not implemented"},
    {1201, "Not suppoeted operation"},
    {1500, "Incompatible internal format"},
};
// Counted here because the header declares the array without a bound, so sizeof cannot be applied
// to it elsewhere. It follows the table when rows are added.
const ULONG kCommonTableCount = sizeof kCommonTable / sizeof kCommonTable[0];

const ZQ_ECodeDescription kFrameBufferTable[] = {
    {kCodeTooManyRectangles, "Too many rectangles requested"},
    {kCodeRectanglesIntersect, "Rectangle intersects with another one"},
    {kCodeTempFileAccess, "Error accessing temporary file"},
};
const ULONG kFrameBufferTableCount = sizeof kFrameBufferTable / sizeof kFrameBufferTable[0];

// A null table with count 0 gives a facility a name but no messages of its own. The 3 is the row
// count of kFrameBufferTable and has to change with it. A sixth row would not compile until
// kBuiltinFacilityCount is raised.
const FacilityInfo kBuiltinFacilities[kBuiltinFacilityCount] = {
    {kFacilityIO, nullptr, 0, "IO subsystem"},
    {kFacilityCommon, nullptr, 0, "Common"},
    {kFacilityFrameBuffer, kFrameBufferTable, 3, "Frame buffer"},
    {kFacilityMemory, nullptr, 0, "Memory subsystem"},
    {kFacilityOS, nullptr, 0, "Operating system"},
};

} // namespace docrt::errors
