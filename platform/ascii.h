// Whether bytes are all ASCII, eight at a time: paths and names almost
// always are, and then need no conversion of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline bool IsAsciiBytes(const char* text, size_t length)
{
    uint64_t bits = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8)
    {
        uint64_t word;
        std::memcpy(&word, text + i, sizeof word);
        bits |= word;
    }
    for (; i < length; ++i)
        bits |= static_cast<unsigned char>(text[i]);
    return (bits & 0x8080808080808080ull) == 0;
}
