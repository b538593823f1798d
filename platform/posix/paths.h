// Paths for the file services. The system takes bytes: an 8-bit path is the
// file system's bytes and passes through unchanged (on Linux normally UTF-8,
// but any bytes but zero name a file); a 16-bit path is UTF-16 and is
// converted to UTF-8. Both take `\` and `/` as separators. Each function
// returns false with the last error set when the path cannot be converted.
#pragma once

#include "platform/win32_api.h"

#include <string>

namespace docrt::posix {

// A zero-terminated UTF-16 path as UTF-8 with every `\` turned into `/`.
// Null is ERROR_INVALID_PARAMETER; a lone surrogate ERROR_INVALID_NAME.
bool pathFromWide(LPCWSTR path, std::string& out);
// A zero-terminated 8-bit path, its bytes unchanged but `\` turned into `/`.
// Null is ERROR_INVALID_PARAMETER.
bool pathFromNarrow(LPCSTR path, std::string& out);

// UTF-8 to UTF-16; malformed input is ERROR_NO_UNICODE_TRANSLATION.
bool utf8ToWide(const std::string& text, std::u16string& out);

} // namespace docrt::posix
