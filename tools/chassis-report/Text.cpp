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

namespace
{
// Calls `put(c, length)` for each character of `text` (`length` bytes at
// `c`) and `bad(byte)` for each byte that needs an escape: a control
// character's (C0, DEL, a C1 control's two) and one that is not part of
// valid UTF-8.
template <class tPut, class tBad>
void Scan(const std::string& text, tPut&& put, tBad&& bad)
{
    for (size_t at = 0; at < text.size();)
    {
        uint32_t c = 0;
        const size_t length = jsonstring::CharacterAt(text.data(), text.size(), at, c);
        if (length == 0 || jsonstring::IsControl(c))
        {
            for (size_t i = 0; i < (length ? length : 1); ++i)
                bad(static_cast<unsigned char>(text[at + i]));
            at += length ? length : 1;
            continue;
        }
        put(text.data() + at, length);
        at += length;
    }
}

bool HoldsBadBytes(const std::string& text)
{
    bool found = false;
    Scan(
        text, [](const char*, size_t) {}, [&found](unsigned char) { found = true; });
    return found;
}

// QuotedForm's text without its quotes.
std::string Escaped(const std::string& text)
{
    std::string out;
    Scan(
        text,
        [&out](const char* c, size_t length) {
            if (*c == '\\' || *c == '"')
                out += '\\';
            out.append(c, length);
        },
        [&out](unsigned char byte) {
            const char letter = byte == '\t' ? 't' : byte == '\n' ? 'n' : byte == '\r' ? 'r' : '\0';
            if (letter)
                out += std::string("\\") + letter;
            else
                AppendEscape(out, "\\x%02x", byte);
        });
    return out;
}
} // namespace

bool NeedsQuoting(const std::string& text)
{
    return (!text.empty() && text[0] == '"') || HoldsBadBytes(text);
}

std::string QuotedForm(const std::string& text)
{
    return "\"" + Escaped(text) + "\"";
}

std::string Shown(const std::string& text)
{
    return NeedsQuoting(text) ? QuotedForm(text) : text;
}

std::string ShownInQuotes(const std::string& text)
{
    return text.find('"') == std::string::npos && !HoldsBadBytes(text) ? "\"" + text + "\"" : QuotedForm(text);
}

bool ShellWord(const std::string& text, std::string& word)
{
#ifdef _WIN32
    if (text.find('"') != std::string::npos || HoldsBadBytes(text))
        return false;
    // The C run-time reads 2n backslashes before a quote as n and the quote
    // as a quote, so those before each quote written here are doubled.
    word = "\"";
    size_t backslashes = 0;
    for (const char c : text)
    {
        if (c == '%')
        {
            word.append(backslashes, '\\');
            word += "\"%\"";
        }
        else
            word += c;
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    word.append(backslashes, '\\');
    word += "\"";
    return true;
#else
    static const char kPlain[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-";
    if (!text.empty() && text.find_first_not_of(kPlain) == std::string::npos)
    {
        word = text;
        return true;
    }
    const bool bad = HoldsBadBytes(text);
    // A command substitution drops the line feeds a text ends with.
    if (bad && text.back() == '\n')
        return false;
    // In single quotes every byte but the quote is itself; a text no
    // terminal may be shown is made by printf from octal escapes.
    std::string quoted;
    Scan(
        text,
        [&quoted, bad](const char* c, size_t length) {
            if (*c == '\'')
                quoted += "'\\''";
            else if (bad && (*c == '\\' || *c == '%'))
                quoted += std::string(2, *c);
            else
                quoted.append(c, length);
        },
        [&quoted](unsigned char byte) { AppendEscape(quoted, "\\%03o", byte); });
    word = bad ? "\"$(printf '" + quoted + "')\"" : "'" + quoted + "'";
    return true;
#endif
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
