// Text conversions for the file services: 16-bit paths are UTF-16, 8-bit
// paths Windows-1252, and the system takes UTF-8. Each function returns false
// with the last error set when the text cannot be converted.
#pragma once

#include "platform/win32_api.h"

#include <string>

namespace docrt::posix {

// A zero-terminated UTF-16 path as UTF-8 with every `\` turned into `/`.
// Null is ERROR_INVALID_PARAMETER; a lone surrogate ERROR_INVALID_NAME.
bool pathFromWide(LPCWSTR path, std::string& out);
// A zero-terminated Windows-1252 path as UTF-8, `\` turned into `/`.
bool pathFromAnsi(LPCSTR path, std::string& out);

// UTF-8 to UTF-16; malformed input is ERROR_NO_UNICODE_TRANSLATION.
bool utf8ToWide(const std::string& text, std::u16string& out);
// UTF-16 to UTF-8 (no separator change); a lone surrogate is
// ERROR_NO_UNICODE_TRANSLATION.
bool wideToUtf8(const char16_t* text, std::size_t units, std::string& out);
// Windows-1252 to UTF-16 and back; characters 1252 lacks become '?'.
std::u16string ansiToWide(const char* text);
std::string wideToAnsi(const std::u16string& text);

} // namespace docrt::posix
