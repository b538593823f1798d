// Forced in front of the host conformance program: min and max macros of
// the host's own, defined before any header, as older Windows code has them.
#pragma once
#define min(a, b) (((a) < (b)) ? (a) : (b))
#define max(a, b) (((a) > (b)) ? (a) : (b))
