// JSON strings that give back the exact bytes they were made from, for every
// writer of JSON: the trace, the error detail payload and chassis-report.
//
// Valid UTF-8 stands for itself; the double quote and the backslash are
// escaped with a backslash; a control character (C0, DEL and the C1 controls
// U+0080 to U+009F) is written \u00XX; a byte that is not part of valid
// UTF-8 is written as the character U+EF00 plus the byte (\uef80 to \uefff),
// and a real character of U+EF80 to U+EFFF as its three bytes so, which keeps
// every other character meaning itself. Read back, each character of U+EF80
// to U+EFFF is the byte it stands for and every other one its UTF-8 bytes
// (BytesOfEscape).
//
// Nothing here allocates except AppendQuoted, so the payload, which must not
// throw, measures and writes with Escape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/utf8.h"

namespace jsonstring
{
// How the five controls JSON has short escapes for (backspace, tab, line
// feed, form feed, carriage return) are written: \u0008 or \b.
enum class tControls : uint8_t
{
    unicode,
    shortForms,
};

// Where the characters that stand for single bytes begin.
constexpr uint32_t kByteCharacters = 0xEF00;

// The letter of JSON's short escape of a control character, or NUL.
inline char ShortEscape(uint32_t codePoint) noexcept
{
    switch (codePoint)
    {
    case '\b':
        return 'b';
    case '\t':
        return 't';
    case '\n':
        return 'n';
    case '\f':
        return 'f';
    case '\r':
        return 'r';
    default:
        return '\0';
    }
}

// Calls `put(const char* piece, size_t length)` for each piece of the escaped
// form of `text` (`size` bytes), without the quotes.
template <class tPut>
void Escape(const char* text, size_t size, tControls controls, tPut&& put)
{
    static const char kHex[] = "0123456789abcdef";
    // "\u" and four digits.
    const auto escape = [&put](uint32_t unit) {
        const char written[6] = {
            '\\', 'u', kHex[unit >> 12 & 0xF], kHex[unit >> 8 & 0xF], kHex[unit >> 4 & 0xF], kHex[unit & 0xF]};
        put(written, sizeof written);
    };
    for (size_t at = 0; at < size;)
    {
        uint32_t c = 0;
        const size_t length = utf8::CharacterAt(text, size, at, c);
        if (length == 0 || (c >= kByteCharacters + 0x80 && c <= kByteCharacters + 0xFF))
        {
            // Each byte on its own, as one of U+EF80 to U+EFFF.
            const size_t bytes = length ? length : 1;
            for (size_t i = 0; i < bytes; ++i)
                escape(kByteCharacters + static_cast<unsigned char>(text[at + i]));
            at += bytes;
            continue;
        }
        const char shortForm = c == '"' || c == '\\'               ? static_cast<char>(c)
                               : controls == tControls::shortForms ? ShortEscape(c)
                                                                   : '\0';
        if (shortForm != '\0')
        {
            const char written[2] = {'\\', shortForm};
            put(written, sizeof written);
        }
        else if (utf8::IsControl(c))
            escape(c);
        else
            put(text + at, length);
        at += length;
    }
}

// The length of Escape's text.
inline size_t EscapedSize(const char* text, size_t size, tControls controls) noexcept
{
    size_t total = 0;
    Escape(text, size, controls, [&total](const char*, size_t length) { total += length; });
    return total;
}

// Appends `text` as a JSON string, quoted. May throw std::bad_alloc.
inline void AppendQuoted(std::string& out, const char* text, size_t size, tControls controls)
{
    out.reserve(out.size() + size + 2);
    out += '"';
    Escape(text, size, controls, [&out](const char* piece, size_t length) { out.append(piece, length); });
    out += '"';
}

inline std::string Quoted(const std::string& text, tControls controls)
{
    std::string out;
    AppendQuoted(out, text.data(), text.size(), controls);
    return out;
}

// The bytes that the character `unit` of a \uXXXX escape stands for (one of
// U+EF80 to U+EFFF: the byte; any other: its UTF-8 bytes); their count.
inline size_t BytesOfEscape(uint32_t unit, char (&bytes)[3]) noexcept
{
    if (unit >= kByteCharacters + 0x80 && unit <= kByteCharacters + 0xFF)
    {
        bytes[0] = static_cast<char>(unit - kByteCharacters);
        return 1;
    }
    if (unit < 0x80)
    {
        bytes[0] = static_cast<char>(unit);
        return 1;
    }
    if (unit < 0x800)
    {
        bytes[0] = static_cast<char>(0xC0 | unit >> 6);
        bytes[1] = static_cast<char>(0x80 | (unit & 0x3F));
        return 2;
    }
    bytes[0] = static_cast<char>(0xE0 | (unit >> 12 & 0x0F));
    bytes[1] = static_cast<char>(0x80 | (unit >> 6 & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (unit & 0x3F));
    return 3;
}
} // namespace jsonstring
