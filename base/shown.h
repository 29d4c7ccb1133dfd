// Texts from outside (paths, names, file contents, the words of a line) as
// messages, logs and text outputs show them: valid UTF-8 as it is, each byte
// of a control character (C0, DEL, C1) or of no valid UTF-8 as \xHH, and a
// backslash doubled, so a shown text stays one line, moves no cursor and
// passes for no other. Written for the bridge libraries' reasons and logs
// and for chassis-report's quoted form, which adds C's escapes for a text in
// double quotes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/utf8.h"

namespace shown
{
enum class tEscapes : uint8_t
{
    bytes, // \\ and \xHH
    c,     // \" and \\, \t \n \r, and \xHH for every other byte
};

// Calls `put(const char* piece, size_t length)` for each piece of the shown
// form of `text` (`size` bytes).
template <class tPut>
void Escape(const char* text, size_t size, tEscapes escapes, tPut&& put)
{
    static const char kHex[] = "0123456789abcdef";
    utf8::ForEachCharacter(
        text, size,
        [&](const char* character, size_t length) {
            if (*character == '\\' || (*character == '"' && escapes == tEscapes::c))
            {
                const char written[2] = {'\\', *character};
                put(written, sizeof written);
            }
            else
                put(character, length);
        },
        [&](unsigned char byte) {
            const char letter = escapes != tEscapes::c ? '\0'
                                : byte == '\t'         ? 't'
                                : byte == '\n'         ? 'n'
                                : byte == '\r'         ? 'r'
                                                       : '\0';
            if (letter != '\0')
            {
                const char written[2] = {'\\', letter};
                put(written, sizeof written);
            }
            else
            {
                const char written[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
                put(written, sizeof written);
            }
        });
}

inline std::string Escaped(const char* text, size_t size, tEscapes escapes)
{
    std::string out;
    out.reserve(size);
    Escape(text, size, escapes, [&out](const char* piece, size_t length) { out.append(piece, length); });
    return out;
}

inline std::string Escaped(const std::string& text, tEscapes escapes)
{
    return Escaped(text.data(), text.size(), escapes);
}

// Whether `text` holds a byte that only an escape may show: one of a control
// character or of no valid UTF-8.
inline bool HoldsBadBytes(const std::string& text)
{
    bool found = false;
    utf8::ForEachCharacter(
        text.data(), text.size(), [](const char*, size_t) {}, [&found](unsigned char) { found = true; });
    return found;
}
} // namespace shown
