// docrt: every public header of the library.
#pragma once

#include <docrt/api.h>
#include <docrt/errors.h>
#include <docrt/framebuffer.h>
#include <docrt/mapped_framebuffer.h>
#include <docrt/memory.h>
#include <docrt/parse.h>
#include <docrt/platform.h>
#include <docrt/progress.h>
#include <docrt/zqio.h>
#include <docrt/fixed_memory_block.h>
#include <docrt/sized_memory_block.h>
#include <docrt/utf8.h>
#include <docrt/istream_block.h>
#include <docrt/strings.h>
#include <docrt/mapped_file.h>
#include <docrt/temp_file.h>
