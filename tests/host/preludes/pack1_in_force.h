// Forced in front of the host conformance program: a host header that sets
// byte packing for its own file-format records and leaves it in force, as
// imaging code often does. The docrt headers must keep their own layouts.
#pragma once
#pragma pack(1)

struct HostFileHeader {
    char tag[2];
    unsigned int size;
};
static_assert(sizeof(HostFileHeader) == 6, "the host's own packing is in force");
