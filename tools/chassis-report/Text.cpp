#include "Text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/errorcodes.h"
#include "platform/jsonstring.h"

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
void AppendEscape(std::string& out, const char* format, unsigned value)
{
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, format, value);
    out += escaped;
}
} // namespace

std::string Json(const std::string& text)
{
    return jsonstring::Quoted(text, jsonstring::tControls::unicode);
}

std::string Shown(const std::string& text)
{
    std::string out;
    for (size_t at = 0; at < text.size();)
    {
        uint32_t c = 0;
        const size_t length = jsonstring::CharacterAt(text.data(), text.size(), at, c);
        if (length == 0 || jsonstring::IsControl(c))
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
