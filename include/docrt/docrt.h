// docrt: every public header of the library.
#pragma once

#include <docrt/api.h>
#include <docrt/errors.h>
#include <docrt/memory.h>
#include <docrt/platform.h>
#include <docrt/progress.h>
