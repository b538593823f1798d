// Shared pieces of the fuzzers: reading the input as a stream of small
// numbers, and stopping with a report when the library and a model disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Reports a disagreement with the model and stops, so libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what, long long got, long long want) {
    std::fprintf(stderr, "%s: got %lld (0x%llx), model %lld (0x%llx)\n", what, got,
                 static_cast<unsigned long long>(got), want, static_cast<unsigned long long>(want));
    std::abort();
}

inline void check(const char* what, long long got, long long want) {
    if (got != want) fail(what, got, want);
}

// Reads past the end yield zeros, so every input decodes to some sequence of
// operations.
struct ByteReader {
    const std::uint8_t* data;
    std::size_t size;

    bool empty() const { return size == 0; }
    unsigned byte() {
        if (!size) return 0;
        --size;
        return *data++;
    }
    unsigned u16() { return byte() | byte() << 8; }
    std::uint32_t u32() {
        return byte() | byte() << 8 | byte() << 16 | static_cast<std::uint32_t>(byte()) << 24;
    }
};

} // namespace fuzz
