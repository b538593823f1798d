// Forced in front of the host conformance program: the host's own lean
// <windows.h> of an older version first, then docrt (which needs objidl.h
// for IStream and includes it itself).
#pragma once
#define WIN32_LEAN_AND_MEAN
#define _WIN32_WINNT 0x0501
#include <windows.h>
