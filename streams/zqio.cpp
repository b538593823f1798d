// The stream interface: its destructor, class allocators and 32-bit layout.
#include <docrt/zqio.h>

#include "memory/class_allocators.h"

// ZQIO::operator new and delete in every allocating form (plain, nothrow, file
// and line, block type, file and line; with arrays): MKallocI(size, 255) and
// MKfree. The placement forms are inline in DOCRT_CLASS_ALLOCATORS.
DOCRT_DEFINE_CLASS_ALLOCATORS(ZQIO)

ZQIO::~ZQIO() = default;

// The 32-bit layout hosts compile against: the table pointer, then the three
// 64-bit fields at 8, 16 and 24, the access flags at 32, the data pointer at 36.
static_assert(sizeof(void*) != 4 || sizeof(ZQIO) == 40, "ZQIO layout on 32-bit targets");
