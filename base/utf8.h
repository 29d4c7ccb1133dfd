// UTF-8 as the system reads texts from outside: the one reader of characters
// for every writer that escapes them (JSON strings, the shown forms, the
// tool's own forms).
#pragma once

#include <cstddef>
#include <cstdint>

namespace utf8
{
// The length of the valid UTF-8 character at `at` of `text` (`size` bytes:
// shortest form, no surrogate, at most U+10FFFF) with its code point, or 0.
inline size_t CharacterAt(const char* text, size_t size, size_t at, uint32_t& codePoint) noexcept
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
    {
        codePoint = lead;
        return 1;
    }
    const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    if (length == 0 || length > size - at)
        return 0;
    uint32_t value = lead & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i)
    {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (next & 0x3Fu);
    }
    const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    codePoint = value;
    return length;
}

// Whether the character is a control character: C0, DEL or C1.
inline bool IsControl(uint32_t codePoint) noexcept
{
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

// Calls `put(const char* character, size_t length)` for each character of
// `text` (`size` bytes) that a terminal may be shown as it is, and
// `bad(unsigned char byte)` for each byte of one it may not: of a control
// character (a C1 control's two bytes each) or not part of valid UTF-8.
template <class tPut, class tBad>
void ForEachCharacter(const char* text, size_t size, tPut&& put, tBad&& bad)
{
    for (size_t at = 0; at < size;)
    {
        uint32_t c = 0;
        const size_t length = CharacterAt(text, size, at, c);
        if (length == 0 || IsControl(c))
        {
            for (size_t i = 0; i < (length ? length : 1); ++i)
                bad(static_cast<unsigned char>(text[at + i]));
            at += length ? length : 1;
            continue;
        }
        put(text + at, length);
        at += length;
    }
}
} // namespace utf8
