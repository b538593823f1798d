// A host compiled with a packing option no #pragma pack undoes (GCC's
// -fpack-struct without a value): the layout checks name it.
#include <docrt/docrt.h>
