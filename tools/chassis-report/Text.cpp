#include "Text.h"

#include "base/jsonstring.h"
#include "base/shown.h"
#include "base/utf8.h"
#include "platform/errorcodes.h"

std::string DescribeCode(int32_t code)
{
    const tErrorDescription description = DescribeErrorCode(code);
    std::string text = std::to_string(code);
    if (description.name)
        text += std::string(" ") + description.name + ": " + description.sentence;
    return text;
}

std::string Json(const std::string& text)
{
    return jsonstring::Quoted(text, jsonstring::tControls::unicode);
}

bool NeedsQuoting(const std::string& text)
{
    return (!text.empty() && text[0] == '"') || shown::HoldsBadBytes(text);
}

std::string QuotedForm(const std::string& text)
{
    return "\"" + shown::Escaped(text, shown::tEscapes::c) + "\"";
}

std::string Shown(const std::string& text)
{
    return NeedsQuoting(text) ? QuotedForm(text) : text;
}

std::string ShownInQuotes(const std::string& text)
{
    return text.find('"') == std::string::npos && !shown::HoldsBadBytes(text) ? "\"" + text + "\"" : QuotedForm(text);
}

bool ShellWord(const std::string& text, std::string& word)
{
#ifdef _WIN32
    if (text.find('"') != std::string::npos || shown::HoldsBadBytes(text))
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
    const bool bad = shown::HoldsBadBytes(text);
    // A command substitution drops the line feeds a text ends with.
    if (bad && text.back() == '\n')
        return false;
    // In single quotes every byte but the quote is itself; a text no
    // terminal may be shown is made by printf from octal escapes.
    std::string quoted;
    utf8::ForEachCharacter(
        text.data(), text.size(),
        [&quoted, bad](const char* c, size_t length) {
            if (*c == '\'')
                quoted += "'\\''";
            else if (bad && (*c == '\\' || *c == '%'))
                quoted += std::string(2, *c);
            else
                quoted.append(c, length);
        },
        [&quoted](unsigned char byte) { quoted += Format("\\%03o", byte); });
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
