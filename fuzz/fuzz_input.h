// Reads a fuzzer's input as a stream of small numbers. Reading past the end
// yields zeros, so every input decodes to some sequence of operations.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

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
