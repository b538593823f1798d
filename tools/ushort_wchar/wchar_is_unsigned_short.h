// Forced in front of every header of a compile with wchar_t as `unsigned
// short`, as Visual C++ compiles under /Zc:wchar_t-: with clang's -fno-wchar
// wchar_t is no keyword, and the C run-time's headers must supply it; Wine's
// do so only for C.
#pragma once
typedef unsigned short wchar_t;
#define _WCHAR_T_DEFINED
