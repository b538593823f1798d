// docrt UTF-8 conversion of 16-bit text, and the bounded 16-bit copy.
//
// Both conversions work on counted text and write no terminator. A null
// source or a length of 0 gives 0 and writes nothing; a negative length
// measures the source up to its terminating zero (16-bit: the library's
// 16-bit length rule; 8-bit: lstrlenA). A null destination or a size of 0 is
// a size query: nothing is written and the result is what a conversion with
// unlimited room would write. Otherwise the result is the count written,
// which never exceeds the destination size (nor 0x7FFFFFFF); the output is cut
// where the room ends, even inside one character's bytes.
//
// Each 16-bit unit is one character of the Basic Multilingual Plane:
// surrogates are not paired (each becomes three bytes) and four-byte
// sequences are not decoded. A zero unit inside the counted text is encoded
// as the byte 0.
//
// Unicode2UTF8 output always begins with the byte-order mark EF BB BF: it is
// written first unless the first unit is 0xFEFF, which then encodes to it.
// Units 0-0x7F take one byte, up to 0x7FF two, the rest three.
//
// UTF8toUnicode skips a leading EF BB BF. The decoder does not validate: it
// never fails, and decodes any bytes by their lead byte alone:
//   lead 0xE0-0xFF: three bytes, ((b & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F)
//   lead 0xC0-0xDF: two bytes, ((b & 0x1F) << 6) | (b1 & 0x3F)
//   any other byte (stray continuation bytes included): one unit, b & 0x7F.
// Following bytes are not checked for the form 10xxxxxx; those beyond the
// source length are not read and count as zero bits.
#pragma once

#include <docrt/api.h>

#pragma pack(push, 8)

// 16-bit text to UTF-8. `destSize` in bytes; returns bytes written or needed.
DOCRT_API LONG DOCRT_CDECL Unicode2UTF8(const WCHAR* source, LONG sourceLength, unsigned char* dest,
                                        ULONG destSize);
// UTF-8 to 16-bit text. `destSize` in units; returns units written or needed.
DOCRT_API LONG DOCRT_CDECL UTF8toUnicode(const unsigned char* source, LONG sourceLength,
                                         WCHAR* dest, ULONG destSize);

// Copies the zero-terminated `source` into `dest` of `size` units: at most
// size - 1 units, then a zero unit. A null source or a size of 1 writes only
// the zero unit; a size of 0 or less (or a null dest) writes nothing.
// Returns dest.
DOCRT_API WCHAR* DOCRT_CDECL zq_strcpyn(WCHAR* dest, const WCHAR* source, int size);

#pragma pack(pop)
