// The ANSI code page of the POSIX layer (Windows-1252), one byte per
// character, shared by the code-page conversions and the formatted print.
#pragma once

#include "platform/win32_api.h"

namespace docrt::posix {

// The 16-bit unit a 1252 byte stands for. Every byte has one: the five bytes
// 1252 leaves undefined stand for the C1 control of the same number.
char16_t unitFromAnsi(unsigned char byte);

// The 1252 byte for a 16-bit unit; false when 1252 cannot represent it (the
// caller substitutes its default character).
bool ansiFromUnit(char16_t unit, unsigned char* byte);

} // namespace docrt::posix
