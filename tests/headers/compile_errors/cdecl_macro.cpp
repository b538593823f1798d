// A host that defines __cdecl away before the docrt headers: refused with a
// message instead of an interface in the host's default convention.
#define __cdecl
#include <docrt/docrt.h>
