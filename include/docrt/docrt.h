// docrt: every public header of the library.
#pragma once

#include <docrt/api.h>
#include <docrt/memory.h>
