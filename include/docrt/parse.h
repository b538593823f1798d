// docrt number parsing: a decimal number at the start of a counted text.
//
// Arguments: the first character, the number of characters that may be read
// (negative: no limit, the scan ends at the first character that fits no
// step, normally the terminating zero; 0: nothing is read) and where to store
// the consumed count (null: not wanted). No locale, no allocation, nothing is
// read at or beyond the limit.
//
// Consumed count: when a number was found (at least one digit; for a2double a
// digit or the decimal point), the index after the last consumed character.
// Otherwise the negated number of characters skipped as white space and sign
// (0 or negative), and the result is 0 (-0.0 from a2double after a '-').
//
// Steps: white space (9 to 13 and 32) is skipped; one '-' or '+' is consumed;
// then the number. 8-bit text is compared as signed bytes, so bytes 0x80 to
// 0xFF are never white space, signs or digits; 16-bit text as unsigned units.
//
// Integers: leading zeros are consumed, then at most 10 significant digits
// (a2int64zq: 20, or 19 after a '-') in unsigned arithmetic of the result's
// width, wrapping without notice; a further digit is not consumed. The bit
// pattern is the result, negated after a '-'. Decimal only, no prefixes or
// separators: "4294967295" gives -1, "12345678901" gives 1234567890 (10).
//
// a2double computes in double precision, one operation at a time, in this
// order (hosts may rely on the exact values, which can differ in the last
// bit from a correctly rounded conversion):
//   integer digits: v = v * 10.0 + digit;
//   '.', then fraction digits with f = 0.1 first: v = v + digit * f, f = f * 0.1;
//   only when something was read so far: 'e', 'E', 'd' or 'D', one optional
//   sign, leading zeros, then at most 3 digits n (a fourth is not consumed);
//   v is multiplied n times by 10.0, or by 0.1 after a '-'. Marker and sign
//   stay consumed without digits. The decimal point is always '.'. Values
//   beyond the range of a double become infinity or zero on the way.
#pragma once

#include <docrt/api.h>

#pragma pack(push, 8)

DOCRT_API LONG DOCRT_CDECL a2int(const char* text, LONG length, LONG* consumed);
DOCRT_API LONG DOCRT_CDECL a2int(const WCHAR* text, LONG length, LONG* consumed);
DOCRT_API LONGLONG DOCRT_CDECL a2int64zq(const char* text, LONG length, LONG* consumed);
DOCRT_API double DOCRT_CDECL a2double(const char* text, LONG length, LONG* consumed);
DOCRT_API double DOCRT_CDECL a2double(const WCHAR* text, LONG length, LONG* consumed);

#pragma pack(pop)
