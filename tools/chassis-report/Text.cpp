#include "Text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/errorcodes.h"

std::string DescribeCode(int32_t code)
{
    const tErrorDescription description = DescribeErrorCode(code);
    std::string text = std::to_string(code);
    if (description.name)
        text += std::string(" ") + description.name + ": " + description.sentence;
    return text;
}

namespace
{
// The length of the valid UTF-8 character at `at` (shortest form, no
// surrogate, at most U+10FFFF) with its code point, or 0.
size_t CharacterAt(const std::string& text, size_t at, uint32_t& codePoint)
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
    if (length == 0 || at + length > text.size())
        return 0;
    uint32_t value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i)
    {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (next & 0x3F);
    }
    const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    codePoint = value;
    return length;
}

// Where JSON output keeps the bytes that are not valid UTF-8.
constexpr uint32_t kByteCharacters = 0xEF00;

void AppendEscape(std::string& out, const char* format, unsigned value)
{
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, format, value);
    out += escaped;
}
} // namespace

std::string Json(const std::string& text)
{
    std::string out = "\"";
    for (size_t at = 0; at < text.size();)
    {
        uint32_t c = 0;
        const size_t length = CharacterAt(text, at, c);
        if (length == 0 || (c >= kByteCharacters + 0x80 && c <= kByteCharacters + 0xFF))
        {
            // Each byte on its own, as one of U+EF80 to U+EFFF.
            for (size_t i = 0; i < (length ? length : 1); ++i)
                AppendEscape(out, "\\u%04x", kByteCharacters + static_cast<unsigned char>(text[at + i]));
            at += length ? length : 1;
            continue;
        }
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += static_cast<char>(c);
        }
        else if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            AppendEscape(out, "\\u%04x", c);
        else
            out.append(text, at, length);
        at += length;
    }
    return out + "\"";
}

std::string Shown(const std::string& text)
{
    std::string out;
    for (size_t at = 0; at < text.size();)
    {
        uint32_t c = 0;
        const size_t length = CharacterAt(text, at, c);
        if (length == 0 || c < 0x20 || (c >= 0x7F && c <= 0x9F))
        {
            // Byte by byte: a C1 control as its two bytes.
            for (size_t i = 0; i < (length ? length : 1); ++i)
                AppendEscape(out, "\\x%02x", static_cast<unsigned char>(text[at + i]));
            at += length ? length : 1;
            continue;
        }
        if (c == '\\')
            out += "\\\\";
        else
            out.append(text, at, length);
        at += length;
    }
    return out;
}

std::string JsonCode(int32_t code)
{
    const tErrorDescription description = DescribeErrorCode(code);
    return "\"code\": " + std::to_string(code) + ", \"name\": " + (description.name ? Json(description.name) : "null");
}

std::string DisplayPath(const std::string& path)
{
#ifdef _WIN32
    return path;
#else
    // No file name the driver lists holds a backslash, so every one is a
    // separator the driver turns into a slash when it opens the path.
    std::string shown = path;
    for (char& c : shown)
        if (c == '\\')
            c = '/';
    return shown;
#endif
}

std::string ShownPath(const std::string& path)
{
    return Shown(DisplayPath(path));
}

std::string Printed(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text;
    if (length > 0)
    {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        text.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}
